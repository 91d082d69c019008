// SO_DeviceCommon: the base of the four device services (POS printer, cash drawer, MICR, check
// scanner). It fixes the order of the virtual operations through which the interface layer drives a
// service, holds the state every service shares (channel, port settings, result codes, power
// reporting, event queue fields, unsolicited-status and power-watch fields, peers, trace), reads the
// port settings of a device entry (ConfigCom), and offers the port operations through which a service
// talks to its device over the shared port of its channel.
//
// Threads: any thread may call the port operations. An exchange that needs the device to itself takes
// the per-port named mutex "KRVOPOS_CommMC<port number>" first (LockCom; re-entrant for its owner
// thread, shared by every service and process that uses the port), then each port operation takes the
// port's own lock. Flags and values that other threads read are atomics.
//
// Lifetime: a service is destroyed through its own type (the destructor is protected and not
// virtual); the services close their ports, threads and events before their destructor ends here.
#pragma once

#include "comm/channel_kinds.h"
#include "comm/test_hooks.h"
#include "core/config_names.h"
#include "core/event_queue.h"
#include "core/trace.h"
#include "platform/registry.h"
#include "platform/serial.h"
#include "platform/thread.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class OPOS_SharedComPort;
class CRequestBlock;      // a request of the check scanner service

namespace plat {
class Event;
class NamedMutex;
class NamedSemaphore;
} // namespace plat

// Channels 0 to 31 (per-channel mutex handles, per-channel counts).
constexpr int32_t kMaxCommChannels = 32;

// Extended results of ConfigCom (result and ResultCode 104, OPOS_E_NOSERVICE).
constexpr int32_t kConfigNoValue = 0x1000;       // Protocol, Port, Baudrate or Parity missing
constexpr int32_t kConfigBadPort = 0x1002;       // not "COM1" to "COM256"
constexpr int32_t kConfigBadBaudrate = 0x1003;
constexpr int32_t kConfigBadParity = 0x1004;
constexpr int32_t kConfigBadProtocol = 0x1005;

// Process-wide values set by ConfigCom besides g_UsbType (comm/channel_kinds.h).
// The error delay (stored, used nowhere else).
int32_t GetErrorDelay();
// The protocol text of the last service configured ("" before any), for the statistics.
std::string GetLastProtocolText();

class SO_DeviceCommon {
public:
    // Called by the peer registry: (other service, own service).
    using PeerCallback = void (*)(SO_DeviceCommon* other, SO_DeviceCommon* own);

    explicit SO_DeviceCommon(std::shared_ptr<COposTrace> trace);
    SO_DeviceCommon(const SO_DeviceCommon&) = delete;
    SO_DeviceCommon& operator=(const SO_DeviceCommon&) = delete;

    // ---- virtual operations, in slot order

    // 0-12: every service supplies them.
    virtual int32_t OpenService(const char* deviceClass, const char* deviceName) = 0; // 0
    virtual int32_t Close() = 0;                                                      // 1
    virtual int32_t Claim(int32_t timeoutMs) = 0;                                     // 2
    virtual int32_t Release() = 0;                                                    // 3
    virtual int32_t CheckHealth(int32_t level) = 0;                                   // 4
    virtual int32_t COFreezeEvents(int32_t freeze) = 0;                               // 5
    virtual int32_t ClearInput() = 0;                                                 // 6
    virtual int32_t ClearOutput() = 0;                                                // 7
    // The text may be changed in place, and its length with it.
    virtual int32_t DirectIO(int32_t command, int32_t* pData, char* text, int32_t* pLength) = 0; // 8
    // Property accessors leave their outcome in ResultCode.
    virtual void SetPropertyNumber(int32_t index, int32_t value) = 0;                 // 9
    virtual void SetPropertyString(int32_t index, const char* text, int32_t length) = 0; // 10
    virtual void GetPropertyNumber(int32_t index, int32_t* value) = 0;                // 11
    // In: *pLength is the buffer's size; out: the length written, its terminator included.
    virtual void GetPropertyString(int32_t index, char* buffer, int32_t* pLength) = 0; // 12

    // 13-25: base behaviour; services override 15 to 25 as they need.
    // PowerNotify (13) is handled here; any other index goes to SetPropertyNumber, with the
    // power follow-up of DeviceEnabled (3).
    virtual void SetPropertyNumber_Common(int32_t index, int32_t value); // 13
    // PowerNotify (13), PowerState (14) and CapPowerReporting (501) are answered here; any other
    // index by GetPropertyNumber.
    virtual void GetPropertyNumber_Common(int32_t index, int32_t* value); // 14
    virtual void OnPowerStateChanged() {}                                // 15
    virtual void OnPrinterRecCoverOpened() {}                            // 16
    virtual void OnPrinterRecPaperEmpty() {}                             // 17
    virtual void OnCashDrawerOpen() {}                                   // 18
    virtual void OnCashDrawerClose() {}                                  // 19
    virtual void OnPrinterSlipPaperEmpty() {}                            // 20
    virtual void OnPrinterSlipPaperLow() {}                              // 21
    virtual void PowerOnComplete() {}                                    // 22
    virtual int32_t GetPropertyDataLength(int32_t /*index*/, int32_t /*defaultLength*/) { return 0; } // 23
    virtual bool IsBinaryProperty(int32_t /*index*/) { return false; }  // 24
    virtual void PropertyFormatHook(int32_t /*value*/) {}                // 25

    // 26-30: the event operations (never overridden). Any thread; dropped only while no interface
    // object is connected (the queue, core/event_queue.h, orders the rest). A producer that sets
    // `wait` returns after its event was delivered (or discarded).
    virtual void Fire_DataEvent(int32_t status, int32_t useEvent, int32_t wait);             // 26
    virtual void Fire_OutputComplete(int32_t outputId, int32_t useEvent, int32_t wait);      // 27
    virtual void Fire_StatusUpdateEvent(int32_t data, int32_t useEvent, int32_t wait);       // 28
    // The application's answer (11 retry, 12 clear, 13 continue input) lands in *pErrorResponse.
    virtual void Fire_Error(int32_t resultCode, int32_t resultCodeExtended, int32_t errorLocus,
                            int32_t* pErrorResponse, int32_t useEvent, int32_t wait);        // 29
    // *pSize: in, the size of `text` in bytes; out, the length of the returned text plus 1.
    virtual void Fire_DirectIOEvent(int32_t eventNumber, int32_t* pData, char* text, int32_t* pSize,
                                    int32_t useEvent, int32_t wait);                         // 30

    // ---- event delivery requests (the interface layer and the hidden window call these)

    // The same operations with their outcome, for producers that act on it (a status change kept
    // until its event is queued, an input error kept until the application answered it).
    RaiseOutcome RaiseStatusUpdate(int32_t data, int32_t useEvent, int32_t wait)
    {
        return m_Events.Raise(kEventStatusUpdate, data, useEvent, wait);
    }
    RaiseOutcome RaiseData(int32_t status, int32_t useEvent, int32_t wait)
    {
        return m_Events.Raise(kEventData, status, useEvent, wait);
    }
    RaiseOutcome RaiseError(int32_t resultCode, int32_t resultCodeExtended, int32_t errorLocus,
                            int32_t* pErrorResponse, int32_t useEvent, int32_t wait);

    // ---- an ErrorEvent's codes, around the application's handler (the thread that delivers it,
    // which is the application's own: the producer of the error, a worker, writes no result)

    // ResultCode and ResultCodeExtended read the event's codes while the handler runs.
    void ErrorHandlerEntered(int32_t resultCode, int32_t resultCodeExtended);
    // The handler answered `response`. An output error is over with any answer (retry or clear),
    // an input error with clear (12): then both read 0 again, unless a call of the application
    // stored a result meanwhile, on this thread or another (they no longer both hold the event's
    // codes; a call that answered exactly the event's codes cannot be told from it). Any other
    // answer leaves them as they are.
    void ErrorHandlerAnswered(int32_t resultCode, int32_t resultCodeExtended, int32_t errorLocus, int32_t response);

    // Uses of this service by a peer, on the peer's thread (CPeerUse, comm/peers.h): a use keeps the
    // service alive, since its destructor waits in CloseUses until every use has left (each is one
    // call whose waits are bounded). EnterUse answers false once CloseUses has begun.
    bool EnterUse();
    void LeaveUse();
    // Waits until the uses held now have left, without refusing new ones: the service's close calls
    // it once it has left the peer registry (CPeerMembership::Leave), when no peer can take it up
    // any more, so that no peer's call is still inside it while it closes.
    void WaitForUses();

    // Releases the producer of the first queued entry that still waits for its delivery. Without
    // `workersToo` a producer on a worker thread is passed over: its worker's stop releases it.
    void ReleaseOneWaiter(bool workersToo = true) { m_Events.ReleaseOneWaiter(workersToo); }
    // Releases every producer that still waits for a queued entry of this service (the entries
    // stay queued). A service stopping its own threads uses it.
    void ReleaseWaiters(EventClass which = EventClass::All) { m_Events.ReleaseWaiters(which); }
    // Discards the queued entries of the class and releases their producers.
    void FlushEvents(EventClass which = EventClass::All) { m_Events.Flush(which); }
    // Asks for delivery of the queued events (fromWindow: called by the hidden window, which
    // delivers; otherwise only the delivery message is posted). 1, or 0 when the request was
    // refused or entries are still waiting.
    int32_t ConditionalFire_Event(int32_t fromWindow) { return m_Events.Deliver(fromWindow); }

    // The id of this service among the live devices of the event queue (RepostDeliveries).
    int32_t EventQueueId() const { return m_Events.Id(); }

    // ---- event-field accessors
    // True while a producer of this service is queueing an event or waiting for its delivery.
    bool IsEventQueuing() const { return m_Events.IsRaising(); }
    int32_t GetCOFreezeEvents() const { return m_bCOFreezeEvents.load(); }
    void SetCOFreezeEvents(int32_t freeze) { m_bCOFreezeEvents.store(freeze != 0 ? 1 : 0); }
    int32_t GetFreezeEvents() const { return m_bFreezeEvents.load(); }
    void SetFreezeEvents(int32_t freeze) { m_bFreezeEvents.store(freeze != 0 ? 1 : 0); }
    bool IsInsideDelivery() const { return m_Events.IsInsideDelivery(); }
    void ResetInsideDelivery() { m_Events.ResetInsideDelivery(); }
    // The service's event queue (tests and diagnostics look at it).
    CEventQueue& Events() { return m_Events; }

    // ---- configuration

    // Reads the port settings of the device entry `key` (an open key of the caller). 0, or 104
    // with ResultCodeExtended one of the kConfig* codes. `unused` has no effect.
    int32_t ConfigCom(int32_t channel, plat::reg::HKey key, int32_t unused);
    // A time-out (ms) of the device entry, its default written back when missing; a value that is
    // negative, longer than a minute or not a number gives the default and a trace line (the entry
    // keeps what it holds).
    int32_t ConfiguredTimeout(plat::reg::HKey key, const ConfigName& name, int32_t defaultMs);
    // What one exchange of `writeLength` bytes out and `readLength` bytes back may take by the comm
    // time-outs `t` (a total without limit counts 0), in 64 bits kept to 32.
    static int32_t ExchangeMs(const plat::COMMTIMEOUTS& t, uint32_t writeLength, uint32_t readLength);

    // ---- port operations (channel: index into the shared port table; counts in bytes)

    // Opens the shared port and the per-port named mutex: 1, or 0.
    int32_t OpenCom(int32_t channel);
    // Lets go of this service's mutex handle, then closes its use of the port: the port's result.
    int32_t CloseCom(int32_t channel);
    // Waits for the per-port named mutex (timeoutMs -1: no limit). 1 when this thread owns it (also
    // when its former owner died holding it), 0 on time-out or when this service has no mutex for
    // the channel; only after 1 does the caller call UnLockCom.
    int32_t LockCom(int32_t channel, int32_t timeoutMs);
    int32_t UnLockCom(int32_t channel);
    // 1 when exactly `length` bytes were read; *count tells how many came.
    int32_t ReadCom(int32_t channel, void* buffer, uint32_t length, uint32_t* count,
                    const plat::COMMTIMEOUTS& timeouts);
    // Stamps the port's write ticks around the write. 1 when every byte went out.
    int32_t WriteCom(int32_t channel, const void* data, uint32_t length, uint32_t* count,
                     const plat::COMMTIMEOUTS& timeouts);
    // The same without the DSR test, flow control and status-message handling.
    int32_t WriteComOmitDTR(int32_t channel, const void* data, uint32_t length, uint32_t* count,
                            const plat::COMMTIMEOUTS& timeouts);
    // Under LockCom (no limit): up to 11 tries of purge and write; after the first write that goes
    // out, one read of `answerLength` bytes. The read's result; 0 when every write failed. A write
    // that fails because the device is gone ends the tries at once (DeviceGone).
    int32_t WriteAndWaitForAnswer(int32_t channel, const void* data, uint32_t length, uint32_t* written,
                                  void* answer, uint32_t answerLength, uint32_t* read,
                                  const plat::COMMTIMEOUTS& timeouts);
    // Up to 51 tries 500 ms apart, each under its own LockCom: (purge,) write 3 bytes, read 1 byte.
    // The tries are for a port that refuses the write (a device holding its line busy): a write that
    // fails because the device is gone ends them at once (traced). A result of 0 counts in
    // m_CommError, any other resets it. `length` and `answerLength` have no effect (3 and 1).
    int32_t WriteAndWaitForAnswerOmitDTR(int32_t channel, const void* command, uint32_t length,
                                         uint32_t* written, void* answer, uint32_t answerLength,
                                         uint32_t* read, const plat::COMMTIMEOUTS& timeouts, int32_t purge);
    // Under LockCom (write plus read time-out constants): 6 bytes out, 3 bytes back. The read's
    // result (0 when the lock was not taken or the write failed).
    int32_t WriteCmdReadReply(int32_t channel, const void* command, uint32_t length, uint32_t* written,
                              void* answer, uint32_t answerLength, uint32_t* read,
                              const plat::COMMTIMEOUTS& timeouts);
    // Sets PowerDetected and the line status from the port's modem lines, by protocol; a device that
    // is gone (and could not be opened again) is no power detected.
    void UpdateModemStatus(int32_t channel);
    // The device behind the channel is gone (OPOS_SharedComPort::DeviceGone).
    bool DeviceGone(int32_t channel) const;
    void setDataType(int32_t channel, int32_t type);
    void ClearCommUSMError(int32_t channel);
    int32_t GetCommRecoverableError(int32_t channel);

    // ---- unsolicited status: the printer's automatic status reporting on a channel, counted per
    // channel (per process), and the channel's dispatcher thread, which turns the status events that
    // the port's receive thread signals into the status hooks of pPrtSO and pDrawerSO.

    // Switches the reporting on or off. Without overrideRef only the first switch-on and the
    // switch-off of the last service reach the printer; with it the printer is switched and the
    // count is left alone. True when the printer confirmed a switch-on.
    bool EnableUSM(int32_t channel, bool enable, bool overrideRef);
    // Switches without looking at the count; true when the printer confirmed a switch-on.
    bool ForceUSMEnabled(int32_t channel, bool enable);
    // Starts the channel's dispatcher unless it runs, and hands its events to the channel's port;
    // this service's USM fields take its thread and events. On failure ResultCode is 111.
    void CreateUSMThread(int32_t channel);
    // Stops the channel's dispatcher (bounded wait) and takes its events back from the port; the
    // channel's count starts afresh. CloseCom calls it when the channel's port has closed.
    void CloseUSMThread(int32_t channel);
    // The printer's configuration command, and the commands that let it accept data in error. Both
    // are skipped when the port's named mutex is not had within 200 ms.
    void ConfigureUSM(int32_t channel);
    void SetUSBAccept(int32_t channel);
    // The number of services of this process that want the reporting on the channel.
    static int32_t GetUSMRefCount(int32_t channel);

    // ---- shared state (read and written by the services, the interface layer and the threads)

    int32_t CommChannel = 0;       // 0..31: index into the port table, and the peer key
    char m_InstanceTag[256] = {};  // the control object's identity, ends every trace line
    std::shared_ptr<COposTrace> m_pTrace;
    std::atomic<IEventSink*> m_pOleDevice{nullptr}; // the interface object; events do nothing while empty

    // The two freeze flags the event queue reads.
    std::atomic<int32_t> m_bCOFreezeEvents{0};
    std::atomic<int32_t> m_bFreezeEvents{0};

    // Unsolicited-status thread: the wait array holds, in order, the stop event and the
    // receipt-paper, cover, error-clear, recoverable-error, drawer-open, drawer-closed,
    // slip-paper-empty and slip-paper-low events (pointers into the fields below).
    std::shared_ptr<plat::Worker> m_hUSMThread;
    plat::Event* m_USMWaitHandles[9] = {};
    std::shared_ptr<plat::Event> m_USMStopEvent;
    std::shared_ptr<plat::Event> m_USMExitEvent;
    std::shared_ptr<plat::Event> m_USMRecPaperEvent;
    std::shared_ptr<plat::Event> m_USMCoverErrorEvent;
    std::shared_ptr<plat::Event> m_USMRecoverableErrorEvent;
    std::shared_ptr<plat::Event> m_USMErrorClearEvent;
    std::shared_ptr<plat::Event> m_USMCashDrawerOpenEvent;
    std::shared_ptr<plat::Event> m_USMCashDrawerCloseEvent;
    std::shared_ptr<plat::Event> m_USMSlipPaperEmptyEvent;
    std::shared_ptr<plat::Event> m_USMSlipPaperLowEvent;
    std::atomic<int32_t> m_bUSMEnabled{0};

    // Common OPOS properties; each service sets them itself.
    std::string CheckHealthText;
    std::atomic<int32_t> Claimed{0};
    std::shared_ptr<plat::NamedSemaphore> m_hClaimSemaphore; // each service creates its own at open
    std::string m_ClaimObjectName;  // its name
    std::string m_ClaimObjectError; // why it could not be had at open (the object, its owner), or ""

    // Makes the claim semaphore `name` (m_hClaimSemaphore); when it cannot be had, keeps why for the
    // claims that then fail. False on failure.
    bool CreateClaimSemaphore(const std::string& name);
    // The end of a claim's trace line when the semaphore was not had: which object, its owner and
    // who holds it, or why there is none.
    std::string ClaimNotHadText(int32_t timeoutMs) const;
    std::atomic<int32_t> DeviceEnabled{0};
    std::atomic<int32_t> DataEventEnabled{0};
    std::atomic<int32_t> OutputID{0};
    std::atomic<int32_t> ResultCode{0};
    std::atomic<int32_t> ResultCodeExtended{0};
    std::atomic<int32_t> State{0};
    std::string ServiceObjectDescription;
    int32_t ServiceObjectVersion = 0;
    std::string DeviceDescription;
    int32_t BinaryConversion = 0;
    int32_t CapUpdateStatistics = 0;
    int32_t CapStatisticsReporting = 0;

    std::string m_DeviceName;  // the OPOS device name of the registry entry
    std::string m_ServiceName; // the device class: "POSPrinter", "CashDrawer", "MICR", "CheckScanner"

    // Port settings, fixed by ConfigCom.
    int32_t m_PortNumber = 0;   // 1..256 for COMn, 10 for USB, the TCP port for Ethernet
    plat::DCB m_Dcb{};
    int32_t m_flowProtocol = 0; // kProtocol*
    int32_t m_flowOffTimeout = 0; // ms
    uint32_t m_flowBlocksize = 0;
    plat::COMMTIMEOUTS m_CommTimeouts{};
    std::string m_PrinterAddress; // the TCP address of an Ethernet channel

    // Power reporting.
    std::atomic<bool> PowerDetected{false}; // last result of UpdateModemStatus
    std::atomic<bool> m_LineStatus{true};   // the second modem line
    std::atomic<int32_t> CapPowerReporting{0}; // 0 none, 1 standard, 2 advanced
    std::atomic<int32_t> PowerState{0};        // OPOS_PS_*
    std::atomic<int32_t> m_PowerNotify{0};
    plat::Worker m_hPowerWatchThread;
    std::atomic<int32_t> m_PowerWatchRun{0};   // set to start the power watch, cleared to stop it
    std::atomic<int32_t> m_PowerWatchAlive{0}; // set by the power watch while it runs

    std::atomic<int32_t> m_CommError{0}; // consecutive failed exchanges
    std::atomic<uint32_t> m_CommErrorReturns{0}; // the port's Returns() when m_CommError last counted

    std::mutex m_UseLock; // the two below
    std::vector<uint32_t> m_UseThreads; // the thread of each use held (one entry per use)
    bool m_UsesClosed = false;

    std::deque<CRequestBlock*> m_RequestQueue; // the check scanner's requests (it owns them)

    // Peers on the same channel (the peer registry calls the callbacks).
    PeerCallback m_pLinkCallback = nullptr;
    PeerCallback m_pUnlinkCallback = nullptr;
    std::list<SO_DeviceCommon*> m_PeerList;
    std::string m_DeviceModelName; // the registry entry whose port settings the service uses

    std::atomic<int32_t> CharacterSet{0};

    // What tests watch or break inside the service (comm/test_hooks.h); empty in service.
    TestHooks& Hooks() { return m_testHooks; }
    const TestHooks& Hooks() const { return m_testHooks; }

protected:
    ~SO_DeviceCommon();

    COposTrace* Tr() const { return m_pTrace.get(); }

    // Takes the service out of event delivery (CEventQueue::Leave); every service's destructor
    // calls it first, before any of its parts goes.
    void LeaveEventDelivery() { m_Events.Leave(); }

    // Power watch of the service's channel: started when the device is enabled with power
    // reporting, stopped before the service itself disables (the run flag is set before the start
    // and cleared before the stop).
    void StartPowerWatch();
    void StopPowerWatch();

    // The one way a service stops a thread of its own: stops `worker` and waits until it has ended
    // (plat::Worker::Stop), calling `release` meanwhile for the waits its stop event cannot reach (a
    // producer waiting for its event's delivery on this thread), with a trace line each
    // kWorkerStopTraceMs that it still runs. Every service's destructor stops its workers first.
    static constexpr int32_t kWorkerStopTraceMs = 5000;
    void StopWorker(plat::Worker& worker, const std::function<void()>& release = {});

    void CloseUses(); // see EnterUse; every service's destructor calls it first

    // Opens (or creates, not owned) the per-port named mutex "KRVOPOS_CommMC<m_PortNumber>" as this
    // service's mutex of the channel; false when the channel is out of range or the mutex cannot be
    // had. Letting go of it (CloseComMutex) releases nothing this thread still owns.
    bool OpenComMutex(int32_t channel);
    void CloseComMutex(int32_t channel);

private:
    TestHooks m_testHooks;

    // CloseUses (closing: no use is entered any more) and WaitForUses: waits until no use is held,
    // releasing meanwhile the producers that queued an event of this service on a thread that holds
    // a use of it and wait for its delivery (on this thread, maybe). No other producer is released:
    // the send thread's wait for the application's answer to its error stands.
    void AwaitUses(bool closing);

    // The shared port of a channel; null (traced) outside the port table.
    OPOS_SharedComPort* Port(int32_t channel, const char* operation) const;
    // Empties the port's input.
    void PurgeCom(int32_t channel);

    // This service's handle of the per-port named mutex of a channel (null when none).
    std::shared_ptr<plat::NamedMutex> ComMutex(int32_t channel) const;

    mutable std::mutex m_hComMutexLock; // guards m_hComMutex
    std::shared_ptr<plat::NamedMutex> m_hComMutex[kMaxCommChannels]; // null while not opened here

    // The service's event queue and its id among the live services; declared last, so that it goes
    // first and no delivery reaches the rest of the service while it is taken apart.
    CEventQueue m_Events{m_pOleDevice, m_bCOFreezeEvents, m_bFreezeEvents, m_pTrace, m_InstanceTag};
};
