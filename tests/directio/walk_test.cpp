// The printer end to end, the way an application reaches it: libkrv.so registered in the store, a
// PosPrinter control object opens Printer1 on the simulator's pseudo-terminal, claims and enables it
// and walks one print job (a receipt printed, cut, and its completion event delivered), then every
// printer method once by name, synchronously and with AsyncMode, with the events checked in order.
#include "core/opos.h"
#include "opos/devices.h"
#include "sim/simulator.h"
#include "tests/support/isolate.h"
#include "tests/support/pump.h"
#include "tests/support/registry_entries.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using krvtest::PumpUntil;

// The path is made absolute so that the registered library is found whatever directory the test
// runs in.
const std::string kLibrary = std::filesystem::absolute(std::string(KRV_BINARY_DIR) + "/libkrv.so").string();

constexpr int32_t kReceipt = 2; // PTR_S_RECEIPT
constexpr int32_t kJournal = 1; // PTR_S_JOURNAL

// One list takes all three kinds, so the order of arrival across kinds is kept. What value means
// depends on kind: the OutputID, the status data or the extended error code. The defaulted
// comparison lets whole vectors be compared in one expectation.
struct Event {
    char kind; // 'O' output complete, 'S' status update, 'E' error
    int32_t value;
    bool operator==(const Event&) const = default;
};

// The needle must appear as one unbroken run of bytes; text with printer commands in between is
// not found.
bool Contains(const std::vector<uint8_t>& hay, std::string_view needle)
{
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// The simulator plays the printer, the control object is what the test drives, and the handlers
// append to events. They capture the fixture, so the printer has to be closed before the members
// go away.
class PrinterWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        krvtest::RegisterLibraryOnce(kLibrary);
        // Channel 5 has to agree with Port COM5 in the entry below. A fatal failure here skips the
        // test body, though TearDown still runs.
        ASSERT_FALSE(sim.AddPty(5).empty());
        // The same type as the entry's PrinterType.
        sim.SetPrinterType(12);
        krvtest::WriteDevice("POSPrinter", "Printer1",
                             {{"Protocol", "DTR"}, {"Port", "COM5"}, {"Baudrate", "9600"}, {"Parity", "NONE"},
                              {"PrinterType", "12"}});
        opos::EventHandlers h;
        h.outputCompleteEvent = [this](int32_t id) { events.push_back({'O', id}); };
        h.statusUpdateEvent = [this](int32_t data) { events.push_back({'S', data}); };
        // The handler must choose a response. OPOS_ER_CLEAR drops the buffered output; under a
        // retry a failing asynchronous job would be sent again and hold up the ones behind it.
        h.errorEvent = [this](int32_t, int32_t ext, int32_t, int32_t& response) {
            events.push_back({'E', ext});
            response = OPOS_ER_CLEAR;
        };
        printer.SetEventHandlers(h);
    }
    // Closes the device when an assertion ended the test early. After a full walk the printer is
    // closed already, and the result of this second call is ignored.
    void TearDown() override { printer.Close(); }

    std::vector<Event> OutputEvents() const
    {
        std::vector<Event> out;
        for (const Event& e : events)
            if (e.kind == 'O')
                out.push_back(e);
        return out;
    }

    sim::Simulator sim;
    opos::PosPrinter printer;
    std::vector<Event> events;
};

TEST_F(PrinterWalk, OneReceiptAndEveryMethod)
{
    // The order is fixed by OPOS: open, claim, then enable. Setting a property returns nothing, so
    // the outcome of enabling is read from ResultCode.
    ASSERT_EQ(printer.Open("Printer1"), OPOS_SUCCESS);
    ASSERT_EQ(printer.ClaimDevice(3000), OPOS_SUCCESS);
    printer.SetPropertyNumber("DeviceEnabled", 1);
    ASSERT_EQ(printer.ResultCode(), OPOS_SUCCESS);

    // The print job: synchronous, then through the asynchronous send with its completion event.
    sim.ClearLog();
    // A synchronous call returns after its output was sent, so the next line looks at the received
    // bytes without waiting.
    EXPECT_EQ(printer.PrintNormal(kReceipt, u"krv receipt\n"), OPOS_SUCCESS);
    EXPECT_TRUE(Contains(sim.Received(), "krv receipt"));
    EXPECT_EQ(printer.CutPaper(90), OPOS_SUCCESS);

    printer.SetPropertyNumber("AsyncMode", 1);
    ASSERT_EQ(printer.ResultCode(), OPOS_SUCCESS);
    std::vector<Event> want;
    for (const char16_t* line : {u"first\n", u"second\n", u"third\n"}) {
        ASSERT_EQ(printer.PrintNormal(kReceipt, line), OPOS_SUCCESS);
        // OutputID names the latest asynchronous request, so it is read before the next print
        // replaces it.
        want.push_back({'O', printer.GetPropertyNumber("OutputID")});
    }
    // The wait ends at three or more completions, not at exactly three, so a surplus one that has
    // arrived shows up as a difference in the comparison that follows.
    EXPECT_TRUE(PumpUntil([&] { return OutputEvents().size() >= want.size(); }));
    EXPECT_EQ(OutputEvents(), want) << "one completion per job, in order";
    // The completion event and the simulator's log are separate, so the bytes get a wait of their
    // own.
    EXPECT_TRUE(krvtest::WaitUntil([&] { return Contains(sim.Received(), "third"); }));
    printer.SetPropertyNumber("AsyncMode", 0);

    // Every printer method once, synchronously and with AsyncMode: each reaches the service by name
    // and answers an OPOS result that ResultCode repeats.
    const std::string bmp = krvtest::TestDir() + "/missing.bmp";
    // Widened character by character, which is right for an ASCII path. Nothing in the test
    // creates the file, so the bitmap methods are called with a name that leads nowhere.
    const std::u16string bmp16(bmp.begin(), bmp.end());
    for (const int32_t async : {0, 1}) {
        SCOPED_TRACE(async);
        printer.SetPropertyNumber("AsyncMode", async);
        // The three variables are both input and output of the calls below, so they start afresh
        // in each round. The low byte 0x83 of data is the item the statistics tests know as
        // ReceiptLinePrintedCount.
        int32_t data = 0x4083;
        std::u16string text = u"00000000";
        std::u16string stats = u"U_";
        // The order of the rows matters: the second TransactionPrint ends what the first began,
        // and each End call follows its Begin. The lambdas capture by reference, which is how
        // DirectIO and RetrieveStatistics leave their answers in text and stats.
        const struct {
            const char* name;
            std::function<int32_t()> call;
        } methods[] = {
            {"PrintNormal", [&] { return printer.PrintNormal(kReceipt, u"walk\n"); }},
            {"PrintTwoNormal", [&] { return printer.PrintTwoNormal(kJournal | kReceipt, u"a\n", u"b\n"); }},
            {"PrintImmediate", [&] { return printer.PrintImmediate(kReceipt, u"now\n"); }},
            {"CutPaper", [&] { return printer.CutPaper(100); }},
            {"TransactionPrint", [&] { return printer.TransactionPrint(kReceipt, 11); }},
            {"TransactionPrint end", [&] { return printer.TransactionPrint(kReceipt, 12); }},
            {"ValidateData", [&] { return printer.ValidateData(kReceipt, u"ok"); }},
            {"MarkFeed", [&] { return printer.MarkFeed(1); }},
            {"ChangePrintSide", [&] { return printer.ChangePrintSide(1); }},
            {"PrintBarCode", [&] { return printer.PrintBarCode(kReceipt, u"12345678", 101, 100, 200, -2, -11); }},
            {"PrintBitmap", [&] { return printer.PrintBitmap(kReceipt, bmp16, -11, -2); }},
            {"PrintMemoryBitmap", [&] { return printer.PrintMemoryBitmap(kReceipt, u"BM", 1, -11, -2); }},
            {"SetBitmap", [&] { return printer.SetBitmap(1, kReceipt, bmp16, -11, -2); }},
            {"SetLogo", [&] { return printer.SetLogo(1, u"top\n"); }},
            {"RotatePrint", [&] { return printer.RotatePrint(kReceipt, 0); }},
            {"PageModePrint", [&] { return printer.PageModePrint(3); }},
            {"ClearPrintArea", [&] { return printer.ClearPrintArea(); }},
            {"DrawRuledLine", [&] { return printer.DrawRuledLine(kReceipt, u"0,10", 1, 1, 1, 1); }},
            {"DirectIO", [&] { return printer.DirectIO(4940, data, text); }},
            {"RetrieveStatistics", [&] { return printer.RetrieveStatistics(stats); }},
            {"ResetStatistics", [&] { return printer.ResetStatistics(u"PaperCutCount"); }},
            {"UpdateStatistics", [&] { return printer.UpdateStatistics(u"PaperCutCount=3"); }},
            {"CheckHealth", [&] { return printer.CheckHealth(1); }},
            {"BeginInsertion", [&] { return printer.BeginInsertion(0); }},
            {"EndInsertion", [&] { return printer.EndInsertion(); }},
            {"BeginRemoval", [&] { return printer.BeginRemoval(0); }},
            {"EndRemoval", [&] { return printer.EndRemoval(); }},
            {"ClearOutput", [&] { return printer.ClearOutput(); }},
        };
        for (const auto& m : methods) {
            SCOPED_TRACE(m.name);
            const int32_t rc = m.call();
            // Setting the variable prints each result; the checks are the same with or without it.
            if (std::getenv("KRV_WALK_SHOW"))
                std::printf("%d %-20s %d\n", async, m.name, rc);
            // A method may well fail here, as long as it fails with an OPOS code. OPOS_E_NOSERVICE
            // is 104 and lies inside the range, which is why it is excluded separately.
            EXPECT_TRUE(rc == OPOS_SUCCESS || (rc >= 101 && rc <= 114)) << rc;
            EXPECT_NE(rc, OPOS_E_NOSERVICE) << "reached the service";
            const std::string name = m.name;
            if (name == "MarkFeed" || name == "DrawRuledLine")
                EXPECT_EQ(rc, OPOS_E_ILLEGAL) << "the interface answers it without the printer";
            else
                EXPECT_EQ(printer.ResultCode(), rc);
        }
        if (async == 0) {
            EXPECT_EQ(text, u"00000000"); // the receipt line tally of a fresh printer
            EXPECT_NE(stats.find(u"<DeviceCategory UPOS=\"POSPrinter\"/>"), std::u16string::npos);
        } else {
            // Within the table a refusal of DirectIO passes as any other OPOS code would; here the
            // exact code is required.
            EXPECT_EQ(printer.DirectIO(4940, data, text), OPOS_E_ILLEGAL) << "no exchange in AsyncMode";
        }
    }
    printer.SetPropertyNumber("AsyncMode", 0);
    // The completions delivered so far came in the order of the jobs.
    const std::vector<Event> done = OutputEvents();
    // Strictly rising, so a completion delivered twice fails too. Gaps are allowed because
    // ClearOutput may discard jobs, and the number of completions is not checked.
    for (size_t k = 1; k < done.size(); ++k)
        EXPECT_LT(done[k - 1].value, done[k].value);
    // Taken down in the reverse order of the start, with each step's result checked.
    printer.SetPropertyNumber("DeviceEnabled", 0);
    EXPECT_EQ(printer.ResultCode(), OPOS_SUCCESS);
    EXPECT_EQ(printer.ReleaseDevice(), OPOS_SUCCESS);
    EXPECT_EQ(printer.Close(), OPOS_SUCCESS);
}

} // namespace
