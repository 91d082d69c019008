// The printer's statistics against the simulator's non-volatile memory: the documents byte for byte,
// the names, the values written, the refusals, and unsolicited status put back as it was.
#include "tests/directio/directio_fixture.h"

#include "DevPrt/PrtStatistics.h"
#include "comm/shared_port.h"
#include "core/narrow_text.h"
#include "tests/printer/printer_fixture.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

namespace {

using namespace diotest;

// A malloc'd text as the interface hands it over.
char* Malloced(const std::string& s)
{
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

class StatisticsSim : public DirectIOSim {
protected:
    void SetUp() override
    {
        DirectIOSim::SetUp();
        SetDeviceNameAbbreviation("Printer1");
        // every tally its own value: the item's sub-command in the last digits
        sim.Update([](sim::PrinterState& s) {
            for (int item = 0x83; item <= 0xEB; item += 4)
                s.memory[static_cast<uint8_t>(item)] = "00000" + std::to_string(item);
            s.memory[0x23] = "9C071234AB";
            s.memory[0x33] = "FW01.02.03.4";
        });
    }
    void TearDown() override
    {
        printer.CloseUSMThread(statustest::kChannel);
        DirectIOSim::TearDown();
    }

    struct Retrieved {
        int32_t result;
        std::string text;
    };
    Retrieved Retrieve(const std::string& names, bool micr = false)
    {
        char* text = Malloced(names);
        const int32_t rc = micr ? RetrieveMICRStatistics(&text, &printer) : printer.RetrieveStatistics(&text);
        Retrieved out{rc, text};
        std::free(text);
        return out;
    }
    // The document with its Interface, which names the protocol of the last channel configured in
    // the process, checked and then written as "(protocol)".
    std::string Normalised(const std::string& doc)
    {
        const std::string want = "<Interface>" + GetLastProtocolText() + "</Interface>";
        std::string out = doc;
        const size_t at = out.find(want);
        EXPECT_NE(at, std::string::npos);
        if (at != std::string::npos)
            out.replace(at, want.size(), "<Interface>(protocol)</Interface>");
        return out;
    }
    // The printer's value of an item becomes `value` (a write has no answer to wait for).
    bool Holds(uint8_t item, const std::string& value)
    {
        return krvtest::WaitUntil([&] { return sim.State().DiagnosticsValue(item) == value; });
    }
    // The remote-diagnostics sub-commands the printer received, in order.
    std::vector<int> Diagnostics()
    {
        std::vector<int> out;
        for (const auto& c : sim.Commands())
            if (c.item.kind == sim::DecodedItem::Kind::Command && c.item.bytes.size() >= 4 && c.item.bytes[0] == 0x1D &&
                c.item.bytes[1] == 0x49 && c.item.bytes[2] == 0x40)
                out.push_back(0x4000 | c.item.bytes[3]);
        return out;
    }
};

TEST_F(StatisticsSim, GoldenDocuments)
{
    const struct {
        const char* names;
        bool micr;
        const char* golden;
    } cases[] = {
        {"", false, "statistics_all.xml"},
        {"U_", false, "statistics_upos.xml"},
        {"M_", false, "statistics_manufacturer.xml"},
        {"", true, "statistics_micr.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        const Retrieved r = Retrieve(c.names, c.micr);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(printer.ResultCode.load(), 0);
        prttest::ExpectGolden(c.golden, Normalised(r.text), "directio");
    }
}

// Off the Torvane platform: the short manufacturer table, and the three counters only that
// platform keeps are neither asked for nor given a value.
TEST_F(StatisticsSim, OffTheTorvanePlatform)
{
    printer.m_bTorvanePlatform = 0;
    sim.ClearLog();
    const Retrieved r = Retrieve("");
    EXPECT_EQ(r.result, 0);
    const std::vector<int> asked = Diagnostics();
    for (int sub : {0x40BB, 0x40BF, 0x40C3})
        EXPECT_EQ(std::count(asked.begin(), asked.end(), sub), 0) << std::hex << sub;
    EXPECT_NE(r.text.find("<Name>BarcodePrintedCount</Name>\n      <Value></Value>"), std::string::npos);
    EXPECT_NE(r.text.find("<Name>MaxTemperatureReached</Name>"), std::string::npos);
    EXPECT_EQ(r.text.find("<Name>DotsPrintedCount</Name>"), std::string::npos);
    EXPECT_NE(r.text.find("<Name>FlashCyclesCount</Name>\n      <Value>00000167</Value>"), std::string::npos);
}

TEST_F(StatisticsSim, RefusedNamesGiveNoDocument)
{
    EXPECT_EQ(Retrieve("HoursPoweredCount,Bogus").result, 106);
    EXPECT_EQ(Retrieve("HoursPoweredCount,Bogus").text, "HoursPoweredCount,Bogus");
    printer.CapSlpPresent = 0;
    EXPECT_EQ(Retrieve("SlipLinePrintedCount").result, 106);
    const Retrieved all = Retrieve("U_");
    EXPECT_EQ(all.result, 0);
    EXPECT_EQ(all.text.find("Slip"), std::string::npos);
    // the MICR statistics keep the slip-only rule away and know only their own names
    EXPECT_EQ(Retrieve("PaperCutCount", true).result, 106);
    EXPECT_EQ(Retrieve("GoodReadCount", true).result, 0);
}

// A read that fails leaves "00000000" and its result; the rest goes on.
TEST_F(StatisticsSim, FailedReadKeepsZeros)
{
    sim.ScriptFaults({sim::Fault::Garbage(Join({{0x84}, B("00000147"), {0x0D}}))});
    const Retrieved r = Retrieve("HoursPoweredCount,PaperCutCount");
    EXPECT_EQ(r.result, 111);
    EXPECT_NE(r.text.find("<Name>HoursPoweredCount</Name>\n      <Value>00000000</Value>"), std::string::npos);
    EXPECT_NE(r.text.find("<Name>PaperCutCount</Name>\n      <Value>00000135</Value>"), std::string::npos);
    EXPECT_NE(r.text.find("<SerialNumber>9C071234AB</SerialNumber>"), std::string::npos);
    EXPECT_NE(r.text.find("<ManufactureDate>C071</ManufactureDate>"), std::string::npos);
}

TEST_F(StatisticsSim, UpdateWritesEightCharacters)
{
    sim.ClearLog();
    EXPECT_EQ(printer.UpdateStatistics("PaperCutCount=12"), 0);
    EXPECT_TRUE(Holds(0x87, "00000012"));
    EXPECT_NE(Retrieve("PaperCutCount").text.find("<Value>00000012</Value>"), std::string::npos);

    EXPECT_EQ(printer.UpdateStatistics("PaperCutCount"), 0);
    EXPECT_TRUE(Holds(0x87, "00000000"));

    // longer than eight characters: refused, nothing written (it used to write the first eight)
    sim.ClearLog();
    EXPECT_EQ(printer.UpdateStatistics("PaperCutCount=123456789"), 106);
    EXPECT_TRUE(sim.Received().empty());
    EXPECT_TRUE(Holds(0x87, "00000000"));

    // a name before an unknown one stays written
    EXPECT_EQ(printer.UpdateStatistics("ReceiptLinePrintedCount=7,Bogus=1"), 106);
    EXPECT_TRUE(Holds(0x83, "00000007"));

    EXPECT_EQ(UpdateMICRStatistics("GoodReadCount=5", &printer), 0);
    EXPECT_TRUE(Holds(0x8F, "00000005"));
}

TEST_F(StatisticsSim, ResetClearsWhatHasAClear)
{
    printer.m_bTorvanePlatform = 0;
    sim.ClearLog();
    EXPECT_EQ(printer.ResetStatistics("All KRV Tallies"), 0);
    EXPECT_EQ(Diagnostics(), (std::vector<int>{0x4092, 0x4093, 0x40A6, 0x40A7}));
    EXPECT_EQ(sim.State().DiagnosticsValue(0x93), "00000000");
    EXPECT_EQ(sim.State().DiagnosticsValue(0xA7), "00000000");
    EXPECT_EQ(sim.State().DiagnosticsValue(0xB3), "00000179");

    sim.ClearLog();
    EXPECT_EQ(ResetMICRStatistics("", &printer), 0);
    EXPECT_EQ(Diagnostics(), (std::vector<int>{0x408E, 0x408F}));
}

TEST_F(StatisticsSim, StateRefusals)
{
    const auto all = [&] {
        char* text = Malloced("");
        const int32_t r = printer.RetrieveStatistics(&text);
        std::free(text);
        return std::vector<int32_t>{printer.ResetStatistics(""), r, printer.UpdateStatistics("")};
    };
    printer.m_AsyncMode = 1;
    EXPECT_EQ(all(), std::vector<int32_t>(3, 106));
    printer.m_AsyncMode = 0;
    printer.m_myPageModeControl = 1;
    EXPECT_EQ(all(), std::vector<int32_t>(3, 106));
    printer.m_myPageModeControl = 0;
    printer.DeviceEnabled = 0;
    EXPECT_EQ(all(), std::vector<int32_t>(3, 105));
    printer.Claimed = 0;
    EXPECT_EQ(all(), std::vector<int32_t>(3, 103));
    printer.State = OPOS_S_CLOSED;
    EXPECT_EQ(all(), std::vector<int32_t>(3, 101));

    char* text = Malloced("x");
    EXPECT_EQ(RetrieveMICRStatistics(&text, nullptr), 1);
    EXPECT_STREQ(text, "x");
    std::free(text);
    EXPECT_EQ(ResetMICRStatistics("", nullptr), 1);
    EXPECT_EQ(UpdateMICRStatistics("", nullptr), 1);
}

// Unsolicited status is off while the counters are read and back as it was afterwards, after a
// refused request too.
TEST_F(StatisticsSim, UnsolicitedStatusComesBack)
{
    const int32_t ch = statustest::kChannel;
    ASSERT_TRUE(printer.EnableUSM(ch, true, false));
    OPOS_SharedComPort* port = GetSharedComPort(ch);
    ASSERT_NE(port, nullptr);
    port->USM_Enabled = true;
    const auto state = [&] {
        return std::tuple(SO_DeviceCommon::GetUSMRefCount(ch), port->USM_Enabled.load(), printer.m_bUSMEnabled.load());
    };
    const auto before = state();
    EXPECT_EQ(std::get<0>(before), 1);

    // Seen by the simulator when the counter's request came, before it answers.
    std::mutex lock;
    std::vector<std::tuple<int32_t, bool, int32_t>> during;
    sim.OnCommand([&](const sim::CommandRecord& c) {
        if (c.item.kind == sim::DecodedItem::Kind::Command && c.item.spec->name == "remote diagnostics 93") {
            std::lock_guard g(lock);
            during.push_back(std::tuple(SO_DeviceCommon::GetUSMRefCount(ch), port->USM_Enabled.load(),
                                        printer.m_bUSMEnabled.load()));
        }
    });
    EXPECT_EQ(Retrieve("HoursPoweredCount").result, 0);
    EXPECT_EQ(state(), before);
    {
        std::lock_guard g(lock);
        ASSERT_EQ(during.size(), 1u);
        EXPECT_EQ(during[0], std::tuple(0, false, 0));
    }

    EXPECT_EQ(Retrieve("HoursPoweredCount,Bogus").result, 106);
    EXPECT_EQ(state(), before);
    sim.OnCommand(nullptr);
}

// Long and repeated names: no fixed sizes, the whole document every time.
TEST_F(StatisticsSim, LongAndRepeatedNames)
{
    std::string names;
    for (int k = 0; k < 100; ++k)
        names += (k ? "," : "") + std::string("HoursPoweredCount");
    ASSERT_GT(names.size(), 511u);
    const Retrieved r = Retrieve(names);
    EXPECT_EQ(r.result, 0);
    ASSERT_GT(r.text.size(), 8192u);
    size_t count = 0;
    for (size_t at = 0; (at = r.text.find("<Name>HoursPoweredCount</Name>", at)) != std::string::npos; ++at)
        ++count;
    EXPECT_EQ(count, 100u);
    EXPECT_TRUE(r.text.ends_with("</UPOSStat>\n"));
}

// The names and the document without a printer: random texts of names, commas, the table tokens and
// unknown names select exactly the rows they name, and the document holds one element per row.
TEST(StatisticsNames, RandomNameTexts)
{
    const char* pieces[] = {"U_", "M_", "All Tallies", "All UPOS Tallies", "All KRV Tallies", "", "PaperCutCount",
                            "HoursOnCount", "SlipLinePrintedCount", "MaxTemperatureReached", "Bogus", "paperCutCount"};
    std::mt19937 random(18);
    for (int round = 0; round < 2000; ++round) {
        const bool torvane = random() % 2, slip = random() % 2, micr = random() % 4 == 0;
        const prtstats::Tables tables = prtstats::TablesFor(micr, torvane, slip);
        std::string text;
        size_t expected = 0;
        bool known = true;
        const int n = 1 + static_cast<int>(random() % 40);
        for (int k = 0; k < n; ++k) {
            const std::string piece = pieces[random() % std::size(pieces)];
            text += (k ? "," : "") + piece;
            const bool all = piece.empty() || piece == "All Tallies";
            const size_t upos = micr ? 3 : (slip ? 22 : 18), manu = micr ? 0 : (torvane ? 13 : 3);
            if (all)
                expected += upos + manu;
            else if (piece == "U_" || piece == "All UPOS Tallies")
                expected += upos;
            else if (piece == "M_" || piece == "All KRV Tallies")
                expected += manu;
            else if (!micr && (piece == "PaperCutCount" || piece == "MaxTemperatureReached" ||
                               (piece == "HoursOnCount") || (piece == "SlipLinePrintedCount" && slip)))
                expected += 1;
            else
                known = false;
        }
        std::vector<prtstats::Selected> rows;
        bool ok = true;
        for (std::string_view token : prtstats::Tokens(text))
            ok = ok && prtstats::Select(tables, token, rows);
        ASSERT_EQ(ok, known) << text;
        if (!ok)
            continue;
        ASSERT_EQ(rows.size(), expected) << text;
        std::string elements;
        for (const auto& s : rows)
            elements += prtstats::Element(s.manufacturer, s.row->name, "00000001");
        const std::string doc = prtstats::Document({"POSPrinter", "DTR", "Prin", "0123456789", "000000000000"}, elements);
        size_t count = 0;
        for (size_t at = 0; (at = doc.find("<Value>00000001</Value>", at)) != std::string::npos; ++at)
            ++count;
        ASSERT_EQ(count, expected) << text;
        ASSERT_TRUE(doc.ends_with("  </Equipment>\n</UPOSStat>\n"));
    }
}

TEST(StatisticsNames, Tokens)
{
    using V = std::vector<std::string_view>;
    EXPECT_EQ(prtstats::Tokens("A,B"), (V{"A", "B"}));
    EXPECT_EQ(prtstats::Tokens("A,"), (V{"A", ""}));
    EXPECT_EQ(prtstats::Tokens(""), (V{""}));
    EXPECT_EQ(prtstats::Tokens(",,"), (V{"", "", ""}));
    EXPECT_EQ(prtstats::CounterText("12"), "00000012");
    EXPECT_EQ(prtstats::CounterText(""), "00000000");
    EXPECT_EQ(prtstats::CounterText("12345678"), "12345678");
    EXPECT_EQ(prtstats::CounterText("123456789"), std::nullopt);
}

} // namespace
