// The application's path to the printer through its control object and the loaded libkrv.so: Open
// of a printer entry that an earlier open completed, a few property reads by name, Close (the
// service object given up each time); and one property read by name through IDispatch.
#include "com/com_server.h"
#include "opos/devices.h"
#include "platform/inproc.h"
#include "platform/registry.h"
#include "bench/own_store.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

namespace reg = plat::reg;

const std::string kLibrary = std::string(KRV_TEST_BINARY_DIR) + "/../libkrv.so";

// A store of its own with libkrv.so registered and Printer1 (type 9, receipt and slip) naming it.
bool Prepared()
{
    static const bool ok = [] {
        UseOwnStore("e2e");
        reg::HKey key = 0;
        if (reg::CreateKey(reg::kLocalMachine, std::string(opos::kServiceOposKey) + "\\POSPrinter\\Printer1", &key) !=
            reg::kOk)
            return false;
        reg::SetString(key, "", "KRV_OPOS.POSPrinter 1.8");
        for (auto [name, text] : {std::pair<const char*, const char*>{"Protocol", "DTR"},
                                  {"Port", "COM5"},
                                  {"Baudrate", "9600"},
                                  {"Parity", "NONE"},
                                  {"PrinterType", "9"}})
            reg::SetString(key, name, text);
        reg::CloseKey(key);
        auto lib = plat::InprocLibrary::Load(kLibrary);
        if (!lib || plat::Failed(lib->RegisterServer()))
            return false;
        opos::PosPrinter printer; // the first open writes the defaults back
        return printer.Open("Printer1") == OPOS_SUCCESS && printer.Close() == OPOS_SUCCESS;
    }();
    return ok;
}

void BM_PrinterOpenReadClose(benchmark::State& state)
{
    if (!Prepared()) {
        state.SkipWithError("libkrv.so cannot be registered or Printer1 not opened");
        return;
    }
    opos::PosPrinter printer;
    for (auto _ : state) {
        if (printer.Open("Printer1") != OPOS_SUCCESS) {
            state.SkipWithError("open failed");
            break;
        }
        benchmark::DoNotOptimize(printer.State());
        benchmark::DoNotOptimize(printer.GetPropertyString("DeviceDescription"));
        benchmark::DoNotOptimize(printer.GetPropertyNumber("CapRecPresent"));
        benchmark::DoNotOptimize(printer.GetPropertyString("RecLineCharsList"));
        printer.Close();
    }
}
BENCHMARK(BM_PrinterOpenReadClose)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PrinterPropertyByName(benchmark::State& state)
{
    if (!Prepared()) {
        state.SkipWithError("libkrv.so cannot be registered or Printer1 not opened");
        return;
    }
    opos::PosPrinter printer;
    if (printer.Open("Printer1") != OPOS_SUCCESS) {
        state.SkipWithError("open failed");
        return;
    }
    const bool text = state.range(0) != 0;
    state.SetLabel(text ? "RecLineCharsList" : "CapRecPresent");
    for (auto _ : state) {
        if (text)
            benchmark::DoNotOptimize(printer.GetPropertyString("RecLineCharsList"));
        else
            benchmark::DoNotOptimize(printer.GetPropertyNumber("CapRecPresent"));
    }
    printer.Close();
}
BENCHMARK(BM_PrinterPropertyByName)->DenseRange(0, 1)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
