#include "fake_device.h"
#include "script_port.h"

#include "comm/shared_port.h"
#include "platform/clock.h"
#include "platform/deadline.h"
#include "platform/debug_output.h"
#include "platform/thread.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>
#include <thread>

namespace {

// A device on COM3 whose serial device is a ScriptPort, opened on channel 4.
class PortTest : public ::testing::Test {
protected:
    static constexpr int32_t kChannel = 4;

    void SetUp() override
    {
        plat::SetSerialOpenHook([this](const std::string& name) -> std::shared_ptr<plat::SerialPort> {
            return name == "COM3" ? m_port : nullptr;
        });
        m_dev.m_PortNumber = 3;
        m_dev.m_flowProtocol = kProtocolDTR;
        m_dev.m_flowOffTimeout = 0;
        m_dev.m_flowBlocksize = 64;
        m_dev.m_Dcb.BaudRate = 9600;
        m_dev.m_Dcb.Flags = plat::kDcbBinary;
        m_timeouts.ReadTotalTimeoutConstant = 20;
        m_timeouts.WriteTotalTimeoutConstant = 20;
    }
    void TearDown() override
    {
        while (GetSharedComPort(kChannel)->OpenCount() > 0)
            GetSharedComPort(kChannel)->CriticalCloseCom();
        plat::SetSerialOpenHook({});
    }

    // Every purge and write in call order, the purges and writes of the open left out.
    std::vector<std::string> Exchanges()
    {
        auto log = m_port->Log();
        log.erase(std::remove(log.begin(), log.end(), "state"), log.end());
        return log;
    }

    std::shared_ptr<ScriptPort> m_port = std::make_shared<ScriptPort>();
    FakeDevice m_dev;
    plat::COMMTIMEOUTS m_timeouts{};
};

// A clock whose waits end at once: every wait moves its time on to the wait's end, so the time
// that passed is exactly the sum of the waits.
class JumpClock final : public plat::Clock {
public:
    uint64_t NowMs() override { return m_now.load(); }
    std::chrono::nanoseconds RealSlice(uint64_t ms) override
    {
        m_now += ms;
        return std::chrono::nanoseconds(0);
    }

private:
    std::atomic<uint64_t> m_now{1000};
};

std::vector<uint8_t> Echo1(std::span<const uint8_t>)
{
    return {0x12};
}

} // namespace

TEST_F(PortTest, OpenAndClose)
{
    ASSERT_EQ(m_dev.OpenCom(kChannel), 1);
    OPOS_SharedComPort* port = GetSharedComPort(kChannel);
    EXPECT_EQ(port->OpenCount(), 1);
    EXPECT_EQ(port->GetTrace(), m_dev.m_pTrace);
    plat::DCB dcb{};
    ASSERT_TRUE(m_port->GetState(dcb));
    EXPECT_EQ(dcb.BaudRate, 9600u); // the service's settings are in force
    EXPECT_EQ(m_dev.LockCom(kChannel, 0), 1);
    EXPECT_EQ(m_dev.UnLockCom(kChannel), 1);

    EXPECT_EQ(m_dev.CloseCom(kChannel), 1);
    EXPECT_EQ(port->OpenCount(), 0);
    EXPECT_EQ(m_dev.LockCom(kChannel, 0), 0); // no mutex after the close
    EXPECT_EQ(m_dev.CloseCom(kChannel), 0);   // not open

    // No device behind the port, a channel outside the table.
    m_dev.m_PortNumber = 4;
    EXPECT_EQ(m_dev.OpenCom(kChannel), 0);
    EXPECT_EQ(m_dev.LockCom(kChannel, 0), 0);
    EXPECT_EQ(m_dev.OpenCom(-1), 0);
    EXPECT_EQ(m_dev.OpenCom(32), 0);
}

TEST_F(PortTest, OpenFailsWithoutItsMutex)
{
    ASSERT_EQ(m_dev.OpenCom(kChannel), 1); // the handle manager is set up now
    ASSERT_EQ(m_dev.CloseCom(kChannel), 1);

    // A namespace whose names the system refuses: the port opens, its mutex cannot be made.
    const std::string saved = std::getenv("KRV_NAMESPACE");
    setenv("KRV_NAMESPACE", std::string(300, 'n').c_str(), 1);
    const int32_t ret = m_dev.OpenCom(kChannel);
    setenv("KRV_NAMESPACE", saved.c_str(), 1);
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(GetSharedComPort(kChannel)->OpenCount(), 0); // given back
}

TEST_F(PortTest, WriteAndWaitForAnswerTriesElevenTimesPurgingFirst)
{
    ASSERT_EQ(m_dev.OpenCom(kChannel), 1);
    m_port->ClearLog();
    m_port->SetFailWrites(true);
    const uint8_t cmd[] = {0x1D, 0x04, 0x01};
    uint8_t answer = 0;
    uint32_t written = 99, read = 99;
    EXPECT_EQ(m_dev.WriteAndWaitForAnswer(kChannel, cmd, 3, &written, &answer, 1, &read, m_timeouts), 0);
    std::vector<std::string> want;
    for (int i = 0; i < 11; ++i) {
        want.push_back("purge");
        want.push_back("write 3");
    }
    EXPECT_EQ(Exchanges(), want);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(m_dev.LockCom(kChannel, 0), 1); // released again
    m_dev.UnLockCom(kChannel);

    // The first write that goes out ends the tries; its answer is read.
    m_port->ClearLog();
    m_port->SetFailWrites(false);
    m_port->SetResponder(Echo1);
    EXPECT_EQ(m_dev.WriteAndWaitForAnswer(kChannel, cmd, 3, &written, &answer, 1, &read, m_timeouts), 1);
    EXPECT_EQ(Exchanges(), (std::vector<std::string>{"purge", "write 3"}));
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(answer, 0x12);

    // A short answer is a failure; the count tells what came.
    uint8_t two[2] = {};
    EXPECT_EQ(m_dev.WriteAndWaitForAnswer(kChannel, cmd, 3, &written, two, 2, &read, m_timeouts), 0);
    EXPECT_EQ(read, 1u);
}

TEST_F(PortTest, OmitDtrRetriesAndCountsCommErrors)
{
    JumpClock clock;
    plat::ScopedClock use(clock);
    ASSERT_EQ(m_dev.OpenCom(kChannel), 1);
    m_port->ClearLog();
    m_port->SetFailWrites(true);
    m_port->SetModem(0); // DSR off does not matter here
    const uint8_t cmd[] = {0x1D, 0x04, 0x02, 0xEE};
    uint8_t answer = 0;
    uint32_t written = 0, read = 0;

    const uint64_t start = clock.NowMs();
    EXPECT_EQ(m_dev.WriteAndWaitForAnswerOmitDTR(kChannel, cmd, 4, &written, &answer, 8, &read, m_timeouts, 1), 0);
    const uint64_t took = clock.NowMs() - start;
    std::vector<std::string> want;
    for (int i = 0; i < 51; ++i) {
        want.push_back("purge");
        want.push_back("write 3"); // exactly 3 bytes whatever the length says
    }
    EXPECT_EQ(Exchanges(), want);
    EXPECT_EQ(took, 50u * 500u); // 500 ms between tries
    EXPECT_EQ(m_dev.m_CommError.load(), 1);

    // A device gone ends the tries at once: one try, one more error, no pause.
    m_port->ClearLog();
    m_port->SetFailWrites(true, EIO);
    const uint64_t goneAt = clock.NowMs();
    EXPECT_EQ(m_dev.WriteAndWaitForAnswerOmitDTR(kChannel, cmd, 3, &written, &answer, 1, &read, m_timeouts, 1), 0);
    EXPECT_EQ(Exchanges(), (std::vector<std::string>{"purge", "write 3"}));
    EXPECT_EQ(clock.NowMs(), goneAt);
    EXPECT_EQ(m_dev.m_CommError.load(), 2);
    EXPECT_TRUE(m_dev.DeviceGone(kChannel));

    // Without purge; the write goes out but no answer comes: one try, one more error (the device
    // is back: the channel was opened again before the write).
    m_port->ClearLog();
    m_port->SetFailWrites(false);
    clock.RealSlice(OPOS_SharedComPort::kReopenEveryMs); // the pause between reopens passes
    EXPECT_EQ(m_dev.WriteAndWaitForAnswerOmitDTR(kChannel, cmd, 3, &written, &answer, 1, &read, m_timeouts, 0), 0);
    EXPECT_EQ(Exchanges(), (std::vector<std::string>{"purge", "write 3"})) << "the reopen purges";
    EXPECT_FALSE(m_dev.DeviceGone(kChannel));
    EXPECT_EQ(m_dev.m_CommError.load(), 3);

    // An answer resets the count.
    m_port->SetResponder([](std::span<const uint8_t>) { return std::vector<uint8_t>{0x12, 0x34}; });
    EXPECT_EQ(m_dev.WriteAndWaitForAnswerOmitDTR(kChannel, cmd, 3, &written, &answer, 1, &read, m_timeouts, 1), 1);
    EXPECT_EQ(read, 1u); // exactly one byte
    EXPECT_EQ(answer, 0x12);
    EXPECT_EQ(m_dev.m_CommError.load(), 0);
}

TEST_F(PortTest, WriteCmdReadReplySixOutThreeBack)
{
    ASSERT_EQ(m_dev.OpenCom(kChannel), 1);
    m_port->ClearLog();
    m_port->SetResponder([](std::span<const uint8_t> d) {
        return d.size() == 6 ? std::vector<uint8_t>{1, 2, 3, 4} : std::vector<uint8_t>{};
    });
    const uint8_t cmd[8] = {0x1D, 0x04, 0x03, 0x1D, 0x04, 0x02, 0x55, 0x55};
    uint8_t answer[4] = {};
    uint32_t written = 0, read = 0;
    EXPECT_EQ(m_dev.WriteCmdReadReply(kChannel, cmd, 8, &written, answer, 4, &read, m_timeouts), 1);
    EXPECT_EQ(Exchanges(), (std::vector<std::string>{"write 6"})); // no purge
    EXPECT_EQ(written, 6u);
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(answer[3], 0);

    // The lock is waited for as long as the write and read constants together, then nothing is sent.
    JumpClock clock;
    plat::ScopedClock use(clock);
    std::promise<void> locked, done;
    std::thread holder([&] {
        FakeDevice other;
        other.m_PortNumber = 3;
        ASSERT_TRUE(other.OpenComMutex(0));
        ASSERT_EQ(other.LockCom(0, 0), 1);
        locked.set_value();
        done.get_future().wait();
        other.UnLockCom(0);
    });
    locked.get_future().wait();
    m_port->ClearLog();
    m_timeouts.WriteTotalTimeoutConstant = 300;
    m_timeouts.ReadTotalTimeoutConstant = 200;
    const uint64_t start = clock.NowMs();
    EXPECT_EQ(m_dev.WriteCmdReadReply(kChannel, cmd, 6, &written, answer, 3, &read, m_timeouts), 0);
    EXPECT_EQ(clock.NowMs() - start, 500u);
    EXPECT_EQ(read, 0u);
    EXPECT_TRUE(Exchanges().empty());
    done.set_value();
    holder.join();

    // A write that fails reads nothing.
    m_port->SetFailWrites(true);
    EXPECT_EQ(m_dev.WriteCmdReadReply(kChannel, cmd, 6, &written, answer, 3, &read, m_timeouts), 0);
    EXPECT_EQ(Exchanges(), (std::vector<std::string>{"write 6"}));
}

TEST_F(PortTest, WriteStampsTheTicks)
{
    plat::ManualClock clock(5000);
    plat::ScopedClock use(clock);
    ASSERT_EQ(m_dev.OpenCom(kChannel), 1);
    OPOS_SharedComPort* port = GetSharedComPort(kChannel);
    const uint8_t data[] = {'a', 'b'};
    uint32_t written = 0;
    EXPECT_EQ(m_dev.WriteCom(kChannel, data, 2, &written, m_timeouts), 1);
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(port->WriteStartTick(), plat::TickCount32());
    EXPECT_EQ(port->WriteEndTick(), plat::TickCount32());
    EXPECT_EQ(m_dev.WriteComOmitDTR(kChannel, data, 2, &written, m_timeouts), 1);

    m_dev.setDataType(kChannel, 1);
    EXPECT_EQ(port->DataType(), 1);
    port->m_bUSMError = true;
    port->m_bRecoverableError = true;
    EXPECT_EQ(m_dev.GetCommRecoverableError(kChannel), 1);
    m_dev.ClearCommUSMError(kChannel);
    EXPECT_FALSE(port->m_bUSMError.load());
    EXPECT_EQ(m_dev.GetCommRecoverableError(kChannel), 0);
}

TEST_F(PortTest, UpdateModemStatusPerProtocol)
{
    constexpr uint32_t CTS = plat::MS_CTS_ON, DSR = plat::MS_DSR_ON;
    struct Case {
        int32_t protocol;
        int32_t usbType;
        uint32_t modem;
        bool queryFails;
        bool power;
        bool line;
    };
    const Case cases[] = {
        {kProtocolDTR, 1, CTS, false, true, false},      {kProtocolDTR, 1, DSR, false, false, true},
        {kProtocolXON, 1, CTS | DSR, false, true, true}, {kProtocolRTS, 1, CTS, false, false, true},
        {kProtocolRTS, 1, DSR, false, true, false},      {kProtocolUSB, 0, CTS, false, true, false},
        {kProtocolUSB, 0, CTS | DSR, true, false, false}, {kProtocolUSB, 2, DSR, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "protocol " << c.protocol << " usb type " << c.usbType << " modem "
                                        << c.modem);
        g_UsbType = c.usbType;
        m_dev.m_flowProtocol = c.protocol;
        ASSERT_EQ(m_dev.OpenCom(kChannel), 1);
        m_port->SetModem(c.modem, c.queryFails);
        m_dev.PowerDetected = !c.power;
        m_dev.m_LineStatus = !c.line;
        m_dev.UpdateModemStatus(kChannel);
        EXPECT_EQ(m_dev.PowerDetected.load(), c.power);
        EXPECT_EQ(m_dev.m_LineStatus.load(), c.line);
        ASSERT_EQ(m_dev.CloseCom(kChannel), 1);
    }

    // USB with USB type 1: the printing-class device's state, the line status unchanged.
    g_UsbType = 1;
    m_dev.m_flowProtocol = kProtocolUSB;
    ASSERT_EQ(m_dev.OpenCom(kChannel), 1);
    m_port->SetModem(0);
    for (bool answers : {true, false}) {
        GetSharedComPort(kChannel)->PCLSPowerStatus = answers;
        m_dev.m_LineStatus = true;
        m_dev.UpdateModemStatus(kChannel);
        EXPECT_EQ(m_dev.PowerDetected.load(), answers);
        EXPECT_TRUE(m_dev.m_LineStatus.load());
    }
    ASSERT_EQ(m_dev.CloseCom(kChannel), 1);
}

TEST_F(PortTest, TraceLines)
{
    std::mutex lock;
    std::string out;
    plat::SetDebugCapture([&](std::string_view text) {
        std::lock_guard g(lock);
        out.append(text);
    });
    auto trace = std::make_shared<COposTrace>();
    TraceConfigValues v;
    v.level = "2000";
    v.fileName = "C:\\devcommon.log";
    v.debugView = "1";
    v.topics = "!ALL,T_Oledevco,T_Dev_prt";
    ASSERT_EQ(trace->Configure("POSPrinter", "Printer1", v), 0);
    FakeDevice d(trace);
    d.m_PortNumber = 3;
    d.m_flowProtocol = kProtocolDTR;
    d.m_flowBlocksize = 64;

    ASSERT_EQ(d.OpenCom(kChannel), 1);
    m_port->SetResponder([](std::span<const uint8_t>) { return std::vector<uint8_t>{0x12, 0xAB}; });
    const uint8_t cmd[] = {0x1B, 0x76};
    uint8_t answer[2] = {};
    uint32_t written = 0, read = 0;
    EXPECT_EQ(d.WriteAndWaitForAnswer(kChannel, cmd, 2, &written, answer, 2, &read, m_timeouts), 1);
    m_port->SetResponder({});
    EXPECT_EQ(d.WriteAndWaitForAnswerOmitDTR(kChannel, cmd, 3, &written, answer, 1, &read, m_timeouts, 0), 0);
    ASSERT_EQ(d.CloseCom(kChannel), 1);
    d.m_PortNumber = 4; // no device
    EXPECT_EQ(d.OpenCom(kChannel), 0);
    plat::SetDebugCapture({});

    std::lock_guard g(lock);
    EXPECT_NE(out.find("ReadCom from printer: (2 bytes) [[12][AB]]\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" OleDevco       [      "), std::string::npos);
    EXPECT_NE(out.find(": CommError++   !!!!!!   !!!!!!\n"), std::string::npos);
    EXPECT_NE(out.find("-OleDevco       ["), std::string::npos);
    EXPECT_NE(out.find("] : SO_DeviceCommon:OpenCom MC Failed exit\n"), std::string::npos);
}

// While the printer reports a recoverable error, a write waits for it to clear: the wait ends on the
// writing worker's stop and on the caller's deadline, and it does not keep the port's lock, so other
// exchanges of the channel go on meanwhile.
TEST_F(PortTest, TheRecoverableErrorWaitEndsOnStopAndDeadlineWithoutThePortsLock)
{
    ASSERT_EQ(m_dev.OpenCom(kChannel), 1);
    OPOS_SharedComPort* port = GetSharedComPort(kChannel);
    const auto holdError = [&] {
        port->USM_Enabled = true;
        port->m_bUSMError = true;
        port->m_bRecoverableError = true;
    };
    const uint8_t data[] = {'a', 'b'};

    // the worker's stop
    holdError();
    std::atomic<int> result{-1};
    plat::Worker writer;
    ASSERT_TRUE(writer.Create([&](plat::ThreadControl&) {
        uint32_t written = 0;
        result = m_dev.WriteCom(kChannel, data, 2, &written, m_timeouts);
    }));
    writer.Start();
    ASSERT_TRUE(krvtest::WaitUntil([&] { return port->WaitingForRecoverable(); }));
    // another exchange of the channel meanwhile
    auto other = std::async(std::launch::async, [&] {
        uint32_t n = 0;
        return port->CriticalWriteComOmitDTR(data, 2, n, m_timeouts, nullptr);
    });
    const bool otherWent = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(otherWent) << "the wait holds the port's lock";
    writer.RequestStop();
    const bool stopped = writer.Join(10000);
    EXPECT_TRUE(stopped) << "the stop does not end the wait";
    if (!otherWent || !stopped)
        port->m_bRecoverableError = false; // let it go on
    writer.Stop();
    EXPECT_EQ(result.load(), 0) << "the write was cancelled";

    // the caller's deadline, on a thread that is no worker
    holdError();
    const auto t0 = std::chrono::steady_clock::now();
    std::thread caller([&] {
        plat::CallDeadline deadline(50);
        uint32_t written = 0;
        result = m_dev.WriteCom(kChannel, data, 2, &written, m_timeouts);
    });
    caller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(result.load(), 0);

    // an error that clears: the block goes out
    holdError();
    std::thread clearer([&] {
        krvtest::WaitUntil([&] { return port->WaitingForRecoverable(); });
        port->m_bUSMError = false; // as the printer's status reports the error cleared
        port->m_bRecoverableError = false;
    });
    uint32_t written = 0;
    EXPECT_EQ(m_dev.WriteCom(kChannel, data, 2, &written, m_timeouts), 1);
    EXPECT_EQ(written, 2u);
    clearer.join();
    port->m_bUSMError = false;
    port->USM_Enabled = false;
}
