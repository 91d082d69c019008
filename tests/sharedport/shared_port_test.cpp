// The shared communication port against fake serial ports that record every write: sharing of one
// channel, flow blocks, XON/XOFF and modem-line flow control, unsolicited-status errors, settings,
// reopen, and the locking rules of purge, reopen and close.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "comm/handle_manager.h"
#include "comm/shared_port.h"
#include "platform/clock.h"
#include "tests/sharedport/fakes.h"
#include "tests/support/wait.h"

using namespace std::chrono_literals;
using krvtest::Bytes;
using krvtest::WriteSizes;

namespace {

// Counts the entries in a snapshot of the handle manager and ignores the maximum it reports. The
// manager is reached through a global accessor, not through the fixture, so the exact counts
// expected below hold only while nothing outside the test keeps a handle open.
size_t SlotsUsed()
{
    uint32_t maximum = 0;
    std::vector<SyswideSlot> slots;
    GetSyswideHandleManager().Snapshot(maximum, slots);
    return slots.size();
}

class SharedPort : public ::testing::Test
{
  protected:
    // A repeated call on an open port adds a user, not a second channel, so each success needs its
    // own CriticalCloseCom before the port is really closed.
    plat::Handle Open(int32_t protocol, int32_t flowOff = 4000, uint32_t block = 64, int32_t index = 0)
    {
        return port.CriticalOpenCom(index, protocol, flowOff, block, "");
    }
    std::shared_ptr<plat::FakeSerialPort> Com1() { return fakes.Port("COM1"); }
    bool Write(const std::vector<uint8_t>& data, uint32_t& n)
    {
        return port.CriticalWriteCom(data.data(), static_cast<uint32_t>(data.size()), n, timeouts, nullptr);
    }
    // Uses the short time-outs in quick, so a read that finds nothing ends after about 20 ms
    // instead of a device's normal wait.
    bool Read(uint8_t* buf, uint32_t len, uint32_t& n)
    {
        return port.CriticalReadCom(buf, len, n, quick, nullptr);
    }

    // Must stay declared above port, because members are destroyed in reverse order.
    krvtest::FakePorts fakes;
    OPOS_SharedComPort port; // closed before the fakes go
    plat::COMMTIMEOUTS timeouts = krvtest::DeviceTimeouts();
    plat::COMMTIMEOUTS quick = {0, 0, 20, 0, 100};
};

TEST_F(SharedPort, ServicesOfOneChannelShareIt)
{
    const plat::Handle h = Open(kProtocolDTR);
    ASSERT_NE(h, plat::kInvalidHandle);
    EXPECT_EQ(Open(kProtocolDTR), h);
    EXPECT_EQ(port.OpenCount(), 2);
    // A port that is already open refuses a different index, and the refused call leaves the user
    // count at 2.
    EXPECT_EQ(Open(kProtocolDTR, 4000, 64, 1), plat::kInvalidHandle) << "another port number";
    EXPECT_EQ(port.OpenCount(), 2);
    EXPECT_EQ(SlotsUsed(), 1u);

    // The result says that a close was accepted, not how many users are left: it is 1 while the
    // count goes from 2 to 1 and again from 1 to 0, and 0 once nobody has the port open.
    EXPECT_EQ(port.CriticalCloseCom(), 1);
    EXPECT_EQ(port.GetHandle(), h) << "the other user keeps the channel";
    uint32_t n = 0;
    EXPECT_TRUE(Write(Bytes(8), n));
    EXPECT_EQ(port.CriticalCloseCom(), 1);
    EXPECT_EQ(port.OpenCount(), 0);
    EXPECT_EQ(port.GetHandle(), plat::kInvalidHandle);
    EXPECT_EQ(SlotsUsed(), 0u);
    EXPECT_FALSE(Write(Bytes(8), n));
    EXPECT_EQ(port.CriticalCloseCom(), 0) << "closed already";
}

TEST_F(SharedPort, WritesGoOutInFlowBlocks)
{
    struct Case
    {
        uint32_t length;
        uint32_t block;
        std::vector<size_t> writes;
    };
    // Full blocks go out first and the remainder last: 200 bytes in blocks of 64 make three full
    // writes and one of 8. The 64 and 36 of the last case show that the default block is 64.
    const Case cases[] = {
        {200, 64, {64, 64, 64, 8}}, {64, 64, {64}},     {65, 64, {64, 1}},
        {7, 3, {3, 3, 1}},          {100, 0, {64, 36}}, // a block size of 0 takes the default
    };
    for (const auto& c : cases) {
        // Gives COM1 a new fake with an empty write record. It has to come before the open, which
        // binds the port to the fake present at that moment.
        fakes.Renew("COM1");
        ASSERT_NE(Open(kProtocolXON, 4000, c.block), plat::kInvalidHandle);
        const auto data = Bytes(c.length);
        uint32_t n = 0;
        EXPECT_TRUE(Write(data, n)) << c.length;
        EXPECT_EQ(n, c.length);
        EXPECT_EQ(WriteSizes(*Com1()), c.writes) << c.length << "/" << c.block;
        EXPECT_EQ(Com1()->WrittenBytes(), data);
        // Without this close the next round would only join the open channel and keep the old fake
        // and block size.
        EXPECT_EQ(port.CriticalCloseCom(), 1);
    }
    // The starting value 5 proves that an empty write sets the count to 0 instead of leaving it
    // alone.
    uint32_t n = 5;
    EXPECT_TRUE(port.CriticalWriteCom(nullptr, 0, n, timeouts, nullptr)) << "nothing to write";
    EXPECT_EQ(n, 0u);
}

TEST_F(SharedPort, XonAndXoffAreTakenOutOfTheStream)
{
    ASSERT_NE(Open(kProtocolXON), plat::kInvalidHandle);
    Com1()->Feed({0x41, 0x13, 0x42});
    // One poll takes one byte and succeeds for a flow byte as well as for data, so three bytes
    // give three successes and the fourth poll finds the line empty.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(port.PollCom_XonXoff(nullptr, quick)) << i;
    EXPECT_FALSE(port.PollCom_XonXoff(nullptr, quick));
    // The data byte 0x42 came after the XOFF and did not lift it; only an XON does.
    EXPECT_TRUE(port.XoffReceived());
    uint8_t b = 0;
    uint32_t n = 0;
    // The polls already took both data bytes off the line, so these reads are served from what the
    // port kept, in order of arrival and without the 0x13.
    EXPECT_TRUE(Read(&b, 1, n));
    EXPECT_EQ(b, 0x41);
    EXPECT_TRUE(Read(&b, 1, n));
    EXPECT_EQ(b, 0x42);
    EXPECT_FALSE(Read(&b, 1, n));
    EXPECT_EQ(n, 0u);

    // a read takes flow bytes out of what it returns and follows their state
    Com1()->Feed({0x43, 0x11, 0x13, 0x44, 0x11, 0x45, 0x46});
    // To fill three places the read consumes six bytes: 0x43, 0x44 and 0x45 are returned, while
    // 0x11, 0x13 and 0x11 only change the flow state. The last of them is an XON, so the channel
    // ends up released and 0x46 stays for the next read.
    uint8_t three[3] = {};
    EXPECT_TRUE(Read(three, 3, n));
    EXPECT_EQ(std::vector<uint8_t>(three, three + 3), (std::vector<uint8_t>{0x43, 0x44, 0x45}));
    EXPECT_FALSE(port.XoffReceived());
    EXPECT_FALSE(Read(three, 3, n)) << "one byte is left";
    // A short read reports failure but still delivers what it got, so a caller must look at the
    // count as well as the result.
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(three[0], 0x46);
}

// A device that sends flow bytes and never data: the read ends, whether the bytes come in one long
// burst (after a run of flow bytes) or as a steady trickle (once the read's time-out has passed).
TEST_F(SharedPort, FlowBytesWithoutDataEndTheRead)
{
    ASSERT_NE(Open(kProtocolXON), plat::kInvalidHandle);
    auto fake = Com1();
    const std::vector<uint8_t> burst(20000, kXoffByte);
    fake->Feed(burst);
    uint8_t b[2] = {};
    uint32_t n = 9;
    EXPECT_FALSE(Read(b, 2, n));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(port.XoffReceived());
    // What the fake no longer holds is what the read consumed, which shows where it gave up within
    // the 20000 bytes.
    const size_t taken = burst.size() - fake->Unread();
    EXPECT_GT(taken, 0u);
    EXPECT_LE(taken, 4096u) << "the read went on through the burst";

    // the rest of the burst goes with a purge; then one XON every few milliseconds
    EXPECT_TRUE(port.CriticalPurgeComm(nullptr, 0));
    EXPECT_EQ(fake->Unread(), 0u);
    std::atomic<bool> stop{false};
    // An XON every 2 ms arrives well inside the 20 ms of one poll, so no poll ever times out by
    // itself and the read needs a limit of its own. The feeder stops after 10 s, so a read without
    // such a limit fails the duration check instead of hanging the test.
    std::thread device([&] {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!stop && std::chrono::steady_clock::now() < end) {
            fake->Feed({kXonByte});
            std::this_thread::sleep_for(2ms);
        }
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(Read(b, 2, n)); // two polls of at most 20 ms each
    const auto took = std::chrono::steady_clock::now() - t0;
    // The feeder must be finished before the next purge, or a late XON could mix with the bytes
    // fed afterwards.
    stop = true;
    device.join();
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(port.XoffReceived());
    EXPECT_LT(took, 5s);

    // data after all that is read as usual
    EXPECT_TRUE(port.CriticalPurgeComm(nullptr, 0));
    fake->Feed({0x13, 0x41, 0x11, 0x42});
    EXPECT_TRUE(Read(b, 2, n));
    EXPECT_EQ(std::vector<uint8_t>(b, b + 2), (std::vector<uint8_t>{0x41, 0x42}));
}

TEST_F(SharedPort, XoffStallsAWriteUntilTheFlowOffTimeout)
{
    // At 20 times speed the flow-off limit of 4000 ms passes in about 200 ms of real time. The
    // upper bound of 6000 leaves roughly 100 real ms for a slow machine.
    plat::ScaledClock fast(20);
    plat::ScopedClock scoped(fast);
    ASSERT_NE(Open(kProtocolXON, 4000), plat::kInvalidHandle);
    Com1()->Feed({0x13});
    uint32_t n = 9;
    const uint64_t start = fast.NowMs();
    EXPECT_FALSE(Write(Bytes(200), n));
    const uint64_t took = fast.NowMs() - start;
    EXPECT_EQ(n, 0u);
    // The XOFF was waiting before the write began, so the flow state is looked at before the first
    // block and not only between blocks.
    EXPECT_TRUE(Com1()->Writes().empty());
    EXPECT_GE(took, 4000u);
    EXPECT_LT(took, 6000u);
}

TEST_F(SharedPort, XonResumesAStalledWrite)
{
    ASSERT_NE(Open(kProtocolXON, 4000), plat::kInvalidHandle);
    auto com = Com1();
    std::atomic<int> chunks{0};
    // The fake answers the first block with an XOFF and later blocks with nothing, so the write
    // stalls with 64 of its 200 bytes sent.
    com->SetResponder([&](std::span<const uint8_t>) {
        return ++chunks == 1 ? std::vector<uint8_t>{0x13}
                             : std::vector<uint8_t>{}; // XOFF after the first block
    });
    std::atomic<bool> xonSent{false};
    std::thread device([&] {
        krvtest::WaitUntil([&] { return chunks.load() != 0; });
        // Gives the writer time to reach the stall. A write that ignored the XOFF would be
        // finished by now, with xonSent still false.
        std::this_thread::sleep_for(50ms);
        // Set before the XON is fed; in the other order the writer could resume and finish before
        // the flag is up.
        xonSent = true;
        com->Feed({0x11});
    });
    uint32_t n = 0;
    EXPECT_TRUE(Write(Bytes(200), n));
    // Has to be checked before the join, after which the flag is true whatever the write did.
    EXPECT_TRUE(xonSent.load()) << "the second block waited for XON";
    device.join();
    EXPECT_EQ(n, 200u);
    EXPECT_EQ(WriteSizes(*com), (std::vector<size_t>{64, 64, 64, 8}));
    EXPECT_EQ(com->WrittenBytes(), Bytes(200));
}

TEST_F(SharedPort, AWriteWithoutFlowOffLimitWaitsWithoutSpinning)
{
    // A flow-off time of -1 means no limit: the write waits for an XON however long it takes.
    ASSERT_NE(Open(kProtocolXON, -1), plat::kInvalidHandle);
    auto com = Com1();
    com->Feed({0x13});
    double cpuMs = 0;
    bool ok = false;
    std::thread writer([&] {
        // This clock counts only the calling thread's processor time, so both readings are taken
        // inside the writer. A busy loop would use up close to the 400 ms of the stall, while a
        // sleeping poll stays far below the limit of 200.
        timespec a{}, b{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
        uint32_t n = 0;
        ok = Write(Bytes(10), n);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
        // A negative nanosecond difference is made good by the seconds: from 1.9 s to 2.1 s gives
        // 1000 - 800 = 200 ms.
        cpuMs = (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
    });
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(com->Writes().empty());
    com->Feed({0x11});
    writer.join();
    EXPECT_TRUE(ok);
    EXPECT_LT(cpuMs, 200.0) << "the flow poll sleeps between looks";
}

TEST_F(SharedPort, ModemLinesGateDtrAndRtsChannels)
{
    struct Case
    {
        int32_t protocol;
        uint32_t lines;
        bool sent;
    };
    // The DTR channel is refused when only CTS is on, and the RTS channel when only DSR is on, so
    // each looks at its own line.
    const Case cases[] = {
        {kProtocolDTR, plat::MS_DSR_ON | plat::MS_CTS_ON, true},
        {kProtocolDTR, plat::MS_CTS_ON, false}, // refused at once, without the flow-off wait
        {kProtocolRTS, plat::MS_CTS_ON, true},
        {kProtocolRTS, plat::MS_DSR_ON, false}, // after the flow-off time-out
        {kProtocolXON, 0, true},                // lines do not matter
    };
    for (const auto& c : cases) {
        fakes.SetModem(c.lines);
        fakes.Renew("COM1");
        // The short flow-off time of 100 ms keeps the RTS case that has to wait for it quick.
        ASSERT_NE(Open(c.protocol, 100), plat::kInvalidHandle);
        uint32_t n = 0;
        EXPECT_EQ(Write(Bytes(100), n), c.sent) << c.protocol << "/" << c.lines;
        EXPECT_EQ(Com1()->WrittenBytes().size(), c.sent ? 100u : 0u);
        EXPECT_EQ(port.CriticalCloseCom(), 1);
    }
}

TEST_F(SharedPort, SettingsAreWrittenOnlyWhenTheyChange)
{
    plat::DCB dcb{};
    EXPECT_FALSE(port.CriticalSetCommState(dcb)) << "closed";
    ASSERT_NE(Open(kProtocolDTR), plat::kInvalidHandle);
    ASSERT_TRUE(port.CriticalGetCommState(dcb));
    // Writing back the settings just read succeeds without reaching the device, so the fake counts
    // no call.
    EXPECT_TRUE(port.CriticalSetCommState(dcb));
    EXPECT_EQ(Com1()->SetStateCalls(), 0u);
    // The first call with the new rate reaches the device and the second finds nothing changed,
    // hence one call in total. The rate must differ from the one the fake starts with.
    dcb.BaudRate = 19200;
    EXPECT_TRUE(port.CriticalSetCommState(dcb));
    EXPECT_TRUE(port.CriticalSetCommState(dcb));
    EXPECT_EQ(Com1()->SetStateCalls(), 1u);
}

TEST_F(SharedPort, UnsolicitedStatusErrorsStopWrites)
{
    struct Case
    {
        bool usmEnabled;
        bool usmError;
        int32_t dataType;
        bool result;
        size_t sent;
    };
    const Case cases[] = {
        {true, true, 0, false, 0},   // an error stops the job before it starts
        {true, true, 1, true, 200},  // a bitmap job goes on
        {false, true, 0, false, 64}, // without status messages the error is noticed after a block
        {true, false, 0, true, 200}, {false, false, 0, true, 200},
    };
    for (const auto& c : cases) {
        fakes.Renew("COM1");
        ASSERT_NE(Open(kProtocolXON), plat::kInvalidHandle);
        port.USM_Enabled = c.usmEnabled; // the open clears the flags of a closed port
        port.m_bUSMError = c.usmError;
        port.setDataType(c.dataType);
        uint32_t n = 0;
        EXPECT_EQ(Write(Bytes(200), n), c.result) << c.usmEnabled << c.usmError << c.dataType;
        // The count is right on failure too: the third case returns false but reports the 64 bytes
        // of the block already sent.
        EXPECT_EQ(n, c.sent);
        EXPECT_EQ(Com1()->WrittenBytes().size(), c.sent);
        EXPECT_EQ(port.CriticalCloseCom(), 1);
    }
}

// A port whose printer reported a recoverable error, on a clock running 1000 times fast.
class RecoverableError : public SharedPort
{
  protected:
    void SetUp() override
    {
        ASSERT_NE(Open(kProtocolXON), plat::kInvalidHandle);
        port.USM_Enabled = true;
        port.m_bUSMError = true;
        port.m_bRecoverableError = true;
    }
    // The order of these three members matters: the clock must exist before it is installed and
    // before start is read from it.
    plat::ScaledClock fast{1000};
    plat::ScopedClock scoped{fast};
    const uint64_t start = fast.NowMs();
};

TEST_F(RecoverableError, TheWriteWaitsUntilItClears)
{
    // The 5000 ms on the fast clock are about 5 ms of real time, and each 1 ms sleep here moves
    // that clock on by about 1000 ms.
    std::thread status([&] {
        while (fast.NowMs() < start + 5000)
            std::this_thread::sleep_for(1ms);
        port.m_bRecoverableError = false; // the error-clear message
        port.m_bUSMError = false;
    });
    uint32_t n = 0;
    EXPECT_TRUE(Write(Bytes(200), n));
    status.join();
    EXPECT_GE(fast.NowMs() - start, 5000u);
    EXPECT_EQ(n, 200u);
}

TEST_F(RecoverableError, AnErrorThatStaysCancelsTheWriteAfterFifteenMinutes)
{
    uint32_t n = 0;
    EXPECT_FALSE(Write(Bytes(200), n));
    // Fifteen minutes are 900000 ms, which pass in about 0.9 s at 1000 times speed.
    EXPECT_GE(fast.NowMs() - start, 900000u);
    EXPECT_TRUE(port.SendCancelled());
    // The cancel takes effect after that first block, so the other 136 of the 200 bytes are never
    // sent.
    EXPECT_EQ(n, 64u) << "the block that waited still goes out";
}

TEST_F(SharedPort, ASerialReopenOpensThePortAgainWithItsSettings)
{
    const plat::Handle h = Open(kProtocolXON);
    ASSERT_NE(h, plat::kInvalidHandle);
    plat::DCB dcb{};
    ASSERT_TRUE(port.CriticalGetCommState(dcb));
    dcb.BaudRate = 38400;
    ASSERT_TRUE(port.CriticalSetCommState(dcb));
    // Holds on to the old fake, so that it can still be inspected once COM1 has a new one.
    auto before = Com1();

    fakes.Renew("COM1");
    EXPECT_TRUE(port.CriticalReopenCom());
    auto after = Com1();
    ASSERT_NE(after, before);
    // A reopen changes the handle, so a value kept from the earlier open is stale and users must
    // ask the port again.
    EXPECT_NE(port.GetHandle(), h);
    EXPECT_NE(port.GetHandle(), plat::kInvalidHandle);
    plat::DCB now{};
    ASSERT_TRUE(after->GetState(now));
    // The new fake was never given this rate by the test; the port carried it over from the
    // channel it replaced.
    EXPECT_EQ(now.BaudRate, 38400u);
    uint32_t n = 0;
    EXPECT_TRUE(Write(Bytes(10), n));
    EXPECT_EQ(after->WrittenBytes().size(), 10u);
    EXPECT_TRUE(before->Writes().empty());
    EXPECT_EQ(SlotsUsed(), 1u);

    // the device is gone: the reopen fails and says so, and so does everything after it
    fakes.Refuse("COM1");
    EXPECT_FALSE(port.CriticalReopenCom());
    EXPECT_EQ(port.GetHandle(), plat::kInvalidHandle);
    EXPECT_FALSE(Write(Bytes(10), n));
    EXPECT_EQ(n, 0u);
    uint8_t b = 0;
    EXPECT_FALSE(port.CriticalReadCom(&b, 1, n, quick, nullptr));
    // The failed reopen keeps its user, and this refused open adds none. One close therefore still
    // returns 1 and brings the count to 0.
    EXPECT_EQ(Open(kProtocolXON), plat::kInvalidHandle) << "a second user gets no dead port";
    EXPECT_EQ(SlotsUsed(), 0u);
    EXPECT_EQ(port.CriticalCloseCom(), 1);
    EXPECT_EQ(port.OpenCount(), 0);
    EXPECT_FALSE(port.CriticalReopenCom()) << "a closed port is not reopened";
}

TEST_F(SharedPort, PurgeAndReopenDoNotWaitForABusyPort)
{
    ASSERT_NE(Open(kProtocolDTR), plat::kInvalidHandle);
    std::atomic<bool> holding{false};
    std::atomic<bool> done{false};
    // The lock is held by a second thread, so the calls below meet a port that is busy for them.
    std::thread holder([&] {
        port.Lock().Enter("holder", 1);
        holding = true;
        while (!done.load())
            std::this_thread::sleep_for(1ms);
        port.Lock().Leave();
    });
    // Without this wait the purge could get the lock before the holder does and succeed.
    while (!holding.load())
        std::this_thread::sleep_for(1ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(port.CriticalPurgeComm(nullptr));
    EXPECT_FALSE(port.CriticalReopenCom());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    done = true;
    holder.join();
    // Once the lock is free the same purge works, which shows that the earlier refusal came from
    // the lock alone.
    Com1()->Feed({1, 2, 3});
    EXPECT_TRUE(port.CriticalPurgeComm(nullptr));
    EXPECT_EQ(Com1()->Unread(), 0u);
}

TEST_F(SharedPort, PurgeOfAnXonChannelEmptiesWhatPollingKept)
{
    ASSERT_NE(Open(kProtocolXON), plat::kInvalidHandle);
    Com1()->Feed({0x41, 0x13, 0x42});
    // One poll moves 0x41 from the device into the port, while 0x13 and 0x42 stay unread. The
    // purge has to empty both places.
    port.PollCom_XonXoff(nullptr, quick); // 0x41 is kept
    EXPECT_TRUE(port.CriticalPurgeComm(nullptr));
    // Dropping the XOFF unseen would let the next write send to a device that had asked for a
    // pause.
    EXPECT_TRUE(port.XoffReceived()) << "the flow byte was seen while purging";
    uint8_t b = 0;
    uint32_t n = 0;
    EXPECT_FALSE(Read(&b, 1, n));
    EXPECT_EQ(n, 0u);
}

TEST_F(SharedPort, ModemStatusPerChannelKind)
{
    fakes.SetModem(plat::MS_CTS_ON);
    ASSERT_NE(Open(kProtocolRTS), plat::kInvalidHandle);
    uint32_t status = 0;
    EXPECT_TRUE(port.CriticalGetCommModemStatus(nullptr, status));
    EXPECT_EQ(status, plat::MS_CTS_ON);
    // The port is still open here, so this failure comes from the device and the close afterwards
    // still counts.
    Com1()->Vanish();
    EXPECT_FALSE(port.CriticalGetCommModemStatus(nullptr, status));
    EXPECT_EQ(port.CriticalCloseCom(), 1);
    EXPECT_FALSE(port.CriticalGetCommModemStatus(nullptr, status)) << "closed";
}

TEST(SharedPortTable, PortsByChannel)
{
    EXPECT_NE(GetSharedComPort(0), nullptr); // built at first use
    const uint32_t count = SharedComPortCount();
    EXPECT_GE(count, 32u);
    // Asking for another size once the table exists changes nothing and returns the existing
    // count.
    EXPECT_EQ(CreateSharedComPorts(100), count) << "built once";
    EXPECT_NE(GetSharedComPort(0), nullptr);
    EXPECT_NE(GetSharedComPort(31), GetSharedComPort(0));
    // Valid indexes run from 0 to count - 1; one outside that range gives a null pointer.
    EXPECT_EQ(GetSharedComPort(-1), nullptr);
    EXPECT_EQ(GetSharedComPort(static_cast<int32_t>(count)), nullptr);
}

} // namespace
