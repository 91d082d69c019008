// Monotonic time for the whole library. Every tick, sleep and timed wait goes through the current
// Clock, so that tests can replace it and a two-minute wait runs in milliseconds.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace plat {

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic milliseconds since an arbitrary origin.
    virtual uint64_t NowMs() = 0;
    // How long a waiter may block in real time when `ms` of this clock's time should pass.
    // The waiter checks NowMs() again afterwards, so a shorter slice is always safe.
    virtual std::chrono::nanoseconds RealSlice(uint64_t ms) = 0;
    // The same time in microseconds, for waits that end at an exact point (Deadline::Exact); a
    // clock that counts whole milliseconds answers NowMs() * 1000.
    virtual uint64_t NowUs() { return NowMs() * 1000u; }
    // RealSlice for `us` microseconds of this clock's time.
    virtual std::chrono::nanoseconds RealSliceUs(uint64_t us) { return RealSlice((us + 999u) / 1000u); }
};

// The real monotonic clock.
class SystemClock final : public Clock {
public:
    uint64_t NowMs() override;
    std::chrono::nanoseconds RealSlice(uint64_t ms) override;
    uint64_t NowUs() override;
    std::chrono::nanoseconds RealSliceUs(uint64_t us) override;
};

// Runs `factor` times faster than real time (factor 1000: a 120 s wait takes 120 ms).
class ScaledClock final : public Clock {
public:
    explicit ScaledClock(uint32_t factor, uint64_t startMs = 0);
    uint64_t NowMs() override;
    std::chrono::nanoseconds RealSlice(uint64_t ms) override;

private:
    uint32_t m_factor;
    uint64_t m_startMs;
    std::chrono::steady_clock::time_point m_origin;
};

// Stands still until the test calls Advance; waiters poll it every millisecond of real time.
class ManualClock final : public Clock {
public:
    explicit ManualClock(uint64_t startMs = 0) : m_now(startMs) {}
    uint64_t NowMs() override;
    std::chrono::nanoseconds RealSlice(uint64_t ms) override;
    void Advance(uint64_t ms);
    void Set(uint64_t ms);

private:
    std::atomic<uint64_t> m_now;
};

// The clock in use; SetClock(nullptr) restores the system clock. The caller keeps the clock alive
// while it is installed.
Clock& GetClock();
void SetClock(Clock* clock);

// Installs a clock for the lifetime of the guard (tests).
class ScopedClock {
public:
    explicit ScopedClock(Clock& c) { SetClock(&c); }
    ~ScopedClock() { SetClock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

// 32-bit millisecond tick counter of the current clock; it wraps after 2^32 ms.
uint32_t TickCount32();

// Milliseconds from `from` to `to` on the wrapping tick counter, read as signed.
inline int32_t TickDiff(uint32_t to, uint32_t from) { return static_cast<int32_t>(to - from); }

// True once `now` has reached `start + timeout` (wrap-safe).
inline bool TickExpired(uint32_t start, uint32_t timeout, uint32_t now)
{
    return TickDiff(start + timeout, now) < 0;
}

// Sleeps `ms` milliseconds of the current clock (not interruptible; threads sleep on their stop
// event instead).
void SleepMs(uint32_t ms);

} // namespace plat
