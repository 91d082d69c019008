// Claim and release of an open printer against the simulator over a pseudo-terminal: the claim
// semaphore, the port's open and close, the probe with its 10 ms pause and the status checks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "DevPrt/SO_PrinterDevice.h"
#include "bench/own_store.h"
#include "bench/percentile.h"
#include "core/opos.h"
#include "platform/registry.h"
#include "sim/simulator.h"

namespace {

namespace reg = plat::reg;

bool MakeEntry()
{
    reg::HKey key = 0;
    if (reg::CreateKey(reg::kLocalMachine, "SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\Printer1", &key) !=
        reg::kOk)
        return false;
    const std::pair<const char*, const char*> values[] = {
        {"", "KRV_OPOS.POSPrinter"}, {"Protocol", "DTR"},       {"Port", "COM6"},         {"Baudrate", "115200"},
        {"Parity", "NONE"},          {"PrinterType", "9"},      {"CheckedForScanner", "1"}, {"HasScanner", "0"},
        {"USBAccept", "0"},
    };
    bool ok = true;
    for (const auto& [name, text] : values)
        ok = ok && reg::SetString(key, name, text) == reg::kOk;
    reg::CloseKey(key);
    return ok;
}

void ClaimReleaseRoundTrip(benchmark::State& state)
{
    UseOwnStore("claim");
    const std::string devices = (std::filesystem::path(std::getenv("KRV_REGISTRY")).parent_path() / "devices").string();
    std::filesystem::create_directories(devices);
    setenv("KRV_DEVICES", devices.c_str(), 1);
    sim::Simulator simulator;
    if (simulator.AddPty(6).empty() || !MakeEntry()) {
        state.SkipWithError("no printer entry or port");
        return;
    }
    SO_PrinterDevice p(nullptr);
    if (p.OpenService("POSPrinter", "Printer1") != OPOS_SUCCESS) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<int64_t> ns;
    ns.reserve(10000);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const int32_t claimed = p.Claim(static_cast<int32_t>(state.range(0)));
        const int32_t released = p.Release();
        ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
        if (claimed != OPOS_SUCCESS || released != OPOS_SUCCESS) {
            state.SkipWithError("claim or release failed");
            break;
        }
        simulator.ClearLog();
    }
    state.counters["median_us"] = Percentile(ns, 0.5);
    state.counters["p99_us"] = Percentile(ns, 0.99);
    p.Close();
}
// 0: the default status base (first check waits up to 500 ms); 1000: the first two checks get
// 50 ms, less than one read step of the completion status, so the third one answers.
BENCHMARK(ClaimReleaseRoundTrip)->Arg(0)->Arg(1000)->UseRealTime();

} // namespace
