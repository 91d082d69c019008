// The escape-sequence translation of a typical 40-line receipt with attributes (bold, double size,
// centring, right alignment, underline, a cut): microseconds per receipt and bytes per second, beside
// the time its bytes take on the line at 115200 baud (10 bits a byte). Target: at most 1 % of it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "DevPrt/SO_PrinterDevice.h"
#include "core/opos.h"

namespace {

std::vector<std::vector<uint8_t>> Receipt()
{
    std::vector<std::string> lines = {"\x1B|cA\x1B|4C\x1B|bCKRV MARKET\n", "\x1B|cAHigh Street 1, Springfield\n",
                                      "\x1B|cATel. 555-0100\n", "\n"};
    for (int i = 0; i < 30; ++i)
        lines.push_back("Article " + std::to_string(1000 + i) + " description\x1B|rA" + std::to_string(i) + ".99\n");
    lines.push_back("\x1B|uC----------------------------------------\n");
    lines.push_back("\x1B|bC\x1B|2CTOTAL\x1B|rA123.45\n");
    lines.push_back("Cash\x1B|rA200.00\n");
    lines.push_back("Change\x1B|rA76.55\n");
    lines.push_back("\x1B|cA\x1B|iCThank you\n");
    lines.push_back("\x1B|100fP");
    std::vector<std::vector<uint8_t>> out;
    for (const auto& l : lines)
        out.emplace_back(l.begin(), l.end());
    return out;
}

void ChangeEscReceipt(benchmark::State& state)
{
    SO_PrinterDevice p{nullptr};
    p.m_myPrinter_type = 11;
    for (auto* c : {&p.CapRecPresent, &p.CapRecBold, &p.CapRecDwide, &p.CapRecDhigh, &p.CapRecDwideDhigh,
                    &p.CapRecUnderline, &p.CapRecItalic, &p.CapRecPapercut})
        *c = 1;
    p.m_myStation = kStationReceipt;
    p.m_myPrintStation = kStationReceipt;
    p.CharacterSet = 437;
    p.m_Renderer.m_myRegCharSet = 437;
    p.RecLineChars = 44;
    p.RecLinesToPaperCut = 5;
    const auto receipt = Receipt();
    size_t bytes = 0;
    std::vector<uint8_t> out;
    for (auto _ : state) {
        out.clear();
        int32_t extra = 0;
        for (const auto& l : receipt)
            p.ChangeESC(kStationReceipt, l.data(), l.size(), out, extra);
        benchmark::DoNotOptimize(out.data());
        bytes += out.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    const double lineUs = double(out.size()) * 10.0 / 115200.0 * 1e6;
    state.counters["receipt_bytes"] = double(out.size());
    state.counters["line_time_us"] = lineUs;
    state.counters["budget_1pct_us"] = lineUs / 100.0;
}
BENCHMARK(ChangeEscReceipt)->Unit(benchmark::kMicrosecond);

} // namespace
