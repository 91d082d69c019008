// The MICR service's cheque cycle: the status routines, insertion and removal, the read thread and
// DeliverMICR (devices/SO_MICRDevice.h describes the threads).
#include "devices/SO_MICRDevice.h"

#include "DevPrt/PrtStationSwitch.h"
#include "DevPrt/SO_PrinterDevice.h"
#include "comm/printer_station.h"
#include "comm/service_pointer.h"
#include "comm/shared_port.h"
#include "devices/micr_reading.h"
#include "core/opos.h"
#include "core/trace.h"
#include "platform/clock.h"
#include "platform/thread.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr uint8_t kStatusCover = 0x02;
constexpr uint8_t kStatusBusy = 0x10;
constexpr uint8_t kStatusSensors = 0x60;
constexpr uint8_t kStatusHalfOut = 0x40;

constexpr uint8_t kStatusRequest[] = {0x1B, 0x76};
constexpr uint8_t kResumeRead[] = {0x10, 0x05, 0x02};
constexpr uint8_t kScannerEject[] = {0x1D, 0xBA, 0x03};
constexpr uint32_t kScannerEjectReply = 10;
constexpr uint8_t kRelease[] = {0x1C, 0x0C, 0x18};

// {ReadInterval, ReadMultiplier, ReadConstant, WriteMultiplier, WriteConstant}
constexpr plat::COMMTIMEOUTS kGetStatusTimeouts{0, 0, 3000, 0, 3000};
constexpr plat::COMMTIMEOUTS kJawTimeouts{0, 0, 1000, 0, 1000};
// The scanner's eject answer is waited for 10 s at the most, under the port's mutex.
constexpr plat::COMMTIMEOUTS kScannerEjectTimeouts{0, 0, 10000, 0, 1000};

constexpr int32_t kStatusLockMs = 1000;
constexpr uint32_t kFirstStatusReadMs = 10000;
constexpr int32_t kStatusRetryMs = 40;
constexpr int32_t kStatusWindowMs = 1000;
constexpr int32_t kSlipRoundMs = 500;
constexpr int32_t kEndInsertionPauseMs = 100;
constexpr int32_t kJoinStepMs = 50;

// The read thread's wait token: it blocks on its event until delivery (or release).
constexpr int32_t kReadWaitToken = 1;

bool CoverOpen(uint8_t status)
{
    // The cover bit counts only while the busy bit is clear: 0x02 is an open cover, 0x12 is not.
    return (status & kStatusCover) != 0 && (status & kStatusBusy) == 0;
}

uint32_t Now()
{
    return plat::TickCount32();
}

} // namespace

// ---------------------------------------------------------------- status routines

int32_t SO_MICRDevice::GetStatus(uint8_t* status)
{
    uint8_t b = 0;
    uint32_t written = 0;
    uint32_t read = 0;
    WriteAndWaitForAnswer(CommChannel, kStatusRequest, sizeof kStatusRequest, &written, &b, 1, &read,
                          kGetStatusTimeouts);
    // Both request bytes must have gone out and one byte come back. On failure the caller gets 0,
    // which CoverOpen takes for a closed cover, so the result has to be checked where that
    // matters.
    const bool ok = written == sizeof kStatusRequest && read == 1;
    if (status)
        *status = ok ? b : 0;
    return ok ? OPOS_SUCCESS : OPOS_E_FAILURE;
}

// Answers 1 or 0, not an OPOS code, and leaves the byte in m_myMICRStatus. The port stays locked
// from the purge to the answer, so that other users' bytes do not come in between, and the purge
// keeps a leftover byte from being taken for the status.
int32_t SO_MICRDevice::GetMICRStatus()
{
    const int32_t channel = CommChannel;
    if (LockCom(channel, kStatusLockMs) != 1)
        return 0;
    if (OPOS_SharedComPort* port = GetSharedComPort(channel))
        port->CriticalPurgeComm(Tr());
    uint32_t written = 0;
    int32_t result = 0;
    if (WriteCom(channel, kStatusRequest, sizeof kStatusRequest, &written, m_CommTimeouts) &&
        written == sizeof kStatusRequest)
        result = ReceiveMICRStatus();
    UnLockCom(channel);
    return result;
}

// The caller holds the port lock. Reads until a byte without the busy bit comes or the second is
// used up; the last byte received counts, even a busy one. With nothing received m_myMICRStatus
// keeps its old value.
int32_t SO_MICRDevice::ReceiveMICRStatus()
{
    const int32_t channel = CommChannel;
    const uint32_t start = Now();
    plat::COMMTIMEOUTS timeouts{0, 1, kFirstStatusReadMs, 10000, 10};
    bool got = false;
    uint8_t b = 0;
    for (;;) {
        uint8_t in = 0;
        uint32_t n = 0;
        ReadCom(channel, &in, 1, &n, timeouts);
        if (n == 1) {
            got = true;
            b = in;
            if (!(b & kStatusBusy))
                break;
        }
        // Later reads keep within the second from the start.
        const int32_t left = kStatusWindowMs - plat::TickDiff(Now(), start);
        // A busy byte after 100 ms leaves 900 ms: the loop sleeps 40 and allows the next read 860.
        // With 40 ms or less left there is no time for another read.
        if (left <= kStatusRetryMs)
            break;
        plat::SleepMs(kStatusRetryMs);
        timeouts.ReadTotalTimeoutConstant = static_cast<uint32_t>(left - kStatusRetryMs);
        timeouts.ReadTotalTimeoutMultiplier = 0;
    }
    if (!got)
        return 0;
    m_myMICRStatus = b;
    return 1;
}

int32_t SO_MICRDevice::VerifySlipPaper(bool present, int32_t timeoutMs)
{
    const uint32_t start = Now();
    // Both sensor bits have to match. If SlpPaperStatusBits were 0x60, present would want 0x60 and
    // absent 0x00; with 0x00 it would be the other way round. A byte with one of the two bits set
    // then fits neither.
    const uint8_t wanted = static_cast<uint8_t>((present ? SlpPaperStatusBits : ~SlpPaperStatusBits) & kStatusSensors);
    for (;;) {
        if (GetMICRStatus()) {
            const uint8_t b = m_myMICRStatus.load();
            if ((b & kStatusSensors) == wanted)
                return OPOS_SUCCESS;
            // The whole byte is compared here, not just the sensor bits, so this exception does
            // not apply when another bit is set.
            if (!present && b == kStatusHalfOut && m_bPartRemoval)
                return OPOS_SUCCESS;
        }
        // The time is checked after a look, so 0 gives one look and -1 waits without end. The wait
        // can run over by a round: 1200 ms ends with the look at about 1500.
        if (timeoutMs == 0)
            return OPOS_E_TIMEOUT;
        if (timeoutMs != -1 && plat::TickDiff(Now(), start) >= timeoutMs)
            return OPOS_E_TIMEOUT;
        plat::SleepMs(kSlipRoundMs);
    }
}

// ---------------------------------------------------------------- insertion

int32_t SO_MICRDevice::BeginInsertion(int32_t timeoutMs)
{
    if (const int32_t rc = TimeoutAnswer(timeoutMs))
        return rc;
    if (const int32_t rc = StateAnswer())
        return rc;
    // Left off on success, for the read that follows and restores it at its end; the failures
    // below restore it through fail.
    UsmOffForCheque();
    // A cancel count left over from an earlier read would stop the new one at once.
    m_IsMicrCancel = 0;
    m_myBeginInsertion = 0;
    const auto fail = [&](int32_t rc) {
        RestoreUSM();
        return Answer(*this, rc);
    };
    if (!GetMICRStatus()) {
        Trace(Tr(), T_Dev_micr, 100, "-Dev_MICR [%ld] : SO_Device:BeginInsertion Exit:Status Failure rc=%ld\n", __LINE__,
              OPOS_E_FAILURE);
        return fail(OPOS_E_FAILURE);
    }
    if (CoverOpen(m_myMICRStatus.load())) {
        Trace(Tr(), T_Dev_micr, 100, "-Dev_MICR [%ld] : SO_Device:BeginInsertion Exit:CoverOpen rc=%ld\n", __LINE__,
              OPOS_E_OFFLINE);
        return fail(OPOS_E_OFFLINE);
    }
    uint32_t written = 0;
    if (!WriteCom(CommChannel, CmdOpenSlipJaws.data(), static_cast<uint32_t>(CmdOpenSlipJaws.size()), &written,
                  kJawTimeouts))
        return fail(OPOS_E_FAILURE);
    const int32_t rc = VerifySlipPaper(true, timeoutMs);
    if (rc != OPOS_SUCCESS)
        return fail(rc);
    // EndInsertion refuses to run without this flag. It was cleared at the start, so a failed call
    // leaves no older permission behind.
    m_myBeginInsertion = 1;
    ExchangeStationSlot(m_PortNumber - 1, kStationDocument);
    return Answer(*this, OPOS_SUCCESS);
}

int32_t SO_MICRDevice::EndInsertion()
{
    if (const int32_t rc = StateAnswer())
        return rc;
    if (!m_myBeginInsertion.load()) {
        Trace(Tr(), T_Dev_micr, 100, "-Dev_MICR [%ld] : SO_Device:EndInsertion Exit:No BeginInsertion rc=%ld\n",
              __LINE__, OPOS_E_ILLEGAL);
        return Answer(*this, OPOS_E_ILLEGAL);
    }
    uint8_t status = 0;
    if (GetStatus(&status) != OPOS_SUCCESS)
        return Answer(*this, OPOS_E_FAILURE);
    if (CoverOpen(status))
        return Answer(*this, OPOS_E_OFFLINE);
    // One look without waiting. On this failure and those of the status check above,
    // m_myBeginInsertion stays set, so EndInsertion can be called again without a new
    // BeginInsertion.
    if (VerifySlipPaper(true, 0) != OPOS_SUCCESS) {
        ResultCodeExtended = kMicrExtNoCheck;
        return Answer(*this, OPOS_E_EXTENDED);
    }
    // An earlier read ends first (its delivery wait released, its event left queued), so that its
    // end cannot switch the automatic status on under the new read.
    if (m_hReceiveThread.Running()) {
        if (!FinishReadThread(false)) {
            Trace(Tr(), T_Dev_micr, 100, " Dev_micr       [%9ld] : EndInsertion: the earlier read does not end\n",
                  __LINE__);
            return Answer(*this, OPOS_E_FAILURE);
        }
        SetMyPrtStation();
    }
    // Set before the thread starts, because the read clears it at its own end; set later, it could
    // stay on after a quick read.
    bMICRReading = 1;
    UsmOffForCheque();

    if (!m_hReceiveThread.Create([this](plat::ThreadControl& control) { ReceiveMICR(control); })) {
        Trace(Tr(), T_Dev_micr, 100, " Dev_micr       [%9ld] : EndInsertion: the read thread cannot start\n", __LINE__);
        bMICRReading = 0;
        RestoreUSM();
        return Answer(*this, OPOS_E_FAILURE);
    }
    m_hReceiveThread.Start();
    m_myBeginInsertion = 0;
    plat::SleepMs(kEndInsertionPauseMs);
    return Answer(*this, OPOS_SUCCESS);
}

// ---------------------------------------------------------------- the read

bool SO_MICRDevice::LockUntil(plat::ThreadControl& control, uint32_t deadlineTick)
{
    // Waits in slices of at most kReadSliceMs so that a stop or cancel is noticed between them.
    // False means stopped or out of time, with the port not locked; the caller has to tell the two
    // apart.
    for (;;) {
        if (control.StopRequested() || m_IsMicrCancel.load() > 0)
            return false;
        const int32_t left = plat::TickDiff(deadlineTick, Now());
        if (left <= 0)
            return false;
        if (LockCom(CommChannel, std::min(left, kReadSliceMs)) == 1)
            return true;
    }
}

// Body of the read thread: lock the port, start the read, feed the answer byte by byte to the
// reader, unlock, then queue the data or the error. One deadline covers the lock, the write and
// the reads together. A stop or cancel seen before the outcome is taken leads to CancelRead with
// nothing queued.
void SO_MICRDevice::ReceiveMICR(plat::ThreadControl& control)
{
    const int32_t channel = CommChannel;
    auto record = std::make_unique<CMICRData>();
    const CheckFormatMap formats = CheckFormats();
    CMICRLineReader reader(*record, formats, CMICRLineReader::Source::Reader);
    const uint32_t deadline = Now() + kReadDeadlineMs;
    const auto stopped = [&] { return m_IsMicrCancel.load() > 0 || control.StopRequested(); };

    if (!LockUntil(control, deadline)) {
        if (!stopped())
            Trace(Tr(), T_Dev_micr, 100, " Dev_micr       [%9ld] : ReceiveMICR: lock comm timeout\n", __LINE__);
        // Also reached after a stop during the wait for the lock; the check before the outcome
        // then drops this result.
        reader.Fail();
    } else if (stopped()) {
        // The cancel came while the lock was being won. The read command has not been sent yet, so
        // there is nothing to collect from the device and the port can be released.
        UnLockCom(channel);
        CancelRead();
        return;
    } else {
        if (OPOS_SharedComPort* port = GetSharedComPort(channel))
            port->CriticalPurgeComm(Tr());
        Trace(Tr(), T_Dev_micr, 1000, " Dev_micr       [%9ld] : ReceiveMICR: WriteCom\n", __LINE__);
        // At least 1 ms, because in the Windows COMMTIMEOUTS a write multiplier and constant that
        // are both zero mean no time limit.
        const int32_t left = std::max(plat::TickDiff(deadline, Now()), 1);
        const plat::COMMTIMEOUTS writeTimeouts{0, 0, 0, 0, static_cast<uint32_t>(left)};
        uint32_t written = 0;
        if (!WriteCom(channel, CmdInitiateMicr.data(), static_cast<uint32_t>(CmdInitiateMicr.size()), &written,
                      writeTimeouts)) {
            Trace(Tr(), T_Dev_micr, 100, " Dev_micr       [%9ld] : ReceiveMICR: WriteCom failed\n", __LINE__);
            reader.FailWith(kMicrExtBadRead, 2);
        } else {
            for (bool first = true;;) {
                if (stopped())
                    break;
                const int32_t remaining = plat::TickDiff(deadline, Now());
                if (remaining <= 0) {
                    Trace(Tr(), T_Dev_micr, 100, " Dev_micr       [%9ld] : ReceiveMICR: timer expired\n", __LINE__);
                    reader.Fail();
                    break;
                }
                const uint32_t slice = static_cast<uint32_t>(std::min(remaining, kReadSliceMs));
                const uint32_t before = Now();
                uint8_t b = 0;
                uint32_t n = 0;
                ReadCom(channel, &b, 1, &n, plat::COMMTIMEOUTS{0, 0, slice, 0, 0});
                if (n != 1) {
                    // An early return without a byte points to a port that does not wait, and the
                    // sleep keeps the loop from spinning. With a slice of 200 ms, a return after
                    // 30 ms leads to the sleep and one after 150 ms does not.
                    if (plat::TickDiff(Now(), before) < static_cast<int32_t>(slice) / 2)
                        control.Sleep(static_cast<int32_t>(slice)); // a port that fails at once
                    if (plat::TickDiff(deadline, Now()) <= 0)
                        Trace(Tr(), T_Dev_micr, 100, " Dev_micr       [%9ld] : ReceiveMICR: ReadCom failed bytesRead=%ld\n",
                              __LINE__, static_cast<long>(reader.Characters()));
                    continue;
                }
                const CMICRLineReader::Next next = reader.Feed(b);
                if (first) {
                    first = false;
                    Trace(Tr(), T_Dev_micr, 500, " Dev_micr       [%9ld] : ReceiveMICR: deviceStatus=%02x\n", __LINE__,
                          static_cast<unsigned>(b));
                }
                if (next == CMICRLineReader::Next::Resume) {
                    uint32_t w = 0;
                    WriteCom(channel, kResumeRead, sizeof kResumeRead, &w, writeTimeouts);
                }
                if (next == CMICRLineReader::Next::Done)
                    break;
            }
        }
        // Released before the event is queued, because AddData and AddError may block with
        // kReadWaitToken until the application has taken it, and the application's own calls may
        // need the port meanwhile.
        UnLockCom(channel);
        Trace(Tr(), T_Dev_micr, 1000, " Dev_Draw       [%9ld] : ReceiveMICR: release lock on comm channel %d\n",
              __LINE__, channel);
    }

    if (AutoDisable.load())
        DeviceEnabled = 0;
    // A cancel that came during the read drops the result, even a complete one.
    if (stopped()) {
        CancelRead();
        return;
    }
    const MicrOutcome outcome = reader.Outcome(AllowPartialData != 0, UseKrvMICRStatusCodes != 0);
    if (outcome.data) {
        Trace(Tr(), T_Dev_micr, 500, "  Dev_Micr [%ld] : ReceiveMICR : Adding DataEvent: Good Read\n", __LINE__);
        m_Events.AddData(std::move(record), kReadWaitToken);
    } else {
        State = OPOS_S_ERROR;
        record.reset();
        Trace(Tr(), T_Dev_micr, 500, "  Dev_Micr [%ld] : ReceiveMICR : Adding ErrorEvent Error=%d\n", __LINE__,
              outcome.resultCodeExtended);
        m_Events.AddError(outcome.resultCode, outcome.resultCodeExtended, kReadWaitToken);
    }

    // The eject comes after the event has been handed over. The number of bytes answered is
    // checked, not their content, and a wrong answer is traced without changing the result.
    if (HasScanner.load()) {
        uint8_t reply[kScannerEjectReply] = {};
        uint32_t written = 0;
        uint32_t read = 0;
        WriteAndWaitForAnswer(channel, kScannerEject, sizeof kScannerEject, &written, reply, sizeof reply, &read,
                              kScannerEjectTimeouts);
        if (read != kScannerEjectReply)
            Trace(Tr(), T_Dev_micr, 100, " Dev_micr       [%9ld] :  ReceiveMICR: Scanner eject return incorrect\n",
                  __LINE__);
    }
    SetMyPrtStation();
    RestoreUSM();
    bMICRReading = 0;
}

void SO_MICRDevice::CancelRead()
{
    SelectReceiptStation();
    bMICRReading = 0;
    RestoreUSM();
}

// With stop the read is cancelled and StopWorker ends it. Without stop it is left to finish by
// itself within kReadJoinMs, and false means that it has not ended in that time.
bool SO_MICRDevice::FinishReadThread(bool stop)
{
    // The read may wait for its event's delivery on this very thread: let it go on (its entry
    // stays queued).
    if (stop) {
        ++m_IsMicrCancel;
        StopWorker(m_hReceiveThread, [this] { ReleaseOneWaiter(); });
        return true;
    }
    const uint64_t start = plat::GetClock().NowMs();
    for (;;) {
        // Repeated in each round, since the read may begin to wait for its event after an earlier
        // release.
        ReleaseOneWaiter();
        if (m_hReceiveThread.Join(kJoinStepMs))
            return true;
        if (plat::GetClock().NowMs() - start >= static_cast<uint64_t>(kReadJoinMs)) {
            Trace(Tr(), T_Dev_micr, 1, " Dev_micr       [%9ld] : the read thread does not end\n", __LINE__);
            return false;
        }
    }
}

bool SO_MICRDevice::ReadThreadRunning()
{
    return m_hReceiveThread.Running();
}

// ---------------------------------------------------------------- removal

int32_t SO_MICRDevice::BeginRemoval(int32_t timeoutMs)
{
    if (const int32_t rc = TimeoutAnswer(timeoutMs))
        return rc;
    if (const int32_t rc = StateAnswer())
        return rc;
    if (timeoutMs == 0)
        ++m_IsMicrCancel; // a read that has not reached the device, or not queued its event, ends quietly
    m_myBeginRemoval = 0;
    // The cheque's cycle ends here unless a read is still under way (its own end switches back).
    if (!ReadThreadRunning())
        RestoreUSM();
    uint8_t status = 0;
    // The result is not looked at: a failed query gives 0, the cover counts as closed and the
    // release command is still tried.
    GetStatus(&status);
    if (CoverOpen(status))
        return Answer(*this, OPOS_E_OFFLINE);
    uint32_t written = 0;
    if (!WriteCom(CommChannel, kRelease, sizeof kRelease, &written, kJawTimeouts)) {
        Trace(Tr(), T_Dev_micr, 100, "-Dev_MICR [%ld] : SO_Device:BeginRemoval Exit:WriteCom failed rc=%ld\n", __LINE__,
              OPOS_E_FAILURE);
        return Answer(*this, OPOS_E_FAILURE);
    }
    SelectReceiptStation();
    const int32_t rc = VerifySlipPaper(false, timeoutMs);
    // A timeout of 0 starts the removal without waiting: the answer can be OPOS_E_TIMEOUT, yet
    // EndRemoval is admitted.
    if (rc == OPOS_SUCCESS || timeoutMs == 0)
        m_myBeginRemoval = 1;
    if (const CPeerUse use(mPOSPrinterServiceObject); SO_DeviceCommon* printer = use.get())
        static_cast<SO_PrinterDevice*>(printer)->SetPOSPrinterSetReceipt();
    return Answer(*this, rc);
}

int32_t SO_MICRDevice::EndRemoval()
{
    if (const int32_t rc = StateAnswer())
        return rc;
    if (!m_myBeginRemoval.load()) {
        Trace(Tr(), T_Dev_micr, 100, "-Dev_MICR [%ld] : EndRemoval Exit:No BeginRemoval rc=%ld\n", __LINE__,
              OPOS_E_ILLEGAL);
        return Answer(*this, OPOS_E_ILLEGAL);
    }
    uint8_t status = 0;
    GetStatus(&status);
    if (CoverOpen(status))
        return Answer(*this, OPOS_E_OFFLINE);
    int32_t rc = OPOS_SUCCESS;
    // One look without waiting. A cheque still in place keeps m_myBeginRemoval set and the station
    // slot unchanged, so EndRemoval can be called again once it is gone.
    if (VerifySlipPaper(false, 0) == OPOS_SUCCESS) {
        ExchangeStationSlot(m_PortNumber - 1, kStationFree);
        m_myBeginRemoval = 0;
    } else {
        ResultCodeExtended = kMicrExtCheck;
        rc = OPOS_E_EXTENDED;
    }
    SelectReceiptStation();
    return Answer(*this, rc);
}

// ---------------------------------------------------------------- the check scanner's lines

void SO_MICRDevice::DeliverMICR(int32_t flag, SO_MICRDevice* service, const char* text, int32_t length,
                                int32_t waitToken)
{
    // Past this test the call is counted and has to reach LeaveDelivery, or CloseDelivery would
    // wait for it without end. After CloseDelivery has begun, a new line is dropped.
    if (flag == 0 || !service || !service->EnterDelivery())
        return;
    auto record = std::make_unique<CMICRData>();
    const CheckFormatMap formats = service->CheckFormats();
    const MicrOutcome outcome =
        ReadMICRText(*record, formats, reinterpret_cast<const uint8_t*>(text),
                     text && length > 0 ? static_cast<size_t>(length) : 0, service->AllowPartialData != 0,
                     service->UseKrvMICRStatusCodes != 0);
    if (outcome.data) {
        service->m_Events.AddData(std::move(record), waitToken);
    } else {
        service->State = OPOS_S_ERROR;
        record.reset();
        service->m_Events.AddError(outcome.resultCode, outcome.resultCodeExtended, waitToken);
    }
    // Must be the last use of service: once the count is down, CloseDelivery can return and the
    // service may go away.
    service->LeaveDelivery();
}

bool SO_MICRDevice::EnterDelivery()
{
    // Test and count share one lock, so CloseDelivery either sees this call counted or has shut it
    // out.
    std::lock_guard g(m_DeliverLock);
    if (!m_DeliverOpen)
        return false;
    ++m_DeliverCalls;
    return true;
}

void SO_MICRDevice::LeaveDelivery()
{
    std::lock_guard g(m_DeliverLock);
    --m_DeliverCalls;
    m_DeliverDone.notify_all();
}

void SO_MICRDevice::CloseDelivery()
{
    // A call in flight keeps this service alive: each step of it is bounded (its wait for delivery
    // on this thread is let go here), so this ends.
    std::unique_lock g(m_DeliverLock);
    // From here the count can only fall, because EnterDelivery refuses new calls.
    m_DeliverOpen = false;
    auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeliverWaitMs);
    while (m_DeliverCalls > 0) {
        // LeaveDelivery needs this lock to end the call that is being let go.
        g.unlock();
        ReleaseOneWaiter(); // a call that waits for its event's delivery on this thread
        g.lock();
        if (std::chrono::steady_clock::now() >= next) {
            next += std::chrono::milliseconds(kDeliverWaitMs);
            Trace(Tr(), T_Dev_micr, 1, " Dev_micr       [%9ld] : DeliverMICR: a call has not ended yet\n", __LINE__);
        }
        // Short steps, because a call may start waiting for its event after the last release; a
        // notification ends the step early.
        m_DeliverDone.wait_for(g, std::chrono::milliseconds(kJoinStepMs));
    }
}
