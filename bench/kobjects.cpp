// Costs of the platform's handles, events and named kernel objects on their uncontended paths.
#include "bench/own_store.h"
#include "platform/event.h"
#include "platform/handle.h"
#include "platform/kernel_object.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The named objects live beside the registry store: the benchmark's own.
std::string BenchName(const char* base)
{
    UseOwnStore("kobjects");
    return std::string(base) + "_bench_" + std::to_string(getpid());
}

void BM_HandleLookup(benchmark::State& state)
{
    const plat::Handle h = plat::AddFdHandle(dup(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(plat::LookupFd(h));
    plat::CloseHandle(h);
}
BENCHMARK(BM_HandleLookup);

void BM_EventSetWait(benchmark::State& state)
{
    plat::Event e(plat::Event::kAutoReset);
    for (auto _ : state) {
        e.Set();
        benchmark::DoNotOptimize(e.Wait(0));
    }
}
BENCHMARK(BM_EventSetWait);

// WaitAny over nine events, the last one set (the unsolicited-status thread's wait)
void BM_WaitAnyNineLastSet(benchmark::State& state)
{
    std::vector<std::unique_ptr<plat::Event>> events;
    std::vector<plat::Event*> list;
    for (int i = 0; i < 9; ++i) {
        events.push_back(std::make_unique<plat::Event>(plat::Event::kAutoReset));
        list.push_back(events.back().get());
    }
    for (auto _ : state) {
        list[8]->Set();
        benchmark::DoNotOptimize(plat::WaitAny(list, 0));
    }
}
BENCHMARK(BM_WaitAnyNineLastSet);

void BM_NamedMutexWaitRelease(benchmark::State& state)
{
    auto m = plat::NamedMutex::Create(BenchName("KRVOPOS_CommMC"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(m->Wait(1000));
        m->Release();
    }
}
BENCHMARK(BM_NamedMutexWaitRelease);

void BM_NamedSemaphoreWaitRelease(benchmark::State& state)
{
    auto s = plat::NamedSemaphore::Create(BenchName("KRV_OPOS_PRINTER_COM"), 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(s->Wait(1000));
        s->Release();
    }
}
BENCHMARK(BM_NamedSemaphoreWaitRelease);

// Opening a name this process already holds (a port open opening its mutex again)
void BM_NamedMutexReopen(benchmark::State& state)
{
    const std::string name = BenchName("KRVOPOS_CommMC");
    auto keep = plat::NamedMutex::Create(name);
    for (auto _ : state)
        benchmark::DoNotOptimize(plat::NamedMutex::Create(name));
}
BENCHMARK(BM_NamedMutexReopen);

// First open and last close of a named object (shm_open, locks, mmap, unlink)
void BM_NamedMutexOpenClose(benchmark::State& state)
{
    const std::string name = BenchName("KRVOPOS_CommMC_fresh");
    for (auto _ : state)
        benchmark::DoNotOptimize(plat::NamedMutex::Create(name));
}
BENCHMARK(BM_NamedMutexOpenClose);

} // namespace
