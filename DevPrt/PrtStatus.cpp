// Status requests of the POS printer: the synchronous write every immediate output goes through,
// the printer initialisation, the status, completion and real-time requests, and the printer's
// hooks for the base's unsolicited-status and power-watch threads.
//
// Locks: the exchanges take the port's named mutex (LockCom) around each request; error recovery
// (ClearPrinterError) always runs after the mutex is let go, so that no other service or process
// waits on the port while the recovery runs. Status bits are changed bit by bit on the atomic
// m_myPrtStatus, so a hook on another thread never loses a change made meanwhile.
#include "DevPrt/SO_PrinterDevice.h"

#include "DevPrt/PrtStatusDecode.h"
#include "comm/shared_port.h"
#include "core/opos.h"
#include "platform/clock.h"
#include "platform/critsec.h"
#include "platform/deadline.h"
#include "platform/thread.h"

#include <algorithm>

using prtstatus::Codes;
using prtstatus::RealTimeEffect;

namespace {

constexpr uint8_t kInitialise[] = {0x1B, 0x40};
constexpr uint8_t kStatusRequest[] = {0x1B, 0x76};
constexpr uint8_t kStatusRequestType8[] = {0x10, 0x04, 0x02};
constexpr uint8_t kCompletionWaitOption[] = {0x1F, 0x03, 0x56, 0x01, 0x1B, 0x76, 0x1F, 0x03, 0x56, 0x00};

constexpr uint32_t kResetPauseMs = 150;
constexpr uint32_t kReconnectPauseMs = 500;
constexpr uint32_t kUsmErrorPauseMs = 10;
constexpr uint32_t kCompletionFailPauseMs = 500;
constexpr uint32_t kRealTimeProbeMs = 200;     // silence this long asks the real-time status
constexpr uint32_t kRecoverablePollMs = 50;
constexpr uint64_t kRecoverableLimitMs = 120000;
constexpr uint32_t kNotReplyPauseMs = 50;
constexpr uint32_t kPowerBackPauseMs = 50;
constexpr int kPowerOnCompleteTries = 10;
constexpr int32_t kReconnectAfterErrors = 3;
constexpr int32_t kUnlimitedStatusMs = 10000; // a status wait nobody limited

// With these Windows serial time-outs a read returns at once with what has already arrived,
// possibly nothing.
constexpr plat::COMMTIMEOUTS kReturnAtOnce = {plat::MAXDWORD, 0, 0, 0, 0};

} // namespace

bool SO_PrinterDevice::IsRealTimeStatusByte(uint8_t b)
{
    return prtstatus::IsRealTimeStatusByte(b);
}

OPOS_SharedComPort* SO_PrinterDevice::StatusPort() const
{
    return GetSharedComPort(CommChannel);
}

// The guard lives through the whole if statement, so it still exists while the drawer is called.
// Callers pair true with false around their exchange.
void SO_PrinterDevice::PauseDrawers(bool pause)
{
    for (const auto* slot : {&CashDrawerObject1, &CashDrawerObject2})
        if (const CPeerUse linked(*slot, this); IDrawerPeer* drawer = DrawerPeer(linked.get()))
            drawer->PauseStatusThread(pause ? 1 : 0);
}

// On failure b is 0, which is also a possible status, so the result must be tested before b is
// used.
bool SO_PrinterDevice::ReadOneByte(uint8_t& b, const plat::COMMTIMEOUTS& timeouts)
{
    uint32_t n = 0;
    b = 0;
    return ReadCom(CommChannel, &b, 1, &n, timeouts) == 1 && n == 1;
}

// Takes the byte out of the port when there is one: after true the caller holds the only copy and
// must use it or hand it on.
bool SO_PrinterDevice::RingHoldsByte(uint8_t& b)
{
    OPOS_SharedComPort* port = StatusPort();
    return port && port->GetBytesUnread() > 0 && ReadOneByte(b, kReturnAtOnce);
}

// True only says that one byte came back; it may belong to something else, so callers test it with
// IsRealTimeStatusByte.
bool SO_PrinterDevice::AskRealTime(uint8_t request, bool doPurge, uint8_t& reply)
{
    const uint8_t command[] = {0x1D, 0x04, request};
    uint32_t written = 0;
    uint32_t read = 0;
    reply = 0;
    return WriteAndWaitForAnswerOmitDTR(CommChannel, command, 3, &written, &reply, 1, &read, m_CommTimeouts,
                                        doPurge ? 1 : 0) == 1 &&
           read == 1;
}

// ---------------------------------------------------------------- synchronous write

int32_t SO_PrinterDevice::SendSynchron(int32_t station, uint32_t timeout, std::vector<uint8_t> data, bool forCaller)
{
    // Refuses early on an open cover or empty receipt, then writes under the port's mutex and
    // judges the outcome. With automatic status on, the error flags decide; without it, the
    // printer is asked for its completion status. The local recovery flags carry the decision past
    // UnLockCom.
    Trace(Tr(), T_Dev_prt, 1000, "+Dev_prt        [%9ld] : SendSynchron(station=%ld, timeout=%lu, len=%lu) ^%s\n",
          __LINE__, station, timeout, data.size(), m_InstanceTag);
    // The send's own result; stored in ResultCode (and ResultCodeExtended where it sets one) only
    // for the application's own call, never for a peer's.
    ResultCodes codes{OPOS_SUCCESS, forCaller ? ResultCodeExtended.load() : 0};
    auto setResult = [&](int32_t result) {
        codes.result = result;
        if (forCaller)
            ResultCode = result;
    };
    auto setExtended = [&](int32_t result, int32_t extended) {
        codes.extended = extended;
        if (forCaller)
            ResultCodeExtended = extended;
        setResult(result);
    };
    if (m_CoverOpen.load()) {
        m_mySyncBusy = 0;
        setExtended(OPOS_E_EXTENDED, OPOS_EPTR_COVER_OPEN);
        return codes.result;
    }
    // Only the receipt station needs receipt paper, and the test is left out while an insertion or
    // removal is under way.
    if (m_RecEmpty.load() && station == kStationReceipt && !m_myBegInsertion.load() && !m_myBegRemoval.load()) {
        m_mySyncBusy = 0;
        setExtended(OPOS_E_EXTENDED, OPOS_EPTR_REC_EMPTY);
        return codes.result;
    }
    // The old value is kept and put back at the end, so a send made within another one leaves the
    // outer one marked busy.
    const int32_t wasBusy = m_mySyncBusy.exchange(1);
    // Read once, because a hook can turn m_bUSMEnabled on during the send; the pause here and the
    // resume at the end must go by the same answer.
    const bool usm = m_bUSMEnabled.load() != 0;
    if (usm)
        PauseDrawers(true);

    setResult(OPOS_SUCCESS);
    const auto length = static_cast<uint32_t>(std::min<size_t>(data.size(), UINT32_MAX));
    bool recover = false;       // recovery after the port is let go
    bool failAfterRecovery = false;
    // LockCom takes a signed time-out. Without the cap a timeout of 4294967295 would arrive as -1;
    // with it the wait is 2147483647 ms.
    if (LockCom(CommChannel, static_cast<int32_t>(std::min<uint32_t>(timeout, INT32_MAX))) != 1) {
        setResult(OPOS_E_FAILURE);
    } else if (ClearingUnderWay()) {
        // a printer error is being cleared (it began after the caller looked at State): nothing
        // goes between its clear command and its reset
        UnLockCom(CommChannel);
        setResult(OPOS_E_BUSY);
    } else {
        uint32_t written = 0;
        const bool wrote = WriteCom(CommChannel, data.data(), length, &written, m_CommTimeouts) == 1;
        m_BytesWritten = written;
        // From here on timeout limits the completion wait alone, recalculated from the data length
        // and the slip's line width; the wait for the port used the caller's value.
        if (station == kStationSlip)
            timeout = prtstatus::SlipTimeout(timeout, length, m_SlipLineChars);
        OPOS_SharedComPort* port = StatusPort();
        const bool portError = port && port->m_bUSMError.load();
        if (usm && (m_bUSMError.load() || portError || m_CoverOpen.load() || m_RecEmpty.load())) {
            // The cover and paper flags are read after the pause, which leaves the hooks time to
            // set them, and a specific extended code is preferred to a plain failure. A
            // recoverable error alone leaves the result at success.
            plat::SleepMs(kUsmErrorPauseMs);
            if (m_CoverOpen.load())
                setExtended(OPOS_E_EXTENDED, OPOS_EPTR_COVER_OPEN);
            else if (m_RecEmpty.load())
                setExtended(OPOS_E_EXTENDED, OPOS_EPTR_REC_EMPTY);
            else if (!(port && port->m_bRecoverableError.load()))
                setResult(OPOS_E_FAILURE);
        } else if (!wrote || written < length) {
            // PrtResetInit reads this flag to report codes for the failed send and then clears it.
            // With automatic status on no recovery starts here; OnUsmError runs one for the errors
            // it is told of.
            m_mySendFailed = 1;
            recover = !usm;
            failAfterRecovery = true;
            setResult(OPOS_E_FAILURE);
        } else if (!usm && !GetCompletionStatus(static_cast<int32_t>(std::min<uint32_t>(timeout, INT32_MAX)), false,
                                                "SendSynchron", forCaller)) {
            m_mySendFailed = 1;
            recover = true; // the recovery leaves the result
        }
        UnLockCom(CommChannel);
    }
    if (recover) {
        Trace(Tr(), T_Dev_prt, 100, " Dev_prt        [%9ld] : SendSynchron: error recovery ^%s\n", __LINE__,
              m_InstanceTag);
        // The application's own call failed: what it collected (transaction, page mode) goes with
        // it, as before. Only a recovery the application did not ask for keeps it.
        ClearOutputBuffers(true);
        int32_t extended = forCaller ? ResultCodeExtended.load() : codes.extended;
        const int32_t recovered = ClearPrinterError(&extended);
        // A failed write stays OPOS_E_FAILURE even if the recovery succeeds, because the data did
        // not all go out; a missing completion takes the recovery's result.
        setExtended(failAfterRecovery ? OPOS_E_FAILURE : recovered, extended);
    }
    m_mySyncBusy = wasBusy;
    if (usm)
        PauseDrawers(false);
    Trace(Tr(), T_Dev_prt, 1000, "-Dev_prt        [%9ld] : SendSynchron ret=%ld ext=%ld written=%lu ^%s\n", __LINE__,
          codes.result, codes.extended, m_BytesWritten.load(), m_InstanceTag);
    return codes.result;
}

// ---------------------------------------------------------------- initialisation

bool SO_PrinterDevice::WriteReset(const std::vector<uint8_t>& bytes)
{
    uint32_t n = 0;
    const auto length = static_cast<uint32_t>(bytes.size());
    if (m_flowProtocol == kProtocolDTR || (m_bUSMEnabled.load() && m_bUSMError.load()))
        return WriteComOmitDTR(CommChannel, bytes.data(), length, &n, m_CommTimeouts) == 1;
    return WriteCom(CommChannel, bytes.data(), length, &n, m_CommTimeouts) == 1;
}

void SO_PrinterDevice::StoreResult(const ResultCodes& codes)
{
    ResultCode = codes.result;
    ResultCodeExtended = codes.extended;
}

int32_t SO_PrinterDevice::PrtResetInit(bool send, ResultCodes& codes)
{
    // The return value says whether the bytes were sent; codes says what state the printer is in,
    // so OPOS_SUCCESS can come with an error in codes. With send false only remembered state is
    // dropped and codes stays untouched, as OnPowerStateChanged needs for a printer that is gone.
    Trace(Tr(), T_Dev_prt, 1000, "+Dev_prt        [%9ld] : PrtResetInit(%d) ^%s\n", __LINE__, send, m_InstanceTag);
    // the printer forgets what the translation sent it
    ResetRenderState();
    if (!send) {
        m_myClearFlag = 0;
        return OPOS_SUCCESS;
    }
    codes.result = OPOS_SUCCESS;
    if (!WriteReset(std::vector<uint8_t>(std::begin(kInitialise), std::end(kInitialise)))) {
        codes.result = OPOS_E_FAILURE;
        return OPOS_E_FAILURE;
    }
    plat::SleepMs(kResetPauseMs);

    std::vector<uint8_t> setup;
    const int32_t type = m_myPrinter_type;
    if (PrinterTypeHas(type, PrinterCap::kSetUpString)) {
        // Journal and receipt get no selection command; any other station has to be chosen again
        // after the initialise. A type with a journal takes the station number as a byte, so slip,
        // station 4, ends the sequence with 04.
        const int32_t station = m_myStation.load();
        if (station != kStationJournal && station != kStationReceipt) {
            if (PrinterTypeHas(type, PrinterCap::kJournal))
                setup.insert(setup.end(), {0x1B, 0x63, 0x30, static_cast<uint8_t>(station)});
            else
                setup.insert(setup.end(), {0x1C, 0x11});
        }
        setup.insert(setup.end(), {0x1B, 0x66, static_cast<uint8_t>(m_WaitDoc), static_cast<uint8_t>(m_WaitDocStart)});
        if (RecLineChars.load() != m_ReceiptLineChars) {
            setup.insert(setup.end(), {0x1B, 0x21, 0x01});
            m_Renderer.m_EscPrintMode = 1;
        }
    }
    if (const int32_t alignment = m_Renderer.m_EscAlignment.load(); alignment != 0)
        setup.insert(setup.end(), {0x1B, 0x61, static_cast<uint8_t>(alignment)});
    if (!setup.empty() && !WriteReset(setup)) {
        codes.result = OPOS_E_FAILURE;
        return OPOS_E_FAILURE;
    }

    // These start values matter: GetRTStatusOmitDTR leaves extended alone when it finds some other
    // byte waiting, and codes then gets 0.
    int32_t extended = 0;
    bool isRealTime = true;
    uint8_t other = 0;
    GetRTStatusOmitDTR(&extended, &isRealTime, &other, true);
    codes.extended = extended;

    if (m_mySendFailed.load()) {
        // Overrides the codes of the real-time request. The flag is cleared below so that the next
        // initialise does not report the same failed send again.
        const Codes c = prtstatus::SendFailedCodes(m_myPrtStatus.load(), m_myStation.load());
        codes = {c.result, c.extended};
        SetFireEvent(0);
        m_mySendFailed = 0;
    }
    m_myOfflineFlag = (m_myPrtStatus.load() & prtstatus::OfflineBit(type)) != 0 ? 1 : 0;
    m_myClearFlag = 0;
    Trace(Tr(), T_Dev_prt, 1000, "-Dev_prt        [%9ld] : PrtResetInit ResultCode=%ld ext=%ld ^%s\n", __LINE__,
          codes.result, codes.extended, m_InstanceTag);
    return OPOS_SUCCESS;
}

// ---------------------------------------------------------------- error test

bool SO_PrinterDevice::IsPrtError(int32_t station)
{
    // The last known status is tested first, without touching the port; then the handshake shows
    // whether the printer accepts data: DSR for DTR, CTS for RTS, a received XOFF for XON. Modem
    // lines that cannot be read count as an error. Other protocols rely on the status bits and the
    // lost-port test.
    if (prtstatus::StatusBlocksStation(m_myPrinter_type, station, m_myPrtStatus.load()))
        return true;
    OPOS_SharedComPort* port = StatusPort();
    if (!port || port->Lost())
        return true; // a printer that went away prints nothing
    uint32_t lines = 0;
    switch (port->Protocol()) {
    case kProtocolDTR:
        return !port->CriticalGetCommModemStatus(Tr(), lines) || (lines & plat::MS_DSR_ON) == 0;
    case kProtocolRTS:
        return !port->CriticalGetCommModemStatus(Tr(), lines) || (lines & plat::MS_CTS_ON) == 0;
    case kProtocolXON:
        return port->XoffReceived();
    default:
        return false;
    }
}

// ---------------------------------------------------------------- printer status

bool SO_PrinterDevice::RequestPrtStatus()
{
    uint32_t n = 0;
    if (PrinterTypeHas(m_myPrinter_type, PrinterCap::kDleStatus))
        return WriteCom(CommChannel, kStatusRequestType8, sizeof kStatusRequestType8, &n, m_CommTimeouts) == 1;
    return WriteCom(CommChannel, kStatusRequest, sizeof kStatusRequest, &n, m_CommTimeouts) == 1;
}

bool SO_PrinterDevice::ReceivePrtStatus(int32_t timeout)
{
    if (timeout < 0) {
        // nobody waits for a status reply without limit: the status base of an unlimited claim
        Trace(Tr(), T_Dev_prt, 100, " Dev_prt        [%9ld] : ReceivePrtStatus(%ld): %ld ms used ^%s\n", __LINE__,
              timeout, kUnlimitedStatusMs, m_InstanceTag);
        timeout = kUnlimitedStatusMs;
    }
    // Not used by name, but the static CallDeadline calls below refer to it, so it has to live
    // until the loop ends.
    const plat::CallDeadline deadline(timeout);
    // a wait without limit reads in slices of a second
    const uint32_t slice = timeout < 0 ? 1000u : static_cast<uint32_t>(timeout);
    // For a timeout of 125 the read of one byte waits up to 126 ms (1 per byte plus 125), and the
    // pause between reads is 125 / 25 = 5 ms.
    const plat::COMMTIMEOUTS timeouts = {0, 1, slice, 10000, 10};
    const uint32_t pause = timeout < 0 ? 40u : static_cast<uint32_t>(timeout) / 25;
    plat::Clock& clock = plat::GetClock();
    const uint64_t start = clock.NowMs();
    uint8_t b = 0;
    for (;;) {
        // The read comes before the time test, so a timeout of 0 still takes one look. Loss of
        // power ends the wait early, and a false return leaves the stored status unchanged.
        if (ReadOneByte(b, timeouts))
            break;
        if (timeout == 0 || (timeout > 0 && clock.NowMs() - start >= static_cast<uint64_t>(timeout)) ||
            !PowerDetected.load() || plat::CallDeadline::Passed())
            return false;
        plat::SleepMs(static_cast<uint32_t>(plat::CallDeadline::Bound(static_cast<int32_t>(pause))));
    }
    // Still a success: the byte shows that the printer answers, which is what GetPrtStatus counts.
    if (b & prtstatus::kNotStatus)
        return true; // no status reply: nothing stored
    m_myPrevPrtStatus = m_myPrtStatus.exchange(b);
    m_myOfflineFlag = (b & prtstatus::OfflineBit(m_myPrinter_type)) != 0 ? 1 : 0;
    return true;
}

bool SO_PrinterDevice::GetPrtStatus(int32_t timeout, int32_t lockTimeout)
{
    // Normally asks under the port's mutex. When the mutex cannot be had on an Ethernet printer
    // already marked as lost, the second half counts failures and reopens the connection once
    // three are counted.
    OPOS_SharedComPort* port = StatusPort();
    const bool ethernet = m_flowProtocol == kProtocolETHERNET;
    if (port && LockCom(CommChannel, lockTimeout) == 1) {
        // Older bytes are dropped before asking, so that the next byte read belongs to this
        // request; a purge after the request could throw the reply away.
        port->CriticalPurgeComm(Tr());
        const bool asked = RequestPrtStatus();
        // The reading gets half the time: 250 gives 125 ms, and a pending automatic-status error
        // cuts it to 25 ms.
        const int32_t t = m_bUSMEnabled.load() && m_bUSMError.load() ? 50 : timeout;
        const bool got = asked && ReceivePrtStatus(t / 2);
        if (ethernet) {
            // counts consecutive failures: a reply ends the run
            if (got) {
                m_CommError = 0;
            } else if (++m_CommError > 1) {
                // The first failure in a row only counts; the second marks the printer as lost. If
                // the mutex then cannot be had, the next call raises the count from 2 to 3 and the
                // one after it reopens the port.
                PowerDetected = false;
            }
        }
        UnLockCom(CommChannel);
        return got;
    }
    if (!port || !ethernet || PowerDetected.load())
        return false;
    if (m_CommError.load() < kReconnectAfterErrors) {
        ++m_CommError;
        return false;
    }
    Trace(Tr(), T_Dev_prt, 100, " Dev_prt        [%9ld] : GetPrtStatus: reconnect ^%s\n", __LINE__, m_InstanceTag);
    PauseDrawers(true);
    plat::SleepMs(kReconnectPauseMs);
    bool got = false;
    if (LockCom(CommChannel, lockTimeout) == 1) {
        // Reopening, asking and reading stay under one lock, and the reading gets the full timeout
        // here. If one of them fails, the count is not reset and the next such call tries again.
        if (port->PacedReopen(Tr()) && RequestPrtStatus() && ReceivePrtStatus(timeout)) {
            got = true;
            PowerDetected = true;
            m_CommError = 0;
        }
        UnLockCom(CommChannel);
    }
    PauseDrawers(false);
    return got;
}

// ---------------------------------------------------------------- completion status

bool SO_PrinterDevice::RequestCompletionStatusWaitOption()
{
    uint32_t n = 0;
    return WriteCom(CommChannel, kCompletionWaitOption, sizeof kCompletionWaitOption, &n, m_CommTimeouts) == 1;
}

bool SO_PrinterDevice::RequestCompletionStatus()
{
    if (m_bUSMEnabled.load())
        return true; // the automatic status stands in for the reply
    if (m_bBatchWaitOption)
        return RequestCompletionStatusWaitOption();
    return RequestPrtStatus();
}

bool SO_PrinterDevice::RequestJobCompletion()
{
    // Unlike RequestCompletionStatus, this sends a real request even with automatic status on,
    // then through WriteComOmitDTR; the choice of bytes is the same in both.
    if (!m_bUSMEnabled.load())
        return RequestCompletionStatus();
    uint32_t n = 0;
    if (m_bBatchWaitOption)
        return WriteComOmitDTR(CommChannel, kCompletionWaitOption, sizeof kCompletionWaitOption, &n, m_CommTimeouts) == 1;
    if (PrinterTypeHas(m_myPrinter_type, PrinterCap::kDleStatus))
        return WriteComOmitDTR(CommChannel, kStatusRequestType8, sizeof kStatusRequestType8, &n, m_CommTimeouts) == 1;
    return WriteComOmitDTR(CommChannel, kStatusRequest, sizeof kStatusRequest, &n, m_CommTimeouts) == 1;
}

bool SO_PrinterDevice::GetCompletionStatus(int32_t timeout, bool lock, const char* from, bool forCaller)
{
    Trace(Tr(), T_Dev_prt, 1000, "+Dev_prt        [%9ld] : GetCompletionStatus(%ld) from %s ^%s\n", __LINE__, timeout,
          from ? from : "", m_InstanceTag);
    if (lock && LockCom(CommChannel, timeout) != 1)
        return false;
    // Old bytes are dropped before the request, else one of them could pass for its reply.
    if (OPOS_SharedComPort* port = StatusPort())
        port->CriticalPurgeComm(Tr());
    bool ok = false;
    if (RequestCompletionStatus()) {
        ok = ReceiveCompletionStatus(timeout, forCaller);
        if (!ok && m_bUSMEnabled.load())
            plat::SleepMs(kCompletionFailPauseMs);
    }
    if (lock)
        UnLockCom(CommChannel);
    Trace(Tr(), T_Dev_prt, 1000, "-Dev_prt        [%9ld] : GetCompletionStatus ret=%d ^%s\n", __LINE__, ok,
          m_InstanceTag);
    return ok;
}

bool SO_PrinterDevice::ReceiveCompletionStatus(int32_t timeout, bool forCaller)
{
    // Reads in short cycles until a byte without the 0x10 bit arrives. After 200 ms of silence the
    // real-time status is asked, which can end the wait with an error, wait out a recoverable one
    // or supply the missing byte. A negative timeout is treated as 0.
    const prtstatus::CompletionPlan plan = prtstatus::PlanCompletion(timeout < 0 ? 0u : static_cast<uint32_t>(timeout));
    const plat::COMMTIMEOUTS timeouts = {plat::MAXDWORD, 0, plan.stepMs, 0, 0};
    const bool usm = m_bUSMEnabled.load() != 0;
    // ResultCodeExtended is the application's: the looks of a worker (the send thread) or of a
    // peer's station switch leave it alone.
    forCaller = forCaller && plat::CurrentWorker() == nullptr;
    OPOS_SharedComPort* port = StatusPort();
    auto portUsmError = [&] { return port && port->m_bUSMError.load(); };
    auto recoverable = [&] { return port && port->m_bRecoverableError.load(); };
    auto clearPortFlags = [&] {
        if (port) {
            port->m_bUSMError = false;
            port->m_bRecoverableError = false;
        }
    };
    if (usm && m_bUSMError.load())
        return false;

    // The time-out is a deadline on the clock for the whole wait, the real-time requests it sends
    // included; the cycles only pace it.
    const plat::CallDeadline deadline(timeout < 0 ? 0 : timeout);
    bool success = false;
    uint8_t reply = 0;
    uint32_t elapsed = 0;
    for (uint32_t cycle = 0; cycle < plan.cycles && !success; ++cycle) {
        if (cycle > 0 && plat::CallDeadline::Passed())
            break;
        // Counts nominal steps since the last probe, not clock time: with steps of 50 ms, the
        // fourth silent cycle would reach 200 and probe.
        elapsed += plan.stepMs;
        if (usm && (m_bUSMError.load() || portUsmError()) && !recoverable())
            break;
        uint8_t b = 0;
        bool got = ReadOneByte(b, timeouts);
        if (!got && elapsed >= kRealTimeProbeMs) {
            elapsed = 0;
            int32_t extended = 0;
            bool isRealTime = true;
            uint8_t other = 0;
            // No purge here: the completion reply may arrive just now, and purging would lose it.
            const int32_t result = GetRTStatusOmitDTR(&extended, &isRealTime, &other, false);
            if (forCaller)
                ResultCodeExtended = extended;
            // The printer has answered with a definite error, so its current status serves as the
            // reply; the final return still fails if the cover or paper flag is set.
            if (isRealTime && result != OPOS_SUCCESS && result != OPOS_E_FAILURE && !recoverable()) {
                reply = m_myPrtStatus.load();
                success = true;
                break;
            }
            // OPOS_E_FAILURE in both values is how GetRTStatusOmitDTR marks a recoverable error;
            // unanswered requests carry 112 or 50 instead. The wait ends when the port's flag
            // drops, and lasts 120000 ms or the rest of the deadline, whichever is shorter.
            if (recoverable() || (result == OPOS_E_FAILURE && extended == OPOS_E_FAILURE)) {
                plat::Clock& clock = plat::GetClock();
                const uint64_t start = clock.NowMs();
                const uint64_t limit =
                    std::min<uint64_t>(kRecoverableLimitMs, static_cast<uint64_t>(plat::CallDeadline::RemainingMs()));
                while (recoverable() && clock.NowMs() - start < limit)
                    plat::SleepMs(kRecoverablePollMs);
                if (!recoverable())
                    clearPortFlags();
                if (!isRealTime) {
                    if (forCaller)
                        ResultCodeExtended = 0;
                    clearPortFlags();
                    reply = m_myPrtStatus.load();
                    success = true;
                    break;
                }
            }
            if (!isRealTime) { // what the printer sent instead counts as the reply
                b = other;
                got = true;
            }
        }
        if (usm && (m_bUSMError.load() || portUsmError())) {
            if (got) {
                reply = b;
                success = true;
            }
            break;
        }
        // a byte with 0x10 set is no completion status: look at what else came
        while (got && (b & prtstatus::kNotStatus) != 0 && port && port->GetBytesUnread() > 0) {
            plat::SleepMs(kNotReplyPauseMs);
            got = ReadOneByte(b, timeouts);
        }
        if (got && (b & prtstatus::kNotStatus) == 0) {
            reply = b;
            success = true;
        }
    }
    if (!success)
        return false;
    // With an automatic-status error standing, m_myPrtStatus holds the bit OnUsmError put there,
    // and storing the reply would wipe it out.
    if (!m_bUSMError.load()) {
        m_myPrevPrtStatus = m_myPrtStatus.exchange(reply);
        if (DeviceEnabled.load())
            SetFireEvent(0);
    }
    // An answer alone is not enough: with an open cover or an empty receipt the output does not
    // count as completed.
    return !(m_RecEmpty.load() || m_CoverOpen.load());
}

// ---------------------------------------------------------------- real-time status

int32_t SO_PrinterDevice::GetRTStatusOmitDTR(int32_t* extended, bool* isRealTime, uint8_t* byteNotRT, bool doPurge)
{
    // Asks requests 2 and 4 and, depending on state and type, 3 and 5. A byte that is no real-time
    // status is handed over through byteNotRT with isRealTime false, and ReceiveCompletionStatus
    // then takes it as the reply it was waiting for.
    const int32_t type = m_myPrinter_type;
    Codes codes;
    auto finish = [&](Codes c) {
        if (extended)
            *extended = c.extended;
        return c.result;
    };
    auto notRealTime = [&](uint8_t b) {
        if (isRealTime)
            *isRealTime = false;
        if (byteNotRT)
            *byteNotRT = b;
    };
    auto apply = [&](uint8_t request, uint8_t reply, bool reRead) {
        const RealTimeEffect e = prtstatus::DecodeRealTime(request, reply, m_myPrtStatus.load(), type, reRead);
        if (e.set)
            m_myPrtStatus.fetch_or(e.set);
        if (e.clear)
            m_myPrtStatus.fetch_and(static_cast<uint8_t>(~e.clear));
        // A success from a later request does not erase an earlier error, so one found by request
        // 2 survives good paper in request 4; a later error replaces it.
        if (e.codes.result != OPOS_SUCCESS)
            codes = e.codes;
        return e;
    };

    uint8_t b = 0;
    if (RingHoldsByte(b)) { // the printer answered something else
        // Nothing is written to extended on this path, so a caller has to give it a start value.
        notRealTime(b);
        return OPOS_SUCCESS;
    }
    // request 2: cover, and whether an error is pending
    uint8_t reply = 0;
    // The purge applies to this first request only; bytes that arrive between the later ones are
    // kept, and RingHoldsByte finds them.
    bool asked = AskRealTime(2, doPurge, reply);
    bool askThree = false;
    if (asked && IsRealTimeStatusByte(reply)) {
        askThree = apply(2, reply, false).askRequest3;
    } else {
        if (asked)
            notRealTime(reply);
        uint8_t again = 0;
        // One more read gives a late answer its chance. If nothing follows, a foreign byte counts
        // as success, and silence as a failure with 112.
        if (!ReadOneByte(again, m_CommTimeouts))
            return finish(asked ? Codes{} : Codes{OPOS_E_FAILURE, 112});
        apply(2, again, true);
        if (!IsRealTimeStatusByte(again)) {
            notRealTime(again);
            return finish(codes);
        }
    }
    // request 3: the kind of error, with automatic status only
    if (m_bUSMEnabled.load() && askThree && AskRealTime(3, false, reply) && IsRealTimeStatusByte(reply)) {
        const RealTimeEffect e = prtstatus::DecodeRealTime(3, reply, m_myPrtStatus.load(), type, false);
        if (e.recoverable) {
            if (extended)
                *extended = OPOS_E_FAILURE;
            if (isRealTime)
                *isRealTime = true;
            return OPOS_E_FAILURE;
        }
        if (e.codes.result != OPOS_SUCCESS)
            codes = e.codes;
    }
    // request 4: receipt paper
    if (RingHoldsByte(b)) {
        notRealTime(b);
        return OPOS_SUCCESS;
    }
    asked = AskRealTime(4, false, reply);
    if (asked && IsRealTimeStatusByte(reply)) {
        apply(4, reply, false);
    } else {
        if (asked) {
            codes = Codes{};
            notRealTime(reply);
        }
        uint8_t again = 0;
        if (!ReadOneByte(again, m_CommTimeouts))
            return finish(asked ? Codes{} : Codes{OPOS_E_FAILURE, 112});
        if (!IsRealTimeStatusByte(again)) {
            notRealTime(again);
            return finish(codes);
        }
        apply(4, again, true);
    }
    // request 5: the slip sensors of printer type 43
    if (PrinterTypeHas(type, PrinterCap::kRealTimeStatus5)) {
        if (RingHoldsByte(b)) {
            notRealTime(b);
            return OPOS_SUCCESS;
        }
        asked = AskRealTime(5, false, reply);
        if (asked && IsRealTimeStatusByte(reply)) {
            apply(5, reply, false);
        } else {
            uint8_t again = 0;
            if (ReadOneByte(again, m_CommTimeouts) && IsRealTimeStatusByte(again)) {
                apply(5, again, true);
            } else if (asked) {
                notRealTime(reply);
                return finish(Codes{});
            } else {
                codes = Codes{OPOS_E_FAILURE, 50};
            }
        }
    }
    return finish(codes);
}

// ---------------------------------------------------------------- hooks of the base's threads

void SO_PrinterDevice::OnPowerStateChanged()
{
    // A loss sets m_powerLost and, when offline, drops remembered state. The return does the rest
    // of the work, once for each loss, because the exchange below takes the flag down.
    const int32_t state = PowerState.load();
    Trace(Tr(), T_Dev_prt, 1000, " Dev_prt        [%9ld] : OnPowerStateChanged(%ld) ^%s\n", __LINE__, state,
          m_InstanceTag);
    if (state == OPOS_PS_OFFLINE || state == OPOS_PS_OFF_OFFLINE) {
        m_powerLost = true;
        ResultCodes unsent;
        PrtResetInit(false, unsent);
        int32_t slip = kStationSlip;
        // Only slip changes to receipt; a different station, even one selected by another thread
        // meanwhile, stays.
        m_myStation.compare_exchange_strong(slip, kStationReceipt);
        return;
    }
    // Switched off (advanced power reporting): the printer forgets what it was set to as well, so
    // its return is a return from a loss.
    if (state == OPOS_PS_OFF) {
        m_powerLost = true;
        return;
    }
    // The printer is back. The first report after the enable finds it as the enable left it (not
    // back from anywhere): nothing to do, and doing it would take AsyncMode away under the
    // application's first print.
    if (!m_powerLost.exchange(false))
        return;
    GetPrtStatus(250);
    SetFireEvent(0);
    // straight to the printer: the application's AsyncMode, transaction and ResultCode stay its own
    WriteCharacterSet(CharacterSet.load());
    ForgetRamDownloadImage(); // the printer's image RAM may have lost it: the next RAM print sends it again
    if (m_USBAccept)
        SetUSBAccept(CommChannel);
    plat::SleepMs(kPowerBackPauseMs);
    if (m_bUSMEnabled.load() || m_bUseUSM) {
        if (OPOS_SharedComPort* port = StatusPort()) {
            // With m_bUseUSM set, automatic status comes on even if it was off at this moment. The
            // port's error flag is taken down first, since a standing one can make sends and
            // completion waits fail.
            port->USM_Enabled = true;
            port->m_bUSMError = false;
        }
        EnableUSM(CommChannel, true, true);
    }
}

void SO_PrinterDevice::OnUsmError(uint8_t statusBit, const std::atomic<int32_t>& shown)
{
    // The parameter shown is the flag of the reported condition; bit and event are skipped only
    // when an error stands and the condition is already shown. The exchange lets only the first
    // report start recovery: paper running out while a cover error stands sets its bit, but does
    // not call ClearPrinterError again.
    if (!(m_bUSMError.load() && shown.load())) {
        m_myPrtStatus.fetch_or(statusBit);
        SetFireEvent(0);
    }
    if (!m_bUSMError.exchange(1)) {
        if (OPOS_SharedComPort* port = StatusPort())
            port->m_bUSMError = true;
        ClearPrinterError();
    }
}

void SO_PrinterDevice::OnPrinterRecCoverOpened()
{
    Trace(Tr(), T_Dev_prt, 1000, " Dev_prt        [%9ld] : OnPrinterRecCoverOpened ^%s\n", __LINE__, m_InstanceTag);
    // From here on sends and completion waits take the automatic-status path, even if it was off
    // before.
    m_bUSMEnabled = 1;
    OnUsmError(prtstatus::kCoverOpen, m_CoverOpen);
}

void SO_PrinterDevice::OnPrinterRecPaperEmpty()
{
    Trace(Tr(), T_Dev_prt, 1000, " Dev_prt        [%9ld] : OnPrinterRecPaperEmpty ^%s\n", __LINE__, m_InstanceTag);
    OnUsmError(prtstatus::kReceiptEmpty, m_RecEmpty);
}

void SO_PrinterDevice::OnPrinterSlipPaperEmpty()
{
    // Trace only: the two slip paper reports touch neither the status bits nor the recovery.
    Trace(Tr(), T_Dev_prt, 1000, " Dev_prt        [%9ld] : OnPrinterSlipPaperEmpty ^%s\n", __LINE__, m_InstanceTag);
}

void SO_PrinterDevice::OnPrinterSlipPaperLow()
{
    Trace(Tr(), T_Dev_prt, 1000, " Dev_prt        [%9ld] : OnPrinterSlipPaperLow ^%s\n", __LINE__, m_InstanceTag);
}

void SO_PrinterDevice::PowerOnComplete()
{
    // Each try reads for about 100 ms, half of the 200, so ten silent tries take roughly a second
    // plus any wait for the port. The first answer ends the loop, and the caller is not told
    // whether one came.
    for (int i = 0; i < kPowerOnCompleteTries && !GetPrtStatus(200); ++i) {
    }
}
