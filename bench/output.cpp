// The printer's output path: routing a 100-byte job onto the asynchronous send list, and flushing a
// 64 KB transaction (64 jobs of 1 KB) through printTransaction2 to the simulator over TCP loopback,
// beside the same bytes written on a plain socket to the same simulator.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "DevPrt/SO_PrinterDevice.h"
#include "bench/own_store.h"
#include "bench/percentile.h"
#include "comm/shared_port.h"
#include "core/opos.h"
#include "platform/event.h"
#include "platform/socket.h"
#include "sim/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kJobSize = 1024;
constexpr size_t kJobs = 64;
constexpr size_t kTotal = kJobSize * kJobs;
constexpr size_t kJoined = 4096; // 4 jobs: the first count at or above the joined-write limit

void ReadyToPrint(SO_PrinterDevice& p)
{
    p.CapRecPresent = 1;
    p.m_myStation = kStationReceipt;
    p.State = OPOS_S_IDLE;
    p.m_CommTimeout = 10000;
    p.ResultCode = 0;
}

void RouteAsync(benchmark::State& state)
{
    SO_PrinterDevice p(nullptr);
    ReadyToPrint(p);
    p.m_AsyncMode = 1;
    p.m_output.m_myHAsyncEvent = std::make_shared<plat::Event>(plat::Event::kAutoReset);
    const std::vector<uint8_t> job(static_cast<size_t>(state.range(0)), 'x');
    std::vector<int64_t> ns;
    ns.reserve(1 << 20);
    size_t n = 0;
    for (auto _ : state) {
        std::vector<uint8_t> bytes = job; // the caller's bytes, handed over
        const auto t0 = Clock::now();
        p.SendRouter(kStationReceipt, 0, true, std::move(bytes));
        ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
        if (++n % 4096 == 0)
            p.m_output.m_readySendList.Clear(); // what the send thread would take
    }
    state.counters["median_us"] = Percentile(ns, 0.5);
    state.counters["p99_us"] = Percentile(ns, 0.99);
}
BENCHMARK(RouteAsync)->Arg(100);

std::vector<uint8_t> Payload()
{
    std::vector<uint8_t> v(kTotal);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<uint8_t>('A' + i % 26);
    return v;
}

// Sends `n` bytes in blocks of `block`; false on a failed send.
bool SendBlocks(int fd, const uint8_t* data, size_t n, size_t block)
{
    for (size_t at = 0; at < n; at += block) {
        const size_t len = std::min(block, n - at);
        if (plat::Send(fd, data + at, len, 5000) != static_cast<long>(len))
            return false;
    }
    return true;
}

bool ReadOne(int fd)
{
    uint8_t b = 0;
    return plat::WaitReadable(fd, 5000) == 1 && plat::Recv(fd, &b, 1) == 1;
}

// The same bytes by hand on a plain socket: with `exchange` in the writes the player makes, each
// followed by the completion request and its answer; else all at once. Ends when the simulator
// has every byte.
bool RawFlush(int fd, sim::Simulator& simulator, const std::vector<uint8_t>& bytes, size_t block, bool exchange)
{
    const uint8_t request[] = {0x1B, 0x76};
    const size_t write = exchange ? kJoined : bytes.size();
    for (size_t at = 0; at < bytes.size(); at += write) {
        if (!SendBlocks(fd, bytes.data() + at, std::min(write, bytes.size() - at), block))
            return false;
        if (exchange && (plat::Send(fd, request, sizeof request, 5000) != 2 || !ReadOne(fd)))
            return false;
    }
    return simulator.WaitForReceived(bytes.size(), std::chrono::seconds(5));
}

// Arguments: the port's block size; 1 with automatic status (the player writes without waiting
// for a completion status), 0 without (each write waits for one). Every iteration flushes the
// transaction through the library and the same bytes on a plain socket to the same simulator,
// one after the other, so that both meet the same load; the counters are the medians of both and
// of the library's time over the socket's, less one, in per cent.
void FlushTransaction(benchmark::State& state)
{
    UseOwnStore("output");
    const auto block = static_cast<uint32_t>(state.range(0));
    const bool automaticStatus = state.range(1) != 0;
    sim::Simulator simulator;
    SO_PrinterDevice p(nullptr);
    const uint16_t port = simulator.ListenTcp();
    p.m_PortNumber = port;
    p.m_flowProtocol = kProtocolETHERNET;
    p.m_PrinterAddress = "127.0.0.1";
    p.m_flowOffTimeout = 4000;
    p.m_flowBlocksize = block;
    p.m_Dcb.BaudRate = 115200;
    p.m_CommTimeouts = {0, 1, 250, 1, 1000};
    p.CommChannel = 1;
    p.PowerDetected = true;
    p.Claimed = 1;
    p.DeviceEnabled = 1;
    p.m_myPrinter_type = 1;
    ReadyToPrint(p);
    if (port == 0 || p.OpenCom(1) != 1 || !simulator.WaitForConnections(1, std::chrono::seconds(2))) {
        state.SkipWithError("no connection");
        return;
    }
    if (automaticStatus) {
        p.m_bUSMEnabled = 1;
        GetSharedComPort(1)->USM_Enabled = true;
    }
    const int fd = plat::TcpSocket();
    if (fd < 0 || plat::TcpConnect(fd, "127.0.0.1", port, 2000) != 0) {
        state.SkipWithError("no socket");
        p.CloseCom(1);
        return;
    }
    const std::vector<uint8_t> bytes = Payload();
    p.m_TransactionStation = kStationReceipt;
    std::vector<int64_t> lib, raw, added;
    for (auto _ : state) {
        for (size_t j = 0; j < kJobs; ++j) {
            const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(j * kJobSize);
            p.m_TransactionMgr.AddPrintData(
                CPrintData(std::vector<uint8_t>(first, first + kJobSize), kStationReceipt, 0, false));
        }
        simulator.ClearLog();
        auto t0 = Clock::now();
        p.m_TransactionMgr.printTransaction2(p);
        const bool ok = p.ResultCode.load() == OPOS_SUCCESS &&
                        simulator.WaitForReceived(kTotal, std::chrono::seconds(5));
        const auto libNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
        simulator.ClearLog();
        t0 = Clock::now();
        const bool rawOk = RawFlush(fd, simulator, bytes, block, !automaticStatus);
        const auto rawNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
        if (!ok || !rawOk) {
            state.SkipWithError("flush failed");
            break;
        }
        state.SetIterationTime(static_cast<double>(libNs) / 1e9);
        lib.push_back(libNs);
        raw.push_back(rawNs);
        added.push_back((libNs - rawNs) * 100000 / rawNs); // per cent, as "microseconds" for Percentile
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
    state.counters["lib_ms"] = Percentile(lib, 0.5) / 1000.0;
    state.counters["socket_ms"] = Percentile(raw, 0.5) / 1000.0;
    state.counters["added_pct"] = Percentile(added, 0.5);
    plat::CloseSocket(fd);
    p.CloseCom(1);
}
BENCHMARK(FlushTransaction)->ArgsProduct({{64, 4096}, {0, 1}})->UseManualTime();

} // namespace
