// Shared cases for timed waits: a wait that cannot succeed must end when the current clock says
// so, whatever the clock (system, scaled, manual).
#pragma once

#include "platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace krvtest {

// `timesOut(ms)` waits (it is run on a thread of its own) and answers whether the wait timed out.
inline void ExpectWaitFollowsTheClock(const std::function<bool(int32_t ms)>& timesOut)
{
    struct Case
    {
        const char* what;
        uint32_t scale; // 0: system clock
        int32_t waitMs;
        long minRealMs, maxRealMs;
    } cases[] = {
        {"0 ms only looks", 0, 0, 0, 500},
        {"150 ms", 0, 150, 149, 2000}, // the clock counts whole milliseconds
        {"120 s at 1000x", 1000, 120000, 100, 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        plat::ScaledClock scaled(c.scale ? c.scale : 1);
        if (c.scale)
            plat::SetClock(&scaled);
        bool timedOut = false;
        const auto t0 = std::chrono::steady_clock::now();
        std::thread([&] { timedOut = timesOut(c.waitMs); }).join();
        const auto real =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                .count();
        plat::SetClock(nullptr);
        EXPECT_TRUE(timedOut);
        EXPECT_GE(real, c.minRealMs);
        EXPECT_LE(real, c.maxRealMs);
    }

    SCOPED_TRACE("manual clock: the wait ends when the test has advanced far enough");
    plat::ManualClock manual;
    plat::ScopedClock use(manual);
    std::atomic<bool> started{false}, done{false};
    bool timedOut = false;
    std::thread waiter([&] {
        started = true;
        timedOut = timesOut(120000);
        done = true;
    });
    while (!started)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done) << "the clock stands still";
    manual.Advance(119999);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done);
    manual.Advance(1);
    for (int i = 0; i < 2000 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!done) // the waiter began only after the first advance (a loaded machine): its end is later
        manual.Advance(120000);
    waiter.join();
    EXPECT_TRUE(timedOut);
}

} // namespace krvtest
