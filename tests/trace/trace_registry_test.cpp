// The trace key in the registry store: what ReadTraceConfig and Configure make of it.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/registry.h"
#include "tests/trace/trace_fixture.h"

using krvtest::Count;
using krvtest::ReadAll;
using krvtest::TraceFixture;

namespace {

namespace reg = plat::reg;

// The path that Configure("POSPrinter", "Printer1") derives for itself; ConfigureFromTheServiceKey
// compares it with KeyPath(), so the two must stay the same text.
constexpr const char* kServiceKey = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\Printer1\\Trace";

// Adds a registry key to what TraceFixture prepares. WriteKey wipes the OLEforRetail tree before
// it writes, so a test reads back its own values and no others.
class TraceRegistry : public TraceFixture
{
  protected:
    // Creating and closing the parent key shows that the store accepts writes. A failed ASSERT
    // here makes googletest skip the test body.
    void SetUp() override
    {
        TraceFixture::SetUp();
        reg::HKey probe = 0;
        ASSERT_EQ(reg::CreateKey(reg::kLocalMachine, "SOFTWARE\\OLEforRetail", &probe), reg::kOk);
        reg::CloseKey(probe);
    }

    // Replaces the trace key by one holding `values` (name, text); "#dword:" before a name stores
    // the number as REG_DWORD.
    void WriteKey(const char* path, const std::vector<std::pair<std::string, std::string>>& values)
    {
        // Without the wipe the "file missing" row would still find the FileName that the "level
        // missing" row stored, and would not return -2.
        reg::DeleteTree(reg::kLocalMachine, "SOFTWARE\\OLEforRetail");
        reg::HKey key = 0;
        ASSERT_EQ(reg::CreateKey(reg::kLocalMachine, path, &key), reg::kOk);
        for (const auto& [name, text] : values) {
            // The seven characters of "#dword:" are cut off for the value's name: "#dword:Level"
            // with "500" stores the number 500 under "Level". The text must be a number, as
            // std::stoul throws otherwise.
            if (name.rfind("#dword:", 0) == 0) {
                const uint32_t v = static_cast<uint32_t>(std::stoul(text));
                ASSERT_EQ(reg::SetValue(key, name.substr(7), reg::kTypeDword, &v, sizeof v), reg::kOk);
            } else {
                ASSERT_EQ(reg::SetString(key, name, text), reg::kOk);
            }
        }
        reg::CloseKey(key);
    }
};

// Each row sets up the key and names the result: -1 for no key, -2 for a missing value, -3 for an
// empty file name, 0 for success. Text that is no number still succeeds, with level 0 and a
// complaint.
TEST_F(TraceRegistry, ReadTraceConfigResults)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<std::string, std::string>> values;
        bool keyExists;
        int result;
        int32_t level;
        const char* debugLine;
    } cases[] = {
        {"key missing", {}, false, -1, 0, "cannot open registry '"},
        {"level missing", {{"FileName", "C:\\r.log"}}, true, -2, 0, "\\Level entry"},
        {"file missing", {{"Level", "100"}}, true, -2, 0, "\\FileName entry"},
        {"file empty", {{"Level", "100"}, {"FileName", ""}}, true, -3, 0, "\\FileName entry"},
        {"good", {{"Level", "300"}, {"FileName", "C:\\r.log"}}, true, 0, 300, ""},
        {"dword level", {{"#dword:Level", "500"}, {"FileName", "C:\\r.log"}}, true, 0, 500, ""},
        {"level text", {{"Level", "many"}, {"FileName", "C:\\r.log"}}, true, 0, 0, "'Level'"},
    };
    for (const Case& c : cases) {
        if (c.keyExists)
            WriteKey(kServiceKey, c.values);
        else
            reg::DeleteTree(reg::kLocalMachine, "SOFTWARE\\OLEforRetail");
        COposTrace t;
        // sets the prefix and the key path without opening anything (Level 0)
        TraceConfigValues quiet;
        quiet.level = "0";
        quiet.fileName = "unused";
        ASSERT_EQ(t.Configure("POSPrinter", "Printer1", quiet), 0);
        // Drops what Configure may have said, so that the text examined below comes from
        // ReadTraceConfig alone.
        ClearDebug();
        EXPECT_EQ(t.ReadTraceConfig(), c.result) << c.what;
        EXPECT_EQ(t.Level(), c.level) << c.what;
        const std::string dbg = DebugText();
        // An empty debugLine means that nothing may be said. It needs its own branch because
        // find("") succeeds on every text.
        if (*c.debugLine)
            EXPECT_NE(dbg.find(c.debugLine), std::string::npos) << c.what << ": " << dbg;
        else
            EXPECT_EQ(dbg, "") << c.what;
    }
}

TEST_F(TraceRegistry, ConfigureFromTheServiceKey)
{
    // The numbers are stored as text here. The topic list clears the flags and then sets one
    // again, so T_Dev_prt is on and T_Oledevco off.
    WriteKey(kServiceKey, {{"Level", "300"},
                           {"FileName", "C:\\reg.log"},
                           {"Topics", "!ALL,T_Dev_prt"},
                           {"DebugView", "0"},
                           {"FileLenMax", "1"},
                           {"Dynamic", "1"}});
    COposTrace t;
    EXPECT_EQ(t.Configure("POSPrinter", "Printer1"), 0);
    EXPECT_TRUE(t.IsConfigured());
    EXPECT_TRUE(t.IsFileOpen());
    EXPECT_TRUE(t.IsDynamic());
    EXPECT_EQ(t.Level(), 300);
    EXPECT_EQ(t.DebugView(), 0);
    EXPECT_TRUE(t.TopicOn(T_Dev_prt));
    EXPECT_FALSE(t.TopicOn(T_Oledevco));
    EXPECT_EQ(t.KeyPath(), kServiceKey);
    Trace(&t, T_Dev_prt, 300, "from the registry\n");
    t.CloseTraceFile();
    // the header, who writes the file, the line
    EXPECT_EQ(Count(ReadAll(Drive("reg.log")), "OPOS-Service:POSPrinter/Printer1:: "), 3u);
}

// Without a key Configure fails, but the object keeps level 100 and the debugger output, so errors
// can still be seen.
TEST_F(TraceRegistry, MissingKeyLeavesTheDebuggerTrace)
{
    reg::DeleteTree(reg::kLocalMachine, "SOFTWARE\\OLEforRetail");
    COposTrace t;
    EXPECT_EQ(t.Configure("POSPrinter", "Printer1"), -1);
    EXPECT_FALSE(t.IsConfigured());
    EXPECT_EQ(t.Level(), 100);
    EXPECT_EQ(t.DebugView(), 1);
    ClearDebug();
    Trace(&t, T_Dev_prt, 100, "to the debugger\n");
    EXPECT_EQ(Count(DebugText(), "to the debugger\n"), 1u);
}

// A null device name selects the ControlOPOS branch and a prefix without a device part. The Topics
// value has 5004 characters; had it been read, its blanks would be skipped and "!ALL" would turn
// T_Dev_prt off.
TEST_F(TraceRegistry, ControlFormAndOversizedValues)
{
    WriteKey("SOFTWARE\\OLEforRetail\\ControlOPOS\\Scanner\\Trace",
             {{"Level", "200"}, {"FileName", "C:\\ctl.log"}, {"Topics", "!ALL" + std::string(5000, ' ')}});
    COposTrace t;
    EXPECT_EQ(t.Configure("Scanner", nullptr), 0);
    EXPECT_EQ(t.Level(), 200);
    EXPECT_TRUE(t.TopicOn(T_Dev_prt)); // a value of 4096 bytes or more is not read
    t.CloseTraceFile();
    EXPECT_EQ(Count(ReadAll(Drive("ctl.log")), "OPOS-Control:Scanner:: -------------------Start"), 1u);
}

} // namespace
