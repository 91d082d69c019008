// The printer types the service knows (the device entry's "PrinterType": 0 to 12, 43 and 44) and
// what each has: its stations, the command forms it understands, how it answers status requests.
// Code that behaves by type asks here by the name of what it needs, never by type numbers:
//
//     if (PrinterTypeHas(m_myPrinter_type, PrinterCap::kFullSlip)) ...
//
// A type outside the table has nothing. What differs by type in numbers (page sizes, the station
// models' defaults, the double-byte code pages, ...) is the second table here, kPrinterTypeValues,
// read by column name:
//
//     PrinterTypeValuesOf(m_myPrinter_type).slipPageSide
//
// The registry defaults of each type (stations, widths, character sets) are read at open
// (DevPrt/SO_PrinterDevice_open.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

enum class PrinterCap : uint64_t {
    // ---- stations
    kSlip = 1ull << 0,         // a slip station
    kStandardSlip = 1ull << 1, // a slip driven by the common slip commands (1C 11 select, 1B 66 waits,
                               // top-of-form aligning); the journal printer's slip has its own forms
    kFullSlip = 1ull << 2,     // a full-size slip: CapSlpFullslip, the slip tally, the slip lines limit
    kSlipBarCodes = 1ull << 3, // prints barcodes on the slip (a longer time-out there)
    kSlipProperties = 1ull << 4, // the Slp* properties are set at enable (also on the types without one)
    kJournal = 1ull << 5,        // a journal: the journal printer, whose receipt and journal share one paper
                                 // sensor and whose line formats go by character counts (1B 63 30 selects
                                 // its stations)
    kWideReceipt = 1ull << 6,    // a receipt of 44 or 56 characters in 572 or 560 dots

    // ---- command forms
    kExtendedCommands = 1ull << 7, // the newer command set: GS-based fonts and sizes, numbered stored
                                   // images, reverse print, 1/203 inch line spacing
    kStoredImages = 1ull << 8,     // keeps downloaded raster images in its memory (1C 71, DirectIO of them)
    kTwoColour = 1ull << 9,        // two-colour thermal paper: second colour 1B 72 02, shading, colour rasters,
                                   // the narrower fonts of the two-colour setting
    kOlderCommands = 1ull << 10,   // the older models: glyphs downloaded for 858 and the euro, 1B 47/1B 48
                                   // bold, feeds in steps of 100
    kDleStatus = 1ull << 11,       // answers status by 10 04 02 (0x04 offline, 0x20 error); its own bold,
                                   // cut and ASCII selection

    // ---- page mode and paper cut
    kRecPageMode = 1ull << 12,      // page mode on the receipt (type 6 only on the Torvane platform)
    kSlpPageMode = 1ull << 13,      // page mode on the slip
    kLinesToPaperCut = 1ull << 14,  // takes RecLinesBeforePaperCut as RecLinesToPaperCut
    kPrintable576 = 1ull << 15,     // prints 576 dots across the receipt

    // ---- port and peers
    kPrinterByTypeService = 1ull << 16, // registers on the shared port as the printer by type (bit 2)
    kZq61Family = 1ull << 17, // the ZQ61 models: a check scanner, the top-of-slip position, insertion and
                              // removal time-outs, double-byte characters, compressed receipt text traced

    // ---- bit images
    kTwoImages = 1ull << 18,  // keeps two downloaded bit images (1D 2A), the flash option off
    kFlashImages = 1ull << 19, // may keep numbered bit images in flash ("LoadBitmapsToFlash")

    // ---- what single models have
    kQrCode = 1ull << 20,           // prints QR codes
    kBoldOnOff = 1ull << 21,        // bold by 1B 47 n; the others take 1B 47 for on and 1B 48 for off
    kRec2ColorEntry = 1ull << 22,   // reads "CapRec2Color" from the entry with the default 0
    kNarrowReceipt = 1ull << 23,    // a receipt of 42 or 56 characters in 440 dots; no "RealTimeCommands"
    kUpsideDownLines = 1ull << 24,  // prints RotateSpecial 7 (upside down) line by line as it comes
    kTorvaneByDefault = 1ull << 25, // "Emulation" defaults to "2.0", the Torvane platform
    kTorvanePageMode = 1ull << 26,  // page mode on the receipt when on the Torvane platform
    kEmulatesZq72 = 1ull << 27,     // may emulate the ZQ72 ("ZQ71EmulatingZQ72"), then with its forms
    kEmulatesZq62 = 1ull << 28,     // may emulate the ZQ62 ("ZQ68EmulatingZQ62"), then with its widths
    kExtendedDirectIO = 1ull << 29, // answers the DirectIO commands of the extended command set
    kReceipt203Forms = 1ull << 30,  // the 203 dpi receipt's own forms: line spacing and barcode sizes in
                                    // 1/203 inch, 0A before the cut, "BarCodeRatio", Code 128 data converted,
                                    // the EAN check digit asked for, 5 lines to the cutter
    kLineSpacingFloor = 1ull << 31, // a receipt line spacing below one unit becomes 18 printer units
    kNoSlipPdf417 = 1ull << 32,     // prints no PDF417 on the slip
    kWideGlyphsOnly = 1ull << 34,   // takes only the wide downloaded glyphs, not the narrow second set
    kRealTimeStatus5 = 1ull << 35,  // answers real-time status 5 (the slip sensors); its receipt sensors go by
                                    // their own table
    kCoverBitIsPaperEnd = 1ull << 36, // the cover bit of real-time status 2 means receipt paper end
    kLogosOnTorvaneOnly = 1ull << 37, // keeps logos only on the Torvane platform
    kTorvaneDoubleByte = 1ull << 38,  // large double-byte characters on the Torvane platform
    kMicrInitiate2 = 1ull << 39,      // its MICR starts a read by 1B 77 02 (the others 1B 77 01)
    kMicrFittedQuery = 1ull << 40,    // is asked whether a MICR is fitted when the MICR is enabled
    kSetUpString = 1ull << 41,        // is sent the set-up string when the printer is initialised
    kTorvaneLargeSize = 1ull << 42,   // reads "tbLargeSize" (large characters) on the Torvane platform
};

struct PrinterTypeInfo
{
    int32_t type;
    uint64_t caps; // PrinterCap bits
};

namespace printer_types {

constexpr uint64_t Caps(std::initializer_list<PrinterCap> caps)
{
    uint64_t bits = 0;
    for (PrinterCap c : caps)
        bits |= static_cast<uint64_t>(c);
    return bits;
}

using enum PrinterCap;

// A slip driven by the common slip commands.
inline constexpr uint64_t kCommonSlip = Caps({kSlip, kStandardSlip, kSlipProperties});
// The thermal receipt models of the extended command set.
inline constexpr uint64_t kThermal =
    Caps({kWideReceipt, kExtendedCommands, kExtendedDirectIO, kSlipProperties, kBoldOnOff});
// The thermal models with a full slip.
inline constexpr uint64_t kThermalFullSlip = kThermal | kCommonSlip | Caps({kFullSlip, kSlipBarCodes});
// The two-colour thermal models.
inline constexpr uint64_t kTwoColourThermal = Caps({kStoredImages, kTwoColour, kLinesToPaperCut});

// Every type the service knows, in the order of their numbers.
inline constexpr PrinterTypeInfo kPrinterTypes[] = {
    {0, Caps({kOlderCommands, kTwoImages, kEmulatesZq72, kWideGlyphsOnly})},
    {1, kCommonSlip | Caps({kOlderCommands, kTwoImages, kSetUpString})},
    {2, Caps({kTwoImages, kBoldOnOff, kNarrowReceipt, kUpsideDownLines})},
    {3, Caps({kWideReceipt, kTwoImages, kReceipt203Forms})},
    {4, kCommonSlip |
            Caps({kFullSlip, kOlderCommands, kFlashImages, kEmulatesZq62, kExtendedDirectIO, kMicrFittedQuery,
                  kSetUpString})},
    {5, kCommonSlip | Caps({kOlderCommands, kTwoImages, kLineSpacingFloor, kSetUpString})},
    {6, kThermal | Caps({kLinesToPaperCut, kPrintable576, kQrCode, kRec2ColorEntry, kTorvaneByDefault,
                         kTorvanePageMode, kCoverBitIsPaperEnd, kLogosOnTorvaneOnly, kTorvaneLargeSize})},
    {7, Caps({kSlip, kSlipBarCodes, kSlipProperties, kJournal, kTwoImages, kBoldOnOff, kUpsideDownLines,
              kSetUpString})},
    {8, Caps({kDleStatus, kBoldOnOff, kRec2ColorEntry})},
    {9, kThermalFullSlip | Caps({kRec2ColorEntry, kNoSlipPdf417, kMicrFittedQuery, kSetUpString})},
    {10, kThermal},
    {11, kThermal | kTwoColourThermal | Caps({kRecPageMode, kPrintable576, kQrCode, kTorvaneByDefault})},
    {12, kThermalFullSlip | kTwoColourThermal |
             Caps({kRecPageMode, kSlpPageMode, kPrinterByTypeService, kTorvaneDoubleByte, kMicrFittedQuery,
                   kSetUpString, kTorvaneLargeSize})},
    {43, kThermalFullSlip | kTwoColourThermal |
             Caps({kRecPageMode, kSlpPageMode, kPrintable576, kPrinterByTypeService, kZq61Family, kQrCode,
                   kRealTimeStatus5, kTorvaneDoubleByte, kSetUpString, kTorvaneLargeSize})},
    {44, kThermalFullSlip | kTwoColourThermal |
             Caps({kPrintable576, kPrinterByTypeService, kZq61Family, kQrCode, kMicrInitiate2, kSetUpString})},
};

} // namespace printer_types

using printer_types::kPrinterTypes;

// The row of `type`; null for a type the service does not know.
constexpr const PrinterTypeInfo* FindPrinterType(int32_t type)
{
    for (const PrinterTypeInfo& t : kPrinterTypes)
        if (t.type == type)
            return &t;
    return nullptr;
}

// True when `type` is one of kPrinterTypes and has `cap`.
constexpr bool PrinterTypeHas(int32_t type, PrinterCap cap)
{
    const PrinterTypeInfo* t = FindPrinterType(type);
    return t != nullptr && (t->caps & static_cast<uint64_t>(cap)) != 0;
}

// True when `type` is one of kPrinterTypes.
constexpr bool IsKnownPrinterType(int32_t type)
{
    return FindPrinterType(type) != nullptr;
}

// True when the receipt takes the older models' forms: an older model not set to emulate a newer
// one ("ZQ71EmulatingZQ72", "ZQ68EmulatingZQ62" not 0).
constexpr bool OlderReceiptForms(int32_t type, int32_t zq71EmulatingZq72, int32_t zq68EmulatingZq62)
{
    return PrinterTypeHas(type, PrinterCap::kOlderCommands) &&
           !(PrinterTypeHas(type, PrinterCap::kEmulatesZq72) && zq71EmulatingZq72 != 0) &&
           !(PrinterTypeHas(type, PrinterCap::kEmulatesZq62) && zq68EmulatingZq62 != 0);
}


// ---------------------------------------------------------------- the values of each type

// When a type has something: never, always, or on the Torvane platform only ("Emulation" 2.0 to 2.2).
enum class OnPlatform : uint8_t { kNever, kAlways, kTorvane };

constexpr bool Holds(OnPlatform when, bool torvane)
{
    return when == OnPlatform::kAlways || (when == OnPlatform::kTorvane && torvane);
}

// The defaults a station model record starts from (DevPrt/StationModel.cpp): the receipts R1 to R5
// (R4 the thermal receipt of the extended command set), the impact slips S1 to S3, the journal
// printer's T7 on all its stations; none: every value 0.
enum class StationModelDefaults : uint8_t { kNone, kR1, kR2, kR3, kR4, kR5, kS1, kS2, kS3, kT7 };

// The groups of the bar code tables (DevPrt/BarcodeRules.cpp).
enum class BarcodeGroup : uint8_t {
    A,     // the older receipts 0, 1, 2, 4, 5
    Type3, // the 203 dpi receipt
    C,     // the extended command set
    Type7, // the journal printer
    Other, // type 8 and every type outside the table
};

// The capabilities the open sets by type before the configuration is read
// (SO_PrinterDevice::SetOpenProperty).
enum class OpenCaps : uint8_t {
    kNone,
    kBitmapReceipt,   // bitmaps on the receipt, no near-end sensor
    kImpactSlip,      // the impact slip, bitmaps on the receipt
    kRotatingReceipt, // no slip; rotation, bold, underline, italics on the receipt
    kJournalPrinter,  // journal, receipt and slip of the journal printer
    kDleReceipt,      // the two-colour receipt without bar codes or rotation
    kRotatingFullSlip, // the full slip; rotation, bold, underline, italics on the receipt
};

// The sideways line feeds of a station's two fonts ("SidewaysLineFeedUnits" of "Normal", "Compressed").
struct FontFeeds
{
    int32_t normal = 0;
    int32_t compressed = 0;
};

// A page's width and height in dots.
struct PageDots
{
    int32_t width = 0;
    int32_t height = 0;
};

struct PrinterTypeValues
{
    int32_t type = -1;

    // ---- the station models (ReadPrinterModel); a type outside the table reads none and no fonts
    StationModelDefaults journalModel = StationModelDefaults::kNone;
    StationModelDefaults receiptModel = StationModelDefaults::kNone;
    StationModelDefaults slipModel = StationModelDefaults::kNone;
    FontFeeds receiptFonts{};
    FontFeeds otherFonts{}; // journal and slip

    // ---- page mode
    PageDots receiptPageLimits{}; // SetMaxStationQualityAndWidthInDots; 0 x 0: the limits stay
    PageDots slipPageLimits{};
    OnPlatform pageMode = OnPlatform::kNever;        // HasPageMode: the forms of rotated and line printing
    OnPlatform tallReceiptPage = OnPlatform::kNever; // the receipt page PageModeStation selects is 1800 dots
                                                     // tall (else 576)
    int32_t slipPageSide = 484; // width and height of the slip page PageModeStation selects
    std::array<int32_t, 4> receiptPageArea{}; // PageModeArea's side by MapMode 1 to 4; 0: none
    std::array<int32_t, 4> slipPageArea{};
    int32_t slipPageAreaDotsOnTorvane = 0; // PageModeArea's side in dots (MapMode 1) on the Torvane
                                           // platform; 0: as off it

    // ---- character sets: the default of "tbCodePages" (double-byte code pages added to the list)
    const char* codePages = "";
    const char* codePagesOnTorvane = "";

    // ---- bar codes and the open's capabilities
    BarcodeGroup barcodeGroup = BarcodeGroup::Other;
    OpenCaps openCaps = OpenCaps::kNone;
};

namespace printer_types {

using enum StationModelDefaults;
using enum OnPlatform;

inline constexpr FontFeeds kImpactFonts = {24, 20};
inline constexpr FontFeeds kThermalFonts = {13, 10};
inline constexpr std::array<int32_t, 4> kReceiptPageArea = {576, 4085, 2837, 7207};
inline constexpr const char* kDoubleBytePages = "950, 936, 932, 949";

// Every type the service knows, in the order of kPrinterTypes; a field not named has the default above.
inline constexpr PrinterTypeValues kPrinterTypeValues[] = {
    {.type = 0, .receiptModel = kR1, .receiptFonts = kImpactFonts, .barcodeGroup = BarcodeGroup::A,
     .openCaps = OpenCaps::kBitmapReceipt},
    {.type = 1, .receiptModel = kR1, .slipModel = kS1, .receiptFonts = kImpactFonts,
     .barcodeGroup = BarcodeGroup::A, .openCaps = OpenCaps::kImpactSlip},
    {.type = 2, .receiptModel = kR2, .receiptFonts = kImpactFonts, .barcodeGroup = BarcodeGroup::A},
    {.type = 3, .receiptModel = kR3, .receiptFonts = {26, 22}, .otherFonts = {26, 22},
     .barcodeGroup = BarcodeGroup::Type3, .openCaps = OpenCaps::kBitmapReceipt},
    {.type = 4, .receiptModel = kR1, .slipModel = kS1, .receiptFonts = kImpactFonts,
     .barcodeGroup = BarcodeGroup::A, .openCaps = OpenCaps::kImpactSlip},
    {.type = 5, .receiptModel = kR1, .slipModel = kS1, .receiptFonts = kImpactFonts,
     .barcodeGroup = BarcodeGroup::A, .openCaps = OpenCaps::kImpactSlip},
    {.type = 6, .receiptModel = kR4, .receiptFonts = kThermalFonts, .receiptPageLimits = {576, 576},
     .pageMode = kTorvane, .tallReceiptPage = kTorvane, .receiptPageArea = kReceiptPageArea,
     .codePagesOnTorvane = kDoubleBytePages, .barcodeGroup = BarcodeGroup::C,
     .openCaps = OpenCaps::kRotatingReceipt},
    {.type = 7, .journalModel = kT7, .receiptModel = kT7, .slipModel = kT7, .receiptFonts = {12, 10},
     .otherFonts = {12, 10}, .barcodeGroup = BarcodeGroup::Type7, .openCaps = OpenCaps::kJournalPrinter},
    {.type = 8, .receiptModel = kR5, .openCaps = OpenCaps::kDleReceipt},
    {.type = 9, .receiptModel = kR4, .slipModel = kS2, .receiptFonts = kThermalFonts,
     .barcodeGroup = BarcodeGroup::C, .openCaps = OpenCaps::kRotatingFullSlip},
    {.type = 10, .receiptModel = kR4, .receiptFonts = kThermalFonts, .barcodeGroup = BarcodeGroup::C,
     .openCaps = OpenCaps::kRotatingReceipt},
    {.type = 11, .receiptModel = kR4, .receiptFonts = kThermalFonts, .receiptPageLimits = {576, 1800},
     .pageMode = kAlways, .tallReceiptPage = kAlways, .receiptPageArea = kReceiptPageArea,
     .codePages = "950, 936, 932, 949, 874", .codePagesOnTorvane = kDoubleBytePages,
     .barcodeGroup = BarcodeGroup::C, .openCaps = OpenCaps::kRotatingReceipt},
    {.type = 12, .receiptModel = kR4, .slipModel = kS2, .receiptFonts = kThermalFonts,
     .receiptPageLimits = {576, 576}, .slipPageLimits = {968, 484}, .tallReceiptPage = kTorvane,
     .slipPageSide = 760, .receiptPageArea = kReceiptPageArea, .slipPageArea = {330, 7817, 5428, 13788},
     .slipPageAreaDotsOnTorvane = 760, .codePagesOnTorvane = kDoubleBytePages,
     .barcodeGroup = BarcodeGroup::C, .openCaps = OpenCaps::kRotatingFullSlip},
    {.type = 43, .receiptModel = kR4, .slipModel = kS3, .receiptFonts = kThermalFonts,
     .receiptPageLimits = {576, 576}, .slipPageLimits = {484, 484}, .pageMode = kTorvane,
     .tallReceiptPage = kTorvane, .receiptPageArea = kReceiptPageArea, .slipPageArea = {484, 4978, 3457, 8781},
     .codePagesOnTorvane = kDoubleBytePages, .barcodeGroup = BarcodeGroup::C,
     .openCaps = OpenCaps::kRotatingFullSlip},
    {.type = 44, .receiptModel = kR4, .slipModel = kS3, .receiptFonts = kThermalFonts,
     .barcodeGroup = BarcodeGroup::C, .openCaps = OpenCaps::kRotatingFullSlip},
};

// The values of a type outside the table.
inline constexpr PrinterTypeValues kOtherTypeValues = {};

constexpr bool SameTypesInOrder()
{
    if (std::size(kPrinterTypeValues) != std::size(kPrinterTypes))
        return false;
    for (std::size_t i = 0; i < std::size(kPrinterTypes); ++i)
        if (kPrinterTypeValues[i].type != kPrinterTypes[i].type)
            return false;
    return true;
}
static_assert(SameTypesInOrder(), "kPrinterTypeValues has a row for each row of kPrinterTypes, in its order");

} // namespace printer_types

using printer_types::kPrinterTypeValues;

// The values of `type`; kOtherTypeValues for a type the service does not know.
constexpr const PrinterTypeValues& PrinterTypeValuesOf(int32_t type)
{
    for (const PrinterTypeValues& v : kPrinterTypeValues)
        if (v.type == type)
            return v;
    return printer_types::kOtherTypeValues;
}
