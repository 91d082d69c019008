// The receipt through the control object: PrintNormal of a three-line receipt with bold and centring
// and CutPaper on Printer1 (type 6, libkrv.so registered, the simulator on a pseudo-terminal), timed
// from the PrintNormal call to the cut's last byte at the simulator; synchronously (arg 0) and
// asynchronously (arg 1). The open that precedes it is bench_e2e's.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/own_store.h"
#include "bench/percentile.h"
#include "core/opos.h"
#include "opos/devices.h"
#include "platform/inproc.h"
#include "platform/msgqueue.h"
#include "platform/registry.h"
#include "sim/simulator.h"

namespace {

namespace reg = plat::reg;

// Prints through the public control object and waits until the simulator has seen the cut, so a
// sample covers the whole way of a receipt. MakeEntry writes the device entry and registers the
// library, which has to happen before Open. Receipt then prints in a loop and learns of cuts from
// a counter that the simulator's command callback raises, while Pump delivers the queued messages
// between rounds. The store and device folder are put into the environment before the simulator
// adds its port.
const std::string kLibrary = std::string(KRV_TEST_BINARY_DIR) + "/../libkrv.so";

const std::u16string kReceiptText = u"\x1B|cA\x1B|bCKRV MARKET\n"
                                    u"Bread              1.20\n"
                                    u"\x1B|bCTOTAL              1.20\n";

bool MakeEntry()
{
    reg::HKey key = 0;
    if (reg::CreateKey(reg::kLocalMachine, std::string(opos::kServiceOposKey) + "\\POSPrinter\\Printer1", &key) !=
        reg::kOk)
        return false;
    const std::pair<const char*, const char*> values[] = {
        {"", "KRV_OPOS.POSPrinter 1.8"}, {"Protocol", "DTR"},  {"Port", "COM5"},
        {"Baudrate", "115200"},          {"Parity", "NONE"},  {"PrinterType", "6"},
    };
    bool ok = true;
    // After the first failure `ok` short-circuits the remaining writes, yet the loop runs out
    // normally and the key is still closed below.
    for (const auto& [name, text] : values)
        ok = ok && reg::SetString(key, name, text) == reg::kOk;
    reg::CloseKey(key);
    auto lib = plat::InprocLibrary::Load(kLibrary);
    return ok && lib && !plat::Failed(lib->RegisterServer());
}

void Pump()
{
    plat::Msg msg;
    // Takes messages off the queue until none is left, then returns without waiting for more.
    while (plat::PeekMessage(&msg, {}, plat::Peek::Remove))
        plat::DispatchMessage(msg);
}

void Receipt(benchmark::State& state)
{
    UseOwnStore("receipt");
    // KRV_REGISTRY is set by UseOwnStore, so that call must come first; the devices folder lies
    // beside the store file and is removed with it.
    const std::string devices = (std::filesystem::path(std::getenv("KRV_REGISTRY")).parent_path() / "devices").string();
    std::filesystem::create_directories(devices);
    setenv("KRV_DEVICES", devices.c_str(), 1);
    sim::Simulator simulator;
    simulator.SetPrinterType(6);
    std::atomic<uint64_t> cuts{0};
    simulator.OnCommand([&](const sim::CommandRecord& r) {
        // The kind is tested first, so `spec` is read for commands alone.
        if (r.item.kind == sim::DecodedItem::Kind::Command && r.item.spec->name == "full cut")
            ++cuts;
    });
    if (simulator.AddPty(5).empty() || !MakeEntry()) {
        state.SkipWithError("no printer entry, port or registration");
        return;
    }
    const bool async = state.range(0) != 0;
    state.SetLabel(async ? "asynchronous" : "synchronous");
    {
        opos::PosPrinter printer;
        if (printer.Open("Printer1") != OPOS_SUCCESS || printer.ClaimDevice(1000) != OPOS_SUCCESS) {
            state.SkipWithError("open or claim failed");
            return;
        }
        printer.SetPropertyNumber("DeviceEnabled", 1);
        printer.SetPropertyNumber("AsyncMode", async ? 1 : 0);
        std::vector<int64_t> ns;
        for (auto _ : state) {
            // Read before printing, so a cut that arrives before the wait below begins is still
            // noticed.
            const uint64_t before = cuts.load();
            const auto t0 = std::chrono::steady_clock::now();
            if (printer.PrintNormal(2, kReceiptText) != OPOS_SUCCESS || printer.CutPaper(100) != OPOS_SUCCESS) {
                state.SkipWithError("print failed");
                break;
            }
            const auto limit = t0 + std::chrono::seconds(10);
            // Yields instead of sleeping, so no sleep interval is added to the sample; the limit
            // counts from t0, not from the end of CutPaper.
            while (cuts.load() == before && std::chrono::steady_clock::now() < limit)
                std::this_thread::yield();
            ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
                             .count());
            if (cuts.load() == before) {
                state.SkipWithError("the cut never came");
                break;
            }
            // Runs after the sample is stored, so it is not in the percentiles, though it does
            // count in the benchmark's own real time.
            Pump(); // the OutputCompleteEvents
            simulator.ClearLog();
        }
        // Percentile turns nanoseconds into microseconds and the division makes milliseconds:
        // 12,500,000 ns gives 12,500, then 12.5. With 50 samples, 0.99 selects index 49, the
        // largest.
        state.counters["median_ms"] = Percentile(ns, 0.5) / 1000;
        state.counters["p99_ms"] = Percentile(ns, 0.99) / 1000;
        printer.Close();
    }
    // The callback holds a reference to `cuts`, which is destroyed before `simulator`, so it is
    // detached first.
    simulator.OnCommand(nullptr);
}
BENCHMARK(Receipt)->Arg(0)->Arg(1)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
