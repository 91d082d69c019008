#include "platform/clock.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace {

TEST(TickArithmetic, ExpiryIsWrapSafe)
{
    struct Case {
        uint32_t start, timeout, now;
        bool expired;
    } cases[] = {
        {0, 100, 50, false},
        {0, 100, 100, false},
        {0, 100, 101, true},
        {0xFFFFFFF0u, 0x20, 0xFFFFFFFFu, false}, // deadline lies past the wrap
        {0xFFFFFFF0u, 0x20, 0x0000000Fu, false},
        {0xFFFFFFF0u, 0x20, 0x00000011u, true},
        {10, 0, 11, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plat::TickExpired(c.start, c.timeout, c.now), c.expired)
            << c.start << "+" << c.timeout << " at " << c.now;
    EXPECT_EQ(plat::TickDiff(5, 0xFFFFFFFBu), 10);
}

TEST(Clocks, ManualClockDrivesTicksAndSleeps)
{
    plat::ManualClock clock(0xFFFFFF00u);
    plat::ScopedClock use(clock);
    EXPECT_EQ(plat::TickCount32(), 0xFFFFFF00u);
    clock.Advance(0x200);
    EXPECT_EQ(plat::TickCount32(), 0x100u); // the 32-bit counter wraps, the clock does not
    clock.Advance(0);
    plat::SleepMs(0);
}

TEST(Clocks, ScaledClockMakesLongSleepsShort)
{
    plat::ScaledClock clock(1000);
    plat::ScopedClock use(clock);
    const auto t0 = std::chrono::steady_clock::now();
    const uint32_t before = plat::TickCount32();
    plat::SleepMs(120000); // two minutes of clock time
    const auto real = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(plat::TickDiff(plat::TickCount32(), before), 120000);
    EXPECT_LT(real, std::chrono::seconds(5));
}

// A loop publishes the end of its step, then sleeps until it. A test that moves the clock to the
// published end before the sleep has begun must not leave the sleeper a whole step more to wait.
TEST(Clocks, AWaitUntilATimeEndsThereHoweverLateItBegins)
{
    plat::ManualClock clock(1000);
    plat::ScopedClock use(clock);
    plat::Event never{plat::Event::kManualReset};
    clock.Advance(250); // the step's end, 1250, reached before the wait
    EXPECT_EQ(plat::WaitAnyUntil({&never}, 1250), plat::kWaitTimeout);

    plat::Worker worker;
    std::atomic<int> slept{-1};
    ASSERT_TRUE(worker.Create([&](plat::ThreadControl& c) { slept = c.SleepUntil(1500) ? 1 : 0; }));
    worker.Start();
    clock.Advance(250); // 1500: the sleep ends, whether or not it had begun
    EXPECT_TRUE(krvtest::WaitUntil([&] { return slept.load() >= 0; })) << "the sleep outlasted its end";
    EXPECT_EQ(slept.load(), 1);
    worker.Stop();

    never.Set();
    EXPECT_EQ(plat::WaitAnyUntil({&never}, 0), 0) << "a set event is taken also after its time";
}

} // namespace
