// Serial ports: the comm time-out rules (against the fake and a pseudo-terminal), modem lines, the
// speed table and raw mode.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/serial.h"
#include "platform/serial_termios2.h"
#include "platform/socket.h"
#include "tests/kobjects/child.h"
#include "tests/support/isolate.h"

using namespace std::chrono_literals;
using plat::COMMTIMEOUTS;
using plat::MAXDWORD;

namespace {

// Gives a brace list a type, since EXPECT_EQ cannot take a bare one as an argument.
std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> b)
{
    return b;
}

// ---- the plans

struct PlanCase {
    const char* what;
    // Filled by position: read interval, read multiplier, read constant, write multiplier, write
    // constant, all in milliseconds.
    COMMTIMEOUTS t;
    uint32_t len;
    bool atOnce;
    bool firstBytes;
    bool limited;
    // Compared only when limited is set; without a limit the plan's total has no meaning.
    uint64_t totalMs;
    uint32_t intervalMs;
};

// The total for a read is multiplier * length + constant, so 50 * 3 + 250 = 400. An interval of
// MAXDWORD is not a duration but selects a mode, and the plan's interval is then 0. With both
// totals 0 the read returns at once; with a constant it waits for the first bytes. In that mode a
// multiplier of MAXDWORD is ignored, while 10 still counts: 10 * 5 + 100 = 150. A constant of
// MAXDWORD brings back the ordinary rules.
TEST(CommTimeouts, ReadPlanArithmetic)
{
    // The last row needs 64-bit arithmetic: (2^32 - 1) * 2^32 still fits into uint64_t, but a
    // 32-bit product would wrap to a short time-out.
    const PlanCase cases[] = {
        {"all zero: no limit", {0, 0, 0, 0, 0}, 10, false, false, false, 0, 0},
        {"mult*len + const", {0, 50, 250, 0, 0}, 3, false, false, true, 400, 0},
        {"constant only", {0, 0, 250, 0, 0}, 100, false, false, true, 250, 0},
        {"interval only", {20, 0, 0, 0, 0}, 4, false, false, false, 0, 20},
        {"interval max, totals 0: at once", {MAXDWORD, 0, 0, 0, 0}, 8, true, false, false, 0, 0},
        {"interval max, const: first bytes", {MAXDWORD, 0, 250, 0, 0}, 8, false, true, true, 250, 0},
        {"interval max, mult max: const alone", {MAXDWORD, MAXDWORD, 300, 0, 0}, 8, false, true, true, 300, 0},
        {"interval max, mult: first bytes, total", {MAXDWORD, 10, 100, 0, 0}, 5, false, true, true, 150, 0},
        {"interval max, const max: ordinary", {MAXDWORD, 0, MAXDWORD, 0, 0}, 1, false, false, true, MAXDWORD, 0},
        {"no wrap", {0, MAXDWORD, MAXDWORD, 0, 0}, MAXDWORD, false, false, true,
         uint64_t{MAXDWORD} * MAXDWORD + MAXDWORD, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const plat::ReadPlan p = plat::MakeReadPlan(c.t, c.len);
        EXPECT_EQ(p.returnAtOnce, c.atOnce);
        EXPECT_EQ(p.returnOnFirstBytes, c.firstBytes);
        EXPECT_EQ(p.totalLimited, c.limited);
        if (c.limited) {
            EXPECT_EQ(p.totalMs, c.totalMs);
        }
        EXPECT_EQ(p.intervalMs, c.intervalMs);
    }
    uint64_t ms = 0;
    // False means that a write has no limit, which is different from a limit of 0 ms. The second
    // call gives 64 * 8 + 1000 = 1512.
    EXPECT_FALSE(plat::WriteTotalMs({0, 0, 0, 0, 0}, 64, ms));
    ASSERT_TRUE(plat::WriteTotalMs({0, 0, 0, 8, 1000}, 64, ms));
    EXPECT_EQ(ms, 64u * 8 + 1000);
}

// ---- the fake, on a frozen clock: a timed read ends only when the test moves the clock

class FakePort : public ::testing::Test {
protected:
    // The order of these members matters: the clock must exist before it is installed and must
    // outlive its installation, and the port is made while it is in force.
    plat::ManualClock clock{1000};
    plat::ScopedClock scoped{clock};
    std::shared_ptr<plat::FakeSerialPort> port = std::make_shared<plat::FakeSerialPort>();

    struct Result {
        bool ok;
        uint32_t count;
        std::vector<uint8_t> bytes;
    };
    // Sets the time-outs on the calling thread before the read starts, so the read cannot run with
    // the previous ones. The future's destructor waits for the read, so a test has to bring it to
    // an end with bytes, the clock or Vanish.
    std::future<Result> ReadAsync(uint32_t len, COMMTIMEOUTS t)
    {
        port->SetTimeouts(t);
        return std::async(std::launch::async, [this, len] {
            std::vector<uint8_t> buf(len);
            uint32_t n = 0;
            const bool ok = port->Read(buf.data(), len, n);
            // Cut to the reported count, so that comparing bytes checks the count too.
            buf.resize(n);
            return Result{ok, n, buf};
        });
    }
    // Waits 30 ms of real time, which the frozen clock does not notice. It also gives the reading
    // thread time to start waiting; a clock moved before that would not count towards the read's
    // time-out.
    template <class T> static bool Pending(std::future<T>& f) { return f.wait_for(30ms) == std::future_status::timeout; }
};

TEST_F(FakePort, WholeReadReturnsWithoutWaiting)
{
    // One byte more than the read asks for: it must stay buffered, and the read must end without
    // any movement of the clock.
    port->Feed({0x41, 0x42, 0x43, 0x44});
    auto f = ReadAsync(3, {0, 50, 250, 0, 0});
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    const Result r = f.get();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, Bytes({0x41, 0x42, 0x43}));
    EXPECT_EQ(port->Unread(), 1u);
}

TEST_F(FakePort, PartialReadSucceedsAtTotalTimeout)
{
    port->Feed({1, 2});
    auto f = ReadAsync(5, {0, 10, 100, 0, 0}); // 150 ms
    ASSERT_TRUE(Pending(f));
    // One millisecond short of the limit the read must still wait; the next one ends it. The two
    // bytes that were there from the start don't end it early.
    clock.Advance(149);
    ASSERT_TRUE(Pending(f));
    clock.Advance(1);
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    const Result r = f.get();
    EXPECT_TRUE(r.ok) << "a time-out is no failure";
    EXPECT_EQ(r.bytes, Bytes({1, 2}));
}

TEST_F(FakePort, LateBytesCompleteTheRead)
{
    // The clock stands still throughout, so only the third byte can end this read.
    auto f = ReadAsync(3, {0, 0, 1000, 0, 0});
    ASSERT_TRUE(Pending(f));
    port->Feed({7});
    ASSERT_TRUE(Pending(f));
    port->Feed({8, 9});
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(f.get().bytes, Bytes({7, 8, 9}));
}

TEST_F(FakePort, ReturnAtOnceCases)
{
    // interval MAXDWORD, totals 0: never waits, also with nothing buffered
    {
        auto f = ReadAsync(4, {MAXDWORD, 0, 0, 0, 0});
        ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
        const Result r = f.get();
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.count, 0u);
    }
    port->Feed({5, 6});
    {
        // Two of the four bytes asked for are enough, because this mode takes what is buffered and
        // does not wait for the rest.
        auto f = ReadAsync(4, {MAXDWORD, 0, 0, 0, 0});
        ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(f.get().bytes, Bytes({5, 6}));
    }
    // interval MAXDWORD with a constant: waits for the first bytes only
    {
        auto f = ReadAsync(4, {MAXDWORD, 0, 250, 0, 0});
        ASSERT_TRUE(Pending(f));
        port->Feed({9});
        ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(f.get().bytes, Bytes({9}));
    }
    // ... and gives up after the constant
    {
        // If the multiplier counted, the limit would be MAXDWORD * 4 + 250 and this read would not
        // end after 250 ms.
        auto f = ReadAsync(4, {MAXDWORD, MAXDWORD, 250, 0, 0});
        ASSERT_TRUE(Pending(f));
        clock.Advance(250);
        ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
        const Result r = f.get();
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.count, 0u);
    }
}

TEST_F(FakePort, IntervalEndsReadAfterFirstByte)
{
    auto f = ReadAsync(4, {20, 0, 0, 0, 0});
    clock.Advance(1000); // no total limit, and the interval runs only after a first byte
    ASSERT_TRUE(Pending(f));
    port->Feed({1});
    ASSERT_TRUE(Pending(f));
    // The byte arrived at the clock's present time, so 20 ms more use up the interval and the read
    // succeeds with one byte of four.
    clock.Advance(20);
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(f.get().bytes, Bytes({1}));
}

TEST_F(FakePort, VanishedDeviceFailsReadsAndWrites)
{
    auto f = ReadAsync(2, {0, 0, 0, 0, 0}); // no limit: only the failure ends it
    ASSERT_TRUE(Pending(f));
    // Must wake a read that is already waiting, not just fail later ones.
    port->Vanish();
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(f.get().ok);
    EXPECT_EQ(port->LastError(), EIO);
    // Starts at a value other than 0, to show that a failed write sets the count.
    uint32_t n = 9;
    const uint8_t b = 1;
    EXPECT_FALSE(port->Write(&b, 1, n));
    EXPECT_EQ(n, 0u);
    uint32_t status = 0;
    EXPECT_FALSE(port->GetModemStatus(status));
}

TEST_F(FakePort, StalledWriteEndsAtItsTimeoutWithItsCount)
{
    port->SetStalled(true);
    // The limit is 1 * 8 + 100 = 108 ms, so the write still waits after 107 and ends with one
    // more. It then reports success with a count of 0, and the port records no write.
    port->SetTimeouts({0, 0, 0, 1, 100});
    auto f = std::async(std::launch::async, [this] {
        const std::vector<uint8_t> data(8, 0x55);
        uint32_t n = 99;
        const bool ok = port->Write(data.data(), 8, n);
        return std::make_pair(ok, n);
    });
    ASSERT_EQ(f.wait_for(30ms), std::future_status::timeout);
    clock.Advance(107);
    ASSERT_EQ(f.wait_for(30ms), std::future_status::timeout);
    clock.Advance(1);
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(f.get(), std::make_pair(true, 0u));
    EXPECT_TRUE(port->Writes().empty());

    // a stall that ends in time lets the write through
    auto g = std::async(std::launch::async, [this] {
        const std::vector<uint8_t> data(8, 0x66);
        uint32_t n = 0;
        port->Write(data.data(), 8, n);
        return n;
    });
    ASSERT_EQ(g.wait_for(30ms), std::future_status::timeout);
    // The clock is not moved for this second write, so lifting the stall is the only thing that
    // can finish it.
    port->SetStalled(false);
    EXPECT_EQ(g.get(), 8u);
}

TEST_F(FakePort, RecordsEachWriteAndAnswersThroughResponder)
{
    // What this returns becomes readable on the port. Only the exact two-byte request gets an
    // answer, so the blocks written first leave nothing that the read below could take for it.
    port->SetResponder([](std::span<const uint8_t> w) {
        return w.size() == 2 && w[0] == 0x1B && w[1] == 0x76 ? std::vector<uint8_t>{0x00} : std::vector<uint8_t>{};
    });
    port->SetTimeouts({0, 0, 100, 0, 0});
    const std::vector<uint8_t> block(64, 0x20);
    uint32_t n = 0;
    // Each call must be recorded as a write of its own: 200 bytes stay 64, 64, 64 and 8 and are
    // not joined.
    for (uint32_t len : {64u, 64u, 64u, 8u})
        ASSERT_TRUE(port->Write(block.data(), len, n));
    const uint8_t status[] = {0x1B, 0x76};
    ASSERT_TRUE(port->Write(status, 2, n));
    const auto writes = port->Writes();
    ASSERT_EQ(writes.size(), 5u);
    EXPECT_EQ(writes[3].size(), 8u);
    EXPECT_EQ(writes[4], Bytes({0x1B, 0x76}));
    // Preset to something other than the expected 0x00, which would otherwise pass even if nothing
    // were stored.
    uint8_t answer = 0xFF;
    ASSERT_TRUE(port->Read(&answer, 1, n));
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(answer, 0x00);
}

TEST_F(FakePort, ModemLinesAndEscapes)
{
    uint32_t status = 0xFFFF;
    ASSERT_TRUE(port->GetModemStatus(status));
    EXPECT_EQ(status, 0u);
    port->SetModemStatus(plat::MS_CTS_ON | plat::MS_DSR_ON | 0x1);
    ASSERT_TRUE(port->GetModemStatus(status));
    EXPECT_EQ(status, plat::MS_CTS_ON | plat::MS_DSR_ON) << "only the four line bits exist";
    port->SetModemStatus(plat::MS_RING_ON | plat::MS_RLSD_ON);
    ASSERT_TRUE(port->GetModemStatus(status));
    EXPECT_EQ(status, 0xC0u);

    // Both output lines are already raised on a new port, before any escape has been sent.
    EXPECT_TRUE(port->Dtr());
    EXPECT_TRUE(port->Rts());
    EXPECT_TRUE(port->Escape(plat::CLRDTR));
    EXPECT_TRUE(port->Escape(plat::CLRRTS));
    EXPECT_FALSE(port->Dtr());
    EXPECT_FALSE(port->Rts());
    EXPECT_TRUE(port->Escape(plat::SETDTR));
    EXPECT_TRUE(port->Dtr());
    EXPECT_FALSE(port->Escape(77));
    EXPECT_EQ(port->LastError(), EINVAL);

    port->Feed({1, 2, 3});
    // Clearing the transmit side must leave received bytes alone; only PURGE_RXCLEAR discards the
    // three.
    EXPECT_TRUE(port->Purge(plat::PURGE_TXCLEAR));
    EXPECT_EQ(port->Unread(), 3u);
    EXPECT_TRUE(port->Purge(plat::PURGE_RXCLEAR));
    EXPECT_EQ(port->Unread(), 0u);
    EXPECT_EQ(port->Purges(), (std::vector<uint32_t>{plat::PURGE_TXCLEAR, plat::PURGE_RXCLEAR}));
}

TEST(SerialOpen, HookHandsOutFakesByName)
{
    auto fake = std::make_shared<plat::FakeSerialPort>();
    plat::SetSerialOpenHook([&](const std::string& name) -> std::shared_ptr<plat::SerialPort> {
        return name == "COM5" ? fake : nullptr;
    });
    EXPECT_EQ(plat::OpenSerialPort("COM5"), fake);
    // The hook refers to the local fake by reference, so it has to be removed before this test
    // returns.
    plat::SetSerialOpenHook({});
    EXPECT_NE(plat::OpenSerialPort("COM5"), fake);
}

// A COM name without its link falls back to the system's port; when that does not open either, the
// one message says both: the link missing from the device folder (which a simulator or a real
// device's link makes) and the fallback's own error. A link that exists names its device as before.
TEST(SerialOpen, AComNameWithoutItsLinkSaysBothFactsInOneMessage)
{
    const std::string dev = plat::DevicesFolder();
    ASSERT_FALSE(dev.empty());
    // This link exists but leads nowhere. COM7 must therefore fail at the link's target and not
    // fall back to a system port.
    std::filesystem::create_symlink(dev + "/nothing-here", dev + "/com7");
    const std::string noLink = " (a simulator or a real device's link makes it), and its fallback ";
    const struct {
        const char* name;
        bool folder; // $KRV_DEVICES set
        std::string why;
        std::string fallback;
    } cases[] = {
        {"COM200", true,
         "COM200: no link com200 in " + dev + noLink + "/dev/ttyS199: No such file or directory",
         "COM200 has no link " + dev + "/com200: falls back to /dev/ttyS199"},
        {"\\\\.\\COM201", true,
         "COM201: no link com201 in " + dev + noLink + "/dev/ttyS200: No such file or directory",
         "COM201 has no link " + dev + "/com201: falls back to /dev/ttyS200"},
        {"COM200", false,
         "COM200: no link com200 ($KRV_DEVICES, the folder of device links, is not set), and its fallback "
         "/dev/ttyS199: No such file or directory",
         "COM200 has no link ($KRV_DEVICES is not set): falls back to /dev/ttyS199"},
        {"COM7", true, "COM7 at " + dev + "/com7 (" + dev + "/nothing-here): No such file or directory", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.folder ? "" : " without a folder"));
        if (!c.folder)
            unsetenv("KRV_DEVICES");
        std::string why, fallback = "stale";
        EXPECT_EQ(plat::OpenSerialPort(c.name, &why, &fallback), nullptr);
        // Checked before setenv and the string comparisons, which may change errno.
        EXPECT_EQ(errno, ENOENT);
        // Runs for each row, so a row without the folder does not affect the next one. The
        // variable was copied into dev at the start.
        setenv("KRV_DEVICES", dev.c_str(), 1);
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(fallback, c.fallback);
    }
    std::filesystem::remove(dev + "/com7");
}

// ---- termios on a pseudo-terminal

struct Pty {
    int master = -1;
    std::string slave;
    Pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        slave = ptsname(master);
        // the master reads without blocking so that tests can poll it
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() { plat::CloseSocket(master); }
    void Send(std::initializer_list<uint8_t> b) const { ASSERT_EQ(write(master, std::data(b), b.size()), static_cast<ssize_t>(b.size())); }
    // Collects for the whole of d even when bytes arrive early, so that surplus bytes show up in
    // the comparison. An empty read is not an end, only a reason to try again after 2 ms.
    std::vector<uint8_t> ReceiveFor(std::chrono::milliseconds d) const
    {
        std::vector<uint8_t> got;
        const auto end = std::chrono::steady_clock::now() + d;
        while (std::chrono::steady_clock::now() < end) {
            uint8_t buf[256];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0)
                got.insert(got.end(), buf, buf + n);
            else
                std::this_thread::sleep_for(2ms);
        }
        return got;
    }
};

class PtyPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GE(pty.master, 0);
        const std::string link = plat::DevicesFolder() + "/com3";
        // The previous test's link may still be there, leading to a terminal that is gone, and
        // create_symlink throws if the name exists.
        std::filesystem::remove(link);
        std::filesystem::create_symlink(pty.slave, link);
        port = plat::OpenSerialPort("COM3");
        ASSERT_NE(port, nullptr) << strerror(errno);
    }
    // Declared before the port so that it is destroyed after it: the port closes while its peer is
    // still open.
    Pty pty;
    std::shared_ptr<plat::SerialPort> port;
};

TEST_F(PtyPort, RawBytesPassUnchanged)
{
    port->SetTimeouts({0, 0, 500, 0, 1000});
    // Bytes that a terminal in its usual mode would alter or act on: line feed and carriage
    // return, XON and XOFF, and the interrupt character. The set sent back adds suspend and erase.
    const uint8_t out[] = {0x0A, 0x0D, 0x11, 0x13, 0x03, 0xFF};
    uint32_t n = 0;
    ASSERT_TRUE(port->Write(out, sizeof out, n));
    EXPECT_EQ(n, sizeof out);
    EXPECT_EQ(pty.ReceiveFor(100ms), std::vector<uint8_t>(std::begin(out), std::end(out))) << "no output processing";

    pty.Send({0x0D, 0x11, 0x13, 0x03, 0x1A, 0x7F});
    uint8_t in[6] = {};
    ASSERT_TRUE(port->Read(in, 6, n));
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(std::vector<uint8_t>(in, in + 6), Bytes({0x0D, 0x11, 0x13, 0x03, 0x1A, 0x7F}))
        << "no CR translation, no XON/XOFF in the driver, no signals";
}

TEST_F(PtyPort, TimeoutsOnARealDescriptor)
{
    plat::ScaledClock fast(10); // 1000 ms of the port's time pass in 100 ms
    plat::ScopedClock scoped(fast);

    pty.Send({1, 2});
    port->SetTimeouts({0, 0, 1000, 0, 0});
    uint8_t buf[5] = {};
    uint32_t n = 0;
    // Measured on the scaled clock, the one the port is expected to use, so the 1000 ms limit and
    // the lower bound below are in the same unit.
    const uint64_t start = fast.NowMs();
    ASSERT_TRUE(port->Read(buf, 5, n));
    EXPECT_EQ(n, 2u) << "partial count at the time-out";
    EXPECT_GE(fast.NowMs() - start, 1000u);

    port->SetTimeouts({MAXDWORD, 0, 0, 0, 0});
    const uint64_t t0 = fast.NowMs();
    ASSERT_TRUE(port->Read(buf, 5, n));
    EXPECT_EQ(n, 0u);
    EXPECT_LT(fast.NowMs() - t0, 500u) << "return at once";

    pty.Send({3, 4, 5, 6, 7});
    // For five bytes the limit is 50 * 5 + 250 = 500 ms, but all five have been sent, so the read
    // ends on its count.
    port->SetTimeouts({0, 50, 250, 0, 0});
    ASSERT_TRUE(port->Read(buf, 5, n));
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(buf[4], 7);

    pty.Send({8, 9});
    // Real time for the two bytes to reach the slave's input queue. If they arrived after the
    // purge, the read below would find them.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(port->Purge(plat::PURGE_RXCLEAR | plat::PURGE_TXCLEAR));
    port->SetTimeouts({MAXDWORD, 0, 0, 0, 0});
    ASSERT_TRUE(port->Read(buf, 5, n));
    EXPECT_EQ(n, 0u) << "purged";
    EXPECT_TRUE(port->Flush());
}

TEST_F(PtyPort, NoModemLinesReadsAsNullModem)
{
    uint32_t status = 0;
    ASSERT_TRUE(port->GetModemStatus(status)) << "a pseudo-terminal has no lines; that is no failure";
    // The answers follow the wiring of a null modem: CTS mirrors our own RTS, while DSR and RLSD
    // mirror our DTR. Clearing RTS therefore drops CTS alone, and clearing DTR then drops the
    // other two. RING is not reported.
    EXPECT_EQ(status, plat::MS_CTS_ON | plat::MS_DSR_ON | plat::MS_RLSD_ON);
    ASSERT_TRUE(port->Escape(plat::CLRRTS));
    ASSERT_TRUE(port->GetModemStatus(status));
    EXPECT_EQ(status, plat::MS_DSR_ON | plat::MS_RLSD_ON);
    ASSERT_TRUE(port->Escape(plat::CLRDTR));
    ASSERT_TRUE(port->GetModemStatus(status));
    EXPECT_EQ(status, 0u);
}

TEST_F(PtyPort, SpeedsIncludingThoseTermiosLacks)
{
    struct SpeedCase {
        uint32_t baud;
        // False for 33600 and 56000, which have no termios speed constant; TermiosSpeedFor gives 0
        // for them, yet the port must still set them.
        bool termiosHasIt;
    };
    const SpeedCase cases[] = {{1200, true},  {4800, true},  {9600, true},   {19200, true},   {33600, false},
                               {38400, true}, {56000, false}, {57600, true}, {115200, true}};
    // A descriptor of its own on the same terminal, so that the rate is read from the device and
    // not from what the port remembers.
    const int probe = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baud);
        EXPECT_EQ(plat::TermiosSpeedFor(c.baud) != 0, c.termiosHasIt);
        plat::DCB dcb;
        // Starting from the port's present state keeps the fields this test does not touch valid,
        // which the byte-by-byte comparison below relies on.
        ASSERT_TRUE(port->GetState(dcb));
        dcb.BaudRate = c.baud;
        dcb.Parity = plat::EVENPARITY;
        dcb.Flags |= plat::kDcbParity;
        ASSERT_TRUE(port->SetState(dcb)) << strerror(port->LastError());
        uint32_t actual = 0;
        ASSERT_EQ(plat::detail::GetArbitraryBaud(probe, actual), 0);
        EXPECT_EQ(actual, c.baud) << "the device runs at the rate asked for";
        plat::DCB back;
        ASSERT_TRUE(port->GetState(back));
        EXPECT_EQ(std::memcmp(&back, &dcb, sizeof dcb), 0) << "settings read back as set";
    }
    close(probe);

    plat::DCB bad;
    ASSERT_TRUE(port->GetState(bad));
    bad.Parity = 3; // mark parity is not offered
    EXPECT_FALSE(port->SetState(bad));
    EXPECT_EQ(port->LastError(), EINVAL);
}

// The peer of the pseudo-terminal leaves (an adapter pulled): every call says the device is gone,
// and the name, once its link leads to a new pseudo-terminal, opens the new device.
TEST_F(PtyPort, PeerGoneIsADeviceGoneAndTheNameFindsItsReturn)
{
    port->SetTimeouts({0, 0, 2000, 0, 2000});
    close(pty.master);
    // The destructor closes master too, and by then the old number could belong to another open
    // file.
    pty.master = -1;
    uint8_t b = 0;
    uint32_t n = 0;
    // Taken from the real clock. Each read or write could wait 2 s, so finishing all of the calls
    // within 1 s shows that the hang-up is noticed at once.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(port->Read(&b, 1, n));
    EXPECT_TRUE(port->DeviceGone()) << strerror(port->LastError());
    EXPECT_FALSE(port->Write(&b, 1, n));
    EXPECT_TRUE(port->DeviceGone()) << strerror(port->LastError());
    uint32_t status = 0;
    EXPECT_FALSE(port->GetModemStatus(status)) << "a line that hung up has no lines to read";
    EXPECT_TRUE(port->DeviceGone());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "no call waits its time-out";

    Pty back;
    ASSERT_GE(back.master, 0);
    const std::string link = plat::DevicesFolder() + "/com3";
    // A new pseudo-terminal can have another path, so the link is made again. The COM name stays
    // the same, as it does for a program that reopens its port.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(back.slave, link);
    auto again = plat::OpenSerialPort("COM3");
    ASSERT_NE(again, nullptr) << strerror(errno);
    again->SetTimeouts({0, 0, 500, 0, 500});
    ASSERT_TRUE(again->Write("\x10", 1, n));
    EXPECT_EQ(back.ReceiveFor(50ms), Bytes({0x10}));
}

// Gone against busy: only a device that is gone fails as gone; one that takes no bytes (its line
// held busy) ends its write at the time-out with a short count and no error.
TEST(DeviceGone, ErrorsThatMeanGone)
{
    for (const int e : {EIO, ENXIO, ENODEV, EPIPE, ECONNRESET, ENOTCONN, ESHUTDOWN})
        EXPECT_TRUE(plat::IsDeviceGone(e)) << strerror(e);
    for (const int e : {0, EAGAIN, EBUSY, ETIMEDOUT, EINVAL, EBADF, ENOENT})
        EXPECT_FALSE(plat::IsDeviceGone(e)) << strerror(e);
}

TEST_F(FakePort, BusyIsNoDeviceGone)
{
    port->SetStalled(true);
    port->SetTimeouts({0, 0, 0, 0, 20});
    // Preset so that a count of 0 after the time-out is known to come from the write. Success with
    // a short count is what sets a busy line apart from the failure after Vanish.
    uint32_t n = 9;
    const uint8_t b = 1;
    auto f = std::async(std::launch::async, [&] { return port->Write(&b, 1, n); });
    ASSERT_TRUE(Pending(f));
    clock.Advance(20);
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(f.get());
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(port->DeviceGone());
    port->Vanish();
    EXPECT_FALSE(port->Write(&b, 1, n));
    EXPECT_TRUE(port->DeviceGone());
}

// A port is ours alone, as a COM port is: a second open of ours, a program that locks the node as
// we do, and a plain open by anyone but root all fail while we hold it; the failure names the
// device and who holds it. Once we let go, the device opens again.
TEST_F(PtyPort, OpenedExclusively)
{
    std::string why;
    // The holder is this very process, so being the owner gives no right to a second open.
    EXPECT_EQ(plat::OpenSerialPort("COM3", &why), nullptr);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_NE(why.find("COM3 at " + plat::DevicesFolder() + "/com3 (" + pty.slave + "): "), std::string::npos) << why;
    EXPECT_NE(why.find("held by process " + std::to_string(getpid()) + " ("), std::string::npos) << why;

    // another program: a plain open (as an unprivileged user, root passes the terminal's mark) and
    // a lock on the node
    ASSERT_EQ(chmod(pty.slave.c_str(), 0666), 0);
    // The node was opened to all users, so only the port's hold can refuse this child. Its exit
    // code tells the outcomes apart: 0 for EBUSY, 1 if the open got through, 2 for another error.
    krvtest::Child other([&](krvtest::Child&) {
        if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0)
            return 77;
        const int fd = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0)
            return 1;
        return errno == EBUSY ? 0 : 2;
    });
    ASSERT_TRUE(other.Started());
    const int plain = other.Reap();
    if (plain != 77) { // 77: the child could not give up root
        EXPECT_EQ(plain, 0) << "a plain open of a held port must fail with EBUSY";
    }
    // flock ties a lock to the open file description, so the child's own open competes with the
    // port's lock. It ends with 0 when the lock is refused as held and 3 when it was granted.
    krvtest::Child locker([&](krvtest::Child& self) {
        const int fd = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return 1;
        const int rc = flock(fd, LOCK_EX | LOCK_NB);
        self.Ready();
        self.AwaitGo();
        return rc == 0 ? 3 : (errno == EWOULDBLOCK ? 0 : 2);
    });
    ASSERT_TRUE(locker.WaitReady());
    locker.Go();
    EXPECT_EQ(locker.Reap(), 0) << "the node is locked while we hold the port";

    // we let go: the device opens again, and a program holding it keeps us out
    port.reset();
    // Reports ready only once it has both the node and the lock, so the open that follows is sure
    // to meet them. It keeps them until Go.
    krvtest::Child holder([&](krvtest::Child& self) {
        const int fd = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0)
            return 1;
        self.Ready();
        self.AwaitGo();
        return 0;
    });
    ASSERT_TRUE(holder.WaitReady()) << "the device stayed closed after we let go";
    EXPECT_EQ(plat::OpenSerialPort("COM3", &why), nullptr);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_NE(why.find("held by process "), std::string::npos) << why;
    // The holder named must now be the child. A message that still gave our own process would come
    // from the port already released.
    EXPECT_EQ(why.find("held by process " + std::to_string(getpid())), std::string::npos) << why;
    holder.Go();
    // Reaping waits until the child has exited, which closes its descriptor and drops the lock;
    // opening before that could still be refused.
    EXPECT_EQ(holder.Reap(), 0);
    port = plat::OpenSerialPort("COM3", &why);
    EXPECT_NE(port, nullptr) << why;
}

TEST(SerialOpen, NotATerminalIsRefused)
{
    const std::string file = krvtest::TestDir() + "/plain";
    { std::ofstream(file) << "x"; }
    // An ordinary file opens without trouble, so the refusal has to come from a check that it is a
    // terminal. A missing path fails earlier, with ENOENT.
    EXPECT_EQ(plat::OpenTermiosPort(file), nullptr);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(plat::OpenTermiosPort(krvtest::TestDir() + "/missing"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
