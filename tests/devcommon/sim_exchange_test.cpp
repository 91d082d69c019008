#include "fake_device.h"

#include "comm/shared_port.h"
#include "sim/printer.h"
#include "sim/simulator.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

enum class Link { Pty, Tcp };

// A printer service on channel 6 talking to the simulator over a pseudo-terminal (COM5, "DTR") or
// over TCP on loopback ("ETHERNET").
class SimExchange : public ::testing::TestWithParam<Link> {
protected:
    static constexpr int32_t kChannel = 6;

    void SetUp() override
    {
        m_sim.SetState({.coverOpen = true, .nearEnd = true});
        if (GetParam() == Link::Pty) {
            ASSERT_FALSE(m_sim.AddPty(5).empty());
            m_dev.m_PortNumber = 5;
            m_dev.m_flowProtocol = kProtocolDTR;
            m_timeouts.ReadTotalTimeoutConstant = 1000;
        } else {
            const uint16_t port = m_sim.ListenTcp();
            ASSERT_NE(port, 0);
            m_dev.m_PortNumber = port;
            m_dev.m_flowProtocol = kProtocolETHERNET;
            m_dev.m_PrinterAddress = "127.0.0.1";
            m_timeouts.ReadTotalTimeoutConstant = 100; // a socket read waits ten times the total
        }
        m_dev.m_flowOffTimeout = 1000;
        m_dev.m_flowBlocksize = 64;
        m_dev.m_Dcb.BaudRate = 115200;
        m_dev.m_Dcb.Flags = plat::kDcbBinary;
        m_dev.m_Dcb.SetDtrControl(plat::DTR_CONTROL_ENABLE);
        m_dev.m_Dcb.SetRtsControl(plat::RTS_CONTROL_ENABLE);
        m_timeouts.WriteTotalTimeoutConstant = 1000;
        ASSERT_EQ(m_dev.OpenCom(kChannel), 1);
    }
    void TearDown() override { EXPECT_EQ(m_dev.CloseCom(kChannel), 1); }

    // One real-time status request (3 bytes out, 1 back); the result, the byte in `answer`.
    int32_t RealTime(uint8_t n, uint8_t& answer, uint32_t& read)
    {
        const uint8_t cmd[] = {0x1D, 0x04, n};
        uint32_t written = 0;
        answer = 0;
        return m_dev.WriteAndWaitForAnswer(kChannel, cmd, 3, &written, &answer, 1, &read, m_timeouts);
    }

    sim::Simulator m_sim;
    FakeDevice m_dev;
    plat::COMMTIMEOUTS m_timeouts{};
};

} // namespace

TEST_P(SimExchange, ThreeBytesOutOneBack)
{
    const sim::PrinterState state = m_sim.State();
    uint8_t answer = 0;
    uint32_t read = 0;
    ASSERT_EQ(RealTime(2, answer, read), 1);
    EXPECT_EQ(answer, sim::RealTimeByte(state, 2));

    // Each fault is scripted once the simulator has taken the command before (it works on its own
    // thread): a fault scripted earlier would go to that command.
    // Delayed within the read time-out: still answered.
    ASSERT_TRUE(m_sim.WaitForCommands(1, 10s));
    m_sim.ScriptFaults({sim::Fault::Delay(100)});
    EXPECT_EQ(RealTime(4, answer, read), 1);
    EXPECT_EQ(answer, sim::RealTimeByte(state, 4));

    // Dropped: no answer, nothing read, and the failure comes when the read time-out (1 s on
    // either link; long enough for a simulator on a loaded machine) has passed, not much later.
    ASSERT_TRUE(m_sim.WaitForCommands(2, 10s));
    m_sim.ScriptFaults({sim::Fault::Silence()});
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(RealTime(2, answer, read), 0);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(read, 0u);
    EXPECT_GE(waited, 950ms);
    EXPECT_LT(waited, 10s);

    // Too late: this exchange fails, and the late byte is purged before the next one.
    auto answersSent = [&] {
        size_t n = 0;
        for (const sim::LogEntry& e : m_sim.Log())
            n += e.sent ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(m_sim.WaitForCommands(3, 10s));
    const size_t sentBefore = answersSent();
    m_sim.ScriptFaults({sim::Fault::Delay(2500)});
    EXPECT_EQ(RealTime(2, answer, read), 0);
    ASSERT_TRUE(krvtest::WaitUntil([&] { return answersSent() > sentBefore; })) << "the late answer went out";
    EXPECT_EQ(RealTime(5, answer, read), 1);
    EXPECT_EQ(answer, sim::RealTimeByte(state, 5));

    // Three bytes through the no-DTR exchange.
    const uint8_t cmd[] = {0x1D, 0x04, 0x04};
    uint32_t written = 0;
    EXPECT_EQ(m_dev.WriteAndWaitForAnswerOmitDTR(kChannel, cmd, 3, &written, &answer, 1, &read, m_timeouts, 1), 1);
    EXPECT_EQ(answer, sim::RealTimeByte(state, 4));
    EXPECT_EQ(m_dev.m_CommError.load(), 0);
}

TEST_P(SimExchange, SixBytesOutThreeBack)
{
    const uint8_t status3[] = {0x1B, 0x76, 0x1B, 0x76, 0x1B, 0x76};
    const uint8_t s = sim::StatusByte(m_sim.State());
    uint8_t answer[3] = {};
    uint32_t written = 0, read = 0;
    ASSERT_EQ(m_dev.WriteCmdReadReply(kChannel, status3, 6, &written, answer, 3, &read, m_timeouts), 1);
    EXPECT_EQ(written, 6u);
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(answer[0], s);
    EXPECT_EQ(answer[2], s);

    ASSERT_TRUE(m_sim.WaitForCommands(3, 10s));
    m_sim.ScriptFaults({sim::Fault::Delay(100)});
    EXPECT_EQ(m_dev.WriteCmdReadReply(kChannel, status3, 6, &written, answer, 3, &read, m_timeouts), 1);

    // A reply cut short fails; the count tells what came.
    ASSERT_TRUE(m_sim.WaitForCommands(6, 10s));
    m_sim.ScriptFaults({sim::Fault::Partial(2)});
    EXPECT_EQ(m_dev.WriteCmdReadReply(kChannel, status3, 6, &written, answer, 3, &read, m_timeouts), 0);
    EXPECT_EQ(read, 2u);

    // The check flip: two requests, so two answers where three are read.
    const uint8_t flip[] = {0x1D, 0x04, 0x03, 0x1D, 0x04, 0x02};
    EXPECT_EQ(m_dev.WriteCmdReadReply(kChannel, flip, 6, &written, answer, 3, &read, m_timeouts), 0);
    EXPECT_EQ(read, 2u);

    // The simulator saw whole commands only: nine status requests, then the two real-time ones.
    ASSERT_TRUE(m_sim.WaitForCommands(11, 2s));
    const auto cmds = m_sim.Commands();
    ASSERT_EQ(cmds.size(), 11u);
    for (size_t i = 0; i < cmds.size(); ++i) {
        ASSERT_EQ(cmds[i].item.kind, sim::DecodedItem::Kind::Command) << i;
        EXPECT_EQ(cmds[i].item.spec->name, i < 9 ? "printer status" : "real-time status request") << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Links, SimExchange, ::testing::Values(Link::Pty, Link::Tcp),
                         [](const auto& info) { return info.param == Link::Pty ? "Pty" : "Tcp"; });
