// Eight producers of every kind, waiting and not, while other threads freeze, thaw, flush and release
// waiters and the owner thread delivers. Run under ThreadSanitizer as well.
#include "tests/events/event_fixture.h"

namespace evtest {
namespace {

// The producers only fire; callbacks run on this thread while it pumps. After the stop the order
// matters: get every producer out of its Fire call, join, then empty the queue and check that no
// count or flag is left behind.
TEST_F(EventTest, EightProducersWithFreezeAndFlush)
{
    Service s;
    ASSERT_EQ(s.Open(), OPOS_SUCCESS);
    s.control.inside = [&](const Call& c) {
        // the application answers from inside some callbacks
        if (c.name == "SOStatusUpdate" && c.a % 7 == 0)
            s.ole.Claim(0);
    };
    std::atomic<bool> stop{false};
    std::atomic<int> producersLeft{8};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; !stop.load(); ++i) {
                // Every fifth call waits. The kind also cycles by five, so a thread always waits
                // with the same kind: thread 3 waits at i = 0, 5, 10, each time with Fire_Error.
                // Threads 0 to 4 together cover all five kinds.
                const int32_t wait = (i % 5 == 0) ? 1 : 0;
                int32_t response = OPOS_ER_RETRY;
                int32_t data = 0;
                char text[32] = "stress";
                int32_t size = sizeof text;
                switch ((t + i) % 5) {
                case 0:
                    s.device.Fire_DataEvent(i, 1, wait);
                    break;
                case 1:
                    s.device.Fire_OutputComplete(i, 1, wait);
                    break;
                case 2:
                    s.device.Fire_StatusUpdateEvent(i, 1, wait);
                    break;
                case 3:
                    s.device.Fire_Error(111, i, OPOS_EL_OUTPUT, &response, 1, wait);
                    // A discarded event leaves RETRY in place and a delivered one may answer; any
                    // other value would be a corrupted response.
                    EXPECT_TRUE(response == OPOS_ER_RETRY || response == OPOS_ER_CLEAR) << response;
                    break;
                case 4:
                    s.device.Fire_DirectIOEvent(i, &data, text, &size, 1, wait);
                    EXPECT_LE(size, 32);
                    break;
                }
            }
            // Counted down after the loop, so zero means that no producer is inside a Fire call
            // any more.
            --producersLeft;
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; !stop.load(); ++i) {
            s.device.SetCOFreezeEvents(i % 2);
            s.device.ConditionalFire_Event(0);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        // The loop may end on a freeze, which would hold back the events still queued.
        s.device.SetCOFreezeEvents(0);
    });
    threads.emplace_back([&] {
        for (int i = 0; !stop.load(); ++i) {
            if (i % 3 == 0)
                s.device.FlushEvents();
            else
                s.device.ReleaseOneWaiter();
            std::this_thread::sleep_for(std::chrono::microseconds(700));
        }
    });

    PumpFor(600);
    stop = true;
    // every producer gets out: whatever still waits is delivered or discarded
    ASSERT_TRUE(PumpUntil(
        [&] {
            // Flushed on every check, not once: a producer that tested stop just before it was set
            // can still queue an event and wait.
            s.device.FlushEvents();
            return producersLeft.load() == 0;
        },
        20000));
    for (auto& th : threads)
        th.join();
    PumpFor(10);
    s.device.FlushEvents();
    EXPECT_EQ(s.device.Queued(), 0u);
    EXPECT_FALSE(s.device.IsEventQueuing()) << "a producer stays counted";
    EXPECT_FALSE(s.device.IsInsideDelivery());
    EXPECT_GT(s.control.Count(), 0u);
    for (const Call& c : s.control.Calls())
        EXPECT_EQ(c.tid, ownerTid);
}

} // namespace
} // namespace evtest
