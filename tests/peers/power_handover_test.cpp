// The power watch of a service's channel, and the channel hand-over of the drawer and MICR services
// to the printer, against fake serial ports whose modem lines the test sets.
#include "comm/shared_port.h"
#include "devices/SO_DrawerDevice.h"
#include "devices/SO_MICRDevice.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "tests/peers/stand_in.h"
#include "tests/sharedport/fakes.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A service of channel 0 on the fake COM3 with DTR flow control: its power follows CTS.
void Configure(SO_DeviceCommon& s)
{
    ConfigureCom3(s, kProtocolDTR);
}

TEST(PowerWatch, StateAndEventsByCapabilityAndNotify)
{
    const struct Case {
        int32_t cap;
        int32_t notify;
        int32_t powerOff; // PowerState once CTS drops
    } cases[] = {
        {OPOS_PR_STANDARD, 0, OPOS_PS_OFF_OFFLINE},
        {OPOS_PR_STANDARD, 1, OPOS_PS_OFF_OFFLINE},
        {OPOS_PR_ADVANCED, 0, OPOS_PS_OFF},
        {OPOS_PR_ADVANCED, 1, OPOS_PS_OFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("CapPowerReporting " + std::to_string(c.cap) + ", PowerNotify " + std::to_string(c.notify));
        krvtest::FakePorts fakes;
        plat::ScaledClock clock(50); // a pass every 40 ms
        plat::ScopedClock scoped(clock);
        StandIn s("POSPrinter", 0, "P");
        Configure(s);
        s.CapPowerReporting = c.cap;
        s.PowerState = OPOS_PS_UNKNOWN;
        ASSERT_EQ(s.OpenCom(0), 1);
        s.SetPropertyNumber_Common(PIDX_PowerNotify, c.notify);
        ASSERT_EQ(s.ResultCode.load(), OPOS_SUCCESS);

        s.SetPropertyNumber_Common(PIDX_DeviceEnabled, 1);
        ASSERT_TRUE(krvtest::WaitUntil([&] { return s.Hooks().size() == 1; }));
        EXPECT_EQ(s.PowerState.load(), OPOS_PS_ONLINE);
        fakes.Port("COM3")->SetModemStatus(plat::MS_DSR_ON); // CTS drops: the printer is off
        ASSERT_TRUE(krvtest::WaitUntil([&] { return s.Hooks().size() == 2; }));
        EXPECT_EQ(s.PowerState.load(), c.powerOff);
        std::this_thread::sleep_for(100ms); // more passes, no change
        EXPECT_EQ(s.Hooks(), (std::vector<int>{15, 15}));
        const std::vector<int32_t> events = {OPOS_PS_ONLINE, c.powerOff};
        EXPECT_EQ(s.StatusEvents(), c.notify ? events : std::vector<int32_t>{});

        s.SetPropertyNumber_Common(PIDX_DeviceEnabled, 0);
        EXPECT_FALSE(s.watchRanAtDisable.load()) << "the watch stops before the service disables";
        EXPECT_EQ(s.m_PowerWatchAlive.load(), 0);
        EXPECT_FALSE(s.m_hPowerWatchThread.Running());
        EXPECT_EQ(s.PowerState.load(), OPOS_PS_UNKNOWN);
        s.CloseCom(0);
    }
}

// Without power reporting no watch starts; a watch asleep between its passes stops at once.
TEST(PowerWatch, StartsOnlyWithReportingAndStopsAtOnce)
{
    krvtest::FakePorts fakes;
    StandIn s("POSPrinter", 0, "P");
    Configure(s);
    ASSERT_EQ(s.OpenCom(0), 1);
    s.SetPropertyNumber_Common(PIDX_DeviceEnabled, 1);
    EXPECT_FALSE(s.m_hPowerWatchThread.Running());
    s.SetPropertyNumber_Common(PIDX_DeviceEnabled, 0);

    s.CapPowerReporting = OPOS_PR_ADVANCED;
    s.SetPropertyNumber_Common(PIDX_DeviceEnabled, 1);
    ASSERT_TRUE(krvtest::WaitUntil([&] { return s.Hooks().size() == 1; })); // then it sleeps 2000 ms
    const auto start = std::chrono::steady_clock::now();
    s.SetPropertyNumber_Common(PIDX_DeviceEnabled, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_EQ(s.m_PowerWatchAlive.load(), 0);
    s.CloseCom(0);
}

// The same rules for the drawer (which also pauses its status thread) and the MICR service.
template <class Service>
void HandOverRules(bool pauses)
{
    krvtest::FakePorts fakes;
    EXPECT_EQ(Service::CloseComWithPrinter(nullptr), 1);
    EXPECT_EQ(Service::ReopenComWithPrinter(nullptr), 0);

    Service s(nullptr);
    Configure(s);
    OPOS_SharedComPort* port = GetSharedComPort(0);
    ASSERT_NE(port, nullptr);
    const auto paused = [&] {
        if constexpr (std::is_same_v<Service, SO_DrawerDevice>)
            return !s.m_hStatusWait->Wait(0);
        return false;
    };

    // Never opened: the close fails.
    EXPECT_EQ(Service::CloseComWithPrinter(&s), OPOS_E_FAILURE);
    EXPECT_EQ(s.m_ClosedByPrinter.load(), 0);
    EXPECT_EQ(Service::ReopenComWithPrinter(&s), 0) << "no hand-over";

    ASSERT_EQ(s.OpenCom(0), 1);
    s.bComOpened = 1;
    EXPECT_EQ(Service::CloseComWithPrinter(&s), 1);
    EXPECT_EQ(s.m_ClosedByPrinter.load(), 1);
    EXPECT_EQ(s.bComOpened.load(), 0);
    EXPECT_EQ(port->OpenCount(), 0);
    EXPECT_EQ(paused(), pauses);

    EXPECT_EQ(Service::ReopenComWithPrinter(&s), 1);
    EXPECT_EQ(s.m_ClosedByPrinter.load(), 0);
    EXPECT_EQ(s.bComOpened.load(), 1);
    EXPECT_EQ(port->OpenCount(), 1);
    EXPECT_FALSE(paused());
    EXPECT_EQ(Service::ReopenComWithPrinter(&s), 0) << "nothing handed over";
    EXPECT_EQ(port->OpenCount(), 1);

    // Still open (its close had failed): answered as it is, nothing opened.
    s.m_ClosedByPrinter = 1;
    EXPECT_EQ(Service::ReopenComWithPrinter(&s), 1);
    EXPECT_EQ(s.m_ClosedByPrinter.load(), 0);
    EXPECT_EQ(port->OpenCount(), 1);

    // The port cannot be had again: 0, the hand-over is over, the status thread stays paused.
    EXPECT_EQ(Service::CloseComWithPrinter(&s), 1);
    fakes.Refuse("COM3");
    EXPECT_EQ(Service::ReopenComWithPrinter(&s), 0);
    EXPECT_EQ(s.m_ClosedByPrinter.load(), 0);
    EXPECT_EQ(s.bComOpened.load(), 0);
    EXPECT_EQ(paused(), pauses);
}

TEST(HandOver, DrawerChannelToThePrinterAndBack)
{
    HandOverRules<SO_DrawerDevice>(true);
}

TEST(HandOver, MICRChannelToThePrinterAndBack)
{
    HandOverRules<SO_MICRDevice>(false);
}

} // namespace
