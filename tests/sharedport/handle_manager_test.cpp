// The system-wide handle record: shared between processes, 32 slots kept in order, slots of ended
// processes freed, the record's mutex recovered from a holder that was killed; serial port naming;
// the USB search; TCP channels connected outside the mutex.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "comm/channel.h"
#include "comm/handle_manager.h"
#include "comm/winsock.h"
#include "platform/clock.h"
#include "platform/kernel_object.h"
#include "platform/socket.h"
#include "sim/simulator.h"
#include "tests/sharedport/fakes.h"
#include "tests/support/isolate.h"

using namespace std::chrono_literals;

namespace {

std::vector<SyswideSlot> Slots()
{
    uint32_t maximum = 0;
    std::vector<SyswideSlot> slots;
    EXPECT_TRUE(GetSyswideHandleManager().Snapshot(maximum, slots));
    EXPECT_EQ(maximum, 32u);
    return slots;
}

std::vector<uint32_t> PortsOf(const std::vector<SyswideSlot>& slots)
{
    std::vector<uint32_t> ports;
    for (const auto& s : slots)
        ports.push_back(s.portNumber);
    return ports;
}

// A pipe the two processes talk over: one byte per message.
struct Pipe
{
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fd), 0); }
    ~Pipe()
    {
        close(fd[0]);
        close(fd[1]);
    }
    void Put(char c) { EXPECT_EQ(write(fd[1], &c, 1), 1); }
    char Take()
    {
        char c = 0;
        return read(fd[0], &c, 1) == 1 ? c : '\0';
    }
};

// Runs `body` in a child process; its result is the child's exit code.
template <class F> pid_t Fork(F body)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    return pid;
}

int Reap(pid_t pid)
{
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class HandleManager : public ::testing::Test
{
  protected:
    krvtest::FakePorts fakes;
    SyswideHandleManager& hm = GetSyswideHandleManager();
};

TEST_F(HandleManager, TheRecordIsSharedAndASlotOfAnEndedProcessIsFreed)
{
    const plat::Handle a = hm.Get(1, kProtocolDTR, "");
    const plat::Handle b = hm.Get(2, kProtocolXON, "");
    ASSERT_NE(a, plat::kInvalidHandle);
    ASSERT_NE(b, plat::kInvalidHandle);
    const uint32_t self = static_cast<uint32_t>(getpid());

    Pipe toParent, toChild;
    const pid_t child = Fork([&] {
        // the child sees the parent's two slots unchanged and takes one of its own
        uint32_t maximum = 0;
        std::vector<SyswideSlot> slots;
        if (!hm.Snapshot(maximum, slots) || slots.size() != 2 || slots[0].processId != self ||
            slots[0].handle != a || slots[1].handle != b || slots[1].protocol != kProtocolXON)
            return 1;
        if (hm.Get(3, kProtocolRTS, "") == plat::kInvalidHandle)
            return 2;
        toParent.Put('r');
        toChild.Take(); // ends without giving its slot back
        return 0;
    });
    ASSERT_EQ(toParent.Take(), 'r');
    auto slots = Slots();
    ASSERT_EQ(slots.size(), 3u);
    EXPECT_EQ(PortsOf(slots), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(slots[2].processId, static_cast<uint32_t>(child));
    EXPECT_EQ(slots[2].secondHandle, plat::kInvalidHandle);

    toChild.Put('x');
    EXPECT_EQ(Reap(child), 0);
    EXPECT_EQ(PortsOf(Slots()), (std::vector<uint32_t>{1, 2})) << "the ended process's slot is free again";
    hm.Release(a);
    hm.Release(b);
    EXPECT_TRUE(Slots().empty());
}

TEST_F(HandleManager, ThirtyTwoSlotsThenNone)
{
    std::vector<plat::Handle> held;
    for (uint32_t port = 101; port <= 132; ++port) {
        held.push_back(hm.Get(port, kProtocolDTR, ""));
        ASSERT_NE(held.back(), plat::kInvalidHandle) << port;
    }
    const size_t opens = fakes.Opened().size();
    EXPECT_EQ(hm.Get(133, kProtocolDTR, ""), plat::kInvalidHandle);
    EXPECT_EQ(fakes.Opened().size(), opens) << "nothing is opened without a slot";
    EXPECT_EQ(Slots().size(), 32u);
    for (plat::Handle h : held)
        hm.Release(h);
    EXPECT_TRUE(Slots().empty());
}

TEST_F(HandleManager, ReleaseKeepsTheOrderAndIgnoresForeignHandles)
{
    const size_t before = plat::HandleCount();
    const plat::Handle a = hm.Get(4, kProtocolDTR, "");
    const plat::Handle b = hm.Get(5, kProtocolDTR, "");
    const plat::Handle c = hm.Get(6, kProtocolDTR, "");
    hm.Release(b);
    auto slots = Slots();
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[0].handle, a);
    EXPECT_EQ(slots[1].handle, c);
    EXPECT_EQ(plat::LookupHandle(b), nullptr) << "the released handle is closed";

    hm.Release(b);       // released already
    hm.Release(0x12345); // never handed out
    hm.Release(plat::kInvalidHandle);
    EXPECT_EQ(Slots().size(), 2u);
    hm.Release(a);
    hm.Release(c);
    EXPECT_EQ(plat::HandleCount(), before);
}

TEST_F(HandleManager, AKilledHolderLeavesNeitherTheMutexNorItsSlotBehind)
{
    const pid_t parent = getpid();
    Pipe toParent;
    // In the child, the open of COM2 hangs while the record's mutex is held.
    plat::SetSerialOpenHook([&](const std::string& name) -> std::shared_ptr<plat::SerialPort> {
        if (getpid() != parent && name == "COM2") {
            toParent.Put('h');
            pause();
        }
        return std::make_shared<plat::FakeSerialPort>();
    });
    const pid_t child = Fork([&] {
        if (hm.Get(1, kProtocolDTR, "") == plat::kInvalidHandle)
            return 1;
        hm.Get(2, kProtocolDTR, "");
        return 2;
    });
    ASSERT_EQ(toParent.Take(), 'h');
    kill(child, SIGKILL);
    EXPECT_EQ(Reap(child), 128 + SIGKILL);

    const plat::Handle h = hm.Get(3, kProtocolDTR, "");
    ASSERT_NE(h, plat::kInvalidHandle) << "the mutex was handed over";
    const auto slots = Slots();
    ASSERT_EQ(slots.size(), 1u) << "the killed process's slot was freed";
    EXPECT_EQ(slots[0].processId, static_cast<uint32_t>(getpid()));
    hm.Release(h);
}

TEST_F(HandleManager, ARecordSpoiltByAnotherProcessIsRepaired)
{
    const plat::Handle a = hm.Get(1, kProtocolDTR, "");
    ASSERT_NE(a, plat::kInvalidHandle);
    // another process wrote nonsense into the header and a slot
    auto section =
        plat::SharedSection::Create(SyswideHandleManager::kSectionName, SyswideHandleManager::kSectionSize);
    ASSERT_NE(section, nullptr);
    auto* words = static_cast<uint32_t*>(section->Data());
    words[0] = 7;
    words[1] = 1000;
    words[2 + 5 * 1] = 0x7FFFFFF0; // a process id that does not exist
    const plat::Handle b = hm.Get(2, kProtocolDTR, "");
    EXPECT_NE(b, plat::kInvalidHandle);
    const auto slots = Slots();
    ASSERT_EQ(slots.size(), 2u) << "every slot of no live process was dropped";
    EXPECT_EQ(slots[0].handle, a);
    EXPECT_EQ(slots[1].handle, b);
    hm.Release(a);
    hm.Release(b);
}

TEST_F(HandleManager, SerialPortNames)
{
    struct Case
    {
        uint32_t port;
        int32_t protocol;
        const char* name; // null: no serial port is opened
    };
    setenv("KRV_SYSFS_ROOT", (krvtest::TestDir() + "/no-sysfs").c_str(), 1); // no USB device
    const Case cases[] = {
        {9, kProtocolDTR, "COM9"},   {11, kProtocolXON, "\\\\.\\COM11"}, {256, kProtocolRTS, "\\\\.\\COM256"},
        {10, kProtocolDTR, nullptr}, // the USB channel whatever the protocol (no device here)
        {0, kProtocolDTR, nullptr},  {257, kProtocolDTR, nullptr},
    };
    for (const auto& c : cases) {
        const size_t opens = fakes.Opened().size();
        const plat::Handle h = hm.Get(c.port, c.protocol, "");
        const auto opened = fakes.Opened();
        if (c.name) {
            ASSERT_EQ(opened.size(), opens + 1) << c.port;
            EXPECT_EQ(opened.back(), c.name);
            EXPECT_NE(h, plat::kInvalidHandle);
            EXPECT_NE(CommPortOf(h), nullptr);
            hm.Release(h);
        } else {
            EXPECT_EQ(opened.size(), opens) << c.port;
            EXPECT_EQ(h, plat::kInvalidHandle);
        }
    }
    fakes.Refuse("COM7");
    EXPECT_EQ(hm.Get(7, kProtocolDTR, ""), plat::kInvalidHandle);
    EXPECT_TRUE(Slots().empty()) << "failed opens take no slot";
}

TEST(UsbIds, MatchIsCaseSensitiveAndTheFirstEntryWins)
{
    EXPECT_STREQ(MatchUsbDeviceId("/dev/usb/lp0#vid_0000&pid_0a03"), "vid_0000&pid_0a03");
    EXPECT_STREQ(MatchUsbDeviceId("\\\\?\\usb#VID_0000&PID_0A03#5&1"), "VID_0000&PID_0A03");
    EXPECT_EQ(MatchUsbDeviceId("\\\\?\\usb#VID_0000&pid_0A03"), nullptr);
    EXPECT_EQ(MatchUsbDeviceId("vid_0000&pid_0c01"), nullptr);
    EXPECT_STREQ(MatchUsbDeviceId("vid_0000&pid_0b04 vid_0000&pid_0a01"), "vid_0000&pid_0a01");
    for (const char* id : g_UsbDeviceIds)
        EXPECT_EQ(std::strlen(id), 17u) << id;
}

// A fake sysfs tree under the test's folder; the device node stands in as a unix socket.
class UsbSearch : public ::testing::Test
{
  protected:
    void SetUp() override { dir = krvtest::TestDir() + "/usb"; }
    std::string dir;
};

TEST_F(UsbSearch, FindsTheFirstPresentDeviceWithAKnownId)
{
    sim::Simulator simulator;
    const std::string root = simulator.AddUsbStandIn(dir, 0x0000, 0x0a05);
    ASSERT_FALSE(root.empty());
    sim::WriteFakeSysfsPrinter(root, 1, "0000", "0c01"); // not ours
    setenv("KRV_SYSFS_ROOT", root.c_str(), 1);

    CUsbComm usb;
    CUsbComm::PathBuffer path{};
    const plat::Handle h = usb.FindDevice(kUsbPrintInterfaceClass, path);
    ASSERT_NE(h, plat::kNoHandle);
    ASSERT_NE(h, plat::kInvalidHandle);
    EXPECT_NE(std::string(path.data()).find("#vid_0000&pid_0a05"), std::string::npos) << path.data();
    plat::CloseHandle(h);
    EXPECT_TRUE(usb.IsDevicePresent(kMakerUsbInterfaceClass, path));
    EXPECT_EQ(usb.FindDevice(plat::GUID{1, 2, 3, {}}, path), plat::kInvalidHandle) << "unknown class";

    sim::WriteFakeSysfsPrinter(root, 0, "0000", "0c02"); // the device becomes a stranger
    EXPECT_EQ(usb.FindDevice(kUsbPrintInterfaceClass, path), plat::kNoHandle);
    EXPECT_STREQ(path.data(), "");
    unsetenv("KRV_SYSFS_ROOT");
}

TEST_F(UsbSearch, AnInterfacePathThatDoesNotFitIsSkipped)
{
    // The device folder is so deep that the interface path fits the 256-byte buffer but not with
    // "\PIPE01" after it. The device node is a plain file here (a socket path could not be that long).
    const std::string devices = getenv("KRV_DEVICES");
    const std::string tail = "/usb#vid_0000&pid_0a01";
    std::string deep = krvtest::TestDir() + "/d";
    while (deep.size() + tail.size() < 240)
        deep += "/dddddddd";
    deep += "/" + std::string(252 - deep.size() - tail.size() - 1, 'e'); // path: 252 characters
    std::filesystem::create_directories(deep);
    FILE* node = fopen((deep + "/usb").c_str(), "w");
    ASSERT_NE(node, nullptr);
    fclose(node);
    setenv("KRV_DEVICES", deep.c_str(), 1);
    ASSERT_TRUE(sim::WriteFakeSysfsPrinter(dir + "/sys", 0, "0000", "0a01"));
    setenv("KRV_SYSFS_ROOT", (dir + "/sys").c_str(), 1);

    CUsbComm usb;
    CUsbComm::PathBuffer path{};
    const plat::Handle found = usb.FindDevice(kUsbPrintInterfaceClass, path);
    EXPECT_NE(found, plat::kNoHandle) << "the bare interface path fits";
    EXPECT_EQ(std::strlen(path.data()), 252u);
    plat::CloseHandle(found);
    EXPECT_EQ(usb.OpenPipe("PIPE01", false), plat::kInvalidHandle) << "with the pipe name it does not";
    EXPECT_STREQ(usb.DevicePath(), "");
    setenv("KRV_DEVICES", devices.c_str(), 1);
    unsetenv("KRV_SYSFS_ROOT");
}

TEST_F(UsbSearch, TheUsbChannelHoldsTwoPipesOfOneDevice)
{
    sim::Simulator simulator;
    const std::string root = simulator.AddUsbStandIn(dir, 0x0000, 0x0a02);
    ASSERT_FALSE(root.empty());
    setenv("KRV_SYSFS_ROOT", root.c_str(), 1);
    SyswideHandleManager& hm = GetSyswideHandleManager();
    const size_t before = plat::HandleCount();

    const plat::Handle write = hm.Get(10, kProtocolUSB, "");
    ASSERT_NE(write, plat::kInvalidHandle);
    const plat::Handle read = hm.GetSecondHandle(10);
    ASSERT_NE(read, plat::kNoHandle);
    ASSERT_NE(read, plat::kInvalidHandle);
    EXPECT_NE(read, write);
    EXPECT_NE(std::string(hm.UsbComm().DevicePath()).find("\\PIPE00"), std::string::npos);

    // a status request goes out on the write pipe, its answer comes in on the read pipe
    const uint8_t request[] = {0x1B, 0x76};
    uint32_t n = 0;
    ASSERT_TRUE(CommSetTimeouts(write, {0, 0, 0, 0, 1000}));
    ASSERT_TRUE(CommWrite(write, request, 2, n));
    uint8_t answer = 0;
    ASSERT_TRUE(CommSetTimeouts(read, {0, 0, 2000, 0, 0}));
    ASSERT_TRUE(CommRead(read, &answer, 1, n));
    EXPECT_EQ(n, 1u);

    EXPECT_EQ(hm.GetSecondHandle(11), plat::kNoHandle);
    hm.Release(write);
    EXPECT_EQ(plat::HandleCount(), before) << "both pipes are closed";
    unsetenv("KRV_SYSFS_ROOT");
}

// A channel opened again after a loss connects afresh, even while a reader still holds the
// connection of the device that went.
TEST_F(UsbSearch, AnOpenAgainDoesNotTakeUpTheOldConnection)
{
    sim::Simulator simulator;
    const std::string root = simulator.AddUsbStandIn(dir, 0x0000, 0x0a02);
    ASSERT_FALSE(root.empty());
    setenv("KRV_SYSFS_ROOT", root.c_str(), 1);
    SyswideHandleManager& hm = GetSyswideHandleManager();

    const plat::Handle first = hm.Get(10, kProtocolUSB, "");
    ASSERT_NE(first, plat::kInvalidHandle);
    ASSERT_TRUE(simulator.WaitForConnections(1, 10s));
    const std::shared_ptr<plat::SerialPort> held = CommPortOf(first); // a reader in the middle of a pass
    ASSERT_NE(held, nullptr);
    hm.Release(first);

    const plat::Handle again = hm.Get(10, kProtocolUSB, "");
    ASSERT_NE(again, plat::kInvalidHandle);
    EXPECT_NE(CommPortOf(again), held);
    EXPECT_EQ(CommPortOf(hm.GetSecondHandle(10)), CommPortOf(again)) << "the read pipe shares the new one";
    EXPECT_TRUE(simulator.WaitForConnections(2, 10s)) << "a new connection";
    hm.Release(again);
    unsetenv("KRV_SYSFS_ROOT");
}

TEST(HandleManagerTcp, AConnectionIsMadeAndGivenBack)
{
    SyswideHandleManager& hm = GetSyswideHandleManager();
    sim::Simulator simulator;
    const uint16_t port = simulator.ListenTcp();
    ASSERT_NE(port, 0);
    const int32_t startups = AxWinsockStartupCount();
    const plat::Handle h = hm.Get(port, kProtocolETHERNET, "127.0.0.1");
    ASSERT_NE(h, plat::kInvalidHandle);
    EXPECT_NE(SocketOf(h), nullptr);
    EXPECT_TRUE(simulator.WaitForConnections(1, 10s));
    auto slots = Slots();
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots[0].protocol, static_cast<uint32_t>(kProtocolETHERNET));
    EXPECT_EQ(slots[0].secondHandle, plat::kInvalidHandle);
    hm.Release(h);
    EXPECT_EQ(AxWinsockStartupCount(), startups) << "every start-up is balanced";
    EXPECT_TRUE(Slots().empty());

    uint16_t closedPort = 0;
    plat::CloseSocket(plat::TcpListen("127.0.0.1", 0, 1, &closedPort)); // nobody listens there now
    EXPECT_EQ(hm.Get(closedPort, kProtocolETHERNET, "127.0.0.1"), plat::kInvalidHandle);
    EXPECT_EQ(hm.Get(port, kProtocolETHERNET, ""), plat::kInvalidHandle) << "no address";
    EXPECT_EQ(AxWinsockStartupCount(), startups);
    EXPECT_TRUE(Slots().empty());
}

TEST(HandleManagerTcp, AHangingConnectHoldsNoOneElseUp)
{
    // A listener with a full queue never completes a handshake. The connect is bounded (20 s of a
    // clock running 50 times fast) and runs without the record's mutex: a serial open of another
    // thread goes through meanwhile.
    krvtest::FakePorts fakes;
    SyswideHandleManager& hm = GetSyswideHandleManager();
    uint16_t port = 0;
    const int listener = plat::TcpListen("127.0.0.1", 0, 0, &port);
    ASSERT_GE(listener, 0);
    const int first = plat::TcpSocket();
    ASSERT_EQ(plat::TcpConnect(first, "127.0.0.1", port, 2000), 0);

    plat::ScaledClock fast(50);
    plat::ScopedClock scoped(fast);
    std::atomic<bool> done{false};
    plat::Handle tcp = 0;
    std::thread connecting([&] {
        tcp = hm.Get(port, kProtocolETHERNET, "127.0.0.1");
        done = true;
    });
    std::this_thread::sleep_for(100ms); // past the two 200 ms pauses (8 ms of real time)
    const auto start = std::chrono::steady_clock::now();
    const plat::Handle serial = hm.Get(1, kProtocolDTR, "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_NE(serial, plat::kInvalidHandle);
    EXPECT_FALSE(done.load()) << "the connect is still waiting";
    connecting.join();
    EXPECT_EQ(tcp, plat::kInvalidHandle);
    hm.Release(serial);
    plat::CloseSocket(first);
    plat::CloseSocket(listener);
}

} // namespace
