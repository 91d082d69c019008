/*
 * Appends, purges and inspects a list whose events enter at the tail and leave at the head. Each
 * public method takes the list's lock itself; Append takes none and relies on its caller, Push or
 * RaiseOrDefer, to hold it.
 */
#include "DevPrt/DeferredEvents.h"

#include <algorithm>
#include <new>

bool CDeferredEvents::Append(const Event& event)
{
    // Running out of memory becomes a false return, which RaiseOrDefer reports as kLost.
    try {
        m_events.push_back(event);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CDeferredEvents::Push(int32_t kind, int32_t value)
{
    CCritSecLock lock(&m_deferredEventLock, "PushDeferredEvent", __LINE__);
    return Append({kind, value});
}

void CDeferredEvents::DropOutputComplete()
{
    CCritSecLock lock(&m_deferredEventLock, "DropDeferredOutputComplete", __LINE__);
    m_events.erase(std::remove_if(m_events.begin(), m_events.end(),
                                  [](const Event& e) { return e.kind == kOutputComplete; }),
                   m_events.end());
}

bool CDeferredEvents::Empty() const
{
    CCritSecLock lock(&m_deferredEventLock, "HasDeferredEvents", __LINE__);
    return m_events.empty();
}

std::vector<CDeferredEvents::Event> CDeferredEvents::Snapshot() const
{
    CCritSecLock lock(&m_deferredEventLock, __func__, __LINE__);
    return {m_events.begin(), m_events.end()};
}
