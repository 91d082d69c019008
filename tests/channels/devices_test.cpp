// Device names: the device folder, the COMn fallback, fixed buffers, USB printing-class discovery.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/devices.h"
#include "platform/usb_pipe.h"
#include "platform/socket.h"
#include "sim/simulator.h"
#include "tests/support/isolate.h"

namespace fs = std::filesystem;

namespace {

TEST(DeviceNames, ResolutionTable)
{
    const std::string dev = plat::DevicesFolder();
    ASSERT_FALSE(dev.empty());
    // The targets don't matter, since the resolver returns the link's own path and not what it
    // leads to.
    fs::create_symlink("/dev/null", dev + "/com3");
    fs::create_symlink("/dev/null", dev + "/com12");

    struct Case {
        const char* name;
        bool ok;
        std::string path;
    };
    const Case cases[] = {
        {"COM3", true, dev + "/com3"},
        {"com3", true, dev + "/com3"},
        {"\\\\.\\COM12", true, dev + "/com12"},
        {"COM4", true, "/dev/ttyS3"},      // no link: the system's port
        {"\\\\.\\COM11", true, "/dev/ttyS10"},
        {"COM256", true, "/dev/ttyS255"},
        {"drawer1", true, dev + "/drawer1"}, // a device opened by name
        {"COM0", true, dev + "/COM0"},     // not a port number: a plain name
        {"COM03", true, dev + "/COM03"},
        {"/dev/ttyUSB0", true, "/dev/ttyUSB0"},
        {"", false, ""},
        {"..", false, ""},
        {"a/b", false, ""},
        {"..\\x", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with a value no case expects, to show that a refused name also clears the path.
        std::string path = "stale";
        EXPECT_EQ(plat::ResolveDeviceName(c.name, path), c.ok);
        EXPECT_EQ(path, c.path);
    }
    // These need no link, as only the text is parsed. 0 means that the name is no port, which is
    // also the answer when anything follows the digits.
    EXPECT_EQ(plat::ComPortNumber("COM256"), 256u);
    EXPECT_EQ(plat::ComPortNumber("cOm9"), 9u);
    EXPECT_EQ(plat::ComPortNumber("COM"), 0u);
    EXPECT_EQ(plat::ComPortNumber("COM1x"), 0u);
    EXPECT_EQ(plat::ComPortNumber("LPT1"), 0u);
}

TEST(DeviceNames, PathThatDoesNotFitIsNeverTruncated)
{
    const std::string dev = plat::DevicesFolder();
    std::string full;
    ASSERT_TRUE(plat::ResolveDeviceName("drawer", full));
    // One more than the length leaves room for the terminator and is the smallest size that works.
    // The second buffer takes all the characters but not the terminator, and must be refused.
    std::vector<char> exact(full.size() + 1, 'x');
    ASSERT_TRUE(plat::ResolveDeviceName("drawer", exact.data(), exact.size()));
    EXPECT_EQ(std::string(exact.data()), full);
    std::vector<char> shortBuf(full.size(), 'x');
    EXPECT_FALSE(plat::ResolveDeviceName("drawer", shortBuf.data(), shortBuf.size()));
    EXPECT_EQ(shortBuf[0], '\0') << "the buffer holds nothing, not a cut path";
}

TEST(DeviceNames, NoFolderLeavesOnlyTheSystemPorts)
{
    // Copied before the variable is removed, so that the folder can be put back for later tests.
    // The checks in between are EXPECTs, which carry on after a failure, so the restore is still
    // reached.
    const std::string saved = plat::DevicesFolder();
    unsetenv("KRV_DEVICES");
    std::string path;
    EXPECT_TRUE(plat::ResolveDeviceName("COM2", path));
    EXPECT_EQ(path, "/dev/ttyS1");
    EXPECT_FALSE(plat::ResolveDeviceName("drawer1", path));
    setenv("KRV_DEVICES", saved.c_str(), 1);
}

// A sysfs tree in the shape of the kernel's (see sim::WriteFakeSysfsPrinter).
class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = krvtest::TestDir() + "/sys";
        fs::create_directories(root + "/class/usbmisc");
        setenv("KRV_SYSFS_ROOT", root.c_str(), 1);
    }
    // The usb link is made by some tests only, and remove does not mind a missing one. Left in
    // place, it would turn the node of a printer found by a later test into that link.
    void TearDown() override
    {
        unsetenv("KRV_SYSFS_ROOT");
        fs::remove_all(root);
        fs::remove(plat::DevicesFolder() + "/usb");
    }
    // A failed ASSERT here returns from this helper only; the calling test goes on and is marked
    // as failed.
    void AddPrinter(unsigned index, const std::string& vid, const std::string& pid)
    {
        ASSERT_TRUE(sim::WriteFakeSysfsPrinter(root, index, vid, pid));
    }
    std::string root;
};

TEST_F(FakeSysfs, DiscoversPrintersByIdInIndexOrder)
{
    // Index 10 is added before 2, and lp10 also comes before lp2 when sorted as text, so only a
    // numeric sort gives the expected order.
    AddPrinter(10, "0a1b", "00C2");
    AddPrinter(2, "1234", "5678");
    AddPrinter(3, "zz", "0001");   // unreadable id: left out
    AddPrinter(4, "12345", "0001"); // too long: left out
    fs::create_directories(root + "/class/usbmisc/hiddev0");
    const auto found = plat::FindUsbPrinters();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].index, 2u);
    EXPECT_EQ(found[0].id, "vid_1234&pid_5678");
    EXPECT_EQ(found[0].node, "/dev/usb/lp2");
    EXPECT_EQ(found[0].path, "/dev/usb/lp2#vid_1234&pid_5678");
    EXPECT_EQ(found[1].index, 10u);
    EXPECT_EQ(found[1].vendor, 0x0a1b);
    EXPECT_EQ(found[1].product, 0x00c2);
    EXPECT_EQ(found[1].id, "vid_0a1b&pid_00c2");

    // a caller whose buffer takes only the shorter path skips the longer one
    const size_t fits = found[0].path.size();
    // The limit counts characters without a terminator and is inclusive. The lp2 path has 30 and
    // the lp10 path 31, so a limit of 30 keeps the first and 29 keeps none.
    const auto limited = plat::FindUsbPrinters(fits);
    ASSERT_EQ(limited.size(), 1u);
    EXPECT_EQ(limited[0].index, 2u);
    EXPECT_TRUE(plat::FindUsbPrinters(fits - 1).empty());
}

TEST_F(FakeSysfs, MissingTreeFindsNothing)
{
    setenv("KRV_SYSFS_ROOT", (root + "/nowhere").c_str(), 1);
    EXPECT_TRUE(plat::FindUsbPrinters().empty());
}

TEST_F(FakeSysfs, StandInSocketServesBothPipes)
{
    AddPrinter(0, "1234", "5678");
    const std::string sock = krvtest::TestDir() + "/usb.sock";
    const int listener = plat::UnixListen(sock, 4);
    ASSERT_GE(listener, 0);
    // With this link in the device folder the printer's node becomes the link instead of
    // /dev/usb/lp0, while its id still comes from the sysfs tree.
    fs::create_symlink(sock, plat::DevicesFolder() + "/usb");

    const auto found = plat::FindUsbPrinters();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].node, plat::DevicesFolder() + "/usb");
    // The connection completes in the listener's queue before anyone accepts it, so one thread can
    // open first and accept afterwards.
    const int fd = plat::OpenUsbInterface(found[0].path + "\\PIPE01");
    ASSERT_GE(fd, 0) << strerror(errno);
    const int peer = plat::Accept(listener, 2000);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(plat::Send(fd, "\x1b\x76", 2, 1000), 2);
    char got[2] = {};
    ASSERT_EQ(plat::WaitReadable(peer, 2000), 1);
    EXPECT_EQ(plat::Recv(peer, got, 2), 2);
    EXPECT_EQ(std::string(got, 2), "\x1b\x76");
    plat::CloseSocket(fd);
    plat::CloseSocket(peer);
    plat::CloseSocket(listener);

    // The id and the pipe suffix are not part of the file name: the node before the # is what is
    // opened, and its absence gives ENOENT.
    EXPECT_EQ(plat::OpenUsbInterface(krvtest::TestDir() + "/none#vid_1234&pid_5678\\PIPE00"), -1);
    EXPECT_EQ(errno, ENOENT);
}

// The stand-in's peer leaves (the printer unplugged): the pipe's calls say the device is gone;
// once the stand-in is there again the same interface path opens.
TEST_F(FakeSysfs, PipeOfADeviceGoneFailsAsGoneAndOpensOnItsReturn)
{
    AddPrinter(0, "1234", "5678");
    const std::string sock = krvtest::TestDir() + "/usb.sock";
    int listener = plat::UnixListen(sock, 4);
    ASSERT_GE(listener, 0);
    fs::create_symlink(sock, plat::DevicesFolder() + "/usb");
    const auto found = plat::FindUsbPrinters();
    ASSERT_EQ(found.size(), 1u);
    auto pipe = plat::UsbPipePort::Open(found[0].path);
    ASSERT_NE(pipe, nullptr) << strerror(errno);
    const int peer = plat::Accept(listener, 2000);
    ASSERT_GE(peer, 0);
    // Closing the peer breaks the open pipe. Closing the listener and removing its socket file
    // also make a new open fail, as checked further down.
    plat::CloseSocket(peer);
    plat::CloseSocket(listener);
    fs::remove(sock);

    pipe->SetTimeouts({0, 0, 2000, 0, 2000});
    uint8_t b = 0x10;
    uint32_t n = 0;
    // The read must report failure here; a success with 0 bytes would look like a time-out.
    EXPECT_FALSE(pipe->Read(&b, 1, n));
    EXPECT_TRUE(pipe->DeviceGone()) << strerror(pipe->LastError());
    EXPECT_FALSE(pipe->Write(&b, 1, n));
    EXPECT_TRUE(pipe->DeviceGone()) << strerror(pipe->LastError());
    EXPECT_EQ(plat::UsbPipePort::Open(found[0].path), nullptr) << "removed";

    // The link in the device folder was left alone, so the path found before the loss leads to the
    // new socket without another search.
    listener = plat::UnixListen(sock, 4);
    ASSERT_GE(listener, 0);
    auto again = plat::UsbPipePort::Open(found[0].path);
    ASSERT_NE(again, nullptr) << strerror(errno);
    plat::CloseSocket(listener);
}

} // namespace
