// Exclusive access to the printer and the slip station: Claim (the claim semaphore of the port, the
// channel, the first status and the stored logo table), xRelease, Close, CheckHealth, ClearInput, the
// document protocol (BeginInsertion, EndInsertion, BeginRemoval, EndRemoval on the one polling
// routine VerifySlipPaper) and the station switches that the MICR and check scanner services call.
//
// Everything here runs on the application's thread. Port exchanges take the port's named mutex
// through the status layer; GetLogoInfo holds it for its whole query and gives up without it.
#include "DevPrt/SO_PrinterDevice.h"

#include "comm/printer_station.h"
#include "comm/peers.h"
#include "comm/shared_port.h"
#include "core/opos.h"
#include "platform/clock.h"
#include "platform/deadline.h"
#include "platform/debug_output.h"
#include "platform/format.h"
#include "platform/kernel_object.h"
#include "platform/thread.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace {

constexpr int32_t kUnlimited = 0x7FFFFFFF;
constexpr int32_t kDefaultStatusBase = 10000; // ms, the status time base of an unlimited claim
constexpr uint32_t kProbePauseMs = 10;
constexpr int32_t kRetryPauseMs = 25;
constexpr uint8_t kClaimProbe[] = {0x04};
constexpr uint8_t kStatusRequestBytes[] = {0x1B, 0x76}; // the size of a status request
constexpr plat::COMMTIMEOUTS kProbeTimeouts = {0, 0, 1000, 0, 1000};

constexpr uint8_t kLogoTableRequest[] = {0x1D, 0x9C, 0x00, 0x01};
constexpr plat::COMMTIMEOUTS kLogoTimeouts = {plat::MAXDWORD, 1, 1000, 1, 10000};
constexpr int32_t kLogoLockMs = 200;
constexpr uint32_t kLogoPauseMs = 100;
constexpr uint32_t kLogoRecordSize = 35;

constexpr int32_t kReleaseLockMs = 100;
constexpr int kReleaseLockTries = 11;

constexpr int32_t kHealthStatusMs = 250;
constexpr int kHealthRetries = 5;
constexpr uint32_t kHealthPauseMs = 100;

constexpr int32_t kSlipStatusMs = 250;
constexpr uint32_t kSlipDelayMs = 500;
// Between two looks at a slip that is not there yet when no slip empty delay is configured: keeps
// the line from carrying nothing but status requests.
constexpr uint32_t kSlipPollPauseMs = 10;
constexpr int32_t kRemovalWaitMs = 3000;
constexpr uint32_t kRemovalPauseMs = 500;

constexpr uint8_t kSlipBits = 0x60;
constexpr uint8_t kSlipBit6 = 0x40;
constexpr uint8_t kSlipBit5 = 0x20;

const std::vector<uint8_t> kAutoPosition = {0x1D, 0x14, 0x06, 0x00, 0x1B, 0x64, 0x02};
const std::vector<uint8_t> kEjectType7 = {0x0C, 0x1B, 0x71};
const std::vector<uint8_t> kEject = {0x1C, 0x0C};
const std::vector<uint8_t> kSelectReceipt = {0x1B, 0x63, 0x30, 0x01};
const std::vector<uint8_t> kValidation = {0x1C};
const std::vector<uint8_t> kSetReceipt = {0x1E};

// The platforms by emulation text; exact texts only.
bool IsTorvaneEmulation(const std::string& emulation)
{
    return emulation == "2.0" || emulation == "2.1" || emulation == "2.2";
}

uint16_t LittleEndian16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

} // namespace

// ---------------------------------------------------------------- Claim

int32_t SO_PrinterDevice::GetInitialStatus(int32_t channel, int32_t timeout, bool* notLocked)
{
    Trace(Tr(), T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : GetInitialStatus\n", __LINE__);
    int32_t result = 0;
    // The port is waited for no longer than the status itself (and the claim's deadline).
    const bool locked = LockCom(channel, timeout < 0 ? kDefaultStatusBase : timeout) == 1;
    if (notLocked)
        *notLocked = !locked;
    if (!locked) {
        Trace(Tr(), T_Dev_prt, 100, " Dev_Ptr        [%9d] : GetInitialStatus: port held elsewhere for %ld ms\n",
              __LINE__, timeout);
    } else {
        Trace(Tr(), T_Dev_prt, 1000, " Dev_Ptr        [%9d] : GetInitialStatus: LOCKCOM\n", __LINE__);
        Trace(Tr(), T_Dev_prt, 1000,
              " Dev_Ptr        [%9d] : GetInitialStatus : Calling GetCompletionStatus as an InitialStatusCheck\n",
              __LINE__);
        result = GetCompletionStatus(timeout, true, "GetInitialStatus") ? 1 : 0;
        UnLockCom(channel);
    }
    Trace(Tr(), T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : GetInitialStatus ret=%d\n", __LINE__, result);
    return result;
}

int32_t SO_PrinterDevice::StatusExchangeMs() const
{
    return ExchangeMs(m_CommTimeouts, sizeof kStatusRequestBytes, 1);
}

int32_t SO_PrinterDevice::Claim(int32_t timeoutMs)
{
    Trace(Tr(), T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : SO_POSPrinter Claim   ^%s\n", __LINE__, m_InstanceTag);
    // The configured minimum replaces a shorter time-out, the unlimited -1 included.
    if (m_bUseMinClaimTimeout && m_MinClaimTimeoutValue > timeoutMs) {
        Trace(Tr(), T_Dev_prt, 500, "+Dev_Ptr        [%9d] : using min timeout value %d\n", __LINE__,
              m_MinClaimTimeoutValue);
        timeoutMs = m_MinClaimTimeoutValue;
    }
    if (timeoutMs < -1) {
        Trace(Tr(), T_Dev_prt, 100, "-Dev_Ptr        [%9ld], Claim: Illegal timeout -\n", __LINE__);
        return Answer(OPOS_E_ILLEGAL);
    }
    if (timeoutMs == -1)
        timeoutMs = kUnlimited;
    if (State == OPOS_S_CLOSED) {
        Trace(Tr(), T_Dev_prt, 100, "-Dev_Ptr        [%9ld], Claim: Already closed -\n", __LINE__);
        return Answer(OPOS_E_CLOSED);
    }
    if (Claimed != 0) {
        Trace(Tr(), T_Dev_prt, 500, "-Dev_Ptr        [%9d] : , Claim: Already claimed\n", __LINE__);
        return Answer(OPOS_SUCCESS);
    }

    // A time-out the caller chose is a deadline for the whole claim: the wait for the claim, the
    // port and every status exchange. An unlimited claim waits for the claim without limit and then
    // gives the printer the status base.
    const bool callerLimited = timeoutMs != kUnlimited;
    const uint64_t claimStart = plat::GetClock().NowMs();
    const std::shared_ptr<plat::NamedSemaphore> claim = m_hClaimSemaphore;
    const plat::WaitResult got = claim ? claim->Wait(timeoutMs) : plat::WaitResult::kFailed;
    if (got != plat::WaitResult::kAcquired && got != plat::WaitResult::kAbandoned) {
        Trace(Tr(), T_Dev_prt, 100, "-Dev_Ptr        [%9d] : Claim:: Claimed by another process -\n", __LINE__);
        Trace(Tr(), T_Dev_prt, 100, " Dev_Ptr        [%9d] : Claim: %s\n", __LINE__, ClaimNotHadText(timeoutMs));
        return Answer(OPOS_E_TIMEOUT);
    }

    Trace(Tr(), T_Dev_prt, 500, " Dev_Ptr        [%9d] : Claim : Open Com to the printer\n", __LINE__);
    if (OpenCom(CommChannel) == 0) {
        Trace(Tr(), T_Dev_prt, 100, " Dev_Ptr : Claim: No device connect -\n");
        claim->Release();
        return Answer(OPOS_E_FAILURE);
    }

    const int32_t t = (timeoutMs == kUnlimited || timeoutMs == 0) ? kDefaultStatusBase : timeoutMs;
    // What the rest of the claim may take: the status base, cut to what the caller's time-out leaves
    // after the wait for the claim, but never below one exchange, so that a claim that waited long
    // for the semaphore still asks the printer once.
    int64_t left = t;
    if (callerLimited && timeoutMs > 0)
        left = int64_t{timeoutMs} - static_cast<int64_t>(plat::GetClock().NowMs() - claimStart);
    const plat::CallDeadline deadline(
        static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(t, left), StatusExchangeMs())));

    // The probe wakes a printer that waits for its first byte; whatever it answers is emptied by
    // the status request.
    uint32_t written = 0;
    WriteCom(CommChannel, kClaimProbe, sizeof kClaimProbe, &written, kProbeTimeouts);
    plat::SleepMs(kProbePauseMs);

    Trace(Tr(), T_Dev_prt, 500, " Dev_Ptr        [%9d] : SO_POSPrinter call InitialStatusCheck\n", __LINE__);
    bool notLocked = false;
    bool answered = GetInitialStatus(CommChannel, t / 20, &notLocked) != 0;
    if (!answered && !plat::CallDeadline::Passed()) {
        Trace(Tr(), T_Dev_prt, 100, "-Dev_Ptr        [%9d] : SO_POSPrinter InitialStatusCheck retry\n", __LINE__);
        plat::SleepMs(static_cast<uint32_t>(plat::CallDeadline::Bound(kRetryPauseMs)));
        answered = GetInitialStatus(CommChannel, t / 20, &notLocked) != 0;
    }
    if (!answered && !plat::CallDeadline::Passed()) {
        Trace(Tr(), T_Dev_prt, 100, "-Dev_Ptr        [%9d] : SO_POSPrinter InitialStatusCheck retry 2\n", __LINE__);
        plat::SleepMs(static_cast<uint32_t>(plat::CallDeadline::Bound(kRetryPauseMs)));
        answered = GetInitialStatus(CommChannel, static_cast<int32_t>(int64_t{18} * t / 20), &notLocked) != 0;
    }
    if (!answered) {
        // The port opened above is closed again: a failed claim leaves no use of the shared port.
        CloseCom(CommChannel);
        claim->Release();
        // A port that another thread or process held past the caller's time-out is a time-out.
        const int32_t rc = notLocked && callerLimited ? OPOS_E_TIMEOUT : OPOS_E_FAILURE;
        Trace(Tr(), T_Dev_prt, 100,
              "-Dev_Ptr        [%9d] : SO_POSPrinter Claim(%ld) failed InitialStatusCheck rc=%ld\n", __LINE__,
              timeoutMs, rc);
        return Answer(rc);
    }

    Trace(Tr(), T_Dev_prt, 500, " Dev_Ptr        [%9d] : SO_POSPrinter passed InitialStatusCheck\n", __LINE__);
    if (m_USBAccept != 0) {
        Trace(Tr(), T_Dev_prt, 500, " Dev_Ptr        [%9d] : SO_POSPrinter call SetUSBAccept\n", __LINE__);
        SetUSBAccept(CommChannel);
    }
    Trace(Tr(), T_Dev_prt, 500, " Dev_Ptr        [%9d] : Claim : m_bFirstClaim=%ld\n", __LINE__, m_bFirstClaim);
    m_HasScanner = CheckForScanner() ? 1 : 0;

    if (SingleDeviceOption) {
        // The siblings take their own channels back while the printer is claimed.
        for (const auto* slot : {&CashDrawerObject1, &CashDrawerObject2, &MICRObject})
            if (const CPeerUse sibling(*slot, this); IChannelPeer* channel = ChannelPeer(sibling.get()))
                channel->ReopenComWithPrinter();
        Trace(Tr(), T_Dev_prt, 500, " Dev_Ptr        [%9d] : SO_POSPrinter passed SingleDeviceOption\n", __LINE__);
    }

    m_bTorvanePlatform = IsTorvaneEmulation(m_Emulation) ? 1 : 0;
    if (!m_bTorvanePlatform)
        m_improvedPrintBitmap = 0;
    Trace(Tr(), T_Dev_prt, 500, " Dev_Ptr        [%9d] : Claim: Torvane = %ld\n", __LINE__, m_bTorvanePlatform.load());

    if (m_improvedPrintBitmap == 4 && m_bLogoInfoRead == 0) {
        const int32_t logos = GetLogoInfo();
        Trace(Tr(), T_Dev_prt, 500, " Dev_Ptr        [%9ld], Claim: GetLogoInfo rc=%ld\n", __LINE__, logos);
        if (logos > 0)
            m_bLogoInfoRead = 1;
    }

    Claimed = 1;
    DeviceEnabled = 0;
    ResultCode = OPOS_SUCCESS;
    Trace(Tr(), T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : SO_POSPrinter Claim(%ld) rc=%ld\n", __LINE__, timeoutMs,
          OPOS_SUCCESS);
    return OPOS_SUCCESS;
}

// ---------------------------------------------------------------- stored logos

int32_t SO_PrinterDevice::GetLogoInfo()
{
    // Without the port's mutex another exchange could take the reply: no query, and no unlock.
    const bool locked = LockCom(CommChannel, kLogoLockMs) == 1;
    m_LogoInfo.fill(LogoSize{});
    Trace(Tr(), T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : GetLogoInfo() \n", __LINE__);
    if (!locked) {
        Trace(Tr(), T_Dev_prt, 100, "-Dev_Ptr        [%9d] : OPOSDev.GetLogoInfo() \n", __LINE__);
        return -1;
    }
    if (PrinterTypeHas(m_myPrinter_type, PrinterCap::kLogosOnTorvaneOnly) && !m_bTorvanePlatform) {
        UnLockCom(CommChannel);
        Trace(Tr(), T_Dev_prt, 100, "-Dev_Ptr        [%9d] : OPOSDev.GetLogoInfo() unsupported\n", __LINE__);
        return -1;
    }

    if (OPOS_SharedComPort* port = StatusPort())
        port->CriticalPurgeComm(Tr());
    int32_t result = -1;
    uint32_t n = 0;
    uint8_t count = 0;
    bool haveCount = false;
    if (WriteCom(CommChannel, kLogoTableRequest, sizeof kLogoTableRequest, &n, kLogoTimeouts) == 1) {
        plat::SleepMs(kLogoPauseMs);
        haveCount = ReadCom(CommChannel, &count, 1, &n, kLogoTimeouts) == 1 && n == 1;
    }
    if (haveCount) {
        result = 1;
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t record[kLogoRecordSize] = {};
            uint32_t got = 0;
            if (ReadCom(CommChannel, record, kLogoRecordSize, &got, kLogoTimeouts) != 1 || got != kLogoRecordSize) {
                Trace(Tr(), T_Dev_prt, 100,
                      " Dev_Ptr        [%9d] : OPOSDev.GetLogoInfo() failed: bytesRead=%ld, lngResult=%d\n", __LINE__,
                      got, -1);
                result = -1;
                break;
            }
            const uint8_t id = record[0];
            const uint32_t height = LittleEndian16(record + 7);
            const uint32_t width = LittleEndian16(record + 9);
            m_LogoInfo[id] = LogoSize{width, height};
            Trace(Tr(), T_Dev_prt, 500,
                  " Dev_Ptr        [%9d] : OPOSDev.GetLogoInfo() success: bytesRead=%ld, lngResult=%d, id=%ld "
                  "width=%ld, height=%ld\n",
                  __LINE__, got, 1, id, width, height);
        }
    }
    UnLockCom(CommChannel);
    Trace(Tr(), T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : OPOSDev.GetLogoInfo() \n", __LINE__);
    return result;
}

// ---------------------------------------------------------------- release and close

int32_t SO_PrinterDevice::xRelease()
{
    Trace(Tr(), T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : SO_POSPrinter xRelease\n", __LINE__);
    if (State == OPOS_S_CLOSED) {
        Trace(Tr(), T_Dev_prt, 100, "Dev_Ptr : xRelease: Already closed -\n");
        return Answer(OPOS_E_CLOSED);
    }
    if (Claimed == 0) {
        Trace(Tr(), T_Dev_prt, 100, "Dev_Ptr : xRelease: Not claimed -\n");
        return Answer(OPOS_E_ILLEGAL);
    }
    if (DeviceEnabled != 0)
        SetPropertyNumber_Common(PIDX_DeviceEnabled, 0);

    // CloseCom reports its failures by result; a C++ exception from below it (an allocation, a
    // thread that cannot be joined) must not stop the release either.
    try {
        CloseCom(CommChannel);
    } catch (...) {
        Trace(Tr(), T_Dev_prt, 100, " Dev_Ptr        [%9d] : Exception on CloseCom()\n", __LINE__);
    }
    if (m_hClaimSemaphore)
        m_hClaimSemaphore->Release();

    // Each sibling is taken up before the waits of its hand-over and held until it has returned: a
    // sibling that closes meanwhile waits for it.
    {
        const CPeerUse drawer1(CashDrawerObject1, this);
        Trace(Tr(), T_Dev_prt, 500, " Dev_Ptr        [%9d] : CashDrawerObject1 = 0x%02x\n", __LINE__,
              reinterpret_cast<uintptr_t>(drawer1.get()));
        if (IChannelPeer* sibling = ChannelPeer(drawer1.get()); sibling && SingleDeviceOption) {
            // The port's mutex keeps the drawer's status thread from being cut off in mid-exchange.
            // CloseCom above let go of this service's handle of it, without which no lock could ever
            // be taken: a handle is had again for the hand-over only.
            OpenComMutex(CommChannel);
            bool locked = false;
            for (int i = 0; i < kReleaseLockTries && !locked; ++i)
                locked = LockCom(CommChannel, kReleaseLockMs) == 1;
            sibling->CloseComWithPrinter();
            if (locked)
                UnLockCom(CommChannel);
            CloseComMutex(CommChannel);
        }
    }
    {
        const CPeerUse drawer2(CashDrawerObject2, this);
        Trace(Tr(), T_Dev_prt, 500, " Dev_Ptr        [%9d] : CashDrawerObject2 = 0x%02x\n", __LINE__,
              reinterpret_cast<uintptr_t>(drawer2.get()));
        if (IChannelPeer* sibling = ChannelPeer(drawer2.get()); sibling && SingleDeviceOption)
            sibling->CloseComWithPrinter();
    }
    {
        const CPeerUse micr(MICRObject, this);
        Trace(Tr(), T_Dev_prt, 500, " Dev_Ptr        [%9d] : MICRObject = 0x%02x\n", __LINE__,
              reinterpret_cast<uintptr_t>(micr.get()));
        if (IChannelPeer* sibling = ChannelPeer(micr.get()); sibling && SingleDeviceOption)
            sibling->CloseComWithPrinter();
    }

    Claimed = 0;
    ResultCode = OPOS_SUCCESS;
    Trace(Tr(), T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : SO_POSPrinter xRelease rc=%ld\n", __LINE__, OPOS_SUCCESS);
    return OPOS_SUCCESS;
}

int32_t SO_PrinterDevice::Close()
{
    // This printer leaves the peer registry (when it joined it) and pPrtSO (when it
    // still names this printer) before anything else; no hook call is inside it afterwards.
    LeaveProcess();
    Trace(Tr(), T_Dev_prt, 500, " Dev_Ptr        [%9d] : Close: Setting pPrtSO null \n", __LINE__);
    if (State == OPOS_S_CLOSED) {
        Trace(Tr(), T_Dev_prt, 100, "-Dev_Ptr        [%9d] :  SO_POSPrinter, Close: Not open \n", __LINE__);
        return Answer(OPOS_E_CLOSED);
    }
    if (DeviceEnabled != 0)
        SetPropertyNumber_Common(PIDX_DeviceEnabled, 0);
    if (Claimed != 0)
        xRelease();
    m_hClaimSemaphore.reset();
    InitProperty();
    ResultCode = OPOS_SUCCESS;
    Trace(Tr(), T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : Close: rc=%ld  ^%s\n", __LINE__, ResultCode.load(),
          m_InstanceTag);
    return OPOS_SUCCESS;
}

// ---------------------------------------------------------------- CheckHealth, ClearInput

int32_t SO_PrinterDevice::CheckHealth(int32_t level)
{
    Trace(Tr(), T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : CheckHealth: enter\n", __LINE__);
    if (State == OPOS_S_CLOSED) {
        Trace(Tr(), T_Dev_prt, 100, "Dev_Ptr : CheckHealth: Already closed -\n");
        return Answer(OPOS_E_CLOSED);
    }
    if (Claimed == 0) {
        Trace(Tr(), T_Dev_prt, 100, "Dev_Ptr : CheckHealth: Not claimed -\n");
        return Answer(OPOS_E_NOTCLAIMED);
    }
    if (DeviceEnabled == 0) {
        Trace(Tr(), T_Dev_prt, 100, "Dev_Ptr : CheckHealth: Not enabled -\n");
        return Answer(OPOS_E_DISABLED);
    }
    if (m_myPageModeControl != 0) {
        Trace(Tr(), T_Dev_prt, 100, "-Dev_Ptr        [%9d] : CheckHealth: Not available in Page Mode.\n", __LINE__);
        return Answer(OPOS_E_ILLEGAL);
    }
    switch (level) {
    case 1: {
        bool answered = GetPrtStatus(kHealthStatusMs);
        for (int retry = 0; !answered && retry < kHealthRetries; ++retry) {
            plat::SleepMs(kHealthPauseMs);
            Trace(Tr(), T_Dev_prt, 100, " Dev_Ptr        [%9d] : CheckHealth: initial GetPrtStatus: failed retry %d\n",
                  __LINE__, retry);
            answered = GetPrtStatus(kHealthStatusMs);
            if (answered)
                Trace(Tr(), T_Dev_prt, 500, " Dev_Ptr        [%9d] : CheckHealth: GetPrtStatus: retry success\n",
                      __LINE__);
        }
        if (!answered) {
            Trace(Tr(), T_Dev_prt, 100, "-Dev_Ptr        [%9d] : CheckHealth failed: GetPrtStatus: %ld\n", __LINE__,
                  OPOS_E_FAILURE);
            return Answer(OPOS_E_FAILURE);
        }
        // A check that passed on a retry passed: the text says so as after a first-try answer.
        CheckHealthText = "Internal HealthCheck: Successful";
        ResultCode = OPOS_SUCCESS;
        break;
    }
    case 2:
        CheckHealthText = "External HealthCheck: Not supported";
        ResultCode = OPOS_E_ILLEGAL;
        break;
    case 3:
        CheckHealthText = "Interactive HealthCheck: Not supported";
        ResultCode = OPOS_E_ILLEGAL;
        break;
    default:
        CheckHealthText = "This level of HealthCheck: Not supported";
        Trace(Tr(), T_Dev_prt, 100, "Dev_Ptr : CheckHealth: Illegal level -\n");
        ResultCode = OPOS_E_ILLEGAL;
        break;
    }
    Trace(Tr(), T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : CheckHealth exit ResultCode=%ld\n", __LINE__,
          ResultCode.load());
    return ResultCode.load();
}

int32_t SO_PrinterDevice::ClearInput()
{
    Trace(Tr(), T_Dev_prt, 100, "Dev_Ptr : ClearInput: Not supported -\n");
    return Answer(OPOS_E_ILLEGAL);
}

// ---------------------------------------------------------------- the slip test

bool SO_PrinterDevice::IsSlipInWantedState(int32_t type, uint8_t status, int32_t slipBits, int32_t merkRotate,
                                           bool wantPresent, COposTrace* trace)
{
    const int32_t p = static_cast<int8_t>(status);
    const int32_t s = slipBits;
    if (!wantPresent)
        return (p & kSlipBits) == (~s & kSlipBits);
    if (PrinterTypeHas(type, PrinterCap::kJournal))
        return (p & kSlipBit6) == (s & kSlipBit6);
    if (p == kSlipBit6 && (s == 0 || s == kSlipBit6))
        return true;
    Trace(trace, T_Dev_prt, 500, "  VerifySlipPaper(%ld) m_myPrtStatus = 0x%02x  m_SlipStatusBits = 0x%02x\n",
          __LINE__, status, s);
    if ((merkRotate & 0x05) != 0 && (p & kSlipBit6) == (s & kSlipBit6))
        return true;
    if ((p & kSlipBits) == (s & kSlipBits))
        return true;
    return p == kSlipBit5 && (s == 0 || s == kSlipBit5);
}

int32_t SO_PrinterDevice::VerifySlipPaper(bool present, int32_t timeout)
{
    const uint32_t start = plat::TickCount32();
    // The caller's time-out covers every status exchange of the wait (one look takes its exchange
    // whole).
    const plat::CallDeadline deadline(timeout > 0 ? timeout : -1);
    Trace(Tr(), T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : VerifySlipPaper verifyPresent:%ld, Timeout:%ld\n", __LINE__,
          present, timeout);
    int32_t result = OPOS_E_TIMEOUT;
    for (;;) {
        if (GetPrtStatus(kSlipStatusMs)) {
            SetFireEvent(0);
            if (IsSlipInWantedState(m_myPrinter_type, m_myPrtStatus.load(), m_SlipPaperStatusBits,
                                    m_merkRotate.load(), present, Tr())) {
                result = OPOS_SUCCESS;
                break;
            }
            plat::SleepMs(m_SlipEmptyDelayCopy.load() != 0 ? kSlipDelayMs : kSlipPollPauseMs);
        } else if (timeout != 0) {
            // A request that fails at once (the port is gone) must not turn the wait into a spin.
            plat::SleepMs(kSlipPollPauseMs);
        }
        if (timeout == -1)
            continue;
        if (timeout == 0 || plat::TickExpired(start, static_cast<uint32_t>(timeout), plat::TickCount32()))
            break;
    }
    Trace(Tr(), T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : VerifySlipPaper rc=%ld\n", __LINE__, result);
    return result;
}

// ---------------------------------------------------------------- document protocol

namespace {

// The exit lines of the checks the four slip operations make, in the order they make them; a null
// line skips its check.
struct SlipChecks {
    const char* illegalTimeout;
    const char* closed;
    const char* notClaimed;
    const char* notEnabled;
    const char* noSlip;
    const char* noMode; // the operation's mode flag is clear (its Begin did not succeed)
    const char* coverOpen;
    const char* busy;
};

struct SlipRefusal {
    int32_t result = OPOS_SUCCESS;
    bool noMode = false;
};

// The first check that fails: its exit line traced and its result left in ResultCode (114 with
// ResultCodeExtended 201 for the cover).
SlipRefusal RefuseSlipOperation(SO_PrinterDevice& p, const SlipChecks& c, int32_t timeout,
                                const std::atomic<int32_t>* mode)
{
    SlipRefusal r;
    const char* exit = nullptr;
    if (c.illegalTimeout && timeout < -1) {
        r.result = OPOS_E_ILLEGAL;
        exit = c.illegalTimeout;
    } else if (p.State == OPOS_S_CLOSED) {
        r.result = OPOS_E_CLOSED;
        exit = c.closed;
    } else if (p.Claimed == 0) {
        r.result = OPOS_E_NOTCLAIMED;
        exit = c.notClaimed;
    } else if (p.DeviceEnabled == 0) {
        r.result = OPOS_E_DISABLED;
        exit = c.notEnabled;
    } else if (p.CapSlpPresent == 0) {
        r.result = OPOS_E_ILLEGAL;
        exit = c.noSlip;
    } else if (mode && mode->load() == 0) {
        r.result = OPOS_E_ILLEGAL;
        r.noMode = true;
        exit = c.noMode;
    } else if (c.coverOpen && p.m_CoverOpen != 0) {
        r.result = OPOS_E_EXTENDED;
        p.ResultCodeExtended = OPOS_EPTR_COVER_OPEN;
        exit = c.coverOpen;
    } else if (p.State == OPOS_S_BUSY) {
        r.result = OPOS_E_BUSY;
        exit = c.busy;
    }
    if (r.result != OPOS_SUCCESS) {
        Trace(p.m_pTrace.get(), T_Dev_prt, 100, exit, __LINE__, r.result);
        p.ResultCode = r.result;
    }
    return r;
}

constexpr SlipChecks kBeginInsertionChecks = {
    "-Dev_Ptr        [%9d] : BeginInsertion Exit:Illegal Timeout rc=%ld\n",
    "-Dev_Ptr        [%9d] : BeginInsertion Exit:Printer is closed rc=%ld\n",
    "-Dev_Ptr        [%9d] : BeginInsertion Exit:not claimed rc=%ld\n",
    "-Dev_Ptr        [%9d] : BeginInsertion Exit:not enabled rc=%ld\n",
    "-Dev_Ptr        [%9d] : BeginInsertion Exit: No slip mechanism present rc=%ld\n",
    nullptr,
    nullptr,
    "-Dev_Ptr        [%9d] : BeginInsertion Com Busy rc=%ld\n",
};

constexpr SlipChecks kEndInsertionChecks = {
    nullptr,
    "-Dev_Ptr        [%9d] : EndInsertion Exit - already closed  rc=%ld\n",
    "-Dev_Ptr        [%9d] : EndInsertion Exit - not claimed  rc=%ld\n",
    "-Dev_Ptr        [%9d] : EndInsertion Exit - not enabled rc=%ld\n",
    "-Dev_Ptr        [%9d] : EndInsertion Exit - no Slip rc=%ld\n",
    "-Dev_Ptr        [%9d] : EndInsertion Exit - no BeginInsertion rc=%ld\n",
    // the line as the system writes it: its extended code is not filled in
    "-Dev_Ptr        [%9d] : EndInsertion Exit - Cover Open rc=%ld extended=\n",
    "-Dev_Ptr        [%9d] : EndInsertion Exit Com Busy rc=%ld\n",
};

constexpr SlipChecks kBeginRemovalChecks = {
    "-Dev_Ptr        [%9d] : BeginRemoval Exit:Illegal Timeout rc=%ld\n",
    "-Dev_Ptr        [%9d] : BeginRemoval Exit:already closed rc=%ld\n",
    "-Dev_Ptr        [%9d] : BeginRemoval Exit:not claimed rc=%ld\n",
    "-Dev_Ptr        [%9d] : BeginRemoval Exit:Not Enabled rc=%ld\n",
    "-Dev_Ptr        [%9d] : BeginRemoval Exit:No Slip Present rc=%ld\n",
    nullptr,
    nullptr,
    "-Dev_Ptr        [%9d] : BeginRemoval Exit:Busy rc=%ld\n",
};

constexpr SlipChecks kEndRemovalChecks = {
    nullptr,
    "-Dev_Ptr        [%9d] : EndRemoval Exit:already closed rc=%ld\n",
    "-Dev_Ptr        [%9d] : EndRemoval Exit:not claimed rc=%ld\n",
    "-Dev_Ptr        [%9d] : EndRemoval Exit:not enabled rc=%ld\n",
    "-Dev_Ptr        [%9d] : EndRemoval Exit:no Slip rc=%ld\n",
    "-Dev_Ptr        [%9d] : EndRemoval Exit:No BeginRemoval rc=%ld\n",
    nullptr,
    "-Dev_Ptr        [%9d] : EndRemoval Exit:Busy rc=%ld\n",
};

// The debugger line of EndRemoval's failures: thread, operation, source line, detail, last error.
void EndRemovalDebugLine(int line, const char* detail)
{
    plat::OutputDebugText(plat::Format("{%ld} %s(%d) %s Error=%d\n", plat::CurrentThreadId(), "POSPrinter.EndRemoval",
                                       line, detail, errno));
}

} // namespace

int32_t SO_PrinterDevice::BeginInsertion(int32_t timeout)
{
    Trace(Tr(), T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : BeginInsertion Enter:Timeout=%ld\n", __LINE__, timeout);
    ResultCode = OPOS_SUCCESS;
    if (m_BeginInsertionTimeout != 0) {
        Trace(Tr(), T_Dev_prt, 500, " Dev_Ptr        [%9d] : SO_Device:BeginInsertion using TimeoutOption=%ld\n",
              __LINE__, m_BeginInsertionTimeout);
        timeout = m_BeginInsertionTimeout;
    }
    if (timeout < -1)
        Trace(Tr(), T_Dev_prt, 100, "Dev_Ptr : BeginInsertion:Illegal Timeout -\n");
    if (const SlipRefusal r = RefuseSlipOperation(*this, kBeginInsertionChecks, timeout, nullptr); r.result)
        return r.result;

    if (GetStationSlot(m_PortNumber - 1) == kStationDocument) {
        // The MICR or check scanner service holds a document in the slip path: it is inserted.
        m_myBegRemoval = 0;
        m_myBegInsertion = 1;
        return Answer(OPOS_SUCCESS);
    }
    SendSynchron(kStationSlip, static_cast<uint32_t>(m_CommTimeout.load()), m_CmdOpenSlipJaws);
    ResultCode = VerifySlipPaper(true, timeout);
    if (ResultCode == OPOS_SUCCESS) {
        m_myBegRemoval = 0;
        m_myBegInsertion = 1;
    }
    Trace(Tr(), T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : BeginInsertion rc=%ld\n", __LINE__, ResultCode.load());
    return ResultCode.load();
}

int32_t SO_PrinterDevice::EndInsertion()
{
    Trace(Tr(), T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : EndInsertion Enter\n", __LINE__);
    if (const SlipRefusal r = RefuseSlipOperation(*this, kEndInsertionChecks, 0, &m_myBegInsertion); r.result)
        return r.result;

    const int32_t type = m_myPrinter_type;
    const std::vector<uint8_t>& select =
        (m_SlipJrnConcurrent != 0 && PrinterTypeHas(type, PrinterCap::kJournal)) ? m_CmdSelectJrnSlipPaper
                                                                                  : m_CmdSelectSlipPaper;
    const auto commTimeout = static_cast<uint32_t>(m_CommTimeout.load());

    if (GetStationSlot(m_PortNumber - 1) == kStationDocument) {
        // ResultCode is not reset on entry: without a status it stays as the last operation left it.
        if (GetPrtStatus(kSlipStatusMs)) {
            if ((m_myPrtStatus.load() & kSlipBit6) != (m_SlipPaperStatusBits & kSlipBit6)) {
                ResultCodeExtended = OPOS_EPTR_SLP_EMPTY;
                return Answer(OPOS_E_EXTENDED);
            }
            SendSynchron(kStationSlip, commTimeout, select);
            SlipSelected();
            m_SlpEmpty = 0;
            m_SlpNearEnd = 0;
            Trace(Tr(), T_Dev_prt, 500, " Dev_Ptr        [%9ld] - EndInsertion: SlpNearEnd=%ld\n", __LINE__,
                  m_SlpNearEnd.load());
            return Answer(OPOS_SUCCESS);
        }
    } else {
        ResultCode = VerifySlipPaper(true, 0);
        if (ResultCode == OPOS_SUCCESS) {
            // ResultCode is now the select's: a select that failed is not hidden, and the insertion
            // stays open so that the application can end it again once the printer answers.
            if (SendSynchron(kStationSlip, commTimeout, select) == OPOS_SUCCESS) {
                SlipSelected();
                SlpPrintSide = 1;
            }
        } else {
            ResultCode = OPOS_E_EXTENDED;
            ResultCodeExtended = OPOS_EPTR_SLP_EMPTY;
        }
    }

    if (ResultCode == OPOS_SUCCESS && m_SlipAutoPosition == 1 && PrinterTypeHas(type, PrinterCap::kStandardSlip) &&
        !(PrinterTypeHas(type, PrinterCap::kZq61Family) && m_TopOfSlipPosition != 0))
        SendSynchron(kStationSlip, commTimeout, kAutoPosition);

    m_iSlpLinesCount = 0;
    Trace(Tr(), T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : EndInsertion Exit rc=%ld\n", __LINE__, ResultCode.load());
    return ResultCode.load();
}

int32_t SO_PrinterDevice::BeginRemoval(int32_t timeout)
{
    Trace(Tr(), T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : BeginRemoval Enter:Timeout=%ld\n", __LINE__, timeout);
    if (m_BeginRemovalTimeout != 0) {
        Trace(Tr(), T_Dev_prt, 500, " Dev_Ptr        [%9d] : SO_Device:BeginRemoval using TimeoutOption=%ld\n",
              __LINE__, m_BeginRemovalTimeout);
        timeout = m_BeginRemovalTimeout;
    }
    ResultCode = OPOS_SUCCESS;
    if (const SlipRefusal r = RefuseSlipOperation(*this, kBeginRemovalChecks, timeout, nullptr); r.result)
        return r.result;

    SendSynchron(kStationSlip, static_cast<uint32_t>(m_CommTimeout.load()),
                 PrinterTypeHas(m_myPrinter_type, PrinterCap::kJournal) ? kEjectType7 : kEject);
    if (ResultCode != OPOS_SUCCESS) {
        Trace(Tr(), T_Dev_prt, 100, "-Dev_Ptr        [%9d] : BeginRemoval Exit:SendSynchron failed rc=%ld\n", __LINE__,
              ResultCode.load());
        return ResultCode.load();
    }
    ResultCode = VerifySlipPaper(false, timeout);
    if (ResultCode == OPOS_SUCCESS)
        m_myBegRemoval = 1;
    SlpPrintSide = 0;
    Trace(Tr(), T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : BeginRemoval rc=%ld\n", __LINE__, ResultCode.load());
    return ResultCode.load();
}

int32_t SO_PrinterDevice::EndRemoval()
{
    Trace(Tr(), T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : EndRemoval Enter\n", __LINE__);
    ResultCode = OPOS_SUCCESS;
    if (const SlipRefusal r = RefuseSlipOperation(*this, kEndRemovalChecks, 0, &m_myBegRemoval); r.result) {
        if (!r.noMode)
            EndRemovalDebugLine(__LINE__, "");
        return r.result;
    }

    int32_t r = VerifySlipPaper(false, kRemovalWaitMs);
    if (r == OPOS_E_TIMEOUT) {
        // A real-time status of 0 counts as removed. Only the type 43 reply looks at the slip;
        // on the other types it says no more than that the printer has no error.
        plat::SleepMs(kRemovalPauseMs);
        int32_t extended = 0;
        if (GetRTStatusOmitDTR(&extended, nullptr, nullptr, true) == OPOS_SUCCESS)
            r = OPOS_SUCCESS;
    }
    if (r == OPOS_E_TIMEOUT) {
        ResultCodeExtended = OPOS_EPTR_SLP_FORM;
        Trace(Tr(), T_Dev_prt, 100,
              "-Dev_Ptr        [%9d] : EndRemoval Exit:Verify slip paper timeout rc=%ld extended=%ld\n", __LINE__,
              OPOS_E_EXTENDED, OPOS_EPTR_SLP_FORM);
        return Answer(OPOS_E_EXTENDED);
    }
    if (r != OPOS_SUCCESS) {
        Trace(Tr(), T_Dev_prt, 100, "-Dev_Ptr        [%9d] : EndRemoval Exit:Verify slip paper failure rc=%ld\n",
              __LINE__, r);
        return Answer(r);
    }

    ExchangeStationSlot(m_PortNumber - 1, kStationFree);
    SendSynchron(kStationSlip, static_cast<uint32_t>(m_CommTimeout.load()), kSelectReceipt);
    if (ResultCode != OPOS_SUCCESS) {
        Trace(Tr(), T_Dev_prt, 100, "-Dev_Ptr        [%9d] : EndRemoval Exit:SendSynchron failure rc=%ld\n", __LINE__,
              ResultCode.load());
        EndRemovalDebugLine(__LINE__, "SendSynchron");
        return ResultCode.load();
    }
    m_myStation = kStationReceipt;
    m_myPrintStation = kStationReceipt;
    m_myBegRemoval = 0;
    Trace(Tr(), T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : EndRemoval Exit rc=%ld\n", __LINE__, OPOS_SUCCESS);
    return Answer(OPOS_SUCCESS);
}

// ---------------------------------------------------------------- station switches

void SO_PrinterDevice::SlipSelected()
{
    m_myStation = kStationSlip;
    m_myPrintStation = kStationSlip;
    m_myBegInsertion = 0;
}

void SO_PrinterDevice::SetPOSPrinterValidation()
{
    SendSynchron(kStationSlip, static_cast<uint32_t>(m_CommTimeout.load()), kValidation, false);
    SlipSelected();
    m_SlpEmpty = 0;
    m_SlpNearEnd = 0;
    Trace(Tr(), T_Dev_prt, 500, " Dev_Ptr        [%9ld] - SetPOSPrinterValidation: SlpNearEnd=%ld\n", __LINE__,
          m_SlpNearEnd.load());
    // the service that hands over a document has a slip path, whatever the printer type says
    CapSlpPresent = 1;
}

void SO_PrinterDevice::SelectReceipt(bool forCaller)
{
    Trace(Tr(), T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : SetPOSPrinterSetReceipt\n", __LINE__);
    SendSynchron(kStationReceipt, static_cast<uint32_t>(m_CommTimeout.load()), kSetReceipt, forCaller);
    m_myStation = kStationReceipt;
    m_myPrintStation = kStationReceipt;
    Trace(Tr(), T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : SetPOSPrinterSetReceipt\n", __LINE__);
}

void SO_PrinterDevice::SelectReceiptStation()
{
    m_myPrintStation = kStationReceipt;
    m_myStation = kStationReceipt;
    m_myBegRemoval = 0;
}
