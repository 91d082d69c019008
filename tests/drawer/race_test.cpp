// Polling, OpenDrawer and the unsolicited drawer notifications racing on one enabled drawer. Every
// change of DrawerOpened is one StatusUpdateEvent: the events alternate and the last one is the
// state the drawer ends in; every OpenDrawer succeeds; Close leaves nothing running. The runs are
// long so that ThreadSanitizer sees the interleavings.
#include "devices/SO_DrawerDevice.h"
#include "core/opos.h"
#include "sim/drawer.h"
#include "sim/simulator.h"
#include "tests/support/registry_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using krvtest::WriteDevice;

// A drawer that records the values of its status updates.
class RecordingDrawer {
public:
    RecordingDrawer()
    {
        d.m_statusUpdateProbe = [this](int32_t value) {
            std::lock_guard g(m_eventsLock);
            m_events.push_back(value);
        };
    }
    std::vector<int32_t> Events()
    {
        std::lock_guard g(m_eventsLock);
        return m_events;
    }
    SO_DrawerDevice d{nullptr};

private:
    std::mutex m_eventsLock;
    std::vector<int32_t> m_events;
};

void Enable(SO_DrawerDevice& d, const char* name)
{
    ASSERT_EQ(d.OpenService("CashDrawer", name), OPOS_SUCCESS);
    ASSERT_EQ(d.Claim(0), OPOS_SUCCESS);
    d.SetPropertyNumber_Common(PIDX_DeviceEnabled, 1);
    ASSERT_EQ(d.ResultCode.load(), OPOS_SUCCESS);
}

// OpenDrawer on this thread for `length`, the notifications on a second one and `move` (the drawer's
// sensor moved by its hardware) on a third, while the drawer's status thread polls. The number of
// OpenDrawer calls.
size_t Race(RecordingDrawer& recorder, std::chrono::seconds length, const std::function<void()>& move)
{
    SO_DrawerDevice& d = recorder.d;
    std::atomic<bool> stop{false};
    std::thread notifier([&] {
        for (int i = 0; !stop; ++i) {
            (i % 2) ? d.OnCashDrawerOpen() : d.OnCashDrawerClose();
            std::this_thread::sleep_for(1ms);
        }
    });
    std::thread mover([&] {
        while (!stop) {
            move();
            std::this_thread::sleep_for(1ms);
        }
    });
    size_t opens = 0;
    size_t failed = 0;
    const auto end = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < end) {
        failed += d.OpenDrawer() != OPOS_SUCCESS;
        ++opens;
    }
    stop = true;
    notifier.join();
    mover.join();
    EXPECT_EQ(failed, 0u) << "of " << opens << " OpenDrawer calls";

    // The status thread stops with the disable, so the state compared below no longer moves.
    d.SetPropertyNumber_Common(PIDX_DeviceEnabled, 0);
    const std::vector<int32_t> events = recorder.Events();
    EXPECT_EQ(events.size(), d.m_StatusUpdatesFired.load());
    EXPECT_GT(events.size(), 10u);
    const auto twice = std::adjacent_find(events.begin(), events.end());
    EXPECT_TRUE(twice == events.end()) << "the same state reported twice in a row at event " << (twice - events.begin())
                                       << " of " << events.size();
    if (!events.empty()) {
        EXPECT_EQ(events.back(), d.DrawerOpened.load()) << "the last event is the state";
    }
    EXPECT_EQ(d.Close(), OPOS_SUCCESS);
    EXPECT_EQ(d.DeviceEnabled.load(), 0);
    return opens;
}

// The printer's drawer port over a pseudo-terminal: the status thread's polls and OpenDrawer's pulse
// and read share the channel; the simulator's sensor flips under them.
TEST(DrawerRace, PrinterPortPollOpenAndNotifications)
{
    sim::Simulator sim;
    ASSERT_FALSE(sim.AddPty(4).empty());
    WriteDevice("POSPrinter", "RacePrinter", {{"Protocol", "DTR"}, {"Port", "COM4"}, {"Baudrate", "9600"}, {"Parity", "NONE"}});
    WriteDevice("CashDrawer", "RaceDrawer", {{"Uses", "POSPrinter\\RacePrinter"}});
    RecordingDrawer d;
    Enable(d.d, "RaceDrawer");
    sim.ClearLog();
    const size_t opens = Race(d, 30s, [&] { sim.Update([](sim::PrinterState& s) { s.drawerSensor = !s.drawerSensor; }); });

    size_t pulses = 0;
    size_t polls = 0;
    for (const auto& c : sim.Commands()) {
        if (c.item.kind != sim::DecodedItem::Kind::Command)
            continue;
        pulses += c.item.spec->name == std::string_view("drawer pulse");
        polls += c.item.spec->name == std::string_view("real-time status request");
    }
    EXPECT_EQ(pulses, opens) << "one pulse per OpenDrawer";
    // Every OpenDrawer waits for the end of a poll of the status thread and reads once itself; the
    // first may take the end of a poll made before the log was cleared.
    EXPECT_GE(polls + 1, 2 * opens);
}

// The simulation section: polled without a port lock, written by OpenDrawer and by the simulation.
TEST(DrawerRace, SimulationSectionPollOpenAndNotifications)
{
    sim::DrawerSection section;
    ASSERT_TRUE(section.Create(1));
    WriteDevice("CashDrawer", "RaceSim", {{"EmulatorTest", "1"}});
    RecordingDrawer d;
    Enable(d.d, "RaceSim");
    Race(d, 5s, [&] { section.SetWord(1); });
}

} // namespace
