// The slip document protocol: the slip test on status bytes, the command bytes of insertion and
// removal by printer type, the time-outs, the printer-station slot that the MICR and check scanner
// services hold from another process, and a sensor or a printer that misbehaves.
#include "tests/claim/claim_fixture.h"

#include "comm/printer_station.h"
#include "tests/kobjects/child.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <sstream>
#include <thread>

namespace claimtest {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

TEST(SlipTest, StatusBytes)
{
    struct Case {
        int32_t type;
        uint8_t status;
        int32_t slipBits;
        int32_t merkRotate;
        bool wantPresent;
        bool inWantedState;
    };
    const Case cases[] = {
        // the default sensor bits 96: both sensors set is present, both clear absent, one alone neither
        {1, 0x60, 96, 0, true, true},
        {1, 0x00, 96, 0, false, true},
        {1, 0x20, 96, 0, true, false},
        {1, 0x20, 96, 0, false, false},
        {1, 0x40, 96, 0, true, false},
        {1, 0x40, 96, 0, false, false},
        {1, 0x60, 96, 0, false, false},
        {1, 0x62, 96, 0, true, true},  // other bits do not matter for the sensor comparison
        // one sensor configured
        {1, 0x40, 64, 0, true, true},
        {1, 0x40, 0, 0, true, true},
        {1, 0x20, 32, 0, true, true},
        {1, 0x20, 0, 0, true, true},
        {1, 0x00, 0, 0, true, true},   // no sensor bits: the sensors agree with none set
        {1, 0x60, 0, 0, false, true},
        {9, 0xC0, 64, 0, true, true},  // a signed byte: not "bit 6 alone", but the sensors agree
        // rotated printing looks at sensor 2 only (bits 0 and 2 of the rotation state)
        {1, 0x40, 96, 1, true, true},
        {1, 0x40, 96, 4, true, true},
        {1, 0x40, 96, 2, true, false},
        {1, 0x00, 96, 5, true, false},
        // type 7: bit 6 alone when present; absent as for every type
        {7, 0x00, 0, 0, true, true},
        {7, 0x20, 0, 0, true, true},
        {7, 0x40, 0, 0, true, false},
        {7, 0x60, 0, 0, false, true},
        {7, 0x20, 0, 0, false, false},
        {7, 0x40, 96, 0, true, true},  // configured bits count on type 7 too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " status 0x" << std::hex << int(c.status) << " bits "
                                        << std::dec << c.slipBits << " rotate " << c.merkRotate
                                        << (c.wantPresent ? " present" : " absent"));
        EXPECT_EQ(P::IsSlipInWantedState(c.type, c.status, c.slipBits, c.merkRotate, c.wantPresent, nullptr),
                  c.inWantedState);
    }
}

// The slip sensors as the printer type reads them: the default bits 96 want both sensors set while
// a slip is in; type 7 (bits 0) wants sensor 2 clear and reads both set as no slip.
struct Sensors {
    bool in1, in2, out1, out2;
};
Sensors SensorsOf(int32_t type)
{
    return type == 7 ? Sensors{false, false, true, true} : Sensors{true, true, false, false};
}

// Insertion and removal of a slip, printer type by type: the bytes each step sends.
TEST_F(ClaimTest, InsertionAndRemovalBytesByType)
{
    struct Case {
        int32_t type;
        Lines beginInsertion, endInsertion, beginRemoval, endRemoval;
    };
    const Lines jaws = {"18"};
    const Lines select = {"11", "1C"};
    const Lines selectAndPosition = {"11", "1C", "1D 14 06 00", "1B 64 02"};
    const Lines eject = {"1C", "0C"};
    const Lines receipt = {"1B 63 30 01"};
    const Case cases[] = {
        {1, jaws, selectAndPosition, eject, receipt},
        {4, jaws, selectAndPosition, eject, receipt},
        {5, jaws, selectAndPosition, eject, receipt},
        {9, jaws, selectAndPosition, eject, receipt},
        {12, jaws, selectAndPosition, eject, receipt},
        {43, jaws, selectAndPosition, eject, receipt},
        {44, jaws, selectAndPosition, eject, receipt},
        {7, {"1B 71"}, {"0A", "1B 63 30 04"}, {"0C", "1B 71"}, receipt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        opentest::ClearStore(); // no value written back for the type before
        MakeEntry(c.type);
        Key(Entry()).Text("SlipAutoPosition", "1");
        P* p = Ready();
        const Sensors s = SensorsOf(c.type);
        SetSlip(s.out1, s.out2);

        SetSlip(s.in1, s.in2);
        sim.ClearLog();
        EXPECT_EQ(p->BeginInsertion(2000), OPOS_SUCCESS);
        EXPECT_EQ(Commands(sim), c.beginInsertion);
        EXPECT_EQ(p->m_myBegInsertion.load(), 1);

        sim.ClearLog();
        EXPECT_EQ(p->EndInsertion(), OPOS_SUCCESS);
        EXPECT_EQ(Commands(sim), c.endInsertion);
        EXPECT_EQ(p->m_myBegInsertion.load(), 0);
        EXPECT_EQ(p->m_myStation.load(), kStationSlip);
        EXPECT_EQ(p->SlpPrintSide.load(), 1);
        EXPECT_EQ(sim.State().station, 4);

        SetSlip(s.out1, s.out2);
        sim.ClearLog();
        EXPECT_EQ(p->BeginRemoval(2000), OPOS_SUCCESS);
        EXPECT_EQ(Commands(sim), c.beginRemoval);
        EXPECT_EQ(p->m_myBegRemoval.load(), 1);
        EXPECT_EQ(p->SlpPrintSide.load(), 0);

        sim.ClearLog();
        EXPECT_EQ(p->EndRemoval(), OPOS_SUCCESS);
        EXPECT_EQ(Commands(sim), c.endRemoval);
        EXPECT_EQ(p->m_myBegRemoval.load(), 0);
        EXPECT_EQ(p->m_myStation.load(), kStationReceipt);
        EXPECT_EQ(sim.State().station, 1);
        EXPECT_EQ(GetStationSlot(kPortIndex), kStationFree);
        EXPECT_EQ(p->Close(), OPOS_SUCCESS);
    }

    // Types 43 and 44 with a top-of-slip position select the slip with the position and skip
    // the automatic positioning.
    opentest::ClearStore();
    MakeEntry(43);
    Key(Entry()).Text("SlipAutoPosition", "1").Text("TopOfSlipPosition", "2");
    P* p = Ready();
    SetSlip(true, true);
    EXPECT_EQ(p->BeginInsertion(2000), OPOS_SUCCESS);
    sim.ClearLog();
    EXPECT_EQ(p->EndInsertion(), OPOS_SUCCESS);
    std::string all;
    for (const std::string& l : Commands(sim))
        all += l + " ";
    EXPECT_EQ(all, "1F 7E 01 02 1B 63 30 04 1C ");
}

// The station switches act on the printer as it is, in any state.
TEST_F(ClaimTest, StationSwitches)
{
    MakeEntry(0);
    P* p = Ready();
    p->m_myBegInsertion = 1;
    p->m_SlpEmpty = 1;
    p->m_SlpNearEnd = 1;
    EXPECT_EQ(p->CapSlpPresent.load(), 0);
    p->SetPOSPrinterValidation();
    EXPECT_EQ(Commands(sim), Lines{"1C"});
    EXPECT_EQ(sim.State().station, 4);
    EXPECT_EQ(p->m_myStation.load(), kStationSlip);
    EXPECT_EQ(p->m_myPrintStation.load(), kStationSlip);
    EXPECT_EQ(p->m_myBegInsertion.load(), 0);
    EXPECT_EQ(p->m_SlpEmpty.load(), 0);
    EXPECT_EQ(p->m_SlpNearEnd.load(), 0);
    EXPECT_EQ(p->CapSlpPresent.load(), 1) << "a printer that validates has a slip path";

    sim.ClearLog();
    EXPECT_EQ(p->Release(), OPOS_SUCCESS);
    p->SetPOSPrinterSetReceipt(); // released: the port is closed, the switch is made in the state only
    EXPECT_EQ(p->m_myStation.load(), kStationReceipt);
    EXPECT_EQ(p->m_myPrintStation.load(), kStationReceipt);
    EXPECT_EQ(p->Claim(1000), OPOS_SUCCESS);
    sim.ClearLog();
    p->SetPOSPrinterSetReceipt();
    EXPECT_EQ(Commands(sim), Lines{"1E"});
    EXPECT_EQ(sim.State().station, 2);
}

TEST_F(ClaimTest, SlipRefusalsInTheirOrder)
{
    MakeEntry(9);
    P* p = Ready();
    struct Case {
        const char* what;
        std::function<void(P&)> set;
        int32_t begin, endInsertion, beginRemoval, endRemoval;
    };
    // Each row breaks one more rule than the one above it: the first rule in the order decides.
    const Case cases[] = {
        {"busy", [](P& q) { q.State = OPOS_S_BUSY; q.m_myBegInsertion = 1; q.m_myBegRemoval = 1; },
         OPOS_E_BUSY, OPOS_E_BUSY, OPOS_E_BUSY, OPOS_E_BUSY},
        {"cover open", [](P& q) { q.State = OPOS_S_BUSY; q.m_myBegInsertion = 1; q.m_myBegRemoval = 1;
                                  q.m_CoverOpen = 1; },
         OPOS_E_BUSY, OPOS_E_EXTENDED, OPOS_E_BUSY, OPOS_E_BUSY},
        {"no slip", [](P& q) { q.State = OPOS_S_BUSY; q.m_CoverOpen = 1; q.CapSlpPresent = 0; },
         OPOS_E_ILLEGAL, OPOS_E_ILLEGAL, OPOS_E_ILLEGAL, OPOS_E_ILLEGAL},
        {"not enabled", [](P& q) { q.State = OPOS_S_BUSY; q.CapSlpPresent = 0; q.DeviceEnabled = 0; },
         OPOS_E_DISABLED, OPOS_E_DISABLED, OPOS_E_DISABLED, OPOS_E_DISABLED},
        {"not claimed", [](P& q) { q.State = OPOS_S_BUSY; q.DeviceEnabled = 0; q.Claimed = 0; },
         OPOS_E_NOTCLAIMED, OPOS_E_NOTCLAIMED, OPOS_E_NOTCLAIMED, OPOS_E_NOTCLAIMED},
        {"closed", [](P& q) { q.State = OPOS_S_CLOSED; q.Claimed = 0; },
         OPOS_E_CLOSED, OPOS_E_CLOSED, OPOS_E_CLOSED, OPOS_E_CLOSED},
    };
    // The debugger lines come through the same capture as the trace.
    const auto debugLines = [&] {
        std::vector<std::string> lines;
        std::istringstream in(trace.Text());
        for (std::string l; std::getline(in, l);)
            if (l.find("POSPrinter.EndRemoval") != std::string::npos)
                lines.push_back(l);
        return lines;
    };
    const auto reset = [&] {
        p->State = OPOS_S_IDLE;
        p->Claimed = 1;
        p->DeviceEnabled = 1;
        p->CapSlpPresent = 1;
        p->m_CoverOpen = 0;
        p->m_myBegInsertion = 0;
        p->m_myBegRemoval = 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        c.set(*p);
        EXPECT_EQ(p->BeginInsertion(1000), c.begin);
        EXPECT_EQ(p->ResultCode.load(), c.begin);
        reset();
        c.set(*p);
        EXPECT_EQ(p->EndInsertion(), c.endInsertion);
        EXPECT_EQ(p->ResultCode.load(), c.endInsertion);
        if (c.endInsertion == OPOS_E_EXTENDED) { // the line as the system writes it, without the code
            EXPECT_NE(trace.Text().find(" : EndInsertion Exit - Cover Open rc=114 extended=\n"), std::string::npos);
        }
        reset();
        c.set(*p);
        EXPECT_EQ(p->BeginRemoval(1000), c.beginRemoval);
        reset();
        c.set(*p);
        trace.Clear();
        EXPECT_EQ(p->EndRemoval(), c.endRemoval);
        const auto lines = debugLines();
        ASSERT_EQ(lines.size(), 1u) << "each refusal writes the debugger line";
        EXPECT_EQ(lines[0].rfind("{", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find("} POSPrinter.EndRemoval("), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(")  Error="), std::string::npos) << lines[0];
    }
    // The ends without their beginning; this refusal writes no debugger line.
    EXPECT_EQ(p->ResultCodeExtended.load(), OPOS_EPTR_COVER_OPEN);
    reset();
    trace.Clear();
    EXPECT_EQ(p->EndInsertion(), OPOS_E_ILLEGAL);
    EXPECT_EQ(p->EndRemoval(), OPOS_E_ILLEGAL);
    EXPECT_TRUE(debugLines().empty());
    EXPECT_EQ(p->BeginInsertion(-2), OPOS_E_ILLEGAL);
    EXPECT_EQ(p->BeginRemoval(-2), OPOS_E_ILLEGAL);
    EXPECT_TRUE(Commands(sim).empty()) << "no refusal reaches the printer";
}

TEST_F(ClaimTest, SlipTimeouts)
{
    MakeEntry(43);
    Key(Entry()).Text("BeginRemovalTimeout", "5000");
    P* p = Ready();
    SetSlip(false, false);

    // one look
    EXPECT_EQ(p->VerifySlipPaper(true, 0), OPOS_E_TIMEOUT);
    EXPECT_EQ(CountCommands(sim, "printer status"), 1u);
    EXPECT_EQ(p->VerifySlipPaper(false, 0), OPOS_SUCCESS);

    // No limit: polls until the slip comes, with a pause between the looks.
    std::thread insert([&] {
        std::this_thread::sleep_for(300ms);
        SetSlip(true, true);
    });
    sim.ClearLog();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(p->VerifySlipPaper(true, -1), OPOS_SUCCESS);
    const auto took = std::chrono::steady_clock::now() - start;
    insert.join();
    EXPECT_GE(took, 250ms);
    const size_t looks = CountCommands(sim, "printer status");
    EXPECT_LE(looks, 1 + static_cast<size_t>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 5))
        << "the line is flooded with status requests";

    plat::ScaledClock fast(20);
    plat::ScopedClock use(fast);

    // BeginRemoval with the configured time-out: the caller's 100 ms do not count.
    uint64_t begin = Now();
    EXPECT_EQ(p->BeginRemoval(100), OPOS_E_TIMEOUT);
    EXPECT_GE(Now() - begin, 5000u);
    EXPECT_LT(Now() - begin, 30000u);
    EXPECT_EQ(p->m_myBegRemoval.load(), 0) << "a time-out leaves the mode as it was";

    // EndRemoval while the slip stays in and the printer reports an error: 114 with 205 after
    // three seconds of looks and the real-time status.
    p->m_myBegRemoval = 1;
    sim.Update([](sim::PrinterState& s) { s.coverOpen = true; });
    begin = Now();
    EXPECT_EQ(p->EndRemoval(), OPOS_E_EXTENDED);
    EXPECT_EQ(p->ResultCodeExtended.load(), OPOS_EPTR_SLP_FORM);
    EXPECT_GE(Now() - begin, 3500u);
    EXPECT_LT(Now() - begin, 30000u);
    EXPECT_EQ(p->m_myBegRemoval.load(), 1);
    sim.Update([](sim::PrinterState& s) { s.coverOpen = false; });
    p->m_CoverOpen = 0;
}

// The real-time status of a printer without error counts as "removed" when the slip sensors still
// see the slip (only the type 43 reply looks at the slip; the others are kept as they were built).
TEST_F(ClaimTest, EndRemovalTakesAQuietRealTimeStatusAsRemoved)
{
    MakeEntry(9);
    Key(Entry()).Text("CommReadTotalTimeoutConstant", "4000"); // the real-time reply has time on a busy machine
    P* p = Ready();
    SetSlip(true, true);
    p->m_myBegRemoval = 1;
    plat::ScaledClock fast(4);
    plat::ScopedClock use(fast);
    EXPECT_EQ(p->EndRemoval(), OPOS_SUCCESS);
    EXPECT_EQ(p->m_myBegRemoval.load(), 0);
}

// Bad input: a sensor that never settles, and a printer that stops answering, end in time with the
// modes as they were and the port free.
TEST_F(ClaimTest, FlickeringSensorAndSilentPrinter)
{
    MakeEntry(9);
    Key(Entry()).Text("CommReadTotalTimeoutConstant", "20");
    P* p = Ready();
    std::atomic<bool> flip{false};
    sim.OnCommand([&](const sim::CommandRecord& r) {
        if (r.item.kind != sim::DecodedItem::Kind::Command || r.item.spec->name != "printer status")
            return;
        const bool f = flip = !flip;
        SetSlip(f, !f); // 0x20 and 0x40 by turns: neither in nor out
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(p->BeginInsertion(500), OPOS_E_TIMEOUT);
    EXPECT_EQ(p->BeginRemoval(500), OPOS_E_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(p->m_myBegInsertion.load(), 0);
    EXPECT_EQ(p->m_myBegRemoval.load(), 0);
    sim.OnCommand({});

    sim.SetReading(false);
    {
        plat::ScaledClock fast(20);
        plat::ScopedClock use(fast);
        const uint64_t begin = Now();
        EXPECT_EQ(p->BeginInsertion(1000), OPOS_E_TIMEOUT);
        EXPECT_LT(Now() - begin, 300000u);
        EXPECT_EQ(p->m_myBegInsertion.load(), 0);
    }
    EXPECT_EQ(p->LockCom(p->CommChannel, 0), 1);
    EXPECT_EQ(p->UnLockCom(p->CommChannel), 1);
    sim.SetReading(true);
}

// A slip select that the printer does not confirm is not reported as done, and nothing follows it.
TEST_F(ClaimTest, UnconfirmedSlipSelectFailsTheInsertion)
{
    MakeEntry(9);
    // 200 ms of real time under the test's clock: the one answered look has time on a busy machine
    // (50 ms were missed at load 18)
    Key(Entry()).Text("SlipAutoPosition", "1").Text("CommReadTotalTimeoutConstant", "4000");
    P* p = Ready();
    SetSlip(true, true);
    ASSERT_EQ(p->BeginInsertion(1000), OPOS_SUCCESS);
    // The one look at the slip is answered; from the select's completion request on, nothing is.
    std::vector<sim::Fault> faults{sim::Fault::Delay(0)};
    faults.resize(500, sim::Fault::Silence());
    sim.ScriptFaults(faults);
    sim.ClearLog();
    {
        plat::ScaledClock fast(20);
        plat::ScopedClock use(fast);
        const int32_t result = p->EndInsertion(); // what the send's error recovery found
        EXPECT_NE(result, OPOS_SUCCESS);
        EXPECT_EQ(p->ResultCode.load(), result);
    }
    sim.ScriptFaults({});
    const Lines sent = Commands(sim);
    EXPECT_TRUE(std::find(sent.begin(), sent.end(), "1C") != sent.end()) << "the select went out";
    EXPECT_TRUE(std::find(sent.begin(), sent.end(), "1D 14 06 00") == sent.end()) << "no positioning after it";
    EXPECT_EQ(p->m_myBegInsertion.load(), 1) << "the insertion stays open";
    EXPECT_NE(p->m_myStation.load(), kStationSlip);

    // once the printer answers again, the insertion ends
    p->ResultCode = OPOS_SUCCESS;
    p->m_mySendFailed = 0;
    EXPECT_EQ(p->EndInsertion(), OPOS_SUCCESS);
    EXPECT_EQ(p->m_myBegInsertion.load(), 0);
    EXPECT_EQ(p->m_myStation.load(), kStationSlip);
}

// A printer whose status request fails at once: a wait for the slip pauses between its tries
// instead of spinning on the processor.
TEST_F(ClaimTest, VerifySlipPaperDoesNotSpinOnAGonePort)
{
    MakeEntry(9);
    P* p = Ready();
    p->CloseCom(p->CommChannel);
    timespec cpu0{}, cpu1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(p->VerifySlipPaper(true, 300), OPOS_E_TIMEOUT);
    const auto wall = std::chrono::steady_clock::now() - start;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
    const auto cpu = std::chrono::seconds(cpu1.tv_sec - cpu0.tv_sec) + std::chrono::nanoseconds(cpu1.tv_nsec - cpu0.tv_nsec);
    EXPECT_GE(wall, 290ms);
    EXPECT_LT(cpu, wall / 2) << "the wait spun";
    p->OpenCom(p->CommChannel);
}

// The MICR or check scanner service of another process holds a document (slot 4): the insertion
// takes it as inserted, and the removal hands the slot back (2), which that process sees.
TEST(SlipAcrossProcesses, DocumentHeldByAnotherProcess)
{
    opentest::ClearStore();
    krvtest::Child child([](krvtest::Child& self) {
        ExchangeStationSlot(kPortIndex, kStationDocument);
        self.Ready();
        self.AwaitGo();
        return GetStationSlot(kPortIndex) == kStationFree ? 0 : 3;
    });
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.WaitReady(10000));
    EXPECT_EQ(GetStationSlot(kPortIndex), kStationDocument);

    sim::Simulator sim;
    ASSERT_FALSE(sim.AddPty(kCom).empty());
    MakeEntry(9);
    Key(Entry()).Text("SlipAutoPosition", "1");
    auto p = std::make_unique<P>(nullptr);
    ASSERT_EQ(p->OpenService("POSPrinter", "Printer1"), OPOS_SUCCESS);
    ASSERT_EQ(p->Claim(1000), OPOS_SUCCESS);
    p->DeviceEnabled = 1;
    p->SetEnableProperty();
    sim.ClearLog();

    EXPECT_EQ(p->BeginInsertion(5000), OPOS_SUCCESS);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(sim.Commands().empty()) << "nothing is sent while the document is held";
    EXPECT_EQ(p->m_myBegInsertion.load(), 1);

    // The status decides: sensor 2 not as configured is no slip.
    sim.Update([](sim::PrinterState& s) { s.slipSensor1 = true; });
    EXPECT_EQ(p->EndInsertion(), OPOS_E_EXTENDED);
    EXPECT_EQ(p->ResultCodeExtended.load(), OPOS_EPTR_SLP_EMPTY);
    EXPECT_EQ(p->m_myBegInsertion.load(), 1);

    sim.Update([](sim::PrinterState& s) { s.slipSensor2 = true; });
    sim.ClearLog();
    EXPECT_EQ(p->EndInsertion(), OPOS_SUCCESS);
    EXPECT_EQ(Commands(sim), (Lines{"11", "1C"})) << "selected without the automatic positioning";
    EXPECT_EQ(p->m_myStation.load(), kStationSlip);
    EXPECT_EQ(p->m_SlpEmpty.load(), 0);

    sim.Update([](sim::PrinterState& s) { s.slipSensor1 = s.slipSensor2 = false; });
    EXPECT_EQ(p->BeginRemoval(2000), OPOS_SUCCESS);
    EXPECT_EQ(p->EndRemoval(), OPOS_SUCCESS);
    EXPECT_EQ(GetStationSlot(kPortIndex), kStationFree);
    child.Go();
    EXPECT_EQ(child.Reap(), 0) << "the other process sees the slot given back";
    EXPECT_EQ(p->Close(), OPOS_SUCCESS);
    opentest::ClearStore();
}

} // namespace
} // namespace claimtest
