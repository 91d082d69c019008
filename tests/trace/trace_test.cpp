/*
 * Checks COposTrace and the free functions that write through it, from parsing its settings to the
 * bytes in the file. Topic lists, formatting and rotated names are tested on bare objects or
 * static calls. The other tests use TraceFixture: they configure a trace with Values, write to it,
 * close it or let it go out of scope, and then read the file through Drive and the captured
 * debugger text. That text gathers over a test, so ClearDebug stands before a step that is judged
 * alone. The process-wide trace is shared state, which its test empties before and after use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/opos.h"
#include "core/trace.h"
#include "tests/support/other_user.h"
#include "tests/support/system_log.h"
#include "tests/trace/trace_fixture.h"

using krvtest::Count;
using krvtest::FileLines;
using krvtest::Like;
using krvtest::ReadAll;
using krvtest::TraceFixture;

namespace {

// This is the text LinePrefix() gives, with its own colon at the end. Lines in the file add ": "
// after it, hence the double colon in the patterns.
constexpr const char* kPrefix = "OPOS-Service:POSPrinter/Printer1:";
// In a Like pattern a # stands for one digit, so this fits the time stamp of a line whenever the
// test runs.
const std::string kStamp = "##/## ##:##:##:###";

// Takes the text of a file, not its name. FileLines hands out the lines without their line ends,
// so patterns must not contain them; a text without a fitting line gives false.
bool AnyLineLike(const std::string& file, const std::string& pattern)
{
    for (const auto& line : FileLines(file))
        if (Like(line, pattern))
            return true;
    return false;
}

// ---- topics

TEST(TraceTopics, ListsApplyToFlagsAsDocumented)
{
    // Topic 0 is left out because it stays on whatever the list says, so it can never belong to an
    // expected set of cleared topics.
    std::set<int> all;
    for (int t = 1; t < kTraceTopicCount; ++t)
        all.insert(t);
    // Gives the topics expected to be off when only those in `on` are left on: allBut({17, 30}) is
    // every topic from 1 up except 17 and 30, and allBut({}) is all of them.
    auto allBut = [&](std::set<int> on) {
        std::set<int> off = all;
        for (int t : on)
            off.erase(t);
        return off;
    };
    // Words apply from left to right to the flags as they stand, so "!ALL,All" ends with
    // everything on. In the numbers below T_Dev_prt is 17, T_Helper 23, T_Oledevco 30 and
    // T_xTiffToBitmap 63. The row with eight names run together is one unknown word, which sets
    // nothing after "!ALL" has cleared the flags.
    struct Case
    {
        const char* list;
        std::set<int> off;
    } cases[] = {
        {"T_Dev_prt", {}},    // flags start on: naming some changes nothing
        {"!ALL", allBut({})}, // only topic 0 stays
        {"all, !T_Dev_prt", {17}},
        {"!ALL,T_Dev_prt,T_Oledevco", allBut({17, 30})},
        {" ! T_Dev _prt ,\t\r\n!T_Helper", {17, 23}}, // blanks are skipped anywhere
        {"!t_dev_prt,!T_DEV_PRT,!all,!All", {}},      // wrong case is ignored; only "!ALL" clears
        {"!ALL,All", {}},
        {"!ALL,T_ALL", allBut({})}, // topic 1 has no word of its own
        {"!T_None", {}},            // topic 0 is set after any list
        {"!ALL,,T_xTiffToBitmap,", allBut({63})},
        {"!ALL,T_Dev_prtT_Dev_prtT_Dev_prtT_Dev_prtT_Dev_prtT_Dev_prtT_Dev_prtT_Dev_prt", allBut({})},
        {"", {}},
    };
    for (const Case& c : cases) {
        // A list changes the flags it finds instead of replacing them, so each row needs an object
        // whose flags are all still on.
        COposTrace t;
        t.SetTopics(c.list);
        std::set<int> off;
        // Asking for each topic and comparing whole sets catches a flag that was cleared by
        // mistake as well as one that was not cleared.
        for (int topic = 0; topic < kTraceTopicCount; ++topic)
            if (!t.TopicOn(topic))
                off.insert(topic);
        EXPECT_EQ(off, c.off) << "list: " << c.list;
    }
}

TEST(TraceTopics, TopicsTextNamesEveryTopicOnceAndMarksTheOffOnes)
{
    COposTrace t;
    t.SetTopics("!T_Dev_prt");
    const std::string text = t.TopicsText();
    EXPECT_EQ(text.rfind("Topics: T_None, T_ALL, ", 0), 0u) << text;
    EXPECT_NE(text.find("!T_Dev_prt,"), std::string::npos);
    // A long list is broken after a comma, and the next line starts with 19 blanks before its
    // first name.
    EXPECT_NE(text.find(",\n" + std::string(19, ' ') + "T_"), std::string::npos);
    // The comma after the name makes the count exact: a cleared topic still contains its name and
    // comma behind the "!", while topic 63 stands last, has no comma and so counts 0.
    for (int topic = 0; topic < 64; ++topic)
        EXPECT_EQ(Count(text, std::string(COposTrace::TopicName(topic)) + ","), topic == 63 ? 0u : 1u)
            << topic;
    // The last 15 characters are the whole name T_xTiffToBitmap, which shows that no comma or line
    // end follows it.
    EXPECT_EQ(text.substr(text.size() - 15), "T_xTiffToBitmap");
}

// ---- the file's formatter

TEST(TraceFormat, FileFormattingRules)
{
    // Supplies a real address for the "%p" row. Its digits differ from run to run, so that row has
    // no fixed expected text.
    int dummy = 0;
    // Without a larger size, x writes eight digits whatever width is given: "%016x" of 1 is
    // 00000001. The h size cuts first and pads afterwards, so 0x12345 becomes 00002345, and l
    // means 32 bits, so 0x100000005 prints as 5. An unknown conversion takes no argument, which is
    // why the 5 in "%q%d" reaches the %d. Tabs are the control bytes that pass unchanged, and %hs
    // puts its text in quotes.
    struct Case
    {
        const char* fmt;
        std::vector<plat::FmtArg> args;
        std::string expected;
    } cases[] = {
        {"a\nb\n", {}, "a\r\nb\r\n"},
        // the format's own line structure stays; an argument's control bytes are written as \xNN
        {"[%s]", {"x\ny"}, "[x\\x0Ay]"},
        {"%s|%hs|%c%c|%3c",
         {"\x1b]0;t\x07\r\n", "a\tb\x7f", 0x1B, 'x', '\t'},
         "\\x1B]0;t\\x07\\x0D\\x0A|\"a\tb\\x7F\"|\\x1Bx|  \t"},
        // C1 controls too: as UTF-8 (CSI, OSC, NEL) or a lone byte
        {"%s|%c|%s",
         {"\xc2\x9b"
          "2J\xc2\x9d"
          "0;t\xc2\x85",
          0x9B, "caf\xc3\xa9"},
         "\\xC2\\x9B2J\\xC2\\x9D0;t\\xC2\\x85|\\x9B|caf\xc3\xa9"},
        {"100%%", {}, "100%"},
        {"%x|%X", {255, 0xABCDEF}, "000000ff|00ABCDEF"},
        {"%016x|%2x", {1, 2}, "00000001|00000002"},
        {"%#x|%#X", {26, 26}, "0x0000001a|0X0000001A"},
        {"%lx|%hx", {-1, 0x12345}, "ffffffff|00002345"},
        {"%hs|%s", {"abc", "abc"}, "\"abc\"|abc"},
        {"%p|%P", {reinterpret_cast<void*>(uintptr_t{0x1234abcd}), 0xABCDEF01u}, "1234:abcd|ABCD:EF01"},
        {"%q%d", {5}, "%??q?5"}, // unknown conversions take no argument
        {"%f|%.2d", {1}, "%??f?|%??.?2d"},
        {"%5d|%-5d|%05d|%+d|% d", {42, 42, -42, 7, 7}, "   42|42   |-0042|+7| 7"},
        {"%hd|%u|%hu", {65535, -1, -1}, "-1|4294967295|65535"},
        {"%9ld|%ld", {1234, int64_t{0x100000005}}, "     1234|5"},
        {"%Lu|%Ld", {int64_t{0x100000006}, -1}, "6|-1"}, // L as l: 32 bits
        {"%c|%3c|%-3c|", {'A', 'B', 'C'}, "A|  B|C  |"},
        {"%6s|%-6hs|", {"ab", "ab"}, "    ab|\"ab\"  |"},
        {"%d %s %x", {}, "  "}, // missing arguments write nothing
        {"%s", {42}, ""},       // a number is no text
        {"end%", {}, "end%"},
        {"%l", {}, "%????"},
        {"%p", {&dummy}, ""}, // checked below: eight digits and a colon
    };
    for (const Case& c : cases) {
        // FormatToFile appends to the string it is given, so each row starts with an empty one.
        std::string out;
        COposTrace::FormatToFile(&out, c.fmt, c.args);
        // Only the shape can be checked here. Eight digits also mean that the upper half of a
        // 64-bit address is not written.
        if (std::string_view(c.fmt) == "%p")
            EXPECT_TRUE(Like(out, "%%%%:%%%%")) << out;
        else
            EXPECT_EQ(out, c.expected) << "format: " << c.fmt;
    }
}

// The sizes beside l: hh takes 8 bits; ll, z, j and t take 64, so a size_t byte count or a 64-bit
// number is written whole, and x writes sixteen digits for them. An argument narrower than its size
// is taken by its value.
TEST(TraceFormat, SizeLettersTakeTheirWidth)
{
    // Cutting works on the low bits: 0x1AB as hhx is ab, padded to eight digits, and 255 as hhd is
    // -1. An int of -1 is widened with its sign, so llu prints 18446744073709551615. In "%012lld"
    // the sign counts toward the width, which gives -05000000000. The last row shows that a 64-bit
    // value uses up one argument, so the 7 and the 8 after it land in their own places.
    struct Case
    {
        const char* fmt;
        std::vector<plat::FmtArg> args;
        std::string expected;
    } cases[] = {
        {"ByteCount=%zu>> ", {size_t{5000000000}}, "ByteCount=5000000000>> "},
        {"%zu|%zd|%zx", {SIZE_MAX, SIZE_MAX, size_t{0x123456789}}, "18446744073709551615|-1|0000000123456789"},
        {"%llu|%lld|%llX", {UINT64_MAX, INT64_MIN, int64_t{-2}},
         "18446744073709551615|-9223372036854775808|FFFFFFFFFFFFFFFE"},
        {"%jd|%ju|%td|%tu", {intmax_t{-5000000000}, uintmax_t{5000000000}, ptrdiff_t{-1}, ptrdiff_t{-1}},
         "-5000000000|5000000000|-1|18446744073709551615"},
        {"%lld|%llu|%zu", {-1, -1, 7}, "-1|18446744073709551615|7"},
        {"%hhd|%hhu|%hhx|%hhd", {255, 0x1FF, 0x1AB, 127}, "-1|255|000000ab|127"},
        {"%12zu|%-12zu|%012lld|%+lld|% jd|%#llx",
         {size_t{5000000000}, size_t{5000000000}, int64_t{-5000000000}, int64_t{5000000000}, intmax_t{5000000000},
          uint64_t{0xAB}},
         "  5000000000|5000000000  |-05000000000|+5000000000| 5000000000|0x00000000000000ab"},
        {"%llu ms, %d, %zu bytes", {uint64_t{1234}, 7, size_t{8}}, "1234 ms, 7, 8 bytes"}, // one argument each
    };
    for (const Case& c : cases) {
        std::string out;
        COposTrace::FormatToFile(&out, c.fmt, c.args);
        EXPECT_EQ(out, c.expected) << "format: " << c.fmt;
    }
}

// The limit applies to what one call adds: the five characters of "kept:" stay and are not
// counted. A width too large for 32 bits is cut to the same limit, so a bad format can't ask for a
// huge text.
TEST(TraceFormat, LongArgumentsAndWidthsAreCut)
{
    const std::string big(10000, 'a');
    const plat::FmtArg args[] = {big};
    std::string out = "kept:";
    COposTrace::FormatToFile(&out, "%s", args);
    EXPECT_EQ(out.size(), 5 + kTraceMaxMessage);
    out.clear();
    const plat::FmtArg one[] = {1};
    COposTrace::FormatToFile(&out, "%999999999999d", one);
    EXPECT_EQ(out.size(), kTraceMaxMessage);
}

// ---- rotation names

TEST(TraceRotation, RotatedNameWorksOnTheWindowsText)
{
    // Only a dot in the last part of the path starts an extension. In "C:\\logs.d\\trace" the dot
    // belongs to the folder, so ".old" is appended, while "a.b.c" loses just its last piece and
    // becomes "a.b.old". Both kinds of slash and the colon after a drive letter leave the name
    // itself intact.
    struct Case
    {
        const char* name;
        const char* rotated;
    } cases[] = {
        {"a.log", "a.old"},
        {"a", "a.old"},
        {"dir.d\\a", "dir.d\\a.old"},
        {"C:\\logs\\trace", "C:\\logs\\trace.old"},
        {"C:\\logs.d\\trace", "C:\\logs.d\\trace.old"},
        {"C:\\logs\\trace.log", "C:\\logs\\trace.old"},
        {"x/y.z/w", "x/y.z/w.old"},
        {"C:a", "C:a.old"},
        {"a.b.c", "a.b.old"},
        {"a.", "a.old"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(COposTrace::RotatedName(c.name), c.rotated);
}

// ---- writing

TEST_F(TraceFixture, LevelFilterOfTraceAndTraceText)
{
    // A Trace or TraceLevel call passes when its level is not above the configured one. TraceText
    // follows another rule: it passes at 2000 but not at 2001, so a higher level does not simply
    // show more.
    struct Case
    {
        const char* level;
        bool text;      // TraceText passes
        bool trace2001; // Trace at level 2001 passes
    } cases[] = {{"2000", true, false}, {"2001", false, true}, {"0", false, false}, {"-5", false, false}};
    // The mode "1" sends the lines to the debugger, where they are counted. The texts are worded
    // so that none contains another; "any topic 2001" must not count as "level 2001".
    for (const Case& c : cases) {
        ClearDebug();
        COposTrace t;
        ASSERT_EQ(t.Configure("POSPrinter", "Printer1", Values(c.level, "C:\\lv.log", "1")), 0);
        TraceText(&t, "text line\n");
        Trace(&t, T_Dev_prt, 2001, "level 2001\n");
        Trace(&t, T_Dev_prt, 2002, "level 2002\n");
        TraceLevel(&t, 2001, "any topic 2001\n");
        const std::string dbg = DebugText();
        EXPECT_EQ(Count(dbg, "text line"), c.text ? 1u : 0u) << c.level;
        EXPECT_EQ(Count(dbg, "level 2001"), c.trace2001 ? 1u : 0u) << c.level;
        EXPECT_EQ(Count(dbg, "any topic 2001"), c.trace2001 ? 1u : 0u) << c.level;
        EXPECT_EQ(Count(dbg, "level 2002"), 0u) << c.level;
    }
}

TEST_F(TraceFixture, TopicsFilterTraceButNotTraceTextOrTraceLevel)
{
    COposTrace t;
    TraceConfigValues v = Values("100", "C:\\tp.log", "1");
    // The order matters: "!ALL" has to come first, or it would clear T_Oledevco again.
    v.topics = "!ALL,T_Oledevco";
    ASSERT_EQ(t.Configure("POSPrinter", "Printer1", v), 0);
    Trace(&t, T_Dev_prt, 1, "printer\n");
    Trace(&t, T_Oledevco, 1, "oledevco\n");
    Trace(&t, T_None, 1, "topic zero\n");
    // Topic numbers outside the table, above it or negative, have no flag to look up, and their
    // lines are dropped. Topic 0 passes in spite of "!ALL".
    Trace(&t, 65, 1, "outside the table\n");
    Trace(&t, -1, 1, "negative\n");
    TraceText(&t, "text\n");
    TraceLevel(&t, 1, "level\n");
    const std::string dbg = DebugText();
    for (const char* gone : {"printer", "outside", "negative"})
        EXPECT_EQ(Count(dbg, gone), 0u) << gone;
    for (const char* kept : {"oledevco", "topic zero", "text", "level"})
        EXPECT_EQ(Count(dbg, kept), 1u) << kept;
}

// 0 selects the file, 1 the debugger and 2 both. The other two values, 3 and -1, select neither,
// yet Configure accepts them and still creates the file.
TEST_F(TraceFixture, DebugViewSelectsTheOutputs)
{
    struct Case
    {
        const char* mode;
        bool file;
        bool debugger;
    } cases[] = {
        {"0", true, false}, {"1", false, true}, {"2", true, true}, {"3", false, false}, {"-1", false, false}};
    for (const Case& c : cases) {
        ClearDebug();
        // Each mode gets a file of its own, because opening an existing trace file appends to it
        // and the lines of an earlier mode would be found again.
        const std::string name = std::string("dv") + c.mode + ".log";
        {
            // The trace lives in an inner block so that its file is finished with before ReadAll
            // looks at it.
            COposTrace t;
            ASSERT_EQ(t.Configure("POSPrinter", "Printer1", Values("100", "C:\\" + name, c.mode)), 0);
            Trace(&t, T_Dev_prt, 100, "+Dev_Ptr        [%9ld] : Hello %s\n", 77, "world");
            TraceRaw(&t, "raw %d\n", 5);
        }
        // The file opens with three empty lines, which are six bytes. The search for a line end
        // therefore starts at 6, and the piece cut out runs to the end of the header line.
        const std::string file = ReadAll(Drive(name));
        // the file is created with its header in every mode
        EXPECT_TRUE(Like(file.substr(0, file.find("\r\n", 6) + 2),
                         std::string("\r\n\r\n\r\n") + kPrefix +
                             ": -------------------Start of tracing: day: ##/##/####, time: ##:##:## \r\n"))
            << c.mode << ": " << file;
        // A file line carries the prefix and a time stamp before its text. On the debugger the
        // same text has a number in braces before it and keeps its plain line feed. The value 77
        // fills "%9ld" with seven blanks in both.
        EXPECT_EQ(AnyLineLike(file, std::string(kPrefix) + ": " + kStamp +
                                        ": +Dev_Ptr        [       77] : Hello world"),
                  c.file)
            << c.mode << ": " << file;
        EXPECT_EQ(Count(file, "raw 5\r\n"), c.file ? 1u : 0u) << c.mode;
        const std::vector<std::string> dbg = Debug();
        bool seen = false;
        for (const auto& d : dbg)
            seen = seen || Like(d, "{ *#} +Dev_Ptr        [       77] : Hello world\n");
        EXPECT_EQ(seen, c.debugger) << c.mode;
        EXPECT_EQ(Count(DebugText(), "raw 5\n"), c.debugger ? 1u : 0u) << c.mode;
    }
}

// A single leading line feed moves behind the text, so "\nText\n" becomes "Text\n\n" and the stamp
// stays on the line of its text. With two leading line feeds nothing moves: "\n\nTwo" keeps both
// in front, and the file adds only the missing line end.
TEST_F(TraceFixture, LeadingLineFeedMovesToTheEnd)
{
    COposTrace t;
    ASSERT_EQ(t.Configure("POSPrinter", "Printer1", Values("100", "C:\\lf.log", "2")), 0);
    Trace(&t, T_Dev_prt, 1, "\nText\n");
    Trace(&t, T_Dev_prt, 1, "\n\nTwo");
    t.CloseTraceFile();
    const std::string file = ReadAll(Drive("lf.log"));
    EXPECT_TRUE(Like(file, "*" + kStamp + ": Text\r\n\r\n*")) << file;
    EXPECT_TRUE(Like(file, "*" + kStamp + ": \r\n\r\nTwo\r\n")) << file; // the text's line ends in the file
    const std::string dbg = DebugText();
    EXPECT_NE(dbg.find("} Text\n\n"), std::string::npos) << dbg;
    EXPECT_NE(dbg.find("} \n\nTwo"), std::string::npos) << dbg;
}

// There are two separate limits: the finished message is cut to kTraceMaxMessage and the format to
// kTraceMaxFormat before its use.
TEST_F(TraceFixture, LongMessagesAndFormatsAreCut)
{
    COposTrace t;
    ASSERT_EQ(t.Configure("POSPrinter", "Printer1", Values("100", "C:\\long.log", "2")), 0);
    const std::string big(10000, 'm');
    Trace(&t, T_Dev_prt, 1, "%s\n", big);
    const std::string fmt(3000, 'f');
    // The text is passed as the format itself, without a conversion in it, so that the limit on
    // formats is the one that cuts it.
    Trace(&t, T_Dev_prt, 1, fmt.c_str());
    t.CloseTraceFile();
    const std::string file = ReadAll(Drive("long.log"));
    // A run of exactly the limit is found once and a run one longer is not found, which together
    // fix the length. The lines for the format work the same way.
    EXPECT_EQ(Count(file, std::string(kTraceMaxMessage, 'm')), 1u);
    EXPECT_EQ(Count(file, std::string(kTraceMaxMessage + 1, 'm')), 0u);
    EXPECT_EQ(Count(file, std::string(kTraceMaxFormat, 'f')), 1u);
    EXPECT_EQ(Count(file, std::string(kTraceMaxFormat + 1, 'f')), 0u);
    // The 32 extra characters leave room for the number in braces that stands before each debugger
    // text.
    for (const auto& d : Debug())
        EXPECT_LE(d.size(), kTraceMaxMessage + 32);
}

TEST_F(TraceFixture, HexRowsOfSixteenBytes)
{
    COposTrace t;
    ASSERT_EQ(t.Configure("POSPrinter", "Printer1", Values("100", "C:\\hex.log", "0")), 0);
    // Seventeen bytes, 0x0A to 0x1A, are one more than a row holds, so they must give a full row
    // and a second one with the single byte 1A.
    uint8_t bytes[17];
    for (int i = 0; i < 17; ++i)
        bytes[i] = static_cast<uint8_t>(i + 0x0A);
    t.TraceHexRows(nullptr, 17, bytes);
    const uint8_t three[] = {0x1B, 0x40, 0x0A};
    t.TraceHexRows(nullptr, 3, three);
    // A length of 0 writes no row at all, not even an empty one.
    t.TraceHexRows(nullptr, 0, three);
    // The rows belong to topic T_Dev_prt. Once it is off, the same call that wrote a row above
    // must write nothing.
    t.SetTopics("!T_Dev_prt");
    t.TraceHexRows(nullptr, 3, three);
    t.CloseTraceFile();
    const std::string file = ReadAll(Drive("hex.log"));
    const std::string indent(13, ' ');
    EXPECT_EQ(
        Count(file,
              indent + " 0A,  0B,  0C,  0D,  0E,  0F,  10,  11,  12,  13,  14,  15,  16,  17,  18,  19\r\n"),
        1u)
        << file;
    EXPECT_EQ(Count(file, ": " + indent + " 1A\r\n"), 1u) << file;
    EXPECT_EQ(Count(file, ": " + indent + " 1B,  40,  0A\r\n"), 1u) << file;
    // Three rows in all: two from the seventeen bytes and one from the three. The empty call and
    // the one with its topic off add none.
    EXPECT_EQ(Count(file, indent), 3u);
}

TEST_F(TraceFixture, CaptionedDumps)
{
    COposTrace t;
    ASSERT_EQ(t.Configure("POSPrinter", "Printer1", Values("100", "C:\\dump.log", "1")), 0);
    // Eighteen bytes: sixteen letters that fill a row, then two for the next. The ~ is 0x7e and
    // shows as a dot like the byte 0x01, while the } used below is 0x7d and still shows as itself.
    std::string data = "ABCDEFGHIJKLMNOP~\x01";
    t.TraceInput("Read", static_cast<long>(data.size()), reinterpret_cast<const uint8_t*>(data.data()));
    t.TraceBytes("Bytes", 2, reinterpret_cast<const uint8_t*>("Z}"));
    const std::string dbg = DebugText();
    EXPECT_NE(dbg.find("} Read(len=18)\n"), std::string::npos) << dbg;
    EXPECT_NE(dbg.find("} Bytes(len=2)\n"), std::string::npos) << dbg;
    EXPECT_NE(
        dbg.find("  INPUT: <000> 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50  | ABCDEFGHIJKLMNOP\n"),
        std::string::npos)
        << dbg;
    // The number in angle brackets counts rows and not bytes: the second row is <001> although it
    // starts at byte 16.
    EXPECT_NE(dbg.find("  INPUT: <001> 7e 01  | ..\n"), std::string::npos) << dbg;
    EXPECT_NE(dbg.find(":<000> 5a 7d  | Z}\n"), std::string::npos) << dbg;
}

// Result lines pass a level of 1 and a list of "!ALL", and carry neither prefix nor stamp. They go
// to the file in modes 0 and 2, and never to the debugger, not even in mode 2 where other lines go
// to both.
TEST_F(TraceFixture, ResultLinesGoStraightIntoTheFile)
{
    for (const char* mode : {"0", "1", "2"}) {
        ClearDebug();
        const std::string name = std::string("res") + mode + ".log";
        {
            COposTrace t;
            TraceConfigValues v = Values("1", "C:\\" + name, mode);
            v.topics = "!ALL";
            ASSERT_EQ(t.Configure("POSPrinter", "Printer1", v), 0);
            t.TraceResult(OPOS_E_ILLEGAL, "Claim");
            // A code without a known name is written as its number in brackets. The null method
            // name leaves its place empty, which gives the two blanks before "returns".
            t.TraceResult(4711, nullptr);
            t.TraceResultBool(true, "IsOpen");
            t.TraceResultVoid("Close");
            t.TraceResultString("text", "Name");
        }
        const std::string file = ReadAll(Drive(name));
        const bool written = std::string_view(mode) != "1";
        const std::string expected = " Claim returns ERROR:OPOS_E_ILLEGAL(106)\r\n"
                                     "  returns (4711)\r\n"
                                     " IsOpen returns TRUE\r\n"
                                     " Close returns \r\n"
                                     " Name returns \"text\"\r\n";
        // The size is compared first because the subtraction is unsigned: with a shorter file it
        // would wrap, and substr would throw for a start beyond the end.
        EXPECT_EQ(file.size() >= expected.size() && file.substr(file.size() - expected.size()) == expected,
                  written)
            << mode << ": " << file;
        EXPECT_EQ(Count(DebugText(), "returns"), 0u);
    }
}

// The last argument of Values is the size limit in KB, so "1" rotates the file at 1024 bytes. The
// three names cover an extension, none, and a dot that belongs to the folder.
TEST_F(TraceFixture, FileRotatesAtItsSizeLimit)
{
    struct Case
    {
        const char* fileName;
        const char* file;
        const char* old;
    } cases[] = {
        {"C:\\r1\\a.log", "r1/a.log", "r1/a.old"},
        {"C:\\r2\\a", "r2/a", "r2/a.old"},
        {"C:\\r3\\dir.d\\a", "r3/dir.d/a", "r3/dir.d/a.old"},
    };
    for (const Case& c : cases) {
        // The folders must exist beforehand, since the trace does not create them: a missing
        // folder is an open error.
        std::filesystem::create_directories(Drive(c.file).parent_path());
        {
            // An old file is already there, so the rotation has to replace it. The inner block
            // closes the stream before the trace starts.
            std::ofstream(Drive(c.old)) << "STALE";
        }
        COposTrace t;
        ASSERT_EQ(t.Configure("POSPrinter", "Printer1", Values("100", c.fileName, "0", "1")), 0);
        int line = 0;
        // The old file exists from the start, so the sign of a rotation is that the word STALE has
        // gone from it. The count of 100 ends the loop should the file never rotate.
        while (!std::filesystem::exists(Drive(c.old)) ||
               ReadAll(Drive(c.old)).find("STALE") != std::string::npos) {
            ASSERT_LT(line, 100) << c.fileName;
            // A line takes 107 bytes: 33 for the prefix, 18 for the stamp, 4 for the two
            // separators, 50 for the text and 2 for the line end. That keeps the old file within
            // the 120 bytes allowed above 1024. After the loop, line - 1 is the number of the line
            // that caused the rotation.
            Trace(&t, T_Dev_prt, 1, "line %04d %s\n", line++, std::string(40, 'x'));
        }
        Trace(&t, T_Dev_prt, 1, "after rotation\n");
        t.CloseTraceFile();
        const std::string old = ReadAll(Drive(c.old));
        const std::string now = ReadAll(Drive(c.file));
        EXPECT_GE(old.size(), 1024u);
        EXPECT_LT(old.size(), 1024u + 120u); // rotated at the first line past the limit
        EXPECT_EQ(Count(old, "Start of tracing"), 1u);
        EXPECT_EQ(now.rfind(std::string("\r\n\r\n\r\n") + kPrefix +
                                ": -------------------Continueing.. of tracing: day: ",
                            0),
                  0u)
            << now;
        EXPECT_EQ(Count(now, "after rotation\r\n"), 1u);
        // the line that found the file full is written to the new file
        EXPECT_EQ(Count(now, plat::Format("line %04d", line - 1)), 1u);
    }
}

// Several users' programs may write one trace file: each section's opening lines (at the open, and in
// the new file after a rotation) say which program writes it, its pid and its user, by name with the
// number (the number alone for a user that the user database does not know). And every trace text is
// a line of its own: a text without its line end (as the port settings' line) is ended in the file,
// so that the next text never runs on in its line.
TEST_F(TraceFixture, ASectionNamesItsWriterAndEveryTextIsALine)
{
    const krvtest::StickyFolder tmp; // where another user's program may write its trace too
    ASSERT_FALSE(tmp.path.empty());
    // traces into `file` until it rotates; true when both files read as they should (else says why)
    const auto writes = [](const std::string& file, const std::string& user) {
        // Cuts the three letters of the extension, so "/mine.log" becomes "/mine.old". The names
        // passed in must therefore end in a three-letter extension.
        const std::string old = file.substr(0, file.size() - 3) + "old";
        {
            COposTrace t;
            if (t.Configure("POSPrinter", "Printer1", TraceFixture::Values("100", file, "0", "1")) != 0)
                return false;
            // This text has no line end. The next one would run on behind it if the trace did not
            // end the line itself.
            Trace(&t, T_Dev_prt, 1, " Dev_Ptr        [%9ld] : ConfigComm - m_CommonChannel=%ld", 214L, 0L);
            Trace(&t, T_Dev_prt, 1, "the next text\n");
            TraceRaw(&t, "a raw text");
            Trace(&t, T_Dev_prt, 1, "after the raw text\n");
            // Each line adds more than 100 bytes, so the 1 KB limit is passed long before the
            // count runs out. The appearance of the old file ends the loop.
            for (int line = 0; line < 100 && !std::filesystem::exists(old); ++line)
                Trace(&t, T_Dev_prt, 1, "line %04d %s\n", line, std::string(100, 'x'));
            Trace(&t, T_Dev_prt, 1, "after the rotation");
        }
        const std::string prefix = kPrefix;
        // The pid is asked for inside the lambda, so it is that of the process that really runs
        // it, also when it runs as another user.
        const std::string writer =
            prefix + ": program test_trace, pid " + std::to_string(getpid()) + ", user " + user;
        bool right = true;
        // Counts the lines that fit `form` and, when `next` is given, demands that the line after
        // each of them fits that. Failures go to stderr and into `right`, so that the whole
        // outcome of a run under another user is one bool.
        const auto expect = [&](const std::vector<std::string>& lines, const std::string& form, size_t times,
                                const std::string& next = "") {
            size_t seen = 0;
            for (size_t i = 0; i < lines.size(); ++i) {
                if (!Like(lines[i], form))
                    continue;
                ++seen;
                if (!next.empty() && (i + 1 == lines.size() || !Like(lines[i + 1], next))) {
                    std::fprintf(stderr, "after \"%s\": \"%s\", not \"%s\"\n", lines[i].c_str(),
                                 i + 1 < lines.size() ? lines[i + 1].c_str() : "", next.c_str());
                    right = false;
                }
            }
            if (seen != times) {
                std::fprintf(stderr, "%zu lines, not %zu, like \"%s\"\n", seen, times, form.c_str());
                right = false;
            }
        };
        const std::vector<std::string> first = FileLines(ReadAll(old)), now = FileLines(ReadAll(file));
        expect(first, prefix + ": -------------------Start of tracing: day: *", 1, writer);
        expect(first,
               prefix + ": " + kStamp + ":  Dev_Ptr        [      214] : ConfigComm - m_CommonChannel=0", 1);
        expect(first, prefix + ": " + kStamp + ": the next text", 1);
        expect(first, "a raw text", 1);
        expect(first, prefix + ": " + kStamp + ": after the raw text", 1);
        expect(now, prefix + ": -------------------Continueing.. of tracing: day: *", 1, writer);
        expect(now, prefix + ": " + kStamp + ": after the rotation", 1);
        // Two prefixes in one line would mean that a text ran on behind the one before it, so this
        // form must be found zero times in both files.
        for (const auto* lines : {&first, &now})
            expect(*lines, "*" + prefix + "*" + prefix + "*", 0); // no line holds two texts
        if (!ReadAll(file).ends_with("after the rotation\r\n")) {
            std::fprintf(stderr, "the last text does not end its line\n");
            right = false;
        }
        return right;
    };
    // For root both name and number are known. For another user the name is left open and only the
    // number is checked.
    EXPECT_TRUE(writes(tmp.path + "/mine.log",
                       geteuid() == 0 ? "root (uid 0)" : "* (uid " + std::to_string(geteuid()) + ")"));
    // Only root may change to another user, so the second half runs for root alone.
    if (geteuid() != 0)
        return;
    constexpr uid_t kNoAccount = 54331; // a user without an account
    // With no name in the user database the number stands by itself, without brackets.
    EXPECT_TRUE(krvtest::AsUser(kNoAccount, [&] { return writes(tmp.path + "/theirs.log", "uid 54331"); }));
}

TEST_F(TraceFixture, ConfigurationResultsAndBadValues)
{
    struct Case
    {
        const char* what;
        TraceConfigValues values;
        int result;
        int32_t level;
        int32_t debugView;
        const char* debugLine; // part of a line sent to the debugger output, or ""
    };
    // std::nullopt stands for a value that is missing, which differs from an empty one: a missing
    // file name gives -2, an empty one -3.
    auto with = [](std::optional<std::string> level, std::optional<std::string> file,
                   std::optional<std::string> dv = std::nullopt,
                   std::optional<std::string> topics = std::nullopt) {
        TraceConfigValues v;
        v.level = std::move(level);
        v.fileName = std::move(file);
        v.debugView = std::move(dv);
        v.topics = std::move(topics);
        return v;
    };
    // A number is read from the front of its text: "  150" is taken silently, "2x" gives 2 with a
    // complaint and "abc" gives 0. Numbers beyond 32 bits are held at INT32_MAX or INT32_MIN. None
    // of this fails the configuration; only a missing or empty entry does. A row without a
    // DebugView expects 1.
    Case cases[] = {
        {"good", with("300", "C:\\cfg.log", "0"), 0, 300, 0, ""},
        {"level missing", with(std::nullopt, "C:\\cfg.log"), -2, 0, 1, "\\Level entry"},
        {"file missing", with("300", std::nullopt), -2, 0, 1, "\\FileName entry"},
        {"file empty", with("300", ""), -3, 0, 1, "\\FileName entry"},
        {"level text", with("abc", "C:\\cfg.log"), 0, 0, 1,
         "trace value 'Level' is not a 32-bit number: \"abc\""},
        {"level huge", with("99999999999999999999", "C:\\cfg.log"), 0, INT32_MAX, 1, "'Level'"},
        {"level low", with("-99999999999", "C:\\cfg.log"), 0, INT32_MIN, 1, "'Level'"},
        {"level blanks", with("  150", "C:\\cfg.log"), 0, 150, 1, ""},
        {"view junk", with("100", "C:\\cfg.log", "2x"), 0, 100, 2, "'DebugView'"},
        {"topics junk", with("100", "C:\\cfg.log", "1", "T_Dev_prt,bogus,!zzz"), 0, 100, 1, "bogus, !zzz"},
    };
    for (Case& c : cases) {
        ClearDebug();
        COposTrace t;
        EXPECT_EQ(t.ApplyTraceConfig(c.values), c.result) << c.what;
        // A failed call keeps none of its values: "file missing" passes level 300 and ends at 0.
        // That also differs from the 100 that stays when Configure finds no key.
        EXPECT_EQ(t.Level(), c.level) << c.what;
        EXPECT_EQ(t.DebugView(), c.debugView) << c.what;
        EXPECT_EQ(t.IsConfigured(), c.result == 0) << c.what;
        if (c.result != 0) {
            EXPECT_EQ(t.FileName(), "") << c.what;
            EXPECT_EQ(t.LinePrefix(), "") << c.what;
            EXPECT_EQ(t.KeyPath(), "") << c.what;
        }
        const std::string dbg = DebugText();
        if (*c.debugLine)
            EXPECT_NE(dbg.find(c.debugLine), std::string::npos) << c.what << ": " << dbg;
        else
            EXPECT_EQ(dbg, "") << c.what;
    }
}

TEST_F(TraceFixture, ConfigureOpensTheFileOnceAndAgainAfterClose)
{
    COposTrace t;
    EXPECT_EQ(t.Configure("POSPrinter", "Printer1", Values("100", "C:\\again.log", "0")), 0);
    EXPECT_TRUE(t.IsFileOpen());
    // While a file is open, a second Configure returns 0 without taking the new values. Closing
    // the file first is what makes a change possible.
    EXPECT_EQ(t.Configure("POSPrinter", "Printer1", Values("100", "C:\\other.log", "0")), 0);
    EXPECT_EQ(t.FileName(), "C:\\again.log"); // nothing done while the file is open
    t.CloseTraceFile();
    EXPECT_FALSE(t.IsFileOpen());
    // The null device switches prefix and key path from the service form to the control form, in
    // the same object and the same file.
    EXPECT_EQ(t.Configure("Scanner", nullptr, Values("100", "C:\\again.log", "0")), 0);
    EXPECT_EQ(t.LinePrefix(), "OPOS-Control:Scanner:");
    EXPECT_EQ(t.KeyPath(), "SOFTWARE\\OLEforRetail\\ControlOPOS\\Scanner\\Trace");
    t.CloseTraceFile();
    const std::string file = ReadAll(Drive("again.log"));
    EXPECT_EQ(Count(file, "Start of tracing"), 2u); // the second run appends
    EXPECT_EQ(Count(file, "OPOS-Control:Scanner:: -------------------Start"), 1u);
    // With no value set at all the result is -1, as for a missing key, and not the -2 of a single
    // missing entry. The file had to be closed before, or the call would have returned 0.
    EXPECT_EQ(t.Configure("POSPrinter", "Printer1", TraceConfigValues{}), -1);
}

TEST_F(TraceFixture, UnusableFilesLoseTheirLinesOnly)
{
    // The root of the drive has to exist before mkfifo can place anything in it.
    std::filesystem::create_directories(Drive(""));
    // Opening a FIFO for writing normally waits for a reader, and here there is none. The trace
    // has to refuse it by its type, or the test would hang.
    ASSERT_EQ(mkfifo(Drive("fifo").c_str(), 0600), 0);
    std::filesystem::create_directories(Drive("dir.log"));
    const struct {
        const char* name;
        std::string said;
    } cases[] = {
        {"C:\\fifo", Drive("fifo").string() + ": not a regular file: not opened"},
        {"C:\\dir.log", Drive("dir.log").string() + ": not a regular file: not opened"},
        {"C:\\no\\such\\folder\\x.log", "ERROR in file 'C:\\no\\such\\folder\\x.log':open file error"},
    };
    // why is said once per file name, with the device's name, on the debugger output and in the
    // system log, where an administrator looks
    for (const auto& c : cases) {
        ClearDebug();
        krvtest::SystemLog log;
        COposTrace t;
        // Configure works again each time, because no file is open. The second round shows that
        // the reason is not repeated for the same name.
        for (int open = 0; open < 2; ++open) {
            ASSERT_EQ(t.Configure("POSPrinter", "Printer1", Values("100", c.name, "2")), 0) << c.name;
            // A file that can't be opened is no configuration error: Configure returned 0, and the
            // debugger output goes on working.
            EXPECT_FALSE(t.IsFileOpen()) << c.name;
        }
        Trace(&t, T_Dev_prt, 1, "still on the debugger\n");
        const std::string dbg = DebugText();
        EXPECT_EQ(Count(dbg, c.said), 1u) << dbg;
        EXPECT_EQ(Count(dbg, "still on the debugger"), 1u);
        const std::vector<std::string> entries = log.Texts(std::chrono::seconds(10));
        ASSERT_EQ(entries.size(), 1u) << dbg;
        EXPECT_TRUE(entries[0].starts_with("OPOS-Service:POSPrinter/Printer1: no trace file: "))
            << entries[0];
        EXPECT_NE(entries[0].find(c.said), std::string::npos) << entries[0];
    }
    // a second trace object on a file that another one holds loses its lines
    COposTrace first, second;
    ASSERT_EQ(first.Configure("POSPrinter", "Printer1", Values("100", "C:\\shared.log", "0")), 0);
    ASSERT_EQ(second.Configure("POSPrinter", "Printer2", Values("100", "C:\\shared.log", "0")), 0);
    EXPECT_TRUE(first.IsFileOpen());
    EXPECT_FALSE(second.IsFileOpen());
    Trace(&second, T_Dev_prt, 1, "lost\n");
    Trace(&first, T_Dev_prt, 1, "kept\n");
    first.CloseTraceFile();
    const std::string file = ReadAll(Drive("shared.log"));
    EXPECT_EQ(Count(file, "kept"), 1u);
    EXPECT_EQ(Count(file, "lost"), 0u);
    // Not even the opening lines of the second trace may reach the file that the first one holds.
    EXPECT_EQ(Count(file, "Printer2"), 0u);
}

// A trace to its file only (DebugView 0) whose file is not written says its errors (level 100 and
// less, as a trace without a key does) on the debugger output instead, so that a port that does not
// open is still said; its other lines stay unsaid, and while its file is written nothing goes there.
TEST_F(TraceFixture, AFileOnlyTraceWithoutItsFileSaysItsErrorsOnTheDebugger)
{
    const struct {
        const char* what;
        const char* file;
        bool written;
    } cases[] = {
        {"no such folder", "C:\\no\\such\\folder\\x.log", false},
        {"a file held by another trace", "C:\\held.log", false},
        {"its file written", "C:\\mine.log", true},
    };
    // Holds its file open through the whole test, so that the second row finds it taken.
    COposTrace holder;
    ASSERT_EQ(holder.Configure("POSPrinter", "Printer2", Values("100", "C:\\held.log", "0")), 0);
    ASSERT_TRUE(holder.IsFileOpen());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        COposTrace t;
        // Level 1000 would let a line of level 101 through. When that line is missing on the
        // debugger, the limit of 100 for this case must have stopped it.
        ASSERT_EQ(t.Configure("POSPrinter", "Printer1", Values("1000", c.file, "0")), 0);
        EXPECT_EQ(t.IsFileOpen(), c.written);
        // Configure has already said why the file could not be opened. That is cleared so that
        // only the lines traced below are counted.
        ClearDebug();
        Trace(&t, T_SysWide, 1, "open failed: %s\n", "COM7");
        TraceLevel(&t, 100, "level %d\n", 100);
        Trace(&t, T_Dev_prt, 101, "level %d\n", 101);
        TraceText(&t, "plain text\n");
        const std::string dbg = DebugText();
        EXPECT_EQ(Count(dbg, "open failed: COM7\n"), c.written ? 0u : 1u) << dbg;
        EXPECT_EQ(Count(dbg, "level 100\n"), c.written ? 0u : 1u) << dbg;
        EXPECT_EQ(Count(dbg, "level 101"), 0u) << dbg;
        EXPECT_EQ(Count(dbg, "plain text"), 0u) << dbg;
        // a trace closed by its owner says nothing more anywhere
        t.CloseTraceFile();
        ClearDebug();
        // Closing on purpose differs from a file that failed: the debugger no longer steps in,
        // even for the rows whose file was never written.
        Trace(&t, T_SysWide, 1, "after the close\n");
        EXPECT_EQ(DebugText(), "");
    }
}

// A trace that was never configured has the same defaults as one without a key: the debugger
// output and level 100.
TEST_F(TraceFixture, UnconfiguredTraceWritesToTheDebuggerUpToLevel100)
{
    COposTrace t;
    Trace(&t, T_Dev_prt, 100, "level %d\n", 100);
    Trace(&t, T_Dev_prt, 101, "level %d\n", 101);
    // The free functions accept a null trace and write nothing, so that code without a trace can
    // call them unconditionally.
    COposTrace* none = nullptr;
    Trace(none, T_Dev_prt, 1, "nobody\n");
    TraceText(none, "nobody\n");
    TraceRaw(none, "nobody\n");
    const std::string dbg = DebugText();
    EXPECT_EQ(Count(dbg, "level 100\n"), 1u);
    EXPECT_EQ(Count(dbg, "level 101"), 0u);
    EXPECT_EQ(Count(dbg, "nobody"), 0u);
}

// At level 0 a raw line is replaced by this fixed message. It reaches the debugger although mode 3
// selects no output, and comparing the whole text shows that nothing else was said.
TEST_F(TraceFixture, RawLineWithoutLevelReportsTraceErrorC)
{
    COposTrace t;
    ASSERT_EQ(t.Configure("POSPrinter", "Printer1", Values("0", "C:\\raw.log", "3")), 0);
    TraceRaw(&t, "raw\n");
    EXPECT_EQ(DebugText(), "Trace Error C\n");
}

// Four writers and a thread that keeps asking for the size check, with the file rotating every 1 KB,
// while a device opens and closes its own descriptors: every line lands whole in one of the files,
// and no trace text ever reaches the device.
TEST_F(TraceFixture, ThreadsWriteWhileTheFileRotates)
{
    COposTrace t;
    ASSERT_EQ(t.Configure("POSPrinter", "Printer1", Values("100", "C:\\mt.log", "2", "1")), 0);
    std::atomic<bool> stop{false};
    const std::string device = (m_dir / "device.bin").string();
    // The system gives a new descriptor the lowest free number. If the trace closed its file
    // during a rotation while a writer still used the old number, that number could now belong to
    // device.bin and the text would land there.
    std::thread dev([&] {
        while (!stop.load()) {
            const int fd = ::open(device.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0)
                ::close(fd);
        }
    });
    // A rotation can thus be started from this thread as well as by a writer, while other writers
    // are in the middle of a line.
    std::thread checker([&] {
        while (!stop.load()) {
            t.IsUsable();
            t.CheckFileSize();
        }
    });
    std::vector<std::thread> writers;
    constexpr int kLines = 400;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&t, w] {
            for (int i = 0; i < kLines; ++i) {
                Trace(&t, T_Dev_prt, 1, " Dev_Ptr        [%9ld] : writer %d line %04d\n", __LINE__, w, i);
                if (i % 50 == 0)
                    t.TraceResult(0, "Writer");
            }
        });
    }
    // The writers are joined before `stop` is set, so the other two threads keep disturbing them
    // until the last line is written.
    for (auto& th : writers)
        th.join();
    stop.store(true);
    checker.join();
    dev.join();
    t.CloseTraceFile();

    EXPECT_EQ(std::filesystem::file_size(device), 0u);
    const std::string prefix = kPrefix;
    // These are all the lines the files may hold; half a line or two mixed ones fit none of them.
    // The empty form is for the blank lines before a header, and the result line stands without a
    // prefix.
    const std::string forms[] = {
        "",
        prefix + ": " + kStamp + ":  Dev_Ptr        [ *#] : writer # line ####",
        " Writer returns OPOS_SUCCESS(0)",
        prefix + ": -------------------Start of tracing: day: *",
        prefix + ": -------------------Continueing.. of tracing: day: *",
        prefix + ": program test_trace, pid *#, user *(uid *#)",
    };
    for (const char* name : {"mt.log", "mt.old"}) {
        const std::string text = ReadAll(Drive(name));
        ASSERT_TRUE(text.ends_with("\r\n")) << name;
        for (const auto& line : FileLines(text)) {
            bool known = false;
            for (const auto& form : forms)
                known = known || Like(line, form);
            EXPECT_TRUE(known) << name << ": " << line;
        }
    }
    // every line also went to the debugger, whole
    const std::string dbg = DebugText();
    // The lines can't be counted in the files, since each rotation overwrites the old one. The
    // debugger received all of them: 4 writers with 400 lines each make 1600.
    EXPECT_EQ(Count(dbg, " : writer "), 4u * kLines);
}

// The holder shares ownership of the process's trace. SetProcessTraceIfNone sets it only while
// there is none and tells by its result whether it did; SetProcessTrace replaces what is there.
TEST_F(TraceFixture, ProcessTraceIsSharedAndReplaceable)
{
    // The trace belongs to the whole process, so one left by earlier code would make the first
    // SetProcessTraceIfNone fail.
    SetProcessTrace(nullptr);
    auto first = std::make_shared<COposTrace>();
    auto second = std::make_shared<COposTrace>();
    EXPECT_TRUE(SetProcessTraceIfNone(first));
    EXPECT_FALSE(SetProcessTraceIfNone(second));
    EXPECT_EQ(GetProcessTrace(), first);
    // A weak pointer watches the object without keeping it alive. After first.reset() the holder
    // has the last reference, so replacing the trace must destroy the object.
    std::weak_ptr<COposTrace> weak = first;
    first.reset();
    EXPECT_FALSE(weak.expired()); // the holder keeps it alive
    SetProcessTrace(second);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(GetProcessTrace(), second);
    // Gives up the holder's reference, so that later tests start without a process trace.
    SetProcessTrace(nullptr);
    EXPECT_EQ(GetProcessTrace(), nullptr);
}

} // namespace
