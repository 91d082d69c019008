// Latency of the message queue: a message posted on one thread reaches the window procedure on the
// owner thread, which sleeps in poll() on the queue's descriptor and pumps when it wakes. This is the
// path every event takes from a device thread to the application.
#include "platform/msgqueue.h"

#include "bench/percentile.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <poll.h>

namespace {

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The owner thread: a window whose procedure records the latency of each message, and a poll loop.
class Owner
{
public:
    Owner()
    {
        m_thread = std::thread([this] { Run(); });
        m_hwnd.wait(0);
    }
    ~Owner()
    {
        m_stop = true;
        plat::PostMessage(m_hwnd.load(), plat::WM_NULL, 0, 0);
        m_thread.join();
    }

    plat::Hwnd Window() const { return m_hwnd.load(); }

    // Waits until `count` messages have been handled.
    void WaitHandled(uint64_t count)
    {
        uint64_t seen = m_handled.load(std::memory_order_acquire);
        while (seen < count) {
            m_handled.wait(seen, std::memory_order_acquire);
            seen = m_handled.load(std::memory_order_acquire);
        }
    }

    // Latency percentiles, once every message sent has been handled.
    void Report(benchmark::State& state);

private:
    void Run()
    {
        m_latencies.reserve(1 << 22);
        const plat::Hwnd hwnd = plat::CreateWindow([this](plat::Hwnd, uint32_t msg, uintptr_t, intptr_t sent) {
            if (msg == plat::WM_USER) {
                m_latencies.push_back(NowNs() - sent);
                m_handled.fetch_add(1, std::memory_order_release);
                m_handled.notify_one();
            }
            return intptr_t{0};
        });
        const int fd = plat::QueueFd();
        m_hwnd = hwnd;
        m_hwnd.notify_one();
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0)
                continue;
            plat::Msg m;
            while (plat::PeekMessage(&m, {}, plat::Peek::Remove))
                plat::DispatchMessage(m);
        }
        plat::DestroyWindow(hwnd);
    }

    std::thread m_thread;
    std::atomic<plat::Hwnd> m_hwnd{0};
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_handled{0};
    std::vector<int64_t> m_latencies;
};

void Owner::Report(benchmark::State& state)
{
    state.counters["median_us"] = Percentile(m_latencies, 0.50);
    state.counters["p99_us"] = Percentile(m_latencies, 0.99);
    state.counters["max_us"] = Percentile(m_latencies, 1.0);
    state.counters["samples"] = static_cast<double>(m_latencies.size());
}

// One message at a time: post, then wait until the owner has handled it, so the owner is asleep in
// poll() when the next one arrives (the event path's usual case).
void BM_PostToPollingOwner(benchmark::State& state)
{
    Owner owner;
    const plat::Hwnd hwnd = owner.Window();
    uint64_t sent = 0;
    for (auto _ : state) {
        if (!plat::PostMessage(hwnd, plat::WM_USER, 0, static_cast<intptr_t>(NowNs())))
            state.SkipWithError("post failed");
        ++sent;
        owner.WaitHandled(sent);
    }
    owner.Report(state);
}
BENCHMARK(BM_PostToPollingOwner)->UseRealTime()->MinTime(2.0);

// Bursts of 64 posts: the owner drains what has gathered each time it wakes.
void BM_BurstToPollingOwner(benchmark::State& state)
{
    Owner owner;
    const plat::Hwnd hwnd = owner.Window();
    constexpr int kBurst = 64;
    uint64_t sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i)
            plat::PostMessage(hwnd, plat::WM_USER, 0, static_cast<intptr_t>(NowNs()));
        sent += kBurst;
        owner.WaitHandled(sent);
    }
    owner.Report(state);
    state.SetItemsProcessed(static_cast<int64_t>(sent));
}
BENCHMARK(BM_BurstToPollingOwner)->UseRealTime()->MinTime(2.0);

} // namespace
