// The drawer's StatusUpdateEvents meeting the power events of another thread on one event queue:
// every event raised arrives, in each thread's order, and the drawer's count and DrawerOpened agree
// with the events the application saw.
#include "devices/SO_DrawerDevice.h"
#include "tests/events/event_fixture.h"

#include <thread>

namespace evtest {
namespace {

using DrawerService = ServiceOf<SO_DrawerDevice>;

TEST_F(EventTest, DrawerChangesAndPowerEventsFromTwoThreadsAllArrive)
{
    constexpr int32_t kEach = 20000;
    DrawerService s;
    ASSERT_EQ(s.Connect(), 0);
    std::thread power([&] {
        // as the power watch raises them
        for (int32_t i = 0; i < kEach; ++i)
            s.device.Fire_StatusUpdateEvent(i % 2 ? OPOS_PS_ONLINE : OPOS_PS_OFF_OFFLINE, 0, 0);
    });
    std::thread drawer([&] {
        // a change each time
        for (int32_t i = 0; i < kEach; ++i)
            s.device.ReceiveStatus(i % 2 ? 0x16 : 0x12);
    });
    power.join();
    drawer.join();
    // the first status may find the drawer as it already was: every change after it is one event
    const uint32_t changes = s.device.m_StatusUpdatesFired.load();
    EXPECT_GE(changes, static_cast<uint32_t>(kEach - 1));
    const size_t raised = static_cast<size_t>(kEach) + changes;
    const bool all = PumpUntil([&] { return s.control.Count() >= raised; }, 120000);
    PumpFor(10);
    ASSERT_TRUE(all) << s.control.Count() << " of " << raised << " arrived";

    const std::vector<Call> calls = s.control.Calls();
    EXPECT_EQ(calls.size(), raised);
    int32_t powerSeen = 0, drawerSeen = 0, lastDrawer = -1;
    for (const Call& c : calls) {
        ASSERT_EQ(c.name, "SOStatusUpdate");
        if (c.a >= OPOS_PS_ONLINE) {
            EXPECT_EQ(c.a, powerSeen % 2 ? OPOS_PS_ONLINE : OPOS_PS_OFF_OFFLINE) << "power event " << powerSeen;
            ++powerSeen;
        } else {
            // the drawer's changes alternate
            EXPECT_NE(c.a, lastDrawer) << "drawer event " << drawerSeen;
            lastDrawer = c.a;
            ++drawerSeen;
        }
    }
    EXPECT_EQ(powerSeen, kEach);
    EXPECT_EQ(static_cast<uint32_t>(drawerSeen), changes);
    EXPECT_EQ(lastDrawer == CASH_SUE_DRAWEROPEN ? 1 : 0, s.device.DrawerOpened.load());
}

} // namespace
} // namespace evtest
