// CNexus: the process-wide registry of the open device services. The services of one physical device
// (a printer with its cash drawers, MICR reader and check scanner) register at open and are linked,
// through their link callbacks, with every registered service of the same channel (CommChannel); each
// unregisters itself at close, and the unlink callbacks of the remaining services decide whether it
// was their peer.
//
// Threads: Register and UnRegister may be called from any thread. They hold the registry's mutex
// while they call the callbacks; a callback must not register or unregister (a call that comes from
// inside a callback is refused, changing nothing, and traced instead of deadlocking) and must not wait
// for another thread that does. A service's peer list and remembered peers are changed only by the
// callbacks, under the registry's mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class COposTrace;
class SO_DeviceCommon;

class CNexus {
public:
    CNexus() = default;
    CNexus(const CNexus&) = delete;
    CNexus& operator=(const CNexus&) = delete;

    // The trace the registry writes to (topic 36): the trace of the service opened last. Shared, so
    // that it stays valid after that service is gone; nothing is traced while none was given.
    void SetTrace(std::shared_ptr<COposTrace> trace);

    // Appends `service` to the registry and links it with the services of its channel registered
    // before it: `*peers` is emptied and receives them in registration order, the service's link
    // callback is called with (earlier peer, service) for each, then each peer's with (service, peer).
    // A service registered already is taken out first (it is never its own peer).
    void Register(SO_DeviceCommon* service, std::list<SO_DeviceCommon*>* peers);
    // Removes every entry of `service`, then calls the unlink callback of every remaining service,
    // whatever its channel, with (service, remaining service).
    void UnRegister(SO_DeviceCommon* service);
    bool IsRegistered(const SO_DeviceCommon* service);

    // "<name>:<number>-->[ class\device, ... ]": a dump of the registered services (for diagnostics).
    std::string DumpPeers(const char* name, int32_t number);

private:
    std::shared_ptr<COposTrace> CurrentTrace();
    // Takes the mutex unless the calling thread holds it already (a callback re-entering); false then.
    bool Enter(const char* what, COposTrace* trace, int line);
    void Leave();

    std::mutex m_Mutex;                             // guards m_Services
    std::atomic<std::thread::id> m_Holder{};        // the thread inside the mutex
    std::list<SO_DeviceCommon*> m_Services;         // in registration order
    std::mutex m_TraceLock;                         // guards m_pTrace
    std::shared_ptr<COposTrace> m_pTrace;
};

// The registry of this process, made on first use and destroyed when the process ends.
CNexus& GetNexus();
