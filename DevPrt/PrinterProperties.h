// PrinterProperties: the values of the POSPrinter properties and capabilities that are the printer's
// own, as one plain struct. CharacterSet, FreezeEvents and the common properties live in the device
// base; CoverOpen, RecEmpty, RecNearEnd, SlpEmpty, SlpNearEnd and ErrorString belong to the status
// component (DevPrt/PrinterStatus.h) and AsyncMode is the printer's m_AsyncMode. The printer's
// property table (DevPrt/PrtProperties.cpp) reads them by index; the state changes (closed, open,
// enabled) and the setters write them.
//
// Threads: the numbers are read by the printer's threads and the peers while the application's
// thread sets them, so they are atomics. The texts are written by the open, the enable and the
// application's thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

struct PrinterProperties {
    std::atomic<int32_t> CapCharacterSet{0};
    std::atomic<int32_t> CapConcurrentJrnRec{0};
    std::atomic<int32_t> CapConcurrentJrnSlp{0};
    std::atomic<int32_t> CapConcurrentPageMode{0};
    std::atomic<int32_t> CapConcurrentRecSlp{0};
    std::atomic<int32_t> CapCompareFirmwareVersion{0};
    std::atomic<int32_t> CapCoverSensor{0};
    std::atomic<int32_t> CapMapCharacterSet{0};
    std::atomic<int32_t> CapTransaction{0};
    std::atomic<int32_t> CapUpdateFirmware{0};

    std::atomic<int32_t> CapJrnPresent{0};
    std::atomic<int32_t> CapJrn2Color{0};
    std::atomic<int32_t> CapJrnBold{0};
    std::atomic<int32_t> CapJrnCartridgeSensor{0};
    std::atomic<int32_t> CapJrnColor{0};
    std::atomic<int32_t> CapJrnDhigh{0};
    std::atomic<int32_t> CapJrnDwide{0};
    std::atomic<int32_t> CapJrnDwideDhigh{0};
    std::atomic<int32_t> CapJrnEmptySensor{0};
    std::atomic<int32_t> CapJrnItalic{0};
    std::atomic<int32_t> CapJrnNearEndSensor{0};
    std::atomic<int32_t> CapJrnUnderline{0};

    std::atomic<int32_t> CapRecPresent{0};
    std::atomic<int32_t> CapRec2Color{0};
    std::atomic<int32_t> CapRecBarCode{0};
    std::atomic<int32_t> CapRecBitmap{0};
    std::atomic<int32_t> CapRecBold{0};
    std::atomic<int32_t> CapRecCartridgeSensor{0};
    std::atomic<int32_t> CapRecColor{0};
    std::atomic<int32_t> CapRecDhigh{0};
    std::atomic<int32_t> CapRecDwide{0};
    std::atomic<int32_t> CapRecDwideDhigh{0};
    std::atomic<int32_t> CapRecEmptySensor{0};
    std::atomic<int32_t> CapRecItalic{0};
    std::atomic<int32_t> CapRecLeft90{0};
    std::atomic<int32_t> CapRecMarkFeed{0};
    std::atomic<int32_t> CapRecNearEndSensor{0};
    std::atomic<int32_t> CapRecPageMode{0};
    std::atomic<int32_t> CapRecPapercut{0};
    std::atomic<int32_t> CapRecRight90{0};
    std::atomic<int32_t> CapRecRotate180{0};
    std::atomic<int32_t> CapRecRuledLine{0};
    std::atomic<int32_t> CapRecStamp{0};
    std::atomic<int32_t> CapRecUnderline{0};

    std::atomic<int32_t> CapSlpPresent{0};
    std::atomic<int32_t> CapSlpFullslip{0};
    std::atomic<int32_t> CapSlp2Color{0};
    std::atomic<int32_t> CapSlpBarCode{0};
    std::atomic<int32_t> CapSlpBitmap{0};
    std::atomic<int32_t> CapSlpBold{0};
    std::atomic<int32_t> CapSlpBothSidesPrint{0};
    std::atomic<int32_t> CapSlpCartridgeSensor{0};
    std::atomic<int32_t> CapSlpColor{0};
    std::atomic<int32_t> CapSlpDhigh{0};
    std::atomic<int32_t> CapSlpDwide{0};
    std::atomic<int32_t> CapSlpDwideDhigh{0};
    std::atomic<int32_t> CapSlpEmptySensor{0};
    std::atomic<int32_t> CapSlpItalic{0};
    std::atomic<int32_t> CapSlpLeft90{0};
    std::atomic<int32_t> CapSlpNearEndSensor{0};
    std::atomic<int32_t> CapSlpPageMode{0};
    std::atomic<int32_t> CapSlpRight90{0};
    std::atomic<int32_t> CapSlpRotate180{0};
    std::atomic<int32_t> CapSlpRuledLine{0};
    std::atomic<int32_t> CapSlpUnderline{0};

    std::atomic<int32_t> CartridgeNotify{0};
    std::atomic<int32_t> ErrorLevel{0};
    std::atomic<int32_t> ErrorStation{0};
    std::atomic<int32_t> FlagWhenIdle{0};
    std::atomic<int32_t> MapCharacterSet{0};
    std::atomic<int32_t> MapMode{0}; // 1 dots, 2 twips, 3 1/1000 inch, 4 1/100 mm
    std::atomic<int32_t> RotateSpecial{0};

    std::atomic<int32_t> JrnCartridgeState{0};
    std::atomic<int32_t> JrnCurrentCartridge{0};
    std::atomic<int32_t> JrnEmpty{0};
    std::atomic<int32_t> JrnLetterQuality{0};
    std::atomic<int32_t> JrnLineChars{0};
    std::atomic<int32_t> JrnLineHeight{0};
    std::atomic<int32_t> JrnLineSpacing{0};
    std::atomic<int32_t> JrnLineWidth{0};
    std::atomic<int32_t> JrnNearEnd{0};

    std::atomic<int32_t> RecCartridgeState{0};
    std::atomic<int32_t> RecCurrentCartridge{0};
    std::atomic<int32_t> RecLetterQuality{0};
    std::atomic<int32_t> RecLineChars{0};
    std::atomic<int32_t> RecLineHeight{0};
    std::atomic<int32_t> RecLineSpacing{0};
    std::atomic<int32_t> RecLineWidth{0};
    std::atomic<int32_t> RecLinesToPaperCut{0};
    std::atomic<int32_t> RecSidewaysMaxChars{0};
    std::atomic<int32_t> RecSidewaysMaxLines{0};

    std::atomic<int32_t> SlpCartridgeState{0};
    std::atomic<int32_t> SlpCurrentCartridge{0};
    std::atomic<int32_t> SlpLetterQuality{0};
    std::atomic<int32_t> SlpLineChars{0};
    std::atomic<int32_t> SlpLineHeight{0};
    std::atomic<int32_t> SlpLinesNearEndToEnd{0};
    std::atomic<int32_t> SlpLineSpacing{0};
    std::atomic<int32_t> SlpLineWidth{0};
    std::atomic<int32_t> SlpMaxLines{0};
    std::atomic<int32_t> SlpPrintSide{0};
    std::atomic<int32_t> SlpSidewaysMaxChars{0};
    std::atomic<int32_t> SlpSidewaysMaxLines{0};

    std::atomic<int32_t> PageModeDescriptor{0};
    std::atomic<int32_t> PageModeHorizontalPosition{0}; // in dots
    std::atomic<int32_t> PageModePrintDirection{0};
    std::atomic<int32_t> PageModeStation{0};
    std::atomic<int32_t> PageModeVerticalPosition{0}; // in dots

    int32_t RecLinesBeforePaperCut = 0; // from the registry, 0..32
    std::atomic<int32_t> m_SlipEmptyDelayCopy{0}; // m_SlipEmptyDelay as the enable took it
    std::atomic<int32_t> m_iSlpLinesCount{0};
    std::atomic<int32_t> m_iSlpLinesRemaining{0};

    std::string CharacterSetList;
    std::string JrnLineCharsList;
    std::string RecLineCharsList;
    std::string SlpLineCharsList;
    std::string FontTypefaceList;
    std::string RecBarCodeRotationList;
    std::string SlpBarCodeRotationList;
    std::string RecBitmapRotationList;
    std::string SlpBitmapRotationList;
    std::string PageModeArea;
    std::string PageModePrintArea;

    int32_t m_bRecBitmapSupported = 0;
    int32_t m_bSlpBitmapSupported = 0;
    int32_t m_bSuperscriptSupported = 0;
    int32_t m_bSubscriptSupported = 0;
    int32_t m_RotationCapBits = 0; // beside RecBarCodeRotationList
};
