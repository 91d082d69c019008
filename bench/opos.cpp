// A control object creating and releasing its service object: Open (registry entry, ProgID,
// class factory, names looked up, OpenService) and Close (Close, release) against the test service
// module, which stays loaded as it would in an application. The second case unloads and reloads the
// library every time.
#include "opos/devices.h"
#include "platform/inproc.h"
#include "platform/registry.h"
#include "bench/own_store.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace reg = plat::reg;

const std::string kServiceModule = std::string(KRV_TEST_BINARY_DIR) + "/libopos_service.so";

// A store of its own with the test service registered and one printer entry naming it.
bool Prepared()
{
    static const bool ok = [] {
        UseOwnStore("opos");
        auto lib = plat::InprocLibrary::Load(kServiceModule);
        if (!lib || plat::Failed(lib->RegisterServer()))
            return false;
        reg::HKey key = 0;
        if (reg::CreateKey(reg::kLocalMachine, std::string(opos::kServiceOposKey) + "\\POSPrinter\\Printer1",
                           &key) != reg::kOk)
            return false;
        reg::SetString(key, "", "KRVTest.Service");
        reg::CloseKey(key);
        return true;
    }();
    return ok;
}

void BM_OpenCloseLoaded(benchmark::State& state)
{
    if (!Prepared()) {
        state.SkipWithError("the test service module cannot be registered");
        return;
    }
    opos::PosPrinter printer;
    for (auto _ : state) {
        if (printer.Open("Printer1") != 0 || printer.Close() != 0) {
            state.SkipWithError("open or close failed");
            break;
        }
    }
}
BENCHMARK(BM_OpenCloseLoaded)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_OpenCloseWithUnload(benchmark::State& state)
{
    if (!Prepared()) {
        state.SkipWithError("the test service module cannot be registered");
        return;
    }
    opos::PosPrinter printer;
    for (auto _ : state) {
        if (printer.Open("Printer1") != 0 || printer.Close() != 0 || plat::FreeUnusedLibraries() != 1) {
            state.SkipWithError("open, close or unload failed");
            break;
        }
    }
}
BENCHMARK(BM_OpenCloseWithUnload)->Repetitions(9)->ReportAggregatesOnly(true);

} // namespace
