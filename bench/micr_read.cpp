// One cheque read against the simulator through the MICR's control object and libkrv.so: the time
// from EndInsertion to the DataEvent, and how long another user of the port (a printer job, a
// drawer poll) waits for the port's mutex when it asks right after EndInsertion returned.
#include "opos/devices.h"
#include "platform/inproc.h"
#include "platform/kernel_object.h"
#include "platform/msgqueue.h"
#include "platform/registry.h"
#include "sim/simulator.h"
#include "bench/own_store.h"

#include <benchmark/benchmark.h>

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace reg = plat::reg;
using Clock = std::chrono::steady_clock;

// Both benchmarks drive one shared Rig: a simulated printer on port 5, registry entries that lead
// to it, the registered library and an opened, claimed MICR control. Each iteration arms the
// control, runs an insertion and pumps this thread's message queue until the rig's event count
// rises. The first times that whole span, while the second times only the wait for the port's
// mutex and pumps afterwards, so that no read runs on into the next iteration.
const std::string kLibrary = std::string(KRV_TEST_BINARY_DIR) + "/../libkrv.so";

void Entry(const std::string& path, std::initializer_list<std::pair<const char*, const char*>> values)
{
    reg::HKey key = 0;
    reg::CreateKey(reg::kLocalMachine, std::string(opos::kServiceOposKey) + "\\" + path, &key);
    for (const auto& [name, text] : values)
        reg::SetString(key, name, text);
    reg::CloseKey(key);
}

// The simulator is declared before the control, so it is destroyed after it and still there while
// the control is torn down. The event handlers capture this, so a Rig must stay where it was
// built.
struct Rig {
    sim::Simulator sim;
    opos::Micr micr;
    int events = 0;
    // Set only at the end of the constructor; an early return leaves it false and the benchmarks
    // skip.
    bool ok = false;

    Rig()
    {
        // Has to come before the first Entry, so that the entries and the registration go to the
        // benchmark's own store.
        UseOwnStore("micr");
        const std::string devices = std::filesystem::temp_directory_path() / ("krv-bench-micr-dev-" + std::to_string(getpid()));
        std::filesystem::create_directories(devices);
        setenv("KRV_DEVICES", devices.c_str(), 1);
        // The 5 must agree with COM5 in the printer's entry and with the mutex name in
        // BM_PortWaitDuringRead.
        if (sim.AddPty(5).empty())
            return;
        Entry("POSPrinter\\Printer1", {{"", "KRV_OPOS.POSPrinter"}, {"Protocol", "DTR"}, {"Port", "COM5"},
                                       {"Baudrate", "9600"}, {"Parity", "NONE"}});
        // This entry names no port of its own, just the printer's entry through Uses.
        Entry("MICR\\MICR1", {{"", "KRV_OPOS.MICR"}, {"Uses", "POSPrinter\\Printer1"}, {"CheckedForScanner", "1"},
                              {"HasScanner", "0"}, {"USBAccept", "0"}});
        auto lib = plat::InprocLibrary::Load(kLibrary);
        if (!lib || plat::Failed(lib->RegisterServer()))
            return;
        // Two kinds of event are counted, the data event and the one with a by-reference response,
        // so a read that ends in either stops the wait.
        micr.SetEventHandlers({[this](int32_t) { ++events; }, nullptr,
                               [this](int32_t, int32_t, int32_t, int32_t&) { ++events; }, nullptr, nullptr});
        if (micr.Open("MICR1") || micr.Claim(1000))
            return;
        micr.SetPropertyNumber("DeviceEnabled", 1);
        sim.Update([](sim::PrinterState& s) {
            s.micr.chequeIn = true;
            s.slipSensor1 = s.slipSensor2 = true;
            s.micr.line = ")123456789) 12345678( 1234";
        });
        // The control was last used to set DeviceEnabled, so this is where a failed enable is
        // noticed.
        ok = micr.ResultCode() == 0;
    }

    bool PumpUntilEvent(int want)
    {
        // Bounds the wait, so a lost event ends in a false return and not in a hang.
        const auto end = Clock::now() + std::chrono::seconds(20);
        while (events < want && Clock::now() < end) {
            plat::Msg msg;
            while (plat::PeekMessage(&msg, {}, plat::Peek::Remove))
                plat::DispatchMessage(msg);
            pollfd fd{plat::QueueFd(), POLLIN, 0};
            // Sleeps until a message arrives, but at most 1 ms, so the count and the deadline are
            // checked again soon.
            poll(&fd, 1, 1);
        }
        return events >= want;
    }
};

Rig& TheRig()
{
    // Built on the first call and kept for both benchmarks; a setup that failed is not tried
    // again.
    static Rig rig;
    return rig;
}

void BM_EndInsertionToDataEvent(benchmark::State& state)
{
    Rig& r = TheRig();
    if (!r.ok) {
        state.SkipWithError("no MICR on the simulator");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // OPOS clears DataEventEnabled when it delivers a data event, so it is set again for each
        // read.
        r.micr.SetPropertyNumber("DataEventEnabled", 1);
        r.micr.BeginInsertion(1000);
        // Taken before EndInsertion, so an event that arrives early still counts towards this
        // read.
        const int want = r.events + 1;
        state.ResumeTiming();
        const auto start = Clock::now();
        r.micr.EndInsertion();
        if (!r.PumpUntilEvent(want)) {
            state.SkipWithError("no event");
            break;
        }
        total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    const double perRead = state.iterations() ? total / static_cast<double>(state.iterations()) : 0;
    state.counters["ms_per_read"] = perRead;
    // A percentage: at 250 ms per read the share is 100.0 / 250 = 0.4, scaled as a fraction of 1.
    state.counters["fixed_sleep_share"] = perRead > 0 ? 100.0 / perRead : 0; // EndInsertion's own 100 ms
}
BENCHMARK(BM_EndInsertionToDataEvent)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// A user of the port that arrives as the read begins waits this long for its mutex.
void BM_PortWaitDuringRead(benchmark::State& state)
{
    Rig& r = TheRig();
    if (!r.ok) {
        state.SkipWithError("no MICR on the simulator");
        return;
    }
    auto mutex = plat::NamedMutex::Create("KRVOPOS_CommMC5");
    if (!mutex) {
        state.SkipWithError("no port mutex");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        r.micr.SetPropertyNumber("DataEventEnabled", 1);
        r.micr.BeginInsertion(1000);
        const int want = r.events + 1;
        r.micr.EndInsertion(); // the read has the port by now (EndInsertion pauses 100 ms)
        state.ResumeTiming();
        mutex->Wait(20000);
        mutex->Release();
        state.PauseTiming();
        r.PumpUntilEvent(want);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PortWaitDuringRead)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

} // namespace
