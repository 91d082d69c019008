// The transposition of a 90-degree block: 40 lines of 42 columns, each character taken with its
// attributes (one AppendRange per character), into bands of 40 lines: microseconds per block.
#include <benchmark/benchmark.h>

#include <string>

#include "DevPrt/SO_PrinterDevice.h"

namespace {

void TransposeBlock(benchmark::State& state)
{
    SO_PrinterDevice p{nullptr};
    p.m_myPrinter_type = 0;
    StationModel& model = p.ReceiptModel();
    model.SidewaysMaxLines = 40;
    model.Normal.SidewaysLineFeedUnits = 0;
    model.PrintTimeChar = 1;
    model.PrintTimeNewline = 10;
    CLineBuffer& store = p.m_Renderer.m_myRotatePrintStore;
    for (int r = 0; r < 40; ++r) {
        CAttributeText line;
        for (int c = 0; c < 42; ++c)
            line.AppendCharWithFlags(c % 7 == 0 ? attr::kBold : 0, static_cast<uint8_t>('a' + (r + c) % 26));
        store.AddToCurrentLine(line, 0, line.Length(), true);
    }
    p.m_merkRotate = 4;
    size_t bytes = 0;
    for (auto _ : state) {
        int32_t extra = 0;
        const std::vector<uint8_t> block = p.TransposedBlock(model, extra);
        bytes += block.size();
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(TransposeBlock)->Unit(benchmark::kMicrosecond);

} // namespace
