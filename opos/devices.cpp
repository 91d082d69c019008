/*
 * Builds the control objects of the four device classes out of constant tables. A constructor
 * hands its base a class name, a description, a method list and a list of property blocks, and
 * does nothing more. Position carries the meaning in these tables: the calls in the header pass an
 * index into the method list, and a property block gives the number of its first name, from which
 * the rest count up. A reordered table therefore still compiles but ties numbers to the wrong
 * names.
 */
#include "opos/devices.h"

#include <iterator>

namespace opos {

namespace {

// ---- POSPrinter

constexpr const char16_t* kPrinterMethods[] = {
    u"BeginInsertion", u"BeginRemoval",    u"EndInsertion",      u"EndRemoval",     u"CutPaper",
    u"PrintBarCode",   u"PrintBitmap",     u"PrintMemoryBitmap", u"PrintImmediate", u"PrintNormal",
    u"PrintTwoNormal", u"RotatePrint",     u"SetBitmap",         u"SetLogo",        u"TransactionPrint",
    u"ValidateData",   u"ChangePrintSide", u"MarkFeed",          u"ClearPrintArea", u"PageModePrint",
    u"DrawRuledLine",
};
// Four shared document methods plus 17 printer methods make 21. The check compares lengths only,
// so two swapped names pass it; keep the list in the order of the enums in the header.
static_assert(std::size(kPrinterMethods) == PosPrinter::kMethodCount);

// A property's number is 8001 plus its index: CharacterSet, at index 1, is 8002, and the last
// entry, at index 49, is 8050. A name put in the middle shifts the number of every name after it.
constexpr const char* kPrinterNumbers[] = {
    // from 8001
    "AsyncMode",
    "CharacterSet",
    "CoverOpen",
    "ErrorStation",
    "FlagWhenIdle",
    "JrnEmpty",
    "JrnLetterQuality",
    "JrnLineChars",
    "JrnLineHeight",
    "JrnLineSpacing",
    "JrnLineWidth",
    "JrnNearEnd",
    "MapMode",
    "RecEmpty",
    "RecLetterQuality",
    "RecLineChars",
    "RecLineHeight",
    "RecLineSpacing",
    "RecLinesToPaperCut",
    "RecLineWidth",
    "RecNearEnd",
    "RecSidewaysMaxChars",
    "RecSidewaysMaxLines",
    "SlpEmpty",
    "SlpLetterQuality",
    "SlpLineChars",
    "SlpLineHeight",
    "SlpLinesNearEndToEnd",
    "SlpLineSpacing",
    "SlpLineWidth",
    "SlpMaxLines",
    "SlpNearEnd",
    "SlpSidewaysMaxChars",
    "SlpSidewaysMaxLines",
    "ErrorLevel",
    "RotateSpecial",
    "CartridgeNotify",
    "JrnCartridgeState",
    "JrnCurrentCartridge",
    "RecCartridgeState",
    "RecCurrentCartridge",
    "SlpPrintSide",
    "SlpCartridgeState",
    "SlpCurrentCartridge",
    "MapCharacterSet",
    "PageModeDescriptor",
    "PageModeHorizontalPosition",
    "PageModePrintDirection",
    "PageModeStation",
    "PageModeVerticalPosition",
};
// Guards the numbering against a dropped or doubled name. The header has no enum for properties,
// so the count stands here as a literal and changes with the table.
static_assert(std::size(kPrinterNumbers) == 50);

// Numbered like the table above but from 8501, so CapConcurrentJrnSlp is 8502 and CapSlpRuledLine,
// at index 62, is 8563.
constexpr const char* kPrinterCaps[] = {
    // from 8501
    "CapConcurrentJrnRec",
    "CapConcurrentJrnSlp",
    "CapConcurrentRecSlp",
    "CapCoverSensor",
    "CapJrn2Color",
    "CapJrnBold",
    "CapJrnDhigh",
    "CapJrnDwide",
    "CapJrnDwideDhigh",
    "CapJrnEmptySensor",
    "CapJrnItalic",
    "CapJrnNearEndSensor",
    "CapJrnPresent",
    "CapJrnUnderline",
    "CapRec2Color",
    "CapRecBarCode",
    "CapRecBitmap",
    "CapRecBold",
    "CapRecDhigh",
    "CapRecDwide",
    "CapRecDwideDhigh",
    "CapRecEmptySensor",
    "CapRecItalic",
    "CapRecLeft90",
    "CapRecNearEndSensor",
    "CapRecPapercut",
    "CapRecPresent",
    "CapRecRight90",
    "CapRecRotate180",
    "CapRecStamp",
    "CapRecUnderline",
    "CapSlp2Color",
    "CapSlpBarCode",
    "CapSlpBitmap",
    "CapSlpBold",
    "CapSlpDhigh",
    "CapSlpDwide",
    "CapSlpDwideDhigh",
    "CapSlpEmptySensor",
    "CapSlpFullslip",
    "CapSlpItalic",
    "CapSlpLeft90",
    "CapSlpNearEndSensor",
    "CapSlpPresent",
    "CapSlpRight90",
    "CapSlpRotate180",
    "CapSlpUnderline",
    "CapCharacterSet",
    "CapTransaction",
    "CapJrnCartridgeSensor",
    "CapJrnColor",
    "CapRecCartridgeSensor",
    "CapRecColor",
    "CapRecMarkFeed",
    "CapSlpBothSidesPrint",
    "CapSlpCartridgeSensor",
    "CapSlpColor",
    "CapMapCharacterSet",
    "CapConcurrentPageMode",
    "CapRecPageMode",
    "CapSlpPageMode",
    "CapRecRuledLine",
    "CapSlpRuledLine",
};
static_assert(std::size(kPrinterCaps) == 63);

// The columns are layout only; numbers run along each row. ErrorString opens the second row as the
// fifth name and so is 1008005, and PageModePrintArea is 1008012.
constexpr const char* kPrinterStrings[] = {
    // from 1008001
    "CharacterSetList",      "JrnLineCharsList",      "RecLineCharsList",       "SlpLineCharsList",
    "ErrorString",           "FontTypefaceList",      "RecBarCodeRotationList", "SlpBarCodeRotationList",
    "RecBitmapRotationList", "SlpBitmapRotationList", "PageModeArea",           "PageModePrintArea",
};

// The three ranges, 8001 to 8050, 8501 to 8563 and 1008001 to 1008012, must stay apart so that a
// number belongs to one name. String properties lie a million above the numeric ones.
constexpr PropertyBlock kPrinterProperties[] = {
    {8001, kPrinterNumbers},
    {8501, kPrinterCaps},
    {1008001, kPrinterStrings},
};

// ---- CashDrawer

constexpr const char16_t* kDrawerMethods[] = {u"OpenDrawer", u"WaitForDrawerClose"};
// The drawer has no document methods, so its list starts with its own method at index 0.
static_assert(std::size(kDrawerMethods) == CashDrawer::kMethodCount);

constexpr const char* kDrawerNumbers[] = {"DrawerOpened"};                         // 1001
// Two names, hence 1501 and 1502.
constexpr const char* kDrawerCaps[] = {"CapStatus", "CapStatusMultiDrawerDetect"}; // from 1501
constexpr PropertyBlock kDrawerProperties[] = {
    {1001, kDrawerNumbers},
    {1501, kDrawerCaps},
};

// ---- MICR

constexpr const char16_t* kMicrMethods[] = {u"BeginInsertion", u"BeginRemoval", u"EndInsertion",
                                            u"EndRemoval"};
// MICR adds no method of its own, so the count is exactly the four shared ones.
static_assert(std::size(kMicrMethods) == Micr::kMethodCount);

constexpr const char* kMicrNumbers[] = {"CheckType", "CountryCode"}; // from 6001
constexpr const char* kMicrCaps[] = {"CapValidationDevice"};         // 6501
constexpr const char* kMicrStrings[] = {
    // from 1006001
    "AccountNumber", "Amount", "BankNumber", "EPC", "RawData", "SerialNumber", "TransitNumber",
};
// The same layout as the printer's blocks: numeric properties, capabilities 500 above them,
// strings a million above. The last string, TransitNumber, is 1006007.
constexpr PropertyBlock kMicrProperties[] = {
    {6001, kMicrNumbers},
    {6501, kMicrCaps},
    {1006001, kMicrStrings},
};

// ---- CheckScanner

constexpr const char16_t* kScannerMethods[] = {
    u"BeginInsertion", u"BeginRemoval",  u"EndInsertion",   u"EndRemoval", u"ClearImage",
    u"DefineCropArea", u"RetrieveImage", u"RetrieveMemory", u"StoreImage",
};
// Four shared methods and five scanner methods, nine in all.
static_assert(std::size(kScannerMethods) == CheckScanner::kMethodCount);

// Counted row by row: DocumentWidth starts the second row as 22005, and RemainingImagesEstimate is
// 22012.
constexpr const char* kScannerNumbers[] = {
    // from 22001
    "Color",         "ConcurrentMICR", "CropAreaCount", "DocumentHeight",
    "DocumentWidth", "FileIndex",      "ImageFormat",   "ImageMemoryStatus",
    "MapMode",       "MaxCropAreas",   "Quality",       "RemainingImagesEstimate",
};
// CapValidationDevice is 22511 here but 6501 for MICR: a name may recur between classes, and its
// number holds only within one class.
constexpr const char* kScannerCaps[] = {
    // from 22501
    "CapAutoGenerateFileID", "CapAutoGenerateImageTagData", "CapAutoSize",         "CapColor",
    "CapConcurrentMICR",     "CapDefineCropArea",           "CapImageFormat",      "CapImageTagData",
    "CapMICRDevice",         "CapStoreImageFiles",          "CapValidationDevice",
};
constexpr const char* kScannerStrings[] = {"FileID", "ImageData", "ImageTagData",
                                           "QualityList"}; // from 1022001
constexpr PropertyBlock kScannerProperties[] = {
    {22001, kScannerNumbers},
    {22501, kScannerCaps},
    {1022001, kScannerStrings},
};

} // namespace

// The tables have static storage, so they outlive every control built on them.
PosPrinter::PosPrinter()
    : DocumentControl("POSPrinter", "OPOS POSPrinter Control Object", kPrinterMethods, kPrinterProperties)
{
}

// Sits directly on ControlObject, because a drawer takes no documents and must not offer the
// insertion and removal calls.
CashDrawer::CashDrawer()
    : ControlObject("CashDrawer", "OPOS CashDrawer Control Object", kDrawerMethods, kDrawerProperties)
{
}

Micr::Micr() : DocumentControl("MICR", "OPOS MICR Control Object", kMicrMethods, kMicrProperties) {}

CheckScanner::CheckScanner()
    : DocumentControl("CheckScanner", "OPOS CheckScanner Control Object", kScannerMethods, kScannerProperties)
{
}

} // namespace opos
