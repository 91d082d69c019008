// The printer's long waits on the test clock: DeviceTimer's period, the watchdog's hang detection and
// the recoverable-error wait. The simulator keeps real time; the printer's sleeps and waits run on a
// ManualClock that the test moves.
#include "tests/prtthreads/threads_fixture.h"

namespace thrtest {
namespace {

using Kind = sim::DecodedItem::Kind;

bool IsRequest(const sim::CommandRecord& r, const char* name, uint8_t param)
{
    return r.item.kind == Kind::Command && r.item.spec->name == std::string(name) && !r.item.params.empty() &&
           r.item.params[0] == param;
}

class OnTheTestClock : public PrinterAtWork {
protected:
    void SetUp() override
    {
        PrinterAtWork::SetUp();
        // a reply comes in real time however fast the test clock runs (a loaded machine included),
        // and a write the printer does not take blocks for a minute of the test clock
        printer.m_CommTimeouts.ReadTotalTimeoutConstant = 600000;
        printer.m_CommTimeouts.WriteTotalTimeoutConstant = 60000;
    }
    void TearDown() override
    {
        // the threads end while the test clock is still in place
        printer.StopPrinterThreads();
        PrinterAtWork::TearDown();
    }

    // Moves the clock to the end of DeviceTimer's current 250 ms step until `done` holds. While
    // `inRecovery` holds, the timer may wait elsewhere (a pause of the error recovery): the clock then
    // moves by 25 ms once it has been out of its step for a while. At any other time it stays, however
    // long an exchange takes on a loaded machine, so that a slow exchange never counts as time.
    bool DriveTimer(const std::function<bool()>& done, const std::function<bool()>& inRecovery = {},
                    int limit = 4000)
    {
        for (int i = 0; i < limit; ++i) {
            if (done())
                return true;
            // an exchange with the simulator ends by itself; only a pause on the clock needs moving
            if (krvtest::WaitUntil([&] { return printer.m_output.m_timerInStep.load() || done(); }, 300ms)) {
                if (done())
                    return true;
                const uint32_t steps = printer.m_output.m_timerSteps.load();
                const uint64_t end = printer.m_output.m_timerStepEnd.load();
                const uint64_t now = clock.NowMs();
                clock.Advance(end > now ? end - now : 1);
                krvtest::WaitUntil([&] { return printer.m_output.m_timerSteps.load() != steps || !printer.m_output.m_timerInStep; },
                                   200ms);
            } else if (inRecovery && inRecovery()) {
                clock.Advance(25);
            }
        }
        return done();
    }

    plat::ManualClock clock{1000000};
    plat::ScopedClock useClock{clock};
};

TEST_F(OnTheTestClock, WatchTimePollsEvery2250AndEvery750WhileTheCoverIsOpen)
{
    printer.m_WatchTicks = 8; // WatchTime 2000
    std::mutex lock;
    std::vector<uint64_t> polls;
    OnCommand([&](const sim::CommandRecord& r) {
        if (IsRequest(r, "real-time status request", 2)) {
            std::lock_guard g(lock);
            polls.push_back(clock.NowMs());
        }
    });
    auto count = [&] {
        std::lock_guard g(lock);
        return polls.size();
    };
    const uint64_t t0 = clock.NowMs();
    ASSERT_EQ(printer.StartPrinterThreads(), OPOS_SUCCESS);
    ASSERT_TRUE(DriveTimer([&] { return count() >= 3; }));
    sim.Update([](sim::PrinterState& s) { s.coverOpen = true; });
    ASSERT_TRUE(DriveTimer([&] { return count() >= 6; }));
    EXPECT_EQ(printer.m_CoverOpen.load(), 1);
    sim.ClearLog();
    sim.Update([](sim::PrinterState& s) { s.coverOpen = false; });
    // the poll that sees it closed (the seventh), the clear's own status look after the recovery's
    // pauses, and two more polls
    ASSERT_TRUE(DriveTimer([&] { return count() >= 10; }, [&] { return count() == 7; }));
    EXPECT_EQ(printer.m_CoverOpen.load(), 0);
    printer.StopPrinterThreads();

    std::vector<uint64_t> at;
    {
        std::lock_guard g(lock);
        at = polls;
    }
    // the recovery's pauses are driven 25 ms at a time
    auto near = [](uint64_t got, uint64_t want) { return got >= want && got <= want + 100; };
    std::vector<uint64_t> gaps;
    for (size_t i = 1; i < at.size(); ++i)
        gaps.push_back(at[i] - at[i - 1]);
    SCOPED_TRACE(testing::PrintToString(gaps));
    EXPECT_TRUE(near(at[0] - t0, 2250));
    EXPECT_TRUE(near(gaps[0], 2250));
    EXPECT_TRUE(near(gaps[1], 2250));
    EXPECT_TRUE(near(gaps[2], 2250)) << "the poll that sees the cover open";
    EXPECT_TRUE(near(gaps[3], 750));
    EXPECT_TRUE(near(gaps[4], 750));
    EXPECT_TRUE(near(gaps[5], 750)) << "the poll that sees it closed";
    EXPECT_TRUE(near(gaps[6], 150)) << "ClearPrinterError's status look after its initialisation";
    EXPECT_TRUE(near(gaps[7], 2250));
    EXPECT_TRUE(near(gaps[8], 2250));
    size_t inits = 0;
    for (const auto& c : sim.Commands())
        inits += c.item.kind == Kind::Command && c.item.spec->name == std::string("initialize printer");
    EXPECT_EQ(inits, 1u) << "one ClearPrinterError when the cover closed";
}

class StopReading : public OnTheTestClock, public testing::WithParamInterface<int32_t> {};

TEST_P(StopReading, AHangingWriteIsReportedAfterAbout11Seconds)
{
    const int32_t answer = GetParam();
    std::atomic<bool> stopped{false};
    OnCommand([&](const sim::CommandRecord& r) {
        if (r.item.kind == Kind::Text && !stopped.exchange(true))
            sim.SetReading(false);
    });
    std::atomic<uint64_t> errorAt{0};
    std::atomic<int32_t> stateAtError{0};
    control.errorAnswer = answer;
    control.inside = [&](const Call& c) {
        if (c.name == "SOError") {
            stateAtError = printer.State.load();
            errorAt = clock.NowMs();
            sim.SetReading(true);
        }
    };
    const uint64_t t0 = clock.NowMs();
    ASSERT_EQ(printer.StartPrinterThreads(), OPOS_SUCCESS);
    Queue(1, true, kStationReceipt, 256 * 1024);
    // the watchdog's first second, then its 100 ms passes
    for (int i = 0; i < 400 && errorAt.load() == 0; ++i) {
        if (evtest::PumpUntil([&] { return printer.m_output.m_watchdogInPass.load() || errorAt.load() != 0; }, 50)) {
            if (errorAt.load() != 0)
                break;
            const uint32_t passes = printer.m_output.m_watchdogPasses.load();
            const uint64_t end = printer.m_output.m_watchdogPassEnd.load();
            const uint64_t now = clock.NowMs();
            clock.Advance(end > now ? end - now : 1);
            evtest::PumpUntil([&] { return printer.m_output.m_watchdogPasses.load() != passes || errorAt.load() != 0; }, 200);
        } else if (stopped.load()) {
            clock.Advance(100);
        }
    }
    ASSERT_NE(errorAt.load(), 0u);
    EXPECT_GE(errorAt.load() - t0, 11000u);
    EXPECT_LT(errorAt.load() - t0, 11600u);
    EXPECT_EQ(stateAtError.load(), OPOS_S_ERROR) << "State while the hang's ErrorEvent awaits its answer";
    {
        Ticker ticker(clock, 5);
        if (answer == OPOS_ER_RETRY) {
            ASSERT_TRUE(PumpUntil([&] { return Printed() == "11" && control.Count() >= 2; })) << Printed();
            EXPECT_EQ(Events(), (std::vector<std::string>{"ERR 111/0", "OC 1"}));
        } else {
            ASSERT_TRUE(PumpUntil([&] { return printer.State.load() == OPOS_S_IDLE && printer.m_output.m_readySendList.IsEmpty() &&
                                               printer.m_output.m_myAsyncRunning.load() && !printer.m_mySyncBusy.load(); }));
            Queue(2);
            ASSERT_TRUE(PumpUntil([&] { return Printed() == "12"; })) << Printed();
            ASSERT_TRUE(PumpCalls(2));
            EXPECT_EQ(Events(), (std::vector<std::string>{"ERR 111/0", "OC 2"}));
        }
        size_t clears = 0;
        for (const auto& c : sim.Commands())
            clears += IsRequest(c, "clear error", 0x02);
        EXPECT_EQ(clears, 1u) << "the clear command after the hang";
        printer.StopPrinterThreads();
    }
}

INSTANTIATE_TEST_SUITE_P(Answer, StopReading, testing::Values(OPOS_ER_RETRY, OPOS_ER_CLEAR),
                         [](const auto& info) { return info.param == OPOS_ER_RETRY ? "Retry" : "Clear"; });

class Recoverable : public OnTheTestClock, public testing::WithParamInterface<uint64_t> {};

// The port reports a recoverable error while the cover check fails: the job waits for it to drop
// (parameter: after that many ms; 0 never) and is retried; after 120 s the application is asked.
TEST_P(Recoverable, ARecoverableErrorIsWaitedOutAndTheJobRetried)
{
    const uint64_t dropsAfterMs = GetParam();
    std::atomic<uint64_t> askedAt{0};
    control.errorAnswer = OPOS_ER_RETRY;
    control.inside = [&](const Call& call) {
        if (call.name == "SOError") {
            askedAt = clock.NowMs();
            sim.Update([](sim::PrinterState& s) { s.coverOpen = false; });
        }
    };
    sim.Update([](sim::PrinterState& s) { s.coverOpen = true; });
    Port()->m_bRecoverableError = true;
    const uint64_t t0 = clock.NowMs();
    ASSERT_EQ(printer.StartPrinterThreads(), OPOS_SUCCESS);
    Ticker ticker(clock, 20);
    Queue(1);
    if (dropsAfterMs != 0) {
        ASSERT_TRUE(krvtest::WaitUntil([&] { return clock.NowMs() - t0 >= dropsAfterMs; }));
        sim.Update([](sim::PrinterState& s) { s.coverOpen = false; });
        Port()->m_bRecoverableError = false;
    }
    ASSERT_TRUE(PumpUntil([&] {
        const auto e = Events();
        return !e.empty() && e.back() == "OC 1";
    }));
    if (dropsAfterMs != 0) {
        EXPECT_EQ(Events(), (std::vector<std::string>{"SUE 11", "SUE 12", "OC 1"})) << "retried without asking";
    } else {
        EXPECT_EQ(Events(), (std::vector<std::string>{"SUE 11", "ERR 114/201", "SUE 12", "OC 1"}));
        EXPECT_GE(askedAt.load() - t0, 120000u) << "asked only after 120 s";
        EXPECT_FALSE(Port()->m_bRecoverableError.load());
    }
    // the simulator decodes on its own thread: the job may be seen there after its completion event
    EXPECT_TRUE(PumpUntil([&] { return Printed() == "1"; })) << Printed();
    printer.StopPrinterThreads();
}

INSTANTIATE_TEST_SUITE_P(Drops, Recoverable, testing::Values(uint64_t{30000}, uint64_t{0}),
                         [](const auto& info) { return info.param ? "After30s" : "Never"; });

} // namespace
} // namespace thrtest
