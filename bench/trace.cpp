// Cost of a trace call: filtered out by topic or level (no formatting, no clock), and written to the
// file (one line, no sync) or formatted for the debugger output.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/trace.h"

namespace {

std::string BenchDir()
{
    static const std::string dir = [] {
        char tmpl[] = "/tmp/krv-bench-trace-XXXXXX";
        const char* d = mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

struct BenchTrace
{
    COposTrace t;
    BenchTrace(const char* name, const char* level, const char* mode, const char* topics)
    {
        TraceConfigValues v;
        v.level = level;
        v.fileName = BenchDir() + "/" + name;
        v.debugView = mode;
        v.topics = topics;
        v.fileLenMax = "8192"; // rotates every 8 MB, so long runs stay small
        t.Configure("POSPrinter", "Printer1", v);
    }
    ~BenchTrace()
    {
        t.CloseTraceFile();
        std::error_code ec;
        std::filesystem::remove_all(BenchDir(), ec);
    }
};

// A line of the printer's topic at `level`, with the trace at `traceLevel` and `topics`.
void BM_TraceFiltered(benchmark::State& state, const char* traceLevel, const char* topics, int level)
{
    BenchTrace b("filtered.log", traceLevel, "2", topics);
    const char* tag = "1A2B3C4D";
    for (auto _ : state)
        benchmark::DoNotOptimize(
            Trace(&b.t, T_Dev_prt, level, "+Dev_Ptr        [%9ld] : PrintNormal ^%s\n", __LINE__, tag));
}
BENCHMARK_CAPTURE(BM_TraceFiltered, by_topic, "1000", "!ALL,T_Oledevco", 100);
BENCHMARK_CAPTURE(BM_TraceFiltered, by_level, "100", "ALL", 500);

void BM_TraceTextFiltered(benchmark::State& state)
{
    BenchTrace b("text.log", "2001", "0", "ALL");
    for (auto _ : state)
        benchmark::DoNotOptimize(TraceText(&b.t, " Dev_Ptr        [%9ld] : data %s\n", __LINE__, "ABC"));
}
BENCHMARK(BM_TraceTextFiltered);

// A written line: DebugView 0 (file), 2 (file and debugger copy; the debugger output goes nowhere).
void BM_TraceLine(benchmark::State& state, const char* mode)
{
    BenchTrace b("line.log", "1000", mode, "ALL");
    const char* tag = "1A2B3C4D";
    long n = 0;
    for (auto _ : state)
        Trace(&b.t, T_Dev_prt, 100, "+Dev_Ptr        [%9ld] : PrintNormal station=%d len=%ld ^%s\n", __LINE__,
              2, ++n, tag);
}
BENCHMARK_CAPTURE(BM_TraceLine, file, "0")->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_TraceLine, file_and_debugger, "2")->Repetitions(9)->ReportAggregatesOnly(true);

} // namespace
