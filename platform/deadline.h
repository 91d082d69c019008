// The end of a timed wait on the current clock (platform/clock.h). Every wait of the platform layer
// takes milliseconds, a negative value meaning no limit, and blocks in slices of real time that the
// clock hands out, looking at the clock again after each, so that a test clock can make a two-minute
// wait short (ScaledClock) or end it when the test advances time (ManualClock). The clock counts
// whole milliseconds, so a wait of n ms ends after between n - 1 and n ms of the clock's time.
#pragma once

#include "platform/clock.h"

#include <chrono>
#include <cstdint>

namespace plat {

// No limit for any timed wait.
constexpr int32_t kWaitForever = -1;

class Deadline
{
  public:
    explicit Deadline(int32_t ms)
        : m_clock(GetClock()), m_unlimited(ms < 0),
          m_end(m_unlimited ? 0 : m_clock.NowMs() + static_cast<uint64_t>(ms))
    {
    }

    // Ends when the clock reaches `endMs` (a time of NowMs), however late the wait begins: a loop
    // that steps to a time it published waits for that time, not for a span measured again.
    static Deadline At(uint64_t endMs) { return Deadline(endMs, true); }

    bool Unlimited() const { return m_unlimited; }
    bool Expired() const { return !m_unlimited && m_clock.NowMs() >= m_end; }

    // Real time to block before looking again: at most `cap`, zero once the deadline has passed.
    std::chrono::nanoseconds Slice(std::chrono::nanoseconds cap = std::chrono::hours(1)) const
    {
        if (m_unlimited)
            return cap;
        const uint64_t now = m_clock.NowMs();
        if (now >= m_end)
            return std::chrono::nanoseconds(0);
        const auto real = m_clock.RealSlice(m_end - now);
        return real < cap ? real : cap;
    }

  private:
    Deadline(uint64_t endMs, bool) : m_clock(GetClock()), m_unlimited(false), m_end(endMs) {}

    Clock& m_clock;
    bool m_unlimited;
    uint64_t m_end;
};

// A caller's time-out as a deadline for everything the calling thread does on its behalf: while a
// CallDeadline lives, every wait and exchange that asks (Bound, RemainingMs, Passed) ends by it, so
// that a call answers within its time-out plus at most the exchange that was under way. Scopes nest;
// an inner scope never reaches past the outer one. A negative time-out adds no limit of its own.
class CallDeadline
{
  public:
    explicit CallDeadline(int32_t ms);
    ~CallDeadline();
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;

    // True while a deadline covers the calling thread.
    static bool Active();
    // Clock milliseconds left until the calling thread's deadline (0 once it passed); INT64_MAX when
    // none covers it.
    static int64_t RemainingMs();
    static bool Passed() { return RemainingMs() == 0; }
    // `ms` (negative: no limit) cut to what is left of the deadline.
    static int32_t Bound(int32_t ms);

  private:
    uint64_t m_previous;
};

} // namespace plat
