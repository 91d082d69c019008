#include "platform/thread.h"

#include "platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

namespace {

using plat::Event;
using plat::Thread;
using plat::ThreadControl;

using Clock = std::chrono::steady_clock;

TEST(Thread, BodyWaitsForStartAndRunsOnItsOwnThread)
{
    Thread t;
    std::atomic<uint32_t> bodyTid{0};
    ASSERT_TRUE(t.Create([&](ThreadControl&) { bodyTid = plat::CurrentThreadId(); }));
    EXPECT_FALSE(t.Create([](ThreadControl&) {})) << "one thread at a time";
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(bodyTid, 0u) << "held at the latch";
    EXPECT_TRUE(t.Running());
    t.Start();
    ASSERT_TRUE(t.Join(10000));
    EXPECT_FALSE(t.Running());
    EXPECT_NE(bodyTid, 0u);
    EXPECT_EQ(bodyTid, t.Id());
    EXPECT_NE(bodyTid, plat::CurrentThreadId());

    // joined (or destroyed) before it was started: the body never runs
    std::atomic<bool> ran{false};
    ASSERT_TRUE(t.Create([&](ThreadControl&) { ran = true; }));
    EXPECT_TRUE(t.Join(10000));
    EXPECT_FALSE(ran);
}

TEST(Thread, StopEndsSleepsAndWaitsEarly)
{
    struct Case
    {
        const char* what;
        bool useWaitAny;
    } cases[] = {{"Sleep", false}, {"WaitAny with the stop event", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Thread t;
        std::atomic<int> outcome{-5};
        Event other(Event::kAutoReset);
        ASSERT_TRUE(t.Create([&](ThreadControl& ctl) {
            if (c.useWaitAny)
                outcome = plat::WaitAny({&ctl.StopEvent(), &other}, 600000);
            else
                outcome = ctl.Sleep(600000) ? 1 : 0;
        }));
        t.Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto t0 = Clock::now();
        t.RequestStop();
        EXPECT_TRUE(t.Join(10000));
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
        EXPECT_EQ(outcome, 0) << "ended by the stop event";
    }
}

TEST(Thread, JoinIsBoundedAndAnOverrunThreadKeepsItsContext)
{
    struct Context
    {
        Event proceed{Event::kManualReset};
        std::vector<int> writes;
    };
    auto ended = std::make_shared<Event>(Event::kManualReset);
    std::weak_ptr<Context> watch;
    {
        // the owner stops its thread, joins with a short bound and goes away
        struct Owner
        {
            std::shared_ptr<Context> ctx = std::make_shared<Context>();
            Thread thread;
        } owner;
        watch = owner.ctx;
        ASSERT_TRUE(owner.thread.Create([ctx = owner.ctx, ended](ThreadControl& ctl) {
            EXPECT_TRUE(ctl.StopRequested()) << "the body runs once started, stop or not";
            ctx->proceed.Wait(plat::kWaitForever); // ignores the stop request
            ctx->writes.assign(1000, 7);           // runs after its owner is gone
            ended->Set();
        }));
        owner.thread.RequestStop();
        owner.thread.Start();
        const auto t0 = Clock::now();
        EXPECT_FALSE(owner.thread.Join(50));
        EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(49)); // whole clock milliseconds
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
        EXPECT_TRUE(owner.thread.Running());
    }
    ASSERT_FALSE(watch.expired()) << "the thread still holds the context";
    if (auto ctx = watch.lock())
        ctx->proceed.Set();
    ASSERT_TRUE(ended->Wait(10000));
    for (int i = 0; i < 1000 && !watch.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(watch.expired()) << "let go by the thread as it ended";
}

TEST(Thread, JoinBoundFollowsTheClock)
{
    plat::ScaledClock scaled(1000);
    plat::ScopedClock use(scaled);
    Thread t;
    ASSERT_TRUE(t.Create([](ThreadControl& ctl) { ctl.Sleep(2000000); })); // 2000 s: 2 s real
    t.Start();
    const auto t0 = Clock::now();
    EXPECT_FALSE(t.Join(30000)); // 30 s of clock time
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000));
    t.RequestStop();
    EXPECT_TRUE(t.Join(60000));
}

} // namespace
