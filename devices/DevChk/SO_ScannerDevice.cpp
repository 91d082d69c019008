#include "devices/DevChk/SO_ScannerDevice.h"

#include "comm/nexus.h"
#include "frame/opos.h"
#include "frame/trace.h"

namespace {
// The check scanner registered with the peer registry (the first one opened).
std::atomic<int32_t> g_RegisteredScanners{0};

bool IsNumberProperty(int32_t index)
{
    return (index >= 1 && index <= 14) || (index >= 501 && index <= 505) || (index >= 22001 && index <= 22012) ||
           (index >= 22501 && index <= 22511);
}
} // namespace

SO_ScannerDevice::SO_ScannerDevice(std::shared_ptr<COposTrace> trace) : SO_DeviceCommon(std::move(trace))
{
    State = OPOS_S_CLOSED;
    ResultCode = OPOS_E_CLOSED;
}

SO_ScannerDevice::~SO_ScannerDevice()
{
    LeaveEventDelivery(); // no delivery reaches a service being taken apart
    if (State.load() != OPOS_S_CLOSED)
        Close();
    m_Peers.Leave(this);
}

// ---- virtual operations

int32_t SO_ScannerDevice::OpenService(const char*, const char*)
{
    if (State.load() != OPOS_S_CLOSED) {
        Trace(Tr(), T_Dev_chk, 100, "\n<< xOpenService: SO already open >> ");
        return Answer(*this, OPOS_E_ILLEGAL);
    }
    GetNexus().SetTrace(m_pTrace);
    // Configuration from the device entry and its "Uses" entry, the claim semaphore, then JoinPeers.
    return NotBuiltYet(*this, T_Dev_chk, "OpenService");
}

void SO_ScannerDevice::JoinPeers()
{
    m_Peers.Join(this, &NexusRegister, &NexusUnregister, g_RegisteredScanners, 1);
}

int32_t SO_ScannerDevice::Close()
{
    // The registered scanner leaves the registry at its own close, whichever scanner closes last.
    m_Peers.Leave(this);
    Trace(Tr(), T_Dev_chk, 1000, "\n<< +Close >> ");
    if (State.load() == OPOS_S_CLOSED) {
        Trace(Tr(), T_Dev_chk, 100, "\n<< Close: already closed >> ");
        return Answer(*this, OPOS_E_CLOSED);
    }
    if (Claimed.load()) {
        Trace(Tr(), T_Dev_chk, 1000, "\n<< Close: Calling xRelease >>");
        Release();
    }
    if (DeviceEnabled.load()) {
        Trace(Tr(), T_Dev_chk, 1000, "\n<< Close: PIDX_DeviceEnabled: Setting false >>");
        SetPropertyNumber_Common(PIDX_DeviceEnabled, 0);
    }
    m_hClaimSemaphore.reset();
    State = OPOS_S_CLOSED;
    return Answer(*this, OPOS_SUCCESS);
}

int32_t SO_ScannerDevice::Claim(int32_t timeoutMs)
{
    if (timeoutMs < -1) {
        Trace(Tr(), T_Dev_chk, 100, "\n<< Claim:Illegal Timeout Value >>");
        return Answer(*this, OPOS_E_ILLEGAL);
    }
    if (const int32_t rc = ClosedAnswer(*this))
        return rc;
    if (Claimed.load()) {
        return Answer(*this, OPOS_SUCCESS);
    }
    // The claim semaphore and the channel.
    return NotBuiltYet(*this, T_Dev_chk, "Claim");
}

int32_t SO_ScannerDevice::Release()
{
    if (State.load() == OPOS_S_CLOSED) {
        Trace(Tr(), T_Dev_chk, 100, "\n<< SO is closed >> ");
        return Answer(*this, OPOS_E_CLOSED);
    }
    if (!Claimed.load()) {
        Trace(Tr(), T_Dev_chk, 100, "\n<< Release:Not Claimed >>");
        return Answer(*this, OPOS_E_ILLEGAL);
    }
    // Disabling, the input queue, the channel and the claim semaphore.
    return NotBuiltYet(*this, T_Dev_chk, "Release");
}

int32_t SO_ScannerDevice::StateAnswer(bool needEnabled)
{
    int32_t rc = OPOS_SUCCESS;
    if (State.load() == OPOS_S_CLOSED) {
        Trace(Tr(), T_Dev_chk, 100, "\n<< SO is closed >> ");
        rc = OPOS_E_CLOSED;
    } else if (!Claimed.load()) {
        Trace(Tr(), T_Dev_chk, 100, "<< device has not been claimed for exclusive use >> ");
        rc = OPOS_E_NOTCLAIMED;
    } else if (needEnabled && !DeviceEnabled.load()) {
        Trace(Tr(), T_Dev_chk, 100, "\n<< SO is disabled >> ");
        rc = OPOS_E_DISABLED;
    }
    if (rc != OPOS_SUCCESS)
        ResultCode = rc;
    return rc;
}

int32_t SO_ScannerDevice::CheckHealth(int32_t level)
{
    if (const int32_t rc = StateAnswer())
        return rc;
    if (level == 1)
        return NotBuiltYet(*this, T_Dev_chk, "CheckHealth"); // the status request
    CheckHealthText = level == 2   ? "External HealthCheck CheckScanner: Not supported"
                      : level == 3 ? "Interactive HealthCheck CheckScanner: Not supported"
                                   : "This level of HealthCheck CheckScanner: Not supported";
    Trace(Tr(), T_Dev_chk, 100, "\n<<:CheckHealth: level not supported >> ");
    return Answer(*this, OPOS_E_ILLEGAL);
}

int32_t SO_ScannerDevice::COFreezeEvents(int32_t freeze)
{
    if (const int32_t rc = ClosedAnswer(*this))
        return rc;
    // The input event queue holds its events by the same flag once it exists.
    SetCOFreezeEvents(freeze);
    ConditionalFire_Event(0);
    return Answer(*this, OPOS_SUCCESS);
}

int32_t SO_ScannerDevice::ClearInput()
{
    if (const int32_t rc = StateAnswer(false))
        return rc;
    // The input event queue is emptied here once it exists.
    State = OPOS_S_IDLE;
    return Answer(*this, OPOS_SUCCESS);
}

int32_t SO_ScannerDevice::ClearOutput()
{
    if (const int32_t rc = StateAnswer(false))
        return rc;
    ResultCode = OPOS_E_ILLEGAL; // the check scanner has no output
    return OPOS_E_ILLEGAL;
}

int32_t SO_ScannerDevice::DirectIO(int32_t command, int32_t*, char*, int32_t*)
{
    if (const int32_t rc = StateAnswer(false))
        return rc;
    return NotBuiltYet(*this, T_Dev_chk, plat::Format("DirectIO(%d)", command).c_str());
}

void SO_ScannerDevice::SetPropertyNumber(int32_t index, int32_t)
{
    if (State.load() == OPOS_S_CLOSED) {
        ResultCode = OPOS_E_CLOSED;
        return;
    }
    // The property rules (DeviceEnabled starting the image and request threads among them).
    NotBuiltYet(*this, T_Dev_chk, plat::Format("SetPropertyNumber(%d)", index).c_str());
}

void SO_ScannerDevice::SetPropertyString(int32_t, const char*, int32_t) {}

void SO_ScannerDevice::GetPropertyNumber(int32_t index, int32_t* value)
{
    if (!IsNumberProperty(index)) {
        Trace(Tr(), T_Dev_chk, 100, "\n<<:GetPropertyNumber: illegal property number >> ");
        return;
    }
    if (index == PIDX_ResultCode) {
        if (State.load() == OPOS_S_CLOSED)
            ResultCode = OPOS_E_CLOSED;
        *value = ResultCode.load();
        return;
    }
    if (index == PIDX_State) {
        *value = State.load();
        return;
    }
    if (State.load() == OPOS_S_CLOSED) {
        switch (index) {
        case PIDX_Claimed:
        case PIDX_DeviceEnabled:
        case PIDX_FreezeEvents:
        case PIDX_ResultCodeExtended:
        case PIDX_ServiceObjectVersion:
        case PIDX_AutoDisable:
        case PIDX_BinaryConversion:
        case PIDX_DataCount:
            *value = 0;
            break;
        default:
            break;
        }
        Trace(Tr(), T_Dev_chk, 100, "\n<<:GetPropertyNumber: device closed >> ");
        return;
    }
    switch (index) {
    case PIDX_Claimed: *value = Claimed.load(); return;
    case PIDX_DeviceEnabled: *value = DeviceEnabled.load(); return;
    case PIDX_ResultCodeExtended: *value = ResultCodeExtended.load(); return;
    case PIDX_ServiceObjectVersion: *value = ServiceObjectVersion; return;
    case PIDX_AutoDisable: *value = AutoDisable; return;
    case PIDX_BinaryConversion: *value = BinaryConversion; return;
    default:
        // The input queue's flags and count, the image and capability properties.
        NotBuiltYet(*this, T_Dev_chk, plat::Format("GetPropertyNumber(%d)", index).c_str());
        return;
    }
}

void SO_ScannerDevice::GetPropertyString(int32_t index, char* buffer, int32_t* pLength)
{
    const bool closed = State.load() == OPOS_S_CLOSED;
    const std::string* text = CommonPropertyText(*this, index);
    switch (text ? 1000001 : index) {
    case 1000001: break;
    case 1022001: // FileID
    case 1022003: // ImageTagData
    case 1022004: // QualityList
        if (closed)
            return;
        break;
    case 1022002: // ImageData
        break;
    default:
        Trace(Tr(), T_Dev_chk, 100, "\n<< GetPropertyString: property not found >> ");
        return;
    }
    if (closed) {
        CopyPropertyText("[Error]", buffer, pLength);
        return;
    }
    if (!text) {
        NotBuiltYet(*this, T_Dev_chk, plat::Format("GetPropertyString(%d)", index).c_str());
        return;
    }
    CopyPropertyText(*text, buffer, pLength);
}

// ---- device methods

int32_t SO_ScannerDevice::BeginInsertion(int32_t timeoutMs)
{
    if (const int32_t rc = StateAnswer())
        return rc;
    if (timeoutMs < -1) {
        return Answer(*this, OPOS_E_ILLEGAL);
    }
    return NotBuiltYet(*this, T_Dev_chk, "BeginInsertion");
}

int32_t SO_ScannerDevice::EndInsertion()
{
    if (const int32_t rc = StateAnswer())
        return rc;
    if (!m_bInsertion.load()) {
        return Answer(*this, OPOS_E_ILLEGAL);
    }
    return NotBuiltYet(*this, T_Dev_chk, "EndInsertion");
}

int32_t SO_ScannerDevice::BeginRemoval(int32_t timeoutMs)
{
    if (const int32_t rc = StateAnswer())
        return rc;
    if (timeoutMs < -1) {
        return Answer(*this, OPOS_E_ILLEGAL);
    }
    return NotBuiltYet(*this, T_Dev_chk, "BeginRemoval");
}

int32_t SO_ScannerDevice::EndRemoval()
{
    if (const int32_t rc = StateAnswer())
        return rc;
    if (!m_bRemoval.load()) {
        return Answer(*this, OPOS_E_ILLEGAL);
    }
    return NotBuiltYet(*this, T_Dev_chk, "EndRemoval");
}

int32_t SO_ScannerDevice::RetrieveImage(int32_t)
{
    if (const int32_t rc = StateAnswer())
        return rc;
    return NotBuiltYet(*this, T_Dev_chk, "RetrieveImage");
}

int32_t SO_ScannerDevice::ResetStatistics()
{
    if (const int32_t rc = StateAnswer())
        return rc;
    return StatisticsResult(*this, false, "\n<< ResetStatistics >> ");
}

int32_t SO_ScannerDevice::RetrieveStatistics()
{
    if (const int32_t rc = StateAnswer())
        return rc;
    return StatisticsResult(*this, true, "\n<< RetrieveStatistics >> ");
}

int32_t SO_ScannerDevice::UpdateStatistics()
{
    if (const int32_t rc = StateAnswer())
        return rc;
    return StatisticsResult(*this, false, "\n<< UpdateStatistics >> ");
}

// ---- peers

void SO_ScannerDevice::NexusRegister(SO_DeviceCommon* peer, SO_DeviceCommon* own)
{
    auto* scanner = static_cast<SO_ScannerDevice*>(own);
    if (IsPeerOf(peer, scanner, kClassMICR))
        scanner->m_PeerMICR = peer;
    else if (IsPeerOf(peer, scanner, kClassPrinter))
        scanner->m_PeerPrinter = peer;
    else if (IsPeerOf(peer, scanner, kClassDrawer))
        scanner->m_PeerDrawer = peer;
    AddPeer(scanner, peer);
}

void SO_ScannerDevice::NexusUnregister(SO_DeviceCommon* peer, SO_DeviceCommon* own)
{
    auto* scanner = static_cast<SO_ScannerDevice*>(own);
    ForgetPeer(scanner->m_PeerMICR, peer);
    ForgetPeer(scanner->m_PeerPrinter, peer);
    ForgetPeer(scanner->m_PeerDrawer, peer);
    RemovePeer(scanner, peer);
}
