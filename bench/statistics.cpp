// The printer's statistics against the simulator over TCP loopback: RetrieveStatistics of every row
// (one remote-diagnostics round trip per counter, then the serial number and the firmware revision),
// and one row of ResetStatistics and UpdateStatistics (a round trip, or a write, and the printer's
// 100 ms per row).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DevPrt/SO_PrinterDevice.h"
#include "bench/percentile.h"
#include "bench/sim_printer.h"
#include "core/opos.h"
#include "sim/simulator.h"

namespace {

// The simulator is declared before the device and so is destroyed after it: the destructor closes
// the channel while the other end of the connection still exists.
struct Printer {
    sim::Simulator simulator;
    SO_PrinterDevice p{nullptr};
    bool open = false;

    Printer()
    {
        // These fields are set directly; the benchmarks make no open, claim or enable call before
        // they use the statistics methods.
        p.State = OPOS_S_IDLE;
        p.Claimed = 1;
        p.DeviceEnabled = 1;
        p.m_myPrinter_type = 12;
        p.m_bTorvanePlatform = 1;
        p.CapSlpPresent = 1;
        open = OpenOnSimulator(p, simulator, "statistics") && simulator.WaitForConnections(1, std::chrono::seconds(2));
    }
    ~Printer()
    {
        if (open)
            p.CloseCom(0);
    }
};

// The text comes from malloc because RetrieveStatistics gets the pointer's address, and the caller
// passes whatever it holds afterwards to std::free.
char* Text(const char* s)
{
    char* t = static_cast<char*>(std::malloc(std::strlen(s) + 1));
    std::strcpy(t, s);
    return t;
}

void RetrieveAllRows(benchmark::State& state)
{
    Printer printer;
    if (!printer.open) {
        state.SkipWithError("no connection");
        return;
    }
    // A known value to look for: an iteration passes only when this text comes back inside a Value
    // element.
    printer.simulator.Update([](sim::PrinterState& s) { s.memory[0x93] = "00000042"; });
    std::vector<int64_t> ns;
    for (auto _ : state) {
        char* text = Text("");
        const auto t0 = std::chrono::steady_clock::now();
        const int32_t rc = printer.p.RetrieveStatistics(&text);
        // The sample ends here, before the text is searched and freed, so median_ms and p99_ms
        // leave that work out.
        ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
        const bool read = std::strstr(text, "<Value>00000042</Value>") != nullptr;
        std::free(text);
        if (rc != OPOS_SUCCESS || !read) {
            state.SkipWithError("RetrieveStatistics failed");
            break;
        }
    }
    state.counters["median_ms"] = Percentile(ns, 0.5) / 1000.0;
    state.counters["p99_ms"] = Percentile(ns, 0.99) / 1000.0;
}
BENCHMARK(RetrieveAllRows)->UseRealTime()->Unit(benchmark::kMillisecond);

void ResetOneRow(benchmark::State& state)
{
    // The connection is made before the loop, so its time does not count towards a row.
    Printer printer;
    if (!printer.open) {
        state.SkipWithError("no connection");
        return;
    }
    for (auto _ : state)
        if (printer.p.ResetStatistics("PaperCutCount") != OPOS_SUCCESS)
            state.SkipWithError("ResetStatistics failed");
}
// The fixed count bounds the run: at 100 ms a row, 20 iterations take at least about 2 s.
BENCHMARK(ResetOneRow)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void UpdateOneRow(benchmark::State& state)
{
    Printer printer;
    if (!printer.open) {
        state.SkipWithError("no connection");
        return;
    }
    for (auto _ : state)
        if (printer.p.UpdateStatistics("PaperCutCount=12") != OPOS_SUCCESS)
            state.SkipWithError("UpdateStatistics failed");
}
BENCHMARK(UpdateOneRow)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
