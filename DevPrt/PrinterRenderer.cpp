// The rendering state's own operations (each takes the rendering lock for its step) and the steps of
// the translation that read only the printer's view: the attribute commands between characters, the
// character-set selection, the receipt's width command and the padding of aligned text.
#include "DevPrt/PrinterRenderer.h"

#include "DevPrt/CharSets.h"
#include "DevPrt/StationModel.h"
#include "comm/buffers.h"
#include "comm/printer_types.h"
#include "core/trace.h"

#include <algorithm>

void CPrinterRenderer::ClearLines()
{
    CCritSecLock lock(&m_RenderLock, __func__, __LINE__);
    m_myRotatePrintStore.ClearLines();
}

void CPrinterRenderer::ResetRenderState()
{
    // Runs as one step under the lock, so a translation that holds the lock while it renders sees
    // the state from before the reset or after it, not half of each.
    CCritSecLock lock(&m_RenderLock, __func__, __LINE__);
    m_myRegCharSet = 0;
    m_EscPrintMode = 0;
    RecLCharsChanged = 1;
    m_mySlpLCharsChanged = 1;
    m_RecLineSpacingChanged = 1;
    mySlpLineSpacing = 1;
    m_SlpLQChanged = 1;
    m_bGlyphs999Loaded = false;
    m_bGlyphs858Loaded = false;
    m_LastRamBitmap = 0;
}

// Takes no lock itself: the caller holds m_RenderLock from here, through its trial translation, to
// RestoreMarks. Otherwise another thread's changes in between would be undone by the restore.
CPrinterRenderer::Marks CPrinterRenderer::SaveMarks() const
{
    // The values are matched to Marks by position. Nearly all are int32_t, so two swapped entries
    // would still compile and restore the wrong marks; keep this order equal to the struct's.
    return {m_myRegCharSet.load(), m_EscPrintMode.load(), m_EscAlignment.load(), m_EscCharSize,
            m_bGlyphs999Loaded, m_bGlyphs858Loaded, RecLCharsChanged, m_mySlpLCharsChanged,
            m_myJrnLCharsChanged, m_AppliedRecLineChars, m_AppliedSlpLineChars, m_AppliedJrnLineChars,
            m_RecLQChanged, m_SlpLQChanged, m_JrnLQChanged, m_RecLineSpacingChanged, mySlpLineSpacing,
            m_JrnLineSpacingChanged, m_LastRamBitmap};
}

// Mirrors SaveMarks field by field. A new mark has to be added to Marks, to SaveMarks and here, or
// a trial translation would leave it changed. The line buffer is not part of the marks and is not
// put back.
void CPrinterRenderer::RestoreMarks(const Marks& m)
{
    m_myRegCharSet = m.regCharSet;
    m_EscPrintMode = m.printMode;
    m_EscAlignment = m.alignment;
    m_EscCharSize = m.charSize;
    m_bGlyphs999Loaded = m.glyphs999;
    m_bGlyphs858Loaded = m.glyphs858;
    RecLCharsChanged = m.recLChars;
    m_mySlpLCharsChanged = m.slpLChars;
    m_myJrnLCharsChanged = m.jrnLChars;
    m_AppliedRecLineChars = m.appliedRec;
    m_AppliedSlpLineChars = m.appliedSlp;
    m_AppliedJrnLineChars = m.appliedJrn;
    m_RecLQChanged = m.recLQ;
    m_SlpLQChanged = m.slpLQ;
    m_JrnLQChanged = m.jrnLQ;
    m_RecLineSpacingChanged = m.recSpacing;
    mySlpLineSpacing = m.slpSpacing;
    m_JrnLineSpacingChanged = m.jrnSpacing;
    m_LastRamBitmap = m.lastRamBitmap;
}

void CPrinterRenderer::ForgetRamDownloadImage()
{
    CCritSecLock lock(&m_RenderLock, __func__, __LINE__);
    // Only the prepared bytes go; DownloadImage(0) then returns an empty vector.
    m_DownloadImage[0].clear();
}

std::vector<uint8_t> CPrinterRenderer::DownloadImage(int32_t number) const
{
    // Checked before the cast below, which would turn a negative number into a huge index.
    if (number < 0 || number > 255)
        return {};
    CCritSecLock lock(&m_RenderLock, __func__, __LINE__);
    // Returns a copy made while the lock is held, so the caller can go on using it after another
    // thread replaces or clears the image.
    return m_DownloadImage[static_cast<size_t>(number)];
}

void CPrinterRenderer::ForgetFlashImages()
{
    CCritSecLock lock(&m_RenderLock, __func__, __LINE__);
    // Number 0 is the RAM download image, so the search starts at 1.
    for (size_t n = 1; n < m_BitmapStorage.size(); ++n) {
        // Entries marked 'R' keep both marks. For 'F' entries the storage and loaded marks are
        // cleared together, while the prepared bytes in m_DownloadImage stay.
        if (m_BitmapStorage[n] == 'F') {
            m_BitmapStorage[n] = 0;
            m_BitmapLoaded[n] = 0;
        }
    }
}

void CPrinterRenderer::Attribute2EscapeSeq(uint32_t current, uint32_t previous, std::vector<uint8_t>& out) const
{
    if (current == previous)
        return;
    // Only bits that differ lead to a command. With bold set in both words and underline only in
    // `current`, bold is skipped and just 1B 2D 31 is appended.
    const uint32_t changed = current ^ previous;
    const int32_t type = m_view.printerType;
    const PrinterProperties& props = m_view.props;
    auto on = [&](uint32_t bit) { return (current & bit) != 0; };
    // Looks up a capability for one station. A value that is none of the three stations gives
    // false, so the command is left out.
    auto byStation = [](int32_t station, const std::atomic<int32_t>& rec, const std::atomic<int32_t>& slp,
                        const std::atomic<int32_t>& jrn) {
        switch (station) {
        case kStationReceipt: return rec.load() != 0;
        case kStationSlip: return slp.load() != 0;
        case kStationJournal: return jrn.load() != 0;
        default: return false;
        }
    };
    // Bold is checked against the station selected on the printer, italic and the second colour
    // against the station of the print call being rendered. Each is loaded once, so one call works
    // with one value throughout.
    const int32_t selected = m_view.station.load();
    const int32_t printing = m_view.printStation.load();

    if ((changed & attr::kBold) && byStation(selected, props.CapRecBold, props.CapSlpBold, props.CapJrnBold)) {
        // With kBoldOnOff the command is 1B 47 with a parameter of 1 or 0. Other types get two
        // bytes without a parameter: 1B 47 for on and 1B 48 for off.
        if (PrinterTypeHas(type, PrinterCap::kBoldOnOff))
            out.insert(out.end(), {0x1B, 0x47, static_cast<uint8_t>(on(attr::kBold) ? 1 : 0)});
        else
            out.insert(out.end(), {0x1B, static_cast<uint8_t>(on(attr::kBold) ? 0x47 : 0x48)});
    }
    if (changed & attr::kUnderline)
        out.insert(out.end(), {0x1B, 0x2D, static_cast<uint8_t>(on(attr::kUnderline) ? 0x31 : 0x30)});
    if (changed & attr::kDoubleUnderline)
        out.insert(out.end(), {0x1B, 0x2D, static_cast<uint8_t>(on(attr::kDoubleUnderline) ? 0x32 : 0x30)});
    if ((changed & attr::kItalic) && byStation(printing, props.CapRecItalic, props.CapSlpItalic, props.CapJrnItalic))
        out.insert(out.end(), {0x1B, 0x49, static_cast<uint8_t>(on(attr::kItalic) ? 0x31 : 0x30)});
    if ((changed & attr::kAltColour) &&
        byStation(printing, props.CapRec2Color, props.CapSlp2Color, props.CapJrn2Color)) {
        // The parameter for the second colour depends on the printer type; going back to the first
        // colour is 0 on both.
        const uint8_t colour = PrinterTypeHas(type, PrinterCap::kTwoColour) ? 0x02 : 0x01;
        out.insert(out.end(), {0x1B, 0x72, static_cast<uint8_t>(on(attr::kAltColour) ? colour : 0x00)});
    }
    if ((changed & attr::kReverse) && PrinterTypeHas(type, PrinterCap::kExtendedCommands))
        out.insert(out.end(), {0x1D, 0x42, static_cast<uint8_t>(on(attr::kReverse) ? 1 : 0)});
    if ((changed & attr::kSubscript) && props.m_bSubscriptSupported)
        out.insert(out.end(), {0x1F, 0x05, static_cast<uint8_t>(on(attr::kSubscript) ? 1 : 0)});
    if ((changed & attr::kSuperscript) && props.m_bSuperscriptSupported)
        out.insert(out.end(), {0x1F, 0x05, static_cast<uint8_t>(on(attr::kSuperscript) ? 2 : 0)});
    // shading, sizes, scales and strike-through: the translation sends their commands itself
}

void CPrinterRenderer::EmitAttributedLine(const CAttributeText& line, std::vector<uint8_t>& out) const
{
    // Starts from 0, which presumes that no attribute is on in the printer when the line begins.
    // The closing call after the loop keeps that true for the next line.
    uint32_t previous = 0;
    for (size_t i = 0; i < line.Length(); ++i) {
        const uint32_t word = line.WordAt(i);
        // The commands go out before the byte they apply to. For a bold 'A' and a plain 'b' on a
        // kBoldOnOff printer whose station can print bold, the output is 1B 47 01 41 1B 47 00 62.
        Attribute2EscapeSeq(word, previous, out);
        out.push_back(line.GetByteAt(i));
        previous = word;
    }
    // Switches off what the last character left on. For an empty line, or one ending in plain
    // text, both words are 0 and nothing is added.
    Attribute2EscapeSeq(0, previous, out);
}

// Collects the printer's values the selection depends on and leaves the choice of commands to
// AppendCharacterSetCommands. The selection is not recorded in m_myRegCharSet here.
void CPrinterRenderer::ChangeCharacterSet(int32_t characterSet, int32_t printerType, std::vector<uint8_t>& out,
                                          bool iszq7x) const
{
    CharSetPrinter p;
    p.printerType = printerType;
    p.iszq7x = iszq7x;
    p.torvane = m_view.torvanePlatform.load() != 0;
    p.tbLargeSize = m_view.tbLargeSize;
    p.recLineChars = m_view.props.RecLineChars.load();
    AppendCharacterSetCommands(characterSet, p, out, Tr());
}

void CPrinterRenderer::ChangeCharacterSet(int32_t characterSet, int32_t printerType, CAttributeText& out,
                                          bool iszq7x) const
{
    // Built by the byte overload first, so a line and a byte string get the same commands.
    std::vector<uint8_t> bytes;
    ChangeCharacterSet(characterSet, printerType, bytes, iszq7x);
    out.AppendBytes(bytes.data(), bytes.size());
}

std::vector<uint8_t> CPrinterRenderer::handleRecLineChars(int32_t recLineChars) const
{
    Trace(Tr(), T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : handleRecLineChars\n", __LINE__);
    std::vector<uint8_t> out = {0x1B, 0x21, static_cast<uint8_t>(recLineChars == 56 ? 0x01 : 0x00)};
    Trace(Tr(), T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : handleRecLineChars\n", __LINE__);
    return out;
}

void CPrinterRenderer::PostProcessParse(CAttributeText& line) const
{
    COposTrace* const tr = Tr();
    const int32_t cs = m_view.characterSet.load();
    int64_t width = m_view.props.RecLineChars.load();
    // The 56-column width does not hold for double-byte sets or for 874; their padding is worked
    // out on 43 columns.
    if (width == 56 && (IsDoubleByteCharSet(cs) || cs == 874))
        width = 43;
    int64_t columns = 0;          // C
    int64_t beforeCentre = 0;     // B
    int64_t beforeRight = 0;      // R
    size_t centrePos = 0, rightPos = 0;
    bool centre = false, right = false;
    const size_t n = line.Length();
    for (size_t i = 0; i < n; ++i) {
        const CAttributeText::Cell& c = line.CellAt(i);
        // Command bytes take up no column on the paper, so only the other cells are counted.
        if (!(c.word & attr::kCommand)) {
            if (line.GetByteAt(i) == 0x0A) {
                line.SetNewlineAt(i);
                continue;
            }
            // Double width is tested first and wins over a horizontal scale; hScale is read only
            // where kHScale is set.
            columns += (c.word & attr::kDoubleWidth) ? 2 : (c.word & attr::kHScale) ? c.hScale : 1;
            continue;
        }
        // An alignment command is 1B 61 n, and all three bytes must lie within the line. This also
        // keeps the lengths computed from `n` below from going under zero.
        if (line.GetByteAt(i) != 0x1B || i + 2 >= n || line.GetByteAt(i + 1) != 0x61)
            continue;
        const uint8_t param = line.GetByteAt(i + 2);
        // Only the first centre command counts, and only if no right command came before it. When
        // both are found, the centre one therefore stands first.
        if (param == 0x01 && !centre && !right) {
            centre = true;
            centrePos = i;
            beforeCentre = columns;
        } else if (param == 0x02 && !right) {
            right = true;
            rightPos = i;
            beforeRight = columns;
        }
    }
    const int64_t afterRight = columns - beforeRight; // A
    CAttributeText out;
    // A negative count adds nothing, so text too long for the line is neither padded nor cut.
    auto spaces = [&](int64_t count) {
        for (int64_t k = 0; k < count; ++k)
            out.AppendCharWithFlags(0, ' ');
    };
    if (centre && right && rightPos > centrePos) {
        // With width 44, "AB", centre, "CDEF", right, "GH": fill is 22 - 2 - 2 = 18 and more is 44
        // - 18 - 6 - 2 = 18, which makes 2 + 18 + 4 + 18 + 2 = 44 columns.
        const int64_t fill = width / 2 - beforeCentre - (beforeRight - beforeCentre) / 2;
        // A negative fill prints no spaces, so it counts as 0 here; otherwise the right part would
        // be pushed too far.
        const int64_t more = (width - std::max<int64_t>(fill, 0)) - beforeRight - afterRight;
        Trace(tr, T_Dev_prt, 1000,
              " Dev_Ptr        [%9d] : PostProcessParse: centre=%ld right=%ld iHalfLineLength=%ld iFillWithSpaces=%ld "
              "iCharsLeftOfCenter=%ld iRemainder=%ld iMoreSpaces=%ld\n",
              __LINE__, static_cast<int64_t>(centrePos), static_cast<int64_t>(rightPos), width / 2, fill, beforeCentre,
              afterRight, more);
        out.AppendRange(line, 0, centrePos);
        spaces(fill);
        // The + 3 leaves out the alignment command itself, now replaced by the spaces.
        out.AppendRange(line, centrePos + 3, rightPos - centrePos - 3);
        spaces(more);
        out.AppendRange(line, rightPos + 3, n - rightPos - 3);
    } else if (centre && !right && beforeCentre >= 1) {
        const int64_t fill = width / 2 - beforeCentre - (columns - beforeCentre) / 2;
        Trace(tr, T_Dev_prt, 1000,
              " Dev_Ptr        [%9d] : PostProcessParse: centre=%ld iHalfLineLength=%ld iFillWithSpaces=%ld "
              "iCharsLeftOfCenter=%ld\n",
              __LINE__, static_cast<int64_t>(centrePos), width / 2, fill, beforeCentre);
        out.AppendRange(line, 0, centrePos);
        spaces(fill);
        out.AppendRange(line, centrePos + 3, n - centrePos - 3);
    } else if (right && !centre && beforeRight >= 1) {
        Trace(tr, T_Dev_prt, 1000, " Dev_Ptr        [%9d] : PostProcessParse: right=%ld iMoreSpaces=%ld\n", __LINE__,
              static_cast<int64_t>(rightPos), width - columns);
        out.AppendRange(line, 0, rightPos);
        // Fills up so that the right part ends in the last column: "AB" and "GH" on 44 columns get
        // 40 spaces between them.
        spaces(width - columns);
        out.AppendRange(line, rightPos + 3, n - rightPos - 3);
    } else {
        return; // the printer's own alignment stays
    }
    line = std::move(out);
}
