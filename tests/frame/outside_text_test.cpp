// Text from outside (a member's line in the registry store, a .reg file) reaches root's terminal only
// as printable text: krvreg's messages, print_line's and the library's debugger output write every
// C0 control but the line feed, DEL and every C1 control (as UTF-8, or a lone byte of 0x80-0x9F) as
// \xNN. A line of terminal escapes cannot set the window title or clear the screen.
#include "tests/support/isolate.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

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

} // namespace
