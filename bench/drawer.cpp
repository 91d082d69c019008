// One enabled cash drawer on the printer's drawer port (the simulator's pseudo-terminal): its poll
// rate and the CPU its threads take, the time from a change of the drawer sensor to the
// StatusUpdateEvent, and what its polling costs a printer writing synchronously on the same channel.
#include "DevPrt/SO_PrinterDevice.h"
#include "bench/own_store.h"
#include "bench/percentile.h"
#include "devices/SO_DrawerDevice.h"
#include "core/opos.h"
#include "platform/registry.h"
#include "sim/simulator.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace reg = plat::reg;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The path is relative to the service root. Values are name and text pairs, so numbers such as the
// baud rate are stored as text too.
void Entry(const std::string& path, std::initializer_list<std::pair<const char*, const char*>> values)
{
    reg::HKey key = 0;
    reg::CreateKey(reg::kLocalMachine, std::string("SOFTWARE\\OLEforRetail\\ServiceOPOS\\") + path, &key);
    for (const auto& [name, text] : values)
        reg::SetString(key, name, text);
    reg::CloseKey(key);
}

// CPU seconds of each thread of this process.
std::map<int, double> ThreadCpu()
{
    std::map<int, double> out;
    // The kernel counts thread times in clock ticks; at 100 ticks a second, 250 ticks become 2.5
    // s.
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream f(e.path() / "stat");
        std::string line;
        std::getline(f, line);
        // The thread's name stands in parentheses and may itself hold spaces or a closing
        // parenthesis, so only the last one marks its end. Two characters further on, field 3
        // begins.
        const auto close = line.rfind(')');
        // A thread that ends between the listing and the read leaves an empty line and is left out
        // of the map.
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        unsigned long utime = 0, stime = 0;
        // The counter follows the field numbers of the stat line: the first word read is field 3,
        // user time is field 14 and system time field 15, both in ticks.
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14)
                utime = std::stoul(field);
            if (i == 15)
                stime = std::stoul(field);
        }
        out[std::stoi(e.path().filename().string())] = static_cast<double>(utime + stime) / tick;
    }
    return out;
}

// The drawer is opened through its entry, while the printer is set up by hand on the drawer's
// channel. The simulator is declared first and so outlives both devices. A benchmark must test ok
// or printerOk before it uses the rig.
struct Rig {
    sim::Simulator sim;
    SO_DrawerDevice drawer{nullptr};
    SO_PrinterDevice printer{nullptr};
    std::atomic<uint32_t> events{0};
    std::atomic<int64_t> lastEventNs{0};
    bool ok = false;
    bool printerOk = false;

    Rig()
    {
        // The store is switched before the first Entry call, so the entries below land in the
        // benchmark's own store.
        UseOwnStore("drawer");
        const std::string devices =
            std::filesystem::temp_directory_path() / ("krv-bench-drawer-dev-" + std::to_string(getpid()));
        std::filesystem::create_directories(devices);
        setenv("KRV_DEVICES", devices.c_str(), 1);
        // Returning here leaves both flags false, which makes the benchmarks skip with an error.
        if (sim.AddPty(5).empty())
            return;
        Entry("POSPrinter\\Printer1", {{"", "KRV_OPOS.POSPrinter"}, {"Protocol", "DTR"}, {"Port", "COM5"},
                                       {"Baudrate", "115200"}, {"Parity", "NONE"}});
        Entry("CashDrawer\\Drawer1", {{"", "KRV_OPOS.CashDrawer"}, {"Uses", "POSPrinter\\Printer1"}});
        // The time is stored before the count goes up. A waiter that sees the new count therefore
        // finds the time of that event, not of the one before.
        drawer.m_statusUpdateProbe = [this](int32_t) {
            lastEventNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
            events.fetch_add(1);
        };
        ok = drawer.OpenService("CashDrawer", "Drawer1") == OPOS_SUCCESS && drawer.Claim(0) == OPOS_SUCCESS;

        // The printer on the same channel, as its open, claim and enable leave it.
        printer.m_PortNumber = 5;
        // These settings repeat what the printer's entry says, port 5 and 115200 baud, because no
        // OpenService of the printer reads it here.
        printer.m_flowProtocol = kProtocolDTR;
        printer.m_flowOffTimeout = 1000;
        printer.m_flowBlocksize = 64;
        printer.m_Dcb.BaudRate = 115200;
        printer.m_Dcb.Flags = plat::kDcbBinary;
        printer.m_Dcb.SetDtrControl(plat::DTR_CONTROL_ENABLE);
        printer.m_Dcb.SetRtsControl(plat::RTS_CONTROL_ENABLE);
        // By the Win32 field order, reading one byte may take 10 * 1 + 200 = 210 ms and writing
        // 100 bytes 1 * 100 + 1000 = 1100 ms.
        printer.m_CommTimeouts = plat::COMMTIMEOUTS{0, 10, 200, 1, 1000};
        // Copied only after the drawer's open and claim, so that both devices name the same
        // channel.
        printer.CommChannel = drawer.CommChannel;
        printer.State = OPOS_S_IDLE;
        printer.Claimed = 1;
        printer.DeviceEnabled = 1;
        printer.m_myPrinter_type = 1;
        printer.m_myStation = kStationReceipt;
        printer.CapRecPresent = 1;
        printer.m_CommTimeout = 10000;
        printer.PowerDetected = true;
        // The port is opened for the printer only when the drawer was claimed.
        printerOk = ok && printer.OpenCom(printer.CommChannel) == 1;
    }
    ~Rig()
    {
        // This body runs before any member is destroyed, so the drawer is closed while the
        // counters its probe writes to still exist. CloseCom is called only to match an OpenCom
        // that succeeded.
        drawer.Close();
        if (printerOk)
            printer.CloseCom(printer.CommChannel);
    }
    bool Enable(bool on)
    {
        // The setter returns nothing, so the outcome is read back: both the result code and the
        // property must agree with the request.
        drawer.SetPropertyNumber_Common(PIDX_DeviceEnabled, on ? 1 : 0);
        return drawer.ResultCode.load() == OPOS_SUCCESS && drawer.DeviceEnabled.load() == (on ? 1 : 0);
    }
    // Counts the status requests logged since the last ClearLog. The kind is tested first, so spec
    // is read only for items that are commands; each match adds 1.
    size_t Polls()
    {
        size_t n = 0;
        for (const auto& c : sim.Commands())
            n += c.item.kind == sim::DecodedItem::Kind::Command && c.item.spec->name == std::string_view("real-time status request");
        return n;
    }
};

Rig& TheRig()
{
    // Built on the first call and kept until the process ends, so the benchmarks share one drawer,
    // one channel and one simulator log. What one of them leaves behind, such as the sensor's
    // state, is what the next one starts from.
    static Rig rig;
    return rig;
}

// Polls per second and the CPU of the drawer's threads (those that enabling started) over 5 s.
void DrawerPollRateAndCpu(benchmark::State& state)
{
    Rig& r = TheRig();
    if (!r.ok) {
        state.SkipWithError("no drawer on the simulator");
        return;
    }
    for (auto _ : state) {
        // The drawer has to be disabled at this point. Threads missing from this snapshot are
        // counted as the drawer's, so threads already running would be booked under the rest.
        const auto before = ThreadCpu();
        if (!r.Enable(true)) {
            state.SkipWithError("enable failed");
            break;
        }
        // The pause lets the work of enabling pass before the second snapshot, from which the CPU
        // time is counted.
        std::this_thread::sleep_for(200ms);
        const auto during = ThreadCpu();
        r.sim.ClearLog();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(5s);
        const auto after = ThreadCpu();
        // Measured and not assumed to be 5 s, as a sleep can last longer than asked.
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        const size_t polls = r.Polls();
        double drawerCpu = 0;
        double otherCpu = 0;
        for (const auto& [tid, cpu] : after) {
            const auto was = during.find(tid);
            // Only the time since the second snapshot counts, or all of it for a thread that began
            // later. A thread absent before enabling, with 0.02 s then and 0.07 s now, adds 0.05 s
            // to the drawer, which is 1 % of 5 s.
            const double used = cpu - (was == during.end() ? 0 : was->second);
            (before.count(tid) ? otherCpu : drawerCpu) += used;
        }
        r.Enable(false);
        state.counters["polls_per_s"] = static_cast<double>(polls) / seconds;
        state.counters["drawer_cpu_pct"] = 100.0 * drawerCpu / seconds;
        state.counters["simulator_and_rest_cpu_pct"] = 100.0 * otherCpu / seconds;
    }
}
BENCHMARK(DrawerPollRateAndCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// From the simulator's sensor change to the drawer's StatusUpdateEvent (the event is fired, which
// is where the application's delivery starts).
void SensorChangeToEvent(benchmark::State& state)
{
    Rig& r = TheRig();
    if (!r.ok || !r.Enable(true)) {
        state.SkipWithError("no enabled drawer");
        return;
    }
    std::this_thread::sleep_for(100ms);
    std::vector<int64_t> ns;
    // Starting from the simulator's present state makes the first flip a real change, whatever an
    // earlier benchmark left.
    bool sensor = r.sim.State().drawerSensor;
    // The fixed seed repeats the same sequence of pauses in each run, so results stay comparable.
    std::mt19937 random(19);
    // microseconds: anywhere in a poll cycle ("PollInterval", 100 by default, and the exchange)
    std::uniform_int_distribution<int> phase(0, 110000);
    for (auto _ : state) {
        // Right after an event the status thread has just polled; the next change comes at any point
        // of its cycle, as a hand on the drawer would.
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::microseconds(phase(random)));
        state.ResumeTiming();
        // Read before the sensor changes. Taken afterwards, the count might already include the
        // event, and the loop would wait for one more.
        const uint32_t want = r.events.load() + 1;
        sensor = !sensor;
        const int64_t t0 = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        r.sim.Update([sensor](sim::PrinterState& s) { s.drawerSensor = sensor; });
        // The limit turns a missing event into an error instead of an endless wait.
        const auto limit = Clock::now() + 2s;
        while (r.events.load() < want && Clock::now() < limit)
            std::this_thread::yield();
        if (r.events.load() < want) {
            state.SkipWithError("no event");
            break;
        }
        // Uses the time stored by the probe, on the same steady clock as the start, so the delay
        // of the waiting loop is not part of the sample.
        ns.push_back(r.lastEventNs.load() - t0);
    }
    r.Enable(false);
    state.counters["median_us"] = Percentile(ns, 0.5);
    state.counters["p99_us"] = Percentile(ns, 0.99);
    state.counters["max_us"] = Percentile(ns, 1.0);
}
BENCHMARK(SensorChangeToEvent)->Iterations(100)->UseRealTime();

// Synchronous 100-byte writes of the printer (write, then its completion request) on the drawer's
// channel: arg 0 without, arg 1 with the drawer enabled and polling.
void PrinterSyncWrites(benchmark::State& state)
{
    Rig& r = TheRig();
    // Sets the drawer to the state the argument asks for in either case, so the result does not
    // depend on the benchmark run before.
    if (!r.printerOk || !r.Enable(state.range(0) != 0)) {
        state.SkipWithError("no printer beside the drawer");
        return;
    }
    std::this_thread::sleep_for(100ms);
    const std::vector<uint8_t> job(100, 'x');
    std::vector<int64_t> ns;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (r.printer.SendSynchron(kStationReceipt, 10000, job) != OPOS_SUCCESS) {
            state.SkipWithError("write failed");
            break;
        }
        ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
    }
    r.Enable(false);
    // The library divides a rate counter by the elapsed time: 3000 writes in 3 s are shown as
    // 1000.
    state.counters["writes_per_s"] = benchmark::Counter(static_cast<double>(ns.size()), benchmark::Counter::kIsRate);
    state.counters["median_us"] = Percentile(ns, 0.5);
    state.counters["p99_us"] = Percentile(ns, 0.99);
}
BENCHMARK(PrinterSyncWrites)->Arg(0)->Arg(1)->MinTime(3.0)->UseRealTime();

// The same writes with the drawer disabled and enabled by turns, 1 s each, 5 rounds: the median
// rate with the drawer over the median rate without.
void PrinterWritesWithOverWithout(benchmark::State& state)
{
    Rig& r = TheRig();
    if (!r.printerOk) {
        state.SkipWithError("no printer beside the drawer");
        return;
    }
    const std::vector<uint8_t> job(100, 'x');
    // Index 0 holds the rates without the drawer, index 1 those with it. Taking turns spreads a
    // slow drift of the machine over both.
    std::vector<int64_t> rate[2];
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round)
            for (int enabled = 0; enabled < 2; ++enabled) {
                if (!r.Enable(enabled != 0)) {
                    state.SkipWithError("enable failed");
                    return;
                }
                std::this_thread::sleep_for(100ms);
                int64_t writes = 0;
                const auto t0 = Clock::now();
                while (Clock::now() - t0 < 1s) {
                    if (r.printer.SendSynchron(kStationReceipt, 10000, job) != OPOS_SUCCESS) {
                        state.SkipWithError("write failed");
                        return;
                    }
                    ++writes;
                }
                // The last write ends after the second is over, so the real time is the divisor:
                // 1200 writes in 1.001 s give 1198, the fraction dropped. Multiplying first keeps
                // the integer division from losing the rate.
                rate[enabled].push_back(writes * 1000000000 /
                                        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
            }
    }
    r.Enable(false);
    for (auto& v : rate)
        std::sort(v.begin(), v.end());
    // Of five sorted rounds index 2 is the middle one, so a single disturbed round does not move
    // the result.
    const auto without = static_cast<double>(rate[0][rate[0].size() / 2]);
    const auto with = static_cast<double>(rate[1][rate[1].size() / 2]);
    state.counters["writes_per_s_without"] = without;
    state.counters["writes_per_s_with"] = with;
    state.counters["with_over_without"] = without > 0 ? with / without : 0;
}
BENCHMARK(PrinterWritesWithOverWithout)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
