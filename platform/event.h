// Events inside one process: auto-reset (a successful wait consumes the signal, so one waiter is
// released per Set) and manual-reset (stays set until Reset, releasing every waiter).
//
// Contract:
// - Wait and WaitAny take milliseconds of the current clock, a negative value meaning no limit
//   (platform/deadline.h); 0 only looks.
// - WaitAny answers the lowest index among the events it finds set, and consumes only that event
//   (when it is auto-reset); the others keep their state.
// - An event must outlive every wait on it (hold it in a shared_ptr or a handle when threads share
//   it). Set and Reset may be called from any thread, also while others wait.
#pragma once

#include "platform/deadline.h"
#include "platform/handle.h"

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <vector>

namespace plat {

// Results of WaitAny besides an index.
constexpr int kWaitTimeout = -1;
constexpr int kWaitFailed = -2; // no events, or a null one among them

class Event final : public HandleObject
{
  public:
    enum Kind { kAutoReset, kManualReset };

    explicit Event(Kind kind, bool initiallySet = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // True when the event was (or became) set in time; an auto-reset event is then reset.
    bool Wait(int32_t ms);

    struct Waiter; // a thread blocked in WaitAny (event.cpp)

  private:
    friend int WaitAnyUntil(std::span<Event* const> events, const Deadline& deadline);
    bool TakeLocked();

    std::mutex m_mutex;
    const bool m_manual;
    bool m_set;
    std::vector<Waiter*> m_waiters;
};

// Waits until one of `events` is set. Answers the lowest index of a set event, kWaitTimeout, or
// kWaitFailed.
int WaitAny(std::span<Event* const> events, int32_t ms);
inline int WaitAny(std::initializer_list<Event*> events, int32_t ms)
{
    return WaitAny(std::span<Event* const>(events.begin(), events.size()), ms);
}
// The same until the clock reads `endMs` (Deadline::At); only looks once that time has come.
int WaitAnyUntil(std::span<Event* const> events, const Deadline& deadline);
int WaitAnyUntil(std::initializer_list<Event*> events, uint64_t endMs);

} // namespace plat
