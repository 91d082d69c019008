// The server role's image port held by another user's program before the enable: the scanner's
// images would go to that program, so the enable fails (111) and the administrator hears the port
// and who holds it, in the system log as on the debugger output, once per open. Once the port is
// free the enable takes it and the images come. A closed connection in TIME_WAIT that another user
// left on the port does not keep root's enable off.
#include "tests/scanner/scanner_fixture.h"

#include "platform/socket.h"

#include "tests/support/other_user.h"
#include "tests/support/system_log.h"
#include "tests/support/tcp_port_use.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>

namespace chktest {
namespace {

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
        krvtest::PortHolder::How how;
        bool ipv6;
        std::string holder; // how the message names the holder
    };
    std::vector<Case> cases = {
        {"a uid without an account, IPv4", 4711, krvtest::PortHolder::kListening, false,
         "held by a socket of uid 4711"},
        // without address reuse, a socket that only holds the port, or a connection from it, keeps
        // the enable's listen off as well; the kernel's tables do not list the first
        {"a socket only bound", 4711, krvtest::PortHolder::kBound, false,
         "held by a socket bound to it that neither listens nor is connected (the kernel's tables name no owner "
         "for it)"},
        {"a connection from the port", 4711, krvtest::PortHolder::kConnected, false,
         "held by a socket of uid 4711 in state ESTABLISHED"}};
    if (const passwd* nobody = getpwuid(65534))
        cases.push_back({"an account's uid, IPv6 taking IPv4 as well", 65534, krvtest::PortHolder::kListening, true,
                         "held by a socket of user " + std::string(nobody->pw_name) + " (uid 65534)"});
    ASSERT_FALSE(HasAccount(4711)) << "the test's uid without an account has one here";
    ASSERT_NO_FATAL_FAILURE(Ready(true)); // the port is free now: the enable takes it
    scanner.Close();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        krvtest::SystemLog log;
        {
            krvtest::PortHolder holder(c.uid, 9000, c.how, c.ipv6);
            if (holder.Port() == 0 && c.ipv6) {
                std::printf("IPv6 is not available here: that case is left out\n");
                continue;
            }
            ASSERT_EQ(holder.Port(), 9000);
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

// Another user's socket bound to the port without address reuse connected to a listener of its own
// and closed first: its TIME_WAIT would refuse every listen on the port for 60 s, and the user could
// renew it at will. Root's enable ends it and takes the port; the images come.
TEST_F(ScannerTest, ATimeWaitOnTheImagePortDoesNotFailTheEnable)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    // however the test ends, the next test finds the port as this one did
    struct PortLeftFree {
        ~PortLeftFree() { krvtest::WaitUntil([] { return !krvtest::TimeWaitOn(9000); }, std::chrono::seconds(61)); }
    } portLeftFree;
    // whether this kernel lets root end a TIME_WAIT early, tried on a port of the test's own
    const uint16_t probe = krvtest::LeaveTimeWait(4711, 0);
    ASSERT_NE(probe, 0);
    const bool kernelEndsTimeWaits = !(plat::EndTimeWaits(probe) == -1 && errno == EOPNOTSUPP);

    ASSERT_EQ(krvtest::LeaveTimeWait(4711, 9000), 9000) << "no TIME_WAIT on port 9000";
    krvtest::SystemLog log;
    ASSERT_EQ(scanner.Open("Scanner1"), OPOS_SUCCESS);
    ASSERT_EQ(scanner.ClaimDevice(3000), OPOS_SUCCESS);
    int32_t data = 0;
    std::u16string text;
    ASSERT_EQ(scanner.DirectIO(2, data, text), OPOS_SUCCESS);
    scanner.SetPropertyNumber("DeviceEnabled", 1);
    if (!kernelEndsTimeWaits) {
        // the refusal says what holds the port
        EXPECT_EQ(scanner.ResultCode(), OPOS_E_FAILURE);
        const std::vector<std::string> said = log.Texts();
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find("9000: Address already in use, held by a closed connection in TIME_WAIT, which no "
                               "program holds: the kernel keeps it up to 60 s after its socket closed (this one "),
                  std::string::npos)
            << said[0];
        GTEST_SKIP() << "this kernel does not let root end a TIME_WAIT early (sock_diag's SOCK_DESTROY)";
    }
    ASSERT_EQ(scanner.ResultCode(), OPOS_SUCCESS) << (log.Texts().empty() ? "" : log.Texts().back());
    EXPECT_FALSE(krvtest::TimeWaitOn(9000));
    ASSERT_TRUE(sim::ImagePeer::Push(9000, {sim::WithHeader(ScanImage())}));
    EXPECT_TRUE(PumpUntil([&] { return Count("status") == 1; }));
    EXPECT_TRUE(log.Texts().empty());
}

} // namespace
} // namespace chktest
