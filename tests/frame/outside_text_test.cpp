// Text from outside (a member's line in the registry store, a .reg file) reaches root's terminal only
// as printable text: krvreg's messages, print_line's and the library's debugger output write every
// C0 control, DEL and every C1 control (as UTF-8, or a lone byte of 0x80-0x9F), the line and
// paragraph separators and the bidi controls as \xNN; only a message's own format breaks a line. A
// line of terminal escapes cannot set the window title or clear the screen, nor a value make up a
// line.
#include "tests/support/isolate.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const std::string kKrvreg = std::string(KRV_BINARY_DIR) + "/krvreg";
const std::string kPrintLine = std::string(KRV_BINARY_DIR) + "/print_line";
const std::string kLibrary = std::string(KRV_BINARY_DIR) + "/libkrv.so";
const std::string kSources = KRV_SOURCE_DIR;

// A window title (OSC ... BEL), a clear screen (ESC [ 2J), the same by C1 controls as UTF-8 (CSI
// c2 9b, OSC c2 9d, NEL c2 85) and as lone bytes (CSI 9b), and a DEL.
const std::string kEscapes = "\x1b]0;owned\x07\x1b[2J\xc2\x9b"
                             "2J\xc2\x9d"
                             "0;t\x07\xc2\x85\x9b"
                             "2J\x7f";
const std::string kShown = "\\x1B]0;owned\\x07\\x1B[2J\\xC2\\x9B2J\\xC2\\x9D0;t\\x07\\xC2\\x85\\x9B2J\\x7F";

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The first byte that would steer a terminal (a control but line feed and tab, DEL, a C1 control as
// UTF-8 or alone); npos when there is none.
size_t FirstControl(const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b < 0x20 && b != '\n' && b != '\t') || (b >= 0x7F && b <= 0x9F))
            return i;
        if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return i;
    }
    return std::string::npos;
}

// `command` with stdout and stderr in one text.
std::string Said(const std::string& command)
{
    const std::string out = krvtest::TestDir() + "/said.out";
    const int raw = std::system((command + " >" + out + " 2>&1").c_str());
    EXPECT_TRUE(WIFEXITED(raw)) << command;
    return ReadFile(out);
}

// A member wrote escapes into the store: a device entry's value by an import, an unknown root key
// by hand; and print_line is handed a device name of escapes. Each program says what it read in
// printable text only.
TEST(OutsideText, TerminalControlsFromTheStoreAreWrittenAsHex)
{
    const std::string store = std::getenv("KRV_REGISTRY");
    ASSERT_EQ(std::system((kKrvreg + " " + kLibrary + " >/dev/null 2>&1").c_str()), 0);
    const std::string badSection = "[" + kEscapes + "\\SOFTWARE]\r\n";
    const std::string badFile = krvtest::TestDir() + "/escapes.reg";
    WriteFile(badFile, "Windows Registry Editor Version 5.00\r\n\r\n" + badSection);

    // the example entry, its port made of escapes by an import
    ASSERT_EQ(std::system((kKrvreg + " --import " + kSources + "/share/krv/printer-serial.reg >/dev/null").c_str()), 0);
    const std::string portFile = krvtest::TestDir() + "/port.reg";
    WriteFile(portFile, "Windows Registry Editor Version 5.00\r\n\r\n"
                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\Printer1]\r\n"
                        "\"Port\"=\"COM7" + kEscapes + "\"\r\n");
    const std::string imported = Said(kKrvreg + " --import " + portFile);
    const std::string listed = Said(kKrvreg + " --list");
    // a device name of escapes, as print_line's first argument
    setenv("OUTSIDE_NAME", ("Printer1" + kEscapes).c_str(), 1);
    const std::string printed = Said("KRV_DEBUG_OUTPUT=stderr " + kPrintLine + " \"$OUTSIDE_NAME\" hello");
    const std::string stored = ReadFile(store);

    // the store's text no longer parses: its error quotes the root key
    WriteFile(store, stored + "\r\n" + badSection);
    const struct
    {
        const char* what;
        std::string said;
        std::string expected;
    } cases[] = {
        {"krvreg --import of the entry", imported, "krvreg: imported "},
        {"krvreg --list of the entry", listed, "Port=COM7" + kShown},
        {"print_line of a device name from outside", printed, "Open(\"Printer1" + kShown + "\") answered 109"},
        {"krvreg --import", Said(kKrvreg + " --import " + badFile), "unknown root key \"" + kShown},
        {"krvreg --list of a store that does not parse", Said(kKrvreg + " --list"),
         "unknown root key \"" + kShown},
        {"print_line of a store that does not parse",
         Said("KRV_DEBUG_OUTPUT=stderr " + kPrintLine + " Printer1 hi"), "unknown root key \"" + kShown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(c.said.find(c.expected), std::string::npos) << c.said;
        const size_t at = FirstControl(c.said);
        EXPECT_EQ(at, std::string::npos) << "a raw control at " << at << ": " << c.said;
    }
}

// A member put line ends into the store as `hex(1):` text (as --export writes a value of several
// lines): a line feed, the line separator U+2028 (a line end to a reader of Unicode), each before a
// made-up message, and a bidi override U+202E. In a device entry's value that --list shows, in one
// that the trace copies, in the trace file's name that print_line names, and in a value that the
// library says on the debugger output, each stays in the line it belongs to, as \xNN.
TEST(OutsideText, LineEndsFromTheStoreMakeUpNoLine)
{
    const std::string forged = "krvreg: the store passed its check";
    const std::string ends = "\n" + forged + "\xe2\x80\xa8" + forged + "\xe2\x80\xae" + "kcehc";
    const std::string endsShown = "\\x0A" + forged + "\\xE2\\x80\\xA8" + forged + "\\xE2\\x80\\xAEkcehc";
    const auto hex = [](const std::string& text) {
        std::string out = "hex(1):";
        for (const char c : text) {
            char byte[4];
            std::snprintf(byte, sizeof byte, "%02x,", static_cast<unsigned char>(c));
            out += byte;
        }
        out.pop_back();
        return out;
    };
    const std::string traceFile = krvtest::TestDir() + "/trace" + ends + ".log";
    const std::string printer = "HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\Printer";
    const std::string file = krvtest::TestDir() + "/ends.reg";
    WriteFile(file, "Windows Registry Editor Version 5.00\r\n\r\n"
                    "[" + printer + "1]\r\n"
                    "\"Port\"=\"COM7\"\r\n"
                    "\"tbCodePages\"=" + hex("950" + ends) + "\r\n\r\n"
                    "[" + printer + "2]\r\n"
                    "\"Port\"=" + hex("COM7" + ends) + "\r\n\r\n"
                    "[" + printer + "1\\Trace]\r\n"
                    "\"FileName\"=" + hex(traceFile) + "\r\n"
                    "\"Level\"=\"2000\"\r\n"
                    "\"DebugView\"=\"0\"\r\n\r\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceInfo\\KRV]\r\n"
                    "\"SharedComPorts\"=" + hex("40" + ends) + "\r\n");
    std::remove(std::getenv("KRV_REGISTRY")); // a store of its own: the test above leaves one that does not parse
    ASSERT_EQ(std::system((kKrvreg + " " + kLibrary + " >/dev/null 2>&1").c_str()), 0);
    ASSERT_EQ(std::system((kKrvreg + " --import " + kSources + "/share/krv/printer-serial.reg >/dev/null").c_str()), 0);
    ASSERT_EQ(std::system((kKrvreg + " --import " + file + " >/dev/null").c_str()), 0);

    const std::string listed = Said(kKrvreg + " --list");
    const std::string printed = Said("KRV_DEBUG_OUTPUT=stderr " + kPrintLine + " Printer1 hello");
    const std::string traced = ReadFile(traceFile);
    const auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
    EXPECT_EQ(lines(listed), 6) << "a heading, the example's four entries and Printer2: " << listed;

    const struct
    {
        const char* what;
        std::string said;
        std::string expected;
    } cases[] = {
        {"krvreg --list of a value", listed, "Port=COM7" + endsShown + "\n"},
        {"print_line naming the trace file", printed, "trace file " + krvtest::TestDir() + "/trace" + endsShown},
        {"the debugger output of a value", printed, "SharedComPorts=40" + endsShown},
        {"the trace file", traced, "tbCodePages=950" + endsShown + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(c.said.find(c.expected), std::string::npos) << c.said;
        EXPECT_EQ(c.said.find("\n" + forged), std::string::npos) << "a made-up line: " << c.said;
        for (const char* raw : {"\xe2\x80\xa8", "\xe2\x80\xae"})
            EXPECT_EQ(c.said.find(raw), std::string::npos) << "a line end or reordering of Unicode: " << c.said;
    }
}

} // namespace
