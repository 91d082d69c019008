/*
 * Supplies the current time and real sleep slices through a replaceable clock, and keeps a call
 * deadline for each thread on top of it. A sleeper reads the clock, blocks for the slice that
 * clock hands out and reads it again until the end is reached. The installed clock is one pointer
 * shared by all threads, with the system clock standing in for null, while the call deadline is
 * thread-local and nested scopes save and restore it.
 */
#include "platform/clock.h"

#include "platform/deadline.h"

#include <algorithm>
#include <limits>

#include <thread>

namespace plat {

namespace {
SystemClock g_system;
std::atomic<Clock*> g_clock{nullptr};

// The end of the calling thread's call deadline in clock milliseconds; UINT64_MAX when none.
constexpr uint64_t kNoCallDeadline = std::numeric_limits<uint64_t>::max();
thread_local uint64_t t_callEnd = kNoCallDeadline;
} // namespace

CallDeadline::CallDeadline(int32_t ms) : m_previous(t_callEnd)
{
    // The earlier end wins: with 500 ms left outside, an inner 2000 changes nothing, while an
    // inner 100 shortens the deadline.
    if (ms >= 0)
        t_callEnd = std::min(t_callEnd, GetClock().NowMs() + static_cast<uint64_t>(ms));
}

CallDeadline::~CallDeadline()
{
    // Scopes must end innermost first, on the thread that made them, or a wrong end is restored.
    t_callEnd = m_previous;
}

bool CallDeadline::Active()
{
    return t_callEnd != kNoCallDeadline;
}

int64_t CallDeadline::RemainingMs()
{
    if (t_callEnd == kNoCallDeadline)
        return std::numeric_limits<int64_t>::max();
    const uint64_t now = GetClock().NowMs();
    return now >= t_callEnd ? 0 : static_cast<int64_t>(std::min<uint64_t>(t_callEnd - now, INT64_MAX));
}

int32_t CallDeadline::Bound(int32_t ms)
{
    const int64_t left = RemainingMs();
    if (left == std::numeric_limits<int64_t>::max())
        return ms;
    // Cut to fit the return type. With 300 ms left, -1 and 1000 both give 300, and 50 stays 50.
    const int64_t capped = std::min<int64_t>(left, INT32_MAX);
    return ms < 0 ? static_cast<int32_t>(capped) : static_cast<int32_t>(std::min<int64_t>(ms, capped));
}

uint64_t SystemClock::NowMs()
{
    return NowUs() / 1000u;
}

std::chrono::nanoseconds SystemClock::RealSlice(uint64_t ms)
{
    return std::chrono::milliseconds(ms);
}

uint64_t SystemClock::NowUs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

std::chrono::nanoseconds SystemClock::RealSliceUs(uint64_t us)
{
    return std::chrono::microseconds(us);
}

ScaledClock::ScaledClock(uint32_t factor, uint64_t startMs)
    : m_factor(factor == 0 ? 1 : factor), m_startMs(startMs), m_origin(std::chrono::steady_clock::now())
{
}

uint64_t ScaledClock::NowMs()
{
    auto real = std::chrono::steady_clock::now() - m_origin;
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(real).count();
    // Multiplying before dividing keeps fractions of a millisecond: 1500 real us at factor 1000
    // give 1500 ms, not 1000.
    return m_startMs + static_cast<uint64_t>(us) * m_factor / 1000u;
}

std::chrono::nanoseconds ScaledClock::RealSlice(uint64_t ms)
{
    // round up so that a waiter never wakes before its time in this clock
    return std::chrono::nanoseconds((ms * 1000000u + m_factor - 1) / m_factor);
}

uint64_t ManualClock::NowMs()
{
    return m_now.load(std::memory_order_acquire);
}

std::chrono::nanoseconds ManualClock::RealSlice(uint64_t ms)
{
    return ms == 0 ? std::chrono::nanoseconds(0) : std::chrono::milliseconds(1);
}

void ManualClock::Advance(uint64_t ms)
{
    m_now.fetch_add(ms, std::memory_order_acq_rel);
}

void ManualClock::Set(uint64_t ms)
{
    m_now.store(ms, std::memory_order_release);
}

Clock& GetClock()
{
    Clock* c = g_clock.load(std::memory_order_acquire);
    return c ? *c : g_system;
}

void SetClock(Clock* clock)
{
    g_clock.store(clock, std::memory_order_release);
}

uint32_t TickCount32()
{
    return static_cast<uint32_t>(GetClock().NowMs());
}

void SleepUntil(const Deadline& deadline)
{
    // An unlimited deadline hands out nonzero slices forever, so the loop below would never end.
    if (deadline.Unlimited())
        return;
    for (auto slice = deadline.Slice(); slice.count() != 0; slice = deadline.Slice())
        std::this_thread::sleep_for(slice);
}

void SleepMs(uint32_t ms)
{
    // One clock serves the whole sleep, so it must stay alive until the sleep returns, even if
    // another is installed meanwhile.
    Clock& c = GetClock();
    const uint64_t deadline = c.NowMs() + ms;
    for (;;) {
        const uint64_t now = c.NowMs();
        if (now >= deadline)
            return;
        std::this_thread::sleep_for(c.RealSlice(deadline - now));
    }
}

} // namespace plat
