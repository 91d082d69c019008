// The status layer: the USB stream splitter over a stream of answers with automatic status blocks
// in 64-byte reads, the decoders over a stream of replies (real-time replies with the status byte
// they change, automatic status blocks), and a printer status round trip (GetPrtStatus: named mutex,
// purge, 1B 76, one byte back) against the simulator over TCP loopback.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "DevPrt/PrtStatusDecode.h"
#include "DevPrt/SO_PrinterDevice.h"
#include "bench/percentile.h"
#include "bench/sim_printer.h"
#include "comm/usb_status.h"
#include "core/opos.h"
#include "sim/simulator.h"

namespace {

std::vector<uint8_t> MixedStream(size_t size)
{
    std::mt19937 rng(7);
    std::vector<uint8_t> v;
    v.reserve(size + 8);
    while (v.size() < size) {
        if (rng() % 16 == 0) {
            const uint8_t block[] = {0x14, 0x00, 0x0C, 0x00};
            v.insert(v.end(), block, block + 4);
        } else {
            v.push_back(static_cast<uint8_t>(0x20 + rng() % 0x5F)); // answers and text
        }
    }
    v.resize(size);
    return v;
}

void Splitter(benchmark::State& state)
{
    const std::vector<uint8_t> stream = MixedStream(1 << 20);
    UsbStreamSplitter s;
    std::vector<uint8_t> data;
    std::vector<UsbStreamSplitter::Block> blocks;
    data.reserve(64 + 3);
    const auto read = static_cast<size_t>(state.range(0));
    size_t found = 0;
    for (auto _ : state) {
        for (size_t at = 0; at < stream.size(); at += read) {
            data.clear();
            blocks.clear();
            s.Feed(std::span<const uint8_t>(stream.data() + at, std::min(read, stream.size() - at)), true, data, blocks);
            found += blocks.size();
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
BENCHMARK(Splitter)->Arg(64)->Arg(4096);

// Every byte of a random stream is a reply to real-time request 2..5 (by its position) applied to the
// status byte, and every 4 bytes are decoded as an automatic status block.
void Decoders(benchmark::State& state)
{
    std::vector<uint8_t> stream(1 << 20);
    std::mt19937 rng(11);
    for (uint8_t& b : stream)
        b = static_cast<uint8_t>(rng());
    constexpr int32_t kTypes[] = {0, 6, 8, 43};
    uint32_t found = 0;
    for (auto _ : state) {
        uint8_t status = 0;
        for (size_t at = 0; at < stream.size(); ++at) {
            const uint8_t reply = stream[at];
            if (prtstatus::IsRealTimeStatusByte(reply)) {
                const auto e = prtstatus::DecodeRealTime(static_cast<uint8_t>(2 + at % 4), reply, status,
                                                         kTypes[(at >> 2) % 4], false);
                status = prtstatus::Apply(e, status);
                found += static_cast<uint32_t>(e.codes.result);
            }
            if (at % 4 == 3 && IsValidAsb(&stream[at - 3])) {
                const AsbFindings f = DecodeAsb(&stream[at - 3]);
                found += f.drawerOpen ? 1u : 0u;
            }
        }
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
BENCHMARK(Decoders);

void StatusRoundTripTcp(benchmark::State& state)
{
    sim::Simulator simulator;
    SO_PrinterDevice p(nullptr);
    if (!OpenOnSimulator(p, simulator, "status")) {
        state.SkipWithError("no connection");
        return;
    }
    simulator.SetState({.nearEnd = true});
    std::vector<int64_t> ns;
    ns.reserve(100000);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = p.GetPrtStatus(500);
        ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
        if (!ok || p.m_myPrtStatus.load() != 0x01) {
            state.SkipWithError("no status");
            break;
        }
    }
    state.counters["median_us"] = Percentile(ns, 0.5);
    state.counters["p99_us"] = Percentile(ns, 0.99);
    p.CloseCom(0);
}
BENCHMARK(StatusRoundTripTcp)->UseRealTime();

} // namespace
