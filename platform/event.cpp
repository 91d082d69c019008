#include "platform/event.h"

#include <algorithm>
#include <condition_variable>

namespace plat {

// Each blocked WaitAny registers one of these with every event it waits for; Set wakes them all and
// each waiter looks at its events again (the first to look consumes an auto-reset event).
struct Event::Waiter
{
    std::mutex mutex;
    std::condition_variable cv;
    bool woken = false;
};

Event::Event(Kind kind, bool initiallySet) : m_manual(kind == kManualReset), m_set(initiallySet) {}

void Event::Set()
{
    std::lock_guard lock(m_mutex);
    m_set = true;
    for (Waiter* w : m_waiters) { // lock order: event, then waiter
        std::lock_guard wl(w->mutex);
        w->woken = true;
        w->cv.notify_one();
    }
}

void Event::Reset()
{
    std::lock_guard lock(m_mutex);
    m_set = false;
}

bool Event::TakeLocked()
{
    if (!m_set)
        return false;
    if (!m_manual)
        m_set = false;
    return true;
}

bool Event::Wait(int32_t ms)
{
    Event* self = this;
    return WaitAny(std::span<Event* const>(&self, 1), ms) == 0;
}

int WaitAny(std::span<Event* const> events, int32_t ms)
{
    return WaitAnyUntil(events, Deadline(ms));
}

int WaitAnyUntil(std::initializer_list<Event*> events, uint64_t endMs)
{
    return WaitAnyUntil(std::span<Event* const>(events.begin(), events.size()), Deadline::At(endMs));
}

int WaitAnyUntil(std::span<Event* const> events, const Deadline& deadline)
{
    if (events.empty() || std::find(events.begin(), events.end(), nullptr) != events.end())
        return kWaitFailed;

    auto takeFirst = [&]() -> int {
        for (size_t i = 0; i < events.size(); ++i) {
            std::lock_guard lock(events[i]->m_mutex);
            if (events[i]->TakeLocked())
                return static_cast<int>(i);
        }
        return kWaitTimeout;
    };

    int index = takeFirst();
    if (index != kWaitTimeout || deadline.Expired())
        return index;

    Event::Waiter waiter;
    for (Event* e : events) {
        std::lock_guard lock(e->m_mutex);
        e->m_waiters.push_back(&waiter);
    }
    // Registered before looking, so a Set after the look below always wakes us.
    for (;;) {
        index = takeFirst();
        if (index != kWaitTimeout || deadline.Expired())
            break;
        std::unique_lock wl(waiter.mutex);
        if (deadline.Unlimited())
            waiter.cv.wait(wl, [&] { return waiter.woken; });
        else
            waiter.cv.wait_for(wl, deadline.Slice(), [&] { return waiter.woken; });
        waiter.woken = false;
    }
    for (Event* e : events) {
        std::lock_guard lock(e->m_mutex);
        auto& ws = e->m_waiters;
        ws.erase(std::find(ws.begin(), ws.end(), &waiter));
    }
    return index;
}

} // namespace plat
