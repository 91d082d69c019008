// Registry store costs: a value read from an unchanged store (the common case: every device open
// reads tens of values) and a write (lock, temporary file, fsync, rename).
#include "core/regvalue.h"
#include "platform/registry.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace reg = plat::reg;

// A store of realistic size: a dozen device entries with twenty values each.
reg::HKey Populated()
{
    static std::string dir;
    static reg::HKey key = [] {
        dir = (std::filesystem::temp_directory_path() / ("krv-bench-" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(dir);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
        setenv("KRV_REGISTRY", (dir + "/registry.reg").c_str(), 1);
        reg::ReloadStorePath();
        for (int d = 0; d < 12; ++d) {
            reg::HKey k = 0;
            reg::CreateKey(reg::kLocalMachine,
                           "SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\Printer" + std::to_string(d), &k);
            reg::SetString(k, "", "KRV_OPOS.POSPrinter");
            for (int v = 0; v < 20; ++v)
                reg::SetString(k, "Setting" + std::to_string(v), std::to_string(v * 1000));
            reg::CloseKey(k);
        }
        reg::HKey k = 0;
        reg::OpenKey(reg::kLocalMachine, "SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\Printer7", &k);
        return k;
    }();
    return key;
}

void BM_QueryValueUnchangedStore(benchmark::State& state)
{
    reg::HKey k = Populated();
    char buf[256];
    for (auto _ : state) {
        uint32_t type = 0, size = sizeof buf;
        benchmark::DoNotOptimize(reg::QueryValue(k, "setting17", &type, buf, &size));
    }
}
BENCHMARK(BM_QueryValueUnchangedStore);

void BM_IntValueObjectRead(benchmark::State& state)
{
    reg::HKey k = Populated();
    for (auto _ : state) {
        CRegIntValue v(0, k, "Setting12", false);
        benchmark::DoNotOptimize(v.Get());
    }
}
BENCHMARK(BM_IntValueObjectRead);

void BM_OpenQueryClose(benchmark::State& state)
{
    Populated();
    char buf[256];
    for (auto _ : state) {
        reg::HKey k = 0;
        reg::OpenKey(reg::kLocalMachine, "SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\Printer11", &k);
        uint32_t type = 0, size = sizeof buf;
        reg::QueryValue(k, "", &type, buf, &size);
        reg::CloseKey(k);
    }
}
BENCHMARK(BM_OpenQueryClose);

void BM_SetValue(benchmark::State& state)
{
    reg::HKey k = Populated();
    uint32_t i = 0;
    for (auto _ : state) {
        ++i;
        reg::SetValue(k, "Counter", reg::kTypeDword, &i, sizeof i);
    }
}
BENCHMARK(BM_SetValue)->Unit(benchmark::kMicrosecond);

// A read right after another process's write: the reload is paid once.
void BM_QueryAfterForeignChange(benchmark::State& state)
{
    reg::HKey k = Populated();
    char buf[256];
    for (auto _ : state) {
        state.PauseTiming();
        reg::ReloadStorePath(); // as if the file had changed under us
        state.ResumeTiming();
        uint32_t type = 0, size = sizeof buf;
        benchmark::DoNotOptimize(reg::QueryValue(k, "Setting3", &type, buf, &size));
    }
}
BENCHMARK(BM_QueryAfterForeignChange)->Unit(benchmark::kMicrosecond);

} // namespace
