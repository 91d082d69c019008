// A listen on a TCP port that something else holds: the sentence for the administrator says what
// holds it, as the kernel's tables show it, and only a closed connection in TIME_WAIT may be ended
// to free the port, by root alone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/socket.h"
#include "tests/support/tcp_port_use.h"

namespace {

const std::string kTimeWait = "held by a closed connection in TIME_WAIT, which no program holds: the kernel keeps "
                              "it up to 60 s after its socket closed (this one ";

// Listens on `port` on every address as a server does (address reuse): the descriptor, or -1 with
// the errno of the failure in `error`.
int ListenOn(uint16_t port, int& error)
{
    const int fd = plat::TcpListen("0.0.0.0", port, 1, nullptr);
    error = fd < 0 ? errno : 0;
    return fd;
}

// What another user's program leaves on a port (the kernel picks it) and how the refusal names it;
// the listen is refused to root and to a third user alike.
TEST(PortInUse, TheRefusalSaysWhatHoldsThePort)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other users";
    struct Case {
        const char* what;
        krvtest::PortHolder::How how; // kListening for the TIME_WAIT case, which has no holder left
        bool timeWait;
        std::string holder; // the sentence after "TCP port N: Address already in use, "
    };
    const Case cases[] = {
        {"a listening socket", krvtest::PortHolder::kListening, false, "held by a socket of uid 4711"},
        {"a connection", krvtest::PortHolder::kConnected, false, "held by a socket of uid 4711 in state ESTABLISHED"},
        {"a socket only bound, which the tables do not list", krvtest::PortHolder::kBound, false,
         "held by a socket bound to it that neither listens nor is connected (the kernel's tables name no owner for "
         "it)"},
        {"a closed connection in TIME_WAIT", krvtest::PortHolder::kListening, true, kTimeWait},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<krvtest::PortHolder> holder;
        uint16_t port = 0;
        if (c.timeWait) {
            port = krvtest::LeaveTimeWait(4711, 0);
        } else {
            holder = std::make_unique<krvtest::PortHolder>(4711, 0, c.how);
            port = holder->Port();
        }
        ASSERT_NE(port, 0);
        const std::string expected = "TCP port " + std::to_string(port) + ": Address already in use, " + c.holder;
        int error = 0;
        EXPECT_EQ(ListenOn(port, error), -1);
        EXPECT_EQ(error, EADDRINUSE);
        const std::string said = plat::TcpListenFailure(port, error);
        EXPECT_EQ(said.substr(0, expected.size()), expected) << said;
        if (c.timeWait) // "(this one 60 s more)": the time left, as the kernel counts it
            EXPECT_NE(said.find(" s more)", expected.size()), std::string::npos) << said;
        else
            EXPECT_EQ(said, expected);
        EXPECT_TRUE(krvtest::AsUser(4712, [&] {
            int e = 0;
            return ListenOn(port, e) == -1 && e == EADDRINUSE &&
                   plat::TcpListenFailure(port, e).substr(0, expected.size()) == expected;
        }));
    }
}

// Another user's TIME_WAIT holds a port: a user without CAP_NET_ADMIN cannot end it; root ends it and
// listens. A program's connection and a socket only bound are never ended.
TEST(PortInUse, RootEndsATimeWaitAndNothingElse)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other users";
    const uint16_t port = krvtest::LeaveTimeWait(4711, 0);
    ASSERT_NE(port, 0);
    EXPECT_TRUE(krvtest::AsUser(4712, [&] { return plat::EndTimeWaits(port) == -1 && errno == EPERM; }));
    EXPECT_TRUE(krvtest::TimeWaitOn(port));

    const int ended = plat::EndTimeWaits(port);
    if (ended == -1 && errno == EOPNOTSUPP)
        GTEST_SKIP() << "this kernel does not end a TIME_WAIT early (sock_diag's SOCK_DESTROY)";
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(krvtest::TimeWaitOn(port));
    int error = 0;
    const int fd = ListenOn(port, error);
    EXPECT_GE(fd, 0) << plat::TcpListenFailure(port, error);
    plat::CloseSocket(fd);

    for (const auto how : {krvtest::PortHolder::kConnected, krvtest::PortHolder::kBound}) {
        krvtest::PortHolder holder(4711, 0, how);
        ASSERT_NE(holder.Port(), 0);
        const std::vector<unsigned> before = krvtest::TcpStatesOn(holder.Port());
        EXPECT_EQ(plat::EndTimeWaits(holder.Port()), 0);
        EXPECT_EQ(krvtest::TcpStatesOn(holder.Port()), before);
        EXPECT_EQ(ListenOn(holder.Port(), error), -1);
    }
}

} // namespace
