/*
 * Checks three groups of helpers: names for OPOS codes, conversion of binary data that arrives as
 * text, and the extra time a long print job is given. The name functions return C strings, and
 * those for unknown codes are built in storage of the calling thread. BinaryConvert either points
 * its output at the caller's input or at a new buffer handed over through a unique_ptr, and writes
 * to the process trace if one is set. That trace is shared by the whole process, so the conversion
 * test installs it first and removes it before checking the untraced case.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>

#include "core/binary_convert.h"
#include "core/opos.h"
#include "core/opos_names.h"
#include "tests/trace/trace_fixture.h"

using krvtest::Count;
using krvtest::TraceFixture;

namespace {

TEST(OposNames, Tables)
{
    // 100 and 115 lie just outside the known range of 101 to 114 and give an empty string, not
    // null. Success is the one name without the ERROR prefix.
    const std::pair<int32_t, const char*> results[] = {
        {0, "OPOS_SUCCESS"},
        {101, "ERROR:OPOS_E_CLOSED"},
        {102, "ERROR:OPOS_E_CLAIMED"},
        {103, "ERROR:OPOS_E_NOTCLAIMED"},
        {104, "ERROR:OPOS_E_NOSERVICE"},
        {105, "ERROR:OPOS_E_DISABLED"},
        {106, "ERROR:OPOS_E_ILLEGAL"},
        {107, "ERROR:OPOS_E_NOHARDWARE"},
        {108, "ERROR:OPOS_E_OFFLINE"},
        {109, "ERROR:OPOS_E_NOEXIST"},
        {110, "ERROR:OPOS_E_EXISTS"},
        {111, "ERROR:OPOS_E_FAILURE"},
        {112, "ERROR:OPOS_E_TIMEOUT"},
        {113, "ERROR:OPOS_E_BUSY"},
        {114, "ERROR:OPOS_E_EXTENDED"},
        {100, ""},
        {115, ""},
        {-1, ""},
    };
    for (const auto& [code, name] : results)
        EXPECT_STREQ(ResultCodeName(code), name) << code;

    const std::pair<int32_t, const char*> sue[] = {
        {11, "PTR_SUE_COVER_OPEN"},       {29, "PTR_SUE_SLP_PAPEROK"}, {41, "PTR_SUE_JRN_CARTRIDGE_EMPTY"},
        {52, "PTR_SUE_SLP_CARTRIDGE_OK"}, {1001, "PTR_SUE_IDLE"},      {2000, "OPOS_PS_UNKNOWN"},
        {2004, "OPOS_PS_OFF_OFFLINE"},    {30, "Unknown SUE value"},   {0, "Unknown SUE value"},
    };
    for (const auto& [code, name] : sue)
        EXPECT_STREQ(StatusUpdateName(code), name) << code;

    EXPECT_STREQ(ErrorLocusName(1), "OPOS_EL_OUTPUT");
    EXPECT_STREQ(ErrorLocusName(3), "OPOS_EL_INPUT_DATA");
    EXPECT_STREQ(ErrorLocusName(7), "?(=7)");
    EXPECT_STREQ(ErrorResponseName(12), "OPOS_ER_CLEAR");
    // The smallest 32-bit value has the longest decimal form, eleven characters, so the whole text
    // must fit the buffer.
    EXPECT_STREQ(ErrorResponseName(INT32_MIN), "?(-2147483648)");
}

TEST(OposNames, UnknownNamesBelongToTheCallingThread)
{
    // The pointer is kept while another thread asks for a different unknown code. With one shared
    // buffer it would read "?(=9)" afterwards.
    const char* mine = ErrorLocusName(8);
    std::string other;
    // The name is copied into a string inside the thread, because its storage belongs to that
    // thread and may be gone after the join.
    std::thread([&] { other = ErrorLocusName(9); }).join();
    EXPECT_STREQ(mine, "?(=8)");
    EXPECT_EQ(other, "?(=9)");
}

TEST_F(TraceFixture, BinaryConvertTable)
{
    // Nibble input gives four bits per character from '0' to '?', so "1?" is 1F. Decimal input
    // takes three characters per byte, with blanks as zeros: " 65066" is 65 and 66, "AB". Values
    // above 255 wrap: 999 - 3 * 256 = 231, E7.
    struct Case
    {
        int32_t conversion;
        std::string in;
        int32_t result;
        std::string out; // the converted bytes; for pass-through and 106 the input itself
        bool owned;
    } cases[] = {
        {OPOS_BC_NIBBLE, "1?", 0, "\x1F", true},
        {OPOS_BC_NIBBLE, "??00", 0, std::string("\xFF\x00", 2), true},
        {OPOS_BC_NIBBLE, "1G", 106, "1G", false},
        {OPOS_BC_NIBBLE, "0/", 106, "0/", false},
        {OPOS_BC_NIBBLE, "123", 106, "123", false},
        {OPOS_BC_NIBBLE, "", 0, "", true},
        {OPOS_BC_DECIMAL, " 65066", 0, "AB", true},
        {OPOS_BC_DECIMAL, "999", 0, "\xE7", true},
        {OPOS_BC_DECIMAL, "255", 0, "\xFF", true},
        {OPOS_BC_DECIMAL, "256", 0, std::string(1, '\0'), true},
        {OPOS_BC_DECIMAL, "   ", 0, std::string(1, '\0'), true},
        {OPOS_BC_DECIMAL, "12", 106, "12", false},
        {OPOS_BC_DECIMAL, "1a3", 106, "1a3", false},
        {OPOS_BC_DECIMAL, "-12", 106, "-12", false},
        {OPOS_BC_NONE, "xyz", 0, "xyz", false},
        {7, "xyz", 0, "xyz", false},
        {-1, "1?", 0, "1?", false},
    };
    auto trace = std::make_shared<COposTrace>();
    trace->Configure("POSPrinter", "Printer1", Values("500", "C:\\bc.log", "1"));
    SetProcessTrace(trace);
    for (const Case& c : cases) {
        // The trace counts below are meant for a single call.
        ClearDebug();
        const char* out = nullptr;
        int32_t outLen = -1;
        // Starts out holding a buffer, so a null afterwards shows that pass-through and refused
        // input release it.
        std::unique_ptr<char[]> owned(new char[1]);
        const int32_t r = BinaryConvert(&out, &outLen, c.in.data(), static_cast<int32_t>(c.in.size()), &owned,
                                        c.conversion);
        EXPECT_EQ(r, c.result) << c.conversion << " " << c.in;
        ASSERT_GE(outLen, 0);
        EXPECT_EQ(std::string(out, static_cast<size_t>(outLen)), c.out) << c.conversion << " " << c.in;
        EXPECT_EQ(owned != nullptr, c.owned) << c.conversion << " " << c.in;
        if (c.owned)
            EXPECT_EQ(out, owned.get());
        else
            EXPECT_EQ(out, c.in.data());
        const std::string dbg = DebugText();
        EXPECT_EQ(Count(dbg, "+Helper         ["), 1u) << dbg;
        if (c.conversion == OPOS_BC_NONE) {
            EXPECT_EQ(Count(dbg, " : BinaryConvert (Input=true) set to NONE\n"), 1u) << dbg;
        }
        if (c.conversion == OPOS_BC_NIBBLE || c.conversion == OPOS_BC_DECIMAL) {
            EXPECT_EQ(Count(dbg, c.conversion == OPOS_BC_NIBBLE ? "set to NIBBLE" : "set to DECIMAL"), 1u)
                << dbg;
            EXPECT_EQ(Count(dbg, "-Helper         ["), 1u) << dbg;
        }
    }
    // bad lengths and a missing input are refused, never read
    const char* out = nullptr;
    int32_t outLen = 0;
    std::unique_ptr<char[]> owned;
    EXPECT_EQ(BinaryConvert(&out, &outLen, "12", -2, &owned, OPOS_BC_NIBBLE), 106);
    EXPECT_EQ(BinaryConvert(&out, &outLen, nullptr, 6, &owned, OPOS_BC_DECIMAL), 106);
    EXPECT_EQ(owned, nullptr);
    // Removes the process-wide trace, so later tests do not write to it.
    SetProcessTrace(nullptr);
    // without a process trace nothing is written and the conversion still works
    ClearDebug();
    EXPECT_EQ(BinaryConvert(&out, &outLen, "1?", 2, &owned, OPOS_BC_NIBBLE), 0);
    EXPECT_EQ(DebugText(), "");
}

TEST(CalcExtraTimeout, Table)
{
    struct Case
    {
        int32_t unit;
        size_t length;
        int32_t unitTime;
        int32_t expected;
    } cases[] = {
        {10, 5, 100, 100},
        {10, 19, 100, 100},
        {10, 20, 100, 300},
        {10, 25, 100, 300},
        {42, 420, 7, 77},
        {0, 1000, 100, 100}, // no division by zero: no extra time
        {-3, 100, 50, 50},
        {1, 100, INT32_MAX, INT32_MAX},
        {1, 100, INT32_MIN, INT32_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CalcExtraTimeout(c.unit, std::string(c.length, 'x'), c.unitTime), c.expected)
            << c.unit << " " << c.length << " " << c.unitTime;
}

} // namespace
