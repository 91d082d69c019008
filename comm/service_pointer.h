// Process-wide pointers to an open service on which background threads call hooks: pPrtSO, the open
// printer service, and pDrawerSO, the open cash drawer service. The unsolicited-status thread calls
// the printer's and the drawer's status hooks through them.
//
// Lifetime: a service sets the pointer at its open and clears it at its close (only when it still
// points to that service). Clear returns after every hook call that reached the service has ended,
// so a service that has cleared its pointer is never reached again. A hook may itself clear the
// pointer it was called through. A service whose hook waits for the application (an error event
// that waits for its answer) releases that wait before it clears the pointer.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

class SO_DeviceCommon;

class CServicePointer {
public:
    constexpr CServicePointer() = default;
    CServicePointer(const CServicePointer&) = delete;
    CServicePointer& operator=(const CServicePointer&) = delete;

    void Set(SO_DeviceCommon* service);
    // Empties the pointer when it points to `service` (false when it points elsewhere), then waits
    // until no hook call made through this pointer is inside `service` any more.
    bool Clear(SO_DeviceCommon* service);
    // The service it points to now (for traces and tests: the answer may be stale at once).
    SO_DeviceCommon* Peek();

    // Calls fn(service) when a service is set; it cannot be cleared away meanwhile. False when empty.
    template <class F>
    bool Call(F&& fn)
    {
        InCall call(*this);
        if (!call.service)
            return false;
        fn(call.service);
        return true;
    }

private:
    // One hook call in flight: listed in its pointer (under m_lock) and on its thread's stack.
    struct InCall {
        explicit InCall(CServicePointer& p);
        ~InCall();
        CServicePointer* pointer;
        SO_DeviceCommon* service = nullptr; // null: the pointer was empty, nothing listed
        InCall* outer;                      // the thread's enclosing call
        InCall* next = nullptr;             // the pointer's list
        InCall* prev = nullptr;
    };

    std::mutex m_lock; // m_service and the list of calls
    SO_DeviceCommon* m_service = nullptr;
    InCall* m_inFlight = nullptr;
    std::atomic<uint32_t> m_ended{0}; // counts ended calls; Clear waits on it
};

extern CServicePointer pPrtSO;    // the open printer service (set by its open, cleared by its close)
extern CServicePointer pDrawerSO; // the current cash drawer service (likewise)
