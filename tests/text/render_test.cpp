// The translation of print data into printer bytes: attribute commands, character sets and glyphs,
// every sequence of the print data per printer family, the stations' pending changes, padding, the
// end-of-line resets and Validate's verdicts. Golden byte strings, every output decoded whole.
#include "DevPrt/CharSets.h"
#include "DevPrt/SO_PrinterDevice.h"
#include "DevPrt/glyph_data.h"
#include "tests/text/text_support.h"

#include <gtest/gtest.h>

#include <functional>

using namespace texttest;

namespace {

// Translates data for one station and returns the printer bytes as hexadecimal text, so a mismatch
// can be read in the test log. The result code is handed out only when the caller passes a
// pointer; calls that leave it out check the bytes alone. The printer is taken by reference, so
// whatever one call changes in it is still there for the next.
std::string Esc(SO_PrinterDevice& p, int32_t station, const Bytes& data, int32_t* rc = nullptr,
                int32_t* extra = nullptr)
{
    Bytes out;
    int32_t more = 0;
    const int32_t r = p.ChangeESC(station, data.data(), data.size(), out, more);
    if (rc)
        *rc = r;
    if (extra)
        *extra = more;
    return sim::Hex(out);
}

TEST(Attributes, CommandsBetweenWords)
{
    // One transition between two attribute words. The words are bit sets, and the wanted bytes are
    // just the commands that lead from previous to current, so equal words give an empty string.
    struct Case {
        int32_t type;
        bool caps; // bold, italic and two-colour of the stations
        uint32_t previous, current;
        const char* want;
    };
    // Each bit that changes brings its own command, in a fixed order: 0x03 to 0x00 drops two bits
    // and gives 1B 48 for 0x01, then 1B 2D 30 for 0x02. The same bit can differ by type: 0x10 is
    // 1B 72 02 on type 43 and 1B 72 01 on type 9. The last row pins that those four bits produce
    // nothing here.
    const Case cases[] = {
        {0, true, 0x01, 0x01, ""},
        {0, true, 0x00, 0x01, "1B 47"},
        {0, true, 0x01, 0x00, "1B 48"},
        {7, true, 0x00, 0x01, "1B 47 01"},
        {43, true, 0x01, 0x00, "1B 47 00"},
        {0, false, 0x00, 0x01, ""},
        {0, true, 0x03, 0x00, "1B 48 1B 2D 30"},
        {0, true, 0x00, 0x04, "1B 2D 32"},
        {0, true, 0x00, 0x08, "1B 49 31"},
        {0, false, 0x00, 0x08, ""},
        {43, true, 0x00, 0x10, "1B 72 02"},
        {9, true, 0x00, 0x10, "1B 72 01"},
        {9, false, 0x10, 0x00, ""},
        {9, true, 0x10, 0x00, "1B 72 00"},
        {11, true, 0x00, 0x20, "1D 42 01"},
        {0, true, 0x00, 0x20, ""},
        {0, true, 0x00, 0x40, "1F 05 01"},
        {0, true, 0x80, 0x00, "1F 05 00"},
        {0, true, 0x00, 0x100 | 0x200 | 0x4000 | 0x10000, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " " << c.previous << " -> " << c.current);
        SO_PrinterDevice p{nullptr};
        SetUpForText(p, c.type);
        // This has to follow SetUpForText, which turns these three capabilities on. The rows
        // without them expect no bytes, even when an attribute is being switched off.
        if (!c.caps)
            p.CapRecBold = p.CapRecItalic = p.CapRec2Color = 0;
        Bytes out;
        // The current word comes first here, although the rows list previous first. Swapping the
        // two would turn each switch-on into a switch-off.
        p.Attribute2EscapeSeq(c.current, c.previous, out);
        EXPECT_EQ(sim::Hex(out), c.want);
        // A check apart from the golden string: the bytes must also be commands that the simulator
        // knows for this printer type, which catches a wrong expectation copied from wrong output.
        EXPECT_EQ(DecodesWhole(out, c.type), "");
    }
}

TEST(CharacterSets, SelectionCommands)
{
    // The inputs that decide a selection: the set, the printer type, two platform flags, the
    // double-byte size setting and the receipt width.
    struct Case {
        int32_t cs, type;
        bool iszq7x;
        int32_t large, recChars;
        bool torvane;
        const char* want;
    };
    // For the double-byte sets the last byte follows large: 1 gives 02, 0 gives 01, and 2 leaves
    // it to the width, where 56 gives 01 and both 44 and 42 give 02. On type 12 set 932 takes this
    // path only with torvane set; without it the row falls back to 1B 25 00 1B 74 00. The torvane
    // rows for 1254 and 1256 on type 6 have the codes 10 and 18 the other way round from type 0.
    const Case cases[] = {
        {101, 0, false, 1, 44, false, "1B 25 01"},
        {437, 0, false, 1, 44, false, "1B 25 00 1B 74 00"},
        {437, 43, false, 1, 44, false, "1D F0 01 00 1B 25 00 1B 74 00"},
        {932, 44, false, 1, 44, false, "1D F0 01 00 1D F0 01 CB 1D F0 02 02"},
        {936, 43, false, 0, 44, false, "1D F0 01 00 1D F0 01 D3 1D F0 02 01"},
        {949, 0, true, 2, 56, false, "1D F0 01 00 1D F0 01 CE 1D F0 02 01"},
        {950, 0, true, 2, 44, false, "1D F0 01 00 1D F0 01 C3 1D F0 02 02"},
        {950, 0, true, 2, 42, false, "1D F0 01 00 1D F0 01 C3 1D F0 02 02"}, // another width: never without its byte
        {932, 12, false, 1, 44, true, "1D F0 01 00 1D F0 01 CB 1D F0 02 02"},
        {932, 12, false, 1, 44, false, "1B 25 00 1B 74 00"},
        {999, 0, false, 1, 44, false, "1B 25 00 1B 74 01 1B 25 03"},
        {999, 8, false, 1, 44, false, "1B 25 00 1B 74 02 1B 25 01"},
        {999, 11, false, 1, 44, false, "1B 25 00 1B 74 08"},
        {999, 7, false, 1, 44, false, "1B 25 00 1B 74 01"},
        {858, 4, false, 1, 44, false, "1B 25 00 1B 74 01 1B 25 03"},
        {858, 9, false, 1, 44, false, "1B 25 00 1B 74 06"},
        {850, 8, false, 1, 44, false, "1B 25 00 1B 74 02"},
        {865, 7, false, 1, 44, false, "1B 25 00 1B 74 03"},
        {1252, 0, false, 1, 44, false, "1B 25 00 1B 74 08"},
        {1254, 0, false, 1, 44, false, "1B 25 00 1B 74 10"},
        {1256, 0, false, 1, 44, false, "1B 25 00 1B 74 18"},
        {1254, 6, false, 1, 44, true, "1B 25 00 1B 74 18"},
        {1256, 6, false, 1, 44, true, "1B 25 00 1B 74 10"},
        {997, 0, false, 1, 44, false, "1B 25 00 1B 74 FE"},
        {197, 0, false, 1, 44, false, "1B 25 00 1B 74 FD"},
        {198, 0, false, 1, 44, false, "1B 25 00 1B 74 00"},
        {1253, 0, false, 1, 44, false, "1B 25 00 1B 74 1E"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "set " << c.cs << " type " << c.type);
        // Filled by position, and in another order than the row: torvane comes before large and
        // recChars here, but last in Case.
        CharSetPrinter p{c.type, c.iszq7x, c.torvane, c.large, c.recChars};
        Bytes out;
        AppendCharacterSetCommands(c.cs, p, out);
        EXPECT_EQ(sim::Hex(out), c.want);
        EXPECT_EQ(DecodesWhole(out, c.type), "");
        // the line form has the same bytes
        SO_PrinterDevice printer{nullptr};
        // The line form reads these three values from the printer, while the type and the iszq7x
        // flag are passed as arguments. The printer therefore needs no SetUpForText.
        printer.m_bTorvanePlatform = c.torvane;
        printer.m_tbLargeSize = c.large;
        printer.RecLineChars = c.recChars;
        CAttributeText line;
        printer.ChangeCharacterSet(c.cs, c.type, line, c.iszq7x);
        EXPECT_EQ(sim::Hex(Bytes(line.GetText().begin(), line.GetText().end())), c.want);
    }
}

// The three tables as their rows are written out, and the entries in which the others differ.
TEST(CharacterSets, MappingTables)
{
    // Eight strings of 16 bytes, one entry for each input byte from 0x80 to 0xFF. Input 0xE9 is
    // entry 105, so the seventh string at position 9, which holds 82. Entries of 20 turn the
    // character into a blank.
    const char* const rows[] = {
        "20 20 2C 9F 20 20 C5 20 5E 20 20 3C 20 20 20 20", "20 60 EF 22 22 FA F0 5F 7E 20 20 3E 20 20 20 ED",
        "20 AD BD 9C CF BE DD F5 F9 B8 A6 AE AA F0 A9 EE", "F8 F1 FD FC EF E6 F4 FA 20 FB A7 AF AC AB F3 A8",
        "B7 B5 B6 C7 8E 8F 92 80 D4 90 D2 D3 DE D6 D7 D8", "D1 A5 E3 E0 E2 E5 99 9E 9D EB E9 EA 9A ED E8 E1",
        "85 A0 83 C6 84 86 91 87 8A 82 88 89 8D A1 8C 8B", "D0 A4 95 A2 93 E4 94 F6 9B 97 A3 96 81 EC E7 98",
    };
    Bytes cp850;
    for (const char* r : rows) {
        const Bytes b = H(r);
        cp850.insert(cp850.end(), b.begin(), b.end());
    }
    // A byte missing from a row would shift the expectations after it and let the lookups below
    // run past the end, so the test stops here.
    ASSERT_EQ(cp850.size(), 128u);
    Bytes cp858 = cp850;
    // The one entry in which 858 differs from 850: input 0x80 becomes D5 instead of a blank.
    cp858[0] = 0xD5;
    // Starts from the 858 table, not the 850 one, so input 0x80 stays D5 in the glyph table too.
    Bytes glyphs = cp858;
    // Input byte and the code of its downloaded glyph. 0x84, for example, is a blank in the plain
    // tables and becomes B0 here. Inputs that already had a substitute change as well, such as
    // 0x93, from 22 to BC.
    for (const auto& [from, to] : std::vector<std::pair<int, int>>{
             {0x84, 0xB0}, {0x85, 0xB1}, {0x87, 0xB2}, {0x89, 0xB3}, {0x8A, 0xB4}, {0x8C, 0xB9}, {0x8E, 0xCA},
             {0x91, 0xBA}, {0x92, 0xBB}, {0x93, 0xBC}, {0x94, 0xBF}, {0x95, 0xC0}, {0x97, 0xC4}, {0x99, 0xC1},
             {0x9A, 0xC2}, {0x9C, 0xC3}, {0x9E, 0xCC}, {0x9F, 0xC8}, {0xB8, 0xC9}})
        glyphs[from - 0x80] = static_cast<uint8_t>(to);
    struct Table {
        const char* name;
        // A reference, so the vectors must be complete before the loop and outlive it.
        const Bytes& want;
        size_t (*map)(uint8_t*, size_t);
    };
    for (const Table& t : {Table{"850", cp850, MapAnsiToCp850}, Table{"858", cp858, MapAnsiToCp858},
                           Table{"858 glyphs", glyphs, MapAnsiToCp858Glyphs}}) {
        SCOPED_TRACE(t.name);
        for (int b = 0x80; b <= 0xFF; ++b) {
            // each byte in a guarded buffer: the map writes its one byte and nothing after it
            uint8_t buf[3] = {static_cast<uint8_t>(b), 0xAA, 0xAA};
            // The maps work in place and return the new length, which stays 1 since each character
            // becomes exactly one byte.
            ASSERT_EQ(t.map(buf, 1), 1u);
            EXPECT_EQ(buf[0], t.want[b - 0x80]) << std::hex << b;
            EXPECT_EQ(buf[1], 0xAA) << "nothing written past the data";
        }
        // Bytes below 0x80 have no entry in the tables and must come through unchanged.
        uint8_t ascii[2] = {'A', 0xAA};
        EXPECT_EQ(t.map(ascii, 1), 1u);
        EXPECT_EQ(ascii[0], 'A');
        // Empty input may come with a null pointer; the length of 0 has to keep the map from
        // touching it.
        EXPECT_EQ(t.map(nullptr, 0), 0u);
    }
    // The filter removes what is not ASCII and closes the gap: 41 E9 42 becomes 41 42 with length
    // 2. The third byte is left unchecked because it is no longer part of the result.
    uint8_t mixed[4] = {0x41, 0xE9, 0x42, 0xAA};
    EXPECT_EQ(FilterAscii(mixed, 3), 2u);
    EXPECT_EQ(mixed[0], 0x41);
    EXPECT_EQ(mixed[1], 0x42);
    EXPECT_EQ(mixed[3], 0xAA) << "the filter writes no terminator past the data";
    // With nothing to remove, length and content stay as they are, and the guard byte after the
    // data is untouched.
    uint8_t kept[3] = {0x41, 0x42, 0xAA};
    EXPECT_EQ(FilterAscii(kept, 2), 2u);
    EXPECT_EQ(kept[2], 0xAA);
}

TEST(CharacterSets, GlyphDownloads)
{
    struct Case {
        int32_t page, type;
        size_t size;
    };
    // The sizes pin the whole download for a page and type. A size of 0 means that the combination
    // has no glyphs to send, as with page 999 on type 2 or page 858 on type 3.
    for (const Case& c : {Case{999, 0, 798}, Case{999, 1, 1582}, Case{999, 5, 1582}, Case{858, 0, 54},
                          Case{858, 4, 821}, Case{999, 2, 0}, Case{858, 3, 0}, Case{999, 11, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.page << " type " << c.type);
        const Bytes g = UserGlyphDownload(c.page, c.type);
        EXPECT_EQ(g.size(), c.size);
        EXPECT_EQ(DecodesWhole(g, c.type), "");
        // The 858 download opens with a blank image, 1D 2A 01 01 and eight zero bytes. It
        // overwrites an image already in the printer, which is why a RAM bitmap has to be sent
        // again after it.
        if (c.page == 858 && c.size > 0) {
            EXPECT_EQ(sim::Hex(Bytes(g.begin(), g.begin() + 12)), "1D 2A 01 01 00 00 00 00 00 00 00 00");
        }
    }
    // every glyph is drawn
    for (const auto& w : glyphs::WideGlyphs())
        EXPECT_NE(w.columns, (std::array<uint8_t, 30>{})) << std::hex << int(w.code);
    // The first of the twelve bytes is left out of the comparison, so a glyph whose other eleven
    // bytes are zero fails even if that first byte is set.
    for (const auto& n : glyphs::NarrowGlyphs())
        EXPECT_NE(Bytes(n.bytes.begin() + 1, n.bytes.end()), Bytes(11, 0)) << std::hex << int(n.code);
    // The loops above would also pass over an empty list; the two counts rule that out and notice
    // a lost or added glyph.
    EXPECT_EQ(glyphs::WideGlyphs().size(), 22u);
    EXPECT_EQ(glyphs::NarrowGlyphs().size(), 57u);
}

// One printer of each family, every sequence of the print data.
TEST(Translation, SequencesPerPrinterFamily)
{
    struct Case {
        int32_t type;
        const char* data;
        const char* want;
        // Runs after the common set-up, so a row can override any value from there. Null leaves
        // the printer as SetUpForText made it.
        std::function<void(SO_PrinterDevice&)> setUp = nullptr;
        bool decode = true; // false: the output holds the application's own bytes
    };
    // Long amounts are split by what one command can carry: 300 lines on type 11 are FF and 2D,
    // 255 + 45, and 250 units on type 0 are 64, 64 and 32, 100 + 100 + 50. Scales are sent less
    // one, with the width in the high half: 3vC gives 02, then 12hC gives 72, which keeps the
    // height and sends 12 as 7. Attributes still on at the end of the data are switched off there,
    // so most attribute rows end in a reset.
    const Case cases[] = {
        // attributes
        {0, "ESC|bCab", "1B 47 61 62 1B 48"},
        {7, "ESC|bCab", "1B 47 01 61 62 1B 47 00"},
        {0, "ESC|bCaESC|!bCb", "1B 47 61 1B 48 62"},
        {0, "ESC|*bCa", "61"},
        {0, "ESC|!bCa", "61"},
        {0, "ESC|uCa", "1B 2D 32 61 1B 2D 30"},
        {8, "ESC|1uCaESC|0uCb", "1B 2D 31 61 1B 2D 30 62"},
        {3, "ESC|iCa", "1B 49 31 61 1B 49 30"},
        {43, "ESC|rCa", "1B 72 02 61 1B 72 00"},
        {0, "ESC|rCa", "1B 72 01 61 1B 72 00"},
        {11, "ESC|rvCa", "1D 42 01 61 1D 42 00"},
        {0, "ESC|rvCa", "61"},
        {8, "ESC|tbCaESC|tpCb", "1F 05 01 61 1F 05 02 62 1F 05 00 1F 05 00"},
        // sizes and scales
        {0, "ESC|2Ca", "1B 21 20 61 1B 21 00"},
        {0, "ESC|3Ca", "1B 21 10 61 1B 21 00"},
        {7, "ESC|4Ca", "1B 21 30 61 1B 21 00"},
        {0, "ESC|1Ca", "1B 21 00 61 1B 21 00"},
        {0, "ESC|5Ca", "61"},
        {11, "ESC|2hCa", "1D 21 10 61 1D 21 00"},
        {43, "ESC|3vCESC|12hCa", "1D 21 02 1D 21 72 61 1D 21 00"},
        {0, "ESC|2vCa", "1B 21 10 61 1B 21 00"},
        {3, "ESC|2hCESC|2vCa", "1B 21 20 1B 21 30 61 1B 21 00"},
        {0, "ESC|1hCa", "1B 21 00 61 1B 21 00"},
        // shading and strike-through on the printers that have them
        {11, "ESC|sCa", "1D 86 32 61 1D 86 00"},
        {43, "ESC|80sCaESC|!sCb", "1D 86 50 61 1D 86 00 62"},
        {43, "ESC|stCa", "1D 8D 03 01 61 1D 8D 00 01"},
        {12, "ESC|1stCa", "1D 8D 02 01 61 1D 8D 00 01"},
        {0, "ESC|sCa", "61"},
        // paper
        {0, "ESC|100P", "1B 69"},
        {0, "ESC|50P", "1B 6D"},
        {3, "ESC|50P", "0A 1B 6D"},
        {0, "ESC|0P", "1B 69"},
        {0, "ESC|0P", "", [](SO_PrinterDevice& p) { p.m_OptionCancelCutOnZero = 1; }},
        {0, "ESC|3lF", "1B 64 03"},
        {8, "ESC|lF", "1B 64 01"},
        {11, "ESC|300lF", "1B 64 FF 1B 64 2D"},
        {11, "ESC|99999999lF", ""}, // 65535 lines: 257 full commands
        {0, "ESC|250uF", "1B 4A 64 1B 4A 64 1B 4A 32"},
        {11, "ESC|250uF", "1B 4A FA"},
        {0, "ESC|200uF", "1B 4A 64 1B 4A 64 1B 4A 01"},
        {8, "ESC|3rF", "1B 65 02 1B 65 01"},
        {8, "ESC|rF", "1B 65 01"},
        {7, "ESC|3rF", ""},
        {0, "ESC|3rF", ""},
        {0, "ESC|3rF", "1B 65 03", [](SO_PrinterDevice& p) { p.m_myStation = kStationSlip; }},
        {11, "ESC|fP", "1B 64 05 1B 69"},
        {11, "ESC|50fP", "1B 64 08 1B 6D", [](SO_PrinterDevice& p) { p.RecLinesBeforePaperCut = 8; }},
        {3, "ESC|fP", "0A 1B 69"},
        {8, "ESC|sP", "1D 56 41 78", [](SO_PrinterDevice& p) { p.m_RecLineSpacingDots = 24; }},
        {7, "ESC|fP", "1B 4A 05", [](SO_PrinterDevice& p) { p.CapRecPapercut = 0; }},
        {0, "ESC|fP", "", [](SO_PrinterDevice& p) { p.CapRecPapercut = 0; }},
        // alignment, N and the end-of-line resets
        {0, "ESC|N", "1B 21 00 1B 61 00 1D 8D 00 01 1D 86 00"},
        {0, "aESC|N", "61 1B 21 00 1D 8D 00 01 1D 86 00"},
        {0, "ESC|cAab", "1B 61 01 61 62 1B 61 00"},
        {0, "ab" "ESC|cAcd", ""},
        {0, "abcESC|rAde", ""},
        {0, "ESC|lAa", "1B 61 00 61"},
        {0, "aESC|lA", "61"},
        // text that is not a sequence
        {0, "a\x1B", "61 1B", nullptr, false},
        {0, "ESC|-bC", "62 43"},
        {0, "ESC|zqa", "71 61"},
        {0, "ESC|6EESC|bCx", "1B 7C 62 43 78", nullptr, false},
        {0, "ESC|3E", ""},
        {0, "ESC|4Rabcd", ""},
        {0, "ESC|9Rab", ""},
        {0, "ESC|12", ""},
        {0, "\x26\x20\xB9", "1B 52 08 81 1B 25 00 1B 74 00"},
        // logos, one level only
        {0, "ESC|tL", "78", [](SO_PrinterDevice& p) { p.m_Renderer.m_TopLogo = D("xESC|tL"); }},
        {0, "ESC|bL", "1B 47 79 1B 48", [](SO_PrinterDevice& p) { p.m_Renderer.m_BottomLogo = D("ESC|bCyESC|bL"); }},
        {0, "ESC|tL", ""},
        // the character set is selected when it changed
        {0, "a", "1B 25 00 1B 74 01 61", [](SO_PrinterDevice& p) { p.CharacterSet = 850; }},
    };
    for (const auto& c : cases) {
        std::string want = c.want;
        // The amount is held to 65535 lines, which is 257 times 255, so the expectation is 257
        // full commands with no remainder. It is built here because it is too long for a row.
        if (std::string(c.data) == "ESC|99999999lF") {
            want.clear();
            for (int k = 0; k < 257; ++k)
                want += k ? " 1B 64 FF" : "1B 64 FF";
        }
        // Centring after text is done with blanks: in a line of 44, the two characters "cd" start
        // at column (44 - 2) / 2 = 21, and "ab" has used 2, which leaves 19 blanks.
        if (std::string(c.data) == "ab" "ESC|cAcd") {
            want = "61 62";
            for (int k = 0; k < 19; ++k)
                want += " 20";
            want += " 63 64 1B 61 00";
        }
        // Right alignment works the same way: "de" has to start at column 44 - 2 = 42, and "abc"
        // has used 3, which leaves 39 blanks. The alignment reset still follows at the end of the
        // line.
        if (std::string(c.data) == "abcESC|rAde") {
            want = "61 62 63";
            for (int k = 0; k < 39; ++k)
                want += " 20";
            want += " 64 65 1B 61 00";
        }
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " \"" << c.data << "\"");
        SO_PrinterDevice p{nullptr};
        SetUpForText(p, c.type);
        if (c.setUp)
            c.setUp(p);
        int32_t rc = -1;
        Bytes out;
        int32_t extra = 0;
        const Bytes data = D(c.data);
        // Called directly instead of through Esc because the decoder below needs the raw bytes as
        // well as their hexadecimal form.
        rc = p.ChangeESC(kStationReceipt, data.data(), data.size(), out, extra);
        // Translation succeeds even for sequences that are unknown or that the printer cannot do;
        // it drops or passes them on. Refusing print data is left to Validate, whose verdicts are
        // tested further down.
        EXPECT_EQ(rc, OPOS_SUCCESS);
        EXPECT_EQ(sim::Hex(out), want);
        if (c.decode) {
            EXPECT_EQ(DecodesWhole(out, c.type), "");
        }
    }
}

TEST(Translation, RawCode128AndStations)
{
    SO_PrinterDevice p{nullptr};
    SetUpForText(p, 11);
    // The count 05 covers 7B 42 and the three digits. The output leaves out 7B 42, so its count is
    // 03, uses 4A in place of 49 and puts 1D 77 02 in front.
    EXPECT_EQ(Esc(p, kStationReceipt, H("1D 6B 49 05 7B 42 31 32 33")), "1D 77 02 1D 6B 4A 03 31 32 33");
    EXPECT_EQ(DecodesWhole(H("1D 77 02 1D 6B 4A 03 31 32 33"), 11), "");
    // a count below 2, or one that runs past the data: the bytes are text
    EXPECT_EQ(Esc(p, kStationReceipt, H("1D 6B 49 01 7B 42")), "1D 6B 49 01 7B 42");
    // The count claims nine bytes but three follow, so nothing is rewritten and nothing past the
    // data is read as part of the barcode.
    EXPECT_EQ(Esc(p, kStationReceipt, H("1D 6B 49 09 7B 42 31")), "1D 6B 49 09 7B 42 31");

    // a station the printer lacks: 106, nothing past the character set
    p.CapJrnPresent = 0;
    p.m_myPrintStation = kStationJournal; // the print methods set it before they translate
    // Differs from the set already selected, 437, so a selection is pending. It goes out before
    // the station is refused, which shows where the translation stops.
    p.CharacterSet = 850;
    int32_t rc = 0;
    EXPECT_EQ(Esc(p, kStationJournal, D("ESC|bCa"), &rc), "1B 25 00 1B 74 01");
    EXPECT_EQ(rc, OPOS_E_ILLEGAL);
}

TEST(Translation, StationChangesAndFontByte)
{
    // One pending change, the bytes it puts in front of the text, and the state it leaves: the
    // font byte and which stations are marked as changed afterwards.
    struct Case {
        const char* what;
        int32_t type, station;
        std::function<void(SO_PrinterDevice&)> setUp;
        const char* want;
        int32_t font;          // the font byte after
        bool slipMarked, recMarked, jrnMarked;
    };
    // The font byte is shared by the stations, so a change for one can mark others to be sent
    // again. Receipt 56 marks the slip, which stands at 66, but not when the slip is at 51. Only
    // the lowest bit is replaced: type 7 at 44 keeps 0x10 and sends 1B 21 10. On type 7 a width of
    // 42 depends on m_ReceiptLineChars: 35 gives 01, 42 gives 00.
    const Case cases[] = {
        {"receipt 56", 0, kStationReceipt, [](auto& p) { p.m_Renderer.RecLCharsChanged = 1; p.RecLineChars = 56; },
         "1B 21 01 61", 1, true, false, false},
        {"receipt 44", 0, kStationReceipt, [](auto& p) { p.m_Renderer.RecLCharsChanged = 1; p.m_Renderer.m_EscPrintMode = 1; },
         "1B 21 00 61", 0, false, false, false},
        {"ZQ 56, slip at 51", 43, kStationReceipt,
         [](auto& p) { p.m_Renderer.RecLCharsChanged = 1; p.RecLineChars = 56; p.SlpLineChars = 51; }, "1B 21 01 61", 1, false,
         false, false},
        {"type 7 receipt 40", 7, kStationReceipt, [](auto& p) { p.m_Renderer.RecLCharsChanged = 1; p.RecLineChars = 40; },
         "1B 21 01 61", 1, true, false, true},
        {"type 7 receipt 42 of 35", 7, kStationReceipt,
         [](auto& p) { p.m_Renderer.RecLCharsChanged = 1; p.RecLineChars = 42; p.m_ReceiptLineChars = 35; }, "1B 21 01 61", 1,
         true, false, true},
        {"type 7 receipt 42 of 42", 7, kStationReceipt,
         [](auto& p) { p.m_Renderer.RecLCharsChanged = 1; p.RecLineChars = 42; p.m_ReceiptLineChars = 42; p.m_Renderer.m_EscPrintMode = 1; },
         "1B 21 00 61", 0, true, false, true},
        {"type 7 receipt 44", 7, kStationReceipt, [](auto& p) { p.m_Renderer.RecLCharsChanged = 1; p.m_Renderer.m_EscPrintMode = 0x10; },
         "1B 21 10 61", 0x10, false, false, false},
        {"type 8 receipt 35", 8, kStationReceipt,
         [](auto& p) { p.m_Renderer.RecLCharsChanged = 1; p.RecLineChars = 35; p.m_Renderer.m_EscPrintMode = 1; }, "1B 21 00 61", 0, false,
         false, false},
        {"double-byte large by width", 0, kStationReceipt,
         [](auto& p) {
             // The set is 932 on both sides, so no full selection is due. The new width alone
             // brings 1D F0 02 01, since a large setting of 2 follows the width and 56 means 01.
             p.m_Renderer.RecLCharsChanged = 1;
             p.RecLineChars = 56;
             p.m_bISZQ7X = 1;
             p.m_tbLargeSize = 2;
             p.CharacterSet = 932;
             p.m_Renderer.m_myRegCharSet = 932;
         },
         "1B 21 01 1D F0 02 01 61", 1, true, false, false},
        {"letter quality", 0, kStationReceipt, [](auto& p) { p.m_Renderer.m_RecLQChanged = 1; p.RecLetterQuality = 1; },
         "1B 55 01 61", 0, false, false, false},
        {"line spacing", 0, kStationReceipt,
         [](auto& p) { p.m_Renderer.m_RecLineSpacingChanged = 1; p.m_RecLineSpacingDots = 30; }, "1B 33 1E 61", 0, false, false,
         false},
        {"line spacing type 5 below a unit", 5, kStationReceipt,
         [](auto& p) {
             // Zero dots are not sent as 0: with 1.5 units per dot on type 5, the row expects 1B,
             // which is 27, as the spacing value.
             p.m_Renderer.m_RecLineSpacingChanged = 1;
             p.m_RecLineSpacingDots = 0;
             p.ReceiptModel().BasicPrinterUnitsPerDot = 1.5;
         },
         "1B 33 1B 61", 0, false, false, false},
        {"slip 80", 1, kStationSlip, [](auto& p) { p.m_Renderer.m_mySlpLCharsChanged = 1; p.SlpLineChars = 80; },
         "1B 21 01 61", 1, false, true, false},
        {"slip spacing", 1, kStationSlip,
         [](auto& p) {
             // On type 1 the slip is sent the gap between lines rather than the full spacing: 30
             // dots less a line height of 24 gives 16 06.
             p.m_Renderer.mySlpLineSpacing = 1;
             p.m_SlpLineSpacingDots = 30;
             p.m_SlpLineHeightDots = 24;
         },
         "16 06 61", 0, false, false, false},
        {"slip spacing type 7", 7, kStationSlip,
         [](auto& p) {
             // Type 7 takes the full spacing on the slip, so 30 goes out as 1E and no line height
             // is needed.
             p.m_Renderer.mySlpLineSpacing = 1;
             p.m_SlpLineSpacingDots = 30;
         },
         "1B 33 1E 61", 0, false, false, false},
        {"journal type 7 33", 7, kStationJournal,
         [](auto& p) { p.m_Renderer.m_myJrnLCharsChanged = 1; p.JrnLineChars = 33; p.m_Renderer.m_EscPrintMode = 1; }, "1B 21 00 61", 0,
         true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SO_PrinterDevice p{nullptr};
        SetUpForText(p, c.type);
        p.m_myPrintStation = c.station;
        c.setUp(p);
        p.m_myPrintStation = c.station;
        const std::string got = Esc(p, c.station, D("a"));
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(p.m_Renderer.m_EscPrintMode.load(), c.font);
        // The marks are compared as set or clear. The station just printed must have lost its own
        // mark, while a mark on another station stays until that station prints.
        EXPECT_EQ(p.m_Renderer.m_mySlpLCharsChanged != 0, c.slipMarked);
        EXPECT_EQ(p.m_Renderer.RecLCharsChanged != 0, c.recMarked);
        EXPECT_EQ(p.m_Renderer.m_myJrnLCharsChanged != 0, c.jrnMarked);
        EXPECT_EQ(DecodesWhole(H(got), c.type), "");
        // sent once: the next line has none of it
        EXPECT_EQ(Esc(p, c.station, D("a")), "61");
    }
}

TEST(Translation, GlyphsBitmapsAndReset)
{
    // One printer serves the whole test, and each step builds on what the previous ones loaded, so
    // the order of the calls matters.
    SO_PrinterDevice p{nullptr};
    SetUpForText(p, 0);
    // Wanted and selected set are both 999, so no selection command goes out and the first output
    // is exactly the 798 bytes of glyphs plus one character.
    p.CharacterSet = 999;
    p.m_Renderer.m_myRegCharSet = 999;
    p.m_BestFitCP1252 = 0;
    // the glyphs once, then never again until something clears them
    EXPECT_EQ(H(Esc(p, kStationReceipt, H("80"))).size(), 798u + 1);
    EXPECT_EQ(Esc(p, kStationReceipt, H("80")), "D5") << "the euro through the glyph map";
    // 858 replaces the downloaded image: the RAM bitmap is sent again after it
    p.m_bRecBitmapSupported = 1;
    p.m_Renderer.m_RamBitmap[0] = H("1D 2A 01 01 FF FF FF FF FF FF FF FF");
    p.m_DownloadedBitImageDensity = 0;
    const std::string bitmap = Esc(p, kStationReceipt, D("ESC|1B"));
    // Twelve bytes take 12 * 3 - 1 = 35 characters in hexadecimal. The bitmap has to be loaded
    // before the command that prints it.
    EXPECT_EQ(bitmap.substr(0, 35), "1D 2A 01 01 FF FF FF FF FF FF FF FF");
    EXPECT_EQ(DecodesWhole(H(bitmap), 0), "");
    p.CharacterSet = 858;
    // The glyph download of 54 bytes, a selection of 9 bytes and the letter itself.
    EXPECT_EQ(H(Esc(p, kStationReceipt, D("a"))).size(), 54u + 9 + 1);
    // 0 means that no RAM bitmap is known to be in the printer. Without this, the next 1B sequence
    // would print the blank image that came with the glyphs.
    EXPECT_EQ(p.m_Renderer.m_LastRamBitmap, 0);
    p.CharacterSet = 437;
    const std::string again = Esc(p, kStationReceipt, D("ESC|1B"));
    // Eleven characters are the first four bytes, the start of the selection of 437.
    EXPECT_EQ(again.substr(0, 11), "1B 25 00 1B") << "the set first";
    EXPECT_NE(again.find("1D 2A 01 01 FF"), std::string::npos) << "not the printer's blank image";

    // the reset: the set, the marks, the glyphs and the bitmap as the printer holds them after it
    p.m_Renderer.m_bGlyphs999Loaded = true;
    // Given values other than those after a reset, so the checks below show that the reset cleared
    // them.
    p.m_Renderer.m_LastRamBitmap = 1;
    p.ResetRenderState();
    // With 0 registered, the next translation finds its set changed and selects it again. The
    // marks below do the same for widths, spacings and slip quality.
    EXPECT_EQ(p.m_Renderer.m_myRegCharSet.load(), 0);
    EXPECT_TRUE(p.m_Renderer.RecLCharsChanged && p.m_Renderer.m_mySlpLCharsChanged && p.m_Renderer.m_RecLineSpacingChanged && p.m_Renderer.mySlpLineSpacing &&
                p.m_Renderer.m_SlpLQChanged);
    EXPECT_FALSE(p.m_Renderer.m_bGlyphs999Loaded || p.m_Renderer.m_bGlyphs858Loaded);
    EXPECT_EQ(p.m_Renderer.m_LastRamBitmap, 0);
}

TEST(Translation, ValidateVerdicts)
{
    // Print data for one station and the code Validate must give for it. As above, setUp changes
    // the prepared printer before the call.
    struct Case {
        int32_t type, station;
        const char* data;
        int32_t want;
        std::function<void(SO_PrinterDevice&)> setUp = nullptr;
    };
    // Two kinds of refusal are told apart. For 1B on type 0 it is a failure when bitmaps are not
    // supported, illegal when the slot is empty, and a success once it is loaded. Limits depend on
    // the type: 3hC fails on type 0, while type 11 takes 8hC and refuses 9vC. 5R announces five
    // bytes but two follow, so it is illegal; 2R with the same two bytes passes. An unfinished
    // sequence such as "ESC|12" passes.
    const Case cases[] = {
        {0, kStationReceipt, "plain text", OPOS_SUCCESS},
        {0, kStationReceipt, "ESC|bCESC|uCESC|2CESC|N", OPOS_SUCCESS},
        {0, kStationReceipt, "ESC|3hC", OPOS_E_FAILURE},
        {0, kStationReceipt, "ESC|2hC", OPOS_SUCCESS},
        {11, kStationReceipt, "ESC|8hC", OPOS_SUCCESS},
        {11, kStationReceipt, "ESC|9vC", OPOS_E_FAILURE},
        {0, kStationReceipt, "ESC|3uC", OPOS_E_ILLEGAL},
        {11, kStationReceipt, "ESC|2uC", OPOS_SUCCESS},
        {0, kStationReceipt, "ESC|*bC", OPOS_E_FAILURE},
        {0, kStationReceipt, "ESC|*5E", OPOS_SUCCESS},
        {0, kStationReceipt, "ESC|!rC", OPOS_E_FAILURE},
        {0, kStationReceipt, "ESC|!bC", OPOS_SUCCESS},
        {0, kStationReceipt, "ESC|5C", OPOS_E_FAILURE},
        {0, kStationReceipt, "ESC|1lA", OPOS_E_FAILURE},
        {0, kStationReceipt, "ESC|zz", OPOS_E_FAILURE},
        {0, kStationReceipt, "ESC|5Rab", OPOS_E_ILLEGAL},
        {0, kStationReceipt, "ESC|2Rab", OPOS_SUCCESS},
        {0, kStationReceipt, "ESC|1B", OPOS_E_FAILURE},
        {0, kStationReceipt, "ESC|1B", OPOS_E_ILLEGAL, [](auto& p) { p.m_bRecBitmapSupported = 1; }},
        {0, kStationReceipt, "ESC|1B", OPOS_SUCCESS,
         [](auto& p) { p.m_bRecBitmapSupported = 1; p.m_Renderer.m_RamBitmap[0] = {0x1D}; }},
        {11, kStationReceipt, "ESC|300B", OPOS_SUCCESS, [](auto& p) { p.m_bRecBitmapSupported = 1; }},
        {0, kStationReceipt, "ESC|tL", OPOS_E_ILLEGAL},
        {0, kStationReceipt, "ESC|4stC", OPOS_E_ILLEGAL},
        {0, kStationReceipt, "ESC|-2stC", OPOS_E_ILLEGAL},
        {0, kStationReceipt, "ESC|3stC", OPOS_SUCCESS},
        {7, kStationReceipt, "ESC|rF", OPOS_E_FAILURE},
        {0, kStationSlip, "ESC|rF", OPOS_SUCCESS},
        {0, kStationReceipt, "ESC|0fT", OPOS_SUCCESS},
        {0, kStationReceipt, "ESC|1fT", OPOS_E_FAILURE},
        {0, kStationReceipt, "ESC|fP", OPOS_E_ILLEGAL, [](auto& p) { p.CapRecPapercut = 0; }},
        {0, kStationReceipt, "ESC|12", OPOS_SUCCESS},
        {0, kStationReceipt, "ESC|bC", OPOS_E_FAILURE, [](auto& p) { p.m_merkRotate = 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " \"" << c.data << "\"");
        SO_PrinterDevice p{nullptr};
        SetUpForText(p, c.type);
        if (c.setUp)
            c.setUp(p);
        const Bytes data = D(c.data);
        // The station comes last here, whereas ChangeESC takes it first.
        EXPECT_EQ(p.Validate(data.data(), data.size(), c.station), c.want);
        // The verdict must also be left in ResultCode, where an application reads it after the
        // call.
        EXPECT_EQ(p.ResultCode.load(), c.want);
    }
}

TEST(Translation, HandleRecLineChars)
{
    // Works on a printer fresh from its constructor: the width alone picks the font byte, 01 for
    // 56 and 00 for 44.
    SO_PrinterDevice p{nullptr};
    EXPECT_EQ(p.handleRecLineChars(56), H("1B 21 01"));
    EXPECT_EQ(p.handleRecLineChars(44), H("1B 21 00"));
}

} // namespace
