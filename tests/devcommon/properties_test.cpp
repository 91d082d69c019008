#include "fake_device.h"

#include <gtest/gtest.h>

TEST(DeviceCommon, ConstructionState)
{
    FakeDevice d;
    EXPECT_EQ(d.CommChannel, 0);
    EXPECT_EQ(d.m_pOleDevice.load(), nullptr);
    EXPECT_EQ(d.m_pEventList, nullptr);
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
