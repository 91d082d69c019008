/*
 * Tracks hook calls by InCall records, linked into the pointer's list and into a chain per thread.
 * Clear first empties the pointer, so that new calls find no service, then sleeps on the count of
 * ended calls. It returns once no other thread's call into that service is listed.
 */
#include "comm/service_pointer.h"

constinit CServicePointer pPrtSO;
constinit CServicePointer pDrawerSO;

namespace {
// The innermost hook call of the current thread (a CServicePointer::InCall).
thread_local void* t_innermost = nullptr;
} // namespace

CServicePointer::InCall::InCall(CServicePointer& p) : pointer(&p), outer(static_cast<InCall*>(t_innermost))
{
    // Reading the service and listing the call under one lock leaves Clear no gap: it sees the
    // call, or the call sees null.
    std::lock_guard lock(p.m_lock);
    service = p.m_service;
    if (!service)
        return;
    next = p.m_inFlight;
    if (next)
        next->prev = this;
    p.m_inFlight = this;
    t_innermost = this;
}

CServicePointer::InCall::~InCall()
{
    if (!service)
        return;
    t_innermost = outer;
    {
        std::lock_guard lock(pointer->m_lock);
        (prev ? prev->next : pointer->m_inFlight) = next;
        if (next)
            next->prev = prev;
    }
    // Counted after unlisting, so a Clear woken here no longer finds this call.
    pointer->m_ended.fetch_add(1);
    pointer->m_ended.notify_all();
}

void CServicePointer::Set(SO_DeviceCommon* service)
{
    std::lock_guard lock(m_lock);
    m_service = service;
}

SO_DeviceCommon* CServicePointer::Peek()
{
    std::lock_guard lock(m_lock);
    return m_service;
}

bool CServicePointer::Clear(SO_DeviceCommon* service)
{
    bool cleared = false;
    for (;;) {
        uint32_t ended;
        {
            std::lock_guard lock(m_lock);
            if (service && m_service == service) {
                m_service = nullptr;
                cleared = true;
            }
            // Calls of this thread (a hook clearing its own pointer) end only after we return.
            int32_t others = 0;
            for (InCall* c = m_inFlight; c; c = c->next)
                if (c->service == service)
                    ++others;
            // With three calls listed, one of them ours, two are waited for.
            for (auto* c = static_cast<InCall*>(t_innermost); c; c = c->outer)
                if (c->pointer == this && c->service == service)
                    --others;
            if (others <= 0)
                return cleared;
            // Read under the lock: a call that ends later changes the count, and the wait returns
            // at once.
            ended = m_ended.load();
        }
        m_ended.wait(ended);
    }
}
