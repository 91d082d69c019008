// The whole event path: a device thread raises an event (Fire_StatusUpdateEvent), the entry is
// queued, the delivery message wakes the owner thread sleeping in poll() on its queue's descriptor,
// the hidden window's procedure runs the delivery loop and the control object's callback is called
// by name through its standard dispatch.
#include "comm/SO_DeviceCommon.h"
#include "com/OleSO_DeviceCommon.h"
#include "core/event_queue.h"
#include "core/opos.h"
#include "platform/dispatch.h"

#include "bench/event_owner.h"
#include "bench/percentile.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <malloc.h>
#include <memory>
#include <thread>
#include <vector>


namespace {

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class BenchDevice final : public SO_DeviceCommon
{
  public:
    BenchDevice() : SO_DeviceCommon(nullptr) {}
    ~BenchDevice() = default;
    using SO_DeviceCommon::LeaveEventDelivery;
    int32_t OpenService(const char*, const char*) override { return OPOS_SUCCESS; }
    int32_t Close() override { return OPOS_SUCCESS; }
    int32_t Claim(int32_t) override { return OPOS_SUCCESS; }
    int32_t Release() override { return OPOS_SUCCESS; }
    int32_t CheckHealth(int32_t) override { return OPOS_SUCCESS; }
    int32_t COFreezeEvents(int32_t) override { return OPOS_SUCCESS; }
    int32_t ClearInput() override { return OPOS_SUCCESS; }
    int32_t ClearOutput() override { return OPOS_SUCCESS; }
    int32_t DirectIO(int32_t, int32_t*, char*, int32_t*) override { return OPOS_SUCCESS; }
    void SetPropertyNumber(int32_t, int32_t) override {}
    void SetPropertyString(int32_t, const char*, int32_t) override {}
    void GetPropertyNumber(int32_t, int32_t* value) override { *value = 0; }
    void GetPropertyString(int32_t, char*, int32_t* length) override { *length = 0; }
};

// The control object: records when each status update arrived, and whether each device's values came
// in the order they were raised.
class Control
{
  public:
    void SOStatusUpdate(int32_t data)
    {
        const int64_t now = NowNs();
        if (latencyMode) {
            latencies.push_back(now - sentAt.load(std::memory_order_acquire));
        } else {
            const int device = data >> 24;
            const int32_t seq = data & 0xFFFFFF;
            if (seq != next[device])
                ++outOfOrder;
            next[device] = seq + 1;
        }
        delivered.fetch_add(1, std::memory_order_release);
        delivered.notify_one();
    }

    bool latencyMode = true;
    std::atomic<int64_t> sentAt{0};
    std::vector<int64_t> latencies;
    int32_t next[8] = {};
    int64_t outOfOrder = 0;
    std::atomic<uint64_t> delivered{0};

    void WaitDelivered(uint64_t count)
    {
        uint64_t seen = delivered.load(std::memory_order_acquire);
        while (seen < count) {
            delivered.wait(seen, std::memory_order_acquire);
            seen = delivered.load(std::memory_order_acquire);
        }
    }
};

using CB = plat::DispBuilder<Control>;
constexpr plat::MemberInfo kMembers[] = {CB::Method<&Control::SOStatusUpdate>("SOStatusUpdate", 5, "Data")};
constexpr plat::InterfaceInfo kControlInfo = CB::Interface("Control", plat::IID_NULL, kMembers);

// Devices connected to one control object.
struct Services
{
    explicit Services(int count)
    {
        plat::ComPtr<plat::IUnknown> inner;
        plat::CreateStdDispatch(nullptr, &control, kControlInfo, inner.Put());
        inner->QueryInterface(plat::IID_IDispatch, dispatch.PutVoid());
        for (int i = 0; i < count; ++i) {
            devices.push_back(std::make_unique<BenchDevice>());
            oles.push_back(std::make_unique<OleSO_DeviceCommon>());
            oles.back()->Init(devices.back().get(), nullptr, nullptr);
            devices.back()->m_pOleDevice = oles.back().get();
            plat::Bstr cls(u"POSPrinter"), name(u"Bench");
            oles.back()->OpenService(cls.Get(), name.Get(), dispatch.Get());
        }
    }
    ~Services()
    {
        // out of event delivery first, as a service's destructor does: a delivery under way on the
        // owner's thread ends before its interface object goes
        for (size_t i = 0; i < devices.size(); ++i) {
            devices[i]->LeaveEventDelivery();
            devices[i]->m_pOleDevice = nullptr;
        }
        oles.clear();
        devices.clear();
    }

    Control control;
    plat::ComPtr<plat::IDispatch> dispatch;
    std::vector<std::unique_ptr<BenchDevice>> devices;
    std::vector<std::unique_ptr<OleSO_DeviceCommon>> oles;
};

// One event at a time, raised on this (device) thread; the owner sleeps in poll() in between.
void BM_StatusUpdateToCallback(benchmark::State& state)
{
    EventOwner owner;
    Services services(1);
    services.control.latencies.reserve(1 << 22);
    BenchDevice& device = *services.devices[0];
    uint64_t sent = 0;
    for (auto _ : state) {
        services.control.sentAt.store(NowNs(), std::memory_order_release);
        device.Fire_StatusUpdateEvent(static_cast<int32_t>(sent), 0, 0);
        ++sent;
        services.control.WaitDelivered(sent);
    }
    state.counters["median_us"] = Percentile(services.control.latencies, 0.50);
    state.counters["p99_us"] = Percentile(services.control.latencies, 0.99);
    state.counters["max_us"] = Percentile(services.control.latencies, 1.0);
    state.counters["samples"] = static_cast<double>(services.control.latencies.size());
}
BENCHMARK(BM_StatusUpdateToCallback)->UseRealTime()->MinTime(2.0);

// 100,000 events raised by 4 threads (one device each, 25,000 apiece), all delivered in order per
// device. The producer threads live through every round (a thread that ends leaves its allocator
// cache behind). The heap in use is compared between the middle and the last round: the allocator's
// per-thread caches fill during the first rounds (a few KiB that then stay), and any growth after
// that is memory the event path keeps.
void BM_HundredThousandFromFourThreads(benchmark::State& state)
{
    constexpr int kThreads = 4;
    constexpr int32_t kEach = 25000;
    EventOwner owner;
    std::atomic<Services*> current{nullptr};
    std::atomic<int> round{0};
    std::atomic<int> finished{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&, t] {
            int seen = 0;
            for (;;) {
                round.wait(seen);
                if (stop.load())
                    return;
                seen = round.load();
                BenchDevice& device = *current.load()->devices[static_cast<size_t>(t)];
                for (int32_t i = 0; i < kEach; ++i)
                    device.Fire_StatusUpdateEvent((t << 24) | i, 0, 0);
                finished.fetch_add(1);
                finished.notify_one();
            }
        });
    }
    const int64_t total = state.max_iterations;
    size_t heapMiddle = 0;
    size_t heapLast = 0;
    int64_t outOfOrder = 0;
    uint64_t delivered = 0;
    int rounds = 0;
    for (auto _ : state) {
        {
            Services services(kThreads);
            services.control.latencyMode = false;
            current = &services;
            finished = 0;
            round.fetch_add(1);
            round.notify_all();
            for (int done = finished.load(); done < kThreads; done = finished.load())
                finished.wait(done);
            services.control.WaitDelivered(static_cast<uint64_t>(kThreads) * kEach);
            outOfOrder += services.control.outOfOrder;
            delivered += services.control.delivered.load();
        }
        malloc_trim(0);
        const size_t heap = mallinfo2().uordblks;
        if (rounds++ == total / 2)
            heapMiddle = heap;
        heapLast = heap;
    }
    stop = true;
    round.fetch_add(1);
    round.notify_all();
    for (auto& p : producers)
        p.join();
    state.counters["delivered_per_round"] = static_cast<double>(delivered) / rounds;
    state.counters["out_of_order"] = static_cast<double>(outOfOrder);
    state.counters["heap_growth_bytes"] =
        static_cast<double>(static_cast<int64_t>(heapLast) - static_cast<int64_t>(heapMiddle));
    state.counters["rounds"] = rounds;
    state.SetItemsProcessed(static_cast<int64_t>(delivered));
}
BENCHMARK(BM_HundredThousandFromFourThreads)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace
