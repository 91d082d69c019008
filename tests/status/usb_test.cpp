// The receive thread of a USB printing-class channel over the simulator's USB stand-in: answers and
// status blocks from one stream, the status events, a device that goes away and comes back.
#include "tests/status/printer_fixture.h"

#include "comm/channel_kinds.h"
#include "comm/usb_receive.h"
#include "platform/clock.h"
#include "platform/devices.h"
#include "tests/support/isolate.h"
#include "tests/support/wait.h"

#include <array>
#include <chrono>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

class UsbReceive : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = krvtest::TestDir() + "/usb";
        const std::string root = sim.AddUsbStandIn(dir, 0x0000, 0x0a07);
        ASSERT_FALSE(root.empty());
        setenv("KRV_SYSFS_ROOT", root.c_str(), 1);
        g_UsbType = 1;
        SetReceiveProcedure(&ReceiveData);
        for (size_t i = 0; i < events.size(); ++i) {
            events[i] = std::make_shared<plat::Event>(plat::Event::kManualReset);
            handles[i] = plat::AddHandle(events[i]);
        }
    }
    void TearDown() override
    {
        port.CriticalCloseCom();
        for (auto& h : port.m_usmEvents)
            h = plat::kNoHandle;
        for (auto h : handles)
            plat::CloseHandle(h);
        SetReceiveProcedure(nullptr);
        unsetenv("KRV_SYSFS_ROOT");
    }
    void Open()
    {
        ASSERT_NE(port.CriticalOpenCom(kUsbPortNumber - 1, kProtocolUSB, 4000, 64, ""), plat::kInvalidHandle);
        ASSERT_TRUE(sim.WaitForConnections(1, 10s));
        for (size_t i = 0; i < events.size(); ++i)
            port.m_usmEvents[i] = handles[i];
    }
    // What the reader put into the ring: a read that expects bytes waits for them (it returns as
    // soon as they are there); on a loaded machine the stand-in can take a while.
    Bytes Read(uint32_t n, uint32_t waitMs = 5000)
    {
        Bytes b(n);
        uint32_t got = 0;
        port.CriticalReadCom(b.data(), n, got, {0, 0, waitMs, 0, 0}, nullptr);
        b.resize(got);
        return b;
    }
    bool IsSet(int slot) { return events[slot]->Wait(0); }

    sim::Simulator sim;
    std::string dir;
    OPOS_SharedComPort port;
    std::array<std::shared_ptr<plat::Event>, kUsmEventCount> events;
    std::array<plat::Handle, kUsmEventCount> handles{};
};

TEST_F(UsbReceive, AnswersGoToTheRingAndBlocksToTheEvents)
{
    Open();
    port.USM_Enabled = true;
    port.RegisterService(kServicePrinter | kServiceCashDrawer);
    // a drawer-open block between two answer bytes, in one read
    sim.Send({0x41, 0x10, 0x00, 0x00, 0x00, 0x42});
    EXPECT_EQ(Read(2), (Bytes{0x41, 0x42}));
    ASSERT_TRUE(krvtest::WaitUntil([&] { return IsSet(kUsmErrorClear); }));
    EXPECT_TRUE(IsSet(kUsmDrawerOpen));
    EXPECT_FALSE(IsSet(kUsmDrawerClosed));
    EXPECT_FALSE(IsSet(kUsmCover));
    EXPECT_EQ(port.GetBytesUnread(), 0u);

    // the printer reports its cover by itself, interleaved with an answer
    sim.SetState({.coverOpen = true, .automaticStatus = true});
    ASSERT_TRUE(krvtest::WaitUntil([&] { return IsSet(kUsmCover); }));
    EXPECT_TRUE(port.m_bUSMError.load());
    events[kUsmErrorClear]->Reset();
    sim.ScriptFaults({sim::Fault::Stray({0x14, 0x00, 0x00, 0x00})}); // a block before the answer
    const uint8_t request[] = {0x1B, 0x76};
    uint32_t n = 0;
    ASSERT_TRUE(port.CriticalWriteComOmitDTR(request, 2, n, {0, 0, 0, 1, 1000}, nullptr));
    EXPECT_EQ(Read(1), (Bytes{0x02}));
    ASSERT_TRUE(krvtest::WaitUntil([&] { return IsSet(kUsmErrorClear); }));
    EXPECT_FALSE(port.m_bUSMError.load()) << "the block reports no error any more";

    // half a block and a byte that abandons it: all of it is data
    sim.Send({0x14, 0x00, 0x90});
    EXPECT_EQ(Read(3), (Bytes{0x14, 0x00, 0x90}));

    // with monitoring off a block is data
    port.USM_Enabled = false;
    sim.SendStatusBlock();
    EXPECT_EQ(Read(4).size(), 4u);
}

TEST_F(UsbReceive, AnEmptyRingGivesNothingAfterItsWait)
{
    Open();
    ASSERT_TRUE(krvtest::WaitUntil([&] { return port.PCLSPowerStatus.load(); })) << "the reader runs";
    plat::ManualClock clock(1000);
    plat::ScopedClock scoped(clock);
    std::atomic<bool> done{false};
    bool result = true;
    uint32_t count = 99;
    std::thread reader([&] {
        uint8_t buf[8];
        CCritSecLock lock(&port.Lock(), "test", __LINE__);
        result = port.GetPCLSData(buf, sizeof buf, count, 250);
        done = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(done.load()) << "it waits on the test clock";
    clock.Advance(250);
    reader.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(port.CriticalCloseCom(), 1); // the reader ends while the test clock is still there
}

// The stand-in's peer closes and the device cannot be opened: the channel reads as switched off.
// Once the device is there again the reader reopens it and answers flow again.
TEST_F(UsbReceive, APeerThatClosesIsPowerOffAndTheReopenBringsDataBack)
{
    SO_PrinterDevice printer{nullptr};
    printer.m_PortNumber = kUsbPortNumber;
    printer.m_flowProtocol = kProtocolUSB;
    printer.m_flowOffTimeout = 1000;
    printer.m_flowBlocksize = 64;
    printer.m_CommTimeouts = {0, 10, 300, 1, 1000};
    printer.CommChannel = statustest::kChannel;
    printer.m_myPrinter_type = 1;
    SetReceiveProcedure(nullptr); // the service's open installs the reader
    ASSERT_EQ(printer.OpenCom(statustest::kChannel), 1);
    OPOS_SharedComPort& shared = *GetSharedComPort(statustest::kChannel);
    ASSERT_TRUE(sim.WaitForConnections(1, 10s));
    ASSERT_TRUE(krvtest::WaitUntil([&] { return shared.PCLSPowerStatus.load(); })) << "the reader runs";
    sim.SetState({.nearEnd = true});
    printer.UpdateModemStatus(statustest::kChannel);
    EXPECT_TRUE(printer.PowerDetected.load());
    EXPECT_TRUE(printer.GetPrtStatus(500));
    EXPECT_EQ(printer.m_myPrtStatus.load(), 0x01);

    const std::string link = plat::DevicesFolder() + "/usb";
    ASSERT_EQ(unlink(link.c_str()), 0);
    sim.CloseConnections();
    ASSERT_TRUE(krvtest::WaitUntil([&] { return !shared.PCLSPowerStatus.load(); }));
    printer.UpdateModemStatus(statustest::kChannel);
    EXPECT_FALSE(printer.PowerDetected.load());
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(shared.PCLSPowerStatus.load()) << "no device to reopen";

    ASSERT_EQ(symlink((dir + "/usb.sock").c_str(), link.c_str()), 0);
    ASSERT_TRUE(krvtest::WaitUntil([&] { return shared.PCLSPowerStatus.load(); }));
    ASSERT_TRUE(sim.WaitForConnections(1, 10s));
    printer.UpdateModemStatus(statustest::kChannel);
    EXPECT_TRUE(printer.PowerDetected.load());
    sim.SetState({.paperEmpty = true});
    EXPECT_TRUE(printer.GetPrtStatus(500));
    EXPECT_EQ(printer.m_myPrtStatus.load(), 0x04);
    EXPECT_EQ(printer.CloseCom(statustest::kChannel), 1);
}

} // namespace

// The device goes away for good: the reader tries to open it again at the port's pace, one try
// every kReopenEveryMs of the clock (not after each of its own 25 ms pauses), and its wait between
// tries ends with the close.
TEST_F(UsbReceive, AGoneDeviceIsTriedAgainAtMostOnceEvery500Ms)
{
    plat::ScaledClock clock(20, 1000000); // two seconds of the clock in a tenth of a second
    plat::ScopedClock scoped(clock);
    Open();
    ASSERT_TRUE(krvtest::WaitUntil([&] { return port.PCLSPowerStatus.load(); })) << "the reader runs";
    sim.Vanish();
    ASSERT_TRUE(krvtest::WaitUntil([&] { return port.DeviceGone() && port.ReopenAttempts() > 0; }))
        << "the reader heard of the loss and tried once";
    const uint32_t before = port.ReopenAttempts();
    const uint64_t start = clock.NowMs();
    constexpr uint64_t kIntervalMs = 2000;
    ASSERT_TRUE(krvtest::WaitUntil([&] { return clock.NowMs() >= start + kIntervalMs; }));
    const uint32_t tries = port.ReopenAttempts() - before;
    RecordProperty("triesIn2s", static_cast<int>(tries));
    EXPECT_GE(tries, 2u) << "it keeps looking";
    EXPECT_LE(tries, kIntervalMs / OPOS_SharedComPort::kReopenEveryMs + 1) << tries << " tries in 2 s";
    const auto closing = std::chrono::steady_clock::now();
    EXPECT_EQ(port.CriticalCloseCom(), 1) << "the reader ended";
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 1s) << "its wait ends with the close";
}

// The device comes back and a write (the send thread's retry) opens it again before the reader's
// next try: the channel is in use at once, and the reader's try that follows, which the port's pace
// refuses, does not mark it lost again (that took the returned device away from the send thread,
// one pace after another).
TEST_F(UsbReceive, ADeviceAnotherPathOpenedAgainStaysInUse)
{
    Open();
    ASSERT_TRUE(krvtest::WaitUntil([&] { return port.PCLSPowerStatus.load(); })) << "the reader runs";
    sim.Vanish();
    ASSERT_TRUE(krvtest::WaitUntil([&] { return port.DeviceGone() && port.ReopenAttempts() > 0; }))
        << "the reader heard of the loss and tried once";
    ASSERT_FALSE(sim.AddUsbStandIn(dir, 0x0000, 0x0a07).empty());

    const uint8_t request[] = {0x1B, 0x76};
    uint32_t n = 0;
    // the application answers retry (a look at once) until the write gets through: a try that
    // meets the reader's own attempt on the port fails, as it would at a till
    ASSERT_TRUE(krvtest::WaitUntil([&] {
        port.LookAtOnce();
        return port.CriticalWriteComOmitDTR(request, 2, n, {0, 0, 0, 1, 1000}, nullptr);
    }));
    EXPECT_FALSE(port.Lost()) << "opened again by the write";
    EXPECT_EQ(Read(1).size(), 1u) << "the reader reads the new device";
    // the reader's next tries come within a pace or two of the port: the channel must not turn lost
    EXPECT_FALSE(krvtest::WaitUntil([&] { return port.Lost(); },
                                    2 * std::chrono::milliseconds(OPOS_SharedComPort::kReopenEveryMs)))
        << "marked lost again after the write opened it";
    EXPECT_TRUE(port.CriticalWriteComOmitDTR(request, 2, n, {0, 0, 0, 1, 1000}, nullptr));
    EXPECT_EQ(Read(1).size(), 1u);
}
