// The server role's image port held by another user's program before the enable: the scanner's
// images would go to that program, so the enable fails (111) and the administrator hears the port
// and who holds it, in the system log as on the debugger output, once per open. Once the port is
// free the enable takes it and the images come.
#include "tests/scanner/scanner_fixture.h"

#include "tests/support/other_user.h"
#include "tests/support/system_log.h"

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace chktest {
namespace {

// A program of user `uid` listening on TCP port 9000 on every address (IPv4, or IPv6 that takes
// IPv4 as well), from its construction until its destruction.
class PortHolder {
public:
    PortHolder(uid_t uid, bool ipv6)
    {
        int ready[2], release[2];
        if (pipe(ready) != 0)
            return;
        if (pipe(release) != 0) {
            close(ready[0]);
            close(ready[1]);
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            // the child: nothing but system calls after the fork of a threaded process
            close(ready[0]);
            close(release[1]);
            if (!krvtest::BecomeUser(uid))
                _exit(100);
            const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
            const int one = 1; // as a server does: the port's connections closed lately hold no bind
            int ok = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0;
            if (ok && ipv6) {
                const int no = 0;
                sockaddr_in6 a{};
                a.sin6_family = AF_INET6;
                a.sin6_port = htons(9000);
                a.sin6_addr = in6addr_any;
                ok = setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no) == 0 &&
                     bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
            } else if (ok) {
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(9000);
                a.sin_addr.s_addr = htonl(INADDR_ANY);
                ok = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
            }
            ok = ok && listen(fd, 1) == 0;
            const char c = ok ? 'y' : 'n';
            if (write(ready[1], &c, 1) != 1)
                _exit(101);
            char end = 0;
            while (read(release[0], &end, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        m_release = release[1];
        char c = 0;
        m_listening = m_pid > 0 && read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
    }
    ~PortHolder()
    {
        if (m_release >= 0)
            close(m_release);
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
    }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    bool Listening() const { return m_listening; }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_listening = false;
};

bool HasAccount(uid_t uid)
{
    return getpwuid(uid) != nullptr;
}

TEST_F(ScannerTest, AnImagePortHeldByAnotherUserFailsTheEnable)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    struct Case {
        const char* what;
        uid_t uid;
        bool ipv6;
        std::string holder; // how the message names the holder
    };
    std::vector<Case> cases = {{"a uid without an account, IPv4", 4711, false, "held by a socket of uid 4711"}};
    if (const passwd* nobody = getpwuid(65534))
        cases.push_back({"an account's uid, IPv6 taking IPv4 as well", 65534, true,
                         "held by a socket of user " + std::string(nobody->pw_name) + " (uid 65534)"});
    ASSERT_FALSE(HasAccount(4711)) << "the test's uid without an account has one here";
    ASSERT_NO_FATAL_FAILURE(Ready(true)); // the port is free now: the enable takes it
    scanner.Close();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        krvtest::SystemLog log;
        {
            PortHolder holder(c.uid, c.ipv6);
            if (!holder.Listening() && c.ipv6) {
                std::printf("IPv6 is not available here: that case is left out\n");
                continue;
            }
            ASSERT_TRUE(holder.Listening());
            ASSERT_EQ(scanner.Open("Scanner1"), OPOS_SUCCESS);
            ASSERT_EQ(scanner.ClaimDevice(3000), OPOS_SUCCESS);
            int32_t data = 0;
            std::u16string text;
            ASSERT_EQ(scanner.DirectIO(2, data, text), OPOS_SUCCESS);
            for (int attempt = 0; attempt < 2; ++attempt) {
                scanner.SetPropertyNumber("DeviceEnabled", 1);
                EXPECT_EQ(scanner.ResultCode(), OPOS_E_FAILURE);
                EXPECT_EQ(scanner.GetPropertyNumber("DeviceEnabled"), 0);
            }
            // said once for the open, naming the device, the port and the holder
            const std::vector<std::string> said = log.Texts();
            ASSERT_EQ(said.size(), 1u) << (said.empty() ? "" : said.back());
            EXPECT_EQ(said[0], "SCANNER1: the check scanner's images cannot be received: TCP port 9000: Address "
                               "already in use, " + c.holder + "; the enable fails (111)");
        }
        // the holder is gone: the same open enables, and the scanner's image comes to it
        ClearEvents();
        scanner.SetPropertyNumber("DeviceEnabled", 1);
        EXPECT_EQ(scanner.ResultCode(), OPOS_SUCCESS);
        ASSERT_TRUE(sim::ImagePeer::Push(9000, {sim::WithHeader(ScanImage())}));
        EXPECT_TRUE(PumpUntil([&] { return Count("status") == 1; }));
        EXPECT_EQ(log.Texts().size(), 1u);
        scanner.Close();
    }
}

} // namespace
} // namespace chktest
