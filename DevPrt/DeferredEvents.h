// CDeferredEvents: the printer's deferred events, the status updates (kind 0) and output completions
// (kind 1) that wait while event delivery is blocked, in the order they were raised. It owns the list
// and its lock, m_deferredEventLock: every status-update and output-complete event the printer
// raises goes through that lock, so that none overtakes one deferred before it.
//
// Locks: m_deferredEventLock comes after the printer's m_statusLock and m_clearLock and may be taken
// under the port's lock; the printer's event operations run under it, and they only queue and post.
#pragma once

#include "comm/buffers.h"
#include "platform/critsec.h"

#include <cstdint>
#include <deque>
#include <vector>

class CDeferredEvents {
public:
    static constexpr int32_t kStatus = 0;
    static constexpr int32_t kOutputComplete = 1;
    struct Event {
        int32_t kind;
        int32_t value;
    };
    enum class Outcome { kRaised, kDeferred, kLost };

    // Appends an event at the tail: false when no memory was left for it (the event is lost).
    bool Push(int32_t kind, int32_t value);

    // Appends the event when `blocked()` or when events wait already, else raises it at once with
    // `raise(event)`, both under the lock.
    template <class Blocked, class Raise> Outcome RaiseOrDefer(const Event& event, Blocked&& blocked, Raise&& raise)
    {
        CCritSecLock lock(&m_deferredEventLock, "RaiseInOrder", __LINE__);
        if (blocked() || !m_events.empty())
            return Append(event) ? Outcome::kDeferred : Outcome::kLost;
        raise(event);
        return Outcome::kRaised;
    }

    // Raises the waiting events from the head with `raise(event)`, under the lock, until none is
    // left or `blocked()`.
    template <class Blocked, class Raise> void Replay(Blocked&& blocked, Raise&& raise)
    {
        CCritSecLock lock(&m_deferredEventLock, "FireDeferredEvents", __LINE__);
        while (!m_events.empty() && !blocked()) {
            const Event e = m_events.front();
            m_events.pop_front();
            raise(e);
        }
    }

    // Drops the waiting output completions (an output clear); status updates stay, in order.
    void DropOutputComplete();
    bool Empty() const;
    // A copy of the waiting events, head first.
    std::vector<Event> Snapshot() const;

private:
    bool Append(const Event& event);

    mutable plat::CriticalSection m_deferredEventLock; // the list below
    std::deque<Event> m_events;
};
