#include "devices/SO_MICRDevice.h"

#include "comm/nexus.h"
#include "frame/opos.h"
#include "frame/trace.h"
#include "platform/debug_output.h"

namespace {
// The MICR service registered with the peer registry (the first one opened).
std::atomic<int32_t> g_RegisteredMICR{0};

constexpr int32_t PIDXMicr_CheckType = 6001;
constexpr int32_t PIDXMicr_CountryCode = 6002;
constexpr int32_t PIDXMicr_CapValidationDevice = 6501;
} // namespace

SO_MICRDevice::SO_MICRDevice(std::shared_ptr<COposTrace> trace) : SO_DeviceCommon(std::move(trace))
{
    State = OPOS_S_CLOSED;
    ResultCode = OPOS_E_CLOSED;
}

SO_MICRDevice::~SO_MICRDevice()
{
    LeaveDelivery(); // no delivery reaches a service being taken apart
    if (State.load() != OPOS_S_CLOSED)
        Close();
    m_Peers.Leave(this);
}

// ---- virtual operations

int32_t SO_MICRDevice::OpenService(const char*, const char*)
{
    if (State.load() != OPOS_S_CLOSED) {
        Trace(Tr(), T_Dev_micr, 100, " Dev_micr       [%9ld] : OpenService: SO already open \n", __LINE__);
        return Answer(*this, OPOS_E_ILLEGAL);
    }
    GetNexus().SetTrace(m_pTrace);
    // Configuration from the device entry and its "Uses" entry, the claim semaphore, then JoinPeers.
    return NotBuiltYet(*this, T_Dev_micr, "OpenService");
}

void SO_MICRDevice::JoinPeers()
{
    m_Peers.Join(this, &LinkMICRPeer, &UnlinkMICRPeer, g_RegisteredMICR, 1);
}

int32_t SO_MICRDevice::Close()
{
    // The registered service leaves the registry at its own close, whichever MICR service closes last.
    m_Peers.Leave(this);
    if (State.load() == OPOS_S_CLOSED) {
        Trace(Tr(), T_Dev_micr, 100, " << SO MICR Close: already closed >> \n");
        return Answer(*this, OPOS_E_CLOSED);
    }
    // The read thread is waited for here once it exists.
    if (Claimed.load())
        Release();
    if (DeviceEnabled.load())
        SetPropertyNumber_Common(PIDX_DeviceEnabled, 0);
    m_hClaimSemaphore.reset();
    State = OPOS_S_CLOSED;
    return Answer(*this, OPOS_SUCCESS);
}

int32_t SO_MICRDevice::TimeoutAnswer(int32_t timeoutMs)
{
    if (timeoutMs >= -1)
        return OPOS_SUCCESS;
    return Answer(*this, OPOS_E_ILLEGAL);
}

int32_t SO_MICRDevice::Claim(int32_t timeoutMs)
{
    if (m_UseMinClaimTimeout && timeoutMs < m_MinClaimTimeoutValue) {
        Trace(Tr(), T_Dev_prt, 100, "+Dev_Micr       [%9d] : using min timeout value %d\n", __LINE__, m_MinClaimTimeoutValue);
        timeoutMs = m_MinClaimTimeoutValue;
    }
    if (timeoutMs < -1) {
        Trace(Tr(), T_Dev_micr, 100, " Dev_micr       [%9ld] : Claim:Illegal Timeout Value -\n", __LINE__);
        return TimeoutAnswer(timeoutMs);
    }
    if (const int32_t rc = ClosedAnswer(*this))
        return rc;
    if (Claimed.load()) {
        return Answer(*this, OPOS_SUCCESS);
    }
    // The claim semaphore, the channel, the wake-up byte and the scanner test.
    return NotBuiltYet(*this, T_Dev_micr, "Claim");
}

int32_t SO_MICRDevice::Release()
{
    if (State.load() == OPOS_S_CLOSED) {
        Trace(Tr(), T_Dev_micr, 100, " << SO MICR: SO is closed >> \n");
        return Answer(*this, OPOS_E_CLOSED);
    }
    if (!Claimed.load()) {
        Trace(Tr(), T_Dev_micr, 100, " Dev_micr       [%9ld] : Release:Not Claimed -\n", __LINE__);
        return Answer(*this, OPOS_E_ILLEGAL);
    }
    // Disabling, the event queue, the channel and the claim semaphore.
    return NotBuiltYet(*this, T_Dev_micr, "Release");
}

int32_t SO_MICRDevice::StateAnswer()
{
    int32_t rc = OPOS_SUCCESS;
    if (State.load() == OPOS_S_CLOSED) {
        Trace(Tr(), T_Dev_micr, 100, " << SO MICR: SO is closed >> \n");
        rc = OPOS_E_CLOSED;
    } else if (!Claimed.load()) {
        Trace(Tr(), T_Dev_micr, 100, "<< SO MICR : device has not been claimed for exclusive use >> \n");
        rc = OPOS_E_NOTCLAIMED;
    } else if (!DeviceEnabled.load()) {
        Trace(Tr(), T_Dev_micr, 100, " << SO MICR: SO is disabled >> \n");
        rc = OPOS_E_DISABLED;
    }
    if (rc != OPOS_SUCCESS)
        ResultCode = rc;
    return rc;
}

int32_t SO_MICRDevice::CheckHealth(int32_t level)
{
    if (const int32_t rc = StateAnswer())
        return rc;
    if (level == 1)
        return NotBuiltYet(*this, T_Dev_micr, "CheckHealth"); // the status request
    CheckHealthText = level == 2   ? "External HealthCheck MICR: Not supported"
                      : level == 3 ? "Interactive HealthCheck MICR: Not supported"
                                   : "This level of HealthCheck MICR: Not supported";
    return Answer(*this, OPOS_E_ILLEGAL);
}

int32_t SO_MICRDevice::COFreezeEvents(int32_t freeze)
{
    if (const int32_t rc = ClosedAnswer(*this))
        return rc;
    // The MICR data-event queue holds its events by the same flag once it exists.
    SetCOFreezeEvents(freeze);
    ConditionalFire_Event(0);
    return Answer(*this, OPOS_SUCCESS);
}

int32_t SO_MICRDevice::ClearInput()
{
    if (const int32_t rc = ClosedAnswer(*this))
        return rc;
    if (!Claimed.load()) {
        return Answer(*this, OPOS_E_NOTCLAIMED);
    }
    // The MICR data-event queue is emptied here once it exists.
    State = OPOS_S_IDLE;
    return Answer(*this, OPOS_SUCCESS);
}

int32_t SO_MICRDevice::ClearOutput()
{
    return Answer(*this, OPOS_E_ILLEGAL);
}

int32_t SO_MICRDevice::DirectIO(int32_t command, int32_t*, char*, int32_t*)
{
    if (const int32_t rc = ClosedAnswer(*this))
        return rc;
    // The scanner query (500) and the cheque formats (1000).
    return NotBuiltYet(*this, T_Dev_micr, plat::Format("DirectIO(%d)", command).c_str());
}

void SO_MICRDevice::SetPropertyNumber(int32_t index, int32_t)
{
    if (State.load() == OPOS_S_CLOSED)
        return;
    // The property rules (DeviceEnabled's status requests among them).
    NotBuiltYet(*this, T_Dev_micr, plat::Format("SetPropertyNumber(%d)", index).c_str());
}

void SO_MICRDevice::SetPropertyString(int32_t, const char*, int32_t)
{
    Trace(Tr(), T_Dev_micr, 100, " Dev_micr       [%9ld] : SetPropertyString: no writable property string\n", __LINE__);
    ResultCode = OPOS_E_ILLEGAL;
}

void SO_MICRDevice::GetPropertyNumber(int32_t index, int32_t* value)
{
    switch (index) {
    case PIDX_Claimed: *value = Claimed.load(); return;
    case PIDX_DataEventEnabled: *value = DataEventEnabled.load(); return;
    case PIDX_DeviceEnabled: *value = DeviceEnabled.load(); return;
    case PIDX_FreezeEvents: *value = GetFreezeEvents(); return;
    case PIDX_ResultCode:
        if (State.load() == OPOS_S_CLOSED)
            ResultCode = OPOS_E_CLOSED;
        *value = ResultCode.load();
        return;
    case PIDX_ResultCodeExtended: *value = ResultCodeExtended.load(); return;
    case PIDX_ServiceObjectVersion: *value = ServiceObjectVersion; return;
    case PIDX_State: *value = State.load(); return;
    case PIDX_AutoDisable: *value = AutoDisable; return;
    case PIDX_BinaryConversion: *value = BinaryConversion; return;
    case PIDX_DataCount: *value = 0; return; // no data queued in this build
    case PIDX_CapStatisticsReporting:
    case PIDX_CapUpdateStatistics: *value = 0; return;
    case 504: // CapCompareFirmwareVersion
    case 505: // CapUpdateFirmware
        *value = 0;
        ResultCode = OPOS_SUCCESS;
        return;
    case PIDXMicr_CheckType: *value = static_cast<int32_t>(m_MICRData.CheckType); return;
    case PIDXMicr_CountryCode: *value = static_cast<int32_t>(m_MICRData.CountryCode); return;
    case PIDXMicr_CapValidationDevice: *value = 1; return;
    case PIDX_OutputID: return;
    default:
        Trace(Tr(), T_Dev_micr, 100, " Dev_micr       [%9ld] : GetPropertyNumber: illegal property number\n", __LINE__);
        return;
    }
}

void SO_MICRDevice::GetPropertyString(int32_t index, char* buffer, int32_t* pLength)
{
    if (const std::string* text = CommonPropertyText(*this, index)) {
        CopyPropertyText(*text, buffer, pLength);
        return;
    }
    long length = pLength ? *pLength : 0;
    if (pLength && m_MICRData.GetPropertyString(index, buffer, &length, Tr())) {
        *pLength = static_cast<int32_t>(length);
        return;
    }
    Trace(Tr(), T_Dev_micr, 100, " Dev_micr       [%9ld] : GetPropertyString: property not found\n", __LINE__);
}

// ---- device methods

int32_t SO_MICRDevice::BeginInsertion(int32_t timeoutMs)
{
    if (const int32_t rc = StateAnswer())
        return rc;
    if (const int32_t rc = TimeoutAnswer(timeoutMs))
        return rc;
    return NotBuiltYet(*this, T_Dev_micr, "BeginInsertion");
}

int32_t SO_MICRDevice::EndInsertion()
{
    if (const int32_t rc = StateAnswer())
        return rc;
    if (!m_myBeginInsertion.load()) {
        return Answer(*this, OPOS_E_ILLEGAL);
    }
    return NotBuiltYet(*this, T_Dev_micr, "EndInsertion");
}

int32_t SO_MICRDevice::BeginRemoval(int32_t timeoutMs)
{
    if (const int32_t rc = StateAnswer())
        return rc;
    if (const int32_t rc = TimeoutAnswer(timeoutMs))
        return rc;
    return NotBuiltYet(*this, T_Dev_micr, "BeginRemoval");
}

int32_t SO_MICRDevice::EndRemoval()
{
    if (const int32_t rc = StateAnswer())
        return rc;
    if (!m_myBeginRemoval.load()) {
        return Answer(*this, OPOS_E_ILLEGAL);
    }
    return NotBuiltYet(*this, T_Dev_micr, "EndRemoval");
}

int32_t SO_MICRDevice::ResetStatistics(const char* names)
{
    if (const int32_t rc = StateAnswer())
        return rc;
    if (names)
        plat::OutputDebugText(names);
    if (mPOSPrinterServiceObject.load())
        return NotBuiltYet(*this, T_Dev_micr, "ResetStatistics"); // the printer's MICR statistics
    return Answer(*this, OPOS_SUCCESS);
}

int32_t SO_MICRDevice::RetrieveStatistics(char**)
{
    if (const int32_t rc = StateAnswer())
        return rc;
    if (mPOSPrinterServiceObject.load())
        return NotBuiltYet(*this, T_Dev_micr, "RetrieveStatistics");
    Trace(Tr(), T_Dev_micr, 1000, " Dev_micr       [%9ld] : RetrieveStatistics, mPOSPrinterServiceObject=NULL\n", __LINE__);
    return Answer(*this, OPOS_SUCCESS);
}

int32_t SO_MICRDevice::UpdateStatistics(const char*)
{
    if (const int32_t rc = StateAnswer())
        return rc;
    if (mPOSPrinterServiceObject.load())
        return NotBuiltYet(*this, T_Dev_micr, "UpdateStatistics");
    return Answer(*this, OPOS_SUCCESS);
}

int32_t SO_MICRDevice::ClearInputProperties()
{
    m_MICRData.Clear();
    return Answer(*this, OPOS_SUCCESS);
}

// ---- called by the printer service

int32_t SO_MICRDevice::CloseComWithPrinter(SO_MICRDevice* micr)
{
    return micr ? HandChannelToPrinter(*micr, micr->m_ClosedByPrinter, micr->bComOpened) : 1;
}

int32_t SO_MICRDevice::ReopenComWithPrinter(SO_MICRDevice* micr)
{
    return micr ? TakeChannelBack(*micr, micr->m_ClosedByPrinter, micr->bComOpened) : 0;
}

// ---- peers

void SO_MICRDevice::LinkMICRPeer(SO_DeviceCommon* peer, SO_DeviceCommon* own)
{
    auto* micr = static_cast<SO_MICRDevice*>(own);
    if (IsPeerOf(peer, micr, kClassScanner))
        micr->mCheckScannerServiceObject = peer;
    else if (IsPeerOf(peer, micr, kClassPrinter))
        micr->mPOSPrinterServiceObject = peer;
    AddPeer(micr, peer);
}

void SO_MICRDevice::UnlinkMICRPeer(SO_DeviceCommon* peer, SO_DeviceCommon* own)
{
    auto* micr = static_cast<SO_MICRDevice*>(own);
    ForgetPeer(micr->mCheckScannerServiceObject, peer);
    ForgetPeer(micr->mPOSPrinterServiceObject, peer);
    RemovePeer(micr, peer);
}
