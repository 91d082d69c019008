// The printer's serial port is its own while it is claimed: another program that holds the device
// makes the claim fail with a trace line naming the device and the holder, and while the printer
// holds it nobody else opens it.
#include "tests/claim/claim_fixture.h"

#include "platform/devices.h"
#include "tests/kobjects/child.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace claimtest {
namespace {

TEST_F(ClaimTest, PortHeldByAnotherProgramFailsTheClaimClearly)
{
    MakeEntry(9);
    std::string device;
    ASSERT_TRUE(plat::ResolveDeviceName(kPort, device));

    // another program holds the device as a careful terminal program does: open and lock
    krvtest::Child other([&](krvtest::Child& self) {
        const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0)
            return 1;
        self.Ready();
        self.AwaitGo();
        return 0;
    });
    ASSERT_TRUE(other.WaitReady());

    // the handle manager's lines too
    printers.push_back(std::make_unique<P>(opentest::CapturedTrace::With("!ALL,T_Dev_prt,T_SysWide")));
    P* p = printers.back().get();
    ASSERT_EQ(p->OpenService("POSPrinter", "Printer1"), OPOS_SUCCESS);

    EXPECT_EQ(p->Claim(1000), OPOS_E_FAILURE);
    EXPECT_EQ(p->Claimed.load(), 0);
    EXPECT_EQ(PortOpenCount(), 0);
    EXPECT_TRUE(ClaimIsFree());
    const std::string text = trace.Text();
    EXPECT_NE(text.find(" Dev_Ptr : Claim: No device connect -\n"), std::string::npos);
    const size_t line = text.find(" : Get : RS232 open failed: COM6 at ");
    ASSERT_NE(line, std::string::npos) << text;
    const std::string failure = text.substr(line, text.find('\n', line) - line);
    EXPECT_NE(failure.find(device), std::string::npos) << failure;
    EXPECT_NE(failure.find("Device or resource busy, held by process "), std::string::npos) << failure;

    // the other program lets go: the claim succeeds, and now the device is ours alone
    other.Go();
    EXPECT_EQ(other.Reap(), 0);
    EXPECT_EQ(p->Claim(1000), OPOS_SUCCESS);
    krvtest::Child late([&](krvtest::Child&) {
        const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return errno == EBUSY ? 0 : 2; // kept out by the terminal's exclusive mark
        return flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1;
    });
    EXPECT_EQ(late.Reap(), 0) << "a second program got the claimed printer's port";
    EXPECT_EQ(p->Release(), OPOS_SUCCESS);
    EXPECT_EQ(PortOpenCount(), 0);

    // released: the port is free for others again
    krvtest::Child after([&](krvtest::Child&) {
        const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1;
    });
    EXPECT_EQ(after.Reap(), 0);
}

// A port that does not open fails the claim with 111, and the trace says why at level 1, the only
// level this trace lets through: the COM name, the device (and where a link points), the system's
// reason; a COM name without a link says in the same line that its link is missing and what the
// device it fell back to answered.
TEST_F(ClaimTest, APortThatDoesNotOpenIsTracedAtTheErrorLevel)
{
    const std::string devices = plat::DevicesFolder();
    const std::string nowhere = devices + "/nothing-here";
    ASSERT_EQ(symlink(nowhere.c_str(), (devices + "/com7").c_str()), 0);
    const struct {
        const char* port;
        std::vector<std::string> says;
        std::string notSaid;
    } cases[] = {
        {"COM7",
         {" : Get : RS232 open failed: COM7 at " + devices + "/com7 (" + nowhere +
          "): No such file or directory\n"},
         " : Get : RS232 COM7 "},
        {"COM200",
         {" : Get : RS232 open failed: COM200: no link com200 in " + devices +
          " (a simulator or a real device's link makes it), and its fallback /dev/ttyS199: No such file or "
          "directory\n"},
         " : Get : RS232 COM200 has no link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        opentest::MakePrinterEntry("Printer2", 9, c.port);
        printers.push_back(std::make_unique<P>(opentest::CapturedTrace::With("ALL", "1")));
        P* p = printers.back().get();
        ASSERT_EQ(p->OpenService("POSPrinter", "Printer2"), OPOS_SUCCESS);
        trace.Clear();
        EXPECT_EQ(p->Claim(1000), OPOS_E_FAILURE);
        EXPECT_EQ(p->ResultCodeExtended.load(), 0);
        const std::string text = trace.Text();
        for (const std::string& line : c.says)
            EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
        EXPECT_EQ(text.find(c.notSaid), std::string::npos) << text;
        p->Close();
    }
}

} // namespace
} // namespace claimtest
