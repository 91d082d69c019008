// CPrinterStatus: the printer's status and events. It owns the status byte and the one before it,
// the status properties (CoverOpen, RecEmpty, RecNearEnd, SlpEmpty, SlpNearEnd), the marks of the
// StatusUpdateEvents already raised, the offline flag, what State follows from (an ErrorEvent
// awaiting the application's answer, a job in the send thread's hands), ErrorString, the deferred
// events and the error recovery's locks. Its step (SetFireEvent) brings the properties and marks in
// step with the status byte and raises the events the rules decide (DevPrt/StatusEvents.h).
//
// What it needs of the printer it asks through IPrinterStatusHost: the rules' inputs, raising an
// event, whether delivery is blocked, the trace. The journal properties and the slip's line count,
// which the rules also read and write, are the printer's properties (DevPrt/PrinterProperties.h).
//
// Threads: the application's thread, the printer's send, status timer and watchdog threads and the
// base's status threads all read the status byte and the properties (atomics) and run the step.
// Locks, in their order: m_statusLock (one step at a time: marks, properties and the previous status
// byte change together), then m_deferredEventLock inside m_deferredEvents (every status-update and
// output-complete event goes through it, so that none overtakes one deferred before it), then the
// event-list lock inside the event operations, which only queue and post while it is held.
// m_errorTextLock is taken alone. ClearPrinterErrorLock comes before the process-wide
// ClearingGuard and is let go before waiting.
#pragma once

#include "DevPrt/DeferredEvents.h"
#include "platform/critsec.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class CPrinterStatus {
public:
    CPrinterStatus() = default;
    CPrinterStatus(const CPrinterStatus&) = delete;
    CPrinterStatus& operator=(const CPrinterStatus&) = delete;

    std::atomic<uint8_t> m_myPrtStatus{0};
    std::atomic<uint8_t> m_myPrevPrtStatus{0};
    std::atomic<int32_t> m_myPrintStatus{0};
    std::atomic<int32_t> m_mySUE_Cover{0};
    std::atomic<int32_t> m_mySUE_Receipt{0};
    std::atomic<int32_t> m_mySUE_Slip{0};
    std::atomic<int32_t> m_myLastSlipSUE{-1};
    std::atomic<int32_t> m_CoverOpen{0};  // CoverOpen
    std::atomic<int32_t> m_RecEmpty{0};   // RecEmpty
    std::atomic<int32_t> m_RecNearEnd{0}; // RecNearEnd
    std::atomic<int32_t> m_SlpEmpty{0};   // SlpEmpty
    std::atomic<int32_t> m_SlpNearEnd{0}; // SlpNearEnd
    std::atomic<int32_t> m_myOfflineFlag{0};
    // What State follows from while the service is open (UpdateState): an ErrorEvent of the send
    // thread awaits the application's answer; the send thread holds a job.
    std::atomic<int32_t> m_errorAwaitingAnswer{0};
    std::atomic<int32_t> m_jobInHand{0};
    // The deferred status-update (kind 0) and output-complete (kind 1) events, with their lock.
    CDeferredEvents m_deferredEvents;
    plat::CriticalSection ClearPrinterErrorLock; // error recovery
    std::mutex m_statusLock; // SetFireEvent's marks, properties and m_myPrevPrtStatus; before m_deferredEventLock

    mutable std::mutex m_errorTextLock; // ErrorString
    std::string ErrorString;
};
