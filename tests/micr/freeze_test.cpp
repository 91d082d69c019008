// The queue's holds follow the two freeze flags each by its own: after FreezeEvents 1,
// COFreezeEvents 1, COFreezeEvents 0, FreezeEvents 0 nothing holds the queue any more.
#include "devices/SO_MICRDevice.h"
#include "core/opos.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

namespace {

namespace reg = plat::reg;

// Writes a printer entry and a MICR entry that uses it, opens the service object directly, without
// a control object, and sets the two freeze flags in overlapping order. A record added while one
// flag is still set must stay in the queue until that flag is cleared, and both holds must read 0
// afterwards.
TEST(MicrQueue, TheFreezeSequenceLetsEventsGoAfterItsLastStep)
{
    reg::HKey key = 0;
    ASSERT_EQ(reg::CreateKey(reg::kLocalMachine, "SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\FreezePrinter", &key),
              reg::kOk);
    reg::SetString(key, "", "KRV_OPOS.POSPrinter");
    reg::SetString(key, "Protocol", "DTR");
    reg::SetString(key, "Port", "COM7");
    reg::SetString(key, "Baudrate", "9600");
    reg::SetString(key, "Parity", "NONE");
    reg::CloseKey(key);
    ASSERT_EQ(reg::CreateKey(reg::kLocalMachine, "SOFTWARE\\OLEforRetail\\ServiceOPOS\\MICR\\FreezeMICR", &key),
              reg::kOk);
    reg::SetString(key, "", "KRV_OPOS.MICR");
    reg::SetString(key, "Uses", "POSPrinter\\FreezePrinter");
    reg::CloseKey(key);

    SO_MICRDevice micr(nullptr);
    ASSERT_EQ(micr.OpenService("MICR", "FreezeMICR"), OPOS_SUCCESS);
    micr.SetPropertyNumber(PIDX_DataEventEnabled, 1);
    micr.SetPropertyNumber(PIDX_FreezeEvents, 1);
    micr.COFreezeEvents(1);
    micr.COFreezeEvents(0);
    // Added after COFreezeEvents went back to 0, so FreezeEvents alone can hold it.
    // DataEventEnabled is already 1, so clearing FreezeEvents is enough to take the count from 1
    // to 0.
    micr.m_Events.AddData(std::make_unique<CMICRData>(), 0);
    EXPECT_EQ(micr.m_Events.DataCount(), 1) << "FreezeEvents still holds";
    int32_t frozen = -1;
    micr.GetPropertyNumber(PIDX_FreezeEvents, &frozen);
    EXPECT_EQ(frozen, 1);
    micr.SetPropertyNumber(PIDX_FreezeEvents, 0);
    EXPECT_EQ(micr.m_Events.DataCount(), 0) << "the record went as an event";
    EXPECT_EQ(micr.m_Events.Hold(0), 0);
    EXPECT_EQ(micr.m_Events.Hold(1), 0);
    EXPECT_EQ(micr.Close(), OPOS_SUCCESS);
}

} // namespace
