// OleSO_PrinterDevice: the interface object of the POS printer class (_I_SO_PrinterDevice). Slots
// 0-15 follow the scheme of OleSO_DeviceInterface; the device methods (positions 13-39) go to the
// printer service SO_PrinterDevice.
//
// Unless a row says otherwise a method answers 104 without a device object, 101 while the service
// object is closed, and else asks, calls the printer, asks again and answers the printer's result.
// Conversions: mapped = MapCharacterSet by the printer's CapMapCharacterSet and MapCharacterSet;
// raw = MapCharacterSet with those flags cleared (each character's low byte, or UTF-8 for the
// character sets 997 and 197); narrow = CNarrowText. The converted bytes go on with their length in
// bytes; a failed conversion answers 104 (before the state tests).
//
//   13 BeginInsertion (Timeout)            27 TransactionPrint (Station, Control)
//   14 BeginRemoval (Timeout)              28 ValidateData (Station, Data)              raw
//   15 EndInsertion                        29 ChangePrintSide (Side)                    TraceResult
//   16 EndRemoval                          30 MarkFeed (Type)                           open: 106; TraceResult
//   17 CutPaper (Percentage)               31 ResetStatistics (String)                  narrow; no state test, no ask
//   18 PrintBarCode (Station, Data, Symbology, Height, Width, Alignment, TextPosition)  raw
//   19 PrintBitmap (Station, FileName, Width, Alignment)                                 narrow
//   20 PrintMemoryBitmap (Station, Data, Type, Width, Alignment)                         the BSTR itself
//   21 PrintImmediate (Station, Data)      mapped
//   22 PrintNormal (Station, Data)         mapped
//   23 PrintTwoNormal (Station, Data1, Data2)  both narrow; TraceResult
//   24 RotatePrint (Station, Rotation)     TraceResult
//   25 SetBitmap (BitmapNumber, Station, FileName, Width, Alignment)                     narrow
//   26 SetLogo (Location, Data)            mapped
//   32 RetrieveStatistics (pString)        text in and out; no state test, no ask
//   33 UpdateStatistics (String)           narrow; no state test, no ask
//   34 CompareFirmwareVersion (FirmwareFileName, pResult)   *pResult = 106; 106
//   35 UpdateFirmware (FirmwareFileName)   106
//   36 ClearPrintArea                      no state test, no ask
//   37 PageModePrint (Control)             no state test, no ask
//   38 ClearInputProperties                106
//   39 DrawRuledLine (Station, PositionList, LineDirection, LineWidth, LineStyle, LineColor)
//                                          the printer's ResultCode 106; 106 in every state
//
// Every row hands its work to the SO_PrinterDevice method of the same name (PrintNormal with its
// last argument false, PrintTwoNormal with both texts, PrintMemoryBitmap with the BSTR itself).
#pragma once

#include "com/OleSO_DeviceInterface.h"

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class SO_PrinterDevice;

class OleSO_PrinterDevice final : public OleSO_DeviceInterface
{
public:
    int32_t BeginInsertion(int32_t timeout);
    int32_t BeginRemoval(int32_t timeout);
    int32_t EndInsertion();
    int32_t EndRemoval();
    int32_t CutPaper(int32_t percentage);
    int32_t PrintBarCode(int32_t station, plat::BSTR data, int32_t symbology, int32_t height, int32_t width,
                         int32_t alignment, int32_t textPosition);
    int32_t PrintBitmap(int32_t station, plat::BSTR fileName, int32_t width, int32_t alignment);
    int32_t PrintMemoryBitmap(int32_t station, plat::BSTR data, int32_t type, int32_t width, int32_t alignment);
    int32_t PrintImmediate(int32_t station, plat::BSTR data);
    int32_t PrintNormal(int32_t station, plat::BSTR data);
    int32_t PrintTwoNormal(int32_t station, plat::BSTR data1, plat::BSTR data2);
    int32_t RotatePrint(int32_t station, int32_t rotation);
    int32_t SetBitmap(int32_t bitmapNumber, int32_t station, plat::BSTR fileName, int32_t width, int32_t alignment);
    int32_t SetLogo(int32_t location, plat::BSTR data);
    int32_t TransactionPrint(int32_t station, int32_t control);
    int32_t ValidateData(int32_t station, plat::BSTR data);
    int32_t ChangePrintSide(int32_t side);
    int32_t MarkFeed(int32_t type);
    int32_t ResetStatistics(plat::BSTR text);
    int32_t RetrieveStatistics(plat::BSTR* pString);
    int32_t UpdateStatistics(plat::BSTR text);
    int32_t CompareFirmwareVersion(plat::BSTR firmwareFileName, int32_t* pResult);
    int32_t UpdateFirmware(plat::BSTR firmwareFileName);
    int32_t ClearPrintArea();
    int32_t PageModePrint(int32_t control);
    int32_t ClearInputProperties();
    int32_t DrawRuledLine(int32_t station, plat::BSTR positionList, int32_t lineDirection, int32_t lineWidth,
                          int32_t lineStyle, int32_t lineColor);

    // The member table of _I_SO_PrinterDevice.
    static const plat::InterfaceInfo& TypeInfo();

    enum class Conversion
    {
        Mapped,
        Raw,
        Narrow,
    };
    // Converts `text` for the printer by `how` under its CharacterSet; false (104) when it fails.
    bool Convert(CNarrowText& out, plat::BSTR text, Conversion how) const;

    // Test seam: a stand-in for the printer's methods. When set, each call that would be handed to
    // the printer goes to it instead, with the method's name, its number arguments and its texts as
    // the printer would get them (bytes and length), and its answer is the method's. Not set in
    // service.
    struct DeviceCall {
        std::string method;
        std::vector<int32_t> numbers;
        std::vector<std::string> texts;
    };
    std::function<int32_t(const DeviceCall&)> m_deviceStandIn;

private:
    SO_PrinterDevice* Printer() const;
    // The stand-in's answer to the call, or none when no stand-in is set.
    std::optional<int32_t> StandIn(const char* method, std::initializer_list<int32_t> numbers,
                                   std::initializer_list<std::string_view> texts = {}) const;
    // A printing method with one converted text: 104 when the conversion fails, then the 104/101
    // rule, ask, `call` with the bytes, ask; TraceResult when `traceResult`.
    template <class Call>
    int32_t ConvertedCall(const char* method, plat::BSTR text, Conversion how, bool traceResult, Call&& call);
};
