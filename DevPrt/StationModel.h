// The model of one printer station (journal, receipt, slip): width and resolution in dots, the
// limits of downloaded bit images and of sideways printing, print times, dot sizes and the line feeds
// of its two fonts. The printer keeps three records, read at open from the registry with defaults that
// depend on the printer type and the station.
//
// Registry layout below the station key ("GenericStation", or "Journal", "Receipt", "Slip"):
// numbers as REG_SZ decimal text, reals as REG_SZ text read as a decimal floating-point number,
// CmdSetAbsStartPos as REG_BINARY, and the two font values "SidewaysLineFeedUnits" in the subkeys
// "Normal" and "Compressed" (created when missing). A value that is missing or of another type takes
// its default. PrintTimeChar and PrintTimeNewline are written back when missing; every other value
// only when the caller asks for write-back.
//
// Dot sizes must be above 0 and every real finite: a value read that is not takes the default (the
// dot sizes are divided by when map-mode units are turned into dots, and the line metrics are their
// integer parts).
#pragma once

#include "core/trace.h"
#include "platform/registry.h"

#include <cstdint>
#include <vector>

// Station numbers of the model readers and the index of each record in the printer.
constexpr int32_t kModelJournal = 0;
constexpr int32_t kModelReceipt = 1;
constexpr int32_t kModelSlip = 2;

// Stations as the printer selects them (m_myStation, m_myPrintStation).
constexpr int32_t kStationJournal = 1;
constexpr int32_t kStationReceipt = 2;
constexpr int32_t kStationSlip = 4;

struct StationModel
{
    struct FontModel
    {
        int32_t SidewaysLineFeedUnits = 0; // line feed of sideways printing with this font
    };

    FontModel Normal;
    FontModel Compressed;
    int32_t DotsHoriz = 0;                // printable width in dots
    int32_t DownloadByteLimit = 0;        // largest downloaded bit image in bytes
    int32_t DownloadVerticalDotLimit = 0; // largest downloaded bit image height in dots
    int32_t SidewaysMaxChars = 0;
    int32_t SidewaysMaxLines = 0;
    int32_t PrintTimeChar = 0;
    int32_t PrintTimeNewline = 0;
    int32_t TwoColor = 0;          // copy of CapRec2Color taken before the record is read
    int32_t DotsPerPrinthead = 0;  // height of one bit-image band
    int32_t BitImageMode = 0;      // mode m of the bit-image command
    std::vector<uint8_t> CmdSetAbsStartPos;
    double DotHeight_Mm = 0;
    double DotWidth_Mm = 0;
    double DotHeight1000th_inch = 0;
    double DotWidth1000th_inch = 0;
    double DotsPerLinespace = 0;   // default line spacing in dots
    double DotsPerCharHeight = 0;  // character height in dots
    double BasicPrinterUnitsPerDot = 0;

    // Fills the record from `key` with the defaults of the printer type and station (kModel*). A
    // station the type has no model for takes ReadStationModel. `printZone` (1, 2, 4 or 8) selects
    // the dot width of printer type 7; any other code leaves it unread. `key` may be 0 (every value
    // then takes its default).
    void ReadPrinterModel(plat::reg::HKey key, int32_t station, int32_t printerType, bool writeBack,
                          int32_t printZone, COposTrace* trace = nullptr);
    // Fills the record with all defaults 0 and the font values of ReadFontModel.
    void ReadStationModel(plat::reg::HKey key, int32_t station, int32_t printerType, bool writeBack,
                          COposTrace* trace = nullptr);
    // Reads one "SidewaysLineFeedUnits" of the font key; a printer type without font defaults leaves
    // the field unchanged.
    void ReadFontModel(plat::reg::HKey fontKey, int32_t station, int32_t printerType, bool writeBack,
                       bool compressed);
};

// The integer part of a real, 0 when it is not finite and clamped to 32 bits.
int32_t TruncToInt32(double value);
