// DeviceEnabled of an opened and claimed printer (type 6) against the simulator over a
// pseudo-terminal: the enable (first poll, reset with its pause, first status, threads, character
// set) and the disable (threads stopped, each wait bounded), each timed on its own.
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
        {"", "KRV_OPOS.POSPrinter"}, {"Protocol", "DTR"},   {"Port", "COM6"},           {"Baudrate", "115200"},
        {"Parity", "NONE"},          {"PrinterType", "6"},  {"CheckedForScanner", "1"}, {"HasScanner", "0"},
        {"USBAccept", "0"},
    };
    bool ok = true;
    // After the first value that cannot be written the rest are passed over, but the loop still
    // ends normally and the key is closed.
    for (const auto& [name, text] : values)
        ok = ok && reg::SetString(key, name, text) == reg::kOk;
    reg::CloseKey(key);
    return ok;
}

int64_t Since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
}

void EnableDisable(benchmark::State& state)
{
    // Has to come first: the next line takes the devices directory from KRV_REGISTRY, and building
    // a path from an unset variable would fail.
    UseOwnStore("enable");
    const std::string devices = (std::filesystem::path(std::getenv("KRV_REGISTRY")).parent_path() / "devices").string();
    std::filesystem::create_directories(devices);
    setenv("KRV_DEVICES", devices.c_str(), 1);
    sim::Simulator simulator;
    // The number 6 must match the COM6 in the entry, as the printer finds the simulator through
    // it.
    if (simulator.AddPty(6).empty() || !MakeEntry()) {
        state.SkipWithError("no printer entry or port");
        return;
    }
    // Declared after the simulator and so destroyed before it, which keeps the other end of the
    // line alive for as long as the printer exists.
    SO_PrinterDevice p(nullptr);
    if (p.OpenService("POSPrinter", "Printer1") != OPOS_SUCCESS || p.Claim(1000) != OPOS_SUCCESS) {
        state.SkipWithError("open or claim failed");
        return;
    }
    std::vector<int64_t> enable, disable;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        p.SetPropertyNumber_Common(PIDX_DeviceEnabled, 1);
        enable.push_back(Since(t0));
        // The setter gives no result, so the property itself shows whether the enable took effect.
        if (p.DeviceEnabled.load() != 1) {
            state.SkipWithError("enable failed");
            break;
        }
        // The clock starts again here, which keeps the check above out of the disable time.
        t0 = std::chrono::steady_clock::now();
        p.SetPropertyNumber_Common(PIDX_DeviceEnabled, 0);
        disable.push_back(Since(t0));
        if (p.DeviceEnabled.load() != 0 || p.ResultCode.load() != OPOS_SUCCESS) {
            state.SkipWithError("disable failed");
            break;
        }
        // Emptied after each cycle, outside both timed spans, so the log does not grow with the
        // iterations.
        simulator.ClearLog();
    }
    // The samples are nanoseconds and Percentile returns microseconds, so the division gives
    // milliseconds: a median of 2,500,000 ns comes back as 2500 and is shown as 2.5.
    state.counters["enable_median_ms"] = Percentile(enable, 0.5) / 1000;
    state.counters["enable_p99_ms"] = Percentile(enable, 0.99) / 1000;
    state.counters["disable_median_ms"] = Percentile(disable, 0.5) / 1000;
    state.counters["disable_p99_ms"] = Percentile(disable, 0.99) / 1000;
    p.Close();
}
BENCHMARK(EnableDisable)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
