// The printer's output path: routing a 100-byte job onto the asynchronous send list, and flushing a
// 64 KB transaction (64 jobs of 1 KB) to the simulator over TCP loopback, beside the same bytes
// written on a plain socket to the same simulator:
//   RawSocket      the 64 KB in sends of the port's block size, until the simulator has them all;
//   RawExchange    the same bytes in the writes the transaction player makes (4 KB each), each
//                  followed by the completion request and its one-byte answer, as the library
//                  does without automatic status;
//   Transaction    printTransaction2 of the collected jobs through SendRouter and SendSynchron.
// Argument: the port's block size (the library writes in blocks of it, so the raw sends do too).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "DevPrt/SO_PrinterDevice.h"
#include "bench/percentile.h"
#include "frame/opos.h"
#include "platform/event.h"
#include "platform/socket.h"
#include "sim/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kJobSize = 1024;
constexpr size_t kJobs = 64;
constexpr size_t kTotal = kJobSize * kJobs;
constexpr size_t kJoined = 4096; // 4 jobs: the first count at or above the joined-write limit

double Seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

void SetNamespace()
{
    setenv("KRV_NAMESPACE", ("krv-bench-output-" + std::to_string(getpid())).c_str(), 1);
}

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
    p.m_myHAsyncEvent = std::make_shared<plat::Event>(plat::Event::kAutoReset);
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
            p.m_readySendList.Clear(); // what the send thread would take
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

void RawSocket(benchmark::State& state)
{
    sim::Simulator simulator;
    const uint16_t port = simulator.ListenTcp();
    const int fd = plat::TcpSocket();
    if (port == 0 || fd < 0 || plat::TcpConnect(fd, "127.0.0.1", port, 2000) != 0) {
        state.SkipWithError("no connection");
        return;
    }
    const auto block = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> bytes = Payload();
    for (auto _ : state) {
        simulator.ClearLog();
        const auto t0 = Clock::now();
        if (!SendBlocks(fd, bytes.data(), bytes.size(), block) ||
            !simulator.WaitForReceived(bytes.size(), std::chrono::seconds(5))) {
            state.SkipWithError("send failed");
            break;
        }
        state.SetIterationTime(Seconds(t0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
    plat::CloseSocket(fd);
}
BENCHMARK(RawSocket)->Arg(64)->Arg(4096)->UseManualTime();

void RawExchange(benchmark::State& state)
{
    sim::Simulator simulator;
    const uint16_t port = simulator.ListenTcp();
    const int fd = plat::TcpSocket();
    if (port == 0 || fd < 0 || plat::TcpConnect(fd, "127.0.0.1", port, 2000) != 0) {
        state.SkipWithError("no connection");
        return;
    }
    const auto block = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> bytes = Payload();
    const uint8_t request[] = {0x1B, 0x76};
    for (auto _ : state) {
        simulator.ClearLog();
        const auto t0 = Clock::now();
        for (size_t at = 0; at < bytes.size(); at += kJoined) {
            if (!SendBlocks(fd, bytes.data() + at, std::min(kJoined, bytes.size() - at), block) ||
                plat::Send(fd, request, sizeof request, 5000) != 2 || !ReadOne(fd)) {
                state.SkipWithError("exchange failed");
                break;
            }
        }
        state.SetIterationTime(Seconds(t0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
    plat::CloseSocket(fd);
}
BENCHMARK(RawExchange)->Arg(64)->Arg(4096)->UseManualTime();

void Transaction(benchmark::State& state)
{
    SetNamespace();
    sim::Simulator simulator;
    SO_PrinterDevice p(nullptr);
    p.m_PortNumber = simulator.ListenTcp();
    p.m_flowProtocol = kProtocolETHERNET;
    p.m_PrinterAddress = "127.0.0.1";
    p.m_flowOffTimeout = 4000;
    p.m_flowBlocksize = static_cast<uint32_t>(state.range(0));
    p.m_Dcb.BaudRate = 115200;
    p.m_CommTimeouts = {0, 1, 250, 1, 1000};
    p.CommChannel = 1;
    p.PowerDetected = true;
    p.Claimed = 1;
    p.DeviceEnabled = 1;
    p.m_myPrinter_type = 1;
    ReadyToPrint(p);
    if (p.m_PortNumber == 0 || p.OpenCom(1) != 1 || !simulator.WaitForConnections(1, std::chrono::seconds(2))) {
        state.SkipWithError("no connection");
        return;
    }
    const std::vector<uint8_t> bytes = Payload();
    p.m_TransactionStation = kStationReceipt;
    for (auto _ : state) {
        for (size_t j = 0; j < kJobs; ++j) {
            const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(j * kJobSize);
            p.m_TransactionMgr.AddPrintData(
                CPrintData(std::vector<uint8_t>(first, first + kJobSize), kStationReceipt, 0, false));
        }
        simulator.ClearLog();
        const auto t0 = Clock::now();
        p.m_TransactionMgr.printTransaction2(p);
        state.SetIterationTime(Seconds(t0));
        if (p.ResultCode.load() != OPOS_SUCCESS || !simulator.WaitForReceived(kTotal, std::chrono::seconds(5))) {
            state.SkipWithError("transaction failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
    p.CloseCom(1);
}
BENCHMARK(Transaction)->Arg(64)->Arg(4096)->UseManualTime();

} // namespace
