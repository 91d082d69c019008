/*
 * Keeps the list of open services and tells services of one channel about each other through their
 * callbacks. Public calls on the list go through Enter and Leave, which pair the mutex with the id
 * of the thread holding it, so that a call from inside a callback is turned away instead of
 * blocking on itself. The trace has a lock of its own and is fetched before the mutex is taken.
 */
#include "comm/nexus.h"

#include "comm/SO_DeviceCommon.h"
#include "core/trace.h"

#include <algorithm>

void CNexus::SetTrace(std::shared_ptr<COposTrace> trace)
{
    std::lock_guard lock(m_TraceLock);
    m_pTrace = std::move(trace);
}

std::shared_ptr<COposTrace> CNexus::CurrentTrace()
{
    std::lock_guard lock(m_TraceLock);
    return m_pTrace;
}

bool CNexus::Enter(const char* what, COposTrace* trace, int line)
{
    // Safe to read without the mutex: only this thread stores its own id, so a match proves that
    // it is inside, and another thread's id merely leads to the normal wait.
    if (m_Holder.load() == std::this_thread::get_id()) {
        Trace(trace, T_Nexus, 1, " CNexus         [%9ld] : %s refused inside a peer callback\n", line, what);
        return false;
    }
    m_Mutex.lock();
    m_Holder.store(std::this_thread::get_id());
    return true;
}

void CNexus::Leave()
{
    // Cleared before unlocking; afterwards it could wipe the id just stored by the next holder.
    m_Holder.store(std::thread::id());
    m_Mutex.unlock();
}

void CNexus::Register(SO_DeviceCommon* service, std::list<SO_DeviceCommon*>* peers)
{
    const auto trace = CurrentTrace();
    COposTrace* const t = trace.get();
    Trace(t, T_Nexus, 1000, "+CNexus         [%9ld] ::Register %s\n", __LINE__, service->m_DeviceName);
    if (Enter("Register", t, __LINE__)) {
        peers->clear();
        m_Services.remove(service); // registered again: linked afresh, never its own peer
        for (SO_DeviceCommon* r : m_Services) {
            if (r->CommChannel != service->CommChannel)
                continue;
            Trace(t, T_Nexus, 1000,
                  " CNexus         [%9ld] : Register DeviceName: %s, OPOS Service name: %s\n", __LINE__,
                  service->m_DeviceName, service->m_ServiceName);
            peers->push_back(r);
            if (service->m_pLinkCallback)
                service->m_pLinkCallback(r, service);
        }
        m_Services.push_back(service);
        // The second pass starts once the service is in the registry and its peer list is
        // complete.
        for (SO_DeviceCommon* r : *peers)
            if (r->m_pLinkCallback)
                r->m_pLinkCallback(service, r);
        Leave();
    }
    Trace(t, T_Nexus, 1000, "-CNexus         [%9ld] ::Register %s\n", __LINE__, service->m_DeviceName);
}

void CNexus::UnRegister(SO_DeviceCommon* service)
{
    const auto trace = CurrentTrace();
    COposTrace* const t = trace.get();
    Trace(t, T_Nexus, 1000, "+CNexus         [%9ld] ::UnRegister %s\n", __LINE__, service->m_DeviceName);
    if (Enter("UnRegister", t, __LINE__)) {
        // Removed first, so the service gets no unlink callback about itself.
        m_Services.remove(service);
        for (SO_DeviceCommon* r : m_Services) {
            if (!r->m_pUnlinkCallback)
                continue;
            r->m_pUnlinkCallback(service, r);
            Trace(t, T_Nexus, 1000, " CNexus         [%9ld] ::UnRegister %s\n", __LINE__, service->m_DeviceName);
        }
        Leave();
    }
    Trace(t, T_Nexus, 1000, "-CNexus         [%9ld] ::UnRegister\n", __LINE__);
}

bool CNexus::IsRegistered(const SO_DeviceCommon* service)
{
    // Inside a callback the answer is false even for a registered service.
    if (!Enter("IsRegistered", CurrentTrace().get(), __LINE__))
        return false;
    const bool found = std::find(m_Services.begin(), m_Services.end(), service) != m_Services.end();
    Leave();
    return found;
}

std::string CNexus::DumpPeers(const char* name, int32_t number)
{
    std::string text = plat::Format("%s:%d-->[ ", name, number);
    // When refused, the text still comes back, with empty brackets.
    if (Enter("DumpPeers", CurrentTrace().get(), __LINE__)) {
        for (const SO_DeviceCommon* r : m_Services)
            text += plat::Format("%s\\%s, ", r->m_ServiceName, r->m_DeviceName);
        Leave();
    }
    text += " ]\n";
    return text;
}

CNexus& GetNexus()
{
    static CNexus nexus;
    return nexus;
}
