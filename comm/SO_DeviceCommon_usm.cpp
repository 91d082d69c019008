// Unsolicited status of SO_DeviceCommon: the per-channel count of services that want the printer's
// automatic status reporting, the exchanges that switch it, and one dispatcher thread per channel
// that calls the status hooks of the open printer and drawer services when the port's receive thread
// signals a status event.
//
// The dispatcher belongs to its channel, not to the service that started it: it touches no service
// but through pPrtSO and pDrawerSO, which their services clear before they go. It runs while some
// service of the process has the reporting on (counted, or switched on with override), and it is
// stopped when that ends or the channel's port closes.
#include "comm/SO_DeviceCommon.h"

#include "comm/service_pointer.h"
#include "comm/shared_port.h"
#include "core/opos.h"
#include "core/trace.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/handle.h"
#include "platform/thread.h"

#include <array>
#include <chrono>

namespace {

// Wait indexes of the dispatcher: the stop event, then the status events.
enum UsmWait : int {
    kWaitStop,
    kWaitRecPaper,
    kWaitCover,
    kWaitErrorClear,
    kWaitRecoverableError,
    kWaitDrawerOpen,
    kWaitDrawerClosed,
    kWaitSlipPaperEmpty,
    kWaitSlipPaperLow,
    kWaitCount
};

// The port's slot of each status event (by wait index).
constexpr int kPortSlot[kWaitCount] = {-1, kUsmReceiptPaper, kUsmCover, kUsmErrorClear, kUsmRecoverableError,
                                       kUsmDrawerOpen, kUsmDrawerClosed, kUsmSlipPaperEmpty, kUsmSlipPaperLow};

// How long the dispatcher waits before it first looks at its events.
constexpr int32_t kUsmStartDelayMs = 1000;
// How long a stop waits for the dispatcher before it traces that a status hook is still busy.
constexpr int32_t kUsmStopWaitMs = 1000;

constexpr uint8_t kUsmOn[] = {0x1D, 0x61, 0xFD, 0x1B, 0x76};  // every item on, then one status byte
constexpr uint8_t kUsmOff[] = {0x1D, 0x61, 0x00, 0x1B, 0x76}; // off, then one status byte
constexpr uint8_t kConfigureUsmCommand[] = {0x1F, 0x03, 0x70, 0x40};
constexpr uint8_t kAcceptInError[] = {0x1F, 0x03, 0x5B, 0x81};
constexpr uint8_t kAcceptClearCommand[] = {0x1F, 0x03, 0x70, 0x85};

constexpr int32_t kSwitchLockMs = 100;  // EnableUSM, ForceUSMEnabled
constexpr int32_t kCommandLockMs = 200; // ConfigureUSM, SetUSBAccept

// {ReadInterval, ReadMultiplier, ReadConstant, WriteMultiplier, WriteConstant}
constexpr plat::COMMTIMEOUTS kSwitchTimeouts{plat::MAXDWORD, 1, 5000, 1, 10000};
constexpr plat::COMMTIMEOUTS kCommandTimeouts{plat::MAXDWORD, 1, 1000, 1, 10000};

// What the dispatcher thread and its channel share.
struct UsmContext {
    int32_t channel = 0;
    // Indexed by UsmWait (kWaitStop unused: the thread's own stop event stands there).
    std::array<std::shared_ptr<plat::Event>, kWaitCount> events;
    std::array<plat::Handle, kWaitCount> handles{}; // the events' handles, as the port has them
    std::shared_ptr<plat::Event> exit = std::make_shared<plat::Event>(plat::Event::kAutoReset);
    std::shared_ptr<COposTrace> trace;
};

struct UsmDispatcher {
    std::shared_ptr<UsmContext> context;
    std::shared_ptr<plat::Worker> thread;
};

struct UsmChannel {
    std::mutex lock; // the dispatcher
    std::shared_ptr<UsmDispatcher> dispatcher;
    // Changed by a thread that holds the port's named mutex, and reset when the port has closed.
    std::atomic<int32_t> refCount{0};
    std::atomic<bool> overrideOn{false}; // switched on with override and not off since
};

std::array<UsmChannel, kMaxCommChannels> g_UsmChannels;

bool ValidChannel(int32_t channel)
{
    return channel >= 0 && channel < kMaxCommChannels;
}

template <void (SO_DeviceCommon::*Hook)()>
void CallHook(CServicePointer& pointer)
{
    pointer.Call([](SO_DeviceCommon* service) { (service->*Hook)(); });
}

// A drawer event (either of the two): the drawer's hook for the state the receive thread decoded
// last. Both events are taken first, so that a change signalled after this look wakes the
// dispatcher again; changes signalled while it was busy elsewhere come out as their last state,
// never in another order. Without a decoded state the event that woke it stands.
void ReportDrawer(const UsmContext& ctx, int which)
{
    ctx.events[kWaitDrawerOpen]->Reset();
    ctx.events[kWaitDrawerClosed]->Reset();
    const OPOS_SharedComPort* port = GetSharedComPort(ctx.channel);
    const int32_t sensed = port ? port->m_drawerSensed.load() : kDrawerSensedNone;
    const bool open = sensed == kDrawerSensedNone ? which == kWaitDrawerOpen : sensed == kDrawerSensedOpen;
    if (open)
        CallHook<&SO_DeviceCommon::OnCashDrawerOpen>(pDrawerSO);
    else
        CallHook<&SO_DeviceCommon::OnCashDrawerClose>(pDrawerSO);
}

void UnsolicitedStatusProc(const std::shared_ptr<UsmContext>& ctx, plat::ThreadControl& control)
{
    COposTrace* const t = ctx->trace.get();
    if (control.Sleep(kUsmStartDelayMs)) {
        std::array<plat::Event*, kWaitCount> waits{};
        waits[kWaitStop] = &control.StopEvent();
        for (int i = kWaitRecPaper; i < kWaitCount; ++i)
            waits[i] = ctx->events[i].get();
        for (bool running = true; running;) {
            const int which = plat::WaitAny(waits, -1);
            switch (which) {
            case kWaitStop:
                running = false;
                break;
            case kWaitRecPaper:
                ctx->events[which]->Reset();
                CallHook<&SO_DeviceCommon::OnPrinterRecPaperEmpty>(pPrtSO);
                break;
            case kWaitCover:
                ctx->events[which]->Reset();
                CallHook<&SO_DeviceCommon::OnPrinterRecCoverOpened>(pPrtSO);
                break;
            case kWaitErrorClear:
            case kWaitRecoverableError:
                ctx->events[which]->Reset();
                break;
            case kWaitDrawerOpen:
            case kWaitDrawerClosed:
                ReportDrawer(*ctx, which);
                break;
            case kWaitSlipPaperEmpty:
                CallHook<&SO_DeviceCommon::OnPrinterSlipPaperEmpty>(pPrtSO);
                break;
            case kWaitSlipPaperLow:
                CallHook<&SO_DeviceCommon::OnPrinterSlipPaperLow>(pPrtSO);
                break;
            default: // a wait that fails would fail again at once
                Trace(t, T_Oledevco, 1,
                      " OleDevco       [%9ld] : UnsolicitedStatusProc >>>USM Error default<<< default dwWaitResult=%ld\n",
                      __LINE__, which);
                running = false;
                break;
            }
        }
    }
    ctx->exit->Set();
}

// Takes the channel's dispatcher out of the table and asks it to stop (it ends in Finish).
std::shared_ptr<UsmDispatcher> TakeDispatcher(UsmChannel& ch)
{
    std::shared_ptr<UsmDispatcher> dispatcher;
    {
        std::lock_guard lock(ch.lock);
        dispatcher = std::move(ch.dispatcher);
    }
    if (dispatcher)
        dispatcher->thread->RequestStop();
    return dispatcher;
}

// Waits (bounded) for a stopped dispatcher and takes its events back from the port.
void FinishStop(const std::shared_ptr<UsmDispatcher>& dispatcher, int32_t channel, COposTrace* trace)
{
    if (!dispatcher)
        return;
    // Every wait of a status hook ends on the dispatcher's stop (a wait for the application's answer
    // to an event the hook raised included); the waits of the services' own threads are theirs.
    const auto busy = std::chrono::steady_clock::now() + std::chrono::milliseconds(kUsmStopWaitMs);
    bool traced = false;
    dispatcher->thread->Stop([&] {
        if (traced || std::chrono::steady_clock::now() < busy)
            return;
        traced = true;
        Trace(trace, T_Oledevco, 1, " OleDevco       [%9ld] : CloseUSMThread(%d): a status hook is still busy\n", __LINE__,
              channel);
    });
    OPOS_SharedComPort* port = GetSharedComPort(channel);
    for (int i = kWaitRecPaper; i < kWaitCount; ++i) {
        plat::Handle h = dispatcher->context->handles[i];
        if (port)
            port->m_usmEvents[kPortSlot[i]].compare_exchange_strong(h, plat::kNoHandle);
        plat::CloseHandle(dispatcher->context->handles[i]);
    }
}

// One switching exchange: empty the input, write the sequence, pause; then read the status byte
// when enabling or when `readAlways`. What came of it:
enum class SwitchResult { kWriteFailed, kNoAnswer, kAnswered };

SwitchResult SwitchOnce(SO_DeviceCommon& s, int32_t channel, bool enable, uint32_t pauseMs, bool readAlways)
{
    if (OPOS_SharedComPort* port = GetSharedComPort(channel))
        port->CriticalPurgeComm(s.m_pTrace.get());
    uint32_t n = 0;
    if (!s.WriteComOmitDTR(channel, enable ? kUsmOn : kUsmOff, sizeof kUsmOn, &n, kSwitchTimeouts))
        return SwitchResult::kWriteFailed;
    plat::SleepMs(pauseMs);
    if (!enable && !readAlways)
        return SwitchResult::kNoAnswer;
    uint8_t status = 0;
    n = 0;
    s.ReadCom(channel, &status, 1, &n, kSwitchTimeouts);
    return n == 1 ? SwitchResult::kAnswered : SwitchResult::kNoAnswer;
}

// Empties the input and writes one 4-byte command; true when it went out.
bool SendCommand(SO_DeviceCommon& s, int32_t channel, const uint8_t (&command)[4])
{
    if (OPOS_SharedComPort* port = GetSharedComPort(channel))
        port->CriticalPurgeComm(s.m_pTrace.get());
    uint32_t n = 0;
    return s.WriteCom(channel, command, sizeof command, &n, kCommandTimeouts) != 0;
}

// Empties a service's fields that show its channel's dispatcher.
void ForgetDispatcher(SO_DeviceCommon& s)
{
    s.m_hUSMThread.reset();
    for (auto* e : {&s.m_USMStopEvent, &s.m_USMExitEvent, &s.m_USMRecPaperEvent, &s.m_USMCoverErrorEvent,
                    &s.m_USMErrorClearEvent, &s.m_USMRecoverableErrorEvent, &s.m_USMCashDrawerOpenEvent,
                    &s.m_USMCashDrawerCloseEvent, &s.m_USMSlipPaperEmptyEvent, &s.m_USMSlipPaperLowEvent})
        e->reset();
    for (auto*& h : s.m_USMWaitHandles)
        h = nullptr;
}

} // namespace

int32_t SO_DeviceCommon::GetUSMRefCount(int32_t channel)
{
    return ValidChannel(channel) ? g_UsmChannels[channel].refCount.load() : 0;
}

void SO_DeviceCommon::CreateUSMThread(int32_t channel)
{
    if (!ValidChannel(channel)) {
        ResultCode = OPOS_E_FAILURE;
        return;
    }
    UsmChannel& ch = g_UsmChannels[channel];
    std::lock_guard lock(ch.lock);
    if (!ch.dispatcher || !ch.dispatcher->thread->Running()) {
        auto ctx = std::make_shared<UsmContext>();
        ctx->channel = channel;
        ctx->trace = m_pTrace;
        for (int i = kWaitRecPaper; i < kWaitCount; ++i) {
            ctx->events[i] = std::make_shared<plat::Event>(i <= kWaitRecoverableError ? plat::Event::kManualReset
                                                                                      : plat::Event::kAutoReset);
            ctx->handles[i] = plat::AddHandle(ctx->events[i]);
            if (ctx->handles[i] == plat::kInvalidHandle) {
                Trace(Tr(), T_Oledevco, 1, " UnsolicitedStatusThread CreateEvent %d failed", i);
                for (int k = kWaitRecPaper; k < i; ++k)
                    plat::CloseHandle(ctx->handles[k]);
                ResultCode = OPOS_E_FAILURE;
                return;
            }
        }
        auto thread = std::make_shared<plat::Worker>();
        if (!thread->Create([ctx](plat::ThreadControl& control) { UnsolicitedStatusProc(ctx, control); })) {
            Trace(Tr(), T_Oledevco, 1, " UnsolicitedStatusThread CreateThread failed");
            for (int k = kWaitRecPaper; k < kWaitCount; ++k)
                plat::CloseHandle(ctx->handles[k]);
            ResultCode = OPOS_E_FAILURE;
            return;
        }
        // The port's receive thread signals them from now on.
        if (OPOS_SharedComPort* port = GetSharedComPort(channel))
            for (int i = kWaitRecPaper; i < kWaitCount; ++i)
                port->m_usmEvents[kPortSlot[i]].store(ctx->handles[i]);
        ch.dispatcher = std::make_shared<UsmDispatcher>(UsmDispatcher{ctx, thread});
        thread->Start();
    }
    // This service's fields show the channel's dispatcher.
    const UsmContext& ctx = *ch.dispatcher->context;
    m_hUSMThread = ch.dispatcher->thread;
    const auto control = m_hUSMThread->Control();
    m_USMStopEvent = std::shared_ptr<plat::Event>(control, &control->StopEvent());
    m_USMExitEvent = ctx.exit;
    m_USMRecPaperEvent = ctx.events[kWaitRecPaper];
    m_USMCoverErrorEvent = ctx.events[kWaitCover];
    m_USMErrorClearEvent = ctx.events[kWaitErrorClear];
    m_USMRecoverableErrorEvent = ctx.events[kWaitRecoverableError];
    m_USMCashDrawerOpenEvent = ctx.events[kWaitDrawerOpen];
    m_USMCashDrawerCloseEvent = ctx.events[kWaitDrawerClosed];
    m_USMSlipPaperEmptyEvent = ctx.events[kWaitSlipPaperEmpty];
    m_USMSlipPaperLowEvent = ctx.events[kWaitSlipPaperLow];
    m_USMWaitHandles[kWaitStop] = m_USMStopEvent.get();
    for (int i = kWaitRecPaper; i < kWaitCount; ++i)
        m_USMWaitHandles[i] = ctx.events[i].get();
}

void SO_DeviceCommon::CloseUSMThread(int32_t channel)
{
    if (!ValidChannel(channel))
        return;
    UsmChannel& ch = g_UsmChannels[channel];
    FinishStop(TakeDispatcher(ch), channel, Tr());
    // Nobody's reporting is served any more: the next switch-on starts the count afresh.
    ch.refCount = 0;
    ch.overrideOn = false;
    m_bUSMEnabled = 0;
    ForgetDispatcher(*this);
}

bool SO_DeviceCommon::EnableUSM(int32_t channel, bool enable, bool overrideRef)
{
    if (!ValidChannel(channel) || !LockCom(channel, kSwitchLockMs))
        return false;
    // Under the port's named mutex: the count, the dispatcher's start and the exchange.
    UsmChannel& ch = g_UsmChannels[channel];
    int32_t count = ch.refCount.load();
    if (enable && (count == 0 || overrideRef)) {
        if (count == 0)
            CreateUSMThread(channel);
        ConfigureUSM(channel);
    }
    Trace(Tr(), T_Oledevco, 1000, " OleDevco       [%9ld] : EnableUSM(%d) m_USM_refCount=%ld, bOverrideRef=%ld\n",
          __LINE__, channel, count, overrideRef ? 1 : 0);
    if (!enable && !overrideRef && count > 0)
        ch.refCount.store(--count);

    bool result = false;
    const auto confirmed = [&] {
        m_bUSMEnabled = 1;
        result = true;
        if (overrideRef) {
            ch.overrideOn = true;
            return;
        }
        ch.refCount.fetch_add(1);
        Trace(Tr(), T_Oledevco, 1000, " OleDevco       [%9ld] : EnableUSM(%d) m_USM_refCount++\n", __LINE__, channel);
    };
    if (count != 0 && !overrideRef) {
        if (enable)
            ch.refCount.fetch_add(1);
    } else {
        // The printer gets the sequence; a switch-off reads no answer, so it always goes twice.
        SwitchResult r = SwitchOnce(*this, channel, enable, 50, false);
        if (r != SwitchResult::kWriteFailed)
            m_bUSMEnabled = enable ? 1 : 0;
        if (r != SwitchResult::kAnswered) {
            r = SwitchOnce(*this, channel, enable, 5, false);
            if (r != SwitchResult::kWriteFailed)
                m_bUSMEnabled = enable ? 1 : 0;
            if (r == SwitchResult::kAnswered)
                confirmed();
            plat::SleepMs(100);
        } else {
            confirmed();
        }
        if (!enable)
            ch.overrideOn = false;
    }
    // Switched off and nobody of this process has the reporting on any more: the channel's
    // dispatcher ends (decided under the mutex, so that no switch-on comes between).
    std::shared_ptr<UsmDispatcher> stopped;
    if (!enable && ch.refCount.load() == 0 && !ch.overrideOn.load())
        stopped = TakeDispatcher(ch);
    UnLockCom(channel);
    Trace(Tr(), T_Oledevco, 1000, "-OleDevco       [%9ld] : EnableUSM() result=%d, m_bUSMEnabled=%ld, ref=%ld\n",
          __LINE__, result ? 1 : 0, m_bUSMEnabled.load(), ch.refCount.load());
    if (stopped) {
        FinishStop(stopped, channel, Tr());
        ForgetDispatcher(*this);
    }
    return result;
}

bool SO_DeviceCommon::ForceUSMEnabled(int32_t channel, bool enable)
{
    if (!LockCom(channel, kSwitchLockMs))
        return false;
    if (OPOS_SharedComPort* port = GetSharedComPort(channel)) {
        port->USM_Enabled = enable;
        port->m_bUSMError = false;
    }
    bool result = false;
    for (int attempt = 0; attempt < 2 && !result; ++attempt)
        result = SwitchOnce(*this, channel, enable, 50, true) == SwitchResult::kAnswered && enable;
    UnLockCom(channel);
    return result;
}

void SO_DeviceCommon::ConfigureUSM(int32_t channel)
{
    if (!LockCom(channel, kCommandLockMs)) {
        Trace(Tr(), T_Oledevco, 100, " OleDevco       [%9ld] : ConfigureUSM(%d): port busy, not sent\n", __LINE__, channel);
        return;
    }
    if (SendCommand(*this, channel, kConfigureUsmCommand)) {
        uint8_t answer = 0;
        uint32_t n = 0;
        ReadCom(channel, &answer, 1, &n, kCommandTimeouts);
    }
    UnLockCom(channel);
}

void SO_DeviceCommon::SetUSBAccept(int32_t channel)
{
    if (!LockCom(channel, kCommandLockMs)) {
        Trace(Tr(), T_Oledevco, 100, " OleDevco       [%9ld] : SetUSBAccept(%d): port busy, not sent\n", __LINE__, channel);
        return;
    }
    TraceText(Tr(), "set allow over when printer in error");
    SendCommand(*this, channel, kAcceptInError);
    TraceText(Tr(), "set return ACL/NAK for clear buffer command and process RTC's in interrupt");
    SendCommand(*this, channel, kAcceptClearCommand);
    UnLockCom(channel);
}
