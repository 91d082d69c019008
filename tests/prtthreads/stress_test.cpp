// The printer's recovery paths against its output for a while: DeviceTimer polling every 500 ms,
// another thread clearing the printer's error as the unsolicited-status thread does, the cover
// opening now and then (the application closes it and answers retry), synchronous sends and
// asynchronous jobs from the application's thread. Nothing may deadlock, and every job reports its
// completion exactly once.
#include "tests/prtthreads/threads_fixture.h"
#include "tests/support/wait.h"

#include <cstdlib>
#include <map>

namespace thrtest {
namespace {

int StressSeconds()
{
    const char* s = std::getenv("KRV_STRESS_SECONDS");
    const int n = s ? std::atoi(s) : 0;
    return n > 0 ? n : 30;
}

TEST_F(PrinterAtWork, RecoveryAgainstSendsAndJobsForAWhile)
{
    printer.m_WatchTicks = 1;
    control.errorAnswer = OPOS_ER_RETRY;
    control.inside = [&](const Call& c) {
        if (c.name == "SOError")
            sim.Update([](sim::PrinterState& s) { s.coverOpen = false; });
    };
    ASSERT_EQ(printer.StartPrinterThreads(), OPOS_SUCCESS);

    krvtest::StopSignal done;
    std::atomic<int> clears{0};
    // the unsolicited-status thread's recovery, every 20 ms until the end
    std::thread recovery([&] {
        do {
            printer.ClearPrinterError();
            ++clears;
        } while (done.Pause(20ms));
    });
    // the cover opens every 700 ms until the end
    std::thread cover([&] {
        while (done.Pause(700ms))
            sim.Update([](sim::PrinterState& s) { s.coverOpen = true; });
    });

    std::map<int32_t, int> results;
    int32_t queued = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(StressSeconds());
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        if (i % 4 == 3) {
            ++results[printer.SendSynchron(kStationReceipt, 2000, JobBytes(9, 8))];
        } else if (printer.m_output.m_readySendList.Size() < 20) {
            printer.m_AsyncMode = 1;
            Queue(1 + i % 8);
            ++queued;
        }
        evtest::PumpUntil([] { return false; }, 5);
    }
    done.Stop();
    recovery.join();
    cover.join();
    sim.Update([](sim::PrinterState& s) { s.coverOpen = false; });

    // every job reports its completion exactly once
    auto completions = [&] {
        std::map<int32_t, int> ids;
        for (const Call& c : control.Calls())
            if (c.name == "SOOutputComplete")
                ++ids[c.a];
        return ids;
    };
    ASSERT_TRUE(PumpUntil([&] { return static_cast<int32_t>(completions().size()) == queued; }, 60000))
        << completions().size() << " of " << queued;
    for (const auto& [id, n] : completions())
        EXPECT_EQ(n, 1) << "job " << id;
    EXPECT_EQ(completions().begin()->first, 1);
    EXPECT_EQ(completions().rbegin()->first, queued);
    // 113: the send came while the printer's error was being cleared
    for (const auto& [result, n] : results)
        EXPECT_TRUE(result == OPOS_SUCCESS || result == OPOS_E_EXTENDED || result == OPOS_E_FAILURE ||
                    result == OPOS_E_BUSY)
            << result << " x" << n;
    EXPECT_GT(results[OPOS_SUCCESS], 0);
    EXPECT_GT(clears.load(), 0);
    EXPECT_EQ(printer.StopPrinterThreads(), OPOS_SUCCESS);
    const SO_PrinterDevice::ThreadsAlive alive = printer.PrinterThreadsAlive();
    EXPECT_FALSE(alive.asyncSend || alive.deviceTimer || alive.watchdog);
}

} // namespace
} // namespace thrtest
