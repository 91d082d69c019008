// The printer at work on the real clock: asynchronous jobs with error recovery, the slip document,
// frozen events, PrintImmediate between jobs, the clears, and the threads' start and stop.
#include "tests/prtthreads/threads_fixture.h"
#include "tests/support/isolate.h"
#include "tests/text/text_support.h"

#include "comm/channel_kinds.h"

#include <algorithm>

namespace thrtest {
namespace {

using Kind = sim::DecodedItem::Kind;

bool IsJobText(const sim::CommandRecord& r, char job)
{
    return r.item.kind == Kind::Text && !r.item.bytes.empty() && r.item.bytes[0] == static_cast<uint8_t>(job);
}

size_t CountCommand(sim::Simulator& sim, const std::string& name)
{
    size_t n = 0;
    for (const auto& c : sim.Commands())
        if (c.item.kind == Kind::Command && c.item.spec->name == name)
            ++n;
    return n;
}

// Five jobs queued, the threads started; returns once the first job reached the printer.
class Busy : public PrinterAtWork {
protected:
    void StartWhileTheFirstOfFiveIsWritten()
    {
        OnCommand([this](const sim::CommandRecord& r) {
            if (IsJobText(r, '1'))
                first = true;
        });
        for (int job = 1; job <= 5; ++job)
            Queue(job);
        ASSERT_EQ(printer.StartPrinterThreads(), OPOS_SUCCESS);
        ASSERT_TRUE(krvtest::WaitUntil([&] { return first.load(); }));
    }
    std::atomic<bool> first{false};
};

class CoverBeforeThirdJob : public PrinterAtWork, public testing::WithParamInterface<int32_t> {};

TEST_P(CoverBeforeThirdJob, RetryResendsFromTheJobClearDropsTheRest)
{
    const int32_t answer = GetParam();
    OnCommand([this](const sim::CommandRecord& r) {
        if (IsJobText(r, '2'))
            sim.Update([](sim::PrinterState& s) { s.coverOpen = true; });
    });
    control.errorAnswer = answer;
    std::atomic<int32_t> stateInside{0}, levelInside{0};
    std::string textInside;
    control.inside = [&](const Call& c) {
        if (c.name != "SOError")
            return;
        stateInside = printer.State.load();
        levelInside = printer.ErrorLevel.load();
        textInside = printer.ErrorText();
        if (answer == OPOS_ER_RETRY)
            sim.Update([](sim::PrinterState& s) { s.coverOpen = false; });
    };
    for (int job = 1; job <= 5; ++job)
        Queue(job);
    ASSERT_EQ(printer.StartPrinterThreads(), OPOS_SUCCESS);

    if (answer == OPOS_ER_RETRY) {
        ASSERT_TRUE(PumpUntil([&] { return Printed() == "12345" && control.Count() >= 8; })) << Printed();
        EXPECT_EQ(Events(), (std::vector<std::string>{"OC 1", "OC 2", "SUE 11", "ERR 114/201", "SUE 12", "OC 3", "OC 4",
                                                      "OC 5"}));
    } else {
        ASSERT_TRUE(PumpUntil([&] { return control.Count() >= 4 && printer.m_output.m_readySendList.IsEmpty(); }));
        // a job queued now is the next to print: nothing of the first five comes after the clear
        sim.Update([](sim::PrinterState& s) { s.coverOpen = false; });
        printer.m_myPrtStatus = 0;
        printer.SetFireEvent(0);
        Queue(6);
        ASSERT_TRUE(PumpUntil([&] { return Printed() == "126"; })) << Printed();
        ASSERT_TRUE(PumpUntil([&] { return control.Count() >= 6; }));
        EXPECT_EQ(Events(), (std::vector<std::string>{"OC 1", "OC 2", "SUE 11", "ERR 114/201", "SUE 12", "OC 6"}));
    }
    EXPECT_EQ(stateInside.load(), OPOS_S_ERROR);
    EXPECT_EQ(levelInside.load(), 2);
    EXPECT_EQ(textInside, "Printer has an open cover");
    ASSERT_TRUE(krvtest::WaitUntil([&] { return printer.State.load() == OPOS_S_IDLE; }));
    EXPECT_EQ(printer.ErrorLevel.load(), 1);
    EXPECT_EQ(printer.ErrorText(), "");
    EXPECT_EQ(printer.ResultCode.load(), OPOS_SUCCESS);
    EXPECT_EQ(printer.m_myOfflineFlag.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Answer, CoverBeforeThirdJob, testing::Values(OPOS_ER_RETRY, OPOS_ER_CLEAR),
                         [](const auto& info) { return info.param == OPOS_ER_RETRY ? "Retry" : "Clear"; });

// The cover opens once job 2 is written and its completion asked for (job 2 printed: the reply
// comes, with the cover's bit). The check before job 3 asks the printer itself, so job 3 is held and
// the error event comes before it is written. Over the serial link and over USB.
class CoverBetweenJobs : public PrinterAtWork, public testing::WithParamInterface<bool> {
protected:
    void TearDown() override
    {
        PrinterAtWork::TearDown();
        if (GetParam())
            UndoUsb();
    }
    // members, not locals: the simulator's hook and the event delivery run until the fixture ends
    std::atomic<bool> secondWritten{false};
    std::string printedAtError;
};

TEST_P(CoverBetweenJobs, HoldTheNextJob)
{
    if (GetParam())
        OverUsb(krvtest::TestDir() + "/usb");
    OnCommand([this](const sim::CommandRecord& r) {
        if (IsJobText(r, '2'))
            secondWritten = true;
        else if (r.item.kind == Kind::Command && r.item.spec->name == "printer status" && secondWritten.exchange(false))
            sim.Update([](sim::PrinterState& s) { s.coverOpen = true; });
    });
    control.errorAnswer = OPOS_ER_RETRY;
    control.inside = [this](const Call& c) {
        if (c.name != "SOError")
            return;
        printedAtError = Printed();
        sim.Update([](sim::PrinterState& s) { s.coverOpen = false; });
    };
    for (int job = 1; job <= 5; ++job)
        Queue(job);
    ASSERT_EQ(printer.StartPrinterThreads(), OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] {
        const std::vector<std::string> events = Events();
        return std::count(events.begin(), events.end(), "OC 5") == 1;
    })) << Printed();
    EXPECT_EQ(printedAtError, "12");
    EXPECT_EQ(Printed(), "12345");
    EXPECT_EQ(Events(), (std::vector<std::string>{"OC 1", "OC 2", "SUE 11", "ERR 114/201", "SUE 12", "OC 3", "OC 4",
                                                  "OC 5"}));
}

INSTANTIATE_TEST_SUITE_P(Link, CoverBetweenJobs, testing::Bool(),
                         [](const auto& info) { return info.param ? "Usb" : "Serial"; });

// A worker's ClearPrinterError that waits for another thread's clearing (a status hook's, while
// the printer's clearing runs elsewhere) ends on the worker's stop: stopping it does not wait out
// the clearing's bound.
TEST_F(PrinterAtWork, AWaitForAnotherClearingEndsOnTheWorkersStop)
{
    printer.Claimed = 1;
    plat::CriticalSection& guard = SO_PrinterDevice::ClearingGuard();
    guard.Enter(__func__, __LINE__); // another thread clears
    std::atomic<bool> started{false};
    std::atomic<int32_t> result{-1};
    plat::Worker hook;
    ASSERT_TRUE(hook.Create([&](plat::ThreadControl&) {
        started = true;
        result = printer.ClearPrinterError();
    }));
    hook.Start();
    ASSERT_TRUE(krvtest::WaitUntil([&] { return started.load(); }));
    hook.RequestStop();
    const bool ended = hook.Join(3000);
    guard.Leave();
    hook.Stop();
    EXPECT_TRUE(ended) << "the stop did not end the wait for the other clearing";
    EXPECT_EQ(result.load(), OPOS_SUCCESS);
}

TEST_F(PrinterAtWork, JobsCompleteWhenTheirCompletionIsNeverAnswered)
{
    // the real-time requests before each job are answered, the completion request is not; each
    // job waits CommTimeout for its reply before the real-time status decides
    sim.Update([](sim::PrinterState& s) { s.statusSilent = true; });
    printer.m_CommTimeout = 1000;
    for (int job = 1; job <= 3; ++job)
        Queue(job);
    ASSERT_EQ(printer.StartPrinterThreads(), OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] { return control.Count() >= 3; }));
    EXPECT_EQ(Events(), (std::vector<std::string>{"OC 1", "OC 2", "OC 3"}));
    EXPECT_EQ(Printed(), "123");
    EXPECT_TRUE(krvtest::WaitUntil([&] { return CountCommand(sim, "printer status") == 3; }))
        << "one completion request a job, none answered";
}

TEST_F(PrinterAtWork, SlipEmptyMidDocumentSendsTheWholeDocumentAgainOnce)
{
    printer.m_myPrinter_type = 43;
    printer.m_myStation = kStationSlip;
    printer.m_myPrintStation = kStationSlip;
    sim.Update([](sim::PrinterState& s) {
        s.slipSensor1 = true;
        s.slipSensor2 = true;
    });
    printer.InitialStatus = 1;
    ASSERT_TRUE(printer.GetPrtStatus(1000));
    printer.SetFireEvent(0);
    ASSERT_EQ(printer.m_SlpEmpty.load(), 0);
    ASSERT_TRUE(PumpCalls(3)); // the initial report
    const size_t before = control.Count();

    std::atomic<bool> removed{false};
    OnCommand([&](const sim::CommandRecord& r) {
        if (IsJobText(r, '2') && !removed.exchange(true))
            sim.Update([](sim::PrinterState& s) { s.slipSensor1 = s.slipSensor2 = false; });
    });
    control.errorAnswer = OPOS_ER_RETRY;
    control.inside = [&](const Call& c) {
        if (c.name == "SOError")
            sim.Update([](sim::PrinterState& s) { s.slipSensor1 = s.slipSensor2 = true; });
    };
    for (int job = 1; job <= 3; ++job)
        Queue(job, true, kStationSlip);
    ASSERT_EQ(printer.StartPrinterThreads(), OPOS_SUCCESS);
    // the reply to job 2's completion request tells that the slip ran out: job 3 is not written
    // onto no slip, the document so far goes again
    ASSERT_TRUE(PumpUntil([&] { return Printed() == "12123" && printer.m_output.m_readySendList.IsEmpty(); }))
        << Printed() << " " << testing::PrintToString(Events()) << " " << testing::PrintToString(sim.Transcript());
    ASSERT_TRUE(PumpUntil([&] {
        const auto e = Events();
        return std::count(e.begin(), e.end(), "OC 3") == 1;
    })) << testing::PrintToString(Events());
    std::vector<std::string> events = Events();
    events.erase(events.begin(), events.begin() + static_cast<long>(before));
    EXPECT_EQ(events, (std::vector<std::string>{"OC 1", "SUE 27", "ERR 114/204", "SUE 29", "OC 2", "OC 3"}));
    EXPECT_EQ(Printed(), "12123") << "once again, in order, and no more";
    EXPECT_GE(CountCommand(sim, "select station"), 1u) << "the slip is selected again";
}

TEST_F(PrinterAtWork, FrozenEventsWaitInTheDeferredListAndArriveInOrder)
{
    printer.SetFreezeEvents(1);
    printer.FlagWhenIdle = 1;
    for (int job = 1; job <= 3; ++job)
        Queue(job);
    ASSERT_EQ(printer.StartPrinterThreads(), OPOS_SUCCESS);
    auto deferred = [&] {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (const auto& e : printer.m_status.m_deferredEvents.Snapshot())
            out.emplace_back(e.kind, e.value);
        return out;
    };
    using D = std::vector<std::pair<int32_t, int32_t>>;
    ASSERT_TRUE(krvtest::WaitUntil([&] { return deferred().size() == 4; })) << deferred().size();
    EXPECT_EQ(deferred(), (D{{1, 1}, {1, 2}, {1, 3}, {0, PTR_SUE_IDLE}}));

    // the cover opened and closed while frozen, as a status poll sees it
    for (const bool open : {true, false})
        CoverSeenByAPoll(open);
    EXPECT_EQ(deferred(), (D{{1, 1}, {1, 2}, {1, 3}, {0, PTR_SUE_IDLE}, {0, 11}, {0, 12}}));
    EXPECT_EQ(control.Count(), 0u);

    printer.SetFreezeEvents(0);
    EXPECT_EQ(printer.COFreezeEvents(0), OPOS_SUCCESS);
    ASSERT_TRUE(PumpCalls(6));
    EXPECT_EQ(Events(), (std::vector<std::string>{"OC 1", "OC 2", "OC 3", "SUE 1001", "SUE 11", "SUE 12"}));
    EXPECT_TRUE(deferred().empty());
}

TEST_F(Busy, PrintImmediateGoesOutOnceBetweenTwoJobs)
{
    ASSERT_NO_FATAL_FAILURE(StartWhileTheFirstOfFiveIsWritten());
    // the send thread is busy: it writes the bytes between two of its jobs
    EXPECT_EQ(printer.PrintImmediate(kStationReceipt, "9999", 4), OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] { return Printed().size() == 6; })) << Printed();
    const std::string p = Printed();
    EXPECT_EQ(std::count(p.begin(), p.end(), '9'), 1) << p;
    EXPECT_EQ(p.front(), '1') << p;
    EXPECT_EQ(p.back(), '5') << p;
    std::string jobs = p;
    std::erase(jobs, '9');
    EXPECT_EQ(jobs, "12345");
}

TEST_F(PrinterAtWork, ClearOutputOnADisabledPrinter)
{
    printer.DeviceEnabled = 0;
    Queue(1); // no thread runs: queued, never sent
    printer.m_myPageModeControl = 1;
    printer.m_PageModeBuffer = {1, 2, 3};
    printer.m_TransactionBuffer = {4, 5};
    printer.m_myTransControl = 1;
    printer.m_merkRotate = 1;

    EXPECT_EQ(printer.ClearOutput(), OPOS_SUCCESS);
    EXPECT_TRUE(printer.m_PageModeBuffer.empty());
    EXPECT_TRUE(printer.m_TransactionBuffer.empty());
    EXPECT_EQ(printer.m_myPageModeControl.load(), 0);
    EXPECT_EQ(printer.m_myTransControl.load(), 0);
    EXPECT_TRUE(printer.m_output.m_readySendList.IsEmpty());
    EXPECT_EQ(printer.m_merkRotate.load(), 0);
    ASSERT_TRUE(sim.WaitForReceived(7, 5s));
    EXPECT_EQ(Received(), (Bytes{0x0A, 0x1B, 0x56, 0x00, 0x1B, 0x61, 0x00})) << "the rotation reset, no initialisation";

    printer.m_CCFlag = 1;
    EXPECT_EQ(printer.ClearOutput(), OPOS_E_DISABLED);
    printer.Claimed = 0;
    EXPECT_EQ(printer.ClearOutput(), OPOS_E_NOTCLAIMED);
}

TEST_F(Busy, ClearOutputDropsEveryQueuedJobWhileOneIsWritten)
{
    ASSERT_NO_FATAL_FAILURE(StartWhileTheFirstOfFiveIsWritten());
    EXPECT_EQ(printer.ClearOutput(), OPOS_SUCCESS);
    const std::string atClear = Printed();
    EXPECT_TRUE(printer.m_output.m_readySendList.IsEmpty());
    EXPECT_EQ(printer.m_output.m_clearAcknowledged.load(), printer.m_output.m_clearGeneration.load());
    // the next job is the next to print
    Queue(8);
    ASSERT_TRUE(PumpUntil([&] { return Printed().size() > atClear.size(); }));
    EXPECT_EQ(Printed(), atClear + "8");
    EXPECT_TRUE(atClear == "1" || atClear == "12") << atClear;
    EXPECT_EQ(CountCommand(sim, "initialize printer"), 1u);
}

TEST_F(PrinterAtWork, TwoThreadsClearingThePrinterErrorClearOnce)
{
    std::atomic<bool> resetSeen{false};
    OnCommand([&](const sim::CommandRecord& r) {
        if (r.item.kind == Kind::Command && r.item.spec->name == std::string("alignment"))
            resetSeen = true;
    });
    // the first clear stays inside for a while: its status request is answered late
    sim.ScriptFaults({sim::Fault::Delay(1500)});
    int32_t first = -1, second = -1;
    std::thread a([&] { first = printer.ClearPrinterError(); });
    ASSERT_TRUE(krvtest::WaitUntil([&] { return resetSeen.load(); }));
    sim.ClearLog();
    std::thread b([&] { second = printer.ClearPrinterError(); });
    a.join();
    b.join();
    EXPECT_EQ(first, OPOS_SUCCESS);
    EXPECT_EQ(second, OPOS_SUCCESS);
    // what the simulator got after the second started: the rest of the first clear only
    EXPECT_EQ(CountCommand(sim, "alignment"), 0u);
    EXPECT_LE(CountCommand(sim, "initialize printer"), 1u);
    EXPECT_EQ(printer.State.load(), OPOS_S_IDLE);
}

TEST_F(PrinterAtWork, StopDuringAPendingErrorEventEndsEveryThread)
{
    printer.m_WatchTicks = 8;
    sim.Update([](sim::PrinterState& s) { s.coverOpen = true; });
    Queue(1);
    // twice: the first round's error event is still queued (nothing was pumped) when the second waits
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(printer.StartPrinterThreads(), OPOS_SUCCESS);
        // not pumped: the error event stays queued and AsyncSend waits for its answer
        ASSERT_TRUE(
            krvtest::WaitUntil([&] { return printer.m_myOfflineFlag.load() == 1 && printer.IsEventQueuing(); }));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(printer.StopPrinterThreads(), OPOS_SUCCESS);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, 2s) << "a stop never waits for the application";
        const SO_PrinterDevice::ThreadsAlive alive = printer.PrinterThreadsAlive();
        EXPECT_FALSE(alive.asyncSend || alive.deviceTimer || alive.watchdog);
        EXPECT_EQ(printer.m_output.m_readySendList.Size(), 1u) << "the job waits for the next start";
        EXPECT_EQ(printer.m_myOfflineFlag.load(), 0);
    }
}

TEST_F(PrinterAtWork, StartStopStartRunsFreshThreads)
{
    printer.m_WatchTicks = 8;
    ASSERT_EQ(printer.StartPrinterThreads(), OPOS_SUCCESS);
    SO_PrinterDevice::ThreadsAlive alive = printer.PrinterThreadsAlive();
    EXPECT_TRUE(alive.asyncSend && alive.deviceTimer && alive.watchdog);
    const auto firstAsync = printer.m_output.m_myHAsync.Control();
    EXPECT_EQ(printer.StopPrinterThreads(), OPOS_SUCCESS);
    alive = printer.PrinterThreadsAlive();
    EXPECT_FALSE(alive.asyncSend || alive.deviceTimer || alive.watchdog);

    ASSERT_EQ(printer.StartPrinterThreads(), OPOS_SUCCESS);
    alive = printer.PrinterThreadsAlive();
    EXPECT_TRUE(alive.asyncSend && alive.deviceTimer && alive.watchdog);
    EXPECT_NE(printer.m_output.m_myHAsync.Control(), firstAsync);
    Queue(1);
    ASSERT_TRUE(PumpUntil([&] { return control.Count() >= 1; }));
    EXPECT_EQ(Printed(), "1");
}

// An output clear while events are frozen drops the deferred output-complete events only: a cover
// that opened before the clear and closed after it arrives as "open", then "OK".
TEST_F(PrinterAtWork, ClearOutputKeepsTheDeferredStatusUpdates)
{
    printer.SetFreezeEvents(1);
    CoverSeenByAPoll(true);
    printer.RaiseInOrder(1, 5, 0); // a job completed meanwhile
    ASSERT_EQ(printer.ClearOutput(), OPOS_SUCCESS);
    CoverSeenByAPoll(false);
    printer.SetFreezeEvents(0);
    EXPECT_EQ(printer.COFreezeEvents(0), OPOS_SUCCESS);
    ASSERT_TRUE(PumpCalls(2));
    evtest::PumpFor(20);
    EXPECT_EQ(Events(), (std::vector<std::string>{"SUE 11", "SUE 12"}));
}

// The printer's own recovery (as the timer runs it when an error went away) leaves the application's
// open transaction alone; State is BUSY while it clears and what it was before afterwards.
TEST_F(PrinterAtWork, ClearPrinterErrorKeepsTheTransactionAndTheState)
{
    printer.m_myTransControl = 1;
    {
        CCritSecLock lock(&printer.ClearPrinterErrorLock);
        printer.m_TransactionBuffer = {'1', '2'};
    }
    std::atomic<int32_t> stateAtReset{-1};
    OnCommand([&](const sim::CommandRecord& r) {
        if (r.item.spec && r.item.spec->name == "initialize printer")
            stateAtReset = printer.State.load();
    });
    ASSERT_EQ(printer.ClearPrinterError(), OPOS_SUCCESS);
    ASSERT_TRUE(krvtest::WaitUntil([&] { return stateAtReset.load() != -1; }));
    OnCommand(nullptr);
    EXPECT_EQ(stateAtReset.load(), OPOS_S_BUSY);
    EXPECT_EQ(printer.State.load(), OPOS_S_IDLE);
    EXPECT_EQ(printer.m_myTransControl.load(), 1);
    CCritSecLock lock(&printer.ClearPrinterErrorLock);
    EXPECT_EQ(printer.m_TransactionBuffer.size(), 2u);
}

// While a worker clears a printer error (the timer, an automatic-status handler) State is busy: a
// synchronous print answers 113 and nothing of it reaches the printer between the clear command and
// the reset, whether it begins during the clearing or looked at State just before the clearing began.
TEST_F(PrinterAtWork, ASynchronousPrintWhileAWorkerClearsAnswersBusy)
{
    texttest::SetUpForText(printer, 1);
    printer.m_RealTimeCommands = 0x02; // the printer has the clear command 1D 03 02
    printer.m_AsyncMode = 0;
    for (const bool lookedBefore : {false, true}) {
        SCOPED_TRACE(lookedBefore ? "the print looked at State just before" : "the print begins during the clearing");
        std::atomic<bool> inside{false};
        std::atomic<bool> release{false};
        // the worker stays inside the clearing, after its clear command, until the print has returned
        printer.Hooks().clearing = [&] {
            inside = true;
            krvtest::WaitUntil([&] { return release.load(); });
        };
        int32_t cleared = -1;
        std::thread worker;
        int32_t stateDuring = -1;
        auto clearing = [&] {
            worker = std::thread([&] { cleared = printer.ClearPrinterError(); });
            EXPECT_TRUE(krvtest::WaitUntil([&] { return inside.load(); }));
            stateDuring = printer.State.load();
        };
        sim.ClearLog();
        if (lookedBefore)
            printer.Hooks().output = [&](const SO_PrinterDevice::OutputProbe&) { clearing(); }; // past its look at State
        else
            clearing();
        const texttest::Bytes line = texttest::D("PRINT\n");
        const int32_t rc =
            printer.PrintNormal(kStationReceipt, reinterpret_cast<const char*>(line.data()), static_cast<int32_t>(line.size()));
        printer.Hooks().output = nullptr;
        release = true;
        worker.join();
        printer.Hooks().clearing = nullptr;

        EXPECT_EQ(stateDuring, OPOS_S_BUSY);
        EXPECT_EQ(rc, OPOS_E_BUSY);
        EXPECT_EQ(printer.ResultCode.load(), OPOS_E_BUSY);
        EXPECT_EQ(cleared, OPOS_SUCCESS);
        EXPECT_EQ(printer.State.load(), OPOS_S_IDLE);
        // the clear command, then the reset, and no print text anywhere
        std::vector<std::string> got;
        for (const sim::CommandRecord& r : sim.Commands()) {
            const std::string name(r.item.kind == Kind::Command ? r.item.spec->name : std::string_view());
            if (r.item.kind == Kind::Text)
                got.push_back("text");
            else if (name == "clear error" || name == "initialize printer")
                got.push_back(name);
        }
        EXPECT_EQ(got, (std::vector<std::string>{"clear error", "initialize printer"}));
    }
}

// The printer's own recovery on a worker (the timer, the automatic-status handlers) resets the
// printer after a failed send: what the reset reports is not the application's, whose ResultCode
// and ResultCodeExtended stay those of its last call (an asynchronous print answers from them).
TEST_F(PrinterAtWork, RecoveryOnAWorkerLeavesTheApplicationsResultAlone)
{
    printer.ResultCode = OPOS_E_ILLEGAL;
    printer.ResultCodeExtended = 7;
    printer.m_mySendFailed = 1; // the reset reports the failed send's codes
    std::atomic<bool> reset{false};
    OnCommand([&](const sim::CommandRecord& r) {
        if (r.item.spec && r.item.spec->name == "initialize printer")
            reset = true;
    });
    int32_t recovered = -1;
    int32_t extended = -1;
    std::thread worker([&] { recovered = printer.ClearPrinterError(&extended); });
    worker.join();
    OnCommand(nullptr);
    EXPECT_TRUE(reset.load());
    EXPECT_NE(recovered, OPOS_SUCCESS) << "the failed send's codes come back to the caller";
    EXPECT_EQ(printer.ResultCode.load(), OPOS_E_ILLEGAL);
    EXPECT_EQ(printer.ResultCodeExtended.load(), 7);
}

// When power comes back, the power watch selects the character set again through a path of its
// own: the application's AsyncMode and ResultCode stay as they were, meanwhile too.
TEST_F(PrinterAtWork, PowerBackLeavesAsyncModeAndResultCodeAlone)
{
    std::atomic<int32_t> asyncAtSelect{-1};
    OnCommand([&](const sim::CommandRecord& r) {
        if (r.item.spec && r.item.spec->name == "code table")
            asyncAtSelect = printer.m_AsyncMode.load();
    });
    printer.ResultCode = OPOS_E_EXTENDED; // the application's last call
    printer.m_powerLost = true;
    printer.PowerState = OPOS_PS_ONLINE;
    printer.OnPowerStateChanged();
    ASSERT_TRUE(krvtest::WaitUntil([&] { return asyncAtSelect.load() != -1; }));
    OnCommand(nullptr);
    EXPECT_EQ(asyncAtSelect.load(), 1);
    EXPECT_EQ(printer.m_AsyncMode.load(), 1);
    EXPECT_EQ(printer.ResultCode.load(), OPOS_E_EXTENDED);
}

// A clearing of another thread that does not end: the wait for it has a bound (of the test clock);
// the call then answers 0 without sending anything.
TEST_F(PrinterAtWork, ClearPrinterErrorWaitsForAnotherClearingWithABound)
{
    plat::CriticalSection& guard = SO_PrinterDevice::ClearingGuard();
    guard.Enter();
    plat::ManualClock clock;
    plat::ScopedClock useClock(clock);
    std::atomic<bool> done{false};
    int32_t result = -1;
    std::thread clearing([&] {
        result = printer.ClearPrinterError();
        done = true;
    });
    bool ended = false;
    {
        Ticker ticker(clock, 1000);
        ended = krvtest::WaitUntil([&] { return done.load(); }, 10s);
    }
    guard.Leave();
    clearing.join();
    EXPECT_TRUE(ended) << "waited for the other clearing without a bound";
    EXPECT_EQ(result, OPOS_SUCCESS);
}

} // namespace
} // namespace thrtest
