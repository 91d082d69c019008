/*
 * Checks which properties SO_DeviceCommon handles itself and which it hands to the service, using
 * FakeDevice's sets and gets as evidence. The tests write members such as CapPowerReporting
 * directly to set up a state, then go through SetPropertyNumber_Common or
 * GetPropertyNumber_Common. For DeviceEnabled, the service's outcome and the power capability
 * together decide whether the power watch runs.
 */
#include "fake_device.h"

#include <gtest/gtest.h>

TEST(DeviceCommon, ConstructionState)
{
    FakeDevice d;
    EXPECT_EQ(d.CommChannel, 0);
    EXPECT_EQ(d.m_pOleDevice.load(), nullptr);
    EXPECT_EQ(d.Events().Count(), 0u);
    EXPECT_FALSE(d.IsEventQueuing());
    EXPECT_FALSE(d.PowerDetected.load());
    EXPECT_TRUE(d.m_LineStatus.load());
    EXPECT_EQ(d.CapPowerReporting.load(), 0);
    EXPECT_EQ(d.PowerState.load(), 0);
    EXPECT_EQ(d.m_PowerNotify.load(), 0);
    EXPECT_EQ(d.m_CommError.load(), 0);
    EXPECT_EQ(d.CharacterSet.load(), 0);
    for (auto* h : d.m_USMWaitHandles)
        EXPECT_EQ(h, nullptr);
    // Events go nowhere while no interface object is connected.
    int32_t response = 12;
    // The response starts at 12 so that the check below shows it was not overwritten.
    d.Fire_Error(111, 0, OPOS_EL_OUTPUT, &response, 0, 1);
    d.Fire_StatusUpdateEvent(2001, 0, 0);
    EXPECT_EQ(response, 12);
    EXPECT_FALSE(d.IsEventQueuing());
}

TEST(DeviceCommon, FreezeFlagsStoreZeroOrOne)
{
    FakeDevice d;
    d.SetCOFreezeEvents(7);
    d.SetFreezeEvents(-1);
    EXPECT_EQ(d.GetCOFreezeEvents(), 1);
    EXPECT_EQ(d.GetFreezeEvents(), 1);
    d.SetCOFreezeEvents(0);
    EXPECT_EQ(d.GetCOFreezeEvents(), 0);
}

TEST(DeviceCommon, PowerNotifyRules)
{
    struct Case {
        int32_t cap;
        int32_t enabled;
        int32_t value;
        int32_t result;
        int32_t notify; // afterwards, from 0
    };
    // Both conditions gate the change: capability 0 is refused although the device is disabled,
    // and an enabled device is refused with capability 1 as well as 2. A refusal gives 106 and
    // leaves the setting at 0.
    const Case cases[] = {
        {0, 0, 1, 106, 0}, // no power reporting
        {1, 1, 1, 106, 0}, // device enabled
        {2, 1, 1, 106, 0},
        {1, 0, 1, 0, 1},   {2, 0, 1, 0, 1},
        {2, 0, 7, 0, 1},   // any non-zero value means on
        {2, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cap " << c.cap << " enabled " << c.enabled << " value " << c.value);
        // A new device for each row makes the setting start at 0 and keeps earlier calls out of
        // sets and gets.
        FakeDevice d;
        d.CapPowerReporting = c.cap;
        d.DeviceEnabled = c.enabled;
        d.SetPropertyNumber_Common(PIDX_PowerNotify, c.value);
        EXPECT_EQ(d.ResultCode.load(), c.result);
        EXPECT_EQ(d.m_PowerNotify.load(), c.notify);
        EXPECT_TRUE(d.sets.empty()); // PowerNotify never reaches the service
        // The enabled state is asked for exactly once through the service's accessor, even in the
        // row where capability 0 already means refusal.
        EXPECT_EQ(d.gets, std::vector<int32_t>{PIDX_DeviceEnabled});

        int32_t v = -1;
        d.GetPropertyNumber_Common(PIDX_PowerNotify, &v);
        EXPECT_EQ(v, c.notify);
    }
}

TEST(DeviceCommon, CommonGetters)
{
    FakeDevice d;
    d.PowerState = 2001;
    d.CapPowerReporting = 2;
    int32_t v = 0;
    d.GetPropertyNumber_Common(PIDX_PowerState, &v);
    EXPECT_EQ(v, 2001);
    d.GetPropertyNumber_Common(PIDX_CapPowerReporting, &v);
    EXPECT_EQ(v, 2);
    d.GetPropertyNumber_Common(PIDX_State, &v);
    EXPECT_EQ(v, 4711);
    // PowerState and CapPowerReporting were answered from the base class's own members, so State
    // is the only read logged.
    EXPECT_EQ(d.gets, std::vector<int32_t>{PIDX_State});
}

TEST(DeviceCommon, DeviceEnabledDrivesPowerWatch)
{
    FakeDevice d;
    d.CapPowerReporting = 2;
    d.PowerState = 2001;

    // Disabling sets PowerState to unknown even with no power watch running.
    d.SetPropertyNumber_Common(PIDX_DeviceEnabled, 0);
    EXPECT_EQ(d.PowerState.load(), 2000);
    EXPECT_EQ(d.m_PowerWatchRun.load(), 0);

    // An enable the device refuses starts no power watch.
    d.refuseEnable = true;
    d.SetPropertyNumber_Common(PIDX_DeviceEnabled, 1);
    EXPECT_EQ(d.ResultCode.load(), OPOS_E_NOHARDWARE);
    EXPECT_EQ(d.m_PowerWatchRun.load(), 0);

    d.refuseEnable = false;
    // Starts as true so that the false expected below proves the enable worked it out anew.
    d.PowerDetected = true;
    d.SetPropertyNumber_Common(PIDX_DeviceEnabled, 1);
    EXPECT_EQ(d.DeviceEnabled.load(), 1);
    EXPECT_EQ(d.m_PowerWatchRun.load(), 1);
    EXPECT_FALSE(d.PowerDetected.load()); // no port: nothing detected

    // Put back to 2001, since the value would otherwise already be 2000 and the disable would
    // prove nothing.
    d.PowerState = 2001;
    d.SetPropertyNumber_Common(PIDX_DeviceEnabled, 0);
    EXPECT_EQ(d.m_PowerWatchRun.load(), 0);
    EXPECT_EQ(d.PowerState.load(), 2000);

    // Without power reporting no watch starts.
    d.CapPowerReporting = 0;
    // The enable itself succeeds here; capability 0 alone keeps the watch from starting.
    d.SetPropertyNumber_Common(PIDX_DeviceEnabled, 1);
    EXPECT_EQ(d.m_PowerWatchRun.load(), 0);

    // Other indexes pass straight through.
    d.sets.clear();
    // The log was cleared because it held the five DeviceEnabled writes above, the refused one
    // included.
    d.SetPropertyNumber_Common(PIDX_BinaryConversion, 2);
    EXPECT_EQ(d.sets, (std::vector<std::pair<int32_t, int32_t>>{{PIDX_BinaryConversion, 2}}));
}
