// Device base class exchanges against the simulator: a 3-byte request with a 1-byte answer through
// WriteAndWaitForAnswer (named mutex, purge, write, read) over TCP loopback.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/own_store.h"
#include "comm/SO_DeviceCommon.h"
#include "core/opos.h"
#include "sim/simulator.h"

namespace {

// The smallest service: the port operations are all the benchmark uses.
class BenchDevice final : public SO_DeviceCommon {
public:
    BenchDevice() : SO_DeviceCommon(nullptr) {}
    ~BenchDevice() = default;
    // This and the overrides below report success without doing any work, so opening and closing
    // the channel is left to the benchmark itself.
    int32_t OpenService(const char*, const char*) override { return 0; }
    int32_t Close() override { return 0; }
    int32_t Claim(int32_t) override { return 0; }
    int32_t Release() override { return 0; }
    int32_t CheckHealth(int32_t) override { return 0; }
    int32_t COFreezeEvents(int32_t) override { return 0; }
    int32_t ClearInput() override { return 0; }
    int32_t ClearOutput() override { return 0; }
    int32_t DirectIO(int32_t, int32_t*, char*, int32_t*) override { return 0; }
    void SetPropertyNumber(int32_t, int32_t) override {}
    void SetPropertyString(int32_t, const char*, int32_t) override {}
    // The getters still fill their output, so a caller reads 0 or a zero length and not an unset
    // variable.
    void GetPropertyNumber(int32_t, int32_t* value) override { *value = 0; }
    void GetPropertyString(int32_t, char*, int32_t* length) override { *length = 0; }
};

void WriteAndWaitForAnswerTcp(benchmark::State& state)
{
    UseOwnStore("devcommon");
    sim::Simulator simulator;
    BenchDevice d;
    // OpenService reads no entry here, so the connection settings go straight into the members,
    // and they must be there before OpenCom.
    d.m_PortNumber = simulator.ListenTcp();
    d.m_flowProtocol = kProtocolETHERNET;
    d.m_PrinterAddress = "127.0.0.1";
    d.m_flowOffTimeout = 4000;
    d.m_flowBlocksize = 64;
    d.m_Dcb.BaudRate = 115200;
    if (d.m_PortNumber == 0 || d.OpenCom(0) != 1) {
        state.SkipWithError("no connection");
        return;
    }
    // By the Win32 rule of multiplier times bytes plus constant, the 1-byte answer may take 50 * 1
    // + 250 = 300 ms and the 3-byte request 1 * 3 + 1000 = 1003 ms. The fields not set stay zero.
    plat::COMMTIMEOUTS t{};
    t.ReadTotalTimeoutMultiplier = 50;
    t.ReadTotalTimeoutConstant = 250;
    t.WriteTotalTimeoutMultiplier = 1;
    t.WriteTotalTimeoutConstant = 1000;
    const uint8_t req[] = {0x1D, 0x04, 0x02};
    std::vector<double> us;
    // Room taken in advance keeps the vector from reallocating between exchanges for the first
    // 100000 samples.
    us.reserve(100000);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        uint8_t b = 0;
        uint32_t written = 0, read = 0;
        if (d.WriteAndWaitForAnswer(0, req, 3, &written, &b, 1, &read, t) != 1) {
            state.SkipWithError("exchange failed");
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize(b);
    }
    d.CloseCom(0);
    // A first exchange that fails leaves no samples, and indexing would then run outside the
    // vector. With 1000 sorted samples the median is index 500 and the 99th percentile index 990;
    // with a single one both are index 0.
    if (!us.empty()) {
        std::sort(us.begin(), us.end());
        state.counters["median_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[us.size() * 99 / 100];
    }
}
BENCHMARK(WriteAndWaitForAnswerTcp)->UseRealTime();

} // namespace
