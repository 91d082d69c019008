/*
 * Fills a StationModel from the registry, taking the value to use for each missing entry from a
 * table chosen by station and printer type. The public entry picks a defaults record, adjusting
 * two of the models by colour flag or print zone, and falls back to an all-zero record when the
 * type names none. One shared reader then walks integers, reals, the two fonts and a binary
 * command in a fixed order. Parallel arrays tie each slot to its member, its registry name and its
 * default, so all of them must keep the same order. Fields marked as skipped keep whatever the
 * object held before the call.
 */
#include "DevPrt/StationModel.h"

#include "DevPrt/PrtHelpers.h"
#include "DevPrt/config_names_printer.h"
#include "comm/printer_types.h"
#include "core/regvalue.h"

#include <cmath>
#include <limits>

namespace {

// The values of a record in the order they are read; their names are the station's table
// (cfg::station in DevPrt/config_names_printer.h), in the same order.
enum IntSlot { kPrintTimeChar, kPrintTimeNewline, kDotsHoriz, kDownloadByteLimit, kDownloadVerticalDotLimit,
               kSidewaysMaxChars, kSidewaysMaxLines, kDotsPerPrinthead, kBitImageMode, kIntCount };
enum RealSlot { kDotHeightMm, kDotWidthMm, kDotHeight1000, kDotWidth1000, kDotsPerLinespace, kDotsPerCharHeight,
                kBasicUnitsPerDot, kRealCount };

// Indexed by IntSlot, so an entry moved here without moving its slot and name would load a value
// into the wrong field.
constexpr int32_t StationModel::*kIntMembers[] = {
    &StationModel::PrintTimeChar,
    &StationModel::PrintTimeNewline,
    &StationModel::DotsHoriz,
    &StationModel::DownloadByteLimit,
    &StationModel::DownloadVerticalDotLimit,
    &StationModel::SidewaysMaxChars,
    &StationModel::SidewaysMaxLines,
    &StationModel::DotsPerPrinthead,
    &StationModel::BitImageMode,
};
// Only the lengths are compared; a swap of two entries still compiles.
static_assert(std::size(kIntMembers) == kIntCount && std::size(cfg::station::kNumbers) == kIntCount);

struct RealField {
    double StationModel::*member;
    bool dotSize; // must be above 0
};
constexpr RealField kRealFields[] = {
    {&StationModel::DotHeight_Mm, true},
    {&StationModel::DotWidth_Mm, true},
    {&StationModel::DotHeight1000th_inch, true},
    {&StationModel::DotWidth1000th_inch, true},
    {&StationModel::DotsPerLinespace, false},
    {&StationModel::DotsPerCharHeight, false},
    {&StationModel::BasicPrinterUnitsPerDot, false},
};
static_assert(std::size(kRealFields) == kRealCount && std::size(cfg::station::kReals) == kRealCount);

// The defaults of one model, with the values it leaves unread and the bound of SidewaysMaxLines.
struct ModelDefaults {
    int32_t ints[kIntCount];
    double reals[kRealCount];
    // A set bit suppresses the write-back too, since the registry value is never constructed.
    uint32_t skipInts = 0;  // bit per IntSlot: not read, the field keeps its value
    uint32_t skipReals = 0; // bit per RealSlot
    int32_t sidewaysBound = 0; // > 0: a value read above it is lowered to it
};

// Thermal receipt models. R4's line spacing group is filled in by type and two-colour flag.
constexpr ModelDefaults kR1 = {{0, 100, 448, 10752, 384, 88, 22, 24, 33},
                               {0.16666666666666666, 0.16666666666666666, 6.57, 6.57, 20, 18, 2.3622047244094486}};
constexpr ModelDefaults kR2 = {{0, 100, 448, 10752, 384, 88, 22, 24, 33},
                               {0.16666666666666666, 0.16666666666666666, 0, 0, 20, 10, 0}};
constexpr ModelDefaults kR3 = {{0, 100, 576, 10752, 384, 88, 21, 24, 33},
                               {0.125, 0.125, 4.9213, 4.9213, 29, 27, 1.7716535433070868}};
constexpr ModelDefaults kR4 = {{0, 100, 576, 64000, 1000, 88, 0, 24, 33},
                               {0.125, 0.125, 4.9213, 4.9213, 0, 0, 1.9960668633235004}};
// Impact models.
constexpr ModelDefaults kS1 = {{0, 100, 330, 10752, 384, 132, 33, 7, 0}, {0.35278, 0.36576, 13.9, 14.4, 10, 7, 2}};
constexpr ModelDefaults kS2 = {{0, 100, 330, 10752, 384, 132, 33, 8, 0}, {0.35278, 0.36576, 13.9, 14.4, 10, 7, 2}};
constexpr ModelDefaults kS3 = {{0, 100, 210, 10752, 384, 132, 21, 8, 0}, {0.35278, 0.36576, 13.9, 14.4, 10, 7, 2}};
constexpr ModelDefaults kR5 = {{0, 100, 160, 10752, 384, 88, 22, 7, 0}, {0.35306, 0.39688, 13.9, 15.625, 9, 7, 2}};
// Both widths stand at 0 because T7For either fills them in or marks them unread.
constexpr ModelDefaults kT7 = {{0, 100, 200, 10752, 384, 88, 22, 8, 0}, {0.35278, 0, 13.9, 0, 12, 9, 2}};
// Every other type and station.
constexpr ModelDefaults kZero = {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}};

// R4's sideways lines, line spacing and character height by type and two-colour flag.
ModelDefaults R4For(int32_t type, int32_t twoColor)
{
    ModelDefaults m = kR4;
    // A bound of 0 turns the lowering off: type 11 with flag 0 keeps a stored 30, while the last
    // branch, with bound 23, would cut it to 23.
    auto set = [&m](int32_t lines, int32_t bound, double spacing, double height) {
        m.ints[kSidewaysMaxLines] = lines;
        m.sidewaysBound = bound;
        m.reals[kDotsPerLinespace] = spacing;
        m.reals[kDotsPerCharHeight] = height;
    };
    // Tested first, so type 6 lands here whatever its flag. Its default is 21 lines but its bound
    // is 23: a stored 25 becomes 23 for type 6 and 21 for the other types in this branch.
    const bool narrow = type == 6 || (twoColor == 1 && PrinterTypeHas(type, PrinterCap::kTwoColour));
    if (narrow) {
        set(21, type == 6 ? 23 : 21, 30, 27);
    } else if (type == 11 && twoColor == 0) {
        set(23, 0, 26, 24);
    } else if ((type == 12 || PrinterTypeHas(type, PrinterCap::kZq61Family)) && twoColor != 0) {
        // neither one- nor two-colour: the spacing group is not read
        m.skipInts = 1u << kSidewaysMaxLines;
        m.skipReals = (1u << kDotsPerLinespace) | (1u << kDotsPerCharHeight);
    } else {
        set(23, 23, 26, 24);
    }
    return m;
}

// Zones are matched as whole values, not as bits: 3 takes the default branch and is not treated as
// 1 plus 2.
ModelDefaults T7For(int32_t printZone)
{
    ModelDefaults m = kT7;
    switch (printZone) {
    case 1:
        m.reals[kDotWidthMm] = 0.32004, m.reals[kDotWidth1000] = 12.6;
        break;
    case 2:
        m.reals[kDotWidthMm] = 0.30226, m.reals[kDotWidth1000] = 11.9;
        break;
    case 4:
        m.reals[kDotWidthMm] = 0.36576, m.reals[kDotWidth1000] = 14.4;
        break;
    case 8:
        m.reals[kDotWidthMm] = 0.30353, m.reals[kDotWidth1000] = 11.95;
        break;
    default:
        // The widths keep their earlier values, so the zeros of kT7 never reach the object.
        m.skipReals = (1u << kDotWidthMm) | (1u << kDotWidth1000);
        break;
    }
    return m;
}

// The explicit model of a type and station, or null for the all-zero model.
bool ExplicitModel(int32_t station, int32_t type, int32_t twoColor, int32_t printZone, ModelDefaults* out)
{
    const PrinterTypeValues& values = PrinterTypeValuesOf(type);
    // A station that is none of the three below stays at kNone and so ends in the all-zero model.
    StationModelDefaults which = StationModelDefaults::kNone;
    if (station == kModelJournal)
        which = values.journalModel;
    else if (station == kModelReceipt)
        which = values.receiptModel;
    else if (station == kModelSlip)
        which = values.slipModel;
    // Without a default label the compiler can warn when a new enumerator is not handled; the
    // return after the switch covers values outside the enumeration.
    switch (which) {
    case StationModelDefaults::kR1: *out = kR1; return true;
    case StationModelDefaults::kR2: *out = kR2; return true;
    case StationModelDefaults::kR3: *out = kR3; return true;
    case StationModelDefaults::kR4: *out = R4For(type, twoColor); return true;
    case StationModelDefaults::kR5: *out = kR5; return true;
    case StationModelDefaults::kS1: *out = kS1; return true;
    case StationModelDefaults::kS2: *out = kS2; return true;
    case StationModelDefaults::kS3: *out = kS3; return true;
    case StationModelDefaults::kT7: *out = T7For(printZone); return true;
    case StationModelDefaults::kNone: return false;
    }
    return false;
}

// The font line feed of the type's station; false for a type outside the table.
bool FontDefaults(int32_t type, int32_t station, bool compressed, int32_t* out)
{
    // On false the output is left untouched, and ReadFontModel then neither reads nor writes the
    // font's value.
    if (!IsKnownPrinterType(type))
        return false;
    const PrinterTypeValues& values = PrinterTypeValuesOf(type);
    // Journal and slip share one set of feeds.
    const FontFeeds& feeds = station == kModelReceipt ? values.receiptFonts : values.otherFonts;
    *out = compressed ? feeds.compressed : feeds.normal;
    return true;
}

bool RealAccepted(double v, bool dotSize)
{
    // The finite test also rejects NaN and infinity. A line spacing of 0 passes, a dot width of 0
    // does not.
    return std::isfinite(v) && (dotSize ? v > 0 : v >= 0);
}

// Reads a record in the order of its values; PrintTimeChar and PrintTimeNewline are written back
// when missing, the others only with write-back.
void ReadModel(StationModel* m, plat::reg::HKey key, const ModelDefaults& d, int32_t station, int32_t type,
               bool writeBack, COposTrace* trace)
{
    for (int i = 0; i < kIntCount; ++i) {
        if (d.skipInts & (1u << i))
            continue;
        const bool store = writeBack || i == kPrintTimeChar || i == kPrintTimeNewline;
        int32_t v = CRegIntValue(d.ints[i], key, cfg::station::kNumbers[i].name, store).Get();
        // Lowers only the local copy that goes into the field. Nothing bounds the value from
        // below, and the other integers are taken as read.
        if (i == kSidewaysMaxLines && d.sidewaysBound > 0 && v > d.sidewaysBound)
            v = d.sidewaysBound;
        m->*kIntMembers[i] = v;
    }
    for (int i = 0; i < kRealCount; ++i) {
        if (d.skipReals & (1u << i))
            continue;
        double v = CRegDoubleValue(d.reals[i], key, cfg::station::kReals[i].name, writeBack).Get();
        if (!RealAccepted(v, kRealFields[i].dotSize)) {
            Trace(trace, T_Dev_prt, 100,
                  " Dev_Ptr        [%9d] : ReadPrinterModel(%ld): %s=%g not accepted, default %g kept\n", __LINE__,
                  station, cfg::station::kReals[i].name, v, d.reals[i]);
            // The default is not checked in turn, so a dot size can still end as 0 where the
            // record holds 0, as in kR2 and kZero.
            v = d.reals[i];
        }
        m->*kRealFields[i].member = v;
    }
    // Normal first, then compressed, each through its own key holder opened below the station's
    // key.
    for (bool compressed : {false, true}) {
        CRegKeyHolder font(true);
        font.Open(key, compressed ? cfg::font::kCompressedKey : cfg::font::kNormalKey);
        m->ReadFontModel(font.Get(), station, type, writeBack, compressed);
    }
    m->CmdSetAbsStartPos = CRegBinaryValue(nullptr, 0, key, cfg::station::kCmdSetAbsStartPos.name, writeBack).Get();
}

} // namespace

// Cuts towards zero, so -2.7 gives -2, and saturates at the ends of the range. The tests come
// before the cast because converting an out-of-range double to an integer is undefined behaviour.
int32_t TruncToInt32(double value)
{
    // Must come first: NaN fails both comparisons below and would reach the cast. Infinities also
    // give 0 here instead of saturating.
    if (!std::isfinite(value))
        return 0;
    if (value >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

void StationModel::ReadPrinterModel(plat::reg::HKey key, int32_t station, int32_t printerType, bool writeBack,
                                    int32_t printZone, COposTrace* trace)
{
    ModelDefaults d;
    // TwoColor is read from this object, so it must be set before the call for the R4 choice to be
    // right.
    if (!ExplicitModel(station, printerType, TwoColor, printZone, &d)) {
        ReadStationModel(key, station, printerType, writeBack, trace);
        return;
    }
    ReadModel(this, key, d, station, printerType, writeBack, trace);
}

// The all-zero record skips nothing, so each integer and real field is overwritten, with 0 where
// the registry has no usable value.
void StationModel::ReadStationModel(plat::reg::HKey key, int32_t station, int32_t printerType, bool writeBack,
                                    COposTrace* trace)
{
    ReadModel(this, key, kZero, station, printerType, writeBack, trace);
}

void StationModel::ReadFontModel(plat::reg::HKey fontKey, int32_t station, int32_t printerType, bool writeBack,
                                 bool compressed)
{
    int32_t def = 0;
    if (!FontDefaults(printerType, station, compressed, &def))
        return;
    (compressed ? Compressed : Normal).SidewaysLineFeedUnits =
        CRegIntValue(def, fontKey, cfg::font::kSidewaysLineFeedUnits.name, writeBack).Get();
}
