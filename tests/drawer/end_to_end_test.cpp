// The cash drawer the way an application reaches it: krvreg registers libkrv.so in the store, a
// CashDrawer control object finds its entry and drives the service by name; the drawer sits on the
// simulated printer's drawer port (pseudo-terminal or TCP), on fake serial lines, behind the driver
// stand-in or in the simulation section.
#include "core/opos.h"
#include "opos/devices.h"
#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/kernel_object.h"
#include "platform/msgqueue.h"
#include "platform/serial.h"
#include "platform/tone.h"
#include "sim/drawer.h"
#include "sim/simulator.h"
#include "tests/kobjects/child.h"
#include "tests/support/isolate.h"
#include "tests/support/pump.h"
#include "tests/support/registry_entries.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using krvtest::PumpUntil;
using krvtest::WriteDevice;

const std::string kLibrary = std::filesystem::absolute(std::string(KRV_BINARY_DIR) + "/libkrv.so").string();
const std::string kKrvreg = std::string(KRV_BINARY_DIR) + "/krvreg";

// True once the simulator has received nothing for `quiet` (its log emptied at the start of each
// window, then a bounded wait for a first byte that must not come), within `limit`: bytes still on
// their way when the channel changed hands land in an earlier window, and a drawer that keeps
// polling never leaves one empty.
bool GoesQuiet(sim::Simulator& sim, std::chrono::milliseconds quiet, std::chrono::milliseconds limit = 5s)
{
    return krvtest::WaitUntil(
        [&] {
            sim.ClearLog();
            return !sim.WaitForReceived(1, quiet);
        },
        limit);
}

bool Contains(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle)
{
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

const std::vector<uint8_t> kPulseAndRead = {0x1B, 0x70, 0x00, 0x32, 0x32, 0x1D, 0x04, 0x01};
const std::vector<uint8_t> kPoll = {0x1D, 0x04, 0x01};

class DrawerEndToEnd : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(std::system((kKrvreg + " " + kLibrary + " >/dev/null 2>&1").c_str()), 0);
        plat::reg::ReloadStorePath();
        plat::ClearTones();
        opos::EventHandlers h;
        h.statusUpdateEvent = [this](int32_t data) { events.push_back(data); };
        drawer.SetEventHandlers(h);
    }
    void TearDown() override
    {
        drawer.Close();
        plat::SetSerialOpenHook(nullptr);
    }

    void PrinterOnPty(std::initializer_list<std::pair<const char*, std::string>> more = {})
    {
        ASSERT_FALSE(sim.AddPty(5).empty());
        WriteDevice("POSPrinter", "Printer1", {{"Protocol", "DTR"}, {"Port", "COM5"}, {"Baudrate", "9600"}, {"Parity", "NONE"}});
        plat::reg::HKey key = 0;
        ASSERT_EQ(plat::reg::OpenKey(plat::reg::kLocalMachine, krvtest::kServiceRoot + "POSPrinter\\Printer1", &key),
                  plat::reg::kOk);
        // The version-independent ProgID: the entry then names itself as the device its drawer uses.
        plat::reg::SetString(key, "", "KRV_OPOS.POSPrinter");
        for (const auto& [name, text] : more)
            plat::reg::SetString(key, name, text);
        plat::reg::CloseKey(key);
        sim.SetState({.drawerSensor = false});
    }

    // Open, claim, enable.
    void Ready(const char* name)
    {
        ASSERT_EQ(drawer.Open(name), OPOS_SUCCESS);
        ASSERT_EQ(drawer.ClaimDevice(1000), OPOS_SUCCESS);
        drawer.SetPropertyNumber("DeviceEnabled", 1);
        ASSERT_EQ(drawer.ResultCode(), OPOS_SUCCESS);
        ASSERT_EQ(drawer.GetPropertyNumber("DeviceEnabled"), 1);
    }

    bool EventsAre(std::vector<int32_t> expected)
    {
        return PumpUntil([&] { return events == expected; });
    }

    // The warning tones of WaitForDrawerClose(0, 440, 600, 1000): two tones of 300 ms, then the
    // pause, again and again.
    static void ExpectTimeline(const std::vector<plat::Tone>& tones)
    {
        ASSERT_GE(tones.size(), 2u);
        for (size_t i = 0; i < tones.size(); ++i) {
            EXPECT_EQ(tones[i].frequency, 440u);
            EXPECT_EQ(tones[i].durationMs, 300u);
            if (i == 0)
                continue;
            const uint64_t gap = tones[i].startMs - tones[i - 1].startMs;
            if (i % 2 == 1) {
                EXPECT_GE(gap, 299u) << "tone " << i << " follows the one before it";
                EXPECT_LT(gap, 300u + 1000u) << "tone " << i;
            } else {
                EXPECT_GE(gap, 1299u) << "tone " << i << " comes after the pause";
            }
        }
    }

    sim::Simulator sim;
    opos::CashDrawer drawer;
    std::vector<int32_t> events;
};

// Kind 1 on the printer's pseudo-terminal: the pulse and its status read, both status updates, and
// the warning tones of WaitForDrawerClose on a test clock.
TEST_F(DrawerEndToEnd, PrinterDrawerPortOverAPty)
{
    PrinterOnPty();
    WriteDevice("CashDrawer", "Drawer1", {{"Uses", "POSPrinter\\Printer1"}});
    plat::ScaledClock clock(4);
    plat::ScopedClock scoped(clock);
    Ready("Drawer1");
    EXPECT_EQ(drawer.GetPropertyNumber("DrawerOpened"), 0);
    EXPECT_EQ(drawer.CheckHealth(1), OPOS_SUCCESS);
    EXPECT_EQ(drawer.GetPropertyString("CheckHealthText"), u"Internal HealthCheck CashDrawer: Successful");

    sim.SetDrawerScript({.opensOnPulse = true, .openSensor = true, .closeAfterMs = 300});
    sim.ClearLog();
    ASSERT_EQ(drawer.OpenDrawer(), OPOS_SUCCESS);
    EXPECT_TRUE(Contains(sim.Received(), kPulseAndRead)) << "the pulse, then its status read, nothing between";
    ASSERT_EQ(sim.DrawerPulses().size(), 1u);
    EXPECT_EQ(sim.DrawerPulses()[0].drawer, 0);
    ASSERT_TRUE(EventsAre({1, 0})) << "opened, then closed by the simulator";
    EXPECT_EQ(drawer.GetPropertyNumber("DrawerOpened"), 0);

    // Open again, closed by hand after about three passes of tones (real time; the clock runs 4x).
    sim.SetDrawerScript({.opensOnPulse = true, .openSensor = true, .closeAfterMs = -1});
    ASSERT_EQ(drawer.OpenDrawer(), OPOS_SUCCESS);
    ASSERT_TRUE(EventsAre({1, 0, 1}));
    sim.SetDrawerSensorAfter(false, 1100ms);
    EXPECT_EQ(drawer.WaitForDrawerClose(0, 440, 600, 1000), OPOS_SUCCESS);
    ExpectTimeline(plat::RecordedTones());
    EXPECT_GE(plat::RecordedTones().size(), 4u);
    EXPECT_TRUE(EventsAre({1, 0, 1, 0}));

    // A closed drawer ends the wait before any tone.
    plat::ClearTones();
    EXPECT_EQ(drawer.WaitForDrawerClose(3000, 440, 600, 1000), OPOS_SUCCESS);
    EXPECT_TRUE(plat::RecordedTones().empty());

    // The statistics reach the service by name, their text untouched; firmware stays 106.
    std::u16string text = u"keep";
    EXPECT_EQ(drawer.RetrieveStatistics(text), OPOS_E_ILLEGAL);
    EXPECT_EQ(text, u"keep");
    EXPECT_EQ(drawer.ResetStatistics(u"x"), OPOS_E_ILLEGAL);
    EXPECT_EQ(drawer.UpdateStatistics(u"x"), OPOS_E_ILLEGAL);
    int32_t result = 0;
    EXPECT_EQ(drawer.CompareFirmwareVersion(u"f", result), OPOS_E_ILLEGAL);
    EXPECT_EQ(result, OPOS_E_ILLEGAL);

    drawer.SetPropertyNumber("DeviceEnabled", 0);
    EXPECT_EQ(drawer.ResultCode(), OPOS_SUCCESS);
    EXPECT_EQ(drawer.OpenDrawer(), OPOS_E_DISABLED);
    EXPECT_EQ(drawer.Close(), OPOS_SUCCESS);
}

// "PollInterval" paces the status thread (ms from one poll's end to the next), leaving the channel
// to the printer; OpenDrawer and WaitForDrawerClose still read the drawer at once.
TEST_F(DrawerEndToEnd, PollIntervalPacesThePolls)
{
    PrinterOnPty();
    WriteDevice("CashDrawer", "Drawer1", {{"Uses", "POSPrinter\\Printer1"}, {"PollInterval", "400"}});
    {
        plat::ScaledClock clock(4); // 400 ms of the drawer's clock are 100 ms
        plat::ScopedClock scoped(clock);
        Ready("Drawer1");
        sim.ClearLog();
        ASSERT_TRUE(sim.WaitForReceived(kPoll.size(), 5s)) << "it polls";
        // five more polls span four intervals (100 ms each on the real clock; waits never end
        // early, a poll may come at the start of its interval), where the 10 ms pace took about 50 ms
        sim.ClearLog();
        ASSERT_TRUE(sim.WaitForReceived(kPoll.size(), 5s));
        const auto first = std::chrono::steady_clock::now();
        ASSERT_TRUE(sim.WaitForReceived(6 * kPoll.size(), 5s));
        EXPECT_GE(std::chrono::steady_clock::now() - first, 200ms) << "never the 10 ms pace";
        drawer.Close();
    }

    // an interval of a minute: only the methods' own reads can see the drawer in time
    WriteDevice("CashDrawer", "Drawer1", {{"Uses", "POSPrinter\\Printer1"}, {"PollInterval", "60000"}});
    Ready("Drawer1");
    sim.SetDrawerScript({.opensOnPulse = true, .openSensor = true, .closeAfterMs = 200});
    ASSERT_EQ(drawer.OpenDrawer(), OPOS_SUCCESS);
    ASSERT_TRUE(EventsAre({1})) << "the opened drawer is read at once";
    ASSERT_TRUE(krvtest::WaitUntil([&] { return !sim.State().drawerSensor; }));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(drawer.WaitForDrawerClose(60000, 440, 300, 100), OPOS_SUCCESS);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s) << "the wait reads the drawer as it starts";
    EXPECT_TRUE(EventsAre({1, 0}));
}

// Kind 1 over TCP; the simulator drops the connection and the drawer reconnects.
TEST_F(DrawerEndToEnd, PrinterDrawerPortOverTcp)
{
    const uint16_t port = sim.ListenTcp();
    ASSERT_NE(port, 0);
    WriteDevice("POSPrinter", "NetPrinter", {{"Protocol", "ETHERNET"}, {"Address", "127.0.0.1"}, {"Port", std::to_string(port)},
                                             {"Baudrate", "9600"}, {"Parity", "NONE"}});
    WriteDevice("CashDrawer", "NetDrawer", {{"Uses", "POSPrinter\\NetPrinter"}, {"Position", "2"}});
    Ready("NetDrawer");
    sim.SetDrawerScript({.opensOnPulse = true, .openSensor = true, .closeAfterMs = 200});
    sim.ClearLog();
    ASSERT_EQ(drawer.OpenDrawer(), OPOS_SUCCESS);
    EXPECT_TRUE(Contains(sim.Received(), {0x1B, 0x70, 0x01, 0x32, 0x32, 0x1D, 0x04, 0x01}));
    ASSERT_TRUE(EventsAre({1, 0}));

    sim.CloseConnections();
    ASSERT_TRUE(sim.WaitForConnections(1, 60s)) << "the drawer connects again";
    sim.ClearLog();
    ASSERT_TRUE(sim.WaitForReceived(kPoll.size() * 2, 20s)) << "its polls go on";
    sim.SetDrawerSensorAfter(true, 0ms);
    EXPECT_TRUE(EventsAre({1, 0, 1}));
}

// Kind 2: the drawer's own serial lines ("/RTS" pulse, "/DSR" sensor), never the printer's port.
TEST_F(DrawerEndToEnd, SignalLines)
{
    auto line = std::make_shared<plat::FakeSerialPort>();
    plat::SetSerialOpenHook([line](const std::string& name) -> std::shared_ptr<plat::SerialPort> {
        return plat::ComPortNumber(name) == 7 ? line : nullptr;
    });
    line->SetModemStatus(plat::MS_DSR_ON); // closed
    WriteDevice("CashDrawer", "LineDrawer", {{"Port", "COM7"}, {"CmdLine", "/RTS"}, {"PulseOnTime", "40"}});
    Ready("LineDrawer");
    EXPECT_TRUE(line->Rts()) << "at rest";
    EXPECT_FALSE(line->Dtr());
    plat::DCB dcb;
    ASSERT_TRUE(line->GetState(dcb));
    EXPECT_EQ(dcb.BaudRate, 9600u);

    std::atomic<bool> sawPulse{false}, watching{true};
    std::thread watch([&] {
        while (watching)
            if (!line->Rts())
                sawPulse = true;
    });
    EXPECT_EQ(drawer.OpenDrawer(), OPOS_SUCCESS);
    watching = false;
    watch.join();
    EXPECT_TRUE(sawPulse.load()) << "RTS dropped for the pulse";
    EXPECT_TRUE(line->Rts()) << "and raised again";

    line->SetModemStatus(0); // DSR off: open
    ASSERT_TRUE(EventsAre({1}));
    plat::ClearTones();
    std::thread closer([&] {
        // closed while the wait is under way: once it has sounded its first warning
        EXPECT_TRUE(krvtest::WaitUntil([] { return !plat::RecordedTones().empty(); }));
        line->SetModemStatus(plat::MS_DSR_ON);
    });
    EXPECT_EQ(drawer.WaitForDrawerClose(0, 440, 600, 1000), OPOS_SUCCESS);
    closer.join();
    EXPECT_TRUE(EventsAre({1, 0}));
    EXPECT_EQ(drawer.Close(), OPOS_SUCCESS);

    // "TxD": the pulse is one byte at 110 baud.
    WriteDevice("CashDrawer", "TxdDrawer", {{"Port", "COM7"}, {"CmdLine", "TxD"}});
    Ready("TxdDrawer");
    ASSERT_TRUE(line->GetState(dcb));
    EXPECT_EQ(dcb.BaudRate, 110u);
    EXPECT_EQ(dcb.DtrControl(), plat::DTR_CONTROL_ENABLE);
    const size_t before = line->WrittenBytes().size();
    EXPECT_EQ(drawer.OpenDrawer(), OPOS_SUCCESS);
    const auto written = line->WrittenBytes();
    ASSERT_EQ(written.size(), before + 1);
    EXPECT_EQ(written.back(), 0x40);
}

// Kind 3: the terminal's driver, drawer 2 (mask 0x80 in both bytes).
TEST_F(DrawerEndToEnd, TerminalDriver)
{
    sim::DrawerDriver driver;
    ASSERT_TRUE(driver.Listen("RUDOVAR0"));
    driver.SetOpensOnPulse(true, 300);
    WriteDevice("CashDrawer", "DrvDrawer", {{"Port", "CASHDRW2"}});
    Ready("DrvDrawer");
    EXPECT_EQ(drawer.OpenDrawer(), OPOS_SUCCESS);
    ASSERT_EQ(driver.OpenRequests().size(), 1u);
    EXPECT_EQ(driver.OpenRequests()[0], (std::vector<uint8_t>{0, 0, 0, 0, 0x80, 0x80, 0, 0}));
    ASSERT_TRUE(EventsAre({1, 0}));
    driver.SetOpensOnPulse(true, 900);
    EXPECT_EQ(drawer.OpenDrawer(), OPOS_SUCCESS);
    EXPECT_EQ(drawer.WaitForDrawerClose(0, 500, 300, 100), OPOS_SUCCESS);
    EXPECT_TRUE(EventsAre({1, 0, 1, 0}));
}

// Kind 4: the simulation section of another program.
TEST_F(DrawerEndToEnd, SimulationSection)
{
    sim::DrawerSection section;
    ASSERT_TRUE(section.Create(1));
    section.SetCloseAfter(300);
    WriteDevice("CashDrawer", "SimDrawer", {{"EmulatorTest", "1"}, {"Uses", "POSPrinter\\Nobody"}});
    Ready("SimDrawer");
    EXPECT_EQ(drawer.OpenDrawer(), OPOS_SUCCESS);
    ASSERT_TRUE(EventsAre({1, 0}));
    EXPECT_EQ(section.Openings(), 1u);
    section.SetCloseAfter(800);
    EXPECT_EQ(drawer.OpenDrawer(), OPOS_SUCCESS);
    EXPECT_EQ(drawer.WaitForDrawerClose(100, 440, 300, -1), OPOS_SUCCESS) << "a negative delay counts as none";
    EXPECT_EQ(drawer.Close(), OPOS_SUCCESS);
}

// A claim held by another process: Claim times out, an unclaimed OpenDrawer gives up after its
// second; the claim is free once that process is gone.
TEST_F(DrawerEndToEnd, ClaimAcrossProcesses)
{
    sim::DrawerSection section;
    ASSERT_TRUE(section.Create(1));
    WriteDevice("CashDrawer", "SimDrawer", {{"EmulatorTest", "1"}});
    krvtest::Child child([](krvtest::Child& c) {
        auto claim = plat::NamedSemaphore::Create("KRV_OPOS_DRAWER_COM01", 1);
        if (!claim || claim->Wait(0) != plat::WaitResult::kAcquired)
            return 1;
        c.Ready();
        c.Hold();
    });
    ASSERT_TRUE(child.WaitReady());
    ASSERT_EQ(drawer.Open("SimDrawer"), OPOS_SUCCESS);
    EXPECT_EQ(drawer.ClaimDevice(200), OPOS_E_TIMEOUT);
    drawer.SetPropertyNumber("DeviceEnabled", 1);
    ASSERT_EQ(drawer.GetPropertyNumber("DeviceEnabled"), 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(drawer.OpenDrawer(), OPOS_E_CLAIMED);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    EXPECT_EQ(section.Word(), 1u) << "nothing opened";
    child.Kill();
    EXPECT_EQ(drawer.OpenDrawer(), OPOS_SUCCESS) << "unclaimed, but free";
    EXPECT_EQ(drawer.ClaimDevice(1000), OPOS_SUCCESS);
}

// The printer's single-device option: while the printer has the channel the drawer sends nothing,
// its OpenDrawer opens the channel for itself, and its polls resume when the printer hands it back.
TEST_F(DrawerEndToEnd, PrinterHandOver)
{
    PrinterOnPty({{"singleDevice", "1"}});
    WriteDevice("CashDrawer", "Drawer1", {{"Uses", "POSPrinter\\Printer1"}});
    opos::PosPrinter printer;
    ASSERT_EQ(printer.Open("Printer1"), OPOS_SUCCESS);
    ASSERT_EQ(printer.ClaimDevice(1000), OPOS_SUCCESS);
    Ready("Drawer1");
    ASSERT_EQ(printer.ReleaseDevice(), OPOS_SUCCESS);
    EXPECT_TRUE(GoesQuiet(sim, 300ms)) << "no drawer byte while the printer holds the channel";
    drawer.SetPropertyNumber("DeviceEnabled", 0);
    EXPECT_EQ(drawer.GetPropertyNumber("DeviceEnabled"), 1) << "enable changes wait for the hand-over's end";

    ASSERT_EQ(drawer.OpenDrawer(), OPOS_SUCCESS);
    EXPECT_TRUE(Contains(sim.Received(), kPulseAndRead));
    EXPECT_TRUE(GoesQuiet(sim, 300ms)) << "the drawer closed the channel again";

    // Taking the channel back from the drawer waits for its poll to end: room for a loaded machine.
    ASSERT_EQ(printer.ClaimDevice(5000), OPOS_SUCCESS);
    EXPECT_TRUE(sim.WaitForReceived(kPoll.size() * 3, 10s)) << "the polls resume";
    EXPECT_EQ(drawer.Close(), OPOS_SUCCESS);
    EXPECT_EQ(printer.Close(), OPOS_SUCCESS);
}

// Failures end in time and leave nothing open: a silent printer, a port another user holds.
TEST_F(DrawerEndToEnd, Robustness)
{
    PrinterOnPty();
    WriteDevice("CashDrawer", "Drawer1", {{"Uses", "POSPrinter\\Printer1"}});
    {
        plat::ScaledClock clock(10);
        plat::ScopedClock scoped(clock);
        sim.SetReading(false);
        ASSERT_EQ(drawer.Open("Drawer1"), OPOS_SUCCESS);
        ASSERT_EQ(drawer.ClaimDevice(1000), OPOS_SUCCESS);
        drawer.SetPropertyNumber("DeviceEnabled", 1);
        EXPECT_EQ(drawer.ResultCode(), OPOS_E_NOHARDWARE);
        EXPECT_EQ(drawer.GetPropertyNumber("DeviceEnabled"), 0);
        sim.SetReading(true);
    }
    {
        // Its channel is closed: the port opens for another user.
        auto port = plat::OpenSerialPort("COM5");
        EXPECT_TRUE(port) << "the drawer let go of the printer's port";
    }
    drawer.SetPropertyNumber("DeviceEnabled", 1);
    ASSERT_EQ(drawer.ResultCode(), OPOS_SUCCESS);

    // Another user holds the port's mutex: disabling still returns in time.
    std::atomic<bool> held{false};
    std::promise<void> letGo;
    std::thread other([&, done = letGo.get_future()] {
        auto mutex = plat::NamedMutex::Create("KRVOPOS_CommMC5");
        ASSERT_TRUE(mutex);
        ASSERT_EQ(mutex->Wait(5000), plat::WaitResult::kAcquired);
        held = true;
        done.wait_for(30s);
        mutex->Release();
    });
    EXPECT_TRUE(krvtest::WaitUntil([&] { return held.load(); }));
    const auto start = std::chrono::steady_clock::now();
    drawer.SetPropertyNumber("DeviceEnabled", 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(drawer.GetPropertyNumber("DeviceEnabled"), 0);
    letGo.set_value();
    other.join();
    EXPECT_EQ(drawer.Close(), OPOS_SUCCESS);
}

} // namespace

namespace {

// What a process holds of the operating system: descriptors, threads, its named objects (files beside the store)
// and their mappings, resident memory.
struct Holdings
{
    size_t fds = 0, threads = 0, shmObjects = 0, shmMappings = 0;
    long rssKb = 0;
};

size_t CountEntries(const char* dir)
{
    std::error_code ec;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        ++n;
    return n;
}

Holdings Measure()
{
    Holdings h;
    h.fds = CountEntries("/proc/self/fd");
    h.threads = CountEntries("/proc/self/task");
    const std::filesystem::path folder = std::filesystem::path(plat::KernelObjectPath('s', "x")).parent_path();
    const char* ns = std::getenv("KRV_NAMESPACE");
    const std::string prefix = std::string(ns ? ns : "") + ".";
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().filename().string().starts_with(prefix))
            ++h.shmObjects;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find((folder / prefix).string()) != std::string::npos)
            ++h.shmMappings;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            h.rssKb = std::atol(line.c_str() + 6);
    return h;
}

} // namespace

// A soak: drawer cycles (open, claim, enable with power reporting, disable, release, close) beside a
// printer that prints on the same port between them give back every descriptor, thread, named object,
// mapping and (within a margin for the allocator) memory they took. A disable whose power watch
// still held the port's mutex used to leave one descriptor and mapping of the mutex behind.
TEST_F(DrawerEndToEnd, CyclesGiveBackWhatTheyTook)
{
    PrinterOnPty();
    WriteDevice("CashDrawer", "Drawer1", {{"Uses", "POSPrinter\\Printer1"}});
    opos::PosPrinter printer;
    ASSERT_EQ(printer.Open("Printer1"), OPOS_SUCCESS);
    ASSERT_EQ(printer.ClaimDevice(1000), OPOS_SUCCESS);
    printer.SetPropertyNumber("DeviceEnabled", 1);
    ASSERT_EQ(printer.ResultCode(), OPOS_SUCCESS);
    constexpr int kCycles = 200;
    const auto cycle = [&](int i) {
        ASSERT_EQ(drawer.Open("Drawer1"), OPOS_SUCCESS) << "cycle " << i;
        ASSERT_EQ(drawer.ClaimDevice(1000), OPOS_SUCCESS) << "cycle " << i;
        drawer.SetPropertyNumber("PowerNotify", 1);
        drawer.SetPropertyNumber("DeviceEnabled", 1);
        ASSERT_EQ(drawer.ResultCode(), OPOS_SUCCESS) << "cycle " << i;
        drawer.SetPropertyNumber("DeviceEnabled", 0);
        ASSERT_EQ(drawer.ResultCode(), OPOS_SUCCESS) << "cycle " << i;
        ASSERT_EQ(drawer.ReleaseDevice(), OPOS_SUCCESS) << "cycle " << i;
        ASSERT_EQ(drawer.Close(), OPOS_SUCCESS) << "cycle " << i;
        if (i % 10 == 0) {
            ASSERT_EQ(printer.PrintNormal(2, u"soak\n"), OPOS_SUCCESS) << "cycle " << i;
        }
    };
    cycle(0); // what the process keeps once (caches, the simulator's threads) is there before
    const Holdings before = Measure();
    for (int i = 1; i <= kCycles && !HasFatalFailure(); ++i)
        cycle(i);
    Holdings after;
    // threads that end as their service goes are awaited by it; the count settles at once
    EXPECT_TRUE(krvtest::WaitUntil([&] {
        after = Measure();
        return after.threads == before.threads && after.fds == before.fds;
    }, 5s));
    EXPECT_EQ(after.fds, before.fds);
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.shmObjects, before.shmObjects);
    EXPECT_EQ(after.shmMappings, before.shmMappings);
    EXPECT_LT(after.rssKb - before.rssKb, 64 * 1024) << "resident memory grew by " << after.rssKb - before.rssKb << " kB";
    EXPECT_EQ(printer.Close(), OPOS_SUCCESS);
}
