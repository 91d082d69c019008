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
// m_errorTextLock and m_stateLock are taken alone. ClearPrinterErrorLock comes before the process-wide
// ClearingGuard and is let go before waiting.
#pragma once

#include "DevPrt/DeferredEvents.h"
#include "DevPrt/StatusEvents.h"
#include "platform/critsec.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class COposTrace;
struct PrinterProperties;

// What the status component asks of its printer.
class IPrinterStatusHost {
public:
    // What decides the rules besides the two status bytes, as it stands now (printer type, the
    // options read at open, the capabilities, whether the first status is being reported).
    virtual prtevents::StatusRules CurrentStatusRules() const = 0;
    // Called at the end of every step, under m_statusLock: the first status is reported, and an
    // automatic-status error is over once the cover is closed and the receipt has paper.
    virtual void StatusStepEnded() = 0;
    // True while events must wait (frozen, or another event being queued).
    virtual bool EventDeliveryBlocked() const = 0;
    // Raises a status update (kind 0) or an output completion (kind 1) now. Runs under
    // m_deferredEventLock: it only queues and posts.
    virtual void RaiseDeferredKind(const CDeferredEvents::Event& event, int32_t useEvent) = 0;
    // The printer's trace and the tag that ends each of its lines.
    virtual COposTrace* StatusTrace() const = 0;
    virtual const char* StatusTag() const = 0;

protected:
    ~IPrinterStatusHost() = default;
};

class CPrinterStatus {
public:
    CPrinterStatus(IPrinterStatusHost& host, PrinterProperties& props) : m_host(host), m_props(props) {}
    CPrinterStatus(const CPrinterStatus&) = delete;
    CPrinterStatus& operator=(const CPrinterStatus&) = delete;

    // Brings the status properties and marks in step with m_myPrtStatus and raises a
    // StatusUpdateEvent for each change (wait 0; `useEvent` passed on), then the events deferred
    // meanwhile. One step under m_statusLock, so that the threads that call it never raise one
    // change twice or lose one.
    void SetFireEvent(int32_t useEvent);
    // One slip line printed after near end (the rules read the count).
    void CountSlipLine();

    // Appends a deferred event (kind 0 status update, 1 output complete): 0, or 1 when it was lost.
    int32_t PushDeferredEvent(int32_t kind, int32_t value);
    // Raises an event of the deferred kinds in order: deferred while delivery is blocked, and behind
    // every event deferred before it.
    void RaiseInOrder(int32_t kind, int32_t value, int32_t useEvent);
    // Raises the deferred events in their order unless delivery is blocked.
    void FireDeferredEvents();
    // Drops the deferred output-complete events (an output clear); status updates stay, in order.
    void DropDeferredOutputComplete() { m_deferredEvents.DropOutputComplete(); }
    bool HasDeferredEvents() const { return !m_deferredEvents.Empty(); }

    // Sets `state` from what is true while the service is open: ERROR while an ErrorEvent awaits
    // the application's answer, BUSY while the send thread holds a job or a printer error is being
    // cleared, else IDLE. A closed service stays closed. One update at a time, so that an update
    // from counts read before another thread changed them never stands last.
    void UpdateState(std::atomic<int32_t>& state) const;

    // ErrorString, read and written by several threads.
    std::string ErrorText() const;
    void SetErrorText(const std::string& text);

    // Lets only one thread of the process at a time clear a printer's error (never destroyed).
    static plat::CriticalSection& ClearingGuard();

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
    // What State follows from while the service is open (UpdateState): ErrorEvents of the send
    // thread and the watchdog that await the application's answer (a count); the send thread holds
    // a job; clearings of a printer error under way (ClearPrinterError, a count: any thread runs it).
    std::atomic<int32_t> m_errorAwaitingAnswer{0};
    std::atomic<int32_t> m_jobInHand{0};
    std::atomic<int32_t> m_clearingsUnderWay{0};
    // The deferred status-update (kind 0) and output-complete (kind 1) events, with their lock.
    CDeferredEvents m_deferredEvents;
    plat::CriticalSection ClearPrinterErrorLock; // error recovery
    std::mutex m_statusLock; // SetFireEvent's marks, properties and m_myPrevPrtStatus; before m_deferredEventLock

private:
    IPrinterStatusHost& m_host;
    PrinterProperties& m_props;
    mutable std::mutex m_errorTextLock; // ErrorString
    mutable std::mutex m_stateLock;     // UpdateState; taken alone
    std::string ErrorString;
};
