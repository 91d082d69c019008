// PrintBarCode of a 20-character Code 128 (OPOS notation, parsed into values), from the call up to
// the bytes handed to SendRouter: microseconds per barcode. The printer collects a transaction, so
// that SendRouter keeps the bytes instead of writing them to a port.
#include <benchmark/benchmark.h>

#include <string>

#include "DevPrt/SO_PrinterDevice.h"
#include "core/opos.h"

namespace {

void PrintBarCodeCode128(benchmark::State& state)
{
    SO_PrinterDevice p{nullptr};
    p.m_myPrinter_type = 11;
    p.State = OPOS_S_IDLE;
    p.Claimed = 1;
    p.DeviceEnabled = 1;
    p.CapRecPresent = 1;
    p.CapRecBarCode = 1;
    p.m_bCode128 = 1;
    p.m_Code128Parse = 1;
    p.m_myStation = kStationReceipt;
    p.CharacterSet = 437;
    p.MapMode = 1;
    p.ReceiptModel().DotsHoriz = 576;
    const std::string data = "{BKRV-2026-X{C123456"; // 20 characters
    int64_t n = 0;
    for (auto _ : state) {
        p.m_myTransControl = 1;
        const int32_t rc = p.PrintBarCode(kStationReceipt, data.data(), static_cast<int32_t>(data.size()), 110, 80, 2,
                                          -2, -11);
        benchmark::DoNotOptimize(rc);
        if (rc != OPOS_SUCCESS) {
            state.SkipWithError("PrintBarCode failed");
            break;
        }
        if (++n % 4096 == 0) {
            state.PauseTiming();
            p.ClearOutputBuffers(true);
            state.ResumeTiming();
        }
    }
    p.ClearOutputBuffers(true);
    state.SetItemsProcessed(n);
}
BENCHMARK(PrintBarCodeCode128)->Unit(benchmark::kMicrosecond);

} // namespace
