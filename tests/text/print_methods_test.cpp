// The text print methods against the simulator: {method, arguments, printer state} -> {result,
// extended code, what the printer received}. The checks answer in their order and send nothing when
// they refuse; the bytes that go out are decoded whole as the printer type reads them.
#include "tests/output/output_fixture.h"
#include "tests/support/jump_clock.h"
#include "tests/support/wait.h"
#include "tests/text/text_support.h"

#include "platform/clock.h"

#include <functional>
#include <thread>

using namespace outputtest;
using texttest::D;
using texttest::H;
using texttest::Normal;

namespace {

// Runs the print methods on a device wired to a simulated printer and compares result codes with
// the bytes that arrived. Most cases are rows of one table, run in order on the same device, with
// a reset before each row and a clean-up after it. The tests after the table need more than one
// call can show: how a long slip print is split into jobs, what a failed job does to the rest, and
// how long a send waits on an overheated printer. They watch the output hook, which sees each job,
// instead of the received bytes.
std::vector<std::string> ReceivedAs(const sim::Simulator& s, int32_t type)
{
    return texttest::ReceivedAs(s.Received(), type);
}

// One call and what it must lead to. The defaults stand for a successful call on printer type 1
// that sends nothing, so a row without received still checks that no byte went out. Only call has
// to be given.
struct Row {
    const char* what;
    int32_t type = 1;
    std::function<void(SO_PrinterDevice&, sim::Simulator&)> state = nullptr;
    std::function<int32_t(SO_PrinterDevice&)> call;
    int32_t result = OPOS_SUCCESS;
    int32_t extended = 0; // checked for 114
    std::vector<std::string> received = {};
    std::function<void(SO_PrinterDevice&)> after = nullptr; // further checks
};

// Passes the length of the converted bytes, not of the string given, and holds them in a local so
// that the pointer stays valid during the call.
int32_t Immediate(SO_PrinterDevice& p, int32_t station, const std::string& data)
{
    const texttest::Bytes d = D(data);
    return p.PrintImmediate(station, reinterpret_cast<const char*>(d.data()), static_cast<int32_t>(d.size()));
}

// Puts paper in the slip station on both sides at once: the simulated sensors and the fields the
// device keeps about them. They have to agree, or a status read from the simulator would
// contradict the fields set here.
void SlipReady(SO_PrinterDevice& p, sim::Simulator& s)
{
    s.Update([](sim::PrinterState& st) { st.slipSensor1 = st.slipSensor2 = true; });
    p.m_SlpEmpty = 0;
    p.m_SlpNearEnd = 0;
    // Only 4 lines are left and none is counted yet; the slip job test starts from these counts.
    p.m_iSlpLinesRemaining = 4;
    p.m_iSlpLinesCount = 0;
    // the marks a status update leaves beside the properties: both sensors seen, paper ok reported
    p.m_status.m_mySUE_Slip = 0x60;
    p.m_status.m_myLastSlipSUE = PTR_SUE_SLP_PAPEROK;
    p.SlpLinesNearEndToEnd = 4;
}

// The rows differ from each other by little, so that each pins one decision. On type 11, for
// example, 100 percent ends in 1B 69 and 99 percent in 1B 6D, and m_FeedBeforeCut turns a feed of
// 4 into 5. Two slip refusals still expect 1C, because the station switch goes out before the
// check that fails. The two station row with equal data passes 5 bytes with a NUL after "ab", and
// only "ab" is printed.
const Row kRows[] = {
    // the checks, in their order: the first failing one answers and nothing is sent
    {.what = "closed", .state = [](auto& p, auto&) { p.State = OPOS_S_CLOSED; },
     .call = [](auto& p) { return Normal(p, kStationSlip, "a\n"); }, .result = OPOS_E_CLOSED},
    {.what = "not claimed, slip asked", .state = [](auto& p, auto&) { p.Claimed = 0; },
     .call = [](auto& p) { return Normal(p, kStationSlip, "a\n"); }, .result = OPOS_E_NOTCLAIMED},
    {.what = "not enabled, slip asked", .state = [](auto& p, auto&) { p.DeviceEnabled = 0; },
     .call = [](auto& p) { return Normal(p, kStationSlip, "a\n"); }, .result = OPOS_E_DISABLED},
    {.what = "receipt empty", .state = [](auto& p, auto&) { p.m_RecEmpty = 1; },
     .call = [](auto& p) { return Normal(p, kStationReceipt, "a\n"); }, .result = OPOS_E_EXTENDED,
     .extended = OPOS_EPTR_REC_EMPTY},
    {.what = "busy", .state = [](auto& p, auto&) { p.State = OPOS_S_BUSY; },
     .call = [](auto& p) { return Normal(p, kStationReceipt, "a\n"); }, .result = OPOS_E_BUSY},
    {.what = "slip removal under way: switched, then refused",
     .state = [](auto& p, auto&) { p.m_myBegRemoval = 1; },
     .call = [](auto& p) { return Normal(p, kStationSlip, "a\n"); }, .result = OPOS_E_ILLEGAL,
     .received = {"1C"}},
    {.what = "slip character set", .state = [](auto& p, auto& s) { SlipReady(p, s); p.CharacterSet = 932; },
     .call = [](auto& p) { return Normal(p, kStationSlip, "a\n"); }, .result = OPOS_E_ILLEGAL,
     .received = {"1C"}},
    {.what = "a line whose translation fails: nothing collected",
     .state = [](auto& p, auto&) { p.CapJrnPresent = 0; p.m_myTransControl = 1; p.m_TransactionStation = 1; },
     .call = [](auto& p) { return Normal(p, kStationJournal, "a\nb\n"); }, .result = OPOS_E_ILLEGAL,
     .after = [](auto& p) { EXPECT_TRUE(p.m_TransactionBuffer.empty()); }},
    // receipt and journal
    {.what = "receipt line with attributes", .type = 11,
     .call = [](auto& p) { return Normal(p, kStationReceipt, "ESC|bCab\nESC|cAcd\n"); },
     .received = {"1B 47 01", "'ab\n'", "1B 47 00", "1B 61 01", "'cd\n'", "1B 61 00"}},
    {.what = "the receipt is selected first", .state = [](auto& p, auto&) { p.m_myStation = kStationSlip; },
     .call = [](auto& p) { return Normal(p, kStationReceipt, "a"); }, .received = {"1E", "'a'"}},
    // cuts
    {.what = "cut type 0 full", .type = 0, .call = [](auto& p) { return p.CutPaper(100); }, .received = {"'\n'", "19"}},
    {.what = "cut type 1 partial", .call = [](auto& p) { return p.CutPaper(50); }, .received = {"'\n'", "1A"}},
    {.what = "cut type 3 partial", .type = 3, .call = [](auto& p) { return p.CutPaper(50); },
     .received = {"'\n'", "1B 6D"}},
    {.what = "cut type 11, no feed before", .type = 11, .call = [](auto& p) { return p.CutPaper(100); },
     .received = {"'\n'", "1B 64 04", "1B 69"}},
    {.what = "cut type 11, feed before", .type = 11, .state = [](auto& p, auto&) { p.m_FeedBeforeCut = 1; },
     .call = [](auto& p) { return p.CutPaper(99); }, .received = {"'\n'", "1B 64 05", "1B 6D"}},
    {.what = "cut type 43, lines before cut", .type = 43,
     .state = [](auto& p, auto&) { p.m_FeedBeforeCut = 1; p.RecLinesBeforePaperCut = 9; },
     .call = [](auto& p) { return p.CutPaper(100); }, .received = {"1B 64 09", "1B 69"}},
    {.what = "cut 0 percent", .call = [](auto& p) { return p.CutPaper(0); }, .result = OPOS_E_ILLEGAL},
    {.what = "cut without a knife", .state = [](auto& p, auto&) { p.CapRecPapercut = 0; },
     .call = [](auto& p) { return p.CutPaper(100); }, .result = OPOS_E_ILLEGAL},
    {.what = "cut, cover open", .state = [](auto& p, auto&) { p.m_CoverOpen = 1; p.ResultCodeExtended = 77; },
     .call = [](auto& p) { return p.CutPaper(100); }, .result = OPOS_E_EXTENDED, .extended = OPOS_EPTR_COVER_OPEN},
    {.what = "cut, receipt empty", .state = [](auto& p, auto&) { p.m_RecEmpty = 1; p.ResultCodeExtended = 77; },
     .call = [](auto& p) { return p.CutPaper(100); }, .result = OPOS_E_EXTENDED, .extended = OPOS_EPTR_REC_EMPTY},
    // two stations
    {.what = "two stations, different data",
     .state = [](auto& p, auto&) { p.CapConcurrentJrnRec = 1; },
     .call = [](auto& p) { return p.PrintTwoNormal(3, "a", 1, "b", 1); }, .result = OPOS_E_ILLEGAL},
    {.what = "two stations, equal data: once, on the selected station",
     .state = [](auto& p, auto&) { p.CapConcurrentJrnRec = 1; },
     .call = [](auto& p) { return p.PrintTwoNormal(3, "ab\0cd", 5, "ab\0cd", 5); }, .received = {"'ab'"}},
    {.what = "two stations not concurrent", .call = [](auto& p) { return p.PrintTwoNormal(3, "a", 1, "", 0); },
     .result = OPOS_E_ILLEGAL},
    // transactions
    {.what = "transaction 11, 11, 12",
     .call =
         [](auto& p) {
             // 11 opens the transaction and 12 closes it. Between them the lines are only
             // collected, and a second 11 neither fails nor drops the first line, so "a" and "b"
             // arrive as one piece.
             EXPECT_EQ(p.TransactionPrint(kStationReceipt, 11), OPOS_SUCCESS);
             EXPECT_EQ(Normal(p, kStationReceipt, "a\n"), OPOS_SUCCESS);
             EXPECT_EQ(p.TransactionPrint(kStationReceipt, 11), OPOS_SUCCESS);
             EXPECT_EQ(Normal(p, kStationReceipt, "b\n"), OPOS_SUCCESS);
             EXPECT_EQ(p.Hooks().output ? 0 : 1, 0);
             return p.TransactionPrint(kStationReceipt, 12);
         },
     .received = {"'a\nb\n'"}, .after = [](auto& p) { EXPECT_EQ(p.m_myTransControl.load(), 0); }},
    {.what = "transaction 12 with the cover open keeps the transaction",
     .call =
         [](auto& p) {
             EXPECT_EQ(p.TransactionPrint(kStationReceipt, 11), OPOS_SUCCESS);
             EXPECT_EQ(Normal(p, kStationReceipt, "a\n"), OPOS_SUCCESS);
             // Opened only after the line was taken, so that it is the closing call that gets
             // refused. Nothing has been sent by then and m_myTransControl stays 1.
             p.m_CoverOpen = 1;
             return p.TransactionPrint(kStationReceipt, 12);
         },
     .result = OPOS_E_EXTENDED, .extended = OPOS_EPTR_COVER_OPEN,
     .after = [](auto& p) { EXPECT_EQ(p.m_myTransControl.load(), 1); }},
    {.what = "transaction 13", .call = [](auto& p) { return p.TransactionPrint(kStationReceipt, 13); },
     .result = OPOS_E_ILLEGAL},
    // validation
    {.what = "validate station 7", .call = [](auto& p) { return p.ValidateData(7, "a", 1); }, .result = OPOS_E_ILLEGAL},
    {.what = "validate", .call = [](auto& p) { return p.ValidateData(kStationReceipt, "\x1B|bCa", 5); }},
    // print side
    {.what = "print side already set",
     .state = [](auto& p, auto&) { p.CapSlpBothSidesPrint = 1; p.CapSlpFullslip = 1; p.m_SlpEmpty = 0; p.SlpPrintSide = 2; },
     .call = [](auto& p) { return p.ChangePrintSide(2); }},
    {.what = "print side flipped",
     .state = [](auto& p, auto&) { p.CapSlpBothSidesPrint = 1; p.CapSlpFullslip = 1; p.m_SlpEmpty = 0; p.SlpPrintSide = 1; },
     .call = [](auto& p) { return p.ChangePrintSide(2); },
     .received = {"1B 77 46"},
     .after = [](auto& p) { EXPECT_EQ(p.SlpPrintSide.load(), 2); }},
    {.what = "print side: the printer reports a failure",
     .state =
         [](auto& p, auto& s) {
             // These four let the call pass its own checks, so that the flip command really goes
             // out.
             p.CapSlpBothSidesPrint = 1;
             p.CapSlpFullslip = 1;
             p.m_SlpEmpty = 0;
             p.SlpPrintSide = 1;
             // The cover is opened in the simulator only, not in m_CoverOpen. The command is
             // therefore sent, as 1B 77 46 in the row shows, and the failure comes from the
             // printer's side.
             s.Update([](sim::PrinterState& st) { st.coverOpen = true; });
         },
     .call = [](auto& p) { return p.ChangePrintSide(2); }, .result = OPOS_E_FAILURE, .received = {"1B 77 46"}},
    {.what = "print side: no confirmation",
     .state =
         [](auto& p, auto& s) {
             p.CapSlpBothSidesPrint = 1;
             p.CapSlpFullslip = 1;
             p.m_SlpEmpty = 0;
             p.SlpPrintSide = 1;
             // An offline printer leaves the command unconfirmed. SlpPrintSide must then stay 1,
             // since the side may only change once the flip is known to have happened.
             s.Update([](sim::PrinterState& st) { st.offline = true; });
         },
     .call = [](auto& p) { return p.ChangePrintSide(2); }, .result = OPOS_E_FAILURE, .received = {"1B 77 46"},
     .after = [](auto& p) { EXPECT_EQ(p.SlpPrintSide.load(), 1); }},
    // immediate
    {.what = "immediate on the receipt", .call = [](auto& p) { return Immediate(p, kStationReceipt, "ESC|2lFa"); },
     .received = {"1B 64 02", "'a'"}},
    {.what = "immediate on the slip", .state = SlipReady,
     .call =
         [](auto& p) {
             // The 1C in the expected bytes belongs to this print; the immediate one after it adds
             // its data and no second selection.
             EXPECT_EQ(Normal(p, kStationSlip, "x\n"), OPOS_SUCCESS); // selects the slip
             return Immediate(p, kStationSlip, "a\n");
         },
     .received = {"1C", "'x\n'", "'a\n'"}},
    {.what = "immediate on the journal sends nothing", .call = [](auto& p) { return Immediate(p, kStationJournal, "a"); }},
    {.what = "immediate slip character set", .state = [](auto& p, auto& s) { SlipReady(p, s); p.CharacterSet = 997; },
     .call = [](auto& p) { return Immediate(p, kStationSlip, "a"); }, .result = OPOS_E_ILLEGAL},
    {.what = "mark feed", .call = [](auto& p) { return p.MarkFeed(1); }, .result = OPOS_E_ILLEGAL},
};

// Opens the device anew for each test. The rows of the table share one opening, which is why the
// table resets so much by hand.
class PrintMethods : public OutputSim {
protected:
    void SetUp() override { Open(false); }
};

TEST_F(PrintMethods, Table)
{
    // The order inside the loop matters: defaults first, then the row's own state on top of them,
    // then the call, the checks and the clean-up.
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        texttest::SetUpForText(printer, r.type);
        ReadyToPrint(printer);
        // Earlier rows close, release or disable the device, so these three are put back for every
        // row before its own state is applied.
        printer.State = OPOS_S_IDLE;
        printer.Claimed = 1;
        printer.DeviceEnabled = 1;
        sim.SetPrinterType(r.type);
        // Takes back sensor, cover and offline settings that an earlier row made in the simulator.
        sim.SetState({});
        if (r.state)
            r.state(printer, sim);
        // Cleared after the row's state has been set, so that only bytes sent by the call itself
        // are compared.
        sim.ClearLog();
        printer.ResultCodeExtended = printer.ResultCodeExtended.load();
        const int32_t rc = r.call(printer);
        EXPECT_EQ(rc, r.result);
        // The return value and the ResultCode property have to tell the same story.
        EXPECT_EQ(printer.ResultCode.load(), r.result);
        // The extended code means something only beside OPOS_E_EXTENDED, so other rows do not
        // compare it. The two cut rows that preset 77 show that an old value gets replaced.
        if (r.result == OPOS_E_EXTENDED) {
            EXPECT_EQ(printer.ResultCodeExtended.load(), r.extended);
        }
        EXPECT_EQ(ReceivedAs(sim, r.type), r.received);
        // Runs before the clean-up, because rows look here at fields such as m_myTransControl that
        // the lines below reset.
        if (r.after)
            r.after(printer);
        // whatever the row left behind
        printer.m_myTransControl = 0;
        // The row that closes a transaction with the cover open ends with the transaction still
        // under way and its line unsent; the next row must not meet either.
        printer.ClearOutputBuffers(true);
        printer.m_CoverOpen = 0;
        printer.m_RecEmpty = 0;
        printer.m_myBegRemoval = 0;
        printer.m_myStation = kStationReceipt;
        printer.CapConcurrentJrnRec = 0;
    }
}

// Uses the output hook's records to see how one print call is divided into jobs on the slip.
TEST_F(PrintMethods, SlipJobsOf27LinesThenOneEach)
{
    texttest::SetUpForText(printer, 1);
    ReadyToPrint(printer);
    SlipReady(printer, sim);
    printer.SetMyPrtStation();
    ReadStatus();
    // Drops whatever the preparation recorded, so that the list holds the jobs of the print alone.
    calls.clear();
    std::string data;
    for (int i = 0; i < 30; ++i)
        data += "line\n";
    EXPECT_EQ(Normal(printer, kStationSlip, data), OPOS_SUCCESS);
    std::vector<size_t> lengths;
    for (const Probe& c : calls) {
        EXPECT_EQ(c.station, kStationSlip);
        lengths.push_back(c.length);
    }
    // Each line has 5 bytes. The first job carries 27 lines, 135 bytes, and the last three lines
    // go one by one, which makes 4 jobs and 150 bytes. The line count of the slip ends at 30, so
    // lines are counted in both kinds of job.
    EXPECT_EQ(lengths, (std::vector<size_t>{27 * 5, 5, 5, 5}));
    EXPECT_EQ(printer.m_iSlpLinesCount.load(), 30);
}

// The same 30 line print as above would make 4 jobs. Here the first one fails, which must end the
// call with an error instead of letting a later success cover it.
TEST_F(PrintMethods, SlipFlushFailureIsTheResult)
{
    texttest::SetUpForText(printer, 1);
    ReadyToPrint(printer);
    SlipReady(printer, sim);
    printer.SetMyPrtStation();
    ReadStatus();
    // the printer does not confirm the first job; the later ones would go through
    printer.Hooks().output = [this](const Probe& c) {
        // This hook takes the place of the one set before, so it has to record the call itself.
        // The size of the list is also what picks the first job, so the list must be empty when
        // the print starts; with entries already in it the fault would never be scripted.
        calls.push_back(c);
        if (calls.size() == 1)
            sim.ScriptFaults({sim::Fault::Silence()});
    };
    std::string data;
    for (int i = 0; i < 30; ++i)
        data += "x\n";
    EXPECT_NE(Normal(printer, kStationSlip, data), OPOS_SUCCESS) << "an early failed job is not hidden";
    EXPECT_EQ(calls.size(), 1u) << "no job after the one that failed";
}

// Measures on a simulated clock how long a print is held back while m_bRecoverableError is set, so
// that waits of minutes cost no real time.
TEST_F(PrintMethods, OverheatWait)
{
    texttest::SetUpForText(printer, 1);
    ReadyToPrint(printer);
    OPOS_SharedComPort* port = GetSharedComPort(statustest::kChannel);
    ASSERT_NE(port, nullptr);
    // The first value clears the error after 5 s, within the wait. The second would clear it after
    // 200 s, later than the 120 s the print is willing to wait, so there the send has to happen
    // with the error still set.
    for (uint64_t clearAfter : {uint64_t{5000}, uint64_t{200000}}) {
        SCOPED_TRACE(clearAfter);
        krvtest::JumpClock clock;
        uint64_t start = clock.NowMs();
        // Plays the part of the printer cooling down: the flag falls as the clock moves, without a
        // second thread. It captures start by reference and so follows the value read again just
        // before the print.
        clock.onTick = [&](uint64_t now) {
            if (now - start >= clearAfter)
                port->m_bRecoverableError = false;
        };
        port->m_bRecoverableError = true;
        sim.ClearLog();
        uint64_t sentAt = 0;
        // Notes the simulated time at which the job goes out. Zero stays if there was no send,
        // which the check after the print relies on.
        printer.Hooks().output = [&](const Probe&) { sentAt = clock.NowMs(); };
        {
            // The jump clock is in force only inside this block; start is read again here so that
            // the wait is measured from the print itself.
            plat::ScopedClock use(clock);
            start = clock.NowMs();
            Normal(printer, kStationReceipt, "a\n");
        }
        ASSERT_NE(sentAt, 0u) << "the send goes on";
        const uint64_t waited = sentAt - start;
        // Sent within a second of the flag falling, so between 5000 and 6000 ms, and not held
        // until the limit.
        if (clearAfter < 120000) {
            EXPECT_GE(waited, 5000u);
            EXPECT_LE(waited, 6000u);
            EXPECT_FALSE(port->m_bRecoverableError.load());
        } else {
            // The error never cleared, so the send comes at the limit, again with at most one
            // second on top.
            EXPECT_GE(waited, 120000u);
            EXPECT_LE(waited, 121000u) << "the wait ends";
        }
        // The port outlives this pass, and after the long case its flag is still set.
        port->m_bRecoverableError = false;
    }
}

} // namespace
