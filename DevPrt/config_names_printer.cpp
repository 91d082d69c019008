// The tables of the values that the printer's open reads, made of the constants in
// DevPrt/config_names_printer.h, which SO_PrinterDevice_open.cpp and StationModel.cpp read by. A new
// name gets its constant there and its place here; a station subkey's names are the tables that
// StationModel.cpp reads its record by.
#include "DevPrt/config_names_printer.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace {

// The device entry (SO_PrinterDevice_open.cpp), in the order the open reads them.
constexpr ConfigName kPrinter[] = {
    cfg::port::kCommChannel,
    cfg::printer::kMinClaimTimeoutValue,
    cfg::printer::kISZQ7X,
    cfg::port::kHasScanner,
    cfg::printer::kPrinterType,
    cfg::printer::kDefaultCodePage,
    cfg::printer::kEmulation,
    cfg::printer::kCode128CheckIncl,
    cfg::printer::kCode128Parse,
    cfg::printer::kCode128Parse18,
    cfg::printer::kCode128DefaultStart,
    cfg::printer::kBestFitCP1252,
    cfg::printer::kCCFlag,
    cfg::printer::kDeviceDescription,
    cfg::printer::kCommTimeout,
    cfg::printer::kRetryTimeout,
    cfg::printer::kWatchTime,
    cfg::printer::kFeedBeforeCut,
    cfg::printer::kSlipEmptyDelay,
    cfg::printer::kTbLargeSize,
    cfg::printer::kReceiptLineChars,
    cfg::printer::kSlipLineChars,
    cfg::printer::kJournalLineChars,
    cfg::printer::kSlipFull,
    cfg::printer::kSlipBothSides,
    cfg::printer::kCountry,
    cfg::printer::kRealTimeCommands,
    cfg::printer::kCapCoverSensor,
    cfg::printer::kCapRecNearEndSensor,
    cfg::printer::kCapRecPapercut,
    cfg::printer::kCode128,
    cfg::printer::kCode93,
    cfg::printer::kPDF417,
    cfg::printer::kEAN128,
    cfg::printer::kDownloadedBitImageDensity,
    cfg::printer::kZQ71EmulatingZQ72,
    cfg::printer::kNCR_Compatible,
    cfg::printer::kSlipPaperStatusBits,
    cfg::printer::kWaitDoc,
    cfg::printer::kWaitDocStart,
    cfg::printer::kSlipAutoPosition,
    cfg::printer::kBarCodeRatio,
    cfg::printer::kLoadBitmapsToFlash,
    cfg::printer::kCapRec2Color,
    cfg::printer::kSlipJrnConcurrent,
    cfg::printer::kKRVPrintZone,
    cfg::printer::kStopPrintOnPaperLow,
    cfg::printer::kKRVPaperCategoryM,
    cfg::printer::kKRVPaperFormVersionN,
    cfg::printer::kZQ68EmulatingZQ62,
    cfg::printer::kTopOfSlipPosition,
    cfg::printer::kBeginInsertionTimeout,
    cfg::printer::kBeginRemovalTimeout,
    cfg::printer::kCharacterSetList,
    cfg::printer::kRecLineCharsList,
    cfg::printer::kSlpLineCharsList,
    cfg::printer::kJrnLineCharsList,
    cfg::printer::kCmdOpenSlipJaws,
    cfg::printer::kCmdSelectReceiptPaper,
    cfg::printer::kCmdSelectSlipPaper,
    cfg::printer::kCmdSelectJrnSlipPaper,
    cfg::port::kSingleDevice,
    cfg::printer::kImprovedPrintBitmap,
    cfg::printer::kUSBAccept,
    cfg::printer::kRecLinesBeforePaperCut,
    cfg::printer::kQRBarcodeErrorCorrectionLevel,
    cfg::printer::kDefaultBitmapAlignment,
    cfg::printer::kCode93ssSuppress,
    cfg::printer::kOptionCancelCutOnZero,
    cfg::printer::kTbCodePages,
    cfg::printer::kAutoLF,
    cfg::printer::kUseUSM,
    cfg::printer::kBatchWaitOption,
    cfg::printer::kBatchStatusHeatbeat,
    cfg::printer::kCapMapCharacterSet,
};

// A station subkey: the record's numbers and real numbers, then its command.
constexpr auto kStation = [] {
    std::array<ConfigName, std::size(cfg::station::kNumbers) + std::size(cfg::station::kReals) + 1> names{};
    auto next = std::copy(std::begin(cfg::station::kNumbers), std::end(cfg::station::kNumbers), names.begin());
    next = std::copy(std::begin(cfg::station::kReals), std::end(cfg::station::kReals), next);
    *next = cfg::station::kCmdSetAbsStartPos;
    return names;
}();

// The Normal and Compressed font subkeys of a station (StationModel.cpp).
constexpr ConfigName kFont[] = {
    cfg::font::kSidewaysLineFeedUnits,
};

} // namespace

ConfigNames PrinterConfigNames() { return kPrinter; }

ConfigNames StationConfigNames() { return kStation; }

ConfigNames FontConfigNames() { return kFont; }
