/*
 * Checks how a station's record of dot sizes, spacings, limits and print times is put together
 * from the defaults of the printer type and the values in the registry. The first half calls
 * StationModel::ReadPrinterModel directly on one key; the second calls ReadStationModels on a
 * printer, which chooses the stations and their keys and derives the line spacing in dots. The
 * fixture makes a device key for each test, and at the end counts open keys to prove that the
 * reads closed their own. A read also writes print times back, so tests use a separate key for
 * each case or delete the station keys in between.
 */
#include "printer_fixture.h"

#include "core/opos.h"
#include "platform/registry.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

using namespace prttest;
namespace reg = plat::reg;

namespace {

// 17 significant digits are enough to tell any two different doubles apart, so equal text means
// equal values. The longest such number, with sign, point and exponent, fits the 40 characters
// easily.
std::string Real(double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// The record as "name=value" text, in the order of its fields.
std::string Dump(const StationModel& m)
{
    // Lets whole records be compared as one string. CmdSetAbsStartPos enters with its size alone
    // and TwoColor not at all, so a test that cares about the bytes or the flag has to check them
    // separately.
    const std::pair<const char*, int32_t> numbers[] = {
        {"Normal", m.Normal.SidewaysLineFeedUnits}, {"Compressed", m.Compressed.SidewaysLineFeedUnits},
        {"DotsHoriz", m.DotsHoriz}, {"DownloadByteLimit", m.DownloadByteLimit},
        {"DownloadVerticalDotLimit", m.DownloadVerticalDotLimit}, {"SidewaysMaxChars", m.SidewaysMaxChars},
        {"SidewaysMaxLines", m.SidewaysMaxLines}, {"PrintTimeChar", m.PrintTimeChar},
        {"PrintTimeNewline", m.PrintTimeNewline}, {"DotsPerPrinthead", m.DotsPerPrinthead},
        {"BitImageMode", m.BitImageMode}, {"Cmd", static_cast<int32_t>(m.CmdSetAbsStartPos.size())}};
    const std::pair<const char*, double> reals[] = {
        {"DotHeight_Mm", m.DotHeight_Mm}, {"DotWidth_Mm", m.DotWidth_Mm},
        {"DotHeight1000th_inch", m.DotHeight1000th_inch}, {"DotWidth1000th_inch", m.DotWidth1000th_inch},
        {"DotsPerLinespace", m.DotsPerLinespace}, {"DotsPerCharHeight", m.DotsPerCharHeight},
        {"BasicPrinterUnitsPerDot", m.BasicPrinterUnitsPerDot}};
    std::string s;
    for (const auto& [name, v] : numbers)
        s += std::string(name) + "=" + std::to_string(v) + " ";
    for (const auto& [name, v] : reals)
        s += std::string(name) + "=" + Real(v) + " ";
    // Each entry ends in a space; the last one becomes the line end. The lists above are never
    // empty, so there is a last character.
    s.back() = '\n';
    return s;
}

std::set<std::string> ValueNames(reg::HKey key)
{
    std::set<std::string> names;
    std::string name;
    uint32_t type = 0;
    // Enumeration goes by index until the first result that is not kOk, so the key must not gain
    // or lose values during the loop.
    for (uint32_t i = 0; reg::EnumValue(key, i, &name, &type) == reg::kOk; ++i)
        names.insert(name);
    return names;
}

// A fresh device key per test, closed (with every key below it) at the end.
class StationModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Static, so the number goes on from test to test within a run and two tests do not share
        // a device key.
        static int n = 0;
        m_path = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\Model" + std::to_string(++n);
        ASSERT_EQ(reg::CreateKey(reg::kLocalMachine, m_path, &m_key), reg::kOk);
        // Taken after the device key was opened, so that key is part of the count and is closed in
        // TearDown only after the comparison.
        m_openAtStart = reg::OpenKeyCount();
    }
    void TearDown() override
    {
        // The keys handed out by Sub go first. What is then open beyond m_openAtStart was left
        // behind by the code under test or by a test itself.
        for (reg::HKey k : m_subs)
            reg::CloseKey(k);
        m_subs.clear();
        EXPECT_EQ(reg::OpenKeyCount(), m_openAtStart); // every station and font key was closed
        reg::CloseKey(m_key);
    }

    // The key stays open until TearDown, so callers must not close it. For a path that already
    // exists, as after Text, the existing key is opened with its values.
    reg::HKey Sub(const std::string& path)
    {
        reg::HKey k = 0;
        EXPECT_EQ(reg::CreateKey(m_key, path, &k), reg::kOk);
        m_subs.push_back(k);
        return k;
    }
    void Text(const std::string& sub, const std::string& name, const std::string& text)
    {
        reg::HKey k = 0;
        ASSERT_EQ(reg::CreateKey(m_key, sub, &k), reg::kOk);
        ASSERT_EQ(reg::SetString(k, name, text), reg::kOk);
        reg::CloseKey(k);
    }
    std::string Get(const std::string& sub, const std::string& name)
    {
        reg::HKey k = 0;
        if (reg::OpenKey(m_key, sub, &k) != reg::kOk)
            return "<no key>";
        std::string s;
        if (!reg::GetString(k, name, &s))
            s = "<none>";
        reg::CloseKey(k);
        return s;
    }

    // A printer of the type with its open-state capabilities, as the open has them when it reads
    // the station models.
    std::unique_ptr<SO_PrinterDevice> Printer(int32_t type, int32_t twoColor = 0)
    {
        // The type must be set before SetOpenProperty. CapJrnPresent and CapRec2Color are set
        // after it, so they are the last word when ReadStationModels looks at them.
        auto p = NewPrinter();
        p->m_myPrinter_type = type;
        p->SetOpenProperty();
        if (type == 7)
            p->CapJrnPresent = 1; // set by the open's per-type step
        p->CapRec2Color = twoColor;
        return p;
    }

    std::string m_path;
    reg::HKey m_key = 0;
    size_t m_openAtStart = 0;
    std::vector<reg::HKey> m_subs; // closed by TearDown
};

} // namespace

// Every (type, station, two-colour flag) from an empty key; type 7 by print zone. Reviewed by hand
// against the model tables.
TEST_F(StationModelTest, DefaultsByTypeStationAndColour)
{
    std::string text;
    int n = 0;
    auto one = [&](int32_t type, int32_t station, int32_t flag, int32_t zone) {
        StationModel m;
        m.TwoColor = flag;
        reg::HKey key = 0;
        // Each case needs a key of its own. A read writes its print times back, so with a shared
        // key the second case would find the first one's times in place of its defaults.
        ASSERT_EQ(reg::CreateKey(m_key, "case" + std::to_string(++n), &key), reg::kOk);
        m.ReadPrinterModel(key, station, type, false, zone);
        reg::CloseKey(key);
        text += "type " + std::to_string(type) + " station " + std::to_string(station) + " flag " +
                std::to_string(flag) + " zone " + std::to_string(zone) + ": " + Dump(m);
    };
    for (int32_t type : kTypes) {
        for (int32_t station = 0; station < 3; ++station) {
            if (type == 7) {
                for (int32_t zone : {0, 1, 2, 4, 8})
                    one(type, station, 0, zone);
                continue;
            }
            // The four types with PrinterCap::kTwoColour, whose receipt is tried with each flag.
            // Flag 2 stands for a value that is neither one- nor two-colour;
            // UnreadValuesKeepTheirValue shows what types 11 and 12 do with it.
            const bool byFlag = station == kModelReceipt && (type == 11 || type == 12 || type == 43 || type == 44);
            for (int32_t flag : byFlag ? std::vector<int32_t>{0, 1, 2} : std::vector<int32_t>{0})
                one(type, station, flag, 0);
        }
    }
    one(13, kModelReceipt, 0, 0);
    ExpectGolden("station_models.txt", text);
}

// The sideways line feeds of the two fonts by type and station, over the known types and the numbers
// around them; a type outside the table reads the all-zero model and leaves the font values as they were.
TEST_F(StationModelTest, FontFeedsAndModelsOfEveryType)
{
    struct Row {
        std::set<int32_t> types;
        int32_t receipt[2], other[2]; // {normal, compressed}
    };
    const Row rows[] = {
        {{0, 1, 2, 4, 5}, {24, 20}, {0, 0}},
        {{3}, {26, 22}, {26, 22}},
        {{6, 9, 10, 11, 12, 43, 44}, {13, 10}, {0, 0}},
        {{7}, {12, 10}, {12, 10}},
        {{8}, {0, 0}, {0, 0}},
    };
    using enum StationModelDefaults;
    const std::map<int32_t, std::array<StationModelDefaults, 3>> models = {// journal, receipt, slip
        {0, {kNone, kR1, kNone}}, {1, {kNone, kR1, kS1}},  {2, {kNone, kR2, kNone}},  {3, {kNone, kR3, kNone}},
        {4, {kNone, kR1, kS1}},   {5, {kNone, kR1, kS1}},  {6, {kNone, kR4, kNone}},  {7, {kT7, kT7, kT7}},
        {8, {kNone, kR5, kNone}}, {9, {kNone, kR4, kS2}},  {10, {kNone, kR4, kNone}}, {11, {kNone, kR4, kNone}},
        {12, {kNone, kR4, kS2}},  {43, {kNone, kR4, kS3}}, {44, {kNone, kR4, kS3}}};
    // The expected record for a type without a row: all zero except the font feeds. -5 and -6
    // occur in no row, so a feed that was left alone can be told from one that was read as 0.
    StationModel zero;
    zero.Normal.SidewaysLineFeedUnits = -5;
    zero.Compressed.SidewaysLineFeedUnits = -6;
    for (int32_t t = -2; t <= 50; ++t) {
        const Row* row = nullptr;
        for (const Row& r : rows)
            if (r.types.count(t))
                row = &r;
        // the type's columns
        const PrinterTypeValues& v = PrinterTypeValuesOf(t);
        const auto m = models.find(t);
        const std::array<StationModelDefaults, 3> kinds =
            m == models.end() ? std::array<StationModelDefaults, 3>{kNone, kNone, kNone} : m->second;
        EXPECT_TRUE(v.journalModel == kinds[0] && v.receiptModel == kinds[1] && v.slipModel == kinds[2]) << t;
        EXPECT_EQ(IsKnownPrinterType(t), row != nullptr) << t;
        if (row) {
            EXPECT_TRUE(v.receiptFonts.normal == row->receipt[0] && v.receiptFonts.compressed == row->receipt[1] &&
                        v.otherFonts.normal == row->other[0] && v.otherFonts.compressed == row->other[1])
                << t;
        }
        for (int32_t station = kModelJournal; station <= kModelSlip; ++station) {
            SCOPED_TRACE(::testing::Message() << "type " << t << " station " << station);
            StationModel m;
            m.Normal.SidewaysLineFeedUnits = -5;
            m.Compressed.SidewaysLineFeedUnits = -6;
            // Key 0 means no registry, so the result comes from the tables alone.
            m.ReadPrinterModel(0, station, t, false, 0);
            if (!row) {
                EXPECT_EQ(Dump(m), Dump(zero));
                continue;
            }
            // Type 8 shows why the markers are needed: it is known and its feeds are 0, so the -5
            // must be replaced by 0, while for type 13 it must stay.
            const int32_t* feeds = station == kModelReceipt ? row->receipt : row->other;
            EXPECT_EQ(m.Normal.SidewaysLineFeedUnits, feeds[0]);
            EXPECT_EQ(m.Compressed.SidewaysLineFeedUnits, feeds[1]);
        }
    }
}

// Values that a model leaves unread keep what the record held.
TEST_F(StationModelTest, UnreadValuesKeepTheirValue)
{
    struct Case {
        const char* what;
        int32_t type;
        int32_t station;
        int32_t flag;
        int32_t zone;
        bool sidewaysKept, spacingKept, widthKept, fontKept;
    };
    // Three separate things can go unread. The colour flag decides on lines and spacing for types
    // 12 and 44, but type 11 reads them even with flag 2. The print zone decides on the dot width
    // of type 7, and zone 3 selects none. A type without a row loses everything but the font
    // feeds, since the all-zero model is still read.
    const Case cases[] = {
        {"type 12 neither one- nor two-colour", 12, kModelReceipt, 2, 0, true, true, false, false},
        {"type 44 neither one- nor two-colour", 44, kModelReceipt, -1, 0, true, true, false, false},
        {"type 11 with flag 2 is read", 11, kModelReceipt, 2, 0, false, false, false, false},
        {"type 7 without print zone", 7, kModelSlip, 0, 3, false, false, true, false},
        {"type 13 has no font row", 13, kModelReceipt, 0, 0, false, false, false, true},
    };
    for (const Case& c : cases) {
        StationModel m;
        m.TwoColor = c.flag;
        // Markers that the models do not use, so an unchanged value means that it was not read.
        m.SidewaysMaxLines = 77;
        m.DotsPerLinespace = 7.5;
        m.DotsPerCharHeight = 6.5;
        m.DotWidth_Mm = 0.5;
        m.DotWidth1000th_inch = 19.5;
        m.Normal.SidewaysLineFeedUnits = 55;
        m.Compressed.SidewaysLineFeedUnits = 44;
        m.ReadPrinterModel(Sub(std::string("u") + c.what), c.station, c.type, false, c.zone);
        // Comparing the two booleans checks both directions: a value expected to be read must have
        // lost its marker. Where two values share a column, both have to be unchanged to count as
        // kept.
        EXPECT_EQ(m.SidewaysMaxLines == 77, c.sidewaysKept) << c.what;
        EXPECT_EQ(m.DotsPerLinespace == 7.5 && m.DotsPerCharHeight == 6.5, c.spacingKept) << c.what;
        EXPECT_EQ(m.DotWidth_Mm == 0.5 && m.DotWidth1000th_inch == 19.5, c.widthKept) << c.what;
        EXPECT_EQ(m.Normal.SidewaysLineFeedUnits == 55 && m.Compressed.SidewaysLineFeedUnits == 44, c.fontKept)
            << c.what;
    }
}

// Only the print times are written back (the font subkeys are created, empty); with write-back
// every value is.
TEST_F(StationModelTest, WriteBack)
{
    StationModel m;
    reg::HKey quiet = Sub("Quiet");
    m.ReadPrinterModel(quiet, kModelReceipt, 9, false, 0);
    EXPECT_EQ(ValueNames(quiet), (std::set<std::string>{"PrintTimeChar", "PrintTimeNewline"}));
    EXPECT_EQ(reg::SubKeyNames(quiet), (std::vector<std::string>{"Normal", "Compressed"}));
    EXPECT_EQ(Get("Quiet", "PrintTimeNewline"), "100");
    EXPECT_EQ(Get("Quiet\\Normal", "SidewaysLineFeedUnits"), "<none>");

    reg::HKey all = Sub("All");
    m.ReadPrinterModel(all, kModelReceipt, 9, true, 0);
    // These are the ten numbers in Dump other than the two font feeds, plus its seven real values.
    // The feeds lie in the "Normal" and "Compressed" subkeys and are not counted here.
    EXPECT_EQ(ValueNames(all).size(), 17u);
    EXPECT_EQ(Get("All", "DotsHoriz"), "576");
    EXPECT_EQ(Get("All", "DotWidth_Mm"), "0.125");
    EXPECT_EQ(Get("All", "SidewaysMaxLines"), "23");
    EXPECT_EQ(Get("All\\Normal", "SidewaysLineFeedUnits"), "13");
    EXPECT_EQ(Get("All\\Compressed", "SidewaysLineFeedUnits"), "10");

    // an existing value is never overwritten
    Text("Kept", "PrintTimeChar", "7");
    // The text is there before the read, so 7 goes into the record in place of the default, and
    // writing back leaves it alone even though write-back is on.
    m.ReadPrinterModel(Sub("Kept"), kModelReceipt, 9, true, 0);
    EXPECT_EQ(Get("Kept", "PrintTimeChar"), "7");
    EXPECT_EQ(m.PrintTimeChar, 7);
}

TEST_F(StationModelTest, RegistryValues)
{
    struct Case {
        const char* name;
        const char* text; // nullptr: a REG_DWORD of 5
        double value;     // as read into the record
    };
    // receipt of type 9: DotWidth_Mm 0.125, DotsPerLinespace 26, BasicPrinterUnitsPerDot 1.996...
    const double basic = 1.9960668633235004;
    // Text is read as a leading number: " 0.2 mm" gives 0.2. A dot width must be finite and above
    // 0, otherwise the default 0.125 stands. A line spacing may be 0, so text without a number
    // gives 0 there and not the default; negative or infinite values and nan fall back to 26.
    // Whole numbers stop at 2147483647. SidewaysMaxLines has an upper limit of 23, so 40 becomes
    // 23 and 12 stays, but no lower one: -4 passes.
    const Case cases[] = {
        {"DotWidth_Mm", "12.5", 12.5},
        {"DotWidth_Mm", " 0.2 mm", 0.2},
        {"DotWidth_Mm", nullptr, 0.125},
        {"DotWidth_Mm", "", 0.125},
        {"DotWidth_Mm", "abc", 0.125},
        {"DotWidth_Mm", "0", 0.125},
        {"DotWidth_Mm", "-0.125", 0.125},
        {"DotWidth_Mm", "1e309", 0.125},
        {"DotWidth_Mm", "-1e309", 0.125},
        {"DotWidth_Mm", "nan", 0.125},
        {"DotWidth_Mm", "inf", 0.125},
        {"DotWidth_Mm", "1e-300", 1e-300},
        {"DotsPerLinespace", "26.75", 26.75},
        {"DotsPerLinespace", "", 0},
        {"DotsPerLinespace", "abc", 0},
        {"DotsPerLinespace", "-3", 26},
        {"DotsPerLinespace", "1e309", 26},
        {"DotsPerLinespace", "nan", 26},
        {"BasicPrinterUnitsPerDot", "2", 2},
        {"BasicPrinterUnitsPerDot", nullptr, basic},
        {"DotsHoriz", "640", 640},
        {"DotsHoriz", "640 dots", 640},
        {"DotsHoriz", nullptr, 576},
        {"DotsHoriz", "99999999999", 2147483647},
        {"SidewaysMaxLines", "40", 23},
        {"SidewaysMaxLines", "12", 12},
        {"SidewaysMaxLines", "-4", -4},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string sub = "v" + std::to_string(++n);
        reg::HKey key = Sub(sub);
        if (c.text) {
            ASSERT_EQ(reg::SetString(key, c.name, c.text), reg::kOk);
        } else {
            // The value has the right name but the wrong type. 5 is not the default of any field
            // tried, so it would show if it were used.
            const uint32_t dword = 5;
            ASSERT_EQ(reg::SetValue(key, c.name, reg::kTypeDword, &dword, sizeof dword), reg::kOk);
        }
        StationModel m;
        m.ReadPrinterModel(key, kModelReceipt, 9, false, 0);
        const std::map<std::string, double> read = {
            {"DotWidth_Mm", m.DotWidth_Mm},
            {"DotsPerLinespace", m.DotsPerLinespace},
            {"BasicPrinterUnitsPerDot", m.BasicPrinterUnitsPerDot},
            {"DotsHoriz", m.DotsHoriz},
            {"SidewaysMaxLines", m.SidewaysMaxLines},
        };
        EXPECT_EQ(read.at(c.name), c.value) << c.name << " = " << (c.text ? c.text : "REG_DWORD");
        // a value that is read is never rewritten
        EXPECT_EQ(Get(sub, c.name), c.text ? c.text : "<none>") << c.name;
    }

    StationModel m;
    const uint8_t cmd[] = {0x1b, 0x24, 0x00, 0x01};
    reg::HKey key = Sub("cmd");
    ASSERT_EQ(reg::SetValue(key, "CmdSetAbsStartPos", reg::kTypeBinary, cmd, sizeof cmd), reg::kOk);
    m.ReadPrinterModel(key, kModelReceipt, 9, false, 0);
    // Binary data is taken over byte for byte; the 0x00 in the middle does not end it.
    EXPECT_EQ(m.CmdSetAbsStartPos, std::vector<uint8_t>(cmd, cmd + sizeof cmd));
    Text("cmdText", "CmdSetAbsStartPos", "1B 24");
    m.ReadPrinterModel(Sub("cmdText"), kModelReceipt, 9, false, 0);
    // The same record held four bytes from the read before, so an empty result also shows that a
    // value of the wrong type clears the old bytes.
    EXPECT_TRUE(m.CmdSetAbsStartPos.empty());
}

TEST_F(StationModelTest, NoKeyTakesTheDefaults)
{
    StationModel m;
    // Write-back is on although there is no key to write to; the read must still fill the record
    // from the defaults.
    m.ReadPrinterModel(0, kModelSlip, 12, true, 0);
    EXPECT_EQ(m.DotsHoriz, 330);
    EXPECT_EQ(m.DotsPerPrinthead, 8);
    EXPECT_EQ(m.PrintTimeNewline, 100);
    EXPECT_EQ(m.DotHeight_Mm, 0.35278);
    EXPECT_EQ(m.Normal.SidewaysLineFeedUnits, 0);
}

// ---------------------------------------------------------------- the open's reading of the models

TEST_F(StationModelTest, OnlyPresentStationsAreRead)
{
    auto p = Printer(0);
    EXPECT_EQ(p->ReadStationModels(m_key), OPOS_SUCCESS);
    // Type 0 has neither journal nor slip. Their keys must not even be created, and their records
    // must equal an untouched one.
    EXPECT_EQ(reg::SubKeyNames(m_key), std::vector<std::string>{"Receipt"});
    EXPECT_EQ(Get("Receipt", "PrintTimeNewline"), "100");
    EXPECT_EQ(p->ReceiptModel().DotsHoriz, 448);
    EXPECT_EQ(Dump(p->JournalModel()), Dump(StationModel{}));
    EXPECT_EQ(Dump(p->SlipModel()), Dump(StationModel{}));
    EXPECT_EQ(p->m_RecLineSpacingDots, 20);

}

TEST_F(StationModelTest, EmptyGenericStationServesAllThree)
{
    Sub("GenericStation");
    auto p = Printer(0);
    EXPECT_EQ(p->ReadStationModels(m_key), OPOS_SUCCESS);
    EXPECT_EQ(reg::SubKeyNames(m_key), std::vector<std::string>{"GenericStation"});
    // the journal's all-zero model wrote its print times first
    EXPECT_EQ(Get("GenericStation", "PrintTimeChar"), "0");
    // The order of stations matters here. The shared key is read for the journal first, whose
    // model is all zero for type 0, and its print times are written back as 0. The receipt then
    // finds those zeros and takes them in place of its own 100. DotsHoriz is not written back, so
    // the receipt still gets its default 448.
    EXPECT_EQ(Get("GenericStation", "PrintTimeNewline"), "0");
    EXPECT_EQ(p->ReceiptModel().PrintTimeChar, 0);
    EXPECT_EQ(p->ReceiptModel().PrintTimeNewline, 0);
    EXPECT_EQ(p->ReceiptModel().DotsHoriz, 448);
    EXPECT_EQ(p->ReceiptModel().Normal.SidewaysLineFeedUnits, 24);
    EXPECT_EQ(p->SlipModel().DotsHoriz, 0);
}

TEST_F(StationModelTest, SidewaysLinesAndSpacingByColour)
{
    Text("Receipt", "SidewaysMaxLines", "40");
    auto six = Printer(6);
    six->ReadStationModels(m_key);
    EXPECT_EQ(six->ReceiptModel().SidewaysMaxLines, 23);

    struct Case {
        int32_t twoColor;
        int32_t lines;
        double spacing;
        double height;
    };
    const Case cases[] = {{1, 21, 30, 27}, {0, 23, 26, 24}};
    for (const Case& c : cases) {
        // Removes the 40 stored above and, in the second round, the print times written by the
        // first, so both colour settings start from the defaults.
        reg::DeleteTree(m_key, "Receipt");
        auto p = Printer(12, c.twoColor);
        p->ReadStationModels(m_key);
        EXPECT_EQ(p->ReceiptModel().TwoColor, c.twoColor);
        EXPECT_EQ(p->ReceiptModel().SidewaysMaxLines, c.lines) << c.twoColor;
        EXPECT_EQ(p->ReceiptModel().DotsPerLinespace, c.spacing) << c.twoColor;
        EXPECT_EQ(p->ReceiptModel().DotsPerCharHeight, c.height) << c.twoColor;
        // The dots are the spacing of the model just read, so the colour setting reaches this
        // value too: 30 with two colours, 26 with one.
        EXPECT_EQ(p->m_RecLineSpacingDots, static_cast<int32_t>(c.spacing));
    }
}

// Every open reads fresh records: nothing of an earlier open survives.
TEST_F(StationModelTest, ModelsAreResetAtEveryOpen)
{
    Text("Slip", "DotsHoriz", "300");
    auto p = Printer(9);
    p->ReadStationModels(m_key);
    EXPECT_EQ(p->SlipModel().DotsHoriz, 300);
    EXPECT_EQ(p->m_SlpLineSpacingDots, 10);

    p->m_myPrinter_type = 0;
    p->SetOpenProperty();
    p->CapSlpPresent = 0; // as the open's per-type step sets it: no slip now
    // Same object, second open. The "Slip" key still holds 300, so the empty record shows both
    // that the old one was thrown away and that the key of an absent station is not read.
    p->ReadStationModels(m_key);
    EXPECT_EQ(Dump(p->SlipModel()), Dump(StationModel{}));
    EXPECT_EQ(p->m_SlpLineSpacingDots, 0);

    // and the map-mode conversion of a station without a model answers 0
    p->MapMode = 4;
    p->m_myStation = kStationSlip;
    EXPECT_EQ(p->MapModeToDots(1000, true), 0);
    p->m_myStation = kStationReceipt;
    EXPECT_EQ(p->MapModeToDots(1000, true), 60); // 10 mm with 1/6 mm dots
}

TEST_F(StationModelTest, LineSpacingFromAHugeValueIsBounded)
{
    Text("Receipt", "DotsPerLinespace", "1e20");
    auto p = Printer(3);
    p->ReadStationModels(m_key);
    EXPECT_EQ(p->ReceiptModel().DotsPerLinespace, 1e20);
    // The record keeps 1e20 as a real number, but converting a double that an int32_t cannot hold
    // is undefined in C++. The value therefore has to be limited before the conversion, here and
    // again in SetEnableProperty.
    EXPECT_EQ(p->m_RecLineSpacingDots, 2147483647);
    p->SetEnableProperty();
    EXPECT_EQ(p->RecLineSpacing.load(), 2147483647);
}

TEST_F(StationModelTest, Type7CharacterCounts)
{
    struct Case {
        const char* what;
        int32_t rec, slp, jrn;
        int32_t printZone;
        int32_t result;
        double width1000;   // every station after the read
        double widthMm;     // from the print-zone code
    };
    // Two rules set the dot width. In the successful rows they agree (12.6 thousandths of an inch
    // * 0.0254 = 0.32004 mm), except for zone value 2, where 0.30226 mm are 11.9 and not 14.4. The
    // width in millimetres follows the receipt's count: 42, 42 and 33 still give 0.30353. The call
    // succeeds if the three counts are equal and are 33, 35 or 42.
    const Case cases[] = {
        {"33", 33, 33, 33, 0, OPOS_SUCCESS, 12.6, 0.32004},
        {"35, wide zone", 35, 35, 35, 1, OPOS_SUCCESS, 14.4, 0.36576},
        {"35, narrow", 35, 35, 35, 0, OPOS_SUCCESS, 11.9, 0.30226},
        // KRVPrintZone 2: the zone code takes the narrow dot, the count rule the wide one (kept as it is)
        {"35, zone value 2", 35, 35, 35, 2, OPOS_SUCCESS, 14.4, 0.30226},
        {"42", 42, 42, 42, 0, OPOS_SUCCESS, 11.95, 0.30353},
        {"slip differs", 33, 35, 33, 0, OPOS_E_ILLEGAL, 0, 0.32004},
        {"journal differs", 42, 42, 33, 0, OPOS_E_ILLEGAL, 0, 0.30353},
        {"40 everywhere", 40, 40, 40, 0, OPOS_E_ILLEGAL, 0, 0},
    };
    for (const Case& c : cases) {
        auto p = Printer(7);
        p->m_ReceiptLineChars = c.rec;
        p->m_SlipLineChars = c.slp;
        p->m_JournalLineChars = c.jrn;
        p->m_PrintZone = c.printZone;
        // The read of the case before has written to these keys, so they are removed to give each
        // case the plain defaults.
        reg::DeleteTree(m_key, "Journal");
        reg::DeleteTree(m_key, "Receipt");
        reg::DeleteTree(m_key, "Slip");
        EXPECT_EQ(p->ReadStationModels(m_key), c.result) << c.what;
        for (const StationModel* m : {&p->JournalModel(), &p->ReceiptModel(), &p->SlipModel()}) {
            // The width in thousandths of an inch comes from the count rule, so it is compared
            // only where that rule accepted the counts. The checks after it hold for refused
            // counts too, because the models have been read by then.
            if (c.result == OPOS_SUCCESS) {
                EXPECT_EQ(m->DotWidth1000th_inch, c.width1000) << c.what;
            }
            EXPECT_EQ(m->DotWidth_Mm, c.widthMm) << c.what;
            EXPECT_EQ(m->Normal.SidewaysLineFeedUnits, 12) << c.what;
        }
        // The spacing in dots is derived even when the result is OPOS_E_ILLEGAL, so a caller must
        // go by the result and not by whether these fields are filled.
        EXPECT_EQ(p->m_JrnLineSpacingDots, 12) << c.what;
    }
}
