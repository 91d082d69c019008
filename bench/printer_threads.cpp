// The printer's own threads: jobs per second through AsyncSend to the simulator over TCP loopback
// (20 queued 100-byte jobs, without and with automatic status; each OutputCompleteEvent must reach
// the control object once and in order; timed from the first job queued to the last job's event, as
// the application sees it, and to the thread's idle beside it), and the CPU a printer with
// DeviceTimer and the watchdog running spends when it has nothing to print.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "DevPrt/SO_PrinterDevice.h"
#include "bench/event_owner.h"
#include "bench/own_store.h"
#include "bench/percentile.h"
#include "comm/shared_port.h"
#include "com/OleSO_DeviceCommon.h"
#include "core/event_queue.h"
#include "core/opos.h"
#include "platform/dispatch.h"
#include "sim/simulator.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kJobsPerBatch = 20;

bool OpenPrinter(SO_PrinterDevice& p, sim::Simulator& simulator)
{
    const uint16_t port = simulator.ListenTcp();
    p.m_PortNumber = port;
    p.m_flowProtocol = kProtocolETHERNET;
    p.m_PrinterAddress = "127.0.0.1";
    p.m_flowOffTimeout = 4000;
    p.m_flowBlocksize = 4096;
    p.m_Dcb.BaudRate = 115200;
    p.m_CommTimeouts = {0, 1, 250, 1, 1000};
    p.CommChannel = 1;
    p.PowerDetected = true;
    p.Claimed = 1;
    p.DeviceEnabled = 1;
    p.State = OPOS_S_IDLE;
    p.m_myPrinter_type = 1;
    p.CapRecPresent = 1;
    p.m_myStation = kStationReceipt;
    p.m_CommTimeout = 10000;
    p.m_AsyncMode = 1;
    return port != 0 && p.OpenCom(1) == 1 && simulator.WaitForConnections(1, std::chrono::seconds(2));
}

// The control object: the ids of the OutputCompleteEvents in the order they came.
class Control
{
  public:
    void SOOutputComplete(int32_t id)
    {
        {
            std::lock_guard lock(m_lock);
            m_ids.push_back(id);
        }
        m_arrived.notify_all();
    }
    // Waits (at most until `deadline`) until `n` events have come.
    void WaitForCount(size_t n, Clock::time_point deadline)
    {
        std::unique_lock lock(m_lock);
        m_arrived.wait_until(lock, deadline, [&] { return m_ids.size() >= n; });
    }
    std::vector<int32_t> Take()
    {
        std::lock_guard lock(m_lock);
        return std::exchange(m_ids, {});
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<int32_t> m_ids;
};

using CB = plat::DispBuilder<Control>;
constexpr plat::MemberInfo kMembers[] = {CB::Method<&Control::SOOutputComplete>("SOOutputComplete", 4, "OutputID")};
constexpr plat::InterfaceInfo kControlInfo = CB::Interface("Control", plat::IID_NULL, kMembers);

double ProcessCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Argument: 1 with automatic status (no status round trip before a job), 0 without.
void AsyncJobs(benchmark::State& state)
{
    UseOwnStore("threads");
    sim::Simulator simulator;
    EventOwner owner;
    Control control;
    plat::ComPtr<plat::IDispatch> dispatch;
    {
        plat::ComPtr<plat::IUnknown> inner;
        plat::CreateStdDispatch(nullptr, &control, kControlInfo, inner.Put());
        inner->QueryInterface(plat::IID_IDispatch, dispatch.PutVoid());
    }
    SO_PrinterDevice p(nullptr);
    OleSO_DeviceCommon ole;
    ole.Init(&p, nullptr, nullptr);
    if (!OpenPrinter(p, simulator) || ole.Connect(dispatch.Get()) != 0) {
        state.SkipWithError("no connection");
        return;
    }
    p.m_pOleDevice = &ole;
    if (state.range(0) != 0) {
        p.m_bUSMEnabled = 1;
        GetSharedComPort(1)->USM_Enabled = true;
    }
    if (p.StartPrinterThreads() != OPOS_SUCCESS) {
        state.SkipWithError("no threads");
        p.CloseCom(1);
        return;
    }
    const std::vector<uint8_t> job(100, 'x');
    std::vector<int64_t> perJob;     // to the last job's OutputCompleteEvent
    std::vector<int64_t> perJobIdle; // to the thread's idle (after its wait between jobs on the empty list)
    int64_t badEvents = 0;
    for (auto _ : state) {
        const int32_t firstId = p.OutputID.load() + 1;
        const auto t0 = Clock::now();
        for (int i = 0; i < kJobsPerBatch; ++i)
            p.SendRouter(kStationReceipt, 0, true, job);
        // blocked until the last event, so that nothing of the bench runs beside the jobs
        control.WaitForCount(kJobsPerBatch, t0 + std::chrono::seconds(5));
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
        // written and completed: the lists are empty and the thread idle again
        while (!(p.m_output.m_readySendList.IsEmpty() && p.m_output.m_waitStatusList.IsEmpty() && p.m_mySyncBusy.load() == 0))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const auto nsIdle = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
        state.SetIterationTime(static_cast<double>(ns) / 1e9);
        perJob.push_back(ns / kJobsPerBatch);
        perJobIdle.push_back(nsIdle / kJobsPerBatch);
        // every job's event once, in the order of the jobs
        const std::vector<int32_t> ids = control.Take();
        for (int i = 0; i < kJobsPerBatch; ++i)
            if (static_cast<size_t>(i) >= ids.size() || ids[static_cast<size_t>(i)] != firstId + i)
                ++badEvents;
        badEvents += ids.size() > static_cast<size_t>(kJobsPerBatch) ? static_cast<int64_t>(ids.size()) - kJobsPerBatch : 0;
    }
    const double msPerJob = Percentile(perJob, 0.5) / 1000.0;
    state.counters["ms_per_job"] = msPerJob;
    state.counters["jobs_per_s"] = msPerJob > 0 ? 1000.0 / msPerJob : 0;
    state.counters["ms_per_job_to_idle"] = Percentile(perJobIdle, 0.5) / 1000.0;
    state.counters["bad_events"] = static_cast<double>(badEvents);
    if (badEvents != 0)
        state.SkipWithError("OutputCompleteEvents missing, repeated or out of order");
    p.StopPrinterThreads();
    p.m_pOleDevice = nullptr;
    ole.Disconnect();
    p.CloseCom(1);
}
BENCHMARK(AsyncJobs)->Arg(0)->Arg(1)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// A printer with DeviceTimer (WatchTime 2000) and the watchdog running and nothing to print: the
// process's CPU over the window ($KRV_BENCH_IDLE_SECONDS, default 60), the simulator's answers to
// the polls included.
void IdleCpu(benchmark::State& state)
{
    UseOwnStore("threads");
    const char* s = std::getenv("KRV_BENCH_IDLE_SECONDS");
    const int seconds = s && std::atoi(s) > 0 ? std::atoi(s) : 60;
    sim::Simulator simulator;
    SO_PrinterDevice p(nullptr);
    if (!OpenPrinter(p, simulator)) {
        state.SkipWithError("no connection");
        return;
    }
    p.m_WatchTicks = 8;
    for (auto _ : state) {
        if (p.StartPrinterThreads() != OPOS_SUCCESS) {
            state.SkipWithError("no threads");
            break;
        }
        const double cpu0 = ProcessCpuMs();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double cpu = ProcessCpuMs() - cpu0;
        p.StopPrinterThreads();
        state.SetIterationTime(seconds);
        state.counters["cpu_ms"] = cpu;
        state.counters["cpu_pct"] = cpu / (seconds * 10.0);
        state.counters["polls"] = static_cast<double>(simulator.Commands().size());
    }
    p.CloseCom(1);
}
BENCHMARK(IdleCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
