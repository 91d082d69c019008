/*
 * Checks the comm layer's time-out arithmetic on a clock moved by hand, and its scoped lock guards
 * on a re-entrant section. The manual clock is installed before a timer is built, so that the
 * timer's start comes from it. The guard test asks a second thread whether the section is free,
 * since the thread that holds it could simply enter again.
 */
#include "comm/buffers.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

TEST(TimeoutTimer, ExpiresOnTheManualClockAcrossTheWrap)
{
    // Expiry is strict: after 100 of 100 ms the timer has 0 left and is not expired, after 101 it
    // is. A time-out of 0 is expired at once. Remaining gives -1 both with no limit and just after
    // the deadline, so it can't tell these two apart.
    struct Case {
        const char* name;
        uint64_t start;
        int32_t timeout;
        uint64_t elapsed;
        bool expired;
        int32_t remaining;
    } cases[] = {
        {"no limit, long after", 0, -1, 0xFFFFFFFFull * 3, false, -1},
        {"zero, at once", 1000, 0, 0, true, 0},
        {"before the deadline", 0, 100, 99, false, 1},
        {"at the deadline", 0, 100, 100, false, 0},
        {"just after", 0, 100, 101, true, -1},
        {"wrap, before", 0xFFFFFF00u, 0x200, 0x1FF, false, 1}, // tick counter is 0xFF by then
        {"wrap, at", 0xFFFFFF00u, 0x200, 0x200, false, 0},
        {"wrap, after", 0xFFFFFF00u, 0x200, 0x201, true, -1},
        {"second lap of the counter", (1ull << 32) + 5, 50, 51, true, -1},
    };
    for (const auto& c : cases) {
        plat::ManualClock clock(c.start);
        plat::ScopedClock use(clock);
        CTimeoutTimer timer(c.timeout);
        clock.Advance(c.elapsed);
        EXPECT_EQ(timer.IsExpired(), c.expired) << c.name;
        EXPECT_EQ(timer.Remaining(), c.remaining) << c.name;
    }
}

TEST(TimeoutTimer, SetTimeoutKeepsTheStartAndRestartMovesIt)
{
    // The counter wraps 16 ms after this start, so the advance by 30 crosses the wrap and leaves
    // it at 14.
    plat::ManualClock clock(0xFFFFFFF0u);
    plat::ScopedClock use(clock);
    CTimeoutTimer timer(10);
    clock.Advance(30);
    EXPECT_TRUE(timer.IsExpired());
    timer.SetTimeout(40); // measured from the old start
    EXPECT_EQ(timer.Remaining(), 10);
    timer.SetTimeout(-1);
    EXPECT_FALSE(timer.IsExpired());
    timer.SetTimeout(10);
    timer.Restart();
    EXPECT_EQ(timer.Remaining(), 10);
    clock.Advance(11);
    EXPECT_TRUE(timer.IsExpired());
}

TEST(CritSecGuards, ReenterUnlockForAStretchAndLeaveOnException)
{
    plat::CriticalSection cs;
    // The probe leaves the section again if it got in, and joins before returning, so it changes
    // nothing and its references stay valid.
    auto takenElsewhere = [&cs] {
        bool taken = false;
        std::thread([&] {
            taken = cs.TryEnter("other", 1);
            if (taken)
                cs.Leave();
        }).join();
        return taken;
    };
    {
        CCritSecLock outer(&cs, "Outer", 10);
        CCritSecLock inner(&cs, "Inner", 20); // the section is re-entrant
        EXPECT_STREQ(cs.HolderName(), "Outer");
        EXPECT_EQ(cs.HolderLine(), 10);
        EXPECT_FALSE(takenElsewhere());
        inner.Unlock();
        // If this left a second time, it would give up the outer guard's hold and the next probe
        // would get in.
        inner.Unlock(); // once only
        EXPECT_FALSE(takenElsewhere());
        {
            CCritSecUnlock open(&cs);
            EXPECT_STREQ(cs.HolderName(), "");
            EXPECT_EQ(cs.HolderLine(), -1);
            EXPECT_TRUE(takenElsewhere());
        }
        EXPECT_STREQ(cs.HolderName(), "Outer"); // the holder comes back with the lock
        EXPECT_EQ(cs.HolderLine(), 10);
        EXPECT_FALSE(takenElsewhere());
    }
    EXPECT_TRUE(takenElsewhere());

    EXPECT_THROW(
        {
            CCritSecLock hold(&cs);
            throw std::runtime_error("x");
        },
        std::runtime_error);
    EXPECT_TRUE(takenElsewhere());

    // Neither leaving nor an unlock guard can release a section another thread holds.
    std::atomic<bool> held{false}, release{false};
    std::thread owner([&] {
        cs.Enter("owner", 7);
        held = true;
        while (!release)
            std::this_thread::yield();
        cs.Leave();
    });
    while (!held)
        std::this_thread::yield();
    // This thread does not hold the section here, so the call must change nothing; otherwise the
    // TryEnter below would succeed.
    cs.Leave();
    { CCritSecUnlock notMine(&cs); }
    EXPECT_FALSE(cs.TryEnter());
    EXPECT_STREQ(cs.HolderName(), "owner");
    release = true;
    owner.join();
    EXPECT_TRUE(takenElsewhere());
}

} // namespace
