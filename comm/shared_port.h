// The shared communication port: one channel of the process (a serial port, the USB pipe pair of
// the printer, or a TCP connection), opened by the first device service that names its channel
// number and closed by the last. Every byte the library exchanges with a device passes through it.
//
// Locking: every operation that touches the device takes the port's lock (re-entrant, with its
// holder's name and line for trace lines); CriticalPurgeComm and CriticalReopenCom only try it, so
// that the USB receive thread never waits on it. Lock order: the port's named mutex (the device
// service's LockCom), then this lock, then the handle manager's mutex or the receive ring's mutex.
// Flags that other threads read without the lock are atomics.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "comm/buffers.h"
#include "comm/channel_kinds.h"
#include "core/trace.h"
#include "platform/critsec.h"
#include "platform/event.h"
#include "platform/handle.h"
#include "platform/serial.h"
#include "platform/thread.h"

class ChannelKind;
class OPOS_SharedComPort;

// Flow-control bytes.
constexpr uint8_t kXonByte = 0x11;
constexpr uint8_t kXoffByte = 0x13;

// Services registered on a port (they select the unsolicited-status events that are signalled).
constexpr uint32_t kServicePrinter = 1;
constexpr uint32_t kServicePrinterByType = 2;
constexpr uint32_t kServiceCashDrawer = 4;
constexpr uint32_t kServiceMICR = 8;

// The unsolicited-status events of a port (handles of events the device service creates).
enum UsmEventIndex : int {
    kUsmReceiptPaper,
    kUsmCover,
    kUsmRecoverableError,
    kUsmErrorClear,
    kUsmDrawerClosed,
    kUsmDrawerOpen,
    kUsmSlipPaperEmpty,
    kUsmSlipPaperLow,
    kUsmEventCount
};

// OPOS_SharedComPort::m_drawerSensed: nothing decoded yet, or the drawer's state.
constexpr int32_t kDrawerSensedNone = -1;
constexpr int32_t kDrawerSensedClosed = 0;
constexpr int32_t kDrawerSensedOpen = 1;

// The receive machinery of a USB printing-class channel as its reader thread gets it at its start
// (the reader keeps these alive for itself: a close that gave up waiting for it lets them go).
struct ReceiveContext
{
    std::shared_ptr<CCircularBuffer> ring;   // the port's m_pCCBuffer
    std::shared_ptr<plat::Event> data;       // m_hPCLSDataEvent
    std::shared_ptr<plat::Event> quit;       // m_QuitEvent
    std::shared_ptr<plat::Event> terminated; // m_ReadThreadTerminated
};

// The receive procedure of a USB printing-class channel. The first open of such a channel runs it
// on the port's reader thread; it ends when the thread's stop is requested (the quit event is set at
// the same time) and sets `terminated` as its last act. While none is installed, a USB
// printing-class channel works without a reader (nothing fills its receive ring).
using ReceiveProcedure = void (*)(OPOS_SharedComPort& port, const ReceiveContext& context,
                                  plat::ThreadControl& control);
void SetReceiveProcedure(ReceiveProcedure procedure);
// Installs `procedure` only while none is installed; true when it is the one installed now.
bool InstallReceiveProcedure(ReceiveProcedure procedure);

class OPOS_SharedComPort : public std::enable_shared_from_this<OPOS_SharedComPort>
{
  public:
    // How long the last close waits for the reader thread to end.
    static constexpr int32_t kReaderJoinMs = 5000;
    // Bytes kept from XON polling for later reads; what arrives beyond is dropped (and traced).
    static constexpr size_t kXonPollBufferMax = 4096;

    OPOS_SharedComPort();
    // Gives back the handles of a port that is still open.
    ~OPOS_SharedComPort();
    OPOS_SharedComPort(const OPOS_SharedComPort&) = delete;
    OPOS_SharedComPort& operator=(const OPOS_SharedComPort&) = delete;

    // Opens the port (first opener) or counts one more user (same index only). `index` is the port
    // number - 1. The handle, or the invalid handle value.
    plat::Handle CriticalOpenCom(int32_t index, int32_t protocol, int32_t flowOffTimeout, uint32_t blockSize,
                                 const char* address);
    // 1 (the port stays open for other users, or was closed cleanly), 0 when it was not open or its
    // reader did not end in time.
    int32_t CriticalCloseCom();
    // The handle while open, else the invalid handle value.
    plat::Handle GetHandle();

    bool CriticalGetCommState(plat::DCB& dcb);
    // Writes the settings only when they differ from those in force.
    bool CriticalSetCommState(const plat::DCB& dcb);
    bool CriticalGetCommTimeouts(plat::COMMTIMEOUTS& t);
    bool CriticalSetCommTimeouts(const plat::COMMTIMEOUTS& t);
    bool CriticalEscapeCommFunction(uint32_t function);
    bool CriticalGetCommModemStatus(COposTrace* trace, uint32_t& status);
    // Discards pending input (the argument has no effect). Fails at once while another thread holds
    // the port.
    bool CriticalPurgeComm(COposTrace* trace, uint32_t unused = 0);

    // True when sending may go on: "DTR" waits for DSR, "RTS" for CTS, "XON" for the end of an
    // XOFF, each at most the flow-off time-out (-1: no limit), polling every millisecond.
    bool FlowOnVerify(COposTrace* trace);
    // Reads one byte: XOFF and XON set and clear the XOFF state, any other byte is kept for the
    // next reads. True when a byte came.
    bool PollCom_XonXoff(COposTrace* trace, const plat::COMMTIMEOUTS& timeouts);

    // True when exactly `length` bytes were read; `count` tells how many came.
    bool CriticalReadCom(void* buffer, uint32_t length, uint32_t& count, const plat::COMMTIMEOUTS& timeouts,
                         COposTrace* trace);
    // One read on the channel, with the port's lock held. True when the read succeeded and gave 1
    // or `length` bytes.
    bool BasicReadCom(void* buffer, uint32_t length, uint32_t& count, const plat::COMMTIMEOUTS& timeouts,
                      COposTrace* trace);
    // Writes in blocks of the flow block size, testing flow control and the unsolicited-status
    // error before each block. True when all bytes were written.
    bool CriticalWriteCom(const void* data, uint32_t length, uint32_t& count,
                          const plat::COMMTIMEOUTS& timeouts, COposTrace* trace);
    // While the printer reports a recoverable error (USM on): waits, without the port's lock, until
    // it clears (true), or the caller's deadline, kRecoverableLimitMs or the stop of the calling
    // worker comes first (false; `stopped` tells which). The caller holds the port's lock.
    bool AwaitRecoverable(bool& stopped);
    // True while a write waits in AwaitRecoverable.
    bool WaitingForRecoverable() const { return m_waitingRecoverable.load() > 0; }
    // The same without the DSR test, flow control and error handling.
    bool CriticalWriteComOmitDTR(const void* data, uint32_t length, uint32_t& count,
                                 const plat::COMMTIMEOUTS& timeouts, COposTrace* trace);
    // One write on the channel, with the port's lock held.
    bool BasicWriteCom(const void* data, uint32_t length, uint32_t& count, const plat::COMMTIMEOUTS& timeouts,
                       COposTrace* trace);
    // Gives the handles back and opens the channel again. Fails at once while another thread holds
    // the port, and when the port is not open. The result is m_UsbHandlesValid.
    bool CriticalReopenCom();
    // CriticalReopenCom for every path that opens a lost channel again by itself (the USB reader, a
    // write or modem-status query that finds the handles lost or the device gone, the power watch,
    // a reconnect): not sooner than kReopenEveryMs after the attempt before, however many paths
    // try. Without an attempt (the pause runs, or another thread holds the port: not counted as an
    // attempt) false. An application's retry may look at once (LookAtOnce).
    bool PacedReopen(COposTrace* trace);
    // Milliseconds until PacedReopen makes its next attempt (0: at once).
    uint32_t ReopenDueInMs() const;
    // The application answered retry to the error of a lost channel: the next PacedReopen attempts
    // at once, whatever the pause (the caller keeps its own pace between retries).
    void LookAtOnce() { m_lookAtOnce.store(true); }
    // Attempts made to open the channel again (traces and tests).
    uint32_t ReopenAttempts() const { return m_reopenAttempts.load(); }
    // The device behind the channel is gone: a call on it failed with an error that says so
    // (plat::IsDeviceGone: unplugged, switched off, its line hung up, its peer closed). Until the
    // channel is open again every exchange fails at once; the next write and the power watch open
    // it again by its name (at most every kReopenEveryMs), with the settings it had (a read never
    // does: its answer was asked of the device that went).
    bool DeviceGone() const { return m_deviceGone.load(); }
    // Nothing reaches the device now: it is gone, or the channel lost its handles (a USB device
    // that stopped answering) and waits to be opened again.
    bool Lost() const;
    // Set while the device is gone, reset once the channel is open again (manual reset): a power
    // watch waits on it to report the loss at once.
    plat::Event& GoneEvent() { return m_goneEvent; }
    // Notes the device gone (traced once per loss); the USB receive thread calls it too.
    void NoteDeviceGone(COposTrace* trace, int error);
    // After a failed call on `h`: notes the device gone when the call's error says so.
    void CheckGone(plat::Handle h, COposTrace* trace);
    static constexpr uint32_t kReopenEveryMs = 500;
    // Counts the openings of the channel after a device gone: what failed before one was the old
    // device's.
    uint32_t Returns() const { return m_returns.load(); }
    // Bytes waiting in the receive ring (0 without one).
    uint32_t GetBytesUnread();
    // Takes received bytes from the ring, waiting up to `waitMs` for some (lock held).
    bool GetPCLSData(void* buffer, uint32_t size, uint32_t& count, int32_t waitMs);

    void RegisterService(uint32_t service);
    void UnRegisterService(uint32_t service);
    void setDataType(int32_t type) { m_dataType.store(type); }

    // The trace of the service that opened the channel last.
    void SetTrace(std::shared_ptr<COposTrace> trace);
    std::shared_ptr<COposTrace> GetTrace();

    // Write ticks, stamped by the device service around each write and read by the printer's
    // watchdog: at the start both take the tick (the end tick one less), at the end the end tick.
    void StampWriteStart(uint32_t tick)
    {
        m_writeStartTick.store(tick);
        m_writeEndTick.store(tick - 1);
    }
    void StampWriteEnd(uint32_t tick) { m_writeEndTick.store(tick); }
    uint32_t WriteStartTick() const { return m_writeStartTick.load(); }
    uint32_t WriteEndTick() const { return m_writeEndTick.load(); }

    // State for the device services, the receive thread and tests.
    int32_t OpenCount() const { return m_ref.load(); }
    int32_t Index() const { return m_idx.load(); }
    int32_t Protocol() const { return m_protocol.load(); }
    plat::Handle ReadHandle() const { return HandleR.load(); }
    bool XoffReceived() const { return m_xoffReceived.load(); }
    int32_t DataType() const { return m_dataType.load(); }
    uint32_t RegisteredServices() const { return m_registeredServices.load(); }
    bool SendCancelled() const { return m_sendCancelled.load(); }
    plat::CriticalSection& Lock() { return m_lock; }

    // Receive machinery of a USB printing-class channel (created at the first open, shared with the
    // reader thread, which may outlive a close that gave up waiting for it).
    std::shared_ptr<CCircularBuffer> m_pCCBuffer;
    std::shared_ptr<plat::Event> m_hPCLSDataEvent;       // manual reset: bytes were put into the ring
    std::shared_ptr<plat::Event> m_QuitEvent;            // auto reset: the reader is to end
    std::shared_ptr<plat::Event> m_ReadThreadTerminated; // auto reset: the reader ended

    // Flags written by one thread and read by others.
    std::atomic<bool> m_UsbHandlesValid{false};
    std::atomic<bool> PCLSPowerStatus{false}; // the USB printing-class device answers
    std::atomic<bool> m_bUSMError{false};     // an unsolicited status reported an error
    std::atomic<bool> m_bRecoverableError{false};
    std::atomic<bool> USM_Enabled{false};
    std::array<std::atomic<plat::Handle>, kUsmEventCount> m_usmEvents{};
    // The drawer sensor as the receive thread last decoded it (kDrawerSensed*), stored before it
    // signals kUsmDrawerOpen or kUsmDrawerClosed: the dispatcher reports this, whichever event woke it.
    std::atomic<int32_t> m_drawerSensed{-1};

  private:
    std::atomic<int32_t> m_waitingRecoverable{0};
    bool IsOpen() const { return m_ref.load() > 0; }
    // The kind of the channel (comm/channel.h), chosen by its first open.
    const ChannelKind& Kind() const { return *m_kind.load(); }
    COposTrace* PortTrace(std::shared_ptr<COposTrace>& keep);
    void TraceHolder(COposTrace* trace);
    void TraceBytes(COposTrace* trace, const uint8_t* bytes, uint32_t n);
    // Enters the lock only when no other thread holds it (traces the holder otherwise).
    bool TryLock(COposTrace* trace, const char* holder, int32_t line);
    // Under the lock: moves the receive machinery and the reader out of the port.
    struct Receiver;
    void TakeReceiver(Receiver& out);
    static bool StopReceiver(Receiver& r);
    bool StartReceiver(COposTrace* trace);
    void GiveBackHandles();
    // One look at the flow state; `progress` tells whether a byte was read.
    bool Flowing(COposTrace* trace, bool& progress);
    bool TakeXonByte(uint8_t& b);
    // With the device gone: opens the channel again (PacedReopen). True when the channel is usable.
    bool ReopenIfGone(COposTrace* trace);
    void KeepXonByte(uint8_t b, COposTrace* trace);

    plat::CriticalSection m_lock;
    std::atomic<plat::Handle> mHandle{plat::kNoHandle};
    std::atomic<plat::Handle> HandleR{plat::kNoHandle};
    std::atomic<int32_t> m_ref{0};
    std::atomic<int32_t> m_idx{0};
    plat::DCB m_dcb{};               // as read from the device at the first open
    plat::COMMTIMEOUTS m_timeouts{}; // the same
    plat::DCB m_settings{};          // the settings in force, for a reopen (under the lock)
    bool m_haveSettings = false;
    std::atomic<bool> m_deviceGone{false};
    std::atomic<uint32_t> m_returns{0};
    std::atomic<uint32_t> m_lastReopenTick{0};
    std::atomic<bool> m_lookAtOnce{false};
    std::atomic<uint32_t> m_reopenAttempts{0};
    plat::Event m_goneEvent{plat::Event::kManualReset};
    std::atomic<int32_t> m_protocol{0};
    std::atomic<const ChannelKind*> m_kind{nullptr};
    std::atomic<int32_t> m_flowOffTimeout{0};
    std::atomic<uint32_t> m_flowBlocksize{64};
    std::atomic<bool> m_xoffReceived{false};
    std::string m_address;
    std::string m_xonPollBuffer; // bytes from XON polling, oldest first (under the lock)
    size_t m_xonPollHead = 0;
    std::unique_ptr<plat::Worker> m_readThread;
    std::atomic<bool> m_sendCancelled{false};
    std::atomic<int32_t> m_dataType{0};
    std::atomic<uint32_t> m_registeredServices{0};
    std::atomic<uint32_t> m_writeStartTick{0};
    std::atomic<uint32_t> m_writeEndTick{0};

    std::mutex m_traceLock;
    std::shared_ptr<COposTrace> m_trace;
};

// ---- the port table (indexed by the device's channel number)

// Builds the table with max(32, requested) ports unless it exists already; answers its size.
uint32_t CreateSharedComPorts(uint32_t requested);
// The port of a channel, or null outside the table (the table of 32 ports is built at first use).
OPOS_SharedComPort* GetSharedComPort(int32_t channel);
uint32_t SharedComPortCount();
