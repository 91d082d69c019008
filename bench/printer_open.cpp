// Opening a printer from an entry that an earlier open completed (every default in place), and
// closing it again. The open makes no exchange with the device; what it costs is the store: the
// entry's values read, "Service", "Description" and "Version" set (to what they hold, so the store is
// not rewritten), the station keys opened. The second argument puts that many other device entries
// into the store beside it.
#include "DevPrt/SO_PrinterDevice.h"
#include "bench/own_store.h"
#include "bench/percentile.h"
#include "core/opos.h"
#include "platform/registry.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace reg = plat::reg;

constexpr char kClassKey[] = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter";

void MakeEntry(const std::string& name, int32_t type)
{
    reg::HKey key = 0;
    reg::CreateKey(reg::kLocalMachine, std::string(kClassKey) + "\\" + name, &key);
    reg::SetString(key, "", "KRV_OPOS.POSPrinter");
    reg::SetString(key, "Protocol", "DTR");
    reg::SetString(key, "Port", "COM5");
    reg::SetString(key, "Baudrate", "9600");
    reg::SetString(key, "Parity", "NONE");
    reg::SetString(key, "PrinterType", std::to_string(type));
    reg::CloseKey(key);
}

// Printer type range(0); range(1) other entries in the store, each completed by an open.
void BM_OpenClose(benchmark::State& state)
{
    UseOwnStore("prtopen");
    reg::DeleteTree(reg::kLocalMachine, "SOFTWARE\\OLEforRetail");
    const int32_t type = static_cast<int32_t>(state.range(0));
    SO_PrinterDevice printer(nullptr);
    for (int64_t i = 0; i < state.range(1); ++i) {
        const std::string name = "Other" + std::to_string(i);
        MakeEntry(name, static_cast<int32_t>(i % 13));
        printer.OpenService("POSPrinter", name.c_str());
        printer.Close();
    }
    MakeEntry("Printer1", type);
    if (printer.OpenService("POSPrinter", "Printer1") != OPOS_SUCCESS || printer.Close() != OPOS_SUCCESS) {
        state.SkipWithError("the first open failed");
        return;
    }

    std::vector<int64_t> opens;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const int32_t rc = printer.OpenService("POSPrinter", "Printer1");
        const auto t1 = std::chrono::steady_clock::now();
        if (rc != OPOS_SUCCESS || printer.Close() != OPOS_SUCCESS) {
            state.SkipWithError("open or close failed");
            break;
        }
        opens.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
    }
    state.counters["open_p50_us"] = Percentile(opens, 0.50);
    state.counters["open_p99_us"] = Percentile(opens, 0.99);
    state.counters["store_kB"] = static_cast<double>(std::filesystem::file_size(reg::StorePath())) / 1024.0;
}
BENCHMARK(BM_OpenClose)
    ->ArgsProduct({{0, 7, 12, 43}, {0}})
    ->Args({12, 40})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);

} // namespace
