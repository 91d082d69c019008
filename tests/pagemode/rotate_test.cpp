// Rotated printing: RotatePrint's checks and start commands, the block of a 90-degree rotation as a
// turned page or transposed into bands, and what reaches the printer.
#include "tests/output/output_fixture.h"
#include "tests/pagemode/rotation_grid.h"
#include "tests/text/text_support.h"

#include <functional>
#include <random>
#include <string>

using texttest::Normal;

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
using P = SO_PrinterDevice;

// A printer of `type` ready for rotated printing on the receipt: the three rotations, 42 x 40 sideways,
// a column ended by 0A.
void SetUpRotation(P& p, int32_t type)
{
    texttest::SetUpForText(p, type);
    // RotatePrint checks these capabilities. The receipt's also decide for the slip, so setting
    // them here opens both stations.
    p.CapRecRight90 = p.CapRecLeft90 = p.CapRecRotate180 = 1;
    p.RecSidewaysMaxChars = 42;
    // Both stations get the same sideways size, so that a row can rotate on either one. With zero
    // feed units a column ends in 0A; any other value used here gives a 1B 4A feed instead.
    for (StationModel* m : {&p.ReceiptModel(), &p.SlipModel()}) {
        m->SidewaysMaxChars = 42;
        m->SidewaysMaxLines = 40;
        m->Normal.SidewaysLineFeedUnits = 0;
    }
}

// The text of the lines collected so far, without their attributes. Copies are read, so the store
// stays as it is for the block built later.
Lines Stored(P& p)
{
    Lines out;
    for (size_t i = 0; i < p.m_Renderer.m_myRotatePrintStore.GetLineCount(); ++i)
        out.push_back(p.m_Renderer.m_myRotatePrintStore.GetLineCopy(i).GetText());
    return out;
}

// One scenario on the shared printer. `state` prepares it before the simulator's log is emptied,
// and `received` covers everything sent while `call` runs, including the calls nested in it: "180,
// then normal" lists the 1B 7B 01 of its first step too.
struct Row {
    const char* what;
    int32_t type = 0;
    std::function<void(P&, sim::Simulator&)> state = nullptr;
    std::function<int32_t(P&)> call;
    int32_t result = OPOS_SUCCESS;
    std::vector<std::string> received = {}; // of the last call
    std::function<void(P&)> after = nullptr;
};

// The flags and the rotation state as one text.
std::string RotationState(const P& p)
{
    // One string holds all three values, so that a single comparison shows them together. State 0
    // is no rotation, 1 right, 2 upside down, 4 left, and 7 left on type 7.
    return "state " + std::to_string(p.m_merkRotate.load()) + " barcode " +
           std::to_string(p.m_bBarcodeRotation.load()) + " store " + std::to_string(p.m_bRotationStore.load());
}

// The rotation argument is 1 for normal, 257 (0x101) for right, 258 (0x102) for left and 259
// (0x103) for 180 degrees. 0x1000 adds barcodes and 0x2000 bitmaps, the latter refused here. A
// 90-degree rotation only collects until it is ended, so its rows expect nothing received; 180
// degrees needs no collecting and goes out at once.
const Row kRows[] = {
    {.what = "normal while not rotated", .state = [](auto& p, auto&) { rotatetest::Fill(p.m_Renderer.m_myRotatePrintStore, {"x"}); },
     .call = [](auto& p) { return p.RotatePrint(2, 1); }, .received = {"1B 61 00"},
     .after = [](auto& p) { EXPECT_EQ(p.m_Renderer.m_myRotatePrintStore.GetLineCount(), 0u); }},
    {.what = "right 90 on type 0: stored, nothing sent", .call = [](auto& p) { return p.RotatePrint(2, 257); },
     .after =
         [](auto& p) {
             // The start commands are kept, not sent. They go out in front of the block when the
             // rotation ends.
             EXPECT_EQ(sim::Hex(p.m_RotateStartCommands), "0A 1B 56 01 1B 61 02");
             EXPECT_EQ(RotationState(p), "state 1 barcode 0 store 0");
         }},
    {.what = "left 90 on type 7", .type = 7, .call = [](auto& p) { return p.RotatePrint(2, 258); },
     .after =
         [](auto& p) {
             // This type gets its left turn from two commands, upside down (1B 7B 01) and a right
             // turn (1B 56 01). It has a state of its own, 7, because its block is ordered
             // differently from that of state 4.
             EXPECT_EQ(sim::Hex(p.m_RotateStartCommands), "0A 1B 7B 01 1B 56 01");
             EXPECT_EQ(p.m_merkRotate.load(), 7);
         }},
    {.what = "left 90 on type 3", .type = 3, .call = [](auto& p) { return p.RotatePrint(2, 258); },
     .after =
         [](auto& p) {
             // Here a single command, 1B 12, turns left, and the state is the ordinary 4.
             EXPECT_EQ(sim::Hex(p.m_RotateStartCommands), "0A 1B 12");
             EXPECT_EQ(p.m_merkRotate.load(), 4);
         }},
    {.what = "right 90 on type 11: page mode, no start command", .type = 11,
     .call = [](auto& p) { return p.RotatePrint(2, 257); },
     .after = [](auto& p) { EXPECT_TRUE(p.m_RotateStartCommands.empty()); }},
    {.what = "180 is sent at once", .call = [](auto& p) { return p.RotatePrint(2, 259); }, .received = {"1B 7B 01"},
     .after = [](auto& p) { EXPECT_EQ(p.m_merkRotate.load(), 2); }},
    {.what = "180, then normal",
     .call =
         [](auto& p) {
             // Normal after 180 degrees first ends the line and then switches upside-down printing
             // off, as 1B 7B takes effect only at the start of a line.
             EXPECT_EQ(p.RotatePrint(2, 259), OPOS_SUCCESS);
             return p.RotatePrint(2, 1);
         },
     .received = {"1B 7B 01", "'\n'", "1B 7B 00", "1B 61 00"},
     .after = [](auto& p) { EXPECT_EQ(p.m_merkRotate.load(), 0); }},
    {.what = "barcode flag on type 11 (a barcode-rotation mask)", .type = 11,
     .state = [](auto& p, auto&) { p.m_RotationCapBits = 0x103; },
     .call = [](auto& p) { return p.RotatePrint(2, 257 + 0x1000); },
     .after = [](auto& p) { EXPECT_EQ(RotationState(p), "state 1 barcode 1 store 1"); }},
    {.what = "barcode flag on type 0 (no mask)", .call = [](auto& p) { return p.RotatePrint(2, 257 + 0x1000); },
     .after = [](auto& p) { EXPECT_EQ(RotationState(p), "state 1 barcode 0 store 0"); }},
    {.what = "barcode flag on the slip", .type = 11, .state = [](auto& p, auto&) { p.m_RotationCapBits = 0x103; },
     .call = [](auto& p) { return p.RotatePrint(4, 258 + 0x1000); },
     .after = [](auto& p) { EXPECT_EQ(RotationState(p), "state 4 barcode 0 store 0"); }},
    {.what = "257 twice: refused, the first's flags kept", .type = 11,
     .state = [](auto& p, auto&) { p.m_RotationCapBits = 0x103; },
     .call =
         [](auto& p) {
             // The first call sets barcode and store to 1. The second asks for the same rotation
             // without the flag; it is refused and must not clear them.
             EXPECT_EQ(p.RotatePrint(2, 257 + 0x1000), OPOS_SUCCESS);
             return p.RotatePrint(2, 257);
         },
     .result = OPOS_E_ILLEGAL, .after = [](auto& p) { EXPECT_EQ(RotationState(p), "state 1 barcode 1 store 1"); }},
    {.what = "the bitmap flag", .call = [](auto& p) { return p.RotatePrint(2, 257 + 0x2000); },
     .result = OPOS_E_ILLEGAL, .after = [](auto& p) { EXPECT_EQ(RotationState(p), "state 0 barcode 0 store 0"); }},
    {.what = "rotation 2", .call = [](auto& p) { return p.RotatePrint(2, 2); }, .result = OPOS_E_ILLEGAL},
    {.what = "station 1", .call = [](auto& p) { return p.RotatePrint(1, 257); }, .result = OPOS_E_ILLEGAL},
    {.what = "without the capability (the receipt's, for the slip too)",
     .state = [](auto& p, auto&) { p.CapRecLeft90 = 0; p.CapSlpLeft90 = 1; },
     .call = [](auto& p) { return p.RotatePrint(4, 258); }, .result = OPOS_E_ILLEGAL},
    {.what = "in page mode", .state = [](auto& p, auto&) { p.m_myPageModeControl = 1; },
     .call = [](auto& p) { return p.RotatePrint(2, 257); }, .result = OPOS_E_ILLEGAL,
     .after = [](auto& p) { p.m_myPageModeControl = 0; }},
    {.what = "not enabled", .state = [](auto& p, auto&) { p.DeviceEnabled = 0; },
     .call = [](auto& p) { return p.RotatePrint(2, 257); }, .result = OPOS_E_DISABLED},
    {.what = "a refusal changes no flag", .type = 11, .state = [](auto& p, auto&) { p.m_RotationCapBits = 0x103; },
     .call =
         [](auto& p) {
             // The 180-degree rotation has already been sent when the second call is refused, so
             // its 1B 7B 01 is still expected, along with its state and flags.
             EXPECT_EQ(p.RotatePrint(2, 259 + 0x1000), OPOS_SUCCESS);
             return p.RotatePrint(2, 258);
         },
     .result = OPOS_E_ILLEGAL, .received = {"1B 7B 01"},
     .after = [](auto& p) { EXPECT_EQ(RotationState(p), "state 2 barcode 1 store 1"); }},
    // the blocks
    {.what = "transposed bands on type 0",
     .call =
         [](auto& p) {
             EXPECT_EQ(p.RotatePrint(2, 258), OPOS_SUCCESS);
             EXPECT_EQ(Normal(p, 2, "ab\ncd\nef\n"), OPOS_SUCCESS);
             EXPECT_EQ(Stored(p), (Lines{"ab", "cd", "ef"}));
             // Lowered only after the lines are collected: the band height is read when the
             // rotation ends. With two lines a band, "ef" forms the last band and is printed first
             // as "f", "e"; then "ab" and "cd" give "bd", "ac". The last line feed in the expected
             // text belongs to the reset.
             p.ReceiptModel().SidewaysMaxLines = 2;
             return p.RotatePrint(2, 1);
         },
     .received = {"'\n'", "1B 12", "1B 21 00", "'f\ne\nbd\nac\n\n'", "1B 56 00", "1B 7B 00", "1B 61 00"},
     .after = [](auto& p) { EXPECT_EQ(RotationState(p), "state 0 barcode 0 store 0"); }},
    {.what = "no sideways lines: the start is sent, the lines and the rotation stay",
     .call =
         [](auto& p) {
             EXPECT_EQ(p.RotatePrint(2, 257), OPOS_SUCCESS);
             EXPECT_EQ(Normal(p, 2, "ab\n"), OPOS_SUCCESS);
             // Zero lines a band leaves no way to build the block. The start commands have been
             // sent by then, but the collected line and state 1 must survive the refusal.
             p.ReceiptModel().SidewaysMaxLines = 0;
             return p.RotatePrint(2, 1);
         },
     .result = OPOS_E_ILLEGAL, .received = {"'\n'", "1B 56 01", "1B 61 02"},
     .after =
         [](auto& p) {
             EXPECT_EQ(Stored(p), (Lines{"ab"}));
             EXPECT_EQ(p.m_merkRotate.load(), 1);
         }},
    {.what = "a transposing printer with a barcode mask ends reset", .type = 9,
     .state = [](auto& p, auto&) { p.m_RotationCapBits = 0x103; },
     .call =
         [](auto& p) {
             // The mask lets the barcode flag through, so the store flag is set as well, although
             // this type transposes its text. Both have to be back at 0 at the end.
             EXPECT_EQ(p.RotatePrint(2, 257 + 0x1000), OPOS_SUCCESS);
             EXPECT_EQ(Normal(p, 2, "ab\n"), OPOS_SUCCESS);
             return p.RotatePrint(2, 1);
         },
     .received = {"'\n'", "1B 56 01", "1B 61 02", "1B 21 00", "'a\nb\n\n'", "1B 56 00", "1B 61 00"},
     .after =
         [](auto& p) {
             EXPECT_EQ(RotationState(p), "state 0 barcode 0 store 0");
             // If the store flag had stayed set, this line would land in the store instead of
             // being printed. It is sent after the received bytes were compared, so it does not
             // disturb them.
             EXPECT_EQ(Normal(p, 2, "cd\n"), OPOS_SUCCESS);
             EXPECT_EQ(p.m_Renderer.m_myRotatePrintStore.GetLineCount(), 0u) << "later text is printed, not collected";
         }},
    {.what = "the turned page on type 11", .type = 11,
     .call =
         [](auto& p) {
             // A type that turns the page itself needs no start commands. The depth is 1A 00, 26
             // dots, for two characters of 13 dots, and left is direction 1B 54 01.
             EXPECT_EQ(p.RotatePrint(2, 258), OPOS_SUCCESS);
             EXPECT_EQ(Normal(p, 2, "ab\n"), OPOS_SUCCESS);
             return p.RotatePrint(2, 1);
         },
     .received = {"1B 4C", "1B 57 00 00 00 00 40 02 1A 00", "1B 25 00", "1B 74 00", "1B 54 01", "1B 21 00",
                  "1B 21 00", "'ab'", "1B 4A 1B", "1B 4A 00", "0C", "1B 61 00"},
     .after = [](auto& p) { EXPECT_EQ(p.m_merkRotate.load(), 0); }},
    {.what = "glyph re-selection on the slip of type 1", .type = 1,
     .state =
         [](auto& p, auto&) {
             p.CharacterSet = 999;
             p.m_myStation = kStationSlip;
             p.CapSlpPresent = 1;
         },
     .call = [](auto& p) { return p.RotatePrint(4, 257); },
     .after =
         [](auto& p) {
             // On this slip the start commands also carry the character selection, 1B 25 00 1B 74
             // 01, behind the rotation.
             EXPECT_EQ(sim::Hex(p.m_RotateStartCommands), "0A 1B 56 01 1B 61 02 1B 25 00 1B 74 01");
             EXPECT_EQ(sim::Hex(p.GlyphReselection(kStationSlip, true)), "1B 25 03");
             // Once the glyphs count as loaded, the selection is given twice. The receipt gets
             // none, even with the same character set.
             p.m_Renderer.m_bGlyphs999Loaded = true;
             EXPECT_EQ(sim::Hex(p.GlyphReselection(kStationSlip, true)), "1B 25 03 1B 25 03");
             EXPECT_EQ(sim::Hex(p.GlyphReselection(kStationReceipt, true)), "");
             // The printer is shared by the rows, so the station is put back.
             p.m_myStation = kStationReceipt;
         }},
};

class Rotation : public outputtest::OutputSim {
protected:
    void SetUp() override { Open(false); }
};

// The fixture's printer serves for the whole table, and many rows end with a rotation still
// active. What a row can leave behind is therefore reset before the next one starts.
TEST_F(Rotation, Table)
{
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        SO_PrinterDevice& p = printer;
        SetUpRotation(p, r.type);
        outputtest::ReadyToPrint(p);
        // Written directly instead of through RotatePrint(2, 1), which would print the collected
        // lines and send the reset commands.
        p.m_merkRotate = 0;
        p.m_bBarcodeRotation = p.m_bRotationStore = 0;
        p.m_RotationCapBits = 0;
        p.m_RotateStartCommands.clear();
        p.ClearLines();
        sim.SetPrinterType(r.type);
        sim.SetState({});
        // Runs after the resets, which would otherwise wipe out what it sets, such as the barcode
        // mask.
        if (r.state)
            r.state(p, sim);
        // Comes after the state is prepared, so that only bytes sent by `call` are compared.
        sim.ClearLog();
        EXPECT_EQ(r.call(p), r.result);
        // Compared before `after` runs, since some of those hooks print and so replace ResultCode.
        EXPECT_EQ(p.ResultCode.load(), r.result);
        EXPECT_EQ(texttest::ReceivedAs(sim.Received(), r.type), r.received);
        if (r.after)
            r.after(p);
    }
}

// ---------------------------------------------------------------- the blocks without a printer

// The block of `lines` in rotation state `state`, n lines a band, as column lines.
Lines Transpose(const Lines& lines, int32_t state, int32_t n, int32_t type = 0)
{
    // The block is only built, not sent, so the printer needs no port. The state is set directly
    // and RotatePrint's checks are bypassed.
    SO_PrinterDevice p{nullptr};
    SetUpRotation(p, type);
    p.ReceiptModel().SidewaysMaxLines = n;
    rotatetest::Fill(p.m_Renderer.m_myRotatePrintStore, lines);
    p.m_merkRotate = state;
    int32_t extra = 0;
    return rotatetest::ColumnLines(p.TransposedBlock(p.ReceiptModel(), extra), type);
}

// A band takes n collected lines and prints them column by column. Which band, row or column comes
// first depends on the state.
TEST(RotationBlocks, BandsAndDirections)
{
    struct Case {
        const char* what;
        Lines lines;
        int32_t state, n;
        Lines columns;
    };
    // State 4 keeps the row order and takes the columns from the last: "ab", "cd" give "bd", "ac".
    // State 1 takes the rows from the last and the columns from the first: "eca", "fdb". State 7
    // reverses rows and columns and prints the first band first; an empty row fills up the band of
    // "ef", hence " f", " e".
    const Case cases[] = {
        // three rows in bands of two: the last band first, the columns from the last
        {"left, rows 3, n 2", {"ab", "cd", "ef"}, 4, 2, {"f", "e", "bd", "ac"}},
        {"right: rows from the last", {"ab", "cd", "ef"}, 1, 3, {"eca", "fdb"}},
        {"left on types 2 and 7: both reversed, padded to whole bands", {"ab", "cd", "ef"}, 7, 2, {"db", "ca", " f", " e"}},
        {"ragged lines are filled with spaces", {"abc", "d"}, 4, 2, {"c ", "b ", "ad"}},
        {"nothing collected", {}, 4, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Transpose(c.lines, c.state, c.n), c.columns);
    }
}

// A command must not be spread over columns like text. The commands found in the lines are moved
// whole to the front of the block, before the font is selected.
TEST(RotationBlocks, CommandsOfTheLinesGoInFrontWhole)
{
    SO_PrinterDevice p{nullptr};
    SetUpRotation(p, 0);
    p.ReceiptModel().SidewaysMaxLines = 4;
    CLineBuffer& store = p.m_Renderer.m_myRotatePrintStore;
    CAttributeText first;
    // Marks the next six bytes as a command. The reset after them is needed, or "ab" would be
    // taken as part of it.
    first.SetAttribute(attr::kCommand);
    first.AppendBytes(texttest::H("1B 74 01 1B 33 2F").data(), 6);
    first.ResetAttributes();
    first.AppendString("ab");
    store.AddToCurrentLine(first, 0, first.Length(), true);
    CAttributeText second;
    second.AppendString("c");
    store.AddToCurrentLine(second, 0, second.Length(), true);
    p.m_merkRotate = 4;
    int32_t extra = 0;
    const Bytes block = p.TransposedBlock(p.ReceiptModel(), extra);
    EXPECT_EQ(sim::Hex(Bytes(block.begin(), block.begin() + 9)), "1B 74 01 1B 33 2F 1B 21 00");
    // The six command bytes take up no columns: the first line counts as "ab", and "c" is filled
    // to the same width.
    EXPECT_EQ(rotatetest::ColumnLines(block, 0), (Lines{"b ", "ac"}));
    EXPECT_EQ(texttest::DecodesWhole(block, 0), "");
}

// A right turn followed by a left one must restore the text: "ab", "cd" becomes "ca", "db" and
// then "ab", "cd" again. The band takes in all the lines both times, so there is one band and no
// band order to undo.
TEST(RotationBlocks, RightThenLeftGivesBackTheText)
{
    // A fixed seed repeats the same rounds on each run, so the round number in a failure is enough
    // to find it again.
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        Lines lines(1 + rng() % 12);
        size_t width = 0;
        for (std::string& l : lines) {
            l.resize(rng() % 20);
            for (char& ch : l)
                ch = static_cast<char>('a' + rng() % 26);
            width = std::max(width, l.size());
        }
        // With nothing but empty lines there is no column to turn, and the way back would have no
        // lines to start from.
        if (width == 0)
            continue;
        const Lines right = Transpose(lines, 1, static_cast<int32_t>(lines.size()));
        const Lines back = Transpose(right, 4, static_cast<int32_t>(right.size()));
        // Turning fills short lines with spaces, so the original is filled to the longest line
        // before it is compared.
        Lines padded = lines;
        for (std::string& l : padded)
            l.resize(width, ' ');
        EXPECT_EQ(back, padded) << "round " << round;
    }
}

// The extra time counts each character at PrintTimeChar and each column's end at PrintTimeNewline.
// The filler spaces count as characters where they fill a column of an existing row, but the
// missing second row of the last band does not.
TEST(RotationBlocks, TimeoutsAndFeed)
{
    SO_PrinterDevice p{nullptr};
    SetUpRotation(p, 0);
    StationModel& m = p.ReceiptModel();
    m.SidewaysMaxLines = 2;
    m.PrintTimeChar = 3;
    m.PrintTimeNewline = 100;
    m.Normal.SidewaysLineFeedUnits = 24;
    rotatetest::Fill(p.m_Renderer.m_myRotatePrintStore, {"abc", "de", "f"});
    p.m_merkRotate = 4;
    int32_t extra = 0;
    const Bytes block = p.TransposedBlock(m, extra);
    // 2 bands x 3 columns; 3 x 2 + 3 x 1 characters
    EXPECT_EQ(extra, 9 * 3 + 6 * 100);
    // The last band holds only "f", filled to three columns, so two blank columns come out before
    // it.
    EXPECT_EQ(rotatetest::ColumnLines(block, 0), (Lines{" ", " ", "f", "c ", "be", "ad"})) << sim::Hex(block);
    EXPECT_EQ(sim::Hex(Bytes(block.begin(), block.begin() + 6)), "1B 21 00 20 1B 4A");
    // at 56 columns the feed is 10 and the font the small one
    p.m_Renderer.m_myRotatePrintStore.width = 56;
    // The same store is used again, as building a block does not use up its lines. Only the start
    // is compared: 1B 21 01 for the small font and 0A, 10, for the feed.
    const Bytes small = p.TransposedBlock(m, extra);
    EXPECT_EQ(sim::Hex(Bytes(small.begin(), small.begin() + 7)), "1B 21 01 20 1B 4A 0A");
}

// The depth of the page is the longest line, limited by the sideways characters: 312 dots against
// 20 x 13 = 260, which is 0x104 and so 04 01. The limit does not shorten the text; all 24
// characters of the long line are still in the page.
TEST(RotationBlocks, TurnedPage)
{
    SO_PrinterDevice p{nullptr};
    SetUpRotation(p, 11);
    p.RecSidewaysMaxChars = 20;
    // widths 200, 300 and 250 dots (13 a character, the double height ones 48 dots high)
    CLineBuffer& store = p.m_Renderer.m_myRotatePrintStore;
    // Adds one finished line of `chars` characters. The last argument closes the line, so the next
    // one starts afresh.
    auto add = [&](size_t chars, bool tall) {
        CAttributeText t;
        if (tall)
            t.SetAttribute(attr::kDoubleHeight);
        t.AppendString(std::string(chars, 'x'));
        store.AddToCurrentLine(t, 0, t.Length(), true);
    };
    add(200 / 13 + 1, false); // 208
    add(300 / 13 + 1, true);  // 312
    add(250 / 13 + 1, false); // 260
    p.m_merkRotate = 1;
    const Bytes page = p.RotatedPage();
    // dy = the smaller of 312 and 20 x 13
    EXPECT_EQ(sim::Hex(Bytes(page.begin(), page.begin() + 12)), "1B 4C 1B 57 00 00 00 00 40 02 04 01");
    // Building the page already ends the rotation state, before anything is sent.
    EXPECT_EQ(p.m_merkRotate.load(), 0);
    const std::vector<std::string> items = texttest::ReceivedAs(page, 11);
    // The tall line has a feed of 0x15 (21) in front of it and 0x22 (34) behind, where the other
    // lines have only 0x1B (27) behind.
    const std::vector<std::string> want = {
        "1B 4C", "1B 57 00 00 00 00 40 02 04 01", "1B 25 00", "1B 74 00", "1B 54 03", "1B 21 00",
        "'" + std::string(16, 'x') + "'", "1B 4A 1B", "1B 4A 00",
        "1B 4A 15", "'" + std::string(24, 'x') + "'", "1B 4A 22", "1B 4A 00",
        "'" + std::string(20, 'x') + "'", "1B 4A 1B", "1B 4A 00", "0C"};
    EXPECT_EQ(items, want);
    EXPECT_EQ(texttest::DecodesWhole(page, 11), "");
}

// Positions just past a line, in an empty line and past the last line each give an empty
// character, so ragged lines can be read by column.
TEST(RotationBlocks, CharacterOutsideALineIsNone)
{
    CLineBuffer store;
    rotatetest::Fill(store, {"ab", ""});
    EXPECT_EQ(store.GetCharacter(0, 1).GetText(), "b");
    EXPECT_TRUE(store.GetCharacter(0, 2).IsEmpty());
    EXPECT_TRUE(store.GetCharacter(1, 0).IsEmpty());
    EXPECT_TRUE(store.GetCharacter(2, 0).IsEmpty());
    // The largest index is tried because a check that adds 1 to it would wrap to 0 and let it
    // through.
    EXPECT_TRUE(store.GetCharacter(SIZE_MAX, SIZE_MAX).IsEmpty());
}

// Ragged lines, empty lines, attribute words and barcode lines, in every state and band height: the
// block is built within its bounds (ASan watches) and has one column line per column and band.
TEST(RotationBlocks, FuzzedBuffers)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 300; ++round) {
        SO_PrinterDevice p{nullptr};
        // One type that turns the page itself and one that transposes; both builders are run on
        // each below.
        SetUpRotation(p, static_cast<int32_t>(rng() % 2) ? 11 : 7);
        CLineBuffer& store = p.m_Renderer.m_myRotatePrintStore;
        const size_t rows = rng() % 30;
        for (size_t r = 0; r < rows; ++r) {
            CAttributeText t;
            if (rng() % 5 == 0) {
                const uint8_t bc[] = {0x1D, 0x6B, 0x49, 0x03, 0x7B, 0x42, 0x41};
                t.AppendBytes(bc, sizeof bc);
                t.isBCLine = true;
                t.bcWidth = static_cast<int32_t>(rng() % 600);
            } else {
                // The bytes can have any value, 0A among them, which is why the line ends are
                // later checked only against a lower bound.
                const size_t n = rng() % 50;
                for (size_t i = 0; i < n; ++i)
                    t.AppendCharWithFlags(rng() % 4 == 0 ? attr::kBold : 0, static_cast<uint8_t>(rng()));
            }
            // About one text in four leaves its line open. The next text then joins it, and the
            // buffer can end with a line not yet closed.
            store.AddToCurrentLine(t, 0, t.Length(), rng() % 4 != 0);
        }
        const int32_t states[] = {1, 4, 7};
        p.m_merkRotate = states[rng() % 3];
        // Between 1 and 8. Zero is left out, as the band count below divides by it.
        const int32_t n = 1 + static_cast<int32_t>(rng() % 8);
        p.ReceiptModel().SidewaysMaxLines = n;
        int32_t extra = 0;
        // Building the block can fill up and extend the lines in the store, so the untouched
        // buffer is kept for the page.
        CLineBuffer copy = store;
        const Bytes block = p.TransposedBlock(p.ReceiptModel(), extra);
        EXPECT_FALSE(block.empty());
        // Read after the block is built, so that the filled lines are counted. The band count
        // rounds up: 5 lines at 4 a band give (5 + 3) / 4 = 2.
        const size_t columns = p.m_Renderer.m_myRotatePrintStore.GetMaxLineLength();
        const size_t filled = p.m_Renderer.m_myRotatePrintStore.GetLineCount();
        const size_t bands = (filled + static_cast<size_t>(n) - 1) / static_cast<size_t>(n);
        size_t ends = 0;
        for (uint8_t b : block)
            ends += b == 0x0A;
        EXPECT_GE(ends, columns * bands) << "round " << round;
        p.m_Renderer.m_myRotatePrintStore = copy;
        const Bytes page = p.RotatedPage();
        // An unclosed line counts as content too. With neither kind of line, nothing is required
        // of the page.
        if (copy.GetLineCount() > 0 || !copy.CurrentLine().IsEmpty()) {
            // Twelve bytes are 1B 4C and the 1B 57 with its four values. It has to stop the test
            // on failure, because back() on an empty vector is undefined.
            ASSERT_GE(page.size(), 12u);
            EXPECT_EQ(page.back(), 0x0C);
        }
    }
}

} // namespace
