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
#include "frame/opos.h"
#include "frame/trace.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/handle.h"
#include "platform/thread.h"

#include <array>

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
// How long a stop waits for the dispatcher to end.
constexpr int32_t kUsmStopWaitMs = 1000;

// What the dispatcher thread and its channel share.
struct UsmContext {
    // Indexed by UsmWait (kWaitStop unused: the thread's own stop event stands there).
    std::array<std::shared_ptr<plat::Event>, kWaitCount> events;
    std::array<plat::Handle, kWaitCount> handles{}; // the events' handles, as the port has them
    std::shared_ptr<plat::Event> exit = std::make_shared<plat::Event>(plat::Event::kAutoReset);
    std::shared_ptr<COposTrace> trace;
};

struct UsmDispatcher {
    std::shared_ptr<UsmContext> context;
    std::shared_ptr<plat::Thread> thread;
};

struct UsmChannel {
    std::mutex lock; // the dispatcher
    std::shared_ptr<UsmDispatcher> dispatcher;
    // Changed only by a thread that holds the port's named mutex.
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
                CallHook<&SO_DeviceCommon::OnCashDrawerOpen>(pDrawerSO);
                break;
            case kWaitDrawerClosed:
                CallHook<&SO_DeviceCommon::OnCashDrawerClose>(pDrawerSO);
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
    if (!dispatcher->thread->Join(kUsmStopWaitMs))
        Trace(trace, T_Oledevco, 1, " OleDevco       [%9ld] : CloseUSMThread(%d): a status hook is still busy\n", __LINE__,
              channel);
    OPOS_SharedComPort* port = GetSharedComPort(channel);
    for (int i = kWaitRecPaper; i < kWaitCount; ++i) {
        plat::Handle h = dispatcher->context->handles[i];
        if (port)
            port->m_usmEvents[kPortSlot[i]].compare_exchange_strong(h, plat::kNoHandle);
        plat::CloseHandle(dispatcher->context->handles[i]);
    }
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
        auto thread = std::make_shared<plat::Thread>();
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
    FinishStop(TakeDispatcher(g_UsmChannels[channel]), channel, Tr());
    m_bUSMEnabled = 0;
    ForgetDispatcher(*this);
}
