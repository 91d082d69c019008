// The drawer's reading of its state: every status byte of the printer's drawer port under both
// "CashDrawer_Open" levels, with and without the DE69 link, and the sensor values of the other three
// connections through the same rule.
#include "devices/SO_DrawerDevice.h"
#include "core/opos.h"
#include "platform/devices.h"
#include "platform/serial.h"
#include "sim/drawer.h"
#include "tests/support/registry_entries.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <memory>
#include <span>

namespace {

using krvtest::WriteDevice;

// Hands out one fake port for the COM port it stands for; the test sets its lines and answers.
class FakeCom {
public:
    explicit FakeCom(unsigned com) : m_port(std::make_shared<plat::FakeSerialPort>())
    {
        // The lambda holds its own reference to the port, so the port lives as long as the hook
        // does. Every open of the same COM number gets this one object, and any other port name
        // gets null.
        plat::SetSerialOpenHook([com, port = m_port](const std::string& name) -> std::shared_ptr<plat::SerialPort> {
            return plat::ComPortNumber(name) == com ? port : nullptr;
        });
    }
    // The hook is not tied to this object's lifetime; left in place, it would go on handing out
    // this port to later tests.
    ~FakeCom() { plat::SetSerialOpenHook(nullptr); }
    plat::FakeSerialPort& operator*() { return *m_port; }
    plat::FakeSerialPort* operator->() { return m_port.get(); }

private:
    // Shared with the hook and with whatever opened the port, so the test can change lines and
    // answers while the device uses it.
    std::shared_ptr<plat::FakeSerialPort> m_port;
};

// The rule, written out: what a byte of the drawer port makes of DrawerOpened and whether the read
// counts as failed.
struct Expected {
    int32_t opened;
    // True when the read must raise exactly one status update.
    bool event;
    bool error;
};
// Independent model of the decoding, compared with the device for all inputs. `before` matters
// twice: it is the result when the byte carries no state, and it decides whether a new state is an
// event.
Expected Rule(uint8_t b, bool high, bool de69, int32_t before)
{
    // With the link, a byte whose bits 2 to 6 are all clear is a failed read. 0x83 fails that way;
    // without the link the same byte is merely ignored, because 0x10 is clear.
    const bool failed = de69 && (b & 0x7C) == 0;
    if (failed || (b & 0x10) == 0)
        return {before, false, failed};
    // 0x14 has bit 0x04 set: opened is 1 when `high` is false and 0 when it is true. 0x10 gives
    // the opposite.
    const int32_t opened = ((b & 0x04) != 0) != high ? 1 : 0;
    return {opened, opened != before, false};
}

TEST(DrawerStatus, EveryByteOfThePrinterPort)
{
    FakeCom com(3);
    com->SetModemStatus(plat::MS_CTS_ON | plat::MS_DSR_ON); // the printer is there and ready
    uint8_t answer = 0;
    // `answer` is captured by reference, so the loop below changes the reply without installing a
    // new responder. Only this exact three-byte request is answered; other writes get an empty
    // reply.
    com->SetResponder([&](std::span<const uint8_t> w) -> std::vector<uint8_t> {
        if (w.size() == 3 && w[0] == 0x1D && w[1] == 0x04 && w[2] == 0x01)
            return {answer};
        return {};
    });
    // The drawer entry has no port of its own: it names the printer entry, whose COM3 is the
    // number the fake answers to.
    WriteDevice("POSPrinter", "Printer3", {{"Protocol", "RTS"}, {"Port", "COM3"}, {"Baudrate", "9600"}, {"Parity", "NONE"}});
    WriteDevice("CashDrawer", "Drawer3", {{"Uses", "POSPrinter\\Printer3"}});
    SO_DrawerDevice d(nullptr);
    ASSERT_EQ(d.OpenService("CashDrawer", "Drawer3"), OPOS_SUCCESS);
    // Opened by hand because a polling thread would read and raise events in between, and the
    // exact counts below would not hold.
    ASSERT_EQ(d.OpenCom(d.CommChannel), 1);
    d.bComOpened = 1; // the channel as enabling leaves it, without the status thread

    for (const bool high : {false, true})
        for (const bool de69 : {false, true})
            for (int32_t before = 0; before <= 1; ++before)
                for (int b = 0; b < 256; ++b) {
                    // 2 x 2 x 2 x 256 = 2048 reads share these assertions, so a failure has to
                    // name its combination.
                    SCOPED_TRACE(testing::Message() << "byte " << b << (high ? " HIGH" : " LOW") << (de69 ? " DE69" : "")
                                                    << " before " << before);
                    d.m_OpenHigh = high;
                    d.m_DE69Link = de69;
                    d.DrawerOpened = before;
                    answer = static_cast<uint8_t>(b);
                    // The counter runs on across the iterations, so only the difference belongs to
                    // this byte.
                    const uint32_t events = d.m_StatusUpdatesFired.load();
                    const int32_t value = d.GetStatus(false);
                    d.ReceiveStatus(value);
                    const Expected e = Rule(static_cast<uint8_t>(b), high, de69, before);
                    ASSERT_EQ(d.m_Error.load() != 0, e.error);
                    // 3 is also a valid byte: without the link, b = 3 returns 3 with no error.
                    // Only m_Error tells the two apart, which is why it is checked first.
                    ASSERT_EQ(value, e.error ? 3 : b);
                    ASSERT_EQ(d.DrawerOpened.load(), e.opened);
                    ASSERT_EQ(d.m_StatusUpdatesFired.load() - events, e.event ? 1u : 0u);
                }
    // A silent printer: a failed read, nothing changed.
    com->SetResponder(nullptr);
    // Starts from 1 so that a failed read that reset the state to 0 would show.
    d.DrawerOpened = 1;
    EXPECT_EQ(d.GetStatus(false), 3);
    EXPECT_EQ(d.m_Error.load(), 1);
    EXPECT_EQ(d.DrawerOpened.load(), 1);
    // Undoes the manual open above; the device was never enabled, so the test takes back the
    // channel and its flag itself before Close.
    d.CloseCom(d.CommChannel);
    d.bComOpened = 0;
    EXPECT_EQ(d.Close(), OPOS_SUCCESS);
}

// The unsolicited notifications carry the raw bit: "open" reads closed under LOW.
TEST(DrawerStatus, NotificationsGoThroughTheSameRule)
{
    for (const bool high : {false, true}) {
        SO_DrawerDevice d(nullptr);
        d.m_OpenHigh = high;
        d.OnCashDrawerOpen();
        EXPECT_EQ(d.DrawerOpened.load(), high ? 1 : 0);
        d.OnCashDrawerClose();
        EXPECT_EQ(d.DrawerOpened.load(), high ? 0 : 1);
        // The state starts at 0. Under HIGH it goes to 1 and back to 0, two events; under LOW
        // "open" leaves it at 0 and only "close" changes it, one event.
        EXPECT_EQ(d.m_StatusUpdatesFired.load(), high ? 2u : 1u) << "one event per change";
        EXPECT_EQ(d.m_StatusValid.load(), 1);
    }
}

// Kind 2: every sensor line under every combination of DSR and CTS.
TEST(DrawerStatus, SignalLines)
{
    FakeCom com(7);
    // The order matters: the expression for `active` below picks its rule by index.
    const char* lines[] = {"DSR", "/DSR", "CTS", "/CTS"};
    for (int line = 0; line < 4; ++line) {
        WriteDevice("CashDrawer", "Lines", {{"Port", "COM7"}, {"StatusLine", lines[line]}});
        SO_DrawerDevice d(nullptr);
        ASSERT_EQ(d.OpenService("CashDrawer", "Lines"), OPOS_SUCCESS);
        d.SetPropertyNumber_Common(PIDX_DeviceEnabled, 1);
        ASSERT_EQ(d.ResultCode.load(), OPOS_SUCCESS);
        for (uint32_t modem : {0u, plat::MS_DSR_ON, plat::MS_CTS_ON, plat::MS_DSR_ON | plat::MS_CTS_ON}) {
            SCOPED_TRACE(testing::Message() << lines[line] << " modem " << modem);
            com->SetModemStatus(modem);
            const bool dsr = modem & plat::MS_DSR_ON, cts = modem & plat::MS_CTS_ON;
            // A leading slash inverts the line: with modem 0, "/DSR" and "/CTS" are active and the
            // plain names are not.
            const bool active = line == 0 ? dsr : line == 1 ? !dsr : line == 2 ? cts : !cts;
            EXPECT_EQ(d.GetStatus(false), DrawerSensorByte(active));
            // The direct read above returns at once, but DrawerOpened follows only when the status
            // thread next polls, hence the wait.
            EXPECT_TRUE(krvtest::WaitUntil([&] { return d.DrawerOpened.load() == (active ? 1 : 0); }))
                << "the status thread reads it";
        }
        EXPECT_EQ(d.Close(), OPOS_SUCCESS);
    }
}

// Kind 3: every driver byte for both drawers; kind 4: the simulation word.
TEST(DrawerStatus, DriverAndSimulation)
{
    sim::DrawerDriver driver;
    ASSERT_TRUE(driver.Listen("STATDRV"));
    for (const char* port : {"CASHDRW1", "CASHDRW2"}) {
        WriteDevice("CashDrawer", "Drv", {{"Port", port}, {"DriverOpenName", "STATDRV"}});
        SO_DrawerDevice d(nullptr);
        ASSERT_EQ(d.OpenService("CashDrawer", "Drv"), OPOS_SUCCESS);
        d.SetPropertyNumber_Common(PIDX_DeviceEnabled, 1);
        ASSERT_EQ(d.ResultCode.load(), OPOS_SUCCESS);
        // Each drawer has its own bit, and a clear bit means active. Byte 0x40 is therefore
        // inactive for position 1 and active for the other drawer, so a mixed-up mask fails.
        const uint8_t mask = d.m_Position == 1 ? 0x40 : 0x80;
        for (int b = 0; b < 256; ++b) {
            driver.SetStatus(static_cast<uint8_t>(b));
            ASSERT_EQ(d.GetStatus(false), DrawerSensorByte((b & mask) == 0)) << port << " byte " << b;
        }
        EXPECT_EQ(d.Close(), OPOS_SUCCESS);
    }
    // A driver that does not answer must look like a silent printer: value 3 with m_Error set. The
    // result of enabling is not checked here.
    driver.SetSilent(true);
    {
        WriteDevice("CashDrawer", "Drv", {{"Port", "CASHDRW1"}, {"DriverOpenName", "STATDRV"}});
        SO_DrawerDevice d(nullptr);
        ASSERT_EQ(d.OpenService("CashDrawer", "Drv"), OPOS_SUCCESS);
        d.SetPropertyNumber_Common(PIDX_DeviceEnabled, 1);
        EXPECT_EQ(d.GetStatus(false), 3);
        EXPECT_EQ(d.m_Error.load(), 1);
        EXPECT_EQ(d.Close(), OPOS_SUCCESS);
    }

    // Both devices below use this one entry; what differs is whether the section exists when they
    // are enabled.
    WriteDevice("CashDrawer", "Sim", {{"EmulatorTest", "1"}});
    {
        SO_DrawerDevice d(nullptr);
        ASSERT_EQ(d.OpenService("CashDrawer", "Sim"), OPOS_SUCCESS);
        d.SetPropertyNumber_Common(PIDX_DeviceEnabled, 1);
        EXPECT_EQ(d.ResultCode.load(), OPOS_E_FAILURE) << "no simulation program, no section";
        EXPECT_EQ(d.DeviceEnabled.load(), 0);
        EXPECT_EQ(d.Close(), OPOS_SUCCESS);
    }
    sim::DrawerSection section;
    // Has to come before enabling, which fails without a section, as the block above shows.
    ASSERT_TRUE(section.Create());
    SO_DrawerDevice d(nullptr);
    ASSERT_EQ(d.OpenService("CashDrawer", "Sim"), OPOS_SUCCESS);
    d.SetPropertyNumber_Common(PIDX_DeviceEnabled, 1);
    ASSERT_EQ(d.ResultCode.load(), OPOS_SUCCESS);
    // Only a word of zero counts as active. 2 and 0x80000000 have bit 0 clear, so a test of that
    // bit alone would fail here.
    for (uint32_t word : {0u, 1u, 2u, 0x80000000u, 0xFFFFFFFFu}) {
        section.SetWord(word);
        EXPECT_EQ(d.GetStatus(false), DrawerSensorByte(word == 0)) << word;
    }
    EXPECT_EQ(d.Close(), OPOS_SUCCESS);
}

} // namespace
