// The socket helpers of the Ethernet channel against a loopback peer: the timed read (a peer that
// trickles, one that closes, one that stays silent), the drain, the bounded write.
#include <gtest/gtest.h>

#include <chrono>
#include <sys/ioctl.h>
#include <thread>
#include <vector>

#include "comm/winsock.h"
#include "platform/clock.h"
#include "platform/socket.h"

using namespace std::chrono_literals;

namespace {

// A connected pair: our socket (a handle) and the peer's descriptor.
class Loopback : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        uint16_t port = 0;
        listener = plat::TcpListen("127.0.0.1", 0, 1, &port);
        ASSERT_GE(listener, 0);
        s = AxWinsockCreate();
        ASSERT_NE(s, kInvalidAxSocket);
        ASSERT_TRUE(AxWinsockConnect(s, "127.0.0.1", port));
        peer = plat::Accept(listener, 2000);
        ASSERT_GE(peer, 0);
    }
    void TearDown() override
    {
        AxWinsockClose(s);
        plat::CloseSocket(peer);
        plat::CloseSocket(listener);
        EXPECT_EQ(AxWinsockStartupCount(), 0);
    }
    static plat::COMMTIMEOUTS ReadTimeouts(uint32_t mult, uint32_t constant)
    {
        return {0, mult, constant, 0, 0};
    }

    int listener = -1;
    int peer = -1;
    AxSocket s = kInvalidAxSocket;
};

TEST_F(Loopback, ReadCollectsATrickleUntilTheLengthIsThere)
{
    std::thread sender([&] {
        for (uint8_t b = 1; b <= 5; ++b) {
            std::this_thread::sleep_for(20ms);
            plat::Send(peer, &b, 1, 1000);
        }
    });
    AxWinsockSetCommTimeouts(ReadTimeouts(0, 100)); // T = 1000 ms for each wait
    uint8_t buf[5] = {};
    uint32_t n = 0;
    EXPECT_TRUE(AxWinsockRead(s, buf, 5, &n));
    sender.join();
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

TEST_F(Loopback, ReadStopsAtOnceWhenThePeerCloses)
{
    const uint8_t two[] = {0x41, 0x42};
    plat::Send(peer, two, 2, 1000);
    plat::CloseSocket(peer);
    peer = -1;
    AxWinsockSetCommTimeouts(ReadTimeouts(50, 250)); // T = 10 x (4 x 50 + 250) = 4500 ms
    uint8_t buf[4] = {};
    uint32_t n = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(AxWinsockRead(s, buf, 4, &n));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(n, 2u);
    EXPECT_FALSE(AxWinsockRead(s, buf, 4, &n));
    EXPECT_EQ(n, 0u);
}

TEST_F(Loopback, ReadOfASilentPeerWaitsTenTimesTheTotalTimeout)
{
    // constant 250, multiplier 0: at most 2500 ms (here on a clock running 20 times fast; the upper
    // bound leaves room for a loaded machine but still tells 2500 from ten times as much)
    plat::ScaledClock fast(20);
    plat::ScopedClock scoped(fast);
    AxWinsockSetCommTimeouts(ReadTimeouts(0, 250));
    uint8_t buf[8];
    uint32_t n = 99;
    const uint64_t start = fast.NowMs();
    EXPECT_FALSE(AxWinsockRead(s, buf, sizeof buf, &n));
    const uint64_t took = fast.NowMs() - start;
    EXPECT_EQ(n, 0u);
    EXPECT_GE(took, 2500u);
    EXPECT_LT(took, 10000u);

    // a time-out of 0 looks once
    AxWinsockSetCommTimeouts(ReadTimeouts(0, 0));
    EXPECT_FALSE(AxWinsockRead(s, buf, sizeof buf, &n));
    const uint8_t one = 7;
    plat::Send(peer, &one, 1, 1000);
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(AxWinsockRead(s, buf, sizeof buf, &n));
    EXPECT_EQ(n, 1u);
}

TEST_F(Loopback, DrainDiscardsEverythingWaiting)
{
    const std::vector<uint8_t> data(5000, 0x55);
    ASSERT_EQ(plat::Send(peer, data.data(), data.size(), 1000), 5000);
    // wait until all of it has arrived
    for (int i = 0; i < 200; ++i) {
        int waiting = 0;
        const auto fd = plat::LookupFd(s);
        ioctl(fd->Fd(), FIONREAD, &waiting);
        if (waiting == 5000)
            break;
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(AxWinsockDrain(s));
    EXPECT_EQ(plat::WaitReadable(plat::LookupFd(s)->Fd(), 0), 0) << "nothing is left";
    const uint8_t marker = 0x99;
    plat::Send(peer, &marker, 1, 1000);
    AxWinsockSetCommTimeouts(ReadTimeouts(0, 100));
    uint8_t got = 0;
    uint32_t n = 0;
    EXPECT_TRUE(AxWinsockRead(s, &got, 1, &n));
    EXPECT_EQ(got, marker);
}

TEST_F(Loopback, WriteSendsAllOrIsBoundedByTheWriteTimeout)
{
    const std::vector<uint8_t> small(64, 0x31);
    uint32_t n = 0;
    EXPECT_TRUE(AxWinsockWrite(s, small.data(), 64, &n));
    EXPECT_EQ(n, 64u);

    // the peer stops reading: a large write gives up after its bound with what went out
    AxWinsockSetCommTimeouts({0, 0, 0, 0, 300});
    const std::vector<uint8_t> big(64 << 20, 0x32);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(AxWinsockWrite(s, big.data(), static_cast<uint32_t>(big.size()), &n));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, big.size());
}

TEST(Winsock, ConnectFailuresAndBadSockets)
{
    const AxSocket s = AxWinsockCreate();
    ASSERT_NE(s, kInvalidAxSocket);
    EXPECT_FALSE(AxWinsockConnect(s, "", 9100));
    EXPECT_EQ(AxWinsockGetLastError(), WSAEINVAL);
    AxWinsockClose(s);

    uint8_t b = 0;
    uint32_t n = 5;
    EXPECT_FALSE(AxWinsockRead(kInvalidAxSocket, &b, 1, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(AxWinsockWrite(s, &b, 1, &n)) << "closed";
    EXPECT_FALSE(AxWinsockConnect(s, "127.0.0.1", 9100));
    EXPECT_TRUE(AxWinsockDrain(s));
    EXPECT_EQ(AxWinsockStartupCount(), 0);
}

} // namespace
