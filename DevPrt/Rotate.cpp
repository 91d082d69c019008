// Rotated printing: RotatePrint turns a station's printing by 180 degrees at once (a printer mode) or
// collects the text of a 90-degree rotation in the line buffer until the call that goes back to
// normal, which prints the collected lines as one block: in a page whose print direction is turned
// on printers with a page mode, otherwise transposed by this service into bands that the printer
// prints column by column in its rotated character mode.
//
// Threads: the application's thread. The line buffer and the glyph flags are read under the
// rendering lock, which is let go before anything is sent.
#include "DevPrt/SO_PrinterDevice.h"

#include "DevPrt/PrtHelpers.h"
#include "DevPrt/StatusEvents.h"
#include "comm/buffers.h"
#include "core/opos.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <new>

namespace {

// The feeds around a line of k times the normal height (k = 2 to 8) in a turned page.
constexpr uint8_t kFeedBefore[] = {21, 45, 61, 88, 111, 134, 156};
constexpr uint8_t kFeedAfter[] = {34, 38, 42, 45, 48, 51, 54};

// Adds in 64 bits and pins the result to the int32_t range, so a very long block leaves the sum at
// INT32_MAX instead of overflowing.
void AddClamped(int32_t& sum, int64_t extra)
{
    sum = static_cast<int32_t>(std::clamp<int64_t>(int64_t{sum} + extra, INT32_MIN, INT32_MAX));
}

} // namespace

// Gives the bytes that switch the slip station's glyphs before a rotated block (end false) or
// after it (end true). Any other station gets an empty vector, so callers can append the result
// without a test.
std::vector<uint8_t> SO_PrinterDevice::GlyphReselection(int32_t station, bool end) const
{
    std::vector<uint8_t> out;
    if (station != kStationSlip)
        return out;
    const int32_t type = m_myPrinter_type;
    const int32_t cs = CharacterSet.load();
    bool loaded999 = false, loaded858 = false;
    {
        CCritSecLock lock(&m_Renderer.m_RenderLock, __func__, __LINE__);
        loaded999 = m_Renderer.m_bGlyphs999Loaded;
        loaded858 = m_Renderer.m_bGlyphs858Loaded;
    }
    // ESC % 0 turns user-defined characters off and ESC t 1 selects code page 1; ESC % 3 has its
    // lowest bit set and turns them on again.
    static constexpr uint8_t kStart[] = {0x1B, 0x25, 0x00, 0x1B, 0x74, 0x01};
    static constexpr uint8_t kEnd[] = {0x1B, 0x25, 0x03};
    const uint8_t* first = end ? kEnd : kStart;
    const uint8_t* last = end ? std::end(kEnd) : std::end(kStart);
    if (PrinterTypeHas(type, PrinterCap::kOlderCommands) && ((cs == 999 && loaded999) || (cs == 858 && loaded858)))
        out.insert(out.end(), first, last);
    if (PrinterTypeHas(type, PrinterCap::kOlderCommands) && PrinterTypeHas(type, PrinterCap::kSlip) && (cs == 999 || cs == 858))
        out.insert(out.end(), first, last);
    return out;
}

// The exchange reads the old state and clears it in one step, so the reset bytes match the
// rotation that was really on, and a second call passes 0.
std::vector<uint8_t> SO_PrinterDevice::EndRotation()
{
    m_bBarcodeRotation = 0;
    m_bRotationStore = 0;
    return prtevents::RotationResetBytes(m_merkRotate.exchange(0));
}

// Checks everything first, then records the rotation in m_merkRotate: 0 none, 1 right 90, 2 for
// 180 degrees, 4 left 90, and 7 for left 90 made from upside-down lines. RotateToNormal and the
// block builders choose their path from this value.
int32_t SO_PrinterDevice::RotatePrint(int32_t station, int32_t rotation)
{
    COposTrace* const tr = Tr();
    Trace(tr, T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : RotatePrint: Station=%ld Rotation=%ld\n", __LINE__, station,
          rotation);
    ResultCode = OPOS_SUCCESS;
    auto refuse = [&](const char* why) {
        Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : RotatePrint : %s\n", __LINE__, why);
        return Answer(OPOS_E_ILLEGAL);
    };
    if (const int32_t refused = RefuseUnusable("RotatePrint"))
        return Answer(refused);
    if (m_myPageModeControl.load())
        return refuse(" Not available in Page Mode.");
    if (!m_myTransControl.load())
        if (const int32_t rc = CheckStation(station); rc != OPOS_SUCCESS)
            return Answer(rc);
    if (m_myBegInsertion.load() || m_myBegRemoval.load())
        return refuse("insertion or removal under way");
    if (station == kStationReceipt && !CapRecPresent.load())
        return refuse("no ReceiptStation");
    if (station == kStationSlip && !CapSlpPresent.load())
        return refuse("no SlipStation");
    if (station != kStationReceipt && station != kStationSlip)
        return refuse("Parameter:Station");
    const bool barcode = (rotation & kRotateBarcode) != 0;
    if (barcode) {
        // The flag is taken off so that the tests below see the bare rotation. If it stayed, a
        // call for normal that carries it would be refused as "Already rotated".
        rotation &= ~kRotateBarcode;
        Trace(tr, T_Dev_prt, 500, " Dev_Ptr        [%9d] : RotatePrint: Rotation ORed PTR_RP_BARCODE\n", __LINE__);
    }
    // One rotation has to be ended by a call for normal before another starts; otherwise lines
    // collected for one direction would be printed in the other.
    if (m_merkRotate.load() != 0 && rotation != kRotateNormal)
        return refuse("Already rotated");
    switch (rotation) {
    case kRotateNormal: break;
    case kRotateRight90:
        if (!CapRecRight90.load())
            return refuse("no RecRight90");
        break;
    case kRotateLeft90:
        if (!CapRecLeft90.load())
            return refuse("no RecLeft90");
        break;
    case kRotate180:
        if (!CapRecRotate180.load())
            return refuse("no RecRotate180");
        break;
    default: return refuse("Parameter:Rotation");
    }

    // Going back leaves before the barcode flags are set; EndRotation clears them on that path.
    if (rotation == kRotateNormal)
        return RotateToNormal(station);

    // Every check passed: now the barcode flags follow the call.
    const int32_t barcodeFlags = barcode && station == kStationReceipt && m_RotationCapBits != 0 ? 1 : 0;
    m_bBarcodeRotation = barcodeFlags;
    m_bRotationStore = barcodeFlags;

    // State 2 shares no bit with 1 | 4, so the later call for normal builds no block and only
    // appends the closing commands.
    if (rotation == kRotate180) {
        m_merkRotate = 2;
        return Answer(SendRouter(station, 0, true, {0x1B, 0x7B, 0x01}));
    }

    const int32_t type = m_myPrinter_type;
    const bool page = HasPageMode();
    std::vector<uint8_t> start;
    // Without a page mode, the line feed ends whatever line the printer still holds, so that the
    // mode commands after it begin on a fresh line.
    if (!page)
        start.push_back(0x0A);
    if (rotation == kRotateRight90) {
        if (!page)
            start.insert(start.end(), {0x1B, 0x56, 0x01, 0x1B, 0x61, 0x02});
        const std::vector<uint8_t> glyphs = GlyphReselection(station, false);
        start.insert(start.end(), glyphs.begin(), glyphs.end());
        m_merkRotate = 1;
    } else if (!page && PrinterTypeHas(type, PrinterCap::kUpsideDownLines)) {
        // Upside-down printing (180 degrees) plus the 90-degree clockwise turn makes 270 degrees
        // clockwise, which is left 90.
        start.insert(start.end(), {0x1B, 0x7B, 0x01, 0x1B, 0x56, 0x01});
        // 7 contains the bits 1 and 4, so RotateToNormal treats it as a 90-degree rotation, while
        // TransposedBlock can still tell it from plain 1 or 4.
        m_merkRotate = 7;
    } else {
        if (!page)
            start.insert(start.end(), {0x1B, 0x12});
        const std::vector<uint8_t> glyphs = GlyphReselection(station, false);
        start.insert(start.end(), glyphs.begin(), glyphs.end());
        m_merkRotate = 4;
    }
    // the start waits for the block
    m_RotateStartCommands = std::move(start);
    return Answer(OPOS_SUCCESS);
}

// Builds the block, if one was collected, and puts the commands that end the rotation behind it in
// the same send. The lines are cleared only once their text is in the command, so a slip paper
// timeout loses nothing.
int32_t SO_PrinterDevice::RotateToNormal(int32_t station)
{
    COposTrace* const tr = Tr();
    {
        CCritSecLock lock(&m_Renderer.m_RenderLock, __func__, __LINE__);
        // The width is taken now, not when the rotation began: TransposedBlock picks its font and
        // line feed from it.
        m_Renderer.m_myRotatePrintStore.width = RecLineChars.load();
    }
    if (m_myStation.load() == kStationSlip && VerifySlipPaper(true, 0) == OPOS_E_TIMEOUT) {
        ResultCodeExtended = OPOS_EPTR_SLP_EMPTY;
        return Answer(OPOS_E_EXTENDED); // the collected lines wait for the next call
    }
    std::vector<uint8_t> command;
    // Print time that TransposedBlock adds up for SendRouter; it stays 0 for a page or when there
    // is no block.
    int32_t extra = 0;
    const int32_t state = m_merkRotate.load();
    // True for the states 1, 4 and 7; with 0 or 2 no text was collected for a block.
    if (state & (1 | 4)) {
        try {
            if (HasPageMode()) {
                Trace(tr, T_Dev_prt, 500, " Dev_Ptr        [%9d] : going normal from R90, or L90 page mode\n", __LINE__);
                command = RotatedPage();
            } else {
                Trace(tr, T_Dev_prt, 500, " Dev_Ptr        [%9d] : going normal from R90, or L90 rotation legacy\n",
                      __LINE__);
                // The rotated character mode has to be on before the block arrives, because the
                // transposed columns only read correctly in that mode.
                if (!m_RotateStartCommands.empty())
                    SendRouter(station, 0, true, m_RotateStartCommands);
                const StationModel& model = station == kStationSlip ? SlipModel() : ReceiptModel();
                if (model.SidewaysMaxLines <= 0) {
                    Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : RotatePrint : SidewaysMaxLines=%ld\n", __LINE__,
                          model.SidewaysMaxLines);
                    return Answer(OPOS_E_ILLEGAL); // the lines and the rotation stay
                }
                command = TransposedBlock(model, extra);
            }
        } catch (const std::exception&) {
            Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : RotatePrint: exception caught in rotate print processing\n",
                  __LINE__);
            return Answer(OPOS_E_FAILURE);
        }
    }
    // The text is already copied into the command, so the buffer can be emptied for the next
    // rotation.
    ClearLines();
    // Back to normal whatever the barcode flags: a printer left rotated would collect every later
    // text and print none of it.
    const std::vector<uint8_t> reset = EndRotation();
    // The reset goes behind the block, so the printer finishes the turned text before it leaves
    // the mode.
    command.insert(command.end(), reset.begin(), reset.end());
    const std::vector<uint8_t> glyphs = GlyphReselection(station, true);
    command.insert(command.end(), glyphs.begin(), glyphs.end());
    Trace(tr, T_Dev_prt, 500, " Dev_Ptr        [%9d] : RotatePrint:PTR_RP_NORMAL done\n", __LINE__);
    if (command.empty())
        return Answer(OPOS_SUCCESS);
    const int32_t rc = SendRouter(station, extra, true, std::move(command));
    if (rc != OPOS_SUCCESS)
        m_merkRotate = 0;
    return Answer(rc);
}

// Builds one complete page: page mode on, print area, direction, the lines with their feeds, and a
// form feed that prints it. The direction comes from m_merkRotate, which must still hold the
// rotation on entry.
std::vector<uint8_t> SO_PrinterDevice::RotatedPage()
{
    COposTrace* const tr = Tr();
    std::vector<uint8_t> out;
    CCritSecLock lock(&m_Renderer.m_RenderLock, __func__, __LINE__);
    CLineBuffer& store = m_Renderer.m_myRotatePrintStore;
    // Closes a line that has not been ended yet, so that its text counts as a row.
    store.FlushLineIfNotEmpty();
    const size_t rows = store.GetLineCount();
    // The state is left alone here, so EndRotation still sees the rotation and can reset it.
    if (rows == 0) {
        Trace(tr, T_Dev_prt, 500, " Dev_Ptr        [%9d] : RotatePrint: exiting rotation - nothing to print.\n",
              __LINE__);
        return out;
    }
    // Bit 0 of the ESC ! mode selects the smaller font, which changes the width of each line in
    // dots.
    const bool small = (m_Renderer.m_EscPrintMode.load() & 1) != 0;
    int64_t widest = 0;
    for (size_t r = 0; r < rows; ++r)
        widest = std::max<int64_t>(widest, store.GetLineCopy(r).GetWidthInDots(small));
    // In a turned page the text runs along the paper, so the widest line sets the height of the
    // area. With RecSidewaysMaxChars = 40 the limit is 520 dots: a 600-dot line gives 520, sent as
    // 08 02. The clamp to 0xFFFF keeps the value within its two bytes.
    const int64_t dy = std::clamp<int64_t>(std::min<int64_t>(widest, int64_t{RecSidewaysMaxChars.load()} * 13), 0, 0xFFFF);
    // ESC L enters page mode; ESC W sets the area from origin 0, 0 with a width of 0x0240 = 576
    // dots and the height dy.
    out = {0x1B, 0x4C, 0x1B, 0x57, 0x00, 0x00, 0x00, 0x00, 0x40, 0x02, static_cast<uint8_t>(dy & 0xFF),
           static_cast<uint8_t>(dy >> 8)};
    ChangeCharacterSet(CharacterSet.load(), m_myPrinter_type, out, m_bISZQ7X != 0);
    // ESC T 3 prints from top to bottom for right 90, ESC T 1 from bottom to top for left 90.
    out.insert(out.end(), {0x1B, 0x54, static_cast<uint8_t>((m_merkRotate.load() & 1) ? 3 : 1)});
    // Cleared only after the direction was read. EndRotation then passes 0 to RotationResetBytes,
    // as the form feed at the end already returns the printer to standard mode.
    m_merkRotate = 0;
    out.insert(out.end(), {0x1B, 0x21, static_cast<uint8_t>(m_Renderer.m_EscPrintMode.load())});
    for (size_t r = 0; r < rows; ++r) {
        const CAttributeText line = store.GetLineCopy(r);
        const int32_t k = line.GetHeightInDots() / 24;
        // Guards the table index: a height below 48 dots or from 216 dots up has no entry and gets
        // the plain feed of 27.
        const bool tall = k >= 2 && k <= 8;
        if (tall && line.GetHeightInDots() > 24 && !line.isBCLine)
            out.insert(out.end(), {0x1B, 0x4A, kFeedBefore[k - 2]});
        EmitAttributedLine(line, out);
        out.insert(out.end(), {0x1B, 0x4A, static_cast<uint8_t>(tall ? kFeedAfter[k - 2] : 27), 0x1B, 0x4A, 0x00});
    }
    // In page mode the form feed prints the page and goes back to standard mode.
    out.push_back(0x0C);
    TraceHexData("RotatePrint page", out.data(), out.size(), tr);
    return out;
}

// Writes each text column as a printed line, in bands of at most n rows, because a printed line
// has room for only that many turned characters. For the rows "AB" and "CD" in one band, state 1
// gives "CA", "DB" and state 4 gives "BD", "AC". The printing time is added to extra.
std::vector<uint8_t> SO_PrinterDevice::TransposedBlock(const StationModel& model, int32_t& extra)
{
    COposTrace* const tr = Tr();
    CCritSecLock lock(&m_Renderer.m_RenderLock, __func__, __LINE__);
    CLineBuffer& store = m_Renderer.m_myRotatePrintStore;
    if (model.SidewaysMaxLines <= 0)
        return {};
    const size_t n = static_cast<size_t>(model.SidewaysMaxLines);
    store.FlushLineIfNotEmpty();
    const int32_t state = m_merkRotate.load();
    const int32_t type = m_myPrinter_type;
    const bool bigSlip = m_myStation.load() == kStationSlip && PrinterTypeHas(type, PrinterCap::kStandardSlip) && state == 1;
    // Mirrored rows would leave the first text line alone in a short band: with 5 rows and n = 4,
    // the band printed first would hold row 0 only. Padding to 8 rows puts rows 0 to 3 there and
    // the blank ones in the last band. The loop relies on FlushLine adding a line even when it is
    // empty.
    if ((state == 7 || bigSlip) && store.GetLineCount() % n != 0) {
        Trace(tr, T_Dev_prt, 500, " Dev_Ptr        [%9d] : RotatePrint: Big Expr\n", __LINE__);
        while (store.GetLineCount() % n != 0)
            store.FlushLine();
    }
    const size_t rows = store.GetLineCount();
    // Only the printing characters are turned: the command bytes the translation put into a line
    // (character set, print mode, line spacing) go in front of the block as they are, so that no
    // command is cut into columns.
    std::vector<uint8_t> commands;
    // For each row, the positions of its printing characters; columns are counted through this
    // list, so commands inside a line do not shift the grid.
    std::vector<std::vector<size_t>> printing(rows);
    size_t columns = 0;
    for (size_t r = 0; r < rows; ++r) {
        const CAttributeText line = store.GetLineCopy(r);
        for (size_t i = 0; i < line.Length(); ++i) {
            if (line.WordAt(i) & attr::kCommand)
                commands.push_back(line.GetByteAt(i));
            else
                printing[r].push_back(i);
        }
        columns = std::max(columns, printing[r].size());
    }
    // Rounded up, so a remainder gets its own band: 5 rows with n = 4 make 2 bands.
    const size_t bands = (rows + n - 1) / n;
    const int32_t feed = store.width == 56 ? 10 : model.Normal.SidewaysLineFeedUnits;
    const bool reverseRows = state == 1 || state == 7;
    // State 1 mirrors only the rows, state 4 only the columns, and state 7 both.
    const bool reverseColumns = state != 1;

    std::vector<uint8_t> out = std::move(commands);
    const std::vector<uint8_t> font = handleRecLineChars(store.width);
    out.insert(out.end(), font.begin(), font.end());
    CAttributeText band;
    // The test before the decrement lets the unsigned counter run down to 0 and skips the loop
    // when there are no rows.
    for (size_t b = bands; b-- > 0;) {
        for (size_t c = 0; c < columns; ++c) {
            for (size_t r = b * n; r < b * n + n && r < rows; ++r) {
                const size_t row = reverseRows ? rows - 1 - r : r;
                const size_t column = reverseColumns ? columns - 1 - c : c;
                // A row shorter than the longest one yields an empty character here, which becomes
                // a space without attributes; leaving it out would move the rest of the printed
                // line sideways.
                const CAttributeText ch = column < printing[row].size()
                                              ? store.GetCharacter(row, printing[row][column])
                                              : CAttributeText();
                if (ch.IsEmpty())
                    band.AppendCharWithFlags(0, ' ');
                else
                    band.AppendRange(ch, 0, 1);
                AddClamped(extra, model.PrintTimeChar);
            }
            // A feed of 0 means the printer's own line spacing; otherwise ESC J prints the line
            // and advances by exactly that many units. The temporary vector lives until the call
            // returns, so its pointer stays valid.
            if (feed == 0)
                band.AppendChar(0x0A);
            else
                band.AppendBytes(std::vector<uint8_t>{0x1B, 0x4A, static_cast<uint8_t>(feed)}.data(), 3);
            AddClamped(extra, model.PrintTimeNewline);
        }
        Trace(tr, T_Dev_prt, 1000, " Dev_Ptr        [%9d] : expand attributes\n", __LINE__);
        // Each band is turned into printer bytes on its own and then emptied, so the next one
        // starts without old characters.
        EmitAttributedLine(band, out);
        band = CAttributeText();
    }
    return out;
}
