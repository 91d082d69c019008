// Claim, release and close of the printer against the simulator: the claim semaphore across
// objects and processes, the status checks and their waits, a printer that does not answer, the
// platform decision, the siblings' channels, CheckHealth, and what a close or a destruction leaves.
#include "tests/claim/claim_fixture.h"

#include "comm/nexus.h"
#include "comm/service_pointer.h"
#include "devices/SO_DrawerDevice.h"
#include "devices/SO_MICRDevice.h"
#include "platform/accounts.h"
#include "tests/kobjects/child.h"
#include "tests/support/wait.h"

#include <atomic>
#include <thread>

namespace claimtest {
namespace {

using namespace std::chrono_literals;

TEST_F(ClaimTest, ClaimAndRelease)
{
    MakeEntry(9);
    P* p = Open();
    EXPECT_EQ(p->Claim(-2), OPOS_E_ILLEGAL);
    EXPECT_EQ(p->Release(), OPOS_E_ILLEGAL) << "not claimed";

    EXPECT_EQ(p->Claim(1000), OPOS_SUCCESS);
    EXPECT_EQ(p->Claimed.load(), 1);
    EXPECT_EQ(p->DeviceEnabled.load(), 0);
    EXPECT_EQ(p->ResultCode.load(), OPOS_SUCCESS);
    EXPECT_EQ(PortOpenCount(), 1);
    EXPECT_FALSE(ClaimIsFree());
    ASSERT_FALSE(Commands(sim).empty());
    EXPECT_EQ(Commands(sim).front(), "04") << "the probe goes first";
    const std::string text = trace.Text();
    for (const char* line : {" : Claim : Open Com to the printer\n", " : SO_POSPrinter passed InitialStatusCheck\n",
                             " : Claim: Torvane = 0\n", " : SO_POSPrinter Claim(1000) rc=0\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;

    // A second claim of the claimed object: 0 at once, nothing sent.
    sim.ClearLog();
    EXPECT_EQ(p->Claim(1000), OPOS_SUCCESS);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(sim.Received().empty());
    EXPECT_EQ(PortOpenCount(), 1);

    EXPECT_EQ(p->Release(), OPOS_SUCCESS);
    EXPECT_EQ(p->Claimed.load(), 0);
    EXPECT_EQ(PortOpenCount(), 0);
    EXPECT_TRUE(ClaimIsFree());
    EXPECT_EQ(p->Release(), OPOS_E_ILLEGAL);

    // A release disables an enabled printer first.
    EXPECT_EQ(p->Claim(1000), OPOS_SUCCESS);
    p->DeviceEnabled = 1;
    EXPECT_EQ(p->Release(), OPOS_SUCCESS);
    EXPECT_EQ(p->DeviceEnabled.load(), 0);
    EXPECT_EQ(p->Claimed.load(), 0);

    // No device behind the port: 111, and the claim is given back.
    opentest::MakePrinterEntry("Printer2", 9, "COM200");
    P* q = Open("Printer2");
    EXPECT_EQ(q->Claim(1000), OPOS_E_FAILURE);
    EXPECT_EQ(q->Claimed.load(), 0);
    EXPECT_NE(trace.Text().find(" Dev_Ptr : Claim: No device connect -\n"), std::string::npos);
    auto sem = plat::NamedSemaphore::Create("KRV_OPOS_PRINTER_COM199", 1);
    ASSERT_TRUE(sem);
    EXPECT_EQ(sem->Wait(0), plat::WaitResult::kAcquired);
    sem->Release();
}

// A second object of the same printer waits on the claim semaphore; the configured minimum
// replaces a shorter time-out, the unlimited one included, so Claim(-1) ends.
TEST_F(ClaimTest, SecondObjectWaitsAtMostTheMinimumTimeout)
{
    MakeEntry(9);
    Key(Entry()).Text("MinClaimTimeoutValue", "3000");
    P* a = Open();
    P* b = Open();
    ASSERT_EQ(a->Claim(1000), OPOS_SUCCESS);
    const int32_t count = PortOpenCount();
    {
        plat::ScaledClock fast(20);
        plat::ScopedClock use(fast);
        for (int32_t t : {-1, -2, 100}) {
            SCOPED_TRACE(t);
            const uint64_t start = Now();
            EXPECT_EQ(b->Claim(t), OPOS_E_TIMEOUT);
            const uint64_t took = Now() - start;
            EXPECT_GE(took, 2990u);
            EXPECT_LT(took, 20000u);
        }
    }
    EXPECT_NE(trace.Text().find(" : using min timeout value 3000\n"), std::string::npos);
    EXPECT_NE(trace.Text().find(" : Claim:: Claimed by another process -\n"), std::string::npos);
    // which object, whose, and who holds it
    EXPECT_NE(trace.Text().find(" : Claim: claim semaphore KRV_OPOS_PRINTER_COM5 not had within 3000 ms: " +
                                plat::KernelObjectPath('e', kClaimName) + " (owner " + plat::UserShown(geteuid()) +
                                ", group "),
              std::string::npos)
        << trace.Text();
    EXPECT_NE(trace.Text().find("), held by process " + std::to_string(getpid()) + "\n"), std::string::npos);
    EXPECT_EQ(b->Claimed.load(), 0);
    EXPECT_EQ(PortOpenCount(), count) << "the waiting claim opened nothing";
    EXPECT_EQ(a->Release(), OPOS_SUCCESS);
    EXPECT_EQ(b->Claim(1000), OPOS_SUCCESS);
}

// A printer that does not answer: three status checks with the waits t/20, t/20 and 18t/20 of the
// status time base, all within the base (a deadline on the clock), then 111, with the semaphore
// given back and the port closed again; once the printer answers, the next claim succeeds.
TEST_F(ClaimTest, SilentPrinterFailsWithinItsWaitsAndLeavesNothingClaimed)
{
    MakeEntry(9);
    Key(Entry()).Text("CommReadTotalTimeoutConstant", "20");
    P* p = Open();
    sim.SetReading(false);
    struct Case {
        int32_t timeout;
        std::vector<long> waits;
    };
    const Case cases[] = {
        {2000, {100, 100, 1800}},
        {0, {500, 500, 9000}},   // the base of 0 and of no limit is 10 s
        {-1, {500, 500, 9000}},
        {10, {0, 0, 9}},         // below 20 ms the first two checks do not wait
    };
    {
        plat::ScaledClock fast(20);
        plat::ScopedClock use(fast);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.timeout);
            trace.Clear();
            const uint64_t start = Now();
            EXPECT_EQ(p->Claim(c.timeout), OPOS_E_FAILURE);
            const uint64_t took = Now() - start;
            EXPECT_EQ(CompletionWaits(trace.Text()), c.waits);
            long sum = 0;
            for (long w : c.waits)
                sum += w;
            EXPECT_GE(took + 100, static_cast<uint64_t>(sum));
            // the base, one exchange (write constant 1000, read 50 + 20) and what a loaded machine
            // adds on a clock 20 times fast
            EXPECT_LT(took, static_cast<uint64_t>(sum + 60 + 1072 + 3000));
            EXPECT_EQ(p->Claimed.load(), 0);
            EXPECT_EQ(p->ResultCode.load(), OPOS_E_FAILURE);
            EXPECT_EQ(PortOpenCount(), 0) << "the failed claim closed the port it opened";
            EXPECT_TRUE(ClaimIsFree());
            const std::string text = trace.Text();
            EXPECT_NE(text.find(" : SO_POSPrinter InitialStatusCheck retry 2\n"), std::string::npos);
            EXPECT_NE(text.find(" failed InitialStatusCheck rc=111\n"), std::string::npos);
        }
    }
    sim.SetReading(true);
    EXPECT_EQ(p->Claim(2000), OPOS_SUCCESS);
}

// The platform is decided again at each claim from the exact emulation text; off the Torvane
// platform the improved bitmap printing is off, on it the claim reads the logo table once.
TEST_F(ClaimTest, PlatformFromTheEmulationText)
{
    MakeEntry(12);
    Key(Entry()).Text("improvedPrintBitmap", "4");
    struct Case {
        const char* emulation;
        int32_t torvane;
        int32_t improved;
    };
    const Case cases[] = {{"1.0", 0, 0}, {"1.2", 0, 0}, {"2.0", 1, 4}, {"2.1", 1, 4},
                          {"2.2", 1, 4}, {"2.05", 0, 0}, {"2.0 ", 0, 0}, {"3.0", 0, 0}};
    sim.SetLogoTable({{7, 120, 80}});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.emulation + "\"");
        Key(Entry()).Text("Emulation", c.emulation);
        P* p = Open();
        ASSERT_EQ(p->m_Emulation, c.emulation);
        p->m_improvedPrintBitmap = 4;
        trace.Clear();
        ASSERT_EQ(p->Claim(1000), OPOS_SUCCESS);
        EXPECT_EQ(p->m_bTorvanePlatform.load(), c.torvane);
        EXPECT_EQ(p->m_improvedPrintBitmap.load(), c.improved);
        EXPECT_EQ(p->m_bLogoInfoRead, c.torvane);
        EXPECT_EQ(p->m_LogoInfo[7].width, c.torvane ? 120u : 0u);
        EXPECT_EQ(trace.Text().find(" Claim: GetLogoInfo rc=1\n") != std::string::npos, c.torvane == 1);
        if (c.torvane) {
            // read once: the next claim does not ask again
            ASSERT_EQ(p->Release(), OPOS_SUCCESS);
            sim.ClearLog();
            ASSERT_EQ(p->Claim(1000), OPOS_SUCCESS);
            EXPECT_EQ(CountCommands(sim, "logo table"), 0u);
        }
        EXPECT_EQ(p->Close(), OPOS_SUCCESS);
    }
}

// With the single-device option the linked drawers' and MICR's channels go to the printer at
// release and back at claim; without it their channels are never touched.
TEST_F(ClaimTest, SingleDeviceOptionHandsTheSiblingChannelsOver)
{
    MakeEntry(9);
    for (int32_t option : {1, 0}) {
        SCOPED_TRACE(option);
        P* p = Ready();
        SO_DrawerDevice drawer1(nullptr), drawer2(nullptr);
        SO_MICRDevice micr(nullptr);
        const auto share = [&](SO_DeviceCommon& s, std::atomic<int32_t>& opened) { ShareChannel(*p, s, &opened); };
        share(drawer1, drawer1.bComOpened);
        share(drawer2, drawer2.bComOpened);
        share(micr, micr.bComOpened);
        p->CashDrawerObject1 = &drawer1;
        p->CashDrawerObject2 = &drawer2;
        p->MICRObject = &micr;
        p->SingleDeviceOption = option;
        EXPECT_EQ(PortOpenCount(), 4);

        EXPECT_EQ(p->Release(), OPOS_SUCCESS);
        for (const auto* s : {&drawer1.m_ClosedByPrinter, &drawer2.m_ClosedByPrinter, &micr.m_ClosedByPrinter})
            EXPECT_EQ(s->load(), option);
        EXPECT_EQ(drawer1.bComOpened.load(), 1 - option);
        EXPECT_EQ(micr.bComOpened.load(), 1 - option);
        EXPECT_EQ(PortOpenCount(), option ? 0 : 3);
        EXPECT_EQ(drawer1.m_hStatusWait->Wait(0), option == 0) << "the drawer's status thread pauses";

        EXPECT_EQ(p->Claim(1000), OPOS_SUCCESS);
        for (const auto* s : {&drawer1.m_ClosedByPrinter, &drawer2.m_ClosedByPrinter, &micr.m_ClosedByPrinter})
            EXPECT_EQ(s->load(), 0);
        EXPECT_EQ(drawer2.bComOpened.load(), 1);
        EXPECT_EQ(micr.bComOpened.load(), 1);
        EXPECT_EQ(PortOpenCount(), 4);
        EXPECT_TRUE(drawer1.m_hStatusWait->Wait(0));

        p->CashDrawerObject1 = nullptr;
        p->CashDrawerObject2 = nullptr;
        p->MICRObject = nullptr;
        EXPECT_EQ(p->Close(), OPOS_SUCCESS);
        for (SO_DeviceCommon* s : {static_cast<SO_DeviceCommon*>(&drawer1), static_cast<SO_DeviceCommon*>(&drawer2),
                                   static_cast<SO_DeviceCommon*>(&micr)})
            s->CloseCom(s->CommChannel);
        EXPECT_EQ(PortOpenCount(), 0);
    }
}

// The release closes the first drawer's channel under the port's mutex: while another user of the
// port (the drawer's status thread in mid-exchange) holds it, the channel stays open; the wait is
// bounded.
TEST_F(ClaimTest, ReleaseClosesTheFirstDrawerUnderThePortMutex)
{
    MakeEntry(9);
    P* p = Ready();
    SO_DrawerDevice drawer(nullptr);
    ShareChannel(*p, drawer, &drawer.bComOpened);
    ASSERT_EQ(drawer.bComOpened.load(), 1);
    p->CashDrawerObject1 = &drawer;
    p->SingleDeviceOption = 1;

    std::atomic<bool> held{false};
    std::atomic<int32_t> closedWhileHeld{-1};
    std::thread exchange = HoldPortMutex(held, [&] {
        std::this_thread::sleep_for(200ms);
        closedWhileHeld = drawer.m_ClosedByPrinter.load();
    });
    ASSERT_TRUE(krvtest::WaitUntil([&] { return held.load(); })) << "the exchange thread never ran";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(p->Release(), OPOS_SUCCESS);
    const auto took = std::chrono::steady_clock::now() - start;
    exchange.join();
    EXPECT_EQ(closedWhileHeld.load(), 0) << "the drawer's channel was closed in mid-exchange";
    EXPECT_EQ(drawer.m_ClosedByPrinter.load(), 1);
    EXPECT_EQ(drawer.bComOpened.load(), 0);
    EXPECT_LT(took, 10s);
    // the printer keeps no handle of the port's mutex once released
    EXPECT_EQ(p->LockCom(p->CommChannel, 0), 0);
    p->CashDrawerObject1 = nullptr;
}

TEST_F(ClaimTest, CheckHealthLevels)
{
    MakeEntry(9);
    Key(Entry()).Text("CommReadTotalTimeoutConstant", "20");
    P* p = Ready();
    struct Case {
        int32_t level;
        int32_t result;
        const char* text;
    };
    const Case cases[] = {{1, OPOS_SUCCESS, "Internal HealthCheck: Successful"},
                          {2, OPOS_E_ILLEGAL, "External HealthCheck: Not supported"},
                          {3, OPOS_E_ILLEGAL, "Interactive HealthCheck: Not supported"},
                          {0, OPOS_E_ILLEGAL, "This level of HealthCheck: Not supported"},
                          {4, OPOS_E_ILLEGAL, "This level of HealthCheck: Not supported"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        p->CheckHealthText.clear();
        EXPECT_EQ(p->CheckHealth(c.level), c.result);
        EXPECT_EQ(p->ResultCode.load(), c.result);
        EXPECT_EQ(p->CheckHealthText, c.text);
    }

    // In page mode nothing reaches the printer.
    sim.ClearLog();
    p->m_myPageModeControl = 1;
    EXPECT_EQ(p->CheckHealth(1), OPOS_E_ILLEGAL);
    p->m_myPageModeControl = 0;
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(sim.Received().empty());

    // A printer that stopped answering: six requests, then 111 with the text left alone.
    sim.SetReading(false);
    p->CheckHealthText = "before";
    trace.Clear();
    {
        plat::ScaledClock fast(20);
        plat::ScopedClock use(fast);
        const uint64_t start = Now();
        EXPECT_EQ(p->CheckHealth(1), OPOS_E_FAILURE);
        EXPECT_LT(Now() - start, 10000u);
    }
    EXPECT_EQ(p->CheckHealthText, "before");
    const std::string text = trace.Text();
    EXPECT_NE(text.find(" : CheckHealth: initial GetPrtStatus: failed retry 4\n"), std::string::npos);
    EXPECT_NE(text.find(" : CheckHealth failed: GetPrtStatus: 111\n"), std::string::npos);
    EXPECT_EQ(text.find("CheckHealth exit"), std::string::npos);
    sim.SetReading(true);

    // the state answers come first
    p->DeviceEnabled = 0;
    EXPECT_EQ(p->CheckHealth(1), OPOS_E_DISABLED);
    EXPECT_EQ(p->Release(), OPOS_SUCCESS);
    EXPECT_EQ(p->CheckHealth(1), OPOS_E_NOTCLAIMED);
    EXPECT_EQ(p->ClearInput(), OPOS_E_ILLEGAL);
}

// Close of a claimed and enabled printer, of two printers in either order, and a printer destroyed
// while claimed: nothing stays claimed, open, registered or in pPrtSO.
TEST_F(ClaimTest, CloseLeavesNothingBehind)
{
    MakeEntry(9);
    P* p = Ready();
    EXPECT_EQ(p->Close(), OPOS_SUCCESS);
    EXPECT_EQ(p->State.load(), OPOS_S_CLOSED);
    EXPECT_EQ(p->Claimed.load(), 0);
    EXPECT_EQ(p->DeviceEnabled.load(), 0);
    EXPECT_EQ(pPrtSO.Peek(), nullptr);
    EXPECT_FALSE(GetNexus().IsRegistered(p));
    EXPECT_EQ(PortOpenCount(), 0);
    EXPECT_TRUE(ClaimIsFree());
    EXPECT_EQ(p->Close(), OPOS_E_CLOSED);

    for (bool firstClosesFirst : {true, false}) {
        SCOPED_TRACE(firstClosesFirst ? "claimed one first" : "open one first");
        P* a = Ready();
        P* b = Open();
        EXPECT_TRUE(GetNexus().IsRegistered(a));
        EXPECT_EQ(pPrtSO.Peek(), b);
        EXPECT_EQ((firstClosesFirst ? a : b)->Close(), OPOS_SUCCESS);
        EXPECT_EQ(pPrtSO.Peek(), firstClosesFirst ? b : nullptr);
        EXPECT_EQ((firstClosesFirst ? b : a)->Close(), OPOS_SUCCESS);
        EXPECT_EQ(pPrtSO.Peek(), nullptr);
        EXPECT_FALSE(GetNexus().IsRegistered(a));
        EXPECT_FALSE(GetNexus().IsRegistered(b));
        EXPECT_TRUE(ClaimIsFree());
    }

    // Destroyed while claimed, without Close.
    Ready();
    const P* gone = printers.back().get();
    printers.pop_back();
    EXPECT_EQ(pPrtSO.Peek(), nullptr);
    EXPECT_FALSE(GetNexus().IsRegistered(gone));
    EXPECT_EQ(PortOpenCount(), 0);
    EXPECT_TRUE(ClaimIsFree());
}

// The unsolicited-status thread reaches the printer through pPrtSO at any time: once Close has
// returned no call is inside that printer, and its destruction meets none.
TEST_F(ClaimTest, NoHookReachesAClosedPrinter)
{
    MakeEntry(9);
    std::atomic<bool> stop{false};
    std::atomic<SO_DeviceCommon*> closed{nullptr};
    std::atomic<int> calls{0};
    std::atomic<int> late{0};
    std::thread usm([&] {
        while (!stop) {
            pPrtSO.Call([&](SO_DeviceCommon* s) {
                ++calls;
                if (s == closed.load())
                    ++late;
                auto* printer = static_cast<P*>(s);
                printer->m_myPrtStatus.fetch_or(0); // a hook touches the printer
                std::this_thread::sleep_for(200us);
            });
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 8; ++i) {
        P* p = Ready();
        EXPECT_TRUE(krvtest::WaitUntil([&] { return calls.load() >= 3 * (i + 1); }))
            << "the hook thread stopped reaching the printer";
        EXPECT_EQ(p->Close(), OPOS_SUCCESS);
        closed = p;
        std::this_thread::sleep_for(2ms); // closed, not yet destroyed: no call may come in
        printers.pop_back();               // destroyed (a call inside it would be a use after free)
        closed = nullptr;                  // the next printer may take the same address
    }
    stop = true;
    usm.join();
    EXPECT_EQ(late.load(), 0);
    EXPECT_EQ(pPrtSO.Peek(), nullptr);
}

// Another process holds the claim: 112 within the time-out; once that process is killed the claim
// is free at once.
TEST(ClaimAcrossProcesses, HolderKilledFreesTheClaim)
{
    opentest::ClearStore();
    MakeEntry(9);
    // The child is forked while this process runs no thread; it serves its own simulator.
    krvtest::Child child([](krvtest::Child& self) {
        sim::Simulator childSim;
        if (childSim.AddPty(kCom).empty())
            return 1;
        P p(nullptr);
        if (p.OpenService("POSPrinter", "Printer1") != OPOS_SUCCESS || p.Claim(5000) != OPOS_SUCCESS)
            return 2;
        self.Ready();
        self.Hold();
    });
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.WaitReady(30000));

    auto p = std::make_unique<P>(nullptr);
    ASSERT_EQ(p->OpenService("POSPrinter", "Printer1"), OPOS_SUCCESS);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(p->Claim(300), OPOS_E_TIMEOUT);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 290ms);
    EXPECT_LT(took, 5s);
    EXPECT_EQ(PortOpenCount(), 0);

    child.Kill();
    sim::Simulator sim;
    ASSERT_FALSE(sim.AddPty(kCom).empty());
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(p->Claim(0), OPOS_SUCCESS);
    took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 5s) << "the dead holder's claim is free at once";
    EXPECT_EQ(p->Close(), OPOS_SUCCESS);
    EXPECT_TRUE(ClaimIsFree());
    EXPECT_EQ(pPrtSO.Peek(), nullptr);
    opentest::ClearStore();
}

} // namespace
} // namespace claimtest
