// Two processes share one printer entry: over TCP their exchanges never interleave, and the death
// of the process that holds the port lets the other in; a serial port is one process's at a time.
#include "fake_device.h"

#include "comm/handle_manager.h"
#include "comm/shared_port.h"
#include "sim/printer.h"
#include "sim/simulator.h"
#include "tests/kobjects/child.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

enum class Link { PtyXon, Tcp };

// The child's exit code, 1000 + the signal that ended it, or -1; a child still running after 60 s is
// killed and answers -2, so that a stuck child fails the test instead of holding it to the limit.
int WaitChild(pid_t pid)
{
    int status = 0;
    pid_t got = 0;
    if (!krvtest::WaitUntil([&] { return (got = waitpid(pid, &status, WNOHANG)) != 0; }, 60s)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -2;
    }
    if (got != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// One byte from `fd` within 30 s (a child that fails before it is ready writes nothing).
bool ReadByte(int fd)
{
    pollfd p{fd, POLLIN, 0};
    char c;
    return poll(&p, 1, 30000) == 1 && read(fd, &c, 1) == 1;
}

class SharedEntry : public ::testing::TestWithParam<Link> {
protected:
    static constexpr int32_t kChannel = 0;
    static constexpr int kExchanges = 25;

    void SetUp() override
    {
        m_sim.SetState({.coverOpen = true, .nearEnd = true});
        if (GetParam() == Link::PtyXon) {
            ASSERT_FALSE(m_sim.AddPty(7).empty());
            m_sim.SetHonourFlowControl(true);
            m_port = 7;
        } else {
            m_port = m_sim.ListenTcp();
            ASSERT_NE(m_port, 0);
        }
    }

    // The service of the shared entry, opened on its channel.
    std::unique_ptr<FakeDevice> OpenService()
    {
        auto d = std::make_unique<FakeDevice>();
        d->m_PortNumber = m_port;
        d->m_flowProtocol = GetParam() == Link::PtyXon ? kProtocolXON : kProtocolETHERNET;
        d->m_PrinterAddress = "127.0.0.1";
        d->m_flowOffTimeout = 2000;
        d->m_flowBlocksize = 64;
        d->m_Dcb.BaudRate = 115200;
        d->m_Dcb.Flags = plat::kDcbBinary;
        if (d->OpenCom(kChannel) != 1)
            return nullptr;
        return d;
    }

    plat::COMMTIMEOUTS Timeouts() const
    {
        plat::COMMTIMEOUTS t{};
        t.ReadTotalTimeoutConstant = GetParam() == Link::PtyXon ? 1000 : 100;
        t.WriteTotalTimeoutConstant = 1000;
        return t;
    }

    // The answer to a request of kind n. Asked before a fork: the simulator's thread may hold its lock
    // at the moment of the fork, and in the child that lock would then stay taken for good.
    uint8_t Want(uint8_t n) { return sim::RealTimeByte(m_sim.State(), n); }

    // Two requests of kind n in one exchange; true when both answers are `want`.
    bool Exchange(FakeDevice& d, uint8_t n, uint8_t want)
    {
        const uint8_t cmd[] = {0x1D, 0x04, n, 0x1D, 0x04, n};
        uint8_t answer[2] = {};
        uint32_t written = 0, read = 0;
        return d.WriteAndWaitForAnswer(kChannel, cmd, 6, &written, answer, 2, &read, Timeouts()) == 1 &&
               answer[0] == want && answer[1] == want;
    }

    sim::Simulator m_sim;
    int32_t m_port = 0;
};

} // namespace

TEST_P(SharedEntry, ExchangesNeverInterleave)
{
    // Every answer a little late, so that an exchange without the port's mutex would overlap.
    m_sim.ScriptFaults(std::vector<sim::Fault>(2 * kExchanges, sim::Fault::Delay(3)));
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t children[2] = {};
    for (int c = 0; c < 2; ++c) {
        const uint8_t n = c == 0 ? 2 : 4; // answers that tell the two apart
        const uint8_t want = Want(n);
        children[c] = fork();
        if (children[c] == 0) {
            auto d = OpenService();
            char b = 'r';
            if (!d || write(ready[1], &b, 1) != 1 || read(go[0], &b, 1) != 1)
                _exit(10);
            int bad = 0;
            for (int i = 0; i < kExchanges; ++i)
                bad += Exchange(*d, n, want) ? 0 : 1;
            d->CloseCom(kChannel);
            _exit(bad == 0 ? 0 : 20 + std::min(bad, 20));
        }
        ASSERT_GT(children[c], 0);
    }
    ASSERT_TRUE(ReadByte(ready[0]));
    ASSERT_TRUE(ReadByte(ready[0]));
    ASSERT_EQ(write(go[1], "gg", 2), 2);
    EXPECT_EQ(WaitChild(children[0]), 0);
    EXPECT_EQ(WaitChild(children[1]), 0);
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        close(fd);

    // The log shows whole exchanges: each request (6 bytes) is answered before the next arrives.
    // (The simulator logs an answer just after sending it: the last one may still be on its way.)
    std::vector<sim::LogEntry> merged;
    const auto until = std::chrono::steady_clock::now() + 5s;
    do {
        merged.clear();
        for (const auto& e : m_sim.Log()) {
            if (!merged.empty() && merged.back().sent == e.sent && merged.back().link == e.link)
                merged.back().bytes.insert(merged.back().bytes.end(), e.bytes.begin(), e.bytes.end());
            else
                merged.push_back(e);
        }
    } while (merged.size() < 4u * kExchanges && std::chrono::steady_clock::now() < until &&
             (std::this_thread::sleep_for(10ms), true));
    ASSERT_EQ(merged.size(), 4u * kExchanges);
    int kinds[2] = {};
    for (size_t i = 0; i < merged.size(); i += 2) {
        ASSERT_FALSE(merged[i].sent) << i;
        ASSERT_EQ(merged[i].bytes.size(), 6u) << i;
        ASSERT_TRUE(merged[i + 1].sent) << "exchange at " << i << " interleaved";
        EXPECT_EQ(merged[i + 1].link, merged[i].link) << i;
        EXPECT_EQ(merged[i + 1].bytes.size(), 2u) << i;
        ++kinds[merged[i].bytes[2] == 2 ? 0 : 1];
    }
    EXPECT_EQ(kinds[0], kExchanges);
    EXPECT_EQ(kinds[1], kExchanges);
}

TEST_P(SharedEntry, KilledHolderLetsTheOtherIn)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        auto d = OpenService();
        if (!d || d->LockCom(kChannel, -1) != 1)
            _exit(1);
        (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    ASSERT_GT(holder, 0);
    ASSERT_TRUE(ReadByte(ready[0]));
    close(ready[0]);
    close(ready[1]);

    auto d = OpenService();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->LockCom(kChannel, 100), 0); // the other process holds the port
    kill(holder, SIGKILL);
    EXPECT_EQ(WaitChild(holder), 1000 + SIGKILL);
    EXPECT_TRUE(Exchange(*d, 2, Want(2))); // takes the abandoned mutex

    // The dead process's handle-manager slot is free again.
    uint32_t maximum = 0;
    std::vector<SyswideSlot> slots;
    ASSERT_TRUE(GetSyswideHandleManager().Snapshot(maximum, slots));
    for (const auto& s : slots)
        EXPECT_NE(s.processId, static_cast<uint32_t>(holder));
    EXPECT_EQ(slots.size(), 1u);
    EXPECT_EQ(d->CloseCom(kChannel), 1);
}

// A serial port is opened exclusively, as a COM port is: two processes never have it open at once,
// so only the TCP link is shared that way (the serial port's case is SerialEntry below).
INSTANTIATE_TEST_SUITE_P(Links, SharedEntry, ::testing::Values(Link::Tcp),
                         [](const auto&) { return "Tcp"; });

namespace {
class SerialEntry : public SharedEntry {};
} // namespace

// While one process has the entry's serial port open, another one's open fails at once (and takes
// no slot); once the first has closed it, the other opens it and talks to the printer.
TEST_P(SerialEntry, OneProcessAtATime)
{
    krvtest::Child holder([&](krvtest::Child& self) {
        auto d = OpenService();
        if (!d)
            return 1;
        self.Ready();
        self.AwaitGo();
        return d->CloseCom(kChannel) == 1 ? 0 : 2;
    });
    ASSERT_TRUE(holder.WaitReady());

    EXPECT_EQ(OpenService(), nullptr) << "a second process opened the serial port";
    uint32_t maximum = 0;
    std::vector<SyswideSlot> slots;
    ASSERT_TRUE(GetSyswideHandleManager().Snapshot(maximum, slots));
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_NE(slots[0].processId, static_cast<uint32_t>(getpid()));

    holder.Go();
    EXPECT_EQ(holder.Reap(), 0);
    auto d = OpenService();
    ASSERT_TRUE(d);
    EXPECT_TRUE(Exchange(*d, 2, Want(2)));
    EXPECT_EQ(d->CloseCom(kChannel), 1);
}

INSTANTIATE_TEST_SUITE_P(Links, SerialEntry, ::testing::Values(Link::PtyXon), [](const auto&) { return "PtyXon"; });
