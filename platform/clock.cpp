#include "platform/clock.h"

#include <thread>

namespace plat {

namespace {
SystemClock g_system;
std::atomic<Clock*> g_clock{nullptr};
} // namespace

uint64_t SystemClock::NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

std::chrono::nanoseconds SystemClock::RealSlice(uint64_t ms)
{
    return std::chrono::milliseconds(ms);
}

ScaledClock::ScaledClock(uint32_t factor, uint64_t startMs)
    : m_factor(factor == 0 ? 1 : factor), m_startMs(startMs), m_origin(std::chrono::steady_clock::now())
{
}

uint64_t ScaledClock::NowMs()
{
    auto real = std::chrono::steady_clock::now() - m_origin;
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(real).count();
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

void SleepMs(uint32_t ms)
{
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
