// Status events and error recovery of the POS printer: what the status component (DevPrt/PrinterStatus.h,
// which keeps the status properties, raises the StatusUpdateEvents from the status byte and holds the
// deferred events) asks of the printer, the ErrorEvent with the application's answer, and the two
// clears (ClearOutput, ClearPrinterError).
//
// Locks, in their order: m_statusLock (one SetFireEvent at a time: marks, properties and the previous
// status byte change as one step), then m_deferredEventLock (every status-update and output-complete
// event the printer raises goes through it, so that none overtakes one deferred before it), then the
// event-list lock inside the event operations, which only queue and post while it is held. No lock
// of this unit is held while the application is asked, and the port's named mutex never is either.
// ClearPrinterErrorLock comes before the process-wide ClearingGuard and is let go before waiting.
#include "DevPrt/SO_PrinterDevice.h"

#include "DevPrt/PrtStatusDecode.h"
#include "DevPrt/StatusEvents.h"
#include "comm/buffers.h"
#include "comm/shared_port.h"
#include "core/opos.h"
#include "platform/clock.h"
#include "platform/critsec.h"
#include "platform/thread.h"

#include <algorithm>
#include <new>

namespace {

constexpr uint8_t kClearCommand[] = {0x1D, 0x03, 0x02};
constexpr uint8_t kAfterClear[] = {0x18, 0x1B, 0x53};
constexpr uint32_t kClearPauseMs = 700;
constexpr uint32_t kClearingGuardPollMs = 1000;
// How long a ClearPrinterError waits for another thread's clearing: what one clearing may take by
// the device's time-outs (its exchanges, each a write and a reply, and its pauses), at most 30 s.
constexpr uint64_t kClearingGuardWaitMs = 30000;
constexpr uint64_t kClearingExchanges = 6;    // clear, status, after-clear, rotation, reset, set-up
constexpr uint64_t kClearingOtherPauseMs = 150; // the reset's
uint64_t ClearingWaitMs(const plat::COMMTIMEOUTS& t)
{
    const uint64_t exchange = uint64_t{t.WriteTotalTimeoutConstant} + t.ReadTotalTimeoutConstant;
    return std::min(kClearingGuardWaitMs, kClearPauseMs + kClearingOtherPauseMs + kClearingExchanges * exchange);
}
constexpr uint32_t kUsmErrorPauseMs = 400;
constexpr uint32_t kAfterClearCommandMs = 100;
constexpr uint32_t kFrozenPollMs = 100;
// An error that lasts is looked at again after a retry at most this often: an application that
// answers retry at once meets a fault of a second with a few ErrorEvents, not a stream.
constexpr uint64_t kRetryLookMs = 500;
constexpr uint32_t kRetryWaitSliceMs = 50;
// How long ClearOutput waits for the send thread to drop what it holds.
constexpr int32_t kClearAckMinMs = 1000;

} // namespace

// ---------------------------------------------------------------- what the status component asks

prtevents::StatusRules SO_PrinterDevice::CurrentStatusRules() const
{
    prtevents::StatusRules r;
    r.printerType = m_myPrinter_type;
    r.initial = InitialStatus.load() != 0;
    r.slipReported = m_NCRCompatible != 0 || m_myStation.load() == kStationSlip;
    r.stopPrintOnPaperLow = m_StopPrintOnPaperLow != 0;
    r.capRecNearEndSensor = CapRecNearEndSensor.load() == 1;
    r.capSlpPresent = CapSlpPresent.load() != 0;
    r.slipPaperStatusBits = static_cast<uint8_t>(m_SlipPaperStatusBits);
    r.slpLinesNearEndToEnd = SlpLinesNearEndToEnd.load();
    return r;
}

void SO_PrinterDevice::StatusStepEnded()
{
    if (m_bUSMError.load() && !m_CoverOpen.load() && !m_RecEmpty.load()) {
        m_bUSMError = 0;
        if (OPOS_SharedComPort* port = StatusPort())
            port->m_bUSMError = false;
    }
    InitialStatus = 0;
}

void SO_PrinterDevice::RaiseDeferredKind(const CDeferredEvents::Event& event, int32_t useEvent)
{
    if (event.kind == CDeferredEvents::kStatus)
        Fire_StatusUpdateEvent(event.value, useEvent, 0);
    else
        Fire_OutputComplete(event.value, useEvent, 0);
}

int32_t SO_PrinterDevice::COFreezeEvents(int32_t /*freeze*/)
{
    if (State == OPOS_S_CLOSED)
        return Answer(OPOS_E_CLOSED);
    FireDeferredEvents();
    return Answer(OPOS_SUCCESS);
}

// ---------------------------------------------------------------- the application's answer

bool SO_PrinterDevice::Nap(plat::Event* stop, uint32_t ms)
{
    if (!stop) {
        plat::SleepMs(ms);
        return true;
    }
    return !stop->Wait(static_cast<int32_t>(ms));
}

bool SO_PrinterDevice::AskApplication(int32_t result, int32_t extended, int32_t* answer, int32_t useEvent,
                                      plat::Event* stop)
{
    // an error event waits until it is delivered: not while events are frozen or another is queued
    while (IsEventDeliveryBlocked()) {
        if (m_myClearFlag.load())
            return true;
        if (!Nap(stop, kFrozenPollMs))
            return false;
    }
    if (stop && stop->Wait(0))
        return false;
    ++m_askingApplication;
    Fire_Error(result, extended, OPOS_EL_OUTPUT, answer, useEvent, 1);
    --m_askingApplication;
    // a stop releases the wait above: its answer counts for nothing
    return !(stop && stop->Wait(0));
}

bool SO_PrinterDevice::AwaitLookAfterRetry(plat::Event* stop)
{
    plat::Clock& clock = plat::GetClock();
    if (m_retryLooked) {
        const uint64_t due = m_retryLookMs + kRetryLookMs;
        for (uint64_t now = clock.NowMs(); now < due && !m_myClearFlag.load(); now = clock.NowMs()) {
            if (!Nap(stop, static_cast<uint32_t>(std::min<uint64_t>(due - now, kRetryWaitSliceMs))))
                return false;
        }
    }
    m_retryLooked = true;
    m_retryLookMs = clock.NowMs();
    // the look at a device that went away is an attempt to open it again, made now
    if (OPOS_SharedComPort* port = StatusPort(); port && port->Lost())
        port->LookAtOnce();
    return true;
}

int32_t SO_PrinterDevice::GetErrorResponse(int32_t useEvent, int32_t resultCode, int32_t resultCodeExtended,
                                           bool useCallerCodes, plat::Event* stop)
{
    Trace(Tr(), T_Dev_prt, 1000, "+Dev_prt        [%9ld] : GetErrorResponse(%ld, %ld, %d) ^%s\n", __LINE__,
          resultCode, resultCodeExtended, useCallerCodes, m_InstanceTag);
    ErrorLevel = 2;
    int32_t answer = OPOS_ER_RETRY;
    SetErrorText("Printer is ready");

    if (m_bUSMEnabled.load()) {
        if (!Nap(stop, kUsmErrorPauseMs))
            return OPOS_ER_CLEAR;
        OPOS_SharedComPort* port = StatusPort();
        // a byte left in the ring (an answer of the automatic status' set-up) would pass for the
        // printer's answer
        if (port)
            port->CriticalPurgeComm(Tr());
        int32_t extended = 0;
        bool isRealTime = true;
        uint8_t other = 0;
        int32_t result = GetRTStatusOmitDTR(&extended, &isRealTime, &other, true);
        if (result == OPOS_SUCCESS && isRealTime && port && !port->Lost()) {
            // The printer answers that it can print (the error the send thread met has passed
            // meanwhile, or its look did not get the answer in time): nothing to ask, the job is
            // tried again.
            Trace(Tr(), T_Dev_prt, 100, " Dev_prt        [%9ld] : GetErrorResponse: the printer reports no error ^%s\n",
                  __LINE__, m_InstanceTag);
            return OPOS_ER_RETRY;
        }
        if (result == OPOS_SUCCESS) { // an error event never reports success
            result = OPOS_E_FAILURE;
            extended = 50;
        }
        if (!AskApplication(result, extended, &answer, useEvent, stop))
            answer = OPOS_ER_CLEAR;
        // the job is tried again at the pace of the looks after a retry, as below; a device that
        // went away is opened again for it at once, not only when the USB reader's next attempt
        // is due
        else if (answer != OPOS_ER_CLEAR && !AwaitLookAfterRetry(stop))
            answer = OPOS_ER_CLEAR;
        return answer;
    }

    // An output clear (ClearOutput, inside the handler of this very event too) ends the asking: its
    // own reset lowers m_myClearFlag again, the clear's generation stays.
    const uint32_t generation = m_output.m_clearGeneration.load();
    auto cleared = [&] { return m_myClearFlag.load() || m_output.ClearedSince(generation); };
    prtevents::ErrorClass codes;
    const int32_t station = m_myStation.load();
    if (m_RealTimeCommands & 0x02) {
        codes = prtevents::ClassifyRealTime(m_myPrinter_type, station, [this](uint8_t request, uint8_t& reply) {
            uint32_t written = 0;
            uint32_t read = 0;
            const uint8_t command[] = {0x1D, 0x04, request};
            reply = 0;
            const bool ok = WriteAndWaitForAnswerOmitDTR(CommChannel, command, 3, &written, &reply, 1, &read,
                                                         m_CommTimeouts, 0) == 1 &&
                            read == 1;
            if (!ok)
                reply = 0;
            return ok;
        });
    } else {
        int32_t extended = 0;
        bool isRealTime = true;
        uint8_t other = 0;
        const int32_t result = GetRTStatusOmitDTR(&extended, &isRealTime, &other, true);
        codes = prtevents::ClassifyStatus(m_myPrtStatus.load(), station, result, extended);
    }
    if (codes.text)
        SetErrorText(codes.text);
    if (codes.fatal)
        ErrorLevel = 3;

    if (m_RealTimeCommands & 0x02) {
        uint32_t n = 0;
        WriteComOmitDTR(CommChannel, kClearCommand, sizeof kClearCommand, &n, m_CommTimeouts);
        if (!(m_RealTimeCommands & 0x04))
            Nap(stop, kAfterClearCommandMs);
    }
    int32_t result = codes.result;
    int32_t extended = codes.extended;
    if (useCallerCodes) {
        result = resultCode;
        extended = resultCodeExtended;
    }

    // the codes travel with the ErrorEvent, whose delivery shows them in ResultCode and
    // ResultCodeExtended on the application's thread while its handler runs; this thread writes neither
    ErrorStation = m_myPrintStation.load();
    ErrorAwaitsAnswer(true);
    m_myOfflineFlag = 1;
    SetFireEvent(useEvent);

    for (;;) {
        if (cleared())
            break; // an output clear is under way: the answer stays
        if (!AskApplication(result, extended, &answer, useEvent, stop)) {
            answer = OPOS_ER_CLEAR;
            break;
        }
        if (cleared())
            break;
        // the next ErrorEvent for this error comes only after a real new look at the printer
        if (answer != OPOS_ER_CLEAR && !AwaitLookAfterRetry(stop)) {
            answer = OPOS_ER_CLEAR;
            break;
        }
        if (cleared())
            break;
        int32_t nextExtended = 0;
        bool isRealTime = true;
        uint8_t other = 0;
        const int32_t next = GetRTStatusOmitDTR(&nextExtended, &isRealTime, &other, true);
        // the slip's sensors are in the status byte (real-time request 5 on type 43 only): without
        // a fresh one the slip that was put back reads as still empty, and the error comes again
        if (m_myStation.load() == kStationSlip && !PrinterTypeHas(m_myPrinter_type, PrinterCap::kRealTimeStatus5))
            GetPrtStatus(StatusExchangeMs());
        if (next != OPOS_SUCCESS) { // a further event reports what the printer says now
            result = next;
            extended = nextExtended;
        }
        if (answer == OPOS_ER_CLEAR || !IsPrtError(m_myStation.load()))
            break;
    }

    if (!(m_RealTimeCommands & 0x04) && m_myStation.load() != kStationReceipt && !m_SlpEmpty.load())
        WriteStationSelect();
    ErrorAwaitsAnswer(false);
    ErrorLevel = 1;
    SetErrorText("");
    ErrorStation = 0;
    m_myOfflineFlag = 0;
    SetFireEvent(useEvent);
    Trace(Tr(), T_Dev_prt, 1000, "-Dev_prt        [%9ld] : GetErrorResponse answer=%ld ^%s\n", __LINE__, answer,
          m_InstanceTag);
    return answer;
}

void SO_PrinterDevice::WriteStationSelect()
{
    const int32_t station = m_myStation.load();
    std::vector<uint8_t> select = {0x1B, 0x63, 0x30, static_cast<uint8_t>(station)};
    if (station == kStationSlip)
        select.push_back(0x11);
    uint32_t n = 0;
    WriteComOmitDTR(CommChannel, select.data(), static_cast<uint32_t>(select.size()), &n, m_CommTimeouts);
}

// ---------------------------------------------------------------- the clears

int32_t SO_PrinterDevice::ClearOutput()
{
    ResultCode = OPOS_SUCCESS;
    int32_t refused = OPOS_SUCCESS;
    if (State == OPOS_S_CLOSED)
        refused = OPOS_E_CLOSED;
    else if (Claimed == 0)
        refused = OPOS_E_NOTCLAIMED;
    else if (m_CCFlag != 0 && DeviceEnabled == 0)
        refused = OPOS_E_DISABLED;
    if (refused != OPOS_SUCCESS)
        return Answer(refused);
    Trace(Tr(), T_Dev_prt, 1000, "+Dev_prt        [%9ld] : ClearOutput ^%s\n", __LINE__, m_InstanceTag);

    ClearOutputBuffers(true);
    // Every queued job goes now, and none that the send thread holds comes back: the generation
    // tells it that what it took before is dropped.
    const uint32_t generation = m_output.BeginClear([this] { m_myClearFlag = 1; });
    DropDeferredOutputComplete();
    // A send thread that waits for the application's answer to its ErrorEvent (this clear may come
    // from that event's handler) writes nothing it took before the clear once answered: no wait.
    if (m_output.m_myAsyncRunning.load() && m_askingApplication.load() == 0) {
        WakeAsyncSend();
        const int32_t bound = std::max(kClearAckMinMs, m_CommTimeout.load());
        if (!m_output.WaitAcknowledged(generation, bound))
            Trace(Tr(), T_Dev_prt, 100, " Dev_prt        [%9ld] : ClearOutput: send thread busy after %ld ms ^%s\n",
                  __LINE__, bound, m_InstanceTag);
    }
    ClearLines();
    const std::vector<uint8_t> reset = EndRotation();
    uint32_t n = 0;
    WriteComOmitDTR(CommChannel, reset.data(), static_cast<uint32_t>(reset.size()), &n, m_CommTimeouts);
    ResultCodes codes{OPOS_SUCCESS, ResultCodeExtended.load()};
    PrtResetInit(m_CCFlag ? true : DeviceEnabled.load() != 0, codes);
    StoreResult(codes);
    m_myClearFlag = 0;
    Trace(Tr(), T_Dev_prt, 1000, "-Dev_prt        [%9ld] : ClearOutput ret=%ld ^%s\n", __LINE__, ResultCode.load(),
          m_InstanceTag);
    return ResultCode.load();
}

int32_t SO_PrinterDevice::ClearPrinterError(int32_t* extended)
{
    if (State.load() == OPOS_S_CLOSED)
        return OPOS_E_CLOSED;
    if (!Claimed.load())
        return OPOS_E_NOTCLAIMED;
    if (m_CCFlag && !DeviceEnabled.load())
        return OPOS_E_DISABLED;
    Trace(Tr(), T_Dev_prt, 1000, "+Dev_prt        [%9ld] : ClearPrinterError ^%s\n", __LINE__, m_InstanceTag);

    plat::CriticalSection& guard = ClearingGuard();
    ClearPrinterErrorLock.Enter(__func__, __LINE__);
    if (!guard.TryEnter(__func__, __LINE__)) {
        // another thread clears: its clearing stands for this call
        ClearPrinterErrorLock.Leave();
        plat::Clock& clock = plat::GetClock();
        const uint64_t waitMs = ClearingWaitMs(m_CommTimeouts);
        const uint64_t end = clock.NowMs() + waitMs;
        bool entered = false;
        // a worker's stop (a status hook's, on a disable) ends the wait
        while (!(entered = guard.TryEnter(__func__, __LINE__)) && clock.NowMs() < end)
            if (plat::PauseUnlessStopped(kClearingGuardPollMs))
                break;
        if (entered)
            guard.Leave();
        else
            Trace(Tr(), T_Dev_prt, 100,
                  " Dev_prt        [%9ld] : ClearPrinterError: another clearing still runs after %ld ms ^%s\n",
                  __LINE__, static_cast<int32_t>(waitMs), m_InstanceTag);
        return OPOS_SUCCESS;
    }
    // The application's transaction and page-mode buffer stay (it did not ask for this recovery).
    ClearPrinterErrorLock.Leave();
    // State is busy from here until the printer is reset: a synchronous output call answers 113. One
    // that holds the port already began before: it ends before the clear command goes out.
    ClearingUnderWay(true);
    if (LockCom(CommChannel, static_cast<int32_t>(ClearingWaitMs(m_CommTimeouts))) == 1) // traces a wait given up
        UnLockCom(CommChannel);

    const bool usm = m_bUSMEnabled.load() != 0;
    OPOS_SharedComPort* port = StatusPort();
    auto automaticStatusOn = [&] {
        if (!usm)
            return;
        if (port) {
            port->USM_Enabled = true;
            port->m_bUSMError = false;
        }
        EnableUSM(CommChannel, true, false);
    };
    uint32_t n = 0;
    if (m_RealTimeCommands & 0x02) {
        WriteComOmitDTR(CommChannel, kClearCommand, sizeof kClearCommand, &n, m_CommTimeouts);
        if (Hooks().clearing)
            Hooks().clearing();
        if (usm && port) {
            port->USM_Enabled = false;
            port->m_bUSMError = false;
        }
        plat::SleepMs(kClearPauseMs);
        int32_t extended = 0;
        bool isRealTime = true;
        uint8_t other = 0;
        GetRTStatusOmitDTR(&extended, &isRealTime, &other, true);
        automaticStatusOn();
        if ((m_myPrtStatus.load() & (prtstatus::kNearEnd | prtstatus::kCoverOpen | prtstatus::kReceiptEmpty)) != 0) {
            // the printer keeps its error: nothing is reset
            ClearingUnderWay(false);
            guard.Leave();
            return OPOS_SUCCESS;
        }
        WriteComOmitDTR(CommChannel, kAfterClear, sizeof kAfterClear, &n, m_CommTimeouts);
    }
    ClearLines();
    const std::vector<uint8_t> reset = EndRotation();
    WriteComOmitDTR(CommChannel, reset.data(), static_cast<uint32_t>(reset.size()), &n, m_CommTimeouts);
    ResultCodes codes{OPOS_SUCCESS, extended ? *extended : 0};
    PrtResetInit(m_CCFlag ? true : DeviceEnabled.load() != 0, codes);
    if (extended)
        *extended = codes.extended;
    if (usm)
        m_myClearFlag = 0;
    ClearingUnderWay(false);
    guard.Leave();
    Trace(Tr(), T_Dev_prt, 1000, "-Dev_prt        [%9ld] : ClearPrinterError ret=%ld ^%s\n", __LINE__, codes.result,
          m_InstanceTag);
    return codes.result;
}
