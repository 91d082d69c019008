// The shared port over real channels to the device simulator: XON flow control over a
// pseudo-terminal, a TCP peer that closes and the reopen that follows, the USB stand-in with both
// USB types, the receive ring of a printing-class channel and the reader's bounded end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "comm/channel.h"
#include "comm/handle_manager.h"
#include "comm/shared_port.h"
#include "platform/clock.h"
#include "sim/simulator.h"
#include "tests/sharedport/fakes.h"
#include "tests/support/isolate.h"
#include "tests/support/wait.h"

using namespace std::chrono_literals;
using krvtest::Bytes;

namespace {

const uint8_t kStatusRequest[] = {0x1B, 0x76};
const plat::COMMTIMEOUTS kTimeouts = krvtest::DeviceTimeouts();

// One status request and its one-byte answer.
bool Exchange(OPOS_SharedComPort& port)
{
    uint32_t n = 0;
    uint8_t answer = 0;
    return port.CriticalWriteCom(kStatusRequest, 2, n, kTimeouts, nullptr) &&
           port.CriticalReadCom(&answer, 1, n, kTimeouts, nullptr);
}

TEST(SharedPortPty, XoffFromTheDeviceHoldsTheDataBack)
{
    sim::Simulator simulator;
    ASSERT_FALSE(simulator.AddPty(1).empty());
    OPOS_SharedComPort port;
    ASSERT_NE(port.CriticalOpenCom(0, kProtocolXON, 300, 64, ""), plat::kInvalidHandle);
    EXPECT_TRUE(Exchange(port));

    // the port has read the XOFF (a poll takes what is there) before the write begins
    auto flowSeen = [&](bool off) {
        return krvtest::WaitUntil([&] {
            port.PollCom_XonXoff(nullptr, {plat::MAXDWORD, 0, 0, 0, 0});
            return port.XoffReceived() == off;
        });
    };
    simulator.SendXoff();
    ASSERT_TRUE(flowSeen(true));
    simulator.ClearLog();
    uint32_t n = 0;
    const auto data = Bytes(100);
    EXPECT_FALSE(port.CriticalWriteCom(data.data(), 100, n, kTimeouts, nullptr));
    EXPECT_EQ(n, 0u);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(simulator.Received().empty());

    simulator.SendXon();
    ASSERT_TRUE(flowSeen(false));
    EXPECT_TRUE(port.CriticalWriteCom(data.data(), 100, n, kTimeouts, nullptr));
    krvtest::WaitUntil([&] { return simulator.Received().size() >= 100; });
    EXPECT_EQ(simulator.Received(), data);
    EXPECT_EQ(port.CriticalCloseCom(), 1);
}

// A port open on the simulator's TCP listener.
class SharedPortTcp : public ::testing::Test {
protected:
    void SetUp() override
    {
        const uint16_t tcpPort = simulator.ListenTcp();
        ASSERT_NE(tcpPort, 0);
        ASSERT_NE(port.CriticalOpenCom(tcpPort - 1, kProtocolETHERNET, 4000, 64, "127.0.0.1"),
                  plat::kInvalidHandle);
        ASSERT_TRUE(simulator.WaitForConnections(1, 10s));
    }

    sim::Simulator simulator;
    OPOS_SharedComPort port;
};

TEST_F(SharedPortTcp, APeerThatClosesIsReconnectedByTheReopen)
{
    EXPECT_TRUE(Exchange(port));

    simulator.CloseConnections();
    ASSERT_TRUE(simulator.WaitForConnections(0, 10s));
    uint8_t b = 0;
    uint32_t n = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(port.CriticalReadCom(&b, 1, n, kTimeouts, nullptr));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "a closed peer is noticed at once";

    EXPECT_TRUE(port.CriticalReopenCom());
    EXPECT_TRUE(simulator.WaitForConnections(1, 10s));
    EXPECT_TRUE(Exchange(port));
    EXPECT_EQ(port.CriticalCloseCom(), 1);
}

// A path that finds the port held by another thread makes no attempt, and its try does not push
// the next attempt back: otherwise a reader that holds the port at every other path's try keeps a
// device that came back unused, one pause after another.
TEST_F(SharedPortTcp, ATryWhileAnotherThreadHoldsThePortIsNoAttempt)
{
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        port.Lock().Enter("test", __LINE__);
        held.store(true);
        krvtest::WaitUntil([&] { return release.load(); }, 10s);
        port.Lock().Leave();
    });
    EXPECT_TRUE(krvtest::WaitUntil([&] { return held.load(); })); // the holder is joined below either way
    const uint32_t attempts = port.ReopenAttempts();
    EXPECT_FALSE(port.PacedReopen(nullptr));
    EXPECT_EQ(port.ReopenAttempts(), attempts);
    EXPECT_EQ(port.ReopenDueInMs(), 0u) << "a try that got no port pushed the next attempt back";
    release.store(true);
    holder.join();

    EXPECT_TRUE(port.PacedReopen(nullptr)) << "the next try attempts at once";
    EXPECT_EQ(port.ReopenAttempts(), attempts + 1);
    EXPECT_TRUE(simulator.WaitForConnections(1, 10s));
    EXPECT_TRUE(Exchange(port));
    EXPECT_EQ(port.CriticalCloseCom(), 1);
}

class SharedPortUsb : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        root = simulator.AddUsbStandIn(krvtest::TestDir() + "/usb", 0x0000, 0x0a07);
        ASSERT_FALSE(root.empty());
        setenv("KRV_SYSFS_ROOT", root.c_str(), 1);
    }
    void TearDown() override
    {
        port.CriticalCloseCom();
        g_UsbType = 1;
        SetReceiveProcedure(nullptr);
        unsetenv("KRV_SYSFS_ROOT");
    }
    plat::Handle Open() { return port.CriticalOpenCom(kUsbPortNumber - 1, kProtocolUSB, 4000, 64, ""); }

    sim::Simulator simulator;
    std::string root;
    OPOS_SharedComPort port;
};

TEST_F(SharedPortUsb, TheMakersDriverIsReadThroughTheReadPipe)
{
    g_UsbType = 0;
    ASSERT_NE(Open(), plat::kInvalidHandle);
    EXPECT_TRUE(port.m_UsbHandlesValid.load());
    EXPECT_NE(port.ReadHandle(), plat::kNoHandle);
    EXPECT_TRUE(Exchange(port));
    uint32_t status = 0;
    EXPECT_TRUE(port.CriticalGetCommModemStatus(nullptr, status));
    EXPECT_EQ(status, plat::MS_CTS_ON | plat::MS_DSR_ON);

    // the device goes away and comes back: a failed write marks the handles, the next one reopens
    simulator.CloseConnections();
    ASSERT_TRUE(simulator.WaitForConnections(0, 10s));
    const auto data = Bytes(64);
    uint32_t n = 0;
    for (int i = 0; i < 10 && port.m_UsbHandlesValid.load(); ++i)
        port.CriticalWriteCom(data.data(), 64, n, kTimeouts, nullptr);
    EXPECT_FALSE(port.m_UsbHandlesValid.load());
    // the next write once the reopen pace allows a try (one every kReopenEveryMs) opens it again
    ASSERT_TRUE(krvtest::WaitUntil([&] { return port.ReopenDueInMs() == 0; }));
    EXPECT_TRUE(Exchange(port));
    EXPECT_TRUE(port.m_UsbHandlesValid.load());
    EXPECT_EQ(simulator.Connections(), 1u);
}

TEST_F(SharedPortUsb, APrintingClassChannelReadsFromItsReceiveRing)
{
    ASSERT_NE(Open(), plat::kInvalidHandle);
    ASSERT_NE(port.m_pCCBuffer, nullptr);
    ASSERT_NE(port.m_hPCLSDataEvent, nullptr);
    uint32_t n = 0;
    uint8_t buf[4] = {};
    const plat::COMMTIMEOUTS shortWait = {0, 0, 50, 0, 0};
    EXPECT_FALSE(port.CriticalReadCom(buf, 3, n, shortWait, nullptr)) << "nothing received";
    EXPECT_EQ(n, 0u);

    // what the receive thread does with bytes that are no status message
    const uint8_t bytes[] = {0x41, 0x42, 0x43, 0x44};
    port.m_pCCBuffer->Write(bytes, 4);
    port.m_hPCLSDataEvent->Set();
    EXPECT_EQ(port.GetBytesUnread(), 4u);
    EXPECT_TRUE(port.CriticalReadCom(buf, 3, n, shortWait, nullptr));
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 3), (std::vector<uint8_t>{0x41, 0x42, 0x43}));
    EXPECT_EQ(port.GetBytesUnread(), 1u);
    EXPECT_TRUE(port.CriticalPurgeComm(nullptr));
    EXPECT_EQ(port.GetBytesUnread(), 0u);

    // without a reader the device never answers, but writes go out
    const auto data = Bytes(100);
    EXPECT_TRUE(port.CriticalWriteCom(data.data(), 100, n, kTimeouts, nullptr));
    for (int i = 0; i < 100 && simulator.Received().size() < 100; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(simulator.Received(), data);
}

std::atomic<int> g_readerRuns{0};
std::atomic<bool> g_readerRelease{false};

void PoliteReader(OPOS_SharedComPort&, const ReceiveContext& context, plat::ThreadControl& control)
{
    ++g_readerRuns;
    control.StopEvent().Wait(-1);
    context.terminated->Set();
}

void StubbornReader(OPOS_SharedComPort&, const ReceiveContext&, plat::ThreadControl&)
{
    ++g_readerRuns;
    while (!g_readerRelease.load())
        std::this_thread::sleep_for(1ms);
}

TEST_F(SharedPortUsb, TheLastCloseEndsTheReader)
{
    SetReceiveProcedure(PoliteReader);
    ASSERT_NE(Open(), plat::kInvalidHandle);
    EXPECT_NE(Open(), plat::kInvalidHandle);
    EXPECT_EQ(port.CriticalCloseCom(), 1);
    for (int i = 0; i < 1000 && g_readerRuns.load() == 0; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(g_readerRuns.load(), 1);
    EXPECT_EQ(port.CriticalCloseCom(), 1);
    EXPECT_EQ(port.m_pCCBuffer, nullptr);
}

TEST_F(SharedPortUsb, TheLastCloseWaitsForAStuckReaderOnlySoLong)
{
    SetReceiveProcedure(StubbornReader);
    ASSERT_NE(Open(), plat::kInvalidHandle);
    for (int i = 0; i < 1000 && g_readerRuns.load() == 0; ++i)
        std::this_thread::sleep_for(1ms);
    {
        plat::ScaledClock fast(100); // the 5 s bound takes 50 ms
        plat::ScopedClock scoped(fast);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(port.CriticalCloseCom(), 0) << "the reader did not end";
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    }
    EXPECT_EQ(port.OpenCount(), 0);
    EXPECT_EQ(port.GetHandle(), plat::kInvalidHandle);
    g_readerRelease = true;
}

TEST_F(SharedPortUsb, ACloseNeverWaitsForAReaderThatNeverRan)
{
    ASSERT_NE(Open(), plat::kInvalidHandle); // no receive procedure: no reader
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.CriticalCloseCom(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

} // namespace
