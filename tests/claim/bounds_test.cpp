// What a claim waits for, and for how long: a printer that falls silent, a port mutex another live
// process keeps, and time-outs of the device entry that are no time-outs. A claim answers within
// its time-out plus one exchange, and leaves nothing held.
#include "tests/claim/claim_fixture.h"

#include "platform/format.h"
#include "tests/kobjects/child.h"

#include <chrono>
#include <functional>

namespace claimtest {
namespace {

using namespace std::chrono_literals;

// One status exchange with the entry's default time-outs at 9600 baud: the request written
// (1 ms a byte + 1000) and one byte read (50 + 250).
constexpr uint64_t kOneExchangeMs = 2 + 1000 + 50 + 250;

// What a loaded machine may add, in milliseconds of a clock `factor` times faster: half a second of
// real time.
constexpr uint64_t LoadSlack(uint64_t factor)
{
    return 500 * factor;
}

// A trace of the printer's and the port operations' lines (topics 17 and 30) to the debugger
// output, which the fixture's CapturedTrace collects.
std::shared_ptr<COposTrace> PortTrace()
{
    TraceConfigValues v;
    v.level = "2000";
    v.fileName = "C:\\bounds.log";
    v.debugView = "1";
    v.topics = "!ALL,T_Dev_prt,T_Oledevco";
    auto trace = std::make_shared<COposTrace>();
    EXPECT_EQ(trace->Configure("POSPrinter", "Printer1", v), 0);
    return trace;
}

std::string PortMutexName()
{
    return plat::Format("KRVOPOS_CommMC%u", static_cast<uint32_t>(kCom));
}

// True when nobody holds the port's named mutex (taken and given back at once).
bool PortMutexIsFree()
{
    auto mutex = plat::NamedMutex::Create(PortMutexName());
    if (!mutex)
        return false;
    const plat::WaitResult r = mutex->Wait(0);
    if (r != plat::WaitResult::kAcquired && r != plat::WaitResult::kAbandoned)
        return false;
    mutex->Release();
    return true;
}

TEST_F(ClaimTest, SilentPrinterAnswersWithinTheTimeoutPlusOneExchange)
{
    MakeEntry(9); // the entry's time-outs are the defaults
    P* p = Open();
    sim.SetReading(false);
    constexpr uint64_t kFactor = 2; // slow enough that a claim 3 times too long shows at 1000 ms
    plat::ScaledClock fast(kFactor);
    plat::ScopedClock use(fast);
    for (int32_t t : {200, 1000, 2000, 5000}) {
        SCOPED_TRACE(t);
        const uint64_t start = Now();
        EXPECT_EQ(p->Claim(t), OPOS_E_FAILURE);
        const uint64_t took = Now() - start;
        EXPECT_GE(took + 50, static_cast<uint64_t>(t)) << "the printer is given its time";
        EXPECT_LT(took, t + kOneExchangeMs + LoadSlack(kFactor));
        EXPECT_EQ(p->Claimed.load(), 0);
        EXPECT_EQ(PortOpenCount(), 0);
        EXPECT_TRUE(ClaimIsFree());
        EXPECT_TRUE(PortMutexIsFree());
    }
}

// Time-outs of the device entry: a negative one, one of 2^31 ms, a text that is no number and a
// number stored as a DWORD all give the default (traced); 0 is a time-out of its own. With each a
// silent printer still answers the claim within its time-out plus one exchange.
TEST_F(ClaimTest, EntryTimeoutsAreCheckedAndEveryClaimStaysBounded)
{
    struct Case {
        const char* what;
        std::function<void(Key&, const std::string&)> store;
        uint32_t read, write;
        int32_t flowOff;
        bool traced;
    };
    auto text = [](const char* v) { return [v](Key& k, const std::string& name) { k.Text(name, v); }; };
    const Case cases[] = {
        {"-1", text("-1"), 250, 1000, 4000, true},
        {"-2", text("-2"), 250, 1000, 4000, true},
        {"0", text("0"), 0, 0, 0, false},
        {"2^31", text("2147483648"), 250, 1000, 4000, true},
        {"abc", text("abc"), 250, 1000, 4000, true},
        {"a DWORD", [](Key& k, const std::string& name) { k.Dword(name, 0xFFFFFFFFu); }, 250, 1000, 4000, false},
        {"within the range", text("40"), 40, 40, 40, false},
    };
    constexpr uint64_t kFactor = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        opentest::ClearStore();
        MakeEntry(9);
        Key key(Entry());
        for (const char* name : {"CommReadTotalTimeoutConstant", "CommWriteTotalTimeoutConstant", "flowOffTimeout"})
            c.store(key, name);
        trace.Clear();
        printers.push_back(std::make_unique<P>(PortTrace()));
        P* p = printers.back().get();
        ASSERT_EQ(p->OpenService("POSPrinter", "Printer1"), OPOS_SUCCESS);
        EXPECT_EQ(p->m_CommTimeouts.ReadTotalTimeoutConstant, c.read);
        EXPECT_EQ(p->m_CommTimeouts.WriteTotalTimeoutConstant, c.write);
        EXPECT_EQ(p->m_flowOffTimeout, c.flowOff);
        EXPECT_EQ(trace.Text().find("CommReadTotalTimeoutConstant=") != std::string::npos, c.traced) << trace.Text();

        sim.SetReading(false);
        {
            plat::ScaledClock fast(kFactor);
            plat::ScopedClock use(fast);
            const uint64_t start = Now();
            EXPECT_EQ(p->Claim(1000), OPOS_E_FAILURE);
            const uint64_t took = Now() - start;
            const uint64_t exchange = 2 + c.write + 50 + c.read;
            EXPECT_LT(took, 1000 + exchange + LoadSlack(kFactor));
        }
        sim.SetReading(true);
        EXPECT_EQ(p->Claim(1000), OPOS_SUCCESS) << "a printer that answers is claimed";
        EXPECT_EQ(p->Close(), OPOS_SUCCESS);
    }
}

// Another live process keeps the port's mutex (a program that hangs): Claim(1000) answers 112 in
// about a second; once that process lets go, the next claim succeeds.
TEST(ClaimAcrossProcesses, PortMutexHeldByALiveProcessIsATimeout)
{
    opentest::ClearStore();
    MakeEntry(9);
    // Forked while this process runs no thread.
    krvtest::Child child([](krvtest::Child& self) {
        auto mutex = plat::NamedMutex::Create(PortMutexName());
        if (!mutex || mutex->Wait(5000) != plat::WaitResult::kAcquired)
            return 1;
        self.Ready();
        self.AwaitGo();
        mutex->Release();
        return 0;
    });
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.WaitReady(30000));

    sim::Simulator sim;
    ASSERT_FALSE(sim.AddPty(kCom).empty());
    opentest::CapturedTrace trace;
    auto p = std::make_unique<P>(PortTrace());
    ASSERT_EQ(p->OpenService("POSPrinter", "Printer1"), OPOS_SUCCESS);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(p->Claim(1000), OPOS_E_TIMEOUT);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 1000ms + std::chrono::milliseconds(kOneExchangeMs) + 1500ms);
    EXPECT_EQ(p->Claimed.load(), 0);
    EXPECT_EQ(PortOpenCount(), 0);
    EXPECT_TRUE(ClaimIsFree());
    EXPECT_NE(trace.Text().find("port held by another thread or process"), std::string::npos) << trace.Text();
    EXPECT_NE(trace.Text().find(" failed InitialStatusCheck rc=112\n"), std::string::npos);

    child.Go();
    EXPECT_EQ(child.Reap(), 0);
    EXPECT_EQ(p->Claim(1000), OPOS_SUCCESS);
    EXPECT_EQ(p->Close(), OPOS_SUCCESS);
    EXPECT_TRUE(PortMutexIsFree());
    opentest::ClearStore();
}

} // namespace
} // namespace claimtest
