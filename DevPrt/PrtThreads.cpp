// The printer's own threads: AsyncSend writes the queued jobs and recovers from errors with the
// application, DeviceTimer polls the status and clears an error that went away, the watchdog asks the
// application about a write that hangs. They are started and stopped together
// (StartPrinterThreads, StopPrinterThreads).
//
// Threads and locks: every wait of a thread also ends on the thread's stop event, so a stop never
// waits for the application, for a recoverable error or for the port; a wait for the application's
// answer (Fire_Error) is released by the stop through ReleaseWaiters. The port's named mutex is
// taken around each exchange and let go before anything waits; it is never held while the
// application decides, never taken twice. Jobs move between the send lists under m_clearLock
// whenever a ClearOutput could meet them, so that no job queued before a ClearOutput is written
// after it (the lists, the lock and the threads are m_output's, DevPrt/PrinterOutput.h). The events
// the threads wait on are made once and live as long as the printer; the printer waits for its
// threads before it is destroyed.
#include "DevPrt/SO_PrinterDevice.h"

#include "DevPrt/PrtStatusDecode.h"
#include "comm/shared_port.h"
#include "core/opos.h"
#include "platform/clock.h"
#include "platform/deadline.h"
#include "platform/thread.h"

#include <algorithm>

namespace {

constexpr uint8_t kHangClear[] = {0x1D, 0x03, 0x02, 0x10, 0x00};
constexpr int32_t kBetweenJobsMs = 25;
// The reply to a job's completion request is read in slices that end as soon as a byte is there
// (50 ms on a serial or USB channel; a TCP channel waits ten times the constant); each silence this
// long asks the real-time status whether the printer still prints.
constexpr plat::COMMTIMEOUTS kReplySlice = {plat::MAXDWORD, 0, 50, 0, 0};
constexpr plat::COMMTIMEOUTS kReplyAtOnce = {plat::MAXDWORD, 0, 0, 0, 0};
constexpr uint64_t kRealTimeLookMs = 200;
constexpr int32_t kHangLookMs = 25;
constexpr int32_t kAfterWriteMs = 10;
constexpr int32_t kSlipTimeoutCapMs = 20000;
constexpr uint32_t kRecoverableStepMs = 1000;
constexpr uint64_t kRecoverableLimitMs = 120000;
constexpr int32_t kPortSliceMs = 500;
constexpr uint32_t kPortRetryMs = 50;
constexpr int32_t kSlipLookMs = 1000; // the status read that sees the slip come back
constexpr int32_t kDeferredRetryMs = 100;

constexpr int32_t kTimerStepMs = 250;
constexpr int32_t kTimerErrorTicks = 2;
constexpr uint32_t kTimerUsmErrorMs = 500;
constexpr int32_t kTimerUsmErrorTimeout = 100;

constexpr int32_t kWatchdogStartMs = 1000;
constexpr int32_t kWatchdogPassMs = 100;
constexpr int32_t kWatchdogHangPasses = 100; // more than this many passes without the write ending


constexpr int32_t kUseEvent = 1; // the printer's threads block on the completion of their events

} // namespace

// What one pass of AsyncSend holds.
struct SO_PrinterDevice::AsyncPass {
    plat::Event* stop = nullptr;
    CPrintData job;              // the job of this pass
    bool haveJob = false;
    uint32_t generation = 0;     // m_clearGeneration when the job was taken
    bool ended = false;          // the thread ends
    uint8_t reply = 0;           // the printer's reply to the last completion request
};

// ---------------------------------------------------------------- small steps

bool SO_PrinterDevice::HoldPort(plat::Event* stop)
{
    for (;;) {
        if (LockCom(CommChannel, kPortSliceMs) == 1)
            return true;
        if (!Nap(stop, kPortRetryMs))
            return false;
    }
}

bool SO_PrinterDevice::WaitRecoverable(plat::Event* stop)
{
    OPOS_SharedComPort* port = StatusPort();
    plat::Clock& clock = plat::GetClock();
    const uint64_t start = clock.NowMs();
    while (port && port->m_bRecoverableError.load() && clock.NowMs() - start < kRecoverableLimitMs) {
        if (!Nap(stop, kRecoverableStepMs))
            return false;
    }
    if (port) {
        port->m_bUSMError = false;
        port->m_bRecoverableError = false;
    }
    return true;
}

void SO_PrinterDevice::WriteImmediate(plat::Event* stop)
{
    std::vector<uint8_t> bytes;
    int32_t station = 0;
    uint32_t timeout = 0;
    if (!TakeImmediate(bytes, station, timeout))
        return;
    int32_t result = OPOS_E_FAILURE;
    if (HoldPort(stop)) {
        uint32_t n = 0;
        if (WriteCom(CommChannel, bytes.data(), static_cast<uint32_t>(bytes.size()), &n, m_CommTimeouts) == 1)
            result = OPOS_SUCCESS;
        UnLockCom(CommChannel);
    }
    ImmediateWritten(result);
}

// ---------------------------------------------------------------- AsyncSend

bool SO_PrinterDevice::AsyncSlipCheck(AsyncPass& pass)
{
    // A slip that is empty matters only to a job that waits for it.
    if (m_myStation.load() != kStationSlip || !m_SlpEmpty.load() || m_output.m_readySendList.IsEmpty())
        return true;
    for (;;) {
        const int32_t answer = GetErrorResponse(kUseEvent, OPOS_E_EXTENDED, OPOS_EPTR_SLP_EMPTY, true, pass.stop);
        if (pass.stop->Wait(0)) {
            pass.ended = true;
            return false;
        }
        if (answer != OPOS_ER_RETRY) {
            m_output.DropQueued();
            return true;
        }
        GetCompletionStatus(kSlipLookMs, true, "AsyncSend");
        if (!m_SlpEmpty.load())
            break;
    }
    if (!HoldPort(pass.stop)) {
        pass.ended = true;
        return false;
    }
    WriteStationSelect();
    UnLockCom(CommChannel);
    return true;
}

void SO_PrinterDevice::AsyncRecoverBeforeSend(AsyncPass& pass)
{
    const int32_t answer = GetErrorResponse(kUseEvent, 0, 0, false, pass.stop);
    if (pass.stop->Wait(0)) {
        // a stop keeps the jobs for a later enable
        m_output.Requeue(pass.generation, {std::move(pass.job)});
        pass.ended = true;
        return;
    }
    AsyncAnswer(pass, answer == OPOS_ER_RETRY, true, true);
}

void SO_PrinterDevice::AsyncAnswer(AsyncPass& pass, bool retry, bool withJob, bool dropOldest)
{
    m_output.Answer(pass.generation, retry, withJob ? &pass.job : nullptr,
                    dropOldest && PrinterTypeHas(m_myPrinter_type, PrinterCap::kDleStatus));
}

int32_t SO_PrinterDevice::UsmErrorBeforeSend(plat::Event* stop, int32_t station)
{
    OPOS_SharedComPort* port = StatusPort();
    // The automatic status tells of an error only a moment after it came, and of its end perhaps
    // not at all: the real-time status tells whether the printer can print now. A job is not
    // written into an error the printer has; it would be lost and reported complete.
    if (!HoldPort(stop))
        return OPOS_SUCCESS; // stopped: the caller keeps the job
    // a byte left in the ring (an answer of the automatic status' set-up) would pass for the answer
    if (port)
        port->CriticalPurgeComm(Tr());
    int32_t extended = 0;
    bool isRealTime = true;
    uint8_t other = 0;
    const int32_t result = GetRTStatusOmitDTR(&extended, &isRealTime, &other, true);
    UnLockCom(CommChannel);
    SetFireEvent(0);
    if (port)
        port->m_bUSMError = false;
    if (m_CoverOpen.load() || (station == kStationReceipt && m_RecEmpty.load()))
        return OPOS_E_EXTENDED;
    if (result == OPOS_E_FAILURE && (!port || port->Lost()))
        return OPOS_E_FAILURE; // gone: nothing written reaches it
    return OPOS_SUCCESS;
}

bool SO_PrinterDevice::AsyncCheckBeforeSend(AsyncPass& pass)
{
    OPOS_SharedComPort* port = StatusPort();
    for (;;) {
        int32_t check = OPOS_SUCCESS;
        if (!m_bUSMEnabled.load()) {
            if (!HoldPort(pass.stop)) {
                m_output.Requeue(pass.generation, {std::move(pass.job)});
                pass.ended = true;
                return false;
            }
            // a reply that came late (after its job's bound) would pass for the printer's answer
            // to this check
            if (port)
                port->CriticalPurgeComm(Tr());
            int32_t extended = 0;
            bool isRealTime = true;
            uint8_t other = 0;
            check = GetRTStatusOmitDTR(&extended, &isRealTime, &other, true);
            UnLockCom(CommChannel);
            SetFireEvent(0);
        } else {
            check = UsmErrorBeforeSend(pass.stop, pass.job.GetStation());
            if (pass.stop->Wait(0)) {
                m_output.Requeue(pass.generation, {std::move(pass.job)});
                pass.ended = true;
                return false;
            }
        }
        if (check == OPOS_SUCCESS)
            return true;
        if (port && port->m_bRecoverableError.load()) {
            if (!WaitRecoverable(pass.stop)) {
                m_output.Requeue(pass.generation, {std::move(pass.job)});
                pass.ended = true;
                return false;
            }
            continue;
        }
        AsyncRecoverBeforeSend(pass);
        return false;
    }
}

bool SO_PrinterDevice::AsyncSendJob(AsyncPass& pass)
{
    const bool usm = m_bUSMEnabled.load() != 0;
    SetFireEvent(0);
    // answers of an earlier cycle must not count for this write
    m_output.m_CommHangEvent->Reset();
    m_output.m_WatchDogRetryEvent->Reset();
    m_output.m_WatchDogClearEvent->Reset();
    m_output.m_WatchDogEnableEvent->Set();
    int32_t result = OPOS_SUCCESS;
    bool notWritten = false; // given up before its bytes went out
    if (usm && m_bUSMError.load() && pass.job.GetPrintClass() == PRINT_DATA_BITMAP) {
        result = OPOS_E_EXTENDED;
        notWritten = true;
    } else if (!HoldPort(pass.stop)) {
        m_output.m_WatchDogDisableEvent->Set();
        m_output.Requeue(pass.generation, {std::move(pass.job)});
        pass.ended = true;
        return false;
    } else {
        if (m_output.ClearedSince(pass.generation)) {
            // cleared while it was checked: not written
            UnLockCom(CommChannel);
            m_output.m_WatchDogDisableEvent->Set();
            return false;
        }
        result = pass.job.printAsync(*this);
        OPOS_SharedComPort* port = StatusPort();
        // given up before its bytes went out: cancelled by the automatic status' error, or the
        // device is gone (a write that ended with the error only after its last block counts)
        notWritten = usm && result != OPOS_SUCCESS &&
                     (!port || port->SendCancelled() || port->Lost());
        UnLockCom(CommChannel);
    }
    // Both pauses count from the write: a late wake from the first shortens the look, not the job.
    const plat::Deadline afterWrite = plat::Deadline::Exact(kAfterWriteMs);
    const plat::Deadline lookEnd = plat::Deadline::Exact(kAfterWriteMs + kHangLookMs);
    m_output.m_WatchDogDisableEvent->Set();
    plat::SleepUntil(afterWrite);
    m_output.m_WatchDogDisableEvent->Set();
    if (!m_output.m_CommHangEvent->WaitUntil(lookEnd)) {
        if (notWritten) {
            // Not written (the automatic status reported an error and the write gave up before its
            // bytes went out): no completion request stands for it here, so the application is
            // asked now and a retry sends the job again.
            AsyncRecoverBeforeSend(pass);
            return false;
        }
        // otherwise a failed write shows itself through the completion status
        if (!HoldPort(pass.stop)) {
            pass.ended = true;
            return false;
        }
        if (OPOS_SharedComPort* port = StatusPort())
            port->CriticalPurgeComm(Tr());
        UnLockCom(CommChannel);
        if (pass.job.GetPrintClass() == PRINT_DATA_RAM_BITMAP) {
            int32_t timeout = std::max(0, pass.job.GetTimeout());
            if (pass.job.GetStation() == kStationSlip)
                timeout = std::min(timeout, kSlipTimeoutCapMs);
            Nap(pass.stop, static_cast<uint32_t>(timeout));
        }
        m_output.Written(pass.generation, std::move(pass.job));
        return true;
    }
    AsyncAfterHang(pass);
    return false;
}

void SO_PrinterDevice::AsyncAfterHang(AsyncPass& pass)
{
    Trace(Tr(), T_Dev_prt, 100, " Dev_prt        [%9ld] : AsyncSend: write hung ^%s\n", __LINE__, m_InstanceTag);
    if (!m_bUSMEnabled.load() && !pass.job.GetNoClearOnHang() && HoldPort(pass.stop)) {
        uint32_t n = 0;
        WriteComOmitDTR(CommChannel, kHangClear, sizeof kHangClear, &n, m_CommTimeouts);
        UnLockCom(CommChannel);
    }
    OPOS_SharedComPort* port = StatusPort();
    bool retry = true;
    if (port && port->m_bRecoverableError.load()) {
        if (!WaitRecoverable(pass.stop))
            pass.ended = true;
    } else {
        // the watchdog's answer, or the stop
        const int index = plat::WaitAny(
            {pass.stop, m_output.m_WatchDogRetryEvent.get(), m_output.m_WatchDogClearEvent.get()}, plat::kWaitForever);
        if (index == 0)
            pass.ended = true;
        retry = index != 2;
    }
    AsyncAnswer(pass, retry, true, !pass.ended);
}

void SO_PrinterDevice::AsyncSlipEmptyAfterJob(AsyncPass& pass)
{
    bool requeued = false;
    // the slip document up to this job goes back once, in order; what was reported complete is
    // printed again but not reported twice
    auto requeueDocument = [&] {
        if (requeued)
            return;
        requeued = true;
        m_output.RequeueDocument(pass.generation);
    };
    for (;;) {
        const int32_t answer = GetErrorResponse(kUseEvent, OPOS_E_EXTENDED, OPOS_EPTR_SLP_EMPTY, true, pass.stop);
        if (pass.stop->Wait(0)) {
            requeueDocument();
            pass.ended = true;
            break;
        }
        if (answer != OPOS_ER_RETRY) {
            m_output.DropQueued();
            break;
        }
        requeueDocument();
        GetCompletionStatus(kSlipLookMs, true, "AsyncSend");
        if (!m_SlpEmpty.load()) {
            if (HoldPort(pass.stop)) {
                WriteStationSelect();
                UnLockCom(CommChannel);
            }
            break;
        }
    }
}

SO_PrinterDevice::JobSeen SO_PrinterDevice::AwaitCompletionReply(AsyncPass& pass, int32_t boundMs)
{
    OPOS_SharedComPort* port = StatusPort();
    plat::Clock& clock = plat::GetClock();
    const uint64_t start = clock.NowMs();
    const uint64_t end = start + static_cast<uint64_t>(std::max(0, boundMs));
    uint64_t lastLook = start;
    bool ready = false; // the last real-time look found the printer printing
    for (;;) {
        if (!HoldPort(pass.stop))
            return JobSeen::kEnded;
        uint8_t b = 0;
        bool got = ReadOneByte(b, kReplySlice);
        // a byte with 0x10 set is no status reply (a real-time answer that came late)
        while (got && (b & prtstatus::kNotStatus) != 0)
            got = ReadOneByte(b, kReplyAtOnce);
        UnLockCom(CommChannel);
        if (got) {
            pass.reply = b;
            return JobSeen::kPrinted;
        }
        if (pass.stop->Wait(0))
            return JobSeen::kEnded;
        const uint64_t now = clock.NowMs();
        if (now - lastLook < kRealTimeLookMs)
            continue;
        lastLook = now;
        // silence: is the printer still at it, or has it stopped?
        int32_t extended = 0;
        bool isRealTime = true;
        uint8_t other = 0;
        const int32_t result = GetRTStatusOmitDTR(&extended, &isRealTime, &other, false);
        if (!isRealTime && (other & prtstatus::kNotStatus) == 0) {
            pass.reply = other; // what the printer sent in place of the real-time answer is the reply
            return JobSeen::kPrinted;
        }
        if ((result == OPOS_E_FAILURE && extended == OPOS_E_FAILURE) || (port && port->m_bRecoverableError.load())) {
            if (!WaitRecoverable(pass.stop))
                return JobSeen::kEnded;
            continue;
        }
        if (result == OPOS_E_EXTENDED) {
            SetFireEvent(0);
            return JobSeen::kStopped;
        }
        ready = result == OPOS_SUCCESS && isRealTime;
        if (!ready && (!port || port->Lost()))
            return JobSeen::kNoAnswer; // gone: no reply comes
        if (clock.NowMs() >= end) // the printer prints, and has not answered within the bound
            return ready ? JobSeen::kReady : JobSeen::kNoAnswer;
    }
}

void SO_PrinterDevice::AsyncComplete(AsyncPass& pass)
{
    CPrintData first;
    if (!m_output.m_waitStatusList.PeekFront(first))
        return;
    OPOS_SharedComPort* port = StatusPort();
    for (;;) {
        if (!HoldPort(pass.stop)) {
            pass.ended = true;
            return;
        }
        const bool asked = RequestJobCompletion();
        UnLockCom(CommChannel);
        if (asked)
            break;
        int32_t extended = 0;
        bool isRealTime = true;
        uint8_t other = 0;
        const int32_t result = GetRTStatusOmitDTR(&extended, &isRealTime, &other, true);
        if ((result == OPOS_E_FAILURE && extended == OPOS_E_FAILURE) || (port && port->m_bRecoverableError.load())) {
            if (!WaitRecoverable(pass.stop)) {
                pass.ended = true;
                return;
            }
            continue;
        }
        const int32_t answer = GetErrorResponse(kUseEvent, 0, 0, false, pass.stop);
        // a stop keeps the written jobs for a later enable
        pass.ended = pass.stop->Wait(0);
        AsyncAnswer(pass, pass.ended || answer == OPOS_ER_RETRY, false, !pass.ended);
        m_output.m_doneStatusList.Clear();
        return;
    }
    // Complete means printed: the printer answers the request once what came before it printed.
    int32_t bound = std::max(0, first.GetTimeout());
    if (first.GetStation() == kStationSlip)
        bound = std::min(bound, kSlipTimeoutCapMs);
    bound += std::max(0, m_CommTimeout.load());
    const JobSeen seen = AwaitCompletionReply(pass, bound);
    if (seen == JobSeen::kEnded) {
        // a stop keeps the written jobs for a later enable
        AsyncAnswer(pass, true, false, false);
        pass.ended = true;
        return;
    }
    if (seen == JobSeen::kPrinted && !m_bUSMError.load())
        m_myPrevPrtStatus = m_myPrtStatus.exchange(pass.reply);
    if (seen == JobSeen::kStopped || seen == JobSeen::kNoAnswer) {
        // Not known to have printed: the application is asked; a retry sends it again from its
        // start, with the jobs after it, and it is reported complete once it has printed.
        Trace(Tr(), T_Dev_prt, 100, " Dev_prt        [%9ld] : AsyncSend: job %ld not answered (%s) ^%s\n", __LINE__,
              first.GetId(), seen == JobSeen::kStopped ? "printer stopped" : "no answer", m_InstanceTag);
        const int32_t answer = GetErrorResponse(kUseEvent, 0, 0, false, pass.stop);
        pass.ended = pass.stop->Wait(0);
        AsyncAnswer(pass, pass.ended || answer == OPOS_ER_RETRY, false, !pass.ended);
        m_output.m_doneStatusList.Clear();
        return;
    }
    if (first.GetStation() == kStationSlip) {
        SetFireEvent(0);
        if (m_SlpEmpty.load()) { // the slip ran out during the document
            AsyncSlipEmptyAfterJob(pass);
            return;
        }
    }
    m_output.CompleteOldest([this](const CPrintData& done) {
        if (done.GetId() != 0)
            RaiseInOrder(1, done.GetId(), 0);
    });
    // what the reply tells of the printer now comes after the job it completed
    SetFireEvent(0);
}

void SO_PrinterDevice::AsyncIdle(AsyncPass& pass)
{
    if (m_myClearFlag.load()) {
        m_output.DropAll();
        DropDeferredOutputComplete();
    }
    m_output.AcknowledgeClear();
    m_jobInHand = 0;
    UpdateState();
    if (FlagWhenIdle.exchange(0) != 0)
        RaiseInOrder(0, PTR_SUE_IDLE, 0);
    m_mySyncBusy = 0;
    m_myClearFlag = 0;
    WriteImmediate(pass.stop);
    for (;;) {
        FireDeferredEvents();
        if (!m_output.m_readySendList.IsEmpty() || m_myClearFlag.load())
            break;
        // events deferred only for a moment are raised when they can be
        const int32_t wait = HasDeferredEvents() ? kDeferredRetryMs : plat::kWaitForever;
        const int index = plat::WaitAny({pass.stop, m_output.m_myHAsyncEvent.get()}, wait);
        if (index == 0 || !m_output.m_myAsyncSndAct.load()) {
            pass.ended = true;
            return;
        }
        if (index == 1) {
            WriteImmediate(pass.stop);
            break;
        }
    }
    m_output.m_doneStatusList.Clear();
}

void SO_PrinterDevice::AsyncSendBody(plat::ThreadControl& control)
{
    m_output.m_myAsyncRunning = 1;
    // every job pauses after its write: a wake late by the default timer slack adds to the job
    plat::TightenTimerSlack();
    Trace(Tr(), T_Dev_prt, 500, " Dev_prt        [%9ld] : AsyncSend started ^%s\n", __LINE__, m_InstanceTag);
    AsyncPass pass;
    pass.stop = &control.StopEvent();
    while (m_output.m_myAsyncSndAct.load() && !pass.ended) {
        pass.haveJob = false;
        if (!AsyncSlipCheck(pass) && pass.ended)
            break;
        while (m_output.m_myAsyncSndAct.load() && !pass.ended) {
            m_output.AcknowledgeClear(); // nothing taken before the last clear is held here
            if ((m_output.m_readySendList.IsEmpty() && m_output.m_waitStatusList.IsEmpty()) || m_myClearFlag.load())
                break;
            m_mySyncBusy = 1;
            m_jobInHand = 1;
            UpdateState();
            pass.haveJob = false;
            if (!(PrinterTypeHas(m_myPrinter_type, PrinterCap::kDleStatus) && !m_output.m_waitStatusList.IsEmpty()))
                pass.haveJob = m_output.TakeNext(pass.job, pass.generation);
            if (pass.haveJob) {
                if (!AsyncCheckBeforeSend(pass) || !AsyncSendJob(pass))
                    continue;
            }
            AsyncComplete(pass);
            if (pass.ended)
                break;
            // between jobs
            if (m_output.m_readySendList.IsEmpty()) {
                m_output.m_doneStatusList.Clear();
                m_output.m_waitStatusList.Clear();
            }
            // the wake event is waited for only while nothing is ready: queued output goes on as
            // soon as the printer has answered the completion request
            const bool more = !m_output.m_readySendList.IsEmpty();
            plat::WaitAny({pass.stop, m_output.m_myHAsyncEvent.get()}, more ? 0 : kBetweenJobsMs);
            if (!m_output.m_myAsyncSndAct.load() || pass.stop->Wait(0)) {
                pass.ended = true;
                break;
            }
            WriteImmediate(pass.stop);
        }
        if (pass.ended)
            break;
        AsyncIdle(pass);
    }
    m_jobInHand = 0;
    UpdateState();
    m_mySyncBusy = 0;
    m_output.m_AsyncThreadExitedEvent->Set();
    m_output.m_myAsyncSndAct = 0;
    m_output.m_myAsyncRunning = 0;
    Trace(Tr(), T_Dev_prt, 500, " Dev_prt        [%9ld] : AsyncSend ended ^%s\n", __LINE__, m_InstanceTag);
}

// ---------------------------------------------------------------- DeviceTimer

void SO_PrinterDevice::DeviceTimerBody(plat::ThreadControl& control)
{
    m_output.m_myTimerRunning = 1;
    Trace(Tr(), T_Dev_prt, 500, " Dev_prt        [%9ld] : DeviceTimer started ^%s\n", __LINE__, m_InstanceTag);
    plat::Clock& clock = plat::GetClock();
    bool inError = false;
    int32_t ticks = m_WatchTicks;
    while (m_output.TimerFlag.load()) {
        // quiet steps: a step with output under way starts the count again
        bool stopped = false;
        for (int32_t quiet = 0; quiet < ticks + 1;) {
            const uint64_t end = clock.NowMs() + kTimerStepMs;
            m_output.m_timerStepEnd = end;
            m_output.m_timerInStep = true;
            ++m_output.m_timerSteps;
            const bool slept = control.SleepUntil(end);
            m_output.m_timerInStep = false;
            if (!slept || !m_output.TimerFlag.load()) {
                stopped = true;
                break;
            }
            quiet = m_mySyncBusy.load() ? 0 : quiet + 1;
        }
        if (stopped)
            break;
        if (!m_myStatusPolling.load() || State.load() == OPOS_S_BUSY)
            continue;
        const bool usmError = m_bUSMEnabled.load() && m_bUSMError.load();
        // the timer's own time-out while automatic status reports an error; CommTimeout stays the
        // application's
        const int32_t lockMs = usmError ? kTimerUsmErrorTimeout : std::max(kTimerUsmErrorTimeout, m_CommTimeout.load());
        if (usmError && !control.Sleep(kTimerUsmErrorMs))
            break;
        if (m_bBatchStatusHeartbeat && m_WatchTicks > 2 && !usmError && !GetPrtStatus(-1, lockMs)) {
            SetFireEvent(0);
            ticks = m_CoverOpen.load() || m_RecEmpty.load() ? kTimerErrorTicks : m_WatchTicks;
            continue;
        }
        int32_t extended = 0;
        bool isRealTime = true;
        uint8_t other = 0;
        GetRTStatusOmitDTR(&extended, &isRealTime, &other, true);
        SetFireEvent(0);
        if (m_CoverOpen.load() || m_RecEmpty.load()) {
            ticks = kTimerErrorTicks;
            inError = true;
        } else {
            if (inError)
                ClearPrinterError();
            ticks = m_WatchTicks;
            inError = false;
        }
    }
    m_output.m_myTimerRunning = 0;
    Trace(Tr(), T_Dev_prt, 500, " Dev_prt        [%9ld] : DeviceTimer ended ^%s\n", __LINE__, m_InstanceTag);
}

// ---------------------------------------------------------------- watchdog

void SO_PrinterDevice::WatchDogBody(plat::ThreadControl& control)
{
    plat::Event* stop = &control.StopEvent();
    OPOS_SharedComPort* port = StatusPort();
    plat::Clock& clock = plat::GetClock();
    for (;;) {
        if (plat::WaitAny({stop, m_output.m_WatchDogEnableEvent.get()}, plat::kWaitForever) != 1)
            break;
        if (!control.Sleep(kWatchdogStartMs))
            break;
        bool end = false;
        int32_t count = 0;
        for (;;) {
            const uint64_t passEnd = clock.NowMs() + kWatchdogPassMs;
            m_output.m_watchdogPassEnd = passEnd;
            m_output.m_watchdogInPass = true;
            ++m_output.m_watchdogPasses;
            const int index = plat::WaitAnyUntil({stop, m_output.m_WatchDogDisableEvent.get()}, passEnd);
            m_output.m_watchdogInPass = false;
            if (index == 0) {
                end = true;
                break;
            }
            if (index == 1) {
                m_output.m_WatchDogEnableEvent->Reset();
                break;
            }
            ++count;
            if (port && port->m_bRecoverableError.load())
                count = 0;
            if (count > kWatchdogHangPasses && port &&
                plat::TickDiff(port->WriteEndTick(), port->WriteStartTick()) <= 0) {
                Trace(Tr(), T_Dev_prt, 100, "Comm HANG Detected!!!\n");
                m_output.m_CommHangEvent->Set();
                int32_t answer = OPOS_ER_RETRY;
                ErrorAwaitsAnswer(true);
                const bool answered = AskApplication(OPOS_E_FAILURE, 0, &answer, kUseEvent, stop);
                ErrorAwaitsAnswer(false);
                if (!answered) {
                    end = true;
                    break;
                }
                if (answer == OPOS_ER_RETRY) {
                    m_output.m_WatchDogRetryEvent->Set();
                    count = 0;
                } else {
                    m_output.m_WatchDogClearEvent->Set();
                    break;
                }
            }
        }
        if (end)
            break;
    }
}

// ---------------------------------------------------------------- start and stop

int32_t SO_PrinterDevice::StartPrinterThreads()
{
    Trace(Tr(), T_Dev_prt, 1000, "+Dev_prt        [%9ld] : StartPrinterThreads ^%s\n", __LINE__, m_InstanceTag);
    // a thread of an earlier start that has not ended yet would run beside the new one
    if (m_output.AnyRunning()) {
        Trace(Tr(), T_Dev_prt, 100, "-Dev_prt        [%9ld] : StartPrinterThreads: a thread still runs ^%s\n",
              __LINE__, m_InstanceTag);
        return Answer(OPOS_E_FAILURE);
    }
    m_output.PrepareEvents();

    if (m_WatchTicks != 0 && !m_output.TimerFlag.load()) {
        m_output.TimerFlag = 1;
        if (EnableFault(EnableStep::kTimerThread) ||
            !m_output.m_myHTimer.Create([this](plat::ThreadControl& c) { DeviceTimerBody(c); })) {
            m_output.TimerFlag = 0;
            ResultCode = OPOS_E_FAILURE; // enabling goes on without it
        } else {
            m_output.m_myHTimer.Start();
        }
    }
    if (!m_output.m_myAsyncSndAct.load()) {
        m_output.m_myAsyncSndAct = 1;
        if (EnableFault(EnableStep::kAsyncThread) ||
            !m_output.m_myHAsync.Create([this](plat::ThreadControl& c) { AsyncSendBody(c); })) {
            m_output.m_myAsyncSndAct = 0;
            m_output.TimerFlag = 0;
            return Answer(OPOS_E_FAILURE);
        }
        m_output.m_myHAsync.Start();
    }
    if (EnableFault(EnableStep::kWatchdogThread) ||
        !m_output.m_hWatchDogThread.Create([this](plat::ThreadControl& c) { WatchDogBody(c); })) {
        Trace(Tr(), T_Dev_prt, 100, "-Dev_Ptr        [%9d] : SetPropertyNumber: CreateThread m_hWatchDogThread failed\n", __LINE__);
        return Answer(OPOS_E_FAILURE);
    }
    m_output.m_hWatchDogThread.Start();
    return OPOS_SUCCESS;
}

int32_t SO_PrinterDevice::StopPrinterThreads()
{
    Trace(Tr(), T_Dev_prt, 1000, "+Dev_prt        [%9ld] : StopPrinterThreads ^%s\n", __LINE__, m_InstanceTag);
    // Every thread hears the stop before any wait of one for the application is released: a
    // released thread must not ask again. Each wait of the threads ends on its stop; what is left
    // is one exchange with the device.
    m_output.RequestStop();
    WakeAsyncSend();
    for (plat::Worker* t : m_output.Workers())
        StopWorker(*t, [this] { ReleaseWaiters(); });
    return OPOS_SUCCESS;
}

SO_PrinterDevice::ThreadsAlive SO_PrinterDevice::PrinterThreadsAlive() const
{
    return m_output.Alive();
}
