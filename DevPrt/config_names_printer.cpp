// The tables of the values that the printer's open reads (DevPrt/config_names_printer.h). A name that
// SO_PrinterDevice_open.cpp or StationModel.cpp begins to read goes here too.
#include "DevPrt/config_names_printer.h"

namespace {

// The device entry (SO_PrinterDevice_open.cpp), in the order the open reads them.
constexpr ConfigName kPrinter[] = {
    {"CommChannel", ConfigKind::kNumber},
    {"MinClaimTimeoutValue", ConfigKind::kNumber},
    {"ISZQ7X", ConfigKind::kNumber},
    {"HasScanner", ConfigKind::kNumber},
    {"PrinterType", ConfigKind::kNumber},
    {"DefaultCodePage", ConfigKind::kNumber},
    {"Emulation", ConfigKind::kText},
    {"Code128CheckIncl", ConfigKind::kNumber},
    {"Code128Parse", ConfigKind::kNumber},
    {"Code128Parse18", ConfigKind::kNumber},
    {"Code128DefaultStart", ConfigKind::kNumber},
    {"BestFitCP1252", ConfigKind::kNumber},
    {"CCFlag", ConfigKind::kNumber},
    {"DeviceDescription", ConfigKind::kText},
    {"CommTimeout", ConfigKind::kNumber},
    {"RetryTimeout", ConfigKind::kNumber},
    {"WatchTime", ConfigKind::kNumber},
    {"FeedBeforeCut", ConfigKind::kNumber},
    {"SlipEmptyDelay", ConfigKind::kNumber},
    {"tbLargeSize", ConfigKind::kNumber},
    {"ReceiptLineChars", ConfigKind::kNumber},
    {"SlipLineChars", ConfigKind::kNumber},
    {"JournalLineChars", ConfigKind::kNumber},
    {"SlipFull", ConfigKind::kNumber},
    {"SlipBothSides", ConfigKind::kNumber},
    {"Country", ConfigKind::kText},
    {"RealTimeCommands", ConfigKind::kNumber},
    {"CapCoverSensor", ConfigKind::kNumber},
    {"CapRecNearEndSensor", ConfigKind::kNumber},
    {"CapRecPapercut", ConfigKind::kNumber},
    {"Code128", ConfigKind::kNumber},
    {"Code93", ConfigKind::kNumber},
    {"PDF417", ConfigKind::kNumber},
    {"EAN128", ConfigKind::kNumber},
    {"DownloadedBitImageDensity", ConfigKind::kNumber},
    {"ZQ71EmulatingZQ72", ConfigKind::kNumber},
    {"NCR_Compatible", ConfigKind::kNumber},
    {"SlipPaperStatusBits", ConfigKind::kNumber},
    {"WaitDoc", ConfigKind::kNumber},
    {"WaitDocStart", ConfigKind::kNumber},
    {"SlipAutoPosition", ConfigKind::kNumber},
    {"BarCodeRatio", ConfigKind::kText},
    {"LoadBitmapsToFlash", ConfigKind::kNumber},
    {"CapRec2Color", ConfigKind::kNumber},
    {"SlipJrnConcurrent", ConfigKind::kNumber},
    {"KRVPrintZone", ConfigKind::kNumber},
    {"StopPrintOnPaperLow", ConfigKind::kNumber},
    {"KRVPaperCategoryM", ConfigKind::kNumber},
    {"KRVPaperFormVersionN", ConfigKind::kNumber},
    {"ZQ68EmulatingZQ62", ConfigKind::kNumber},
    {"TopOfSlipPosition", ConfigKind::kNumber},
    {"BeginInsertionTimeout", ConfigKind::kNumber},
    {"BeginRemovalTimeout", ConfigKind::kNumber},
    {"CharacterSetList", ConfigKind::kText},
    {"RecLineCharsList", ConfigKind::kText},
    {"SlpLineCharsList", ConfigKind::kText},
    {"JrnLineCharsList", ConfigKind::kText},
    {"CmdOpenSlipJaws", ConfigKind::kBytes},
    {"CmdSelectReceiptPaper", ConfigKind::kBytes},
    {"CmdSelectSlipPaper", ConfigKind::kBytes},
    {"CmdSelectJrnSlipPaper", ConfigKind::kBytes},
    {"singleDevice", ConfigKind::kNumber},
    {"improvedPrintBitmap", ConfigKind::kNumber},
    {"USBAccept", ConfigKind::kNumber},
    {"RecLinesBeforePaperCut", ConfigKind::kNumber},
    {"QRBarcodeErrorCorrectionLevel", ConfigKind::kNumber},
    {"DefaultBitmapAlignment", ConfigKind::kText},
    {"Code93ssSuppress", ConfigKind::kNumber},
    {"OptionCancelCutOnZero", ConfigKind::kNumber},
    {"tbCodePages", ConfigKind::kText},
    {"AutoLF", ConfigKind::kText},
    {"UseUSM", ConfigKind::kText},
    {"BatchWaitOption", ConfigKind::kText},
    {"BatchStatusHeatbeat", ConfigKind::kText},
    {"CapMapCharacterSet", ConfigKind::kText},
};

// A station subkey (StationModel.cpp).
constexpr ConfigName kStation[] = {
    {"PrintTimeChar", ConfigKind::kNumber},
    {"PrintTimeNewline", ConfigKind::kNumber},
    {"DotsHoriz", ConfigKind::kNumber},
    {"DownloadByteLimit", ConfigKind::kNumber},
    {"DownloadVerticalDotLimit", ConfigKind::kNumber},
    {"SidewaysMaxChars", ConfigKind::kNumber},
    {"SidewaysMaxLines", ConfigKind::kNumber},
    {"DotsPerPrinthead", ConfigKind::kNumber},
    {"BitImageMode", ConfigKind::kNumber},
    {"DotHeight_Mm", ConfigKind::kReal},
    {"DotWidth_Mm", ConfigKind::kReal},
    {"DotHeight1000th_inch", ConfigKind::kReal},
    {"DotWidth1000th_inch", ConfigKind::kReal},
    {"DotsPerLinespace", ConfigKind::kReal},
    {"DotsPerCharHeight", ConfigKind::kReal},
    {"BasicPrinterUnitsPerDot", ConfigKind::kReal},
    {"CmdSetAbsStartPos", ConfigKind::kBytes},
};

// The Normal and Compressed font subkeys of a station (StationModel.cpp).
constexpr ConfigName kFont[] = {
    {"SidewaysLineFeedUnits", ConfigKind::kNumber},
};

} // namespace

ConfigNames PrinterConfigNames() { return kPrinter; }

ConfigNames StationConfigNames() { return kStation; }

ConfigNames FontConfigNames() { return kFont; }
