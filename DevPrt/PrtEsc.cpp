// The escape-sequence translation of print data: the OPOS sequences ("ESC|bC", "ESC|cA", "ESC|100P",
// ...) become printer commands, character attributes are recorded in a CAttributeText and rendered
// between the characters, the station's pending changes of width, letter quality, line spacing and
// character set are sent first, and centred or right-aligned text is padded where the printer cannot
// align it. Validate judges print data without translating it.
//
// Every look-ahead stays inside the working length of the data. The whole translation of a line runs
// under the rendering lock; nothing here talks to the port.
#include "DevPrt/SO_PrinterDevice.h"

#include "DevPrt/PrtHelpers.h"

#include "DevPrt/CharSets.h"
#include "comm/buffers.h"
#include "core/opos.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Added to the caller's extra timeout for a bitmap sequence that sends output, so a line with two
// such bitmaps adds 10000 ms.
constexpr int32_t kBitmapExtraMs = 5000;
constexpr int64_t kMaxFeedLines = 65535;   // "lF": 257 commands at most
constexpr int64_t kMaxFeedDots = 65535;    // "uF"
constexpr int64_t kMaxReverseLines = 255;  // "rF" on printer type 8

// Compares the byte range directly, so the answer does not depend on the C locale and bytes above
// 0x7F are never digits.
bool IsDigit(uint8_t b)
{
    return b >= '0' && b <= '9';
}

// The number of a sequence, read as strtol reads base 10 but never past `end`: blanks, a sign, digits.
// Its absolute value, clamped to 64 bits; `present` when the first byte is a digit. `next` is where the
// number ended (the start when nothing was converted).
int64_t ParseNumber(const std::vector<uint8_t>& d, size_t at, size_t end, bool& present, size_t& next)
{
    // Judged on the first byte, before blanks and sign are skipped: "5" gives 5 with present true,
    // while " 5" or "+5" gives 5 with present false.
    present = at < end && IsDigit(d[at]);
    size_t p = at;
    while (p < end && (d[p] == ' ' || (d[p] >= '\t' && d[p] <= '\r')))
        ++p;
    // The sign is stepped over and not applied, which is how " -3" comes out as 3.
    if (p < end && (d[p] == '+' || d[p] == '-'))
        ++p;
    // Blanks or a sign without a digit behind them convert nothing. Going back to `at` makes the
    // first of those bytes the sequence letter for the caller.
    if (p >= end || !IsDigit(d[p])) {
        next = at;
        return 0;
    }
    int64_t value = 0;
    while (p < end && IsDigit(d[p])) {
        // The limit leaves room for one more digit: the largest value let through is
        // 922337203685477578, and ten times that plus 9 still fits 64 bits. Once clamped, the
        // value fails this test for the digits that follow and stays at INT64_MAX, while the loop
        // still consumes them, so `next` ends up behind the whole number.
        if (value < (INT64_MAX - 9) / 10)
            value = value * 10 + (d[p] - '0');
        else
            value = INT64_MAX;
        ++p;
    }
    next = p;
    return value;
}

// Keeps the low eight bits only, so 300 becomes 44. A caller that needs a wider value sends the
// high byte separately, as the bitmap height in page mode does.
uint8_t LowByte(int64_t v)
{
    return static_cast<uint8_t>(v & 0xFF);
}

// Saturates where a plain cast would wrap: 5000000000 becomes 2147483647 and not 705032704.
int32_t Clamp32(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Appends bytes as command bytes (they take no column) and leaves the current word as it was.
void AppendCommand(CAttributeText& line, std::initializer_list<uint8_t> bytes)
{
    // Remembers whether the caller was already marking command bytes. Step 5 of BasicChangeESC
    // runs with the mark set and calls this several times; clearing it unconditionally would end
    // the marking after the first call.
    const bool had = (line.CurrentWord() & attr::kCommand) != 0;
    line.SetAttribute(attr::kCommand);
    for (uint8_t b : bytes)
        line.AppendChar(b);
    if (!had)
        line.ClearAttribute(attr::kCommand);
}

// The same save and restore as AppendCommand, for commands whose length is known only at run time:
// glyph downloads, RAM bitmaps and bar codes.
void AppendCommandBytes(CAttributeText& line, const std::vector<uint8_t>& bytes)
{
    const bool had = (line.CurrentWord() & attr::kCommand) != 0;
    line.SetAttribute(attr::kCommand);
    line.AppendBytes(bytes.data(), bytes.size());
    if (!had)
        line.ClearAttribute(attr::kCommand);
}

// Leaves the attribute word alone, so the bytes take whatever is current. Where they must count as
// command bytes the caller sets kCommand first, as the "N" row and the closing step do.
void AppendText(CAttributeText& line, std::initializer_list<uint8_t> bytes)
{
    for (uint8_t b : bytes)
        line.AppendChar(b);
}

// The sequence letters after the number: up to three bytes, none past the working length.
struct Letters {
    // -1 means there is no byte at that place. Data bytes are 0 to 255, so a comparison with a
    // letter simply fails at the end of the data and needs no length check of its own.
    int a = -1, b = -1, c = -1;
};

// Reads ahead without consuming; the row that recognises the letters decides how many of them to
// step over.
Letters LettersAt(const std::vector<uint8_t>& d, size_t at, size_t end)
{
    Letters l;
    if (at < end)
        l.a = d[at];
    if (at + 1 < end)
        l.b = d[at + 1];
    if (at + 2 < end)
        l.c = d[at + 2];
    return l;
}

} // namespace

namespace {

// 1D 6B 49 n 7B X d1..d(n-2) (a raw Code 128 command with its code-set prefix) becomes
// 1D 77 02 1D 6B 4A (n-2) d1..d(n-2). n is at least 2 and the n + 4 bytes are inside the data.
void handleCode128Special(const uint8_t* src, CAttributeText& line, COposTrace* trace)
{
    // The count covers the two prefix bytes 7B X as well. For example 1D 6B 49 06 7B 42 31 32 33
    // 34 becomes 1D 77 02 1D 6B 4A 04 31 32 33 34: the prefix goes and the count drops from 6 to
    // 4.
    const uint8_t n = src[3];
    Trace(trace, T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : handleCode128Special Datalen=%ld\n", __LINE__,
          static_cast<int32_t>(n));
    AppendText(line, {0x1D, 0x77, 0x02, 0x1D, 0x6B, 0x4A, static_cast<uint8_t>(n - 2)});
    // Written as k + 2 < n so that nothing is subtracted in the loop bound; with n equal to 2 no
    // data byte is copied.
    for (size_t k = 0; k + 2 < n; ++k)
        line.AppendChar(src[6 + k]);
    Trace(trace, T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : handleCode128Special bRC=%ld\n", __LINE__, 1);
}

} // namespace

// Translates one piece of print data into printer bytes. The input is copied because the
// character-set filter changes its data in place. The line is emitted into `out` whatever the
// translation returned, so the caller has to look at the result before using the bytes.
int32_t SO_PrinterDevice::ChangeESC(int32_t station, const uint8_t* data, size_t length, std::vector<uint8_t>& out,
                                    int32_t& extraTimeout)
{
    std::vector<uint8_t> work(data, data + length);
    CAttributeText line;
    bool centre = false, right = false;
    // Taken before the translation and held until the line is emitted, because BasicChangeESC
    // reads and clears the renderer's pending flags. Logos recurse into BasicChangeESC and not
    // into this method, so the lock is taken once per call.
    CCritSecLock lock(&m_Renderer.m_RenderLock, __func__, __LINE__);
    const int32_t rc = BasicChangeESC(station, work, line, extraTimeout, centre, right);
    // Padding has to come before the line is emitted, since it works on the attributed line and
    // not on the finished bytes. Slip lines are left out.
    if ((centre || right) && station != kStationSlip)
        PostProcessParse(line);
    EmitAttributedLine(line, out);
    return rc;
}

// Appends the translation of `data` to `line`. The filter shortens `data` in place, extraTimeout
// is added to, and centreFound and rightFound are only ever set here, so the caller initialises
// them. Pending changes are marked as done when their commands are appended, so a translation that
// is thrown away takes those changes with it. logoDepth is above 0 while a logo is being
// translated and stops logos from nesting.
int32_t SO_PrinterDevice::BasicChangeESC(int32_t station, std::vector<uint8_t>& data, CAttributeText& line,
                                         int32_t& extraTimeout, bool& centreFound, bool& rightFound, int logoDepth)
{
    COposTrace* const tr = Tr();
    Trace(tr, T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : BasicChangeESC station=%ld len=%ld\n", __LINE__, station,
          static_cast<int64_t>(data.size()));
    const int32_t type = m_myPrinter_type;
    const int32_t rotate = m_merkRotate.load();
    const int32_t cs = CharacterSet.load();
    // Two station values are in play. `printing` picks the station whose pending changes are sent
    // and most capability checks, while `selected` decides the filter, bold, bitmaps, slip
    // alignment and cutting. Swapping them changes behaviour whenever the two differ.
    const int32_t selected = m_myStation.load();
    const int32_t printing = m_myPrintStation.load();
    // For rotations 1, 4 and 7 without page mode, the commands sent through the `command` helper
    // are left out, while the attributes are still recorded on the line.
    const bool suppress = (rotate == 1 || rotate == 4 || rotate == 7) && !HasPageMode();
    const bool extended = PrinterTypeHas(type, PrinterCap::kExtendedCommands);
    int32_t rc = OPOS_SUCCESS;

    // Capabilities of the station being printed.
    auto cap = [&](const std::atomic<int32_t>& rec, const std::atomic<int32_t>& slp, const std::atomic<int32_t>& jrn) {
        switch (printing) {
        case kStationReceipt: return rec.load() != 0;
        case kStationSlip: return slp.load() != 0;
        case kStationJournal: return jrn.load() != 0;
        default: return false;
        }
    };

    // 1. everything up to the text is command bytes
    line.SetAttribute(attr::kCommand);

    // 2. character-set filtering
    if (cs == kCharSetUnicode)
        Trace(tr, T_Dev_prt, 1000, " Dev_Ptr        [%9d] : BasicChangeESC 997 Unicode\n", __LINE__);
    // The filter depends on the selected station as well as on character set and printer type, so
    // the same data may be filtered differently on the receipt.
    const CharSetFilter filter = FilterFor(cs, type, m_BestFitCP1252, selected == kStationReceipt);
    // ApplyFilter works in place and returns the new length. `n` is taken after the shrink, so the
    // bounds checks of the walk below refer to filtered data.
    data.resize(ApplyFilter(filter, data.data(), data.size()));
    const size_t n = data.size();

    // 3. user glyphs, once per code page
    auto loadGlyphs = [&]() {
        if (!NeedsUserGlyphs(cs, type, m_BestFitCP1252))
            return;
        // Only two glyph pages exist here: set 858 has its own, and the other sets that need
        // glyphs share the ANSI page.
        const int32_t page = cs == 858 ? 858 : kCharSetAnsi;
        // The two flags exclude each other: loading one page marks the other as gone, so switching
        // between them downloads again, while staying on one page downloads once.
        bool& mine = page == 858 ? m_Renderer.m_bGlyphs858Loaded : m_Renderer.m_bGlyphs999Loaded;
        bool& other = page == 858 ? m_Renderer.m_bGlyphs999Loaded : m_Renderer.m_bGlyphs858Loaded;
        if (mine)
            return;
        AppendCommandBytes(line, UserGlyphDownload(page, type));
        mine = true;
        other = false;
        if (page == 858)
            m_Renderer.m_LastRamBitmap = 0; // its 1x1 image replaced the downloaded one
    };
    loadGlyphs();

    // 4. character set
    if (cs != m_Renderer.m_myRegCharSet.load()) {
        Trace(tr, T_Dev_prt, 1000, " Dev_Ptr        [%9d] : BasicChangeESC: m_CharacterSet=%d m_myRegCharSet=%d\n",
              __LINE__, cs, m_Renderer.m_myRegCharSet.load());
        // Recorded as soon as the difference is seen, so a logo translated later in the same line
        // finds the sets equal and does not send the selection again.
        m_Renderer.m_myRegCharSet = cs;
        ChangeCharacterSet(cs, type, line, m_bISZQ7X != 0);
        Trace(tr, T_Dev_prt, 1000, " Dev_Ptr        [%9d] : BasicChangeESC: m_CharacterSet=%d m_myRegCharSet=%d\n",
              __LINE__, cs, m_Renderer.m_myRegCharSet.load());
    }

    // 5. the station's pending changes
    auto font = [&]() { return static_cast<uint8_t>(m_Renderer.m_EscPrintMode.load()); };
    // Touches only bit 0 of the print mode; the other bits pass through, so 0x08 becomes 0x09 and
    // goes back to 0x08.
    auto setCompressed = [&](bool compressed) {
        m_Renderer.m_EscPrintMode = compressed ? (m_Renderer.m_EscPrintMode.load() | 0x01) : (m_Renderer.m_EscPrintMode.load() & ~0x01);
    };
    // Type 7: the font by the station's new width (and its native width for 42); true when the value
    // is one the rule knows (the other stations are then marked).
    auto type7Font = [&](int32_t chars, int32_t native) {
        // 42 columns is ambiguous and is settled by the station's native width: compressed on a
        // 35-column station, normal on a 42-column one, and unchanged on another native width.
        // That last case still returns true, so the other stations are marked all the same.
        switch (chars) {
        case 33:
        case 35: setCompressed(false); return true;
        case 40:
        case 51: setCompressed(true); return true;
        case 42:
            if (native == 35)
                setCompressed(true);
            else if (native == 42)
                setCompressed(false);
            return true;
        default: return false;
        }
    };
    // Converts dots to printer units and drops the fraction: at 1.5 units per dot, 25 dots are
    // 37.5 and become 37.
    auto spacing = [&](int32_t dots, const StationModel& m) {
        return static_cast<int64_t>(std::trunc(dots * m.BasicPrinterUnitsPerDot));
    };
    // The stations share one print mode byte, so a new width on one station can change the font
    // under another. That is why these branches set the width flags of other stations, which then
    // send their own mode before they next print. Each flag is cleared next to its command, so a
    // change goes out once.
    switch (printing) {
    case kStationReceipt: {
        // A missing station is refused before its flags are looked at, so its changes stay
        // pending.
        if (!CapRecPresent.load()) {
            rc = OPOS_E_ILLEGAL;
            break;
        }
        if (m_Renderer.RecLCharsChanged) {
            const int32_t chars = RecLineChars.load();
            m_Renderer.m_AppliedRecLineChars = chars;
            if (PrinterTypeHas(type, PrinterCap::kJournal)) {
                // A width the rule does not know leaves the font and the other stations' flags
                // alone, though the mode command below is still sent.
                if (type7Font(chars, m_ReceiptLineChars))
                    m_Renderer.m_myJrnLCharsChanged = m_Renderer.m_mySlpLCharsChanged = 1;
            } else if (PrinterTypeHas(type, PrinterCap::kDleStatus)) {
                // Widths 33 and 35 select the normal font, 40 and 42 the compressed one; another
                // width keeps the current font. This family marks no other station.
                if (chars == 33 || chars == 35)
                    setCompressed(false);
                else if (chars == 40 || chars == 42)
                    setCompressed(true);
            } else {
                const bool zq = PrinterTypeHas(type, PrinterCap::kZq61Family);
                // On the remaining types 56 columns means compressed and any other width means
                // normal.
                const bool compressed = chars == 56;
                setCompressed(compressed);
                if (zq)
                    Trace(tr, T_Dev_prt, 500,
                          compressed ? " Dev_Ptr        [%9d] : BasicChangeESC: ZQ61 set compressed\n"
                                     : " Dev_Ptr        [%9d] : BasicChangeESC: ZQ61 set normal\n",
                          __LINE__);
                // The slip width that goes with the font just chosen. With the receipt at 56
                // columns outside the ZQ61 family the matching slip width is 80, so a slip set to
                // 66 is marked and sends its own mode next time.
                const int32_t slipWidth = compressed ? (zq ? 51 : 80) : (zq ? 42 : 66);
                if (CapSlpPresent.load() && SlpLineChars.load() != slipWidth)
                    m_Renderer.m_mySlpLCharsChanged = 1;
            }
            AppendCommand(line, {0x1B, 0x21, font()});
            m_Renderer.RecLCharsChanged = 0;
            // Sent together with a new width because the size is computed from the column count;
            // without a width change the earlier setting stands.
            if (m_tbLargeSize == 2 && IsDoubleByteCharSet(cs) &&
                (m_bISZQ7X || (PrinterTypeHas(type, PrinterCap::kTorvaneDoubleByte) && m_bTorvanePlatform.load())))
                AppendCommand(line, {0x1D, 0xF0, 0x02, DynamicLargeSize(chars)});
        }
        if (m_Renderer.m_RecLQChanged) {
            AppendCommand(line, {0x1B, 0x55, static_cast<uint8_t>(RecLetterQuality.load() ? 1 : 0)});
            m_Renderer.m_RecLQChanged = 0;
        }
        if (m_Renderer.m_RecLineSpacingChanged) {
            const StationModel& m = ReceiptModel();
            // On printers with a floor, a spacing that truncates below 1 unit is replaced by the
            // equivalent of 18 dots: at 2 units per dot that is 36.
            int64_t v = spacing(m_RecLineSpacingDots, m);
            if (PrinterTypeHas(type, PrinterCap::kLineSpacingFloor) && v < 1)
                v = static_cast<int64_t>(std::trunc(m.BasicPrinterUnitsPerDot * 18));
            AppendCommand(line, {0x1B, 0x33, LowByte(v)});
            m_Renderer.m_RecLineSpacingChanged = 0;
        }
        break;
    }
    case kStationSlip: {
        if (!CapSlpPresent.load()) {
            rc = OPOS_E_ILLEGAL;
            break;
        }
        if (m_Renderer.m_mySlpLCharsChanged) {
            const int32_t chars = SlpLineChars.load();
            // Kept apart from the property: slip alignment further down computes with the width
            // last sent to the printer, not with one that is still pending.
            m_Renderer.m_AppliedSlpLineChars = chars;
            if (PrinterTypeHas(type, PrinterCap::kJournal)) {
                if (type7Font(chars, m_SlipLineChars))
                    m_Renderer.m_myJrnLCharsChanged = m_Renderer.RecLCharsChanged = 1;
            } else {
                const bool zq = PrinterTypeHas(type, PrinterCap::kZq61Family);
                // The slip's compressed width is 51 columns on the ZQ61 family and 80 elsewhere;
                // any other width selects the normal font.
                const bool compressed = chars == (zq ? 51 : 80);
                setCompressed(compressed);
                // The mirror of the receipt branch: the receipt belongs at 56 columns with the
                // compressed font and at 44 with the normal one. If it has another width, it must
                // send its own mode before it prints again.
                if (RecLineChars.load() != (compressed ? 56 : 44))
                    m_Renderer.RecLCharsChanged = 1;
            }
            AppendCommand(line, {0x1B, 0x21, font()});
            m_Renderer.m_mySlpLCharsChanged = 0;
        }
        if (m_Renderer.m_SlpLQChanged) {
            AppendCommand(line, {0x1B, 0x55, static_cast<uint8_t>(SlpLetterQuality.load() ? 1 : 0)});
            m_Renderer.m_SlpLQChanged = 0;
        }
        // The two commands take different quantities. 1B 33 takes the whole spacing in printer
        // units, while 16 takes only the gap between lines: a spacing of 12 dots with a line
        // height of 9 sends 3.
        if (m_Renderer.mySlpLineSpacing) {
            if (PrinterTypeHas(type, PrinterCap::kJournal))
                AppendCommand(line, {0x1B, 0x33, LowByte(spacing(m_SlpLineSpacingDots, SlipModel()))});
            else
                AppendCommand(line, {0x16, LowByte(int64_t{m_SlpLineSpacingDots} - m_SlpLineHeightDots)});
            m_Renderer.mySlpLineSpacing = 0;
        }
        break;
    }
    case kStationJournal: {
        if (!CapJrnPresent.load()) {
            rc = OPOS_E_ILLEGAL;
            break;
        }
        if (m_Renderer.m_myJrnLCharsChanged) {
            const int32_t chars = JrnLineChars.load();
            m_Renderer.m_AppliedJrnLineChars = chars;
            // Only types with the journal capability pick a font here; the mode command after this
            // goes out either way, with the font unchanged.
            if (PrinterTypeHas(type, PrinterCap::kJournal) && type7Font(chars, m_JournalLineChars))
                m_Renderer.m_mySlpLCharsChanged = m_Renderer.RecLCharsChanged = 1;
            AppendCommand(line, {0x1B, 0x21, font()});
            m_Renderer.m_myJrnLCharsChanged = 0;
        }
        if (m_Renderer.m_JrnLQChanged) {
            AppendCommand(line, {0x1B, 0x55, static_cast<uint8_t>(JrnLetterQuality.load() ? 1 : 0)});
            m_Renderer.m_JrnLQChanged = 0;
        }
        if (m_Renderer.m_JrnLineSpacingChanged) {
            AppendCommand(line, {0x1B, 0x33, LowByte(spacing(m_JrnLineSpacingDots, JournalModel()))});
            m_Renderer.m_JrnLineSpacingChanged = 0;
        }
        break;
    }
    default: break; // two stations at once (PrintTwoNormal): no station's changes
    }
    if (rc != OPOS_SUCCESS) {
        // The caller emits the line even after a refusal, and it may already hold the glyphs and
        // character set from steps 3 and 4, so the command mark is closed before leaving.
        line.ClearAttribute(attr::kCommand);
        Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : BasicChangeESC exit rc=%ld \n", __LINE__, rc);
        return rc;
    }

    // 6. the text
    line.ClearAttribute(attr::kCommand);
    // These belong to this call alone: alignment inside a logo does not block alignment in the
    // text around it, while centreFound and rightFound carry the result out to the caller.
    // `printable` records that text has gone out, after which "N" and "lA" no longer send the
    // alignment reset.
    bool cancel = false, ignore = false, printable = false, centreSeen = false, rightSeen = false;
    // The size last selected: 0 none, 1 single, 2 double width, 3 double height, 4 both. The "hC"
    // and "vC" rows use it to combine the two directions, and any value but 0 makes step 7 send
    // the plain mode.
    int32_t sizeState = 0;

    // Bytes of a suppressible command: only when the rotation does not build its own output.
    auto command = [&](std::initializer_list<uint8_t> bytes) {
        if (!suppress)
            AppendCommand(line, bytes);
    };
    auto bitmapTail = [&]() {
        // Leaving here also keeps the glyph flags and the timeout as they were, since the
        // printer's memory was not touched.
        if (suppress)
            return; // nothing of the bitmap went out
        command({0x1D, 0x2F, static_cast<uint8_t>(m_DownloadedBitImageDensity)});
        // Both pages count as lost after a bitmap, which is what lets the loadGlyphs call below
        // download again instead of returning early.
        m_Renderer.m_bGlyphs999Loaded = false;
        m_Renderer.m_bGlyphs858Loaded = false;
        command({0x1B, 0x61, 0x00});
        // Added in 64 bits and then clamped, so a line with very many bitmaps saturates the
        // timeout instead of overflowing it.
        extraTimeout = Clamp32(int64_t{extraTimeout} + kBitmapExtraMs);
        if (NeedsUserGlyphs(cs, type, m_BestFitCP1252)) {
            loadGlyphs();
            // loadGlyphs clears this itself only for page 858. Cleared here for the other page
            // too, so the next RAM bitmap is sent in full instead of being taken as still loaded.
            m_Renderer.m_LastRamBitmap = 0;
        }
    };
    auto slipAligning = [&]() {
        // With no paper in the slip station the sequence takes the ordinary alignment command
        // instead of the slip's column offset.
        return PrinterTypeHas(type, PrinterCap::kStandardSlip) && selected == kStationSlip && !m_SlpEmpty.load();
    };

    // "fP" and "sP": feed to the knife and cut.
    auto feedAndCut = [&](int64_t number) {
        // A configured line count replaces the property itself, so the new value stays in
        // RecLinesToPaperCut after this cut.
        if (RecLinesBeforePaperCut > 0 && SupportsLinesToPaperCut(type)) {
            RecLinesToPaperCut = RecLinesBeforePaperCut;
            Trace(tr, T_Dev_prt, 500, " Dev_Ptr        [%9d] : Set RecLinesToPaperCut= %ld\n", __LINE__,
                  RecLinesToPaperCut.load());
        }
        // At least one line, so a property of 0 still moves the paper before the cut.
        const uint8_t lines = static_cast<uint8_t>(std::max(RecLinesToPaperCut.load(), 1));
        if (CapRecPapercut.load() && selected == kStationReceipt) {
            // These printers get a line feed and the cut only; neither the line count nor the
            // requested percentage is used.
            if (PrinterTypeHas(type, PrinterCap::kReceipt203Forms)) {
                AppendCommand(line, {0x0A, 0x1B, 0x69});
            } else if (PrinterTypeHas(type, PrinterCap::kDleStatus)) {
                // This command takes its feed in units, not lines: 5 lines of 30 dots at 1 unit
                // per dot are 150, sent as 1D 56 41 96.
                const auto dots = static_cast<int64_t>(
                    std::trunc(double(m_RecLineSpacingDots) * lines * ReceiptModel().BasicPrinterUnitsPerDot));
                AppendCommand(line, {0x1D, 0x56, 0x41, LowByte(dots)});
            } else {
                // A number from 1 to 99 selects 1B 6D; no number, 0, or 100 and above selects 1B
                // 69. With 5 lines to the cutter, "90fP" becomes 1B 64 05 1B 6D.
                AppendCommand(line, {0x1B, 0x64, lines, 0x1B,
                                     static_cast<uint8_t>(number >= 1 && number <= 99 ? 0x6D : 0x69)});
            }
        } else if (PrinterTypeHas(type, PrinterCap::kJournal)) {
            // Types with the journal capability that do not cut here, for want of a cutter or
            // because another station is selected, feed by the same count without a cut.
            AppendText(line, {0x1B, 0x4A, lines});
        }
    };

    size_t i = 0;
    // A failed logo sets rc, which ends the walk; what was appended before it stays in the line.
    while (i < n && rc == OPOS_SUCCESS) {
        size_t letterAt = 0;
        bool present = false;
        int64_t number = 0;
        if (cancel) {
            letterAt = i; // the byte after "!" is the letter itself
        } else {
            const uint8_t b = data[i];
            // The three bytes 26 20 B9 stand for one character, printed as 81 after 1B 52 08. The
            // current character set is selected again right behind it so that the following text
            // is not printed with the switched table.
            if (b == 0x26 && i + 3 <= n && data[i + 1] == 0x20 && data[i + 2] == 0xB9) {
                AppendText(line, {0x1B, 0x52, 0x08, 0x81});
                std::vector<uint8_t> select;
                ChangeCharacterSet(cs, type, select, m_bISZQ7X != 0);
                line.AppendBytes(select.data(), select.size());
                i += 3;
                continue;
            }
            if (b == 0x1D && i + 6 <= n && data[i + 1] == 0x6B && data[i + 2] == 0x49 && data[i + 4] == 0x7B &&
                (data[i + 5] == 'A' || data[i + 5] == 'B' || data[i + 5] == 'C')) {
                const size_t count = data[i + 3];
                // The declared length is checked before it is used: a count of 6 needs 10 bytes
                // from here on. If it does not fit, nothing is rewritten and the bytes are copied
                // one by one as ordinary data.
                if (count >= 2 && i + count + 4 <= n) {
                    handleCode128Special(&data[i], line, tr);
                    i += count + 4;
                    continue;
                }
                Trace(tr, T_Dev_prt, 100,
                      " Dev_Ptr        [%9d] : BasicChangeESC: Failed to call handleCode128Special pos+len+4=%ld, "
                      "DataLen=%ld\n",
                      __LINE__, static_cast<int64_t>(i + count + 4), static_cast<int64_t>(n));
            } else if (b == 0x1B && (i + 1 >= n || data[i + 1] != 0x7C)) {
                line.AppendChar(b); // ESC and the byte after it are text (a trailing ESC alone)
                if (i + 1 < n)
                    line.AppendChar(data[i + 1]);
                printable = true;
                i += i + 1 < n ? 2 : 1;
                continue;
            }
            if (b != 0x1B) {
                line.AppendChar(b);
                printable = true;
                ++i;
                continue;
            }
            // ESC |
            size_t j = i + 2;
            if (j < n && data[j] == '*') {
                ignore = true;
                ++j;
            }
            // Only the introducer up to the minus is dropped. The walk goes on right behind it, so
            // the "5uC" of "ESC|-5uC" is read as plain data.
            if (j < n && data[j] == '-') {
                Trace(tr, T_Dev_prt, 500, " Dev_Ptr        [%9d] : BasicChangeESC: '-' found after |\n", __LINE__);
                i = j + 1;
                continue;
            }
            // No number is read after "!". The next turn starts on the letter with number 0 and
            // present false, which rows such as "bC" need, because they refuse a sequence that
            // carries a number.
            if (j < n && data[j] == '!') {
                cancel = true;
                i = j + 1;
                continue;
            }
            size_t next = j;
            number = ParseNumber(data, j, n, present, next);
            // A sequence without its letter, such as "ESC|12" at the end of the data, is dropped
            // silently; step 7 still runs.
            if (next >= n)
                break; // the data ends inside the sequence
            letterAt = next;
        }

        const Letters l = LettersAt(data, letterAt, n);
        // The clamped copy serves small comparisons, traces and calls that take 32 bits. Counts
        // and range checks use the 64-bit value.
        const int32_t num = Clamp32(number);
        size_t after = letterAt + 1; // past the letters matched
        // The rows that honour the ignore mark: a pending "*" makes the sequence do nothing.
        auto ignored = [&]() {
            if (!ignore)
                return false;
            ignore = false;
            return true;
        };
        auto takeCancel = [&]() {
            // Reads and clears the mark in one go, so that a cancel applies to a single sequence.
            const bool was = cancel;
            cancel = false;
            return was;
        };
        bool known = true;

        // Each row moves `after` past the letters it has recognised before it tests support. A
        // sequence that is refused or ignored therefore disappears whole and does not leave its
        // letters in the print.
        switch (l.a) {
        case 'C':
            if (ignored())
                break;
            // Sizes are built on the base font: with font 0x01, "2C" sends 1B 21 21, "4C" sends 1B
            // 21 31 and "1C" sends 1B 21 01. A size the station does not support is dropped
            // without an error. The attributes are set outside `command`, so they are recorded
            // even when the bytes are suppressed.
            if (num == 1) {
                sizeState = 1;
                line.ClearAttribute(attr::kDoubleWidth);
                line.ClearAttribute(attr::kDoubleHeight);
                command({0x1B, 0x21, static_cast<uint8_t>(font() & 0xCF)});
            } else if (num == 2 && cap(CapRecDwide, CapSlpDwide, CapJrnDwide)) {
                sizeState = 2;
                line.SetAttribute(attr::kDoubleWidth);
                command({0x1B, 0x21, static_cast<uint8_t>(font() | 0x20)});
            } else if (num == 3 && cap(CapRecDhigh, CapSlpDhigh, CapJrnDhigh)) {
                sizeState = 3;
                line.SetAttribute(attr::kDoubleHeight);
                command({0x1B, 0x21, static_cast<uint8_t>(font() | 0x10)});
            } else if (num == 4 && cap(CapRecDwideDhigh, CapSlpDwideDhigh, CapJrnDwideDhigh)) {
                sizeState = 4;
                line.SetAttribute(attr::kDoubleWidth);
                line.SetAttribute(attr::kDoubleHeight);
                command({0x1B, 0x21, static_cast<uint8_t>(font() | 0x30)});
            }
            break;
        case 'E': {
            // Passes bytes through untouched, including any ESC among them. The count is cut to
            // what is left: "5E" with three bytes remaining copies three. The letter lies inside
            // the data, so n - after cannot go below 0.
            const size_t count = std::min<size_t>(static_cast<size_t>(std::max<int64_t>(number, 0)), n - after);
            for (size_t k = 0; k < count; ++k)
                line.AppendChar(data[after + k]);
            if (count > 0)
                printable = true;
            after += count;
            break;
        }
        case 'N':
            if (ignored())
                break;
            line.ResetAttributes();
            if (!suppress) {
                line.SetAttribute(attr::kCommand);
                sizeState = 0;
                m_Renderer.m_EscAlignment = 0;
                AppendText(line, {0x1B, 0x21, static_cast<uint8_t>(font() & 0xCF)});
                // The alignment command takes effect only at the start of a line, so it is left
                // out once text has been appended.
                if (!printable)
                    AppendText(line, {0x1B, 0x61, 0x00});
                // Only sent when a scaled size is in force on the printer; the stored size is
                // cleared with it so that step 7 does not repeat the reset.
                if (m_Renderer.m_EscCharSize != 0) {
                    AppendText(line, {0x1D, 0x21, 0x00});
                    m_Renderer.m_EscCharSize = 0;
                }
                AppendText(line, {0x1D, 0x8D, 0x00, 0x01, 0x1D, 0x86, 0x00});
                line.ResetAttributes();
            }
            break;
        case 'P':
            if (ignored())
                break;
            Trace(tr, T_Dev_prt, 500, " Dev_Ptr        [%9d] : SO_POSPrinter; Paper Cut Esc|#P: number=%ld\n", __LINE__,
                  num);
            // A missing number also reads as 0, so with this option set "ESC|P" is dropped just
            // like "ESC|0P".
            if (number == 0 && m_OptionCancelCutOnZero)
                break;
            if (PrinterTypeHas(type, PrinterCap::kReceipt203Forms))
                line.AppendChar(0x0A);
            // "75P" sends 1B 6D; "P", "0P" and "100P" send 1B 69. Unlike "fP" there is no feed to
            // the knife first.
            AppendText(line, {0x1B, static_cast<uint8_t>(number >= 1 && number <= 99 ? 0x6D : 0x69)});
            break;
        case 'R': {
            // The number is the byte count of the bar code data that follows the letter. It is
            // compared with the remaining length before any of the data is read.
            const size_t count = static_cast<size_t>(std::max<int64_t>(number, 0));
            if (count > n - after) {
                i = n; // the barcode data runs past the end: the walk ends
                continue;
            }
            BarCodeRecord record;
            // A bar code that cannot be parsed or built is traced and left out without failing the
            // line. Its data is stepped over below in either case, so it does not come out as
            // text.
            if (!ParseBarCodeSequence(data.data() + after, count, count, record)) {
                Trace(tr, T_Dev_prt, 100, " Dev_Ptr        [%9d] : BasicChangeESC ESC|#R ... Failed to parse ESC sequence.\n",
                      __LINE__);
            } else {
                std::vector<uint8_t> barcodeCommand;
                const int32_t made = MakeBCcmd(station, record, barcodeCommand);
                if (made != OPOS_SUCCESS) {
                    Trace(tr, T_Dev_prt, 100,
                          " Dev_Ptr        [%9d] : BasicChangeESC ESC|#R ... Make barcode command failed. ret=%ld\n",
                          __LINE__, made);
                } else {
                    // One width is kept per line, so with two bar codes the last one stands.
                    line.bcWidth = record.lWidth;
                    line.isBCLine = true;
                    AppendCommandBytes(line, barcodeCommand);
                }
            }
            after += count;
            break;
        }
        case 'B': {
            if (ignored())
                break;
            const bool refused = (selected == kStationSlip && !m_bSlpBitmapSupported) ||
                                 (selected == kStationReceipt && !m_bRecBitmapSupported);
            if (refused)
                break;
            // Images come either from flash, addressed by number, or from the two RAM bitmaps.
            // Printers with flash images use them only when m_LoadBitmapsToFlash is 1; with
            // extended commands it is unconditional.
            const bool flash = extended || (PrinterTypeHas(type, PrinterCap::kFlashImages) && m_LoadBitmapsToFlash == 1);
            if (flash) {
                // Outside 1 to 255 no selection is sent, and the print command in bitmapTail
                // follows with the selection as it was.
                if (number >= 1 && number <= 255)
                    command({0x1D, 0x23, static_cast<uint8_t>(number)});
                // The range test guards the table index; a number outside 0 to 255 counts as
                // left-aligned.
                const char letter = number >= 0 && number <= 255 ? m_BitmapAlignment[static_cast<size_t>(number)] : 0;
                command({0x1B, 0x61, static_cast<uint8_t>(letter == 'C' ? 1 : letter == 'R' ? 2 : 0)});
                if (m_myPageModeControl.load()) {
                    // In page mode the height recorded for the image is sent as well, low byte
                    // first: 300 goes out as 2C 01.
                    const uint32_t height =
                        number >= 0 && number <= 255 ? m_LogoInfo[static_cast<size_t>(number)].height : 0;
                    AppendCommand(line, {0x1D, 0x5C, LowByte(height), LowByte(height >> 8)});
                }
                bitmapTail();
            } else if ((number == 1 || number == 2) && !m_Renderer.m_RamBitmap[number - 1].empty()) {
                // The bitmap is downloaded only when it is not the one the printer received last.
                // Printing number 1 twice sends it once, while alternating between 1 and 2 sends
                // it every time. When suppressed nothing is sent, so the record must not change
                // either.
                if (number != m_Renderer.m_LastRamBitmap && !suppress) {
                    AppendCommandBytes(line, m_Renderer.m_RamBitmap[number - 1]);
                    m_Renderer.m_LastRamBitmap = static_cast<int32_t>(number);
                }
                const int32_t alignment = m_Renderer.m_RamBitmapAlignment[number - 1];
                // -2 and -3 are the OPOS values for centred and right-aligned bitmaps; any other
                // stored value prints at the left.
                command({0x1B, 0x61, static_cast<uint8_t>(alignment == -3 ? 2 : alignment == -2 ? 1 : 0)});
                bitmapTail();
            }
            break;
        }
        case 'b':
            if (l.b == 'C' || l.b == 'L')
                after = letterAt + 2;
            if (l.b == 'C') {
                // "bC" takes no number: "ESC|1bC" is consumed without any effect.
                if (ignored() || present)
                    break;
                const bool bold = selected == kStationReceipt  ? CapRecBold.load()
                                  : selected == kStationSlip   ? CapSlpBold.load()
                                  : selected == kStationJournal ? CapJrnBold.load()
                                                               : 0;
                if (bold) {
                    if (takeCancel())
                        line.ClearAttribute(attr::kBold);
                    else
                        line.SetAttribute(attr::kBold);
                }
            } else if (l.b == 'L') {
                if (ignored() || present || m_Renderer.m_BottomLogo.empty())
                    break;
                if (logoDepth > 0)
                    break; // a logo inside a logo: one level only
                // Works on a copy, because the nested call filters its data in place and the
                // stored logo must survive for the next line.
                std::vector<uint8_t> logo = m_Renderer.m_BottomLogo;
                // The logo goes into the same line at this point. The nested call runs its own
                // step 7, so size and alignment set inside the logo are reset before the text
                // behind it. A failure becomes the result of the whole translation.
                rc = BasicChangeESC(station, logo, line, extraTimeout, centreFound, rightFound, logoDepth + 1);
                if (rc != OPOS_SUCCESS)
                    Trace(tr, T_Dev_prt, 100,
                          "-Dev_Ptr        [%9d] : S PrintNormal: ChangeESC bottom logo ESC bad format\n", __LINE__);
            } else {
                known = false;
            }
            break;
        case 't':
            if (l.b == 'L') {
                after = letterAt + 2;
                if (ignored() || present || m_Renderer.m_TopLogo.empty() || logoDepth > 0)
                    break;
                // Copied for the same reason as the bottom logo: translation alters its input.
                std::vector<uint8_t> logo = m_Renderer.m_TopLogo;
                rc = BasicChangeESC(station, logo, line, extraTimeout, centreFound, rightFound, logoDepth + 1);
                if (rc != OPOS_SUCCESS)
                    Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : PrintNormal: Top logo - ChangeESC bad format\n",
                          __LINE__);
            } else if ((l.b == 'b' || l.b == 'p') && l.c == 'C') {
                after = letterAt + 3;
                if (ignored() || present)
                    break;
                const bool sub = l.b == 'b';
                const bool supported = sub ? m_bSubscriptSupported : m_bSuperscriptSupported;
                // Both styles exist on the receipt only; elsewhere the sequence is consumed
                // without effect.
                if (selected == kStationReceipt && supported) {
                    if (takeCancel())
                        line.ClearAttribute(sub ? attr::kSubscript : attr::kSuperscript);
                    else
                        line.SetAttribute(sub ? attr::kSubscript : attr::kSuperscript);
                }
            } else {
                known = false;
            }
            break;
        case 'c':
            if (l.b != 'A') {
                known = false;
                break;
            }
            after = letterAt + 2;
            if (ignored())
                break;
            // The first centring wins, and right alignment blocks a later centring. The other way
            // round is allowed: "rA" after "cA" is accepted, because that row looks at rightSeen
            // alone.
            if (rightSeen || centreSeen) {
                Trace(tr, T_Dev_prt, 500, " Dev_Ptr        [%9d] : BasicChangeESC: ESC|cA skipped\n", __LINE__);
                break;
            }
            if (slipAligning()) {
                const int64_t width = m_Renderer.m_AppliedSlpLineChars;
                const int64_t len = static_cast<int64_t>(n);
                // The slip is positioned by a column offset: 20 bytes of data on a 66-column line
                // give (66 - 20) / 2 = 23, sent as 17 hex. Data longer than the line gets 1, which
                // also keeps a negative difference out of the byte.
                AppendText(line, {0x1B, 0x14, len > width ? uint8_t{1} : LowByte((width - len) / 2)});
            } else {
                // Apart from the command itself, the stored alignment makes step 7 return the
                // printer to the left, and centreFound lets ChangeESC run the padding.
                m_Renderer.m_EscAlignment = 1;
                centreFound = true;
                centreSeen = true;
                command({0x1B, 0x61, 0x01});
            }
            break;
        case 'r':
            if (l.b == 'A') {
                after = letterAt + 2;
                if (ignored())
                    break;
                if (rightSeen) {
                    Trace(tr, T_Dev_prt, 500, " Dev_Ptr        [%9d] : BasicChangeESC: ESC|rA skipped\n", __LINE__);
                    break;
                }
                rightSeen = true;
                if (slipAligning()) {
                    const int64_t width = m_Renderer.m_AppliedSlpLineChars;
                    const int64_t len = static_cast<int64_t>(n);
                    // All the free columns go in front of the text: 66 columns with 20 bytes of
                    // data give 46, sent as 2E hex.
                    AppendText(line, {0x1B, 0x14, len > width ? uint8_t{1} : LowByte(width - len)});
                } else {
                    m_Renderer.m_EscAlignment = 2;
                    rightFound = true;
                    command({0x1B, 0x61, 0x02});
                }
            } else if (l.b == 'F') {
                after = letterAt + 2;
                if (ignored() || PrinterTypeHas(type, PrinterCap::kJournal))
                    break;
                if (PrinterTypeHas(type, PrinterCap::kDleStatus)) {
                    int64_t lines = present ? number : 1;
                    if (lines > kMaxReverseLines) {
                        Trace(tr, T_Dev_prt, 100, " Dev_Ptr        [%9d] : BasicChangeESC: ESC|#rF %ld lines cut to %ld\n",
                              __LINE__, num, static_cast<int32_t>(kMaxReverseLines));
                        lines = kMaxReverseLines;
                    }
                    // Reverse feed goes in pairs of lines, followed by the remainder: "5rF" sends
                    // 02, 02 and 01. An even count ends with a command for 0 lines.
                    for (int64_t k = 0; k < lines / 2; ++k)
                        AppendText(line, {0x1B, 0x65, 0x02});
                    AppendText(line, {0x1B, 0x65, static_cast<uint8_t>(lines % 2)});
                } else if (selected == kStationSlip) {
                    // Here a missing number and an explicit 0 both mean one line. On other
                    // stations of these printers the sequence has no effect.
                    AppendText(line, {0x1B, 0x65, number == 0 ? uint8_t{1} : LowByte(number)});
                }
            } else if (l.b == 'C') {
                after = letterAt + 2;
                if (ignored())
                    break;
                if (cap(CapRec2Color, CapSlp2Color, CapJrn2Color))
                    line.SetAttribute(attr::kAltColour);
            } else if (l.b == 'v' && l.c == 'C') {
                after = letterAt + 3;
                if (ignored() || present)
                    break;
                if (extended) {
                    if (takeCancel())
                        line.ClearAttribute(attr::kReverse);
                    else
                        line.SetAttribute(attr::kReverse);
                }
            } else {
                known = false;
            }
            break;
        case 'l':
            if (l.b == 'A') {
                after = letterAt + 2;
                if (ignored())
                    break;
                if (rightSeen) {
                    Trace(tr, T_Dev_prt, 500, " Dev_Ptr        [%9d] : BasicChangeESC: ESC|lA skipped\n", __LINE__);
                    break;
                }
                m_Renderer.m_EscAlignment = 0;
                // As with "N", alignment can be changed only before the line has text in it.
                if (!printable)
                    command({0x1B, 0x61, 0x00});
            } else if (l.b == 'F') {
                after = letterAt + 2;
                if (ignored())
                    break;
                // A missing number and 0 both feed one line. 600 lines go out as 255, 255 and 90;
                // a count of exactly 255 is left to the final command, so that one is never empty.
                int64_t lines = number < 1 ? 1 : number;
                if (lines > kMaxFeedLines) {
                    Trace(tr, T_Dev_prt, 100, " Dev_Ptr        [%9d] : BasicChangeESC: ESC|#lF %ld lines cut to %ld\n",
                          __LINE__, num, static_cast<int32_t>(kMaxFeedLines));
                    lines = kMaxFeedLines;
                }
                // one command feeds at most 255 lines
                for (; lines > 255; lines -= 255)
                    AppendText(line, {0x1B, 0x64, 0xFF});
                AppendText(line, {0x1B, 0x64, static_cast<uint8_t>(lines)});
            } else {
                known = false;
            }
            break;
        case 'u':
            if (l.b == 'F') {
                after = letterAt + 2;
                if (ignored())
                    break;
                // The number is in the application's map mode units and is converted to dots
                // first; a negative result counts as 0.
                int64_t dots = std::max<int64_t>(MapModeToDots(num, false), 0);
                if (dots > kMaxFeedDots) {
                    Trace(tr, T_Dev_prt, 100, " Dev_Ptr        [%9d] : BasicChangeESC: ESC|#uF %ld dots cut to %ld\n",
                          __LINE__, Clamp32(dots), static_cast<int32_t>(kMaxFeedDots));
                    dots = kMaxFeedDots;
                }
                // Older command sets get at most 100 dots per command, the others 255. 250 dots go
                // out as 100, 100, 50 on the former and as a single 250 on the latter.
                const int64_t step = PrinterTypeHas(type, PrinterCap::kOlderCommands) ? 100 : 255;
                for (int64_t k = 0; k < dots / step; ++k)
                    AppendText(line, {0x1B, 0x4A, static_cast<uint8_t>(step)});
                // The final command carries at least 1 dot, so "0uF" feeds 1 and 510 dots go out
                // as 255, 255 and 1.
                AppendText(line, {0x1B, 0x4A, static_cast<uint8_t>(std::max<int64_t>(dots % step, 1))});
            } else if (l.b == 'C') {
                after = letterAt + 2;
                if (ignored())
                    break;
                if (!cap(CapRecUnderline, CapSlpUnderline, CapJrnUnderline))
                    break;
                const bool cancelled = takeCancel();
                // "!uC" and "0uC" switch both kinds off and "1uC" selects a single underline; a
                // missing number or any other value selects the double one.
                if (cancelled || (present && number == 0)) {
                    line.ClearAttribute(attr::kUnderline);
                    line.ClearAttribute(attr::kDoubleUnderline);
                } else if (present && number == 1) {
                    line.SetAttribute(attr::kUnderline);
                } else {
                    line.SetAttribute(attr::kDoubleUnderline);
                }
            } else {
                known = false;
            }
            break;
        case 'i':
            if (l.b != 'C') {
                known = false;
                break;
            }
            after = letterAt + 2;
            // A number makes the sequence invalid here, as it does for bold, so it is consumed
            // without effect.
            if (ignored() || present)
                break;
            if (cap(CapRecItalic, CapSlpItalic, CapJrnItalic)) {
                if (takeCancel())
                    line.ClearAttribute(attr::kItalic);
                else
                    line.SetAttribute(attr::kItalic);
            }
            break;
        case 's': {
            const bool shadingPrinter = PrinterTypeHas(type, PrinterCap::kTwoColour) || m_bTorvanePlatform.load();
            if (l.b == 'C') {
                after = letterAt + 2;
                if (ignored())
                    break;
                Trace(tr, T_Dev_prt, 500, " Dev_Ptr        [%9d] : BasicChangeESC: ESC|#sC\n", __LINE__);
                // Taken before the support test so that, on a printer without shading, the cancel
                // mark is used up and does not carry over into what follows.
                const bool cancelled = takeCancel();
                if (!shadingPrinter)
                    break;
                // The level used when no number is given. A given number is capped at 100, so
                // "250sC" sends 64 hex, and a cancel sends 0.
                uint8_t level = 50;
                if (cancelled) {
                    level = 0;
                    line.ClearAttribute(attr::kShading);
                } else {
                    if (present)
                        level = static_cast<uint8_t>(std::min<int64_t>(number, 100));
                    line.SetAttribute(attr::kShading);
                }
                command({0x1D, 0x86, level});
            } else if (l.b == 't' && l.c == 'C') {
                after = letterAt + 3;
                if (ignored())
                    break;
                Trace(tr, T_Dev_prt, 500, " Dev_Ptr        [%9d] : BasicChangeESC: ESC|*stC\n", __LINE__);
                const bool cancelled = takeCancel();
                if (!shadingPrinter)
                    break;
                // A cancel or 0 switches the line off, 1 and 2 give thickness 2, and no number or
                // 3 and above gives 3.
                uint8_t thickness = 3;
                if (cancelled || (present && number == 0))
                    thickness = 0;
                else if (present && number <= 2)
                    thickness = 2;
                if (thickness == 0)
                    line.ClearAttribute(attr::kStrike);
                else
                    line.SetAttribute(attr::kStrike);
                command({0x1D, 0x8D, thickness, 0x01});
            } else if (l.b == 'L') {
                after = letterAt + 2;
                // "sL" is recognised and dropped. The call is made only for its side effect of
                // using up a pending "*".
                ignored();
            } else if (l.b == 'P') {
                after = letterAt + 2;
                if (ignored())
                    break;
                feedAndCut(number);
            } else {
                known = false;
            }
            break;
        }
        case 'f':
            if (l.b == 'P') {
                after = letterAt + 2;
                if (ignored())
                    break;
                feedAndCut(number);
                break;
            }
            if (l.b == 'T') {
                after = letterAt + 2;
                // As with "sL", only the pending ignore mark is used up; "fT" itself sends
                // nothing.
                ignored();
                break;
            }
            known = false;
            break;
        case 'h':
        case 'v': {
            if (l.b != 'C') {
                known = false;
                break;
            }
            after = letterAt + 2;
            if (ignored())
                break;
            const bool horizontal = l.a == 'h';
            if (extended && printing == kStationReceipt) {
                // One byte holds both scales, each stored as scale minus 1: width in the high
                // nibble, height in the low one. "3hC" gives 20 hex and a following "2vC" makes it
                // 21. Scales above 8 are capped at nibble 7, and 0 or 1 give nibble 0.
                const int32_t nibble = num >= 2 && num <= 8 ? num - 1 : num > 8 ? 7 : 0;
                m_Renderer.m_EscCharSize = horizontal ? ((m_Renderer.m_EscCharSize & 0x0F) | (nibble << 4)) : ((m_Renderer.m_EscCharSize & 0xF0) | nibble);
                command({0x1D, 0x21, static_cast<uint8_t>(m_Renderer.m_EscCharSize)});
            } else if (num == 1) {
                sizeState = 1;
                command({0x1B, 0x21, static_cast<uint8_t>(font() & (horizontal ? 0xDF : 0xEF))});
            } else if (num == 2) {
                const int32_t other = horizontal ? 3 : 2;
                // Printers without free scaling have one mode byte for both directions, so
                // doubling the second direction must send both bits. After "2hC" the state is 2,
                // and "2vC" then sends the font with 30 hex. If the station cannot combine them,
                // the test below tries the single direction instead.
                if (sizeState == other && cap(CapRecDwideDhigh, CapSlpDwideDhigh, CapJrnDwideDhigh)) {
                    sizeState = 4;
                    command({0x1B, 0x21, static_cast<uint8_t>(font() | 0x30)});
                } else if (horizontal ? cap(CapRecDwide, CapSlpDwide, CapJrnDwide)
                                      : cap(CapRecDhigh, CapSlpDhigh, CapJrnDhigh)) {
                    sizeState = horizontal ? 2 : 3;
                    command({0x1B, 0x21, static_cast<uint8_t>(font() | (horizontal ? 0x20 : 0x10))});
                }
            }
            // Recorded on the line whether or not a command went out, so the rendering knows the
            // scale under rotation as well. A vertical scale above 8 on an extended receipt is
            // kept as a mark, not as a number.
            if (horizontal)
                line.SetHorizontalScale(num);
            else if (extended && printing == kStationReceipt && num > 8)
                line.SetAttribute(attr::kVScale);
            else
                line.SetVerticalScale(num);
            break;
        }
        default: known = false; break;
        }
        if (!known) {
            // an unknown sequence is dropped up to its first letter
            printable = true;
            // Overrides whatever the row had set: "ESC|5xyz" loses everything up to the "x", and
            // "yz" is printed as text.
            after = letterAt + 1;
            Trace(tr, T_Dev_prt, 500, " Dev_Ptr        [%9d] : BasicChangeESC: unknown sequence letter 0x%02x\n",
                  __LINE__, l.a);
        }
        // `after` lies at least one byte past the letter, so each sequence moves the walk forward.
        i = after;
    }

    // 7. back to the plain state at the end of the line
    if (rc == OPOS_SUCCESS &&
        !(rotate == 1 || rotate == 4 || (rotate == 7 && PrinterTypeHas(type, PrinterCap::kUpsideDownLines)))) {
        // Each reset goes out only if its state was changed: a line that was merely centred ends
        // with 1B 61 00 and nothing else. The stored alignment and character size live in the
        // renderer beyond this call, so they are zeroed with their commands; otherwise the next
        // line would begin with stale state.
        line.SetAttribute(attr::kCommand);
        if (sizeState != 0)
            AppendText(line, {0x1B, 0x21, static_cast<uint8_t>(font() & 0xCF)});
        if (m_Renderer.m_EscAlignment.load() != 0) {
            AppendText(line, {0x1B, 0x61, 0x00});
            m_Renderer.m_EscAlignment = 0;
        }
        if (m_Renderer.m_EscCharSize != 0) {
            AppendText(line, {0x1D, 0x21, 0x00});
            m_Renderer.m_EscCharSize = 0;
        }
        if (line.CurrentWord() & attr::kShading)
            AppendText(line, {0x1D, 0x86, 0x00});
        if (line.CurrentWord() & attr::kStrike)
            AppendText(line, {0x1D, 0x8D, 0x00, 0x01});
        line.ClearAttribute(attr::kCommand);
    }
    Trace(tr, T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : BasicChangeESC exit rc=%ld \n", __LINE__, rc);
    return rc;
}

// ---------------------------------------------------------------- Validate

int32_t SO_PrinterDevice::Validate(const uint8_t* data, size_t length, int32_t station)
{
    // Walks the data much like BasicChangeESC but only judges it, and against the `station`
    // argument, not the selected station. It stops at the first sequence it refuses, so the answer
    // describes that one; later sequences are not looked at.
    COposTrace* const tr = Tr();
    // With any rotation in force the data is refused without being read.
    if (m_merkRotate.load() != 0)
        return Answer(OPOS_E_FAILURE);
    const std::vector<uint8_t> d(data, data + length);
    const size_t n = d.size();
    const int32_t type = m_myPrinter_type;
    const bool extended = PrinterTypeHas(type, PrinterCap::kExtendedCommands);
    auto cap = [&](const std::atomic<int32_t>& rec, const std::atomic<int32_t>& slp, const std::atomic<int32_t>& jrn) {
        switch (station) {
        case kStationReceipt: return rec.load() != 0;
        case kStationSlip: return slp.load() != 0;
        case kStationJournal: return jrn.load() != 0;
        default: return false;
        }
    };
    // OK passes. NS, not supported, answers OPOS_E_FAILURE; NP, supported but not as asked,
    // answers OPOS_E_ILLEGAL.
    enum Verdict { OK, NS, NP };
    size_t i = 0;
    while (i < n) {
        // Bytes that do not begin "ESC |" are not judged at all, and an ESC followed by anything
        // else passes as text.
        if (!(d[i] == 0x1B && i + 1 < n && d[i + 1] == 0x7C)) {
            ++i;
            continue;
        }
        size_t j = i + 2;
        bool ignore = false, minus = false, cancel = false;
        if (j < n && d[j] == '*') {
            ignore = true;
            ++j;
        }
        if (j < n && d[j] == '-') {
            minus = true;
            ++j;
        }
        if (j < n && d[j] == '!') {
            cancel = true;
            ++j;
        }
        bool present = false;
        size_t next = j;
        const int64_t number = cancel ? 0 : ParseNumber(d, j, n, present, next);
        // A sequence cut off by the end of the data is not judged, which matches the translation
        // dropping it.
        if (next >= n)
            break;
        const Letters l = LettersAt(d, next, n);
        size_t after = next + 1;
        Verdict v = OK;
        bool unknown = false;
        // A test with a side effect: a match moves `after` past the second letter, a miss leaves
        // it alone. The rows can therefore try one letter after another in a chain, but must call
        // it before the other conditions if the letter is to be consumed.
        auto two = [&](int second) {
            if (l.b != second)
                return false;
            after = next + 2;
            return true;
        };
        auto three = [&](int second, int third) {
            if (l.b != second || l.c != third)
                return false;
            after = next + 3;
            return true;
        };
        switch (l.a) {
        case 'B': {
            const bool bitmaps = station == kStationReceipt ? m_bRecBitmapSupported != 0
                                 : station == kStationSlip  ? m_bSlpBitmapSupported != 0
                                                            : false;
            // In the flash case a number outside 1 to 255 passes, as the translation then selects
            // no image; inside the range the image must have been loaded. The range tests come
            // first so that the table is not read outside its bounds. Without flash, only RAM
            // bitmaps 1 and 2 can pass, and only when they are filled.
            if (!bitmaps || cancel)
                v = NS;
            else if (extended || (PrinterTypeHas(type, PrinterCap::kFlashImages) && m_LoadBitmapsToFlash == 1))
                v = (number < 1 || number > 255 || m_Renderer.m_BitmapLoaded[static_cast<size_t>(number)] == '1') ? OK : NP;
            else
                v = ((number == 1 || number == 2) && !m_Renderer.m_RamBitmap[number - 1].empty()) ? OK : NP;
            break;
        }
        case 'C':
            if (cancel)
                v = NS;
            else if (number == 1 || number == 2)
                v = cap(CapRecDwide, CapSlpDwide, CapJrnDwide) ? OK : NS;
            else if (number == 3)
                v = cap(CapRecDhigh, CapSlpDhigh, CapJrnDhigh) ? OK : NS;
            else if (number == 4)
                v = cap(CapRecDwideDhigh, CapSlpDwideDhigh, CapJrnDwideDhigh) ? OK : NS;
            else
                v = NS;
            break;
        case 'E':
        case 'N': v = cancel ? NS : OK; break;
        case 'P': v = (!CapRecPapercut.load() || cancel) ? NS : OK; break;
        case 'R':
            // More announced data than is left answers NP. Otherwise the data is stepped over, so
            // an ESC | inside a bar code is not taken for a sequence.
            if (static_cast<uint64_t>(number) > n - after) {
                v = NP;
            } else {
                after += static_cast<size_t>(number); // the barcode data is skipped
            }
            break;
        case 'b':
            if (two('C'))
                v = cap(CapRecBold, CapSlpBold, CapJrnBold) ? OK : NS;
            else if (two('L'))
                v = cancel ? NS : m_Renderer.m_BottomLogo.empty() ? NP : OK;
            else
                unknown = true;
            break;
        case 'c': v = two('A') && !cancel ? OK : NS; break;
        case 'f':
            // A missing cutter gives NP here and so OPOS_E_ILLEGAL, while the plain "P" row gives
            // NS and OPOS_E_FAILURE.
            if (two('P'))
                v = !CapRecPapercut.load() ? NP : cancel ? NS : OK;
            else if (two('T'))
                v = (number == 0 && !cancel) ? OK : NS;
            else if (two('C'))
                v = NS;
            else
                unknown = true;
            break;
        case 'h':
        case 'v':
            // The limits follow what the translation can send: scales up to 8 on an extended
            // receipt, where each has its nibble, and double size elsewhere. A missing number
            // reads as 0 and passes.
            if (!two('C') || cancel)
                v = NS;
            else if (extended && station == kStationReceipt)
                v = number <= 8 ? OK : NS;
            else
                v = number <= 2 ? OK : NS;
            break;
        case 'i':
            if (two('C'))
                v = cap(CapRecItalic, CapSlpItalic, CapJrnItalic) ? OK : NS;
            else
                unknown = true;
            break;
        case 'l':
            // Left alignment takes no number, so "ESC|1lA" is refused, whereas "lF" accepts any
            // count.
            if (two('A'))
                v = cancel ? NS : present ? NS : OK;
            else if (two('F'))
                v = cancel ? NS : OK;
            else
                unknown = true;
            break;
        case 'r':
            if (two('A'))
                v = cancel ? NS : OK;
            else if (two('C'))
                v = (!cap(CapRec2Color, CapSlp2Color, CapJrn2Color) || cancel) ? NS : OK;
            else if (two('F'))
                v = PrinterTypeHas(type, PrinterCap::kJournal)                                      ? NS
                    : (PrinterTypeHas(type, PrinterCap::kDleStatus) || station == kStationSlip) ? OK
                                                                                                : NS;
            else if (three('v', 'C'))
                v = OK;
            else
                v = NS;
            break;
        case 's':
            // Shading passes at any level unless cancelled. For "stC" a thickness up to 3 passes
            // and 4 answers NP, as does a minus in front.
            if (two('C'))
                v = cancel ? NS : OK;
            else if (two('L') || two('P'))
                v = NS;
            else if (three('t', 'C'))
                v = minus ? NP : (!present || cancel || number <= 3) ? OK : NP;
            else
                v = NS;
            break;
        case 't':
            if (two('L'))
                v = cancel ? NS : m_Renderer.m_TopLogo.empty() ? NP : OK;
            else if (three('b', 'C') || three('p', 'C'))
                v = OK;
            else
                v = NS;
            break;
        case 'u':
            // Double underline needs extended commands: "2uC" passes there and answers NP on other
            // types, while "1uC" passes on both.
            if (two('C')) {
                if (!cap(CapRecUnderline, CapSlpUnderline, CapJrnUnderline))
                    v = NS;
                else
                    v = number <= (extended ? 2 : 1) ? OK : NP;
            } else if (two('F')) {
                v = cancel ? NS : OK;
            } else {
                unknown = true;
            }
            break;
        default: unknown = true; break;
        }
        // Replaces the verdict of the row: with "*" only "E" passes. An unknown letter behind "*"
        // skips the unknown test below but still fails through NS.
        if (ignore)
            v = l.a == 'E' ? OK : NS;
        // Built for the traces only. It spans everything the row consumed, which for "R" includes
        // the bar code data.
        const std::string letters(d.begin() + static_cast<std::ptrdiff_t>(next),
                                  d.begin() + static_cast<std::ptrdiff_t>(std::max(after, next + 1)));
        if (unknown && !ignore) {
            Trace(tr, T_Dev_prt, 100, " Dev_Ptr        [%9d] : Validate: ESC|#%s unknown\n", __LINE__, letters);
            return Answer(OPOS_E_FAILURE);
        }
        if (v == NS) {
            Trace(tr, T_Dev_prt, 100, " Dev_Ptr        [%9d] : Validate: ESC|#%s IS_NOT_SUPPORTED\n", __LINE__, letters);
            return Answer(OPOS_E_FAILURE);
        }
        if (v == NP) {
            Trace(tr, T_Dev_prt, 100, " Dev_Ptr        [%9d] : Validate: ESC|#%s IS_NOT_PRECISELY_SUPPORTED\n", __LINE__,
                  letters);
            return Answer(OPOS_E_ILLEGAL);
        }
        i = std::max(after, next + 1);
    }
    // Reached when no complete sequence was refused, and so also for empty data and for plain
    // text.
    return Answer(OPOS_SUCCESS);
}
