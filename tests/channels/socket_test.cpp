// Sockets: bounded connect, no SIGPIPE, timed sends and reads, drain.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/socket.h"
#include "tests/support/isolate.h"

using namespace std::chrono_literals;

namespace {

// Runs the plat socket calls over real loopback TCP and socket pairs, checking both the results
// and the errno they leave. Fd owns a descriptor and closes it at scope end, which two of the TCP
// tests use to make a listener or a peer vanish. Time-out tests put a scaled or manual clock in
// place through ScopedClock, so their waits count on that clock and take little real time.
struct Fd {
    int fd = -1;
    Fd(int f = -1) : fd(f) {}
    ~Fd() { plat::CloseSocket(fd); }
    // A copy would close the same number twice, and the second close could hit a descriptor opened
    // since.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

TEST(Sockets, ConnectIsBoundedWhenThePeerNeverAnswers)
{
    // A listener that never accepts and has a full queue drops further handshakes: the connect
    // would hang for minutes without a bound. The clock runs 50 times fast: 20 s pass in 400 ms.
    uint16_t port = 0;
    Fd listener(plat::TcpListen("127.0.0.1", 0, 0, &port));
    ASSERT_GE(listener.fd, 0);
    Fd first(plat::TcpSocket());
    // The kernel completes this handshake without an Accept, which fills the queue. It runs before
    // the fast clock, under which 2000 ms would be only 40 ms of real time.
    ASSERT_EQ(plat::TcpConnect(first.fd, "127.0.0.1", port, 2000), 0) << "the queue takes one";

    plat::ScaledClock fast(50);
    plat::ScopedClock scoped(fast);
    Fd second(plat::TcpSocket());
    const uint64_t start = fast.NowMs();
    const auto realStart = std::chrono::steady_clock::now();
    // TcpConnect returns the error code itself, while Send and Recv return -1 and set errno.
    EXPECT_EQ(plat::TcpConnect(second.fd, "127.0.0.1", port), ETIMEDOUT);
    const uint64_t took = fast.NowMs() - start;
    EXPECT_GE(took, plat::kDefaultConnectTimeoutMs);
    EXPECT_LT(took, plat::kDefaultConnectTimeoutMs + 5000) << "100 ms of real slack for a busy machine";
    // Measured in real time: a bound that ignored the scaled clock would take 20 s and fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, 5s);
}

TEST(Sockets, ConnectFailuresAreReported)
{
    uint16_t port = 0;
    {
        // Port 0 lets the system choose; the scope's end closes the listener, so the connect below
        // is refused.
        Fd probe(plat::TcpListen("127.0.0.1", 0, 1, &port)); // a port that was free a moment ago
    }
    Fd s(plat::TcpSocket());
    EXPECT_EQ(plat::TcpConnect(s.fd, "127.0.0.1", port, 2000), ECONNREFUSED);
    Fd t(plat::TcpSocket());
    EXPECT_EQ(plat::TcpConnect(t.fd, "", port, 2000), EINVAL) << "no name, no address";
    uint32_t addr = 0;
    EXPECT_TRUE(plat::ResolveIPv4("localhost", addr));
    EXPECT_EQ(addr, htonl(0x7F000001));
    EXPECT_EQ(plat::TcpListen("not-an-address", 0, 1, nullptr), -1);
}

TEST(Sockets, PeerThatClosedGivesErrorsNotSignals)
{
    // TCP: the first send after the close may still be taken; later ones fail with EPIPE or
    // ECONNRESET, and the process lives on (SIGPIPE would end it).
    uint16_t port = 0;
    Fd listener(plat::TcpListen("127.0.0.1", 0, 1, &port));
    Fd client(plat::TcpSocket());
    ASSERT_EQ(plat::TcpConnect(client.fd, "127.0.0.1", port, 2000), 0);
    {
        Fd server(plat::Accept(listener.fd, 2000));
        ASSERT_GE(server.fd, 0);
    }
    long rc = 0;
    // The pauses give the peer's reset time to arrive; the loop stops at the first failing send.
    for (int i = 0; i < 50 && rc >= 0; ++i) {
        rc = plat::Send(client.fd, "abc", 3, 1000);
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << strerror(errno);
    EXPECT_TRUE(plat::IsDeviceGone(errno)) << "a peer that closed is a device gone";

    int pair[2];
    ASSERT_TRUE(plat::SocketPair(pair));
    // Closed by hand and not given to an Fd, which would close the same number again.
    plat::CloseSocket(pair[1]);
    Fd a(pair[0]);
    EXPECT_EQ(plat::Send(a.fd, "x", 1, 1000), -1);
    EXPECT_EQ(errno, EPIPE);
    char c;
    EXPECT_EQ(plat::Recv(a.fd, &c, 1), 0) << "the peer closed";
}

TEST(Sockets, SendToAPeerThatStopsReadingEndsAtItsBound)
{
    int pair[2];
    ASSERT_TRUE(plat::SocketPair(pair));
    // b stays open but never reads; if it were closed, the send would fail with EPIPE instead of
    // timing out.
    Fd a(pair[0]), b(pair[1]);
    plat::ScaledClock fast(100);
    plat::ScopedClock scoped(fast);
    const std::vector<uint8_t> big(8 << 20, 0x41);
    const uint64_t start = fast.NowMs();
    // A time-out after partial progress returns the bytes taken, so a positive result alone does
    // not mean that everything went out.
    const long sent = plat::Send(a.fd, big.data(), big.size(), 1000);
    EXPECT_GT(sent, 0);
    EXPECT_LT(static_cast<size_t>(sent), big.size());
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_GE(fast.NowMs() - start, 1000u);
}

TEST(Sockets, WaitsDrainAndEndOfStream)
{
    int pair[2];
    ASSERT_TRUE(plat::SocketPair(pair));
    Fd a(pair[0]), b(pair[1]);
    plat::ManualClock frozen;
    {
        plat::ScopedClock scoped(frozen);
        EXPECT_EQ(plat::WaitReadable(a.fd, 0), 0);
        // The real 20 ms lets the wait below begin first. Had the clock moved before it, the full
        // 250 would still be ahead with nothing left to advance it.
        std::thread later([&] {
            std::this_thread::sleep_for(20ms);
            frozen.Advance(250);
        });
        EXPECT_EQ(plat::WaitReadable(a.fd, 250), 0) << "ends when the clock says so";
        later.join();
    }
    const std::vector<uint8_t> junk(5000, 0x55);
    ASSERT_EQ(plat::Send(b.fd, junk.data(), junk.size(), 1000), 5000);
    EXPECT_EQ(plat::WaitReadable(a.fd, 1000), 1);
    EXPECT_EQ(plat::Drain(a.fd), 5000u);
    char c;
    // An empty but open stream gives -1 with EAGAIN; 0 is kept for a closed peer.
    EXPECT_EQ(plat::Recv(a.fd, &c, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(plat::WaitWritable(a.fd, 0), 1);
}

TEST(Sockets, UnixPathThatDoesNotFitIsRefused)
{
    // The 120 characters alone exceed the 108 bytes Linux has for a socket path, however short the
    // directory is.
    const std::string tooLong = krvtest::TestDir() + "/" + std::string(120, 's');
    EXPECT_EQ(plat::UnixListen(tooLong, 1), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(plat::UnixConnect(tooLong), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

} // namespace
