/*
 * Checks how many waiters a Set lets through, which index a wait on several events answers, and
 * when a timed wait gives up. Where threads wait, the main thread sets events and watches the
 * outcome; elsewhere a timeout of 0 reads an event's state without blocking, and takes the signal
 * if the event is auto-reset. The timeout test leaves the choice of clocks to
 * ExpectWaitFollowsTheClock.
 */
#include "platform/event.h"

#include "tests/kobjects/clock_cases.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using plat::Event;

TEST(Event, AutoResetReleasesOneWaiterManualResetAll)
{
    struct Case
    {
        Event::Kind kind;
        int released; // of three waiters, by one Set
    } cases[] = {{Event::kAutoReset, 1}, {Event::kManualReset, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind == Event::kAutoReset ? "auto" : "manual");
        Event e(c.kind);
        std::atomic<int> passed{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&] {
                if (e.Wait(plat::kWaitForever))
                    ++passed;
            });
        e.Set();
        const auto t0 = std::chrono::steady_clock::now();
        while (passed < c.released && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Time for a waiter too many to show itself; the loop above stops as soon as the expected
        // count is reached.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(passed, c.released);
        EXPECT_EQ(e.Wait(0), c.kind == Event::kManualReset) << "auto-reset is consumed";
        // Waits for each release before the next Set, as a signal not yet consumed could absorb
        // the next one and leave a thread waiting forever at the join. For auto-reset, i runs 1,
        // 2; for manual-reset the loop is skipped.
        for (int i = passed; i < 3; ++i) { // each Set releases one more auto-reset waiter
            e.Set();
            const auto t1 = std::chrono::steady_clock::now();
            while (passed <= i && std::chrono::steady_clock::now() - t1 < std::chrono::seconds(10))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (auto& t : waiters)
            t.join();
        EXPECT_EQ(passed, 3);
        e.Reset();
        EXPECT_FALSE(e.Wait(0));
    }
}

TEST(Event, WaitAnyAnswersTheLowestSignalledIndex)
{
    struct Case
    {
        const char* what;
        std::vector<int> set;     // indexes set before waiting
        std::vector<int> manual;  // indexes that are manual-reset
        // With 3 and 7 set and 3 manual-reset, 3 is never consumed, so 7 is never reached.
        std::vector<int> answers; // of successive WaitAny(0)
    } cases[] = {
        {"lowest first, each consumed", {7, 3}, {}, {3, 7, plat::kWaitTimeout}},
        {"manual stays set", {3, 7}, {3}, {3, 3, 3}},
        {"index 0 (the stop event)", {0, 9}, {}, {0, 9, plat::kWaitTimeout}},
        {"last of ten", {9}, {}, {9, plat::kWaitTimeout}},
        {"none", {}, {}, {plat::kWaitTimeout}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<Event>> events;
        std::vector<Event*> list;
        for (int i = 0; i < 10; ++i) {
            const bool manual = std::find(c.manual.begin(), c.manual.end(), i) != c.manual.end();
            events.push_back(std::make_unique<Event>(manual ? Event::kManualReset : Event::kAutoReset));
            list.push_back(events.back().get());
        }
        for (int i : c.set)
            events[i]->Set();
        for (int expected : c.answers)
            EXPECT_EQ(plat::WaitAny(list, 0), expected);
    }
    // Starts signalled and stands before the null, so a wait that took it before rejecting the
    // list would be caught by the last check.
    Event e(Event::kAutoReset, true);
    EXPECT_EQ(plat::WaitAny({&e, nullptr}, 0), plat::kWaitFailed);
    EXPECT_EQ(plat::WaitAny(std::span<Event* const>(), 0), plat::kWaitFailed);
    EXPECT_TRUE(e.Wait(0)) << "a failed wait consumes nothing";
}

TEST(Event, WaitAnyWakesWhenAnotherThreadSets)
{
    Event stop(Event::kAutoReset), a(Event::kAutoReset), b(Event::kManualReset);
    int got = -5;
    std::thread waiter([&] { got = plat::WaitAny({&stop, &a, &b}, plat::kWaitForever); });
    // Lets the waiter block first; should it start late, b is manual-reset and still signalled, so
    // the answer is 2 either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    b.Set();
    waiter.join();
    EXPECT_EQ(got, 2);
    EXPECT_TRUE(b.Wait(0));
    EXPECT_FALSE(a.Wait(0));
}

TEST(Event, TimeoutsFollowTheClock)
{
    // Neither event is ever set, so only the clock can end the wait.
    Event e(Event::kManualReset), f(Event::kAutoReset);
    krvtest::ExpectWaitFollowsTheClock([&](int32_t ms) {
        return plat::WaitAny({&e, &f}, ms) == plat::kWaitTimeout;
    });
}

} // namespace
