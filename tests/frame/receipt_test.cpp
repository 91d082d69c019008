// One receipt the way an application prints it: krvreg registers libkrv.so, a PosPrinter control
// object opens Printer1 (type 6 on the simulator's pseudo-terminal), claims and enables it, and
// prints a three-line receipt with bold and centring, then cuts; synchronously, asynchronously with
// its OutputCompleteEvents, in a transaction, and with the cover opened in the middle and the
// application answering retry. Release and Close leave no thread of the printer behind.
#include "core/opos.h"
#include "opos/devices.h"
#include "platform/registry.h"
#include "sim/commands.h"
#include "sim/simulator.h"
#include "tests/support/isolate.h"
#include "tests/support/pump.h"
#include "tests/support/registry_entries.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::string kLibrary = std::filesystem::absolute(std::string(KRV_BINARY_DIR) + "/libkrv.so").string();
const std::string kKrvreg = std::string(KRV_BINARY_DIR) + "/krvreg";

constexpr int32_t kReceipt = 2;
constexpr int32_t kTransaction = 11; // PTR_TP_TRANSACTION
constexpr int32_t kTransactionEnd = 12; // PTR_TP_NORMAL

// Centred bold title, an item line, the total in bold.
const std::u16string kReceiptText = u"\x1B|cA\x1B|bCKRV MARKET\n"
                                    u"Bread              1.20\n"
                                    u"\x1B|bCTOTAL              1.20\n";

// The threads of this process.
size_t ThreadCount()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// The printer's commands and text, without the status requests (how many a status read takes
// depends on how fast the printer answers).
std::vector<std::string> Printed(const std::vector<sim::CommandRecord>& records)
{
    std::vector<std::string> out;
    bool inText = false; // text that came in several reads is one run
    for (const sim::CommandRecord& r : records) {
        const sim::DecodedItem& it = r.item;
        if (it.kind == sim::DecodedItem::Kind::Command &&
            (it.spec->name == "printer status" || it.spec->name == "real-time status request" ||
             it.spec->name == "real-time status"))
            continue;
        if (it.kind == sim::DecodedItem::Kind::Text) {
            const std::string text(it.bytes.begin(), it.bytes.end());
            if (inText)
                out.back().insert(out.back().size() - 1, text);
            else
                out.push_back("'" + text + "'");
            inText = true;
        } else {
            out.push_back(sim::Hex(it.bytes));
            inText = false;
        }
    }
    return out;
}

class Receipt : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim.SetPrinterType(6);
        ASSERT_FALSE(sim.AddPty(5).empty());
        krvtest::WriteDevice("POSPrinter", "Printer1",
                             {{"Protocol", "DTR"}, {"Port", "COM5"}, {"Baudrate", "9600"}, {"Parity", "NONE"},
                              {"PrinterType", "6"}});
        ASSERT_EQ(std::system((kKrvreg + " " + kLibrary + " >/dev/null 2>&1").c_str()), 0);
        plat::reg::ReloadStorePath();
        threadsBefore = ThreadCount();
        opos::EventHandlers h;
        h.outputCompleteEvent = [this](int32_t id) { completed.push_back(id); };
        h.errorEvent = [this](int32_t rc, int32_t rce, int32_t, int32_t& response) {
            errors.push_back({rc, rce});
            if (onError)
                onError();
            response = OPOS_ER_RETRY;
        };
        printer.SetEventHandlers(h);
        ASSERT_EQ(printer.Open("Printer1"), OPOS_SUCCESS);
        ASSERT_EQ(printer.ClaimDevice(1000), OPOS_SUCCESS);
        printer.SetPropertyNumber("DeviceEnabled", 1);
        ASSERT_EQ(printer.ResultCode(), OPOS_SUCCESS);
        ASSERT_EQ(printer.GetPropertyNumber("DeviceEnabled"), 1);
        // what the enable sent has arrived
        ASSERT_TRUE(krvtest::WaitUntil([&] { return !Printed(sim.Commands()).empty(); }, 10s));
        sim.ClearLog();
    }
    void TearDown() override
    {
        EXPECT_EQ(printer.ReleaseDevice(), OPOS_SUCCESS);
        EXPECT_EQ(printer.GetPropertyNumber("DeviceEnabled"), 0);
        EXPECT_EQ(printer.Close(), OPOS_SUCCESS);
        EXPECT_TRUE(krvtest::WaitUntil([&] { return ThreadCount() <= threadsBefore; }, 10s))
            << ThreadCount() << " threads, " << threadsBefore << " before the open";
    }

    // Waits until the simulator got `n` items (commands and text) that are not status requests.
    std::vector<std::string> WaitPrinted(size_t n)
    {
        krvtest::WaitUntil([&] { return Printed(sim.Commands()).size() >= n; }, 20s);
        return Printed(sim.Commands());
    }

    // The receipt and its cut as one application prints them.
    void PrintReceipt()
    {
        EXPECT_EQ(printer.PrintNormal(kReceipt, kReceiptText), OPOS_SUCCESS);
        EXPECT_EQ(printer.CutPaper(100), OPOS_SUCCESS);
    }

    sim::Simulator sim;
    opos::PosPrinter printer;
    size_t threadsBefore = 0;
    std::vector<int32_t> completed;
    std::vector<std::pair<int32_t, int32_t>> errors;
    std::function<void()> onError;
};

// What a type 6 printer gets for the receipt and the cut, in order: the character set the enable
// selected (sent again with the first text after the reset), print mode and line spacing, then the
// lines with their alignment and bold; the cut's last line, the feed before the cut and the cut.
const std::vector<std::string> kExpected = {
    "1B 25 00", "1B 74 08", "1B 21 00", "1B 33 3B",
    "1B 61 01", "1B 47 01", "'KRV MARKET'", "1B 47 00", "'\n'",
    "1B 47 01", "1B 61 00", "1B 47 00", "'Bread              1.20\n'",
    "1B 47 01", "'TOTAL              1.20\n'", "1B 47 00", "'\n'",
    "1B 64 07", "1B 69",
};

TEST_F(Receipt, Synchronous)
{
    PrintReceipt();
    // synchronous: every byte is at the printer when the call returns
    EXPECT_EQ(Printed(sim.Commands()), kExpected);
    EXPECT_TRUE(completed.empty());
}

TEST_F(Receipt, AsynchronousWithItsOutputCompleteEvents)
{
    printer.SetPropertyNumber("AsyncMode", 1);
    ASSERT_EQ(printer.GetPropertyNumber("AsyncMode"), 1);
    EXPECT_EQ(printer.PrintNormal(kReceipt, kReceiptText), OPOS_SUCCESS);
    const int32_t first = printer.GetPropertyNumber("OutputID");
    EXPECT_EQ(printer.CutPaper(100), OPOS_SUCCESS);
    const int32_t second = printer.GetPropertyNumber("OutputID");
    EXPECT_GT(second, first);
    EXPECT_TRUE(krvtest::PumpUntil([&] { return completed.size() >= 2; }, 20s));
    EXPECT_EQ(completed, (std::vector<int32_t>{first, second}));
    EXPECT_EQ(WaitPrinted(kExpected.size()), kExpected);
}

TEST_F(Receipt, InATransaction)
{
    EXPECT_EQ(printer.TransactionPrint(kReceipt, kTransaction), OPOS_SUCCESS);
    PrintReceipt();
    EXPECT_TRUE(Printed(sim.Commands()).empty()) << "held until the transaction ends";
    EXPECT_EQ(printer.TransactionPrint(kReceipt, kTransactionEnd), OPOS_SUCCESS);
    EXPECT_EQ(WaitPrinted(kExpected.size()), kExpected);
}

// The cover is opened after the receipt's text, before its cut, which goes asynchronously: the
// application is asked, closes the cover and answers retry; the cut follows and reports its
// completion.
TEST_F(Receipt, ACoverOpenedMidReceiptIsAnsweredRetry)
{
    EXPECT_EQ(printer.PrintNormal(kReceipt, kReceiptText), OPOS_SUCCESS);
    sim.Update([](sim::PrinterState& s) { s.coverOpen = true; });
    onError = [&] { sim.Update([](sim::PrinterState& s) { s.coverOpen = false; }); };
    printer.SetPropertyNumber("AsyncMode", 1);
    EXPECT_EQ(printer.CutPaper(100), OPOS_SUCCESS);
    const int32_t id = printer.GetPropertyNumber("OutputID");
    EXPECT_TRUE(krvtest::PumpUntil([&] { return !completed.empty(); }, 30s));
    EXPECT_EQ(completed, std::vector<int32_t>{id});
    ASSERT_EQ(errors.size(), 1u);
    // a type 6 printer reports its open cover as the receipt's paper end
    EXPECT_EQ(errors[0], (std::pair<int32_t, int32_t>{OPOS_E_EXTENDED, OPOS_EPTR_REC_EMPTY}));
    // the error cleared on the printer (1D 03 02), then the cut, once
    std::vector<std::string> expected = kExpected;
    expected.insert(expected.end() - 3, "1D 03 02");
    EXPECT_EQ(WaitPrinted(expected.size()), expected);
}

} // namespace
