#include "platform/thread.h"

#include "platform/clock.h"
#include "platform/debug_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using plat::Event;
using plat::Worker;
using plat::ThreadControl;

using Clock = std::chrono::steady_clock;

TEST(Worker, BodyWaitsForStartAndRunsOnItsOwnThread)
{
    Worker t;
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

TEST(Worker, StopEndsSleepsAndWaitsEarly)
{
    struct Case
    {
        const char* what;
        bool useWaitAny;
    } cases[] = {{"Sleep", false}, {"WaitAny with the stop event", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Worker t;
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

// A body that does not heed its stop at once: Join looks with its bound and keeps the thread; the
// owner's destruction waits until the body has ended (it never outlives its owner), calling the
// stop's slice action meanwhile.
TEST(Worker, AnOwnerIsNotDestroyedWhileItsWorkerRuns)
{
    Event proceed(Event::kManualReset);
    std::atomic<bool> bodyEnded{false};
    std::atomic<int> slices{0};
    const int32_t before = plat::WorkersRunning();
    {
        Worker t;
        ASSERT_TRUE(t.Create([&](ThreadControl& ctl) {
            EXPECT_EQ(plat::CurrentWorker(), &ctl);
            EXPECT_TRUE(ctl.StopRequested()) << "the body runs once started, stop or not";
            proceed.Wait(plat::kWaitForever); // ignores the stop request
            bodyEnded = true;
        }));
        EXPECT_EQ(plat::WorkersRunning(), before + 1);
        t.RequestStop();
        t.Start();
        const auto t0 = Clock::now();
        EXPECT_FALSE(t.Join(50));
        EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(49)); // whole clock milliseconds
        EXPECT_TRUE(t.Running()) << "still owned";
        EXPECT_EQ(plat::DetachedThreadsRunning(), 0);
        // the stop's slice action lets the body go on after a few looks
        EXPECT_TRUE(t.Stop([&] {
            if (++slices == 3)
                proceed.Set();
        }));
        EXPECT_TRUE(bodyEnded.load()) << "Stop returns only once the body has ended";
        EXPECT_GE(slices.load(), 3);
        EXPECT_FALSE(t.Running());
    }
    EXPECT_EQ(plat::WorkersRunning(), before);
    EXPECT_EQ(plat::CurrentWorker(), nullptr) << "the test's thread is no worker";

    // an owner destroyed on another thread waits for the body
    proceed.Reset();
    bodyEnded = false;
    auto owner = std::make_unique<Worker>();
    ASSERT_TRUE(owner->Create([&](ThreadControl&) {
        proceed.Wait(plat::kWaitForever);
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // still inside when released
        bodyEnded = true;
    }));
    owner->Start();
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        owner.reset();
        destroyed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // give the destruction a chance to run early
    EXPECT_FALSE(destroyed.load());
    proceed.Set();
    destroyer.join();
    EXPECT_TRUE(bodyEnded.load()) << "the destructor returned only after the body ended";
}

TEST(Worker, JoinBoundFollowsTheClock)
{
    plat::ScaledClock scaled(1000);
    plat::ScopedClock use(scaled);
    Worker t;
    ASSERT_TRUE(t.Create([](ThreadControl& ctl) { ctl.Sleep(2000000); })); // 2000 s: 2 s real
    t.Start();
    const auto t0 = Clock::now();
    EXPECT_FALSE(t.Join(30000)); // 30 s of clock time
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000));
    t.RequestStop();
    EXPECT_TRUE(t.Join(60000));
}

// A body that throws ends its own worker, traced on the debugger output; the process goes on.
TEST(Worker, ABodyThatThrowsEndsItsWorkerNotTheProcess)
{
    struct Case {
        const char* what;
        void (*body)();
        const char* traced;
    } cases[] = {
        {"a standard exception", [] { throw std::runtime_error("no reply"); },
         "worker thread ended by an exception: no reply"},
        {"anything else", [] { throw 42; }, "worker thread ended by an exception: an exception of unknown type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mutex lock;
        std::string debug;
        plat::SetDebugCapture([&](std::string_view text) {
            std::lock_guard g(lock);
            debug += text;
        });
        plat::Worker worker;
        ASSERT_TRUE(worker.Create([&](plat::ThreadControl&) { c.body(); }));
        worker.Start();
        const bool ended = worker.Join(10000);
        plat::SetDebugCapture({});
        EXPECT_TRUE(ended);
        EXPECT_FALSE(worker.Running());
        std::lock_guard g(lock);
        EXPECT_NE(debug.find(c.traced), std::string::npos) << debug;
    }
}

} // namespace
