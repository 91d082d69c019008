// The debugger output's targets and the printf-rule formatter that renders its lines.
#include "platform/debug_output.h"
#include "platform/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/isolate.h"
#include "tests/support/system_log.h"

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Sends `text` with $KRV_DEBUG_OUTPUT set to `target` (null: unset) while stderr goes to a file;
// answers what reached stderr.
std::string SendWithTarget(const char* target, const std::string& text)
{
    if (target)
        setenv("KRV_DEBUG_OUTPUT", target, 1);
    else
        unsetenv("KRV_DEBUG_OUTPUT");
    plat::ReloadDebugOutputTarget();

    const std::string errPath = krvtest::TestDir() + "/stderr.txt";
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
    plat::OutputDebugText(text);
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);

    unsetenv("KRV_DEBUG_OUTPUT");
    plat::ReloadDebugOutputTarget();
    return ReadAll(errPath);
}

TEST(DebugOutput, TargetsFromTheEnvironment)
{
    const std::string file = krvtest::TestDir() + "/debug.txt";
    const std::string missingDir = krvtest::TestDir() + "/no/such/dir/debug.txt";
    struct Case
    {
        const char* what;
        const char* target; // $KRV_DEBUG_OUTPUT, null when unset
        std::string toStderr;
        std::string toFile; // what the file holds afterwards
    } const cases[] = {
        {"unset: nowhere", nullptr, "", ""},
        {"empty: nowhere", "", "", ""},
        {"stderr", "stderr", "one\\x1B[2J\\xC2\\x9B\n", ""},
        {"a file, appended", file.c_str(), "", "one\\x1B[2J\\xC2\\x9B\n"},
        {"the same file again", file.c_str(), "", "one\\x1B[2J\\xC2\\x9B\none\\x1B[2J\\xC2\\x9B\n"},
        {"a file that cannot be made: nowhere", missingDir.c_str(), "",
         "one\\x1B[2J\\xC2\\x9B\none\\x1B[2J\\xC2\\x9B\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // a text's line feeds stay; its terminal controls are written \xNN
        EXPECT_EQ(SendWithTarget(c.target, "one\x1b[2J\xc2\x9b\n"), c.toStderr);
        EXPECT_EQ(ReadAll(file), c.toFile);
    }
    EXPECT_FALSE(std::filesystem::exists(missingDir));
}

TEST(DebugOutput, CaptureTakesEveryTextUntilCleared)
{
    const std::string file = krvtest::TestDir() + "/captured.txt";
    setenv("KRV_DEBUG_OUTPUT", file.c_str(), 1);
    plat::ReloadDebugOutputTarget();
    std::vector<std::string> seen;
    plat::SetDebugCapture([&](std::string_view t) { seen.emplace_back(t); });
    plat::OutputDebugText("a");
    plat::OutputDebugText(std::string("b\0c", 3));
    plat::SetDebugCapture(nullptr);
    plat::OutputDebugText("d");
    unsetenv("KRV_DEBUG_OUTPUT");
    plat::ReloadDebugOutputTarget();
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b\\x00c"}));
    EXPECT_EQ(ReadAll(file), "d");
}

// Outside text made printable: C0 controls but tab (and a kept line feed), DEL and C1 controls as
// \xNN, whether UTF-8 or a lone byte; printable UTF-8 and other bytes stay as they are.
TEST(Printable, ControlsAsHexAndPrintableUtf8AsItIs)
{
    using plat::LineFeeds;
    const struct
    {
        std::string in;
        LineFeeds feeds;
        std::string out;
    } cases[] = {
        {"a\tb", LineFeeds::Escaped, "a\tb"},
        {"\x1b]0;t\x07\r\n\x7f", LineFeeds::Escaped, "\\x1B]0;t\\x07\\x0D\\x0A\\x7F"},
        {"a\r\nb\n", LineFeeds::Kept, "a\\x0D\nb\n"},
        {std::string("\0", 1), LineFeeds::Escaped, "\\x00"},
        // C1 as UTF-8: CSI, OSC, NEL, the first and the last
        {"\xc2\x9b"
         "2J\xc2\x9d"
         "0\xc2\x85\xc2\x80\xc2\x9f",
         LineFeeds::Escaped, "\\xC2\\x9B2J\\xC2\\x9D0\\xC2\\x85\\xC2\\x80\\xC2\\x9F"},
        // C1 as lone bytes, a continuation byte without its lead, an overlong form, a cut sequence
        {"\x9b"
         "2J\x80",
         LineFeeds::Escaped, "\\x9B2J\\x80"},
        {"\xc0\x9b|\xe0\x82\x9b|\xe2\x82", LineFeeds::Escaped, "\xc0\\x9B|\xe0\\x82\\x9B|\xe2\\x82"},
        // printable UTF-8 and Latin-1 bytes above 0x9F stay
        {"\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", LineFeeds::Escaped,
         "\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"caf\xe9 \xff", LineFeeds::Escaped, "caf\xe9 \xff"},
        // the line and paragraph separators (line ends to a reader of Unicode, even with line feeds
        // kept) and the bidi controls: embeddings and overrides U+202A-U+202E, isolates U+2066-U+2069;
        // their neighbours stay
        {"a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         LineFeeds::Kept, "a\\xE2\\x80\\xA8b\\xE2\\x80\\xA9"},
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae", LineFeeds::Escaped,
         "\\xE2\\x80\\xAA\\xE2\\x80\\xAB\\xE2\\x80\\xAC\\xE2\\x80\\xAD\\xE2\\x80\\xAE"},
        {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", LineFeeds::Escaped,
         "\\xE2\\x81\\xA6\\xE2\\x81\\xA7\\xE2\\x81\\xA8\\xE2\\x81\\xA9"},
        {"\xe2\x80\xa7|\xe2\x80\xaf|\xe2\x81\xa5|\xe2\x81\xaa", LineFeeds::Escaped,
         "\xe2\x80\xa7|\xe2\x80\xaf|\xe2\x81\xa5|\xe2\x81\xaa"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::Printable(c.in, c.feeds), c.out) << c.in;
        EXPECT_EQ(plat::Printable(c.out, c.feeds), c.out) << "printable text stays as it is: " << c.out;
    }
    // a character argument, by the same rules
    EXPECT_EQ(plat::FormatPrintf("%c|%c|%c", std::vector<plat::FmtArg>{0x9B, 0x1B, 0xE9}, 4095,
                                 plat::Fields::Printable),
              "\\x9B|\\x1B|\xe9");
    // a message's arguments cannot break its line; text formatted as given keeps its bytes
    EXPECT_EQ(plat::PrintableFormat("%s=%s\n", "Port", "COM7\nkrvreg: forged\xe2\x80\xa8"),
              "Port=COM7\\x0Akrvreg: forged\\xE2\\x80\\xA8\n");
    EXPECT_EQ(plat::Format("%s\n", "a\nb\x1b"), "a\nb\x1b\n");
}

// The debugger copy of a trace line follows the C library's rules, with the argument's own type
// deciding its width (a "%ld" given a 64-bit value prints it whole; no varargs are read).
TEST(FormatPrintf, RulesOfTheCLibrary)
{
    int dummy = 0;
    const char* none = nullptr;
    const std::string withNul("a\0b", 3); // the arguments only look at texts; these outlive the table
    struct Case
    {
        const char* fmt;
        std::vector<plat::FmtArg> args;
        std::string expected;
    } const cases[] = {
        {"{%9ld} %s", {1234, "text\n"}, "{     1234} text\n"},
        {"%ld|%lld|%d", {int64_t{0x100000005}, int64_t{-1}, int16_t{-2}}, "4294967301|-1|-2"},
        {"%u|%lu",
         {uint32_t{4294967295u}, uint64_t{18446744073709551615ull}},
         "4294967295|18446744073709551615"},
        {"%x|%08X|%#x", {255u, 0xABCDu, 26u}, "ff|0000ABCD|0x1a"},
        {"%016x", {1u}, "0000000000000001"}, // unlike the trace file's rule of eight digits
        // a negative value prints the bits of the width it is passed with
        {"%x|%u|%X|%lx",
         {int32_t{-1}, int32_t{-1}, int16_t{-2}, int64_t{-1}},
         "ffffffff|4294967295|FFFFFFFE|ffffffffffffffff"},
        {"%5d|%-5d|%05d|%+d|% d", {42, 42, -42, 7, 7}, "   42|42   |-0042|+7| 7"},
        {"%c%c", {'O', 'K'}, "OK"},
        {"%s|%.2s|%5s|%-5s|", {"abc", "abc", "abc", "abc"}, "abc|ab|  abc|abc  |"},
        {"%s", {none}, "(null)"},
        {"%s", {withNul}, withNul},
        {"%.1f|%g", {2.25, 0.5}, "2.2|0.5"},
        {"%d", {true}, "1"},
        {"100%%", {}, "100%"},
        {"%d %s %x|", {}, "  |"},  // missing arguments write nothing
        {"%d", {1, 2, 3}, "1"},    // surplus ones are ignored
        {"%s|%d", {42, "x"}, "|"}, // a number is no text; a text gives its address as a number, checked below
        {"end%", {}, "end"},
        {"%n%d", {5, 6}, "6"}, // no store through an argument
    };
    for (const Case& c : cases) {
        const std::string out = plat::FormatPrintf(c.fmt, c.args);
        if (std::string_view(c.fmt) == "%s|%d")
            EXPECT_EQ(out.substr(0, 1), "|") << out;
        else
            EXPECT_EQ(out, c.expected) << "format: " << c.fmt;
    }
    EXPECT_NE(plat::Format("%p", &dummy), "");
    // the result is cut at its limit, whatever the widths ask for
    EXPECT_EQ(plat::FormatPrintf("%s%s", std::vector<plat::FmtArg>{std::string(5000, 'a'), "b"}).size(),
              4095u);
    EXPECT_EQ(plat::FormatPrintf("%99999999d", std::vector<plat::FmtArg>{1}, 100).size(), 100u);
}

} // namespace

namespace {

// A refusal reaches the system log whatever $KRV_DEBUG_OUTPUT says, as one line of printable text
// under the ident "krv" at LOG_WARNING (priority 12: LOG_USER | LOG_WARNING), and the debugger output
// as the same line.
TEST(SystemLog, ARefusalReachesTheSystemLogAsOneLine)
{
    krvtest::SystemLog log;
    unsetenv("KRV_DEBUG_OUTPUT");
    plat::ReloadDebugOutputTarget();
    std::vector<std::string> seen;
    plat::SetDebugCapture([&](std::string_view t) { seen.emplace_back(t); });
    plat::ReportToAdministrator("Printer1: no trace file: /x\x1b]0;t\x07\n: refused");
    plat::SetDebugCapture(nullptr);
    const std::vector<std::string> entries = log.Entries(std::chrono::seconds(10));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].starts_with("<12>")) << entries[0];
    EXPECT_NE(entries[0].find(" krv[" + std::to_string(getpid()) + "]: "), std::string::npos) << entries[0];
    EXPECT_TRUE(entries[0].ends_with("]: Printer1: no trace file: /x\\x1B]0;t\\x07\\x0A: refused")) << entries[0];
    EXPECT_EQ(seen, (std::vector<std::string>{"Printer1: no trace file: /x\\x1B]0;t\\x07\\x0A: refused\n"}));
}

} // namespace
