/*
 * Checks how registry-backed values read, fall back to a default and write themselves, and how
 * ResolveServiceOPOS turns a device entry into a printer name. The value tests mostly work from
 * tables: Put stores a row's starting state, an object is built over it, and what it holds is
 * compared with what Get then finds in the registry. Put and Get use the plain registry calls, so
 * the classes under test do not vouch for themselves. Writes are counted as the difference in
 * StoreWriteCount around an action, which shows a needless write even when the bytes stay the
 * same.
 */
#include "core/opos.h"
#include "core/regvalue.h"
#include "platform/debug_output.h"
#include "tests/registry/reg_util.h"
#include "tests/support/isolate.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

using namespace regtest;

// The stored state of one value before an object reads it.
struct Stored {
    uint32_t type;
    std::string data; // text without its terminator
};

// No state means that nothing is written, so the caller must first delete what an earlier row
// left. The assertion leaves only this function when it fails; the calling test goes on.
void Put(reg::HKey k, const char* name, const std::optional<Stored>& v)
{
    if (!v)
        return;
    std::string bytes = v->data;
    // The stored size of a text counts its terminator: "42" goes in as three bytes, and an empty
    // text as one.
    if (v->type == reg::kTypeString)
        bytes += '\0';
    ASSERT_EQ(reg::SetValue(k, name, v->type, bytes.data(), static_cast<uint32_t>(bytes.size())), reg::kOk);
}

// Asks twice: without a buffer to learn the size, then with one of that size. Nothing is returned
// for a missing value, which keeps it apart from one that is present but empty.
std::optional<Stored> Get(reg::HKey k, const char* name)
{
    uint32_t type = 0, size = 0;
    if (reg::QueryValue(k, name, &type, nullptr, &size) != reg::kOk)
        return std::nullopt;
    std::string data(size, '\0');
    reg::QueryValue(k, name, &type, data.data(), &size);
    // Undoes what Put added. It relies on a text being stored with its terminator, so that there
    // is at least one byte to drop.
    if (type == reg::kTypeString)
        data.pop_back();
    return Stored{type, data};
}

// The number's four bytes as they lie in memory, to be compared with stored data byte for byte.
std::string Dword(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

Stored Sz(std::string s) { return {reg::kTypeString, std::move(s)}; }

class RegValueTest : public StoreTest {
protected:
    void SetUp() override
    {
        // The base goes first: it empties the store and counts the open handles, and m_key must
        // not be in that count.
        StoreTest::SetUp();
        m_key = Create("SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\Test");
    }
    void TearDown() override
    {
        // Closed before the base compares the handle counts, or m_key itself would be reported as
        // left open.
        reg::CloseKey(m_key);
        StoreTest::TearDown();
    }
    reg::HKey m_key = 0;
};

TEST_F(RegValueTest, IntValueReadsDecimalTextOrFallsBackToTheDefault)
{
    // The default, 7, stands in for a value that is missing, of another type or too long. Text
    // without digits is still read, as 0, and stays stored even with storeDefault set. The length
    // limit includes the terminator: 1021 zeros and "42" make 1023 characters, 1024 bytes, and are
    // read; one more zero brings the default.
    struct Case {
        const char* what;
        std::optional<Stored> before;
        bool storeDefault;
        int32_t held;
        std::optional<Stored> after; // what the registry holds afterwards
    } cases[] = {
        {"missing", std::nullopt, false, 7, std::nullopt},
        {"missing, stored", std::nullopt, true, 7, Sz("7")},
        {"plain", Sz("42"), true, 42, Sz("42")},
        {"blanks, sign, tail", Sz(" \t-17abc"), false, -17, Sz(" \t-17abc")},
        {"plus", Sz("+8"), false, 8, Sz("+8")},
        {"no digits", Sz("abc"), true, 0, Sz("abc")},
        {"empty", Sz(""), false, 0, Sz("")},
        {"too large", Sz("99999999999"), false, 2147483647, Sz("99999999999")},
        {"too small", Sz("-99999999999"), false, -2147483647 - 1, Sz("-99999999999")},
        {"1023 chars fit", Sz(std::string(1021, '0') + "42"), false, 42, Sz(std::string(1021, '0') + "42")},
        {"1024 chars do not", Sz(std::string(1022, '0') + "42"), true, 7, Sz("7")},
        {"dword", Stored{reg::kTypeDword, Dword(5)}, false, 7, Stored{reg::kTypeDword, Dword(5)}},
        {"dword, stored", Stored{reg::kTypeDword, Dword(5)}, true, 7, Sz("7")},
        {"binary, stored", Stored{reg::kTypeBinary, "12"}, true, 7, Sz("7")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reg::DeleteValue(m_key, "Num");
        Put(m_key, "Num", c.before);
        // Counted after Put, so that the difference below holds the constructor's writes alone.
        uint64_t writes = reg::StoreWriteCount();
        CRegIntValue v(7, m_key, "Num", c.storeDefault);
        EXPECT_EQ(v.Get(), c.held);
        auto after = Get(m_key, "Num");
        // A mismatch ends the test here, because the comparisons below look into both values.
        ASSERT_EQ(after.has_value(), c.after.has_value());
        if (after) {
            EXPECT_EQ(after->type, c.after->type);
            EXPECT_EQ(after->data, c.after->data);
        }
        // Derives the expected write from the row: one if the value appeared or changed its type
        // or bytes. "plain" starts and ends as "42", so none; "dword, stored" turns into the text
        // "7", so one.
        bool wrote = c.after.has_value() && (!c.before || c.before->type != c.after->type ||
                                              c.before->data != c.after->data);
        EXPECT_EQ(reg::StoreWriteCount() - writes, wrote ? 1u : 0u);
    }
}

TEST_F(RegValueTest, SetWritesOnlyChanges)
{
    // All four values are missing at first and storeDefault is set, so the constructors themselves
    // store the defaults checked below.
    CRegIntValue i(-3, m_key, "I", true);
    CRegDoubleValue d(0.25, m_key, "D", true);
    CRegStringValue s("abc", m_key, "S", true);
    const uint8_t bytes[] = {0, 1, 2};
    CRegBinaryValue b(bytes, 3, m_key, "B", true);
    EXPECT_EQ(Get(m_key, "I")->data, "-3");
    EXPECT_EQ(Get(m_key, "D")->data, "0.25");
    EXPECT_EQ(Get(m_key, "S")->data, "abc");
    EXPECT_EQ(Get(m_key, "B")->data, std::string("\0\1\2", 3));

    uint64_t writes = reg::StoreWriteCount();
    i.Set(-3);
    d.Set(0.25);
    s.Set("abc");
    b.Set(bytes, 3);
    // Hands the object its own buffer, which must still compare as unchanged.
    b.Set(b.Data(), b.Size());
    EXPECT_EQ(reg::StoreWriteCount(), writes) << "an unchanged Set wrote";

    const uint8_t other[] = {0, 1, 3};
    i.Set(12);
    d.Set(-1.5e-7);
    s.Set("ABC"); // exact comparison
    b.Set(other, 3);
    b.Set(other, 2); // same bytes, other count
    // A null pointer with a count of zero is a valid empty value: it stays in the registry as
    // binary data of no bytes and is not deleted.
    b.Set(nullptr, 0);
    // One write each for the number, the double and the text, and three for the binary value.
    EXPECT_EQ(reg::StoreWriteCount() - writes, 6u);
    EXPECT_EQ(Get(m_key, "I")->data, "12");
    EXPECT_EQ(Get(m_key, "D")->data, "-1.5e-07");
    EXPECT_EQ(Get(m_key, "S")->data, "ABC");
    EXPECT_EQ(Get(m_key, "B")->data, "");
    EXPECT_EQ(Get(m_key, "B")->type, reg::kTypeBinary);
    EXPECT_EQ(i.Get(), 12);
    EXPECT_EQ(d.Get(), -1.5e-7);
    EXPECT_EQ(s.Get(), "ABC");
    EXPECT_EQ(b.Size(), 0u);
}

TEST_F(RegValueTest, StringAndBinaryTakeTheirTypeOnly)
{
    struct Case {
        const char* what;
        std::optional<Stored> before;
        bool storeDefault;
        std::string text;  // what CRegStringValue holds
        std::string bytes; // what CRegBinaryValue holds
    } cases[] = {
        {"missing", std::nullopt, false, "def", std::string("\0d", 2)},
        {"text", Sz("hello \"world\""), false, "hello \"world\"", std::string("\0d", 2)},
        {"long text", Sz(std::string(5000, 'x')), false, std::string(5000, 'x'), std::string("\0d", 2)},
        {"binary", Stored{reg::kTypeBinary, std::string("\0\xFF", 2)}, false, "def", std::string("\0\xFF", 2)},
        {"empty binary", Stored{reg::kTypeBinary, ""}, false, "def", ""},
        {"dword, stored", Stored{reg::kTypeDword, Dword(1)}, true, "def", std::string("\0d", 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reg::DeleteValue(m_key, "S");
        reg::DeleteValue(m_key, "B");
        Put(m_key, "S", c.before);
        // Both objects meet the same stored state, so a text row tests a match for one and a wrong
        // type for the other, and a binary row the reverse.
        Put(m_key, "B", c.before);
        CRegStringValue s("def", m_key, "S", c.storeDefault);
        CRegBinaryValue b("\0d", 2, m_key, "B", c.storeDefault);
        EXPECT_EQ(s.Get(), c.text);
        EXPECT_EQ(std::string(b.Get().begin(), b.Get().end()), c.bytes);
        if (c.storeDefault) { // the default replaced the value of the wrong type
            EXPECT_EQ(Get(m_key, "S")->type, reg::kTypeString);
            EXPECT_EQ(Get(m_key, "B")->type, reg::kTypeBinary);
        }
    }
}

TEST_F(RegValueTest, DoubleTextIsIndependentOfTheLocale)
{
    // Reading stops at the first character that does not belong to the number, and a comma never
    // does: "1,5" is 1 under either locale. Text that was read stays as it was; a missing or DWORD
    // value is replaced by "0.1".
    struct Case {
        std::optional<Stored> before;
        double held;
        std::string after;
    } cases[] = {
        {std::nullopt, 0.1, "0.1"},
        {Sz(" 2.5e3x"), 2500, " 2.5e3x"},
        {Sz("-0.125"), -0.125, "-0.125"},
        {Sz("1,5"), 1, "1,5"},
        {Sz("junk"), 0, "junk"},
        {Stored{reg::kTypeDword, Dword(3)}, 0.1, "0.1"},
    };
    auto run = [&] {
        for (const auto& c : cases) {
            reg::DeleteValue(m_key, "R");
            Put(m_key, "R", c.before);
            CRegDoubleValue d(0.1, m_key, "R", true);
            EXPECT_EQ(d.Get(), c.held) << c.after;
            EXPECT_EQ(Get(m_key, "R")->data, c.after);
        }
        // The texts have six significant digits, so 123456789 becomes "1.23457e+08", while 100000
        // still fits without an exponent.
        struct {
            double v;
            const char* text;
        } writes[] = {{1.5, "1.5"}, {1e20, "1e+20"}, {123456789.0, "1.23457e+08"}, {-0.0001, "-0.0001"}, {100000, "100000"}};
        // "W" is not deleted between the two runs: the second starts from the "100000" left by the
        // first, and 1.5 is a change again.
        CRegDoubleValue d(0, m_key, "W", false);
        for (const auto& w : writes) {
            d.Set(w.v);
            EXPECT_EQ(Get(m_key, "W")->data, w.text);
        }
    };
    run();

    // Under a locale whose decimal mark is a comma, the same texts are written and read.
    std::string dir = krvtest::TestDir() + "/locale";
    std::string cmd = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
    std::filesystem::create_directories(dir);
    // By now the run under the starting locale is done, so a skip gives up only the comma half.
    if (std::system(cmd.c_str()) != 0)
        GTEST_SKIP() << "no de_DE locale source to build a comma locale from";
    // Must be set before setlocale, which looks there for the locale just built.
    setenv("LOCPATH", dir.c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    char probe[16];
    // Proves that the comma is really in force; otherwise the second run would only repeat the
    // first.
    std::snprintf(probe, sizeof probe, "%g", 2.5);
    EXPECT_STREQ(probe, "2,5");
    run();
    // The locale belongs to the whole process, so later tests would inherit the comma.
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
}

TEST_F(RegValueTest, DwordFlagResetsToZero)
{
    // A text "1" is of the wrong type and counts as 0. Reset writes only when the held number is
    // not 0, so that text is left in place.
    struct Case {
        std::optional<Stored> before;
        uint32_t held;
        bool resetWrites;
    } cases[] = {
        {std::nullopt, 0, false},
        {Stored{reg::kTypeDword, Dword(3)}, 3, true},
        {Stored{reg::kTypeDword, Dword(0)}, 0, false},
        {Sz("1"), 0, false},
    };
    for (const auto& c : cases) {
        reg::DeleteValue(m_key, "enableComSem");
        Put(m_key, "enableComSem", c.before);
        CRegDwordFlag f(m_key);
        EXPECT_EQ(f.Get(), c.held);
        uint64_t writes = reg::StoreWriteCount();
        f.Reset();
        EXPECT_EQ(f.Get(), 0u);
        EXPECT_EQ(reg::StoreWriteCount() - writes, c.resetWrites ? 1u : 0u);
        if (c.resetWrites) {
            // The value is kept and set to four zero bytes, not removed.
            EXPECT_EQ(Get(m_key, "enableComSem")->data, Dword(0));
        }
    }
}

TEST_F(StoreTest, ResolveServiceOPOSFindsThePrinterEntry)
{
    struct Entry {
        const char* path; // below ServiceOPOS
        std::optional<Stored> progId;
        std::optional<const char*> uses;
    };
    // An entry with the printer's own ProgID, in any case, resolves to itself; another one is
    // followed through "Uses". "KRV_OPOS.POSPrinter2" shows that a longer ProgID with the same
    // start does not match.
    const Entry entries[] = {
        {"POSPrinter\\Printer1", Sz("KRV_OPOS.POSPrinter"), std::nullopt},
        {"POSPrinter\\Printer2", Sz("krv_opos.posPRINTER"), std::nullopt},
        {"POSPrinter\\Other", Sz("KRV_OPOS.POSPrinter2"), std::nullopt},
        {"CashDrawer\\Drawer1", Sz("KRV_OPOS.CashDrawer"), "POSPrinter\\Printer1"},
        {"CashDrawer\\NoSlash", Sz("KRV_OPOS.CashDrawer"), "Printer1"},
        {"CashDrawer\\NoUses", Sz("KRV_OPOS.CashDrawer"), std::nullopt},
        {"CashDrawer\\Deep", Sz("KRV_OPOS.CashDrawer"), "POSPrinter\\A\\B"},
        {"MICR\\DwordId", Stored{reg::kTypeDword, Dword(1)}, "POSPrinter\\Printer1"},
        {"MICR\\NoId", std::nullopt, "POSPrinter\\Printer1"},
    };
    for (const auto& e : entries) {
        reg::HKey k = Create(std::string("SOFTWARE\\OLEforRetail\\ServiceOPOS\\") + e.path);
        Put(k, "", e.progId);
        if (e.uses)
            reg::SetString(k, "Uses", *e.uses);
        reg::CloseKey(k);
    }
    // The size must cover the terminator: "Printer1" needs 9, and with 8 the buffer is untouched.
    // A direct match answers in the caller's spelling, "PRINTER2". Through "Uses" the name is what
    // follows the first backslash, so "POSPrinter\A\B" gives "A\B" although no such entry was
    // created.
    struct Case {
        const char* cls;
        const char* name;
        int32_t size;
        int32_t rc;
        const char* out; // buffer afterwards ("-" = untouched)
        const char* debug; // part of the debugger line, or ""
    } cases[] = {
        {"POSPrinter", "Printer1", 64, OPOS_SUCCESS, "Printer1", ""},
        {"posprinter", "PRINTER2", 64, OPOS_SUCCESS, "PRINTER2", ""},
        {"POSPrinter", "Printer1", 9, OPOS_SUCCESS, "Printer1", ""},
        {"POSPrinter", "Printer1", 8, OPOS_E_NOSERVICE, "-", ""},
        {"POSPrinter", "Other", 64, OPOS_E_NOSERVICE, "-", "RegQueryValueEx Error=2"},
        {"CashDrawer", "Drawer1", 64, OPOS_SUCCESS, "Printer1", ""},
        {"CashDrawer", "Drawer1", 8, OPOS_E_NOSERVICE, "-", ""},
        {"CashDrawer", "NoSlash", 64, OPOS_E_NOSERVICE, "-", ""},
        {"CashDrawer", "NoUses", 64, OPOS_E_NOSERVICE, "-", "RegQueryValueEx Error=2"},
        {"CashDrawer", "Deep", 64, OPOS_SUCCESS, "A\\B", ""},
        {"CashDrawer", "Missing", 64, OPOS_E_NOSERVICE, "-", "RegOpenKeyEx Error=2"},
        {"MICR", "DwordId", 64, OPOS_E_NOSERVICE, "-", ""},
        {"MICR", "NoId", 64, OPOS_E_NOSERVICE, "-", "RegQueryValueEx Error=2"},
        {"POSPrinter", "Printer1", 0, OPOS_E_NOSERVICE, "-", ""},
    };
    std::string debug;
    plat::SetDebugCapture([&](std::string_view t) { debug += t; });
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + "\\" + c.name + " size " + std::to_string(c.size));
        debug.clear();
        char buf[64] = "-";
        EXPECT_EQ(ResolveServiceOPOS(c.cls, c.name, buf, &c.size), c.rc);
        EXPECT_STREQ(buf, c.out);
        // Checked after each call as well as at the end, so that a leak on one failing path is
        // reported under its own row.
        EXPECT_EQ(reg::OpenKeyCount(), m_openAtStart) << "a key was left open";
        if (*c.debug) {
            EXPECT_NE(debug.find(c.debug), std::string::npos) << debug;
            EXPECT_EQ(debug.front(), '{');
            EXPECT_EQ(debug.back(), '\n');
        } else {
            EXPECT_EQ(debug, "");
        }
    }
    // The capture refers to the local string above and must be gone before that string is.
    plat::SetDebugCapture(nullptr);
}

} // namespace
