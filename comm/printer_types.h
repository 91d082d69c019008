// The printer types the service knows (the device entry's "PrinterType": 0 to 12, 43 and 44) and
// what each has: its stations, the command forms it understands, how it answers status requests.
// Code that behaves by type asks here by the name of what it needs, never by type numbers:
//
//     if (PrinterTypeHas(m_myPrinter_type, PrinterCap::kFullSlip)) ...
//
// A type outside the table has nothing. The registry defaults of each type (stations, widths,
// character sets) are read at open (DevPrt/SO_PrinterDevice_open.cpp).
#pragma once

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
    kMemoryBitmaps = 1ull << 33,    // prints PrintMemoryBitmap's pictures
    kWideGlyphsOnly = 1ull << 34,   // takes only the wide downloaded glyphs, not the narrow second set
    kRealTimeStatus5 = 1ull << 35,  // answers real-time status 5 (the slip sensors); its receipt sensors go by
                                    // their own table
    kCoverBitIsPaperEnd = 1ull << 36, // the cover bit of real-time status 2 means receipt paper end
    kLogosOnTorvaneOnly = 1ull << 37, // keeps logos only on the Torvane platform
    kTorvaneDoubleByte = 1ull << 38,  // large double-byte characters on the Torvane platform
    kMicrInitiate2 = 1ull << 39,      // its MICR starts a read by 1B 77 02 (the others 1B 77 01)
    kMicrFittedQuery = 1ull << 40,    // is asked whether a MICR is fitted when the MICR is enabled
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
    {1, kCommonSlip | Caps({kOlderCommands, kTwoImages, kMemoryBitmaps})},
    {2, Caps({kTwoImages, kBoldOnOff, kNarrowReceipt, kUpsideDownLines})},
    {3, Caps({kWideReceipt, kTwoImages, kReceipt203Forms})},
    {4, kCommonSlip |
            Caps({kFullSlip, kOlderCommands, kFlashImages, kEmulatesZq62, kExtendedDirectIO, kMicrFittedQuery})},
    {5, kCommonSlip | Caps({kOlderCommands, kTwoImages, kLineSpacingFloor})},
    {6, kThermal | Caps({kLinesToPaperCut, kPrintable576, kQrCode, kRec2ColorEntry, kTorvaneByDefault,
                         kTorvanePageMode, kCoverBitIsPaperEnd, kLogosOnTorvaneOnly})},
    {7, Caps({kSlip, kSlipBarCodes, kSlipProperties, kJournal, kTwoImages, kBoldOnOff, kUpsideDownLines})},
    {8, Caps({kDleStatus, kBoldOnOff, kRec2ColorEntry})},
    {9, kThermalFullSlip | Caps({kRec2ColorEntry, kNoSlipPdf417, kMicrFittedQuery})},
    {10, kThermal},
    {11, kThermal | kTwoColourThermal | Caps({kRecPageMode, kPrintable576, kQrCode, kTorvaneByDefault})},
    {12, kThermalFullSlip | kTwoColourThermal |
             Caps({kRecPageMode, kSlpPageMode, kPrinterByTypeService, kTorvaneDoubleByte, kMicrFittedQuery})},
    {43, kThermalFullSlip | kTwoColourThermal |
             Caps({kRecPageMode, kSlpPageMode, kPrintable576, kPrinterByTypeService, kZq61Family, kQrCode,
                   kRealTimeStatus5, kTorvaneDoubleByte})},
    {44, kThermalFullSlip | kTwoColourThermal |
             Caps({kPrintable576, kPrinterByTypeService, kZq61Family, kQrCode, kMicrInitiate2})},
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

