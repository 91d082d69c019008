// Throughput of the receive ring: the receive thread's Write followed by the reader's ReadLocked,
// in chunks of the given size.
#include "comm/buffers.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void RingWriteRead(benchmark::State& state)
{
    const auto chunk = static_cast<uint32_t>(state.range(0));
    CCircularBuffer ring;
    std::vector<uint8_t> in(chunk, 0x5A), out(chunk), skip(1000);
    ring.Write(skip.data(), 1000); // keep the indices off the start so that chunks wrap
    ring.Read(skip.data(), 1000);
    for (auto _ : state) {
        const uint32_t stored = ring.Write(in.data(), chunk);
        uint32_t got = 0;
        ring.ReadLocked(out.data(), chunk, got);
        benchmark::DoNotOptimize(stored + got);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * chunk);
}
BENCHMARK(RingWriteRead)->Arg(1)->Arg(64)->Arg(512)->Arg(4000);

// Byte by byte under one lock, as a reader that takes single bytes does.
void RingPutGetByte(benchmark::State& state)
{
    CCircularBuffer ring;
    uint8_t b = 0;
    for (auto _ : state) {
        ring.Lock();
        for (int i = 0; i < 512; ++i)
            ring.PutByte(b++);
        for (int i = 0; i < 512; ++i)
            b ^= ring.GetByte();
        ring.Unlock();
        benchmark::DoNotOptimize(b);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 512);
}
BENCHMARK(RingPutGetByte);

} // namespace
