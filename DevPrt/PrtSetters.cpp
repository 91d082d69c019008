// The write side of the printer's properties: SetPropertyNumber by OPOS property index, the rules by
// which each writable number is checked and applied, the station line metrics kept in the current
// MapMode, and the selection of a character set on the printer (SetCharacterSet).
//
// The format-changed marks set here tell the translation to send a station's print mode, letter
// quality or line spacing again before its next text; they and the line metrics belong to the
// rendering state and change under m_RenderLock.
#include "DevPrt/SO_PrinterDevice.h"

#include "DevPrt/PrtHelpers.h"
#include "DevPrt/PrtPropertyIndex.h"
#include "comm/buffers.h"
#include "core/opos.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace {

// Checks and applies numeric property writes, then keeps the values that depend on them in step.
// SetPropertyNumber traces and passes the write to SetPropertyNumberBody, which checks the state
// and index and picks a setter; the outcome is left in ResultCode, since the entry point returns
// nothing. The line setters work in dots, and RecomputeMapModeMetrics turns those dots into the
// units the caller reads. Character set writes go to the printer at once, while line format writes
// only set marks for later output.
constexpr int32_t kCharacterSetSelectTimeout = 10;

// The numbers of a comma-separated list, in their order.
std::vector<int64_t> ListNumbers(std::string_view list)
{
    // Commas become blanks so that stream extraction can split the list. Reading stops at the
    // first entry that is not a number or overflows int64: "437,850,x,852" gives 437 and 850 only,
    // and an empty list gives an empty vector.
    std::string text(list);
    for (char& c : text)
        if (c == ',')
            c = ' ';
    std::istringstream in(text);
    std::vector<int64_t> out;
    int64_t n = 0;
    while (in >> n)
        out.push_back(n);
    return out;
}

bool ListHolds(std::string_view list, int32_t value)
{
    // The comparison is made in 64 bits, so a list entry outside int32 can't match by being cut
    // down.
    for (int64_t n : ListNumbers(list))
        if (n == value)
            return true;
    return false;
}

// The entries of a comma-separated list, compared whole (blanks around them ignored).
bool ListHasEntry(std::string_view list, std::string_view entry)
{
    size_t start = 0;
    // The bound is <= so that the piece after a trailing comma is still looked at, as an empty
    // entry. With no comma left, end is the list size, and start = end + 1 then ends the loop.
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string_view::npos)
            end = list.size();
        std::string_view item = list.substr(start, end - start);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ')
            item.remove_suffix(1);
        if (item == entry)
            return true;
        start = end + 1;
    }
    return false;
}

// A double to int32 toward zero; false when it does not fit.
bool Truncated(double v, int32_t& out)
{
    // The limits are those of the truncated result: -2147483648.9 is accepted because it becomes
    // -2147483648. NaN and infinities are caught first, since casting a double that doesn't fit is
    // undefined behaviour. On false, out keeps its old value, which DotsToSpacing relies on.
    if (!std::isfinite(v) || v >= 2147483648.0 || v <= -2147483649.0)
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

// A type 7 line format: the characters per line, the station's native count, and what they give.
struct Type7Format {
    // lineDots is chars times 6 in the rows of height 9 and chars times 5 in those of height 7, as
    // 33 * 6 = 198 and 40 * 5 = 200. The Zone members replace the plain dot widths when
    // m_PrintZone is set.
    int32_t chars, native, lineDots, heightDots;
    double dotsPerLinespace, dotWidth, dotWidthZone, dotWidthMm, dotWidthMmZone;
};
constexpr Type7Format kType7Formats[] = {
    {33, 33, 198, 9, 12, 12.6, 12.6, 0.32004, 0.32004},
    {40, 33, 200, 7, 10, 12.6, 12.6, 0.32004, 0.32004},
    {35, 35, 210, 9, 12, 11.9, 14.4, 0.30226, 0.36576},
    {42, 35, 210, 7, 10, 11.9, 14.4, 0.30226, 0.36576},
    {42, 42, 252, 9, 12, 11.95, 11.95, 0.30353, 0.30353},
    {51, 42, 255, 7, 10, 11.95, 11.95, 0.30353, 0.30353},
};

// The row of `chars` for a station of native count `native`; null when there is none.
const Type7Format* FindType7(int32_t chars, int32_t native)
{
    // Both numbers are needed because 42 characters occur twice: native 35 gives 210 dots per
    // line, native 42 gives 252.
    for (const Type7Format& f : kType7Formats)
        if (f.chars == chars && f.native == native)
            return &f;
    return nullptr;
}

} // namespace

std::optional<int32_t> SO_PrinterDevice::NearestListValue(std::string_view list, int32_t value)
{
    // Takes the listed number closest to value, and on a tie the one listed first: with "44,56",
    // 50 is 6 away from both and gives 44. Empty means the list held no usable number.
    std::optional<int32_t> best;
    int64_t bestDistance = 0;
    for (int64_t n : ListNumbers(list)) {
        if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
            continue;
        // Both operands are 64-bit, because the distance between two int32 values can exceed
        // int32.
        const int64_t distance = std::llabs(n - static_cast<int64_t>(value));
        if (!best || distance < bestDistance) {
            best = static_cast<int32_t>(n);
            bestDistance = distance;
        }
    }
    return best;
}

// ---------------------------------------------------------------- MapMode

double SO_PrinterDevice::MapModeFactor() const
{
    // The factor converts thousandths of an inch to the unit of MapMode: 1.44 twips, 1 thousandth
    // of an inch, or 2.54 hundredths of a millimetre. The 0 for dots is a marker that callers must
    // test, not a number to multiply by.
    switch (MapMode.load()) {
    case 2:
        return 1440.0 / 1000.0;
    case 3:
        return 1.0;
    case 4:
        return 254.0 / 100.0;
    default:
        return 0; // dots
    }
}

// Derives the height, spacing and width properties of the stations from their dot counts, which
// remain the source values. It takes no lock, so the caller must hold m_RenderLock, as the callers
// here do.
void SO_PrinterDevice::RecomputeMapModeMetrics()
{
    const double f = MapModeFactor();
    auto convert = [f](int32_t dots, double dotSize) {
        // In dots the count passes through unchanged. Otherwise 198 dots of 12.6 thousandths give
        // 2494.8, so 2494 in mode 3, and times 1.44 give 3592 in mode 2. A result that doesn't fit
        // becomes 0.
        if (f == 0)
            return dots;
        int32_t out = 0;
        return Truncated(dots * dotSize * f, out) ? out : 0;
    };
    struct Station {
        // The dot counts are copied, but height, spacing and width are references, so assigning
        // through them writes the properties themselves.
        const StationModel& model;
        int32_t heightDots, spacingDots, widthDots;
        std::atomic<int32_t>&height, &spacing, &width;
        bool present;
    };
    const Station stations[] = {
        {m_StationModel[kModelReceipt], m_RecLineHeightDots, m_RecLineSpacingDots, m_RecLineDots, RecLineHeight,
         RecLineSpacing, RecLineWidth, true},
        {m_StationModel[kModelSlip], m_SlpLineHeightDots, m_SlpLineSpacingDots, m_SlpLineDots, SlpLineHeight,
         SlpLineSpacing, SlpLineWidth, CapSlpPresent.load() != 0},
        {m_StationModel[kModelJournal], m_JrnLineHeightDots, m_JrnLineSpacingDots, m_JrnLineDots, JrnLineHeight,
         JrnLineSpacing, JrnLineWidth, CapJrnPresent.load() != 0},
    };
    for (const Station& s : stations) {
        // A station that isn't present keeps its old property values; the receipt always counts as
        // present.
        if (!s.present)
            continue;
        s.height = convert(s.heightDots, s.model.DotHeight1000th_inch);
        s.spacing = convert(s.spacingDots, s.model.DotHeight1000th_inch);
        s.width = convert(s.widthDots, s.model.DotWidth1000th_inch);
    }
}

// ---------------------------------------------------------------- character set

int32_t SO_PrinterDevice::SetCharacterSet(int32_t characterSet)
{
    // These two commands must stand before the selection, so the vector starts with them and
    // ChangeCharacterSet appends to it. WriteCharacterSet begins with the same bytes; a change
    // here belongs there too.
    std::vector<uint8_t> bytes = {0x1B, 0x74, 0x08, 0x1B, 0x25, 0x00};
    ChangeCharacterSet(characterSet, m_myPrinter_type, bytes, m_bISZQ7X != 0);
    const int32_t result = SendRouter(m_myStation.load(), kCharacterSetSelectTimeout, true, std::move(bytes));
    return Answer(result);
}

// Builds the same bytes as SetCharacterSet but writes them straight to CommChannel instead of
// going through SendRouter. The caller gets a bool and no Answer is given, so a failure must be
// handled there.
bool SO_PrinterDevice::WriteCharacterSet(int32_t characterSet)
{
    std::vector<uint8_t> bytes = {0x1B, 0x74, 0x08, 0x1B, 0x25, 0x00};
    ChangeCharacterSet(characterSet, m_myPrinter_type, bytes, m_bISZQ7X != 0);
    uint32_t n = 0;
    return WriteComOmitDTR(CommChannel, bytes.data(), static_cast<uint32_t>(bytes.size()), &n, m_CommTimeouts) == 1;
}

int32_t SO_PrinterDevice::SetCharacterSetProperty(int32_t value)
{
    // The translation to 999 comes first, so that both the comparison with the current value and
    // the search of the list use 999.
    if (value == 1252)
        value = 999;
    // An unchanged value succeeds without sending anything, and does so even while m_merkRotate is
    // set, because this test comes before that one.
    if (value == CharacterSet.load())
        return Answer(OPOS_SUCCESS);
    if (m_merkRotate.load() != 0)
        return Answer(OPOS_E_ILLEGAL);
    if (!ListHolds(CharacterSetList, value)) {
        Trace(Tr(), T_Dev_prt, 100, "Dev_Ptr : CharacterSet: Value %ld not in CharacterSetList -\n", value);
        return Answer(OPOS_E_ILLEGAL);
    }
    // 101 is looked up in the list under its own number but stored and sent as 437, so reading the
    // property back gives 437. The property is stored before the command goes out and isn't
    // restored if the send fails.
    CharacterSet = value == 101 ? 437 : value;
    return SetCharacterSet(CharacterSet.load());
}

int32_t SO_PrinterDevice::SelectFirstListedCharacterSet()
{
    const std::vector<int64_t> listed = ListNumbers(CharacterSetList);
    // With no leading number, or one outside int32, nothing is changed or sent and the present
    // ResultCode is handed back.
    if (listed.empty() || listed.front() < std::numeric_limits<int32_t>::min() ||
        listed.front() > std::numeric_limits<int32_t>::max())
        return ResultCode.load();
    const auto first = static_cast<int32_t>(listed.front());
    Trace(Tr(), T_Dev_prt, 100,
          "-Dev_Ptr        [%9d] : SetPropertyNumber: DeviceEnabled: DefaultCodePage %ld not in CharacterSetList, "
          "CharacterSet %ld taken\n",
          __LINE__, static_cast<long>(m_DefaultCodePage), static_cast<long>(first));
    // The same replacement of 101 by 437 as in SetCharacterSetProperty; the two must agree, or the
    // property would depend on which path set it.
    CharacterSet = first == 101 ? 437 : first;
    return SetCharacterSet(CharacterSet.load());
}

// ---------------------------------------------------------------- line format

int32_t SO_PrinterDevice::SetRecLineChars(int32_t value)
{
    // The receipt accepts any number and moves it to the nearest listed one, unlike the slip and
    // journal, which want an exact entry. ILLEGAL comes from here only when the list has no usable
    // number.
    const std::optional<int32_t> nearest = NearestListValue(RecLineCharsList, value);
    if (!nearest)
        return Answer(OPOS_E_ILLEGAL);
    value = *nearest;

    CCritSecLock lock(&m_Renderer.m_RenderLock, __func__, __LINE__);
    m_Renderer.RecLCharsChanged = 0;
    const int32_t type = m_myPrinter_type;
    StationModel& rec = m_StationModel[kModelReceipt];
    // -1 means that no width was found and the value is refused below. The first capability that
    // matches decides, so the order of these tests matters for a type that has more than one.
    int32_t width = -1;
    bool traced = true;
    const Type7Format* format7 = nullptr;
    if (PrinterTypeHas(type, PrinterCap::kNarrowReceipt)) {
        if (value == 42 || value == 56)
            width = 440;
    } else if (PrinterTypeHas(type, PrinterCap::kWideReceipt)) {
        // 44 characters of 13 dots make 572 and 56 of 10 make 560; on the types of the last branch
        // the characters are 10 and 8 dots wide, giving 440 and 448.
        width = value == 44 ? 572 : value == 56 ? 560 : -1;
    } else if (PrinterTypeHas(type, PrinterCap::kJournal)) {
        format7 = FindType7(value, m_ReceiptLineChars);
        if (format7)
            width = format7->lineDots;
        // a value of the table whose native count does not match is refused without the trace
        for (const Type7Format& f : kType7Formats)
            if (f.chars == value)
                traced = false;
    } else if (PrinterTypeHas(type, PrinterCap::kDleStatus)) {
        const struct {
            // The widths are 5 dots per character for native counts equal to chars (33 * 5 = 165)
            // and 4 for the denser format (40 * 4 = 160). As in the type 7 table, a listed chars
            // value with the wrong native count is refused without a trace.
            int32_t chars, native, dots;
        } rows[] = {{33, 33, 165}, {35, 35, 175}, {40, 33, 160}, {42, 35, 168}};
        bool known = false;
        for (const auto& r : rows) {
            if (r.chars != value)
                continue;
            known = true;
            if (r.native == m_ReceiptLineChars)
                width = r.dots;
        }
        traced = !known;
    } else {
        width = value == 44 ? 440 : value == 56 ? 448 : -1;
    }
    if (width < 0) {
        if (traced)
            Trace(Tr(), T_Dev_prt, 100, "Dev_Ptr : RecLineChars: Value: ILLEGAL -\n");
        return Answer(OPOS_E_ILLEGAL);
    }

    const int32_t linesToCut = PrinterTypeHas(type, PrinterCap::kReceipt203Forms) ? 5 : 7;
    // Both comparisons must be made before the members are overwritten further down, since they
    // decide which stations get their format sent again.
    const bool widthChanged = width != m_RecLineDots;
    const bool cutChanged = linesToCut != RecLinesToPaperCut.load();
    bool changed = widthChanged || cutChanged;
    const bool slip = CapSlpPresent.load() != 0;
    if (PrinterTypeHas(type, PrinterCap::kNarrowReceipt)) {
        m_Renderer.RecLCharsChanged = 1;
        if (slip)
            m_Renderer.m_mySlpLCharsChanged = 1;
        if (changed)
            m_Renderer.RecLCharsChanged = m_Renderer.m_mySlpLCharsChanged = m_Renderer.m_myJrnLCharsChanged = 1;
    } else if (PrinterTypeHas(type, PrinterCap::kJournal)) {
        // When the kJournal branch above ran, a missing row left width at -1 and the method has
        // returned, so format7 points to a row here.
        const double dotWidth = m_PrintZone ? format7->dotWidthZone : format7->dotWidth;
        const double dotWidthMm = m_PrintZone ? format7->dotWidthMmZone : format7->dotWidthMm;
        // The old metrics are compared before the four assignments below replace them; swapped
        // round, a change of height or dot width would go unnoticed.
        changed = changed || format7->heightDots != m_RecLineHeightDots ||
                  format7->dotsPerLinespace != rec.DotsPerLinespace || dotWidth != rec.DotWidth1000th_inch ||
                  dotWidthMm != rec.DotWidth_Mm;
        m_RecLineHeightDots = format7->heightDots;
        rec.DotsPerLinespace = format7->dotsPerLinespace;
        rec.DotWidth1000th_inch = dotWidth;
        rec.DotWidth_Mm = dotWidthMm;
        if (changed)
            m_Renderer.RecLCharsChanged = m_Renderer.m_mySlpLCharsChanged = m_Renderer.m_myJrnLCharsChanged = 1;
    } else if (PrinterTypeHas(type, PrinterCap::kWideReceipt) || PrinterTypeHas(type, PrinterCap::kDleStatus)) {
        // On kDleStatus types a new width alone does not mark the format; only a new cut distance
        // does.
        if ((!PrinterTypeHas(type, PrinterCap::kDleStatus) && widthChanged) || cutChanged)
            m_Renderer.RecLCharsChanged = 1;
    } else {
        if (slip)
            m_Renderer.RecLCharsChanged = m_Renderer.m_mySlpLCharsChanged = 1;
        if (changed)
            m_Renderer.RecLCharsChanged = 1;
    }
    m_RecLineDots = width;
    RecLinesToPaperCut = linesToCut;
    // A positive RecLinesBeforePaperCut overrides the computed distance on types that support it,
    // so this must come after the assignment above.
    if (RecLinesBeforePaperCut > 0 && SupportsLinesToPaperCut(type))
        RecLinesToPaperCut = RecLinesBeforePaperCut;

    RecLineChars = value;
    // Choosing a line format puts the spacing back to the model's own, dropping any spacing set
    // earlier. For type 7 the row has just been copied into rec, so 33 characters give 12 dots and
    // 40 give 10.
    const int32_t spacing = TruncToInt32(rec.DotsPerLinespace);
    if (spacing != m_RecLineSpacingDots || changed)
        m_Renderer.m_RecLineSpacingChanged = 1;
    m_RecLineSpacingDots = spacing;
    RecomputeMapModeMetrics();
    return Answer(OPOS_SUCCESS);
}

int32_t SO_PrinterDevice::SetStationLineChars(int32_t station, int32_t value)
{
    const bool slip = station == kStationSlip;
    const std::string& list = slip ? SlpLineCharsList : JrnLineCharsList;
    // Only an exact entry of the list is taken here. A listed number can still be refused below if
    // the model has no format for it, and that happens before any member is changed.
    if (!ListHolds(list, value))
        return Answer(OPOS_E_ILLEGAL);
    auto illegal = [&] {
        if (slip)
            Trace(Tr(), T_Dev_prt, 100, " Dev_Ptr        [%9ld] SO_POSPrinter, SlpLineChars: Value: ILLEGAL \n",
                  __LINE__);
        else
            Trace(Tr(), T_Dev_prt, 100, "Dev_Ptr : JrnLineChars: Value: ILLEGAL -\n");
        return Answer(OPOS_E_ILLEGAL);
    };

    CCritSecLock lock(&m_Renderer.m_RenderLock, __func__, __LINE__);
    StationModel& model = m_StationModel[slip ? kModelSlip : kModelJournal];
    int32_t& lineDots = slip ? m_SlpLineDots : m_JrnLineDots;
    if (PrinterTypeHas(m_myPrinter_type, PrinterCap::kJournal)) {
        const Type7Format* f = FindType7(value, slip ? m_SlipLineChars : m_JournalLineChars);
        if (!f)
            return illegal();
        lineDots = f->lineDots;
        (slip ? m_SlpLineHeightDots : m_JrnLineHeightDots) = f->heightDots;
        model.DotsPerLinespace = f->dotsPerLinespace;
        // The dot widths must be stored before RecomputeMapModeMetrics runs at the end, which
        // multiplies the line width by them.
        model.DotWidth1000th_inch = m_PrintZone ? f->dotWidthZone : f->dotWidth;
        model.DotWidth_Mm = m_PrintZone ? f->dotWidthMmZone : f->dotWidthMm;
    } else if (slip) {
        // Slip characters are 5 dots wide here: 66 * 5 = 330 and 80 * 5 = 400.
        if (value == 66)
            lineDots = 330;
        else if (value == 80)
            lineDots = 400;
        else
            return illegal();
    }
    if (slip) {
        SlpLineChars = value;
        m_SlpLineSpacingDots = TruncToInt32(model.DotsPerLinespace);
        // A new slip format marks the receipt's format as well as the slip's, and on kJournal
        // types also the journal's, so that each is sent again before its next text.
        m_Renderer.mySlpLineSpacing = 1;
        m_Renderer.RecLCharsChanged = 1;
        m_Renderer.m_mySlpLCharsChanged = 1;
        if (PrinterTypeHas(m_myPrinter_type, PrinterCap::kJournal))
            m_Renderer.m_myJrnLCharsChanged = 1;
        SlpLinesNearEndToEnd = 4;
        m_iSlpLinesRemaining = 4;
    } else {
        JrnLineChars = value;
        m_JrnLineSpacingDots = TruncToInt32(model.DotsPerLinespace);
        m_Renderer.m_JrnLineSpacingChanged = 1;
    }
    RecomputeMapModeMetrics();
    return Answer(OPOS_SUCCESS);
}

int32_t SO_PrinterDevice::SetLineHeight(int32_t station, int32_t value)
{
    CCritSecLock lock(&m_Renderer.m_RenderLock, __func__, __LINE__);
    const int32_t model = station == kStationReceipt ? kModelReceipt : station == kStationSlip ? kModelSlip : kModelJournal;
    const std::atomic<int32_t>& current = station == kStationReceipt ? RecLineHeight
                                          : station == kStationSlip  ? SlpLineHeight
                                                                     : JrnLineHeight;
    // The height can't be changed: only the present value is accepted, and writing it has the
    // effect of putting the line spacing back to the model's default. The comparison is made under
    // the lock because a MapMode change rewrites the height under it.
    if (value != current.load())
        return Answer(OPOS_E_ILLEGAL);
    const int32_t spacing = TruncToInt32(m_StationModel[model].DotsPerLinespace);
    if (station == kStationReceipt) {
        m_RecLineSpacingDots = spacing;
        m_Renderer.m_RecLineSpacingChanged = 1;
    } else if (station == kStationSlip) {
        m_SlpLineSpacingDots = spacing;
        m_Renderer.mySlpLineSpacing = 1;
    } else {
        m_JrnLineSpacingDots = spacing;
        m_Renderer.m_JrnLineSpacingChanged = 1;
    }
    RecomputeMapModeMetrics();
    return Answer(OPOS_SUCCESS);
}

// Converts a spacing from the unit of MapMode to whole dots, rounding toward zero. In mode 2 at 72
// dpi, 240 twips give 240 * 72 / 1440 = 12 dots. Mode 4 uses its own ratio instead of dpi: 423 *
// 72 / 2540 = 11.99 becomes 11. False means the mode is unknown or the result doesn't fit int32.
bool SO_PrinterDevice::SpacingToDots(int32_t value, double dpi, double mode4Num, double mode4Den, int32_t& dots) const
{
    switch (MapMode.load()) {
    case 1:
        dots = value;
        return true;
    case 2:
        return Truncated(static_cast<double>(value) * dpi / 1440.0, dots);
    case 3:
        return Truncated(static_cast<double>(value) * dpi / 1000.0, dots);
    case 4:
        return Truncated(static_cast<double>(value) * mode4Num / mode4Den, dots);
    default:
        return false;
    }
}

int32_t SO_PrinterDevice::DotsToSpacing(int32_t dots, double dpi, double mode4Num, double mode4Den) const
{
    // The inverse of SpacingToDots. Starting from dots covers mode 1 and also a conversion that
    // doesn't fit. Truncation can lose a dot on the way back: 24 dots at 203.4 dpi are 169 twips,
    // which convert to 23 dots.
    int32_t out = dots;
    switch (MapMode.load()) {
    case 2:
        Truncated(dots * 1440.0 / dpi, out);
        break;
    case 3:
        Truncated(dots * 1000.0 / dpi, out);
        break;
    case 4:
        Truncated(dots * mode4Den / mode4Num, out);
        break;
    default:
        break;
    }
    return out;
}

int32_t SO_PrinterDevice::SetRecLineSpacing(int32_t value)
{
    const int32_t type = m_myPrinter_type;
    // These defaults hold for types matching none of the capabilities below. num / den is dots per
    // hundredth of a millimetre; low and high are the smallest and largest spacing in dots.
    double dpi = 152.4, num = 6, den = 100;
    int32_t low = 18, high = 126;
    if (PrinterTypeHas(type, PrinterCap::kReceipt203Forms)) {
        dpi = 203.2, num = 8, low = 27, high = 108;
    } else if (PrinterTypeHas(type, PrinterCap::kExtendedCommands)) {
        dpi = 203.4, num = 8, low = 24, high = 128;
    } else if (PrinterTypeHas(type, PrinterCap::kJournal) || PrinterTypeHas(type, PrinterCap::kDleStatus)) {
        // (a line height of 0 would let the spacing reach 0, by which the cut lines are divided)
        dpi = 72, num = 72, den = 2540, low = std::max(m_RecLineHeightDots, 1), high = 127;
    }
    int32_t s = 0;
    if (!SpacingToDots(value, dpi, num, den, s))
        return Answer(OPOS_E_ILLEGAL);

    CCritSecLock lock(&m_Renderer.m_RenderLock, __func__, __LINE__);
    // Inside the limits the caller's own number is kept, so it reads back unrounded. At or beyond
    // a limit the dots are clamped and the property is worked out from them: with limits 18 and
    // 126 in dots, 10 becomes 18. RecomputeMapModeMetrics is not called, as it would replace the
    // caller's number with a rounded one.
    if (s > low && s < high) {
        RecLineSpacing = value;
    } else {
        s = s <= low ? low : high;
        RecLineSpacing = DotsToSpacing(s, dpi, num, den);
    }
    m_RecLineSpacingDots = s;
    // The lines to the cut depend on the new spacing in whole lines, so s must already be clamped;
    // low is at least 1, which keeps the divisions valid. For the types of the last branch, 25
    // dots give 110 / 25 + 2 = 6 lines.
    if (PrinterTypeHas(type, PrinterCap::kReceipt203Forms)) {
        RecLinesToPaperCut = CapRecPapercut.load() ? 0 : 120 / s == 1 ? 1 : 120 / s + 1;
    } else if (PrinterTypeHas(type, PrinterCap::kExtendedCommands)) {
        RecLinesToPaperCut = 200 / s == 1 ? 1 : 200 / s + 1;
    } else if (PrinterTypeHas(type, PrinterCap::kJournal) || PrinterTypeHas(type, PrinterCap::kDleStatus)) {
        int32_t b = 0;
        if (PrinterTypeHas(type, PrinterCap::kDleStatus))
            b = 84;
        else if (m_RecLineHeightDots == 7)
            b = 77;
        else if (m_RecLineHeightDots == 9)
            b = 90;
        // With a height of 9 and a spacing of 12, 90 / 12 is not zero, so the result is 120 / 12 +
        // 3 = 13; from 91 dots on it is 1. A height other than 7 or 9 on a kJournal type leaves
        // the line count as it was.
        if (b != 0)
            RecLinesToPaperCut = b / s == 0 ? 1 : 120 / s + 3;
    } else {
        RecLinesToPaperCut = 140 / s == 0 ? 1 : 110 / s + 2;
    }
    if (RecLinesBeforePaperCut > 0 && SupportsLinesToPaperCut(type))
        RecLinesToPaperCut = RecLinesBeforePaperCut;
    m_Renderer.m_RecLineSpacingChanged = 1;
    return Answer(OPOS_SUCCESS);
}

int32_t SO_PrinterDevice::SetStationLineSpacing(int32_t station, int32_t value)
{
    const bool slip = station == kStationSlip;
    const int32_t type = m_myPrinter_type;
    CCritSecLock lock(&m_Renderer.m_RenderLock, __func__, __LINE__);
    std::atomic<int32_t>& property = slip ? SlpLineSpacing : JrnLineSpacing;
    int32_t& dots = slip ? m_SlpLineSpacingDots : m_JrnLineSpacingDots;
    if (PrinterTypeHas(type, PrinterCap::kJournal)) {
        int32_t s = 0;
        if (!SpacingToDots(value, 72, 72, 2540, s))
            return Answer(OPOS_E_ILLEGAL);
        // The spacing can't go below the height of a line, and the floor of 1 covers a height of
        // 0. Clamping follows the same pattern as SetRecLineSpacing.
        const int32_t low = std::max(slip ? m_SlpLineHeightDots : m_JrnLineHeightDots, 1);
        if (s > low && s < 127) {
            property = value;
        } else {
            s = s <= low ? low : 127;
            property = DotsToSpacing(s, 72, 72, 2540);
        }
        dots = s;
    } else if (slip && PrinterTypeHas(type, PrinterCap::kStandardSlip)) {
        const int32_t mode = MapMode.load();
        // Here the factor is units per dot, so it divides: 240 twips / 20.016 = 11.99 gives 11
        // dots. The same factor multiplies when a clamped value is turned back into the caller's
        // unit.
        const double factor = mode == 2 ? 20.016 : mode == 3 ? 13.9 : mode == 4 ? 35.306 : 1.0;
        int32_t s = 0;
        if (!Truncated(value / factor, s))
            return Answer(OPOS_E_ILLEGAL);
        if (s > 7 && s < 19) {
            property = value;
        } else {
            s = s <= 7 ? 7 : 19;
            int32_t back = s;
            Truncated(s * factor, back);
            property = back;
        }
        dots = s;
        // Wider spacing leaves room for fewer lines. 2 stands for 18 and 19 dots, the only values
        // that pass all the tests below, since s is between 7 and 19; the 11 dots above give 4.
        int32_t toEnd = 2;
        if (s == 7)
            toEnd = 4, m_iSlpLinesRemaining = 4;
        else if (s == 8)
            toEnd = 7;
        else if (s == 9)
            toEnd = 6;
        else if (s == 10)
            toEnd = 5;
        else if (s <= 13)
            toEnd = 4;
        else if (s <= 17)
            toEnd = 3;
        SlpLinesNearEndToEnd = toEnd;
    }
    (slip ? m_Renderer.mySlpLineSpacing : m_Renderer.m_JrnLineSpacingChanged) = 1;
    return Answer(OPOS_SUCCESS);
}

int32_t SO_PrinterDevice::SetLetterQuality(int32_t station, int32_t value)
{
    CCritSecLock lock(&m_Renderer.m_RenderLock, __func__, __LINE__);
    std::atomic<int32_t>& property = station == kStationReceipt ? RecLetterQuality
                                     : station == kStationSlip  ? SlpLetterQuality
                                                                : JrnLetterQuality;
    int32_t& mark = station == kStationReceipt ? m_Renderer.m_RecLQChanged : station == kStationSlip ? m_Renderer.m_SlpLQChanged
                                                                                          : m_Renderer.m_JrnLQChanged;
    // exchange stores the new value and returns the old one in a single step. The mark is set only
    // on a real change and is never cleared here, so one still waiting to be sent is not lost.
    if (property.exchange(value) != value)
        mark = 1;
    return Answer(OPOS_SUCCESS);
}

// ---------------------------------------------------------------- the open-state setters

int32_t SO_PrinterDevice::SetRotateSpecial(int32_t value)
{
    // Each accepted number is mapped to its spelling in RecBarCodeRotationList; the list then
    // decides whether this printer can do it.
    const char* entry = nullptr;
    switch (value) {
    case 1:
        entry = "0";
        break;
    case 257:
        entry = "R90";
        break;
    case 258:
        entry = "L90";
        break;
    case 259:
        entry = "180";
        break;
    default:
        return Answer(OPOS_E_ILLEGAL);
    }
    // The two sideways rotations are refused while the slip is the selected station, even if the
    // list has them.
    if ((value == 257 || value == 258) && m_myStation.load() == kStationSlip)
        return Answer(OPOS_E_ILLEGAL);
    if (!ListHasEntry(RecBarCodeRotationList, entry))
        return Answer(OPOS_E_ILLEGAL);
    RotateSpecial = value;
    return Answer(OPOS_SUCCESS);
}

int32_t SO_PrinterDevice::SetCartridgeNotify(int32_t value)
{
    // A sensor counts only on a station that is present. The property must be written before the
    // device is enabled; afterwards the write is refused.
    const bool sensor = (CapJrnPresent.load() && CapJrnCartridgeSensor.load()) ||
                        (CapRecPresent.load() && CapRecCartridgeSensor.load()) ||
                        (CapSlpPresent.load() && CapSlpCartridgeSensor.load());
    if (DeviceEnabled.load() != 0 || !sensor)
        return Answer(OPOS_E_ILLEGAL);
    CartridgeNotify = value;
    return Answer(OPOS_SUCCESS);
}

// ---------------------------------------------------------------- SetPropertyNumber

void SO_PrinterDevice::SetPropertyNumber(int32_t index, int32_t value)
{
    Trace(Tr(), T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : SetPropertyNumber: index=%ld value=%ld ^%s\n", __LINE__,
          index, value, m_InstanceTag);
    SetPropertyNumberBody(index, value);
    Trace(Tr(), T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : SetPropertyNumber: index=%ld value=%ld ResultCode=%ld ^%s\n",
          __LINE__, index, value, ResultCode.load(), m_InstanceTag);
}

void SO_PrinterDevice::SetPropertyNumberBody(int32_t index, int32_t value)
{
    if (State.load() == OPOS_S_CLOSED) {
        Answer(OPOS_E_CLOSED);
        return;
    }
    // An index outside these ranges is refused before ResultCode is reset and before any claim or
    // enable check.
    const bool legal = (index >= 1 && index <= 12) || (index >= 501 && index <= 503) ||
                       (index >= 8001 && index <= 8050) || (index >= 8501 && index <= 8549);
    if (!legal) {
        Trace(Tr(), T_Dev_prt, 100, "-Dev_Ptr        [ %ld ] : SO_POSPrinter, SetPropertyNumber: Illegal index: %ld -\n",
              static_cast<long>(__LINE__), static_cast<long>(index));
        Answer(OPOS_E_ILLEGAL);
        return;
    }
    // Cases that merely store a value give no answer of their own, so success has to be in place
    // before the switch; setters that fail overwrite it.
    ResultCode = OPOS_SUCCESS;
    switch (index) {
    case PIDX_BinaryConversion:
        // As an unsigned number a negative value is far above 2, so one comparison limits the
        // range to 0 through 2.
        if (static_cast<uint32_t>(value) > 2)
            Answer(OPOS_E_ILLEGAL);
        else
            BinaryConversion = value;
        return;
    case PIDX_Claimed:
    case PIDX_DataEventEnabled:
    case PIDX_OutputID:
    case PIDX_ResultCode:
    case PIDX_ResultCodeExtended:
    case PIDX_ServiceObjectVersion:
    case PIDX_State:
        Answer(OPOS_E_ILLEGAL);
        return;
    case PIDX_DeviceEnabled:
        SetDeviceEnabled(value);
        return;
    case PIDX_FreezeEvents:
        SetFreezeEvents(value);
        // Deferred events are dealt with after the new freeze state is stored, so that
        // FireDeferredEvents runs with it in effect.
        FireDeferredEvents();
        return;
    case prtidx::kAsyncMode:
        m_AsyncMode = value;
        return;
    case prtidx::kFlagWhenIdle:
        FlagWhenIdle = value;
        // The flag works once: if the printer is already idle, the event is raised now and the
        // flag cleared. exchange(0) lets only one thread see the flag set, so two threads can't
        // both raise the event for one write.
        if (value != 0 && State.load() == OPOS_S_IDLE && FlagWhenIdle.exchange(0) != 0)
            RaiseInOrder(0, PTR_SUE_IDLE, 0);
        return;
    case prtidx::kMapMode:
        if (value < 1 || value > 4) {
            Answer(OPOS_E_ILLEGAL);
            return;
        }
        {
            CCritSecLock lock(&m_Renderer.m_RenderLock, __func__, __LINE__);
            // The mode and the metrics expressed in it change under one lock, so other code
            // holding the lock never sees new units with old numbers. The dot counts stay as they
            // are, so switching modes back and forth loses nothing.
            MapMode = value;
            RecomputeMapModeMetrics();
        }
        return;
    case prtidx::kRotateSpecial:
        SetRotateSpecial(value);
        return;
    case prtidx::kCartridgeNotify:
        SetCartridgeNotify(value);
        return;
    case prtidx::kMapCharacterSet:
        // Any nonzero value is stored as 1, and without the capability the property stays 0;
        // neither case is reported as an error.
        MapCharacterSet = CapMapCharacterSet.load() ? (value != 0 ? 1 : 0) : 0;
        return;
    // The page-mode properties (DevPrt/PageMode.cpp).
    case prtidx::kPageModeHorizontalPosition:
        SetPageModeHorizontalPosition(value);
        return;
    case prtidx::kPageModePrintDirection:
        SetPageModePrintDirection(value);
        return;
    case prtidx::kPageModeStation:
        SetPageModeStation(value);
        return;
    case prtidx::kPageModeVerticalPosition:
        SetPageModeVerticalPosition(value);
        return;
    default:
        break;
    }

    // The rest needs the printer claimed and enabled.
    if (Claimed.load() == 0) {
        Trace(Tr(), T_Dev_prt, 100, "-Dev_Ptr        [%9d] : SetPropertyNumber: Default not claimed\n", __LINE__);
        Answer(OPOS_E_NOTCLAIMED);
        return;
    }
    // The claim is tested before this, so a printer that is neither claimed nor enabled answers
    // NOTCLAIMED. The setters reached from here on can therefore count on an enabled device.
    if (DeviceEnabled.load() == 0) {
        Trace(Tr(), T_Dev_prt, 100, "-Dev_Ptr        [%9d] : SetPropertyNumber: Not enabled\n", __LINE__);
        Answer(OPOS_E_DISABLED);
        return;
    }
    switch (index) {
    case prtidx::kCharacterSet:
        SetCharacterSetProperty(value);
        return;
    case prtidx::kRecLetterQuality:
        SetLetterQuality(kStationReceipt, value);
        return;
    case prtidx::kRecLineChars:
        SetRecLineChars(value);
        return;
    case prtidx::kRecLineHeight:
        SetLineHeight(kStationReceipt, value);
        return;
    case prtidx::kRecLineSpacing:
        SetRecLineSpacing(value);
        return;
    case prtidx::kRecCurrentCartridge:
        Answer(OPOS_E_ILLEGAL);
        return;
    default:
        break;
    }
    // The slip's setters are reached only when the printer has a slip station, so they don't test
    // for it themselves.
    if (CapSlpPresent.load() != 0) {
        switch (index) {
        case prtidx::kSlpLetterQuality:
            SetLetterQuality(kStationSlip, value);
            break;
        case prtidx::kSlpLineChars:
            SetStationLineChars(kStationSlip, value);
            break;
        case prtidx::kSlpLineHeight:
            SetLineHeight(kStationSlip, value);
            break;
        case prtidx::kSlpLineSpacing:
            SetStationLineSpacing(kStationSlip, value);
            break;
        case prtidx::kSlpCurrentCartridge:
            Answer(OPOS_E_ILLEGAL);
            break;
        default:
            Trace(Tr(), T_Dev_prt, 100, "Dev_Ptr : SetPropertyNumber:CapSlpPresent Slip not present -\n");
            Answer(OPOS_E_ILLEGAL);
            break;
        }
    }
    // The same holds for the journal: SetLetterQuality, SetLineHeight and the two SetStation
    // methods take the station as an argument and leave the check of its presence to this place.
    if (CapJrnPresent.load() != 0) {
        switch (index) {
        case prtidx::kJrnLetterQuality:
            SetLetterQuality(kStationJournal, value);
            break;
        case prtidx::kJrnLineChars:
            SetStationLineChars(kStationJournal, value);
            break;
        case prtidx::kJrnLineHeight:
            SetLineHeight(kStationJournal, value);
            break;
        case prtidx::kJrnLineSpacing:
            SetStationLineSpacing(kStationJournal, value);
            break;
        case prtidx::kJrnCurrentCartridge:
            Answer(OPOS_E_ILLEGAL);
            break;
        default:
            break;
        }
    }
}
