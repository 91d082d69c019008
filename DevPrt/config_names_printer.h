// The values of a printer's device entry that the printer's open reads, of its station subkeys
// (GenericStation, Journal, Receipt, Slip) and of their font subkeys (Normal, Compressed).
#pragma once

#include "comm/config_names_port.h"

ConfigNames PrinterConfigNames();
ConfigNames StationConfigNames();
ConfigNames FontConfigNames();

// The names, one constant each (see core/config_names.h); what the open reads of the port settings
// (singleDevice, CommChannel, HasScanner) is comm's (comm/config_names_port.h).
namespace cfg::printer {
inline constexpr ConfigName kMinClaimTimeoutValue{"MinClaimTimeoutValue", ConfigKind::kNumber};
inline constexpr ConfigName kISZQ7X{"ISZQ7X", ConfigKind::kNumber};
inline constexpr ConfigName kPrinterType{"PrinterType", ConfigKind::kNumber};
inline constexpr ConfigName kDefaultCodePage{"DefaultCodePage", ConfigKind::kNumber};
inline constexpr ConfigName kEmulation{"Emulation", ConfigKind::kText};
inline constexpr ConfigName kCode128CheckIncl{"Code128CheckIncl", ConfigKind::kNumber};
inline constexpr ConfigName kCode128Parse{"Code128Parse", ConfigKind::kNumber};
inline constexpr ConfigName kCode128Parse18{"Code128Parse18", ConfigKind::kNumber};
inline constexpr ConfigName kCode128DefaultStart{"Code128DefaultStart", ConfigKind::kNumber};
inline constexpr ConfigName kBestFitCP1252{"BestFitCP1252", ConfigKind::kNumber};
inline constexpr ConfigName kCCFlag{"CCFlag", ConfigKind::kNumber};
inline constexpr ConfigName kDeviceDescription{"DeviceDescription", ConfigKind::kText};
inline constexpr ConfigName kCommTimeout{"CommTimeout", ConfigKind::kNumber};
inline constexpr ConfigName kRetryTimeout{"RetryTimeout", ConfigKind::kNumber};
inline constexpr ConfigName kWatchTime{"WatchTime", ConfigKind::kNumber};
inline constexpr ConfigName kFeedBeforeCut{"FeedBeforeCut", ConfigKind::kNumber};
inline constexpr ConfigName kSlipEmptyDelay{"SlipEmptyDelay", ConfigKind::kNumber};
inline constexpr ConfigName kTbLargeSize{"tbLargeSize", ConfigKind::kNumber};
inline constexpr ConfigName kReceiptLineChars{"ReceiptLineChars", ConfigKind::kNumber};
inline constexpr ConfigName kSlipLineChars{"SlipLineChars", ConfigKind::kNumber};
inline constexpr ConfigName kJournalLineChars{"JournalLineChars", ConfigKind::kNumber};
inline constexpr ConfigName kSlipFull{"SlipFull", ConfigKind::kNumber};
inline constexpr ConfigName kSlipBothSides{"SlipBothSides", ConfigKind::kNumber};
inline constexpr ConfigName kCountry{"Country", ConfigKind::kText};
inline constexpr ConfigName kRealTimeCommands{"RealTimeCommands", ConfigKind::kNumber};
inline constexpr ConfigName kCapCoverSensor{"CapCoverSensor", ConfigKind::kNumber};
inline constexpr ConfigName kCapRecNearEndSensor{"CapRecNearEndSensor", ConfigKind::kNumber};
inline constexpr ConfigName kCapRecPapercut{"CapRecPapercut", ConfigKind::kNumber};
inline constexpr ConfigName kCode128{"Code128", ConfigKind::kNumber};
inline constexpr ConfigName kCode93{"Code93", ConfigKind::kNumber};
inline constexpr ConfigName kPDF417{"PDF417", ConfigKind::kNumber};
inline constexpr ConfigName kEAN128{"EAN128", ConfigKind::kNumber};
inline constexpr ConfigName kDownloadedBitImageDensity{"DownloadedBitImageDensity", ConfigKind::kNumber};
inline constexpr ConfigName kZQ71EmulatingZQ72{"ZQ71EmulatingZQ72", ConfigKind::kNumber};
inline constexpr ConfigName kNCR_Compatible{"NCR_Compatible", ConfigKind::kNumber};
inline constexpr ConfigName kSlipPaperStatusBits{"SlipPaperStatusBits", ConfigKind::kNumber};
inline constexpr ConfigName kWaitDoc{"WaitDoc", ConfigKind::kNumber};
inline constexpr ConfigName kWaitDocStart{"WaitDocStart", ConfigKind::kNumber};
inline constexpr ConfigName kSlipAutoPosition{"SlipAutoPosition", ConfigKind::kNumber};
inline constexpr ConfigName kBarCodeRatio{"BarCodeRatio", ConfigKind::kText};
inline constexpr ConfigName kLoadBitmapsToFlash{"LoadBitmapsToFlash", ConfigKind::kNumber};
inline constexpr ConfigName kCapRec2Color{"CapRec2Color", ConfigKind::kNumber};
inline constexpr ConfigName kSlipJrnConcurrent{"SlipJrnConcurrent", ConfigKind::kNumber};
inline constexpr ConfigName kKRVPrintZone{"KRVPrintZone", ConfigKind::kNumber};
inline constexpr ConfigName kStopPrintOnPaperLow{"StopPrintOnPaperLow", ConfigKind::kNumber};
inline constexpr ConfigName kKRVPaperCategoryM{"KRVPaperCategoryM", ConfigKind::kNumber};
inline constexpr ConfigName kKRVPaperFormVersionN{"KRVPaperFormVersionN", ConfigKind::kNumber};
inline constexpr ConfigName kZQ68EmulatingZQ62{"ZQ68EmulatingZQ62", ConfigKind::kNumber};
inline constexpr ConfigName kTopOfSlipPosition{"TopOfSlipPosition", ConfigKind::kNumber};
inline constexpr ConfigName kBeginInsertionTimeout{"BeginInsertionTimeout", ConfigKind::kNumber};
inline constexpr ConfigName kBeginRemovalTimeout{"BeginRemovalTimeout", ConfigKind::kNumber};
inline constexpr ConfigName kCharacterSetList{"CharacterSetList", ConfigKind::kText};
inline constexpr ConfigName kRecLineCharsList{"RecLineCharsList", ConfigKind::kText};
inline constexpr ConfigName kSlpLineCharsList{"SlpLineCharsList", ConfigKind::kText};
inline constexpr ConfigName kJrnLineCharsList{"JrnLineCharsList", ConfigKind::kText};
inline constexpr ConfigName kCmdOpenSlipJaws{"CmdOpenSlipJaws", ConfigKind::kBytes};
inline constexpr ConfigName kCmdSelectReceiptPaper{"CmdSelectReceiptPaper", ConfigKind::kBytes};
inline constexpr ConfigName kCmdSelectSlipPaper{"CmdSelectSlipPaper", ConfigKind::kBytes};
inline constexpr ConfigName kCmdSelectJrnSlipPaper{"CmdSelectJrnSlipPaper", ConfigKind::kBytes};
inline constexpr ConfigName kImprovedPrintBitmap{"improvedPrintBitmap", ConfigKind::kNumber};
inline constexpr ConfigName kUSBAccept{"USBAccept", ConfigKind::kNumber};
inline constexpr ConfigName kRecLinesBeforePaperCut{"RecLinesBeforePaperCut", ConfigKind::kNumber};
inline constexpr ConfigName kQRBarcodeErrorCorrectionLevel{"QRBarcodeErrorCorrectionLevel", ConfigKind::kNumber};
inline constexpr ConfigName kDefaultBitmapAlignment{"DefaultBitmapAlignment", ConfigKind::kText};
inline constexpr ConfigName kCode93ssSuppress{"Code93ssSuppress", ConfigKind::kNumber};
inline constexpr ConfigName kOptionCancelCutOnZero{"OptionCancelCutOnZero", ConfigKind::kNumber};
inline constexpr ConfigName kTbCodePages{"tbCodePages", ConfigKind::kText};
inline constexpr ConfigName kAutoLF{"AutoLF", ConfigKind::kText};
inline constexpr ConfigName kUseUSM{"UseUSM", ConfigKind::kText};
inline constexpr ConfigName kBatchWaitOption{"BatchWaitOption", ConfigKind::kText};
inline constexpr ConfigName kBatchStatusHeatbeat{"BatchStatusHeatbeat", ConfigKind::kText};
inline constexpr ConfigName kCapMapCharacterSet{"CapMapCharacterSet", ConfigKind::kText};
} // namespace cfg::printer

// A station subkey: StationModel.cpp reads its record by these tables, in their order.
namespace cfg::station {
inline constexpr ConfigName kNumbers[] = {
    {"PrintTimeChar", ConfigKind::kNumber},
    {"PrintTimeNewline", ConfigKind::kNumber},
    {"DotsHoriz", ConfigKind::kNumber},
    {"DownloadByteLimit", ConfigKind::kNumber},
    {"DownloadVerticalDotLimit", ConfigKind::kNumber},
    {"SidewaysMaxChars", ConfigKind::kNumber},
    {"SidewaysMaxLines", ConfigKind::kNumber},
    {"DotsPerPrinthead", ConfigKind::kNumber},
    {"BitImageMode", ConfigKind::kNumber},
};
inline constexpr ConfigName kReals[] = {
    {"DotHeight_Mm", ConfigKind::kReal},
    {"DotWidth_Mm", ConfigKind::kReal},
    {"DotHeight1000th_inch", ConfigKind::kReal},
    {"DotWidth1000th_inch", ConfigKind::kReal},
    {"DotsPerLinespace", ConfigKind::kReal},
    {"DotsPerCharHeight", ConfigKind::kReal},
    {"BasicPrinterUnitsPerDot", ConfigKind::kReal},
};
inline constexpr ConfigName kCmdSetAbsStartPos{"CmdSetAbsStartPos", ConfigKind::kBytes};
// The station subkeys of a printer's entry: the one every station shares, and each station's own.
inline constexpr const char* kGenericKey = "GenericStation";
inline constexpr const char* kJournalKey = "Journal";
inline constexpr const char* kReceiptKey = "Receipt";
inline constexpr const char* kSlipKey = "Slip";
inline constexpr const char* kKeys[] = {kGenericKey, kJournalKey, kReceiptKey, kSlipKey};
} // namespace cfg::station

// A station's font subkeys.
namespace cfg::font {
inline constexpr const char* kNormalKey = "Normal";
inline constexpr const char* kCompressedKey = "Compressed";
inline constexpr const char* kKeys[] = {kNormalKey, kCompressedKey};
inline constexpr ConfigName kSidewaysLineFeedUnits{"SidewaysLineFeedUnits", ConfigKind::kNumber};
} // namespace cfg::font
