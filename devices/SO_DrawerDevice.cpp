#include "devices/SO_DrawerDevice.h"

#include "comm/nexus.h"
#include "comm/service_pointer.h"
#include "frame/opos.h"
#include "frame/trace.h"
#include "platform/event.h"
#include "platform/kernel_object.h"

namespace {
// Drawers registered with the peer registry (the printer links at most two).
std::atomic<int32_t> g_RegisteredDrawers{0};
constexpr int32_t kMaxRegisteredDrawers = 2;
} // namespace

SO_DrawerDevice::SO_DrawerDevice(std::shared_ptr<COposTrace> trace)
    : SO_DeviceCommon(std::move(trace)), m_hStatusWait(std::make_shared<plat::Event>(plat::Event::kManualReset, true))
{
    State = OPOS_S_CLOSED;
    ResultCode = OPOS_E_CLOSED;
}

SO_DrawerDevice::~SO_DrawerDevice()
{
    LeaveEventDelivery(); // no delivery reaches a service being taken apart
    Trace(Tr(), T_Dev_draw, 1000, "-DevDraw        [%9ld] : ~SO_Device >> m_State=%ld\n", __LINE__, State.load());
    if (State.load() != OPOS_S_CLOSED)
        Close();
    m_Peers.Leave(this); // an open that failed half-way may have registered
    if (m_bCurrent)
        pDrawerSO.Clear(this);
}

// ---- virtual operations

int32_t SO_DrawerDevice::OpenService(const char*, const char*)
{
    GetNexus().SetTrace(m_pTrace);
    if (State.load() != OPOS_S_CLOSED) {
        Trace(Tr(), T_Dev_draw, 100, "-Dev_Draw       [%9ld] : SO CashDrawer::OpenService: SO already open >> \n", __LINE__);
        return Answer(*this, OPOS_E_ILLEGAL);
    }
    // Configuration from the device entry, the claim semaphore, then JoinPeers.
    return NotBuiltYet(*this, T_Dev_draw, "OpenService");
}

void SO_DrawerDevice::JoinPeers()
{
    m_Peers.Join(this, &LinkDrawerPeer, &UnlinkDrawerPeer, g_RegisteredDrawers, kMaxRegisteredDrawers);
    pDrawerSO.Set(this);
    m_bCurrent = true;
}

int32_t SO_DrawerDevice::Close()
{
    Trace(Tr(), T_Dev_draw, 1000, " DevDraw        [%9ld] : Close \n", __LINE__);
    m_Peers.Leave(this);
    if (State.load() == OPOS_S_CLOSED) {
        Trace(Tr(), T_Dev_draw, 100, " DevDraw        [%9ld] :  DevDraw        [%9ld] :SO CashDrawer Close: already closed \n",
              __LINE__, __LINE__);
        return Answer(*this, OPOS_E_CLOSED);
    }
    if (DeviceEnabled.load())
        SetPropertyNumber_Common(PIDX_DeviceEnabled, 0);
    if (Claimed.load())
        Release();
    // The status and beep threads end here once they exist.
    m_KeepRunning = 0;
    m_hClaimSemaphore.reset();
    State = OPOS_S_CLOSED;
    if (m_bCurrent) {
        pDrawerSO.Clear(this);
        m_bCurrent = false;
    }
    Trace(Tr(), T_Dev_draw, 1000, "-Dev_Draw       [%9ld] : SO_Device:Close rc=%ld\n", __LINE__, ResultCode.load());
    return Answer(*this, OPOS_SUCCESS);
}

int32_t SO_DrawerDevice::Claim(int32_t timeoutMs)
{
    if (m_UseMinClaimTimeout && m_MinClaimTimeoutValue > timeoutMs) {
        Trace(Tr(), T_Dev_prt, 100, "+Dev_Draw       [%9d] : using min timeout value %d\n", __LINE__, m_MinClaimTimeoutValue);
        timeoutMs = m_MinClaimTimeoutValue;
    }
    int32_t rc = OPOS_SUCCESS;
    if (timeoutMs < -1) {
        Trace(Tr(), T_Dev_draw, 100, " DevDraw        [%9ld] : Claim: Illegal Timeout Value -\n", __LINE__);
        rc = OPOS_E_ILLEGAL;
    } else if (State.load() == OPOS_S_CLOSED) {
        Trace(Tr(), T_Dev_draw, 100, " DevDraw        [%9ld] : already closed -\n", __LINE__);
        rc = OPOS_E_CLOSED;
    } else if (Claimed.load()) {
        Trace(Tr(), T_Dev_draw, 1000, " DevDraw        [%9ld] Claim: already claimed -", __LINE__);
    } else if (!m_hClaimSemaphore) {
        return NotBuiltYet(*this, T_Dev_draw, "Claim");
    } else if (m_hClaimSemaphore->Wait(timeoutMs) != plat::WaitResult::kAcquired) {
        Trace(Tr(), T_Dev_draw, 100, " DevDraw        [%9ld] : claimed by another process-\n", __LINE__);
        rc = OPOS_E_TIMEOUT;
    } else {
        Claimed = 1;
    }
    ResultCode = rc;
    return rc;
}

int32_t SO_DrawerDevice::Release()
{
    if (!Claimed.load()) {
        Trace(Tr(), T_Dev_draw, 100, " DevDraw        [%9ld] :--SO_Device[%ld]:  SO CashDrawer::Release: device not claim.\n",
              __LINE__, __LINE__);
        return Answer(*this, OPOS_E_ILLEGAL);
    }
    if (m_hClaimSemaphore)
        m_hClaimSemaphore->Release();
    Claimed = 0;
    return Answer(*this, OPOS_SUCCESS);
}

int32_t SO_DrawerDevice::CheckHealth(int32_t level)
{
    if (const int32_t rc = StateAnswer())
        return rc;
    if (level == 1)
        return NotBuiltYet(*this, T_Dev_draw, "CheckHealth"); // the internal test reads the status once
    CheckHealthText = level == 2   ? "External HealthCheck CashDrawer: Not supported"
                      : level == 3 ? "Interactive HealthCheck CashDrawer: Not supported"
                                   : "This level of HealthCheck CashDrawer: Not supported";
    Trace(Tr(), T_Dev_draw, 100, " DevDraw        [%9ld] : << SO CashDrawer::CheckHealth: level not supported >> \n",
          __LINE__);
    return Answer(*this, OPOS_E_ILLEGAL);
}

int32_t SO_DrawerDevice::COFreezeEvents(int32_t freeze)
{
    if (const int32_t rc = ClosedAnswer(*this))
        return rc;
    {
        std::lock_guard lock(m_FreezeLock);
        SetCOFreezeEvents(freeze);
    }
    return Answer(*this, OPOS_SUCCESS);
}

int32_t SO_DrawerDevice::ClearInput()
{
    Trace(Tr(), T_Dev_draw, 100, " DevDraw        [%9ld] : << SO CashDrawer::ClearInput: not supported >> \n", __LINE__);
    return Answer(*this, OPOS_E_ILLEGAL);
}

int32_t SO_DrawerDevice::ClearOutput()
{
    Trace(Tr(), T_Dev_draw, 100, " DevDraw        [%9ld] : << SO CashDrawer::ClearOutput: not supported >> \n", __LINE__);
    return Answer(*this, OPOS_E_ILLEGAL);
}

int32_t SO_DrawerDevice::DirectIO(int32_t, int32_t*, char*, int32_t*)
{
    Trace(Tr(), T_Dev_draw, 100, " DevDraw        [%9ld] : << SO CashDrawer::DirectIO: special commands not defined >> \n",
          __LINE__);
    return Answer(*this, OPOS_E_ILLEGAL);
}

void SO_DrawerDevice::SetPropertyNumber(int32_t index, int32_t)
{
    if (State.load() == OPOS_S_CLOSED)
        return;
    // The property rules (DeviceEnabled opening the drawer's connection among them).
    NotBuiltYet(*this, T_Dev_draw, plat::Format("SetPropertyNumber(%d)", index).c_str());
}

void SO_DrawerDevice::SetPropertyString(int32_t index, const char*, int32_t)
{
    ResultCode = OPOS_E_ILLEGAL;
    Trace(Tr(), T_Dev_draw, 100,
          "+Dev_Draw       [%9ld] : SetPropertyString: no writable property string - PropIndex=%ld result=%ld\n",
          __LINE__, index, ResultCode.load());
}

void SO_DrawerDevice::GetPropertyNumber(int32_t index, int32_t* value)
{
    const bool closed = State.load() == OPOS_S_CLOSED;
    switch (index) {
    case PIDX_ResultCode:
        if (closed)
            ResultCode = OPOS_E_CLOSED;
        *value = ResultCode.load();
        return;
    case PIDX_State:
        *value = State.load();
        return;
    case PIDX_Claimed:
        *value = closed ? 0 : Claimed.load();
        return;
    case PIDX_DeviceEnabled:
        *value = closed ? 0 : DeviceEnabled.load();
        return;
    case PIDX_FreezeEvents:
        *value = closed ? 0 : GetFreezeEvents();
        return;
    case PIDX_ResultCodeExtended:
        *value = closed ? 0 : ResultCodeExtended.load();
        return;
    case PIDX_ServiceObjectVersion:
        *value = closed ? 0 : ServiceObjectVersion;
        return;
    default:
        break;
    }
    if (closed) {
        *value = 0;
        return;
    }
    // The drawer's own properties (DrawerOpened, CapStatus, the statistics capabilities).
    NotBuiltYet(*this, T_Dev_draw, plat::Format("GetPropertyNumber(%d)", index).c_str());
}

void SO_DrawerDevice::GetPropertyString(int32_t index, char* buffer, int32_t* pLength)
{
    const std::string* text = CommonPropertyText(*this, index);
    if (!text) {
        Trace(Tr(), T_Dev_draw, 100, " DevDraw        [%9ld] : << SO CashDrawer::GetPropertyString: property not found >> \n",
              __LINE__);
        return;
    }
    CopyPropertyText(State.load() == OPOS_S_CLOSED ? "[Error]" : *text, buffer, pLength);
}

// ---- device methods

int32_t SO_DrawerDevice::StateAnswer()
{
    if (State.load() == OPOS_S_CLOSED) {
        Trace(Tr(), T_Dev_draw, 100, " DevDraw        [%9ld] : << SO Draw: SO is closed >> \n", __LINE__);
        return Answer(*this, OPOS_E_CLOSED);
    }
    if (!DeviceEnabled.load()) {
        Trace(Tr(), T_Dev_draw, 100, " DevDraw        [%9ld] : --SO Draw[%ld]: SO is disabled rc=%ld \n", __LINE__, __LINE__,
              OPOS_E_DISABLED);
        return Answer(*this, OPOS_E_DISABLED);
    }
    return OPOS_SUCCESS;
}

int32_t SO_DrawerDevice::OpenDrawer()
{
    if (const int32_t rc = StateAnswer())
        return rc;
    return NotBuiltYet(*this, T_Dev_draw, "OpenDrawer");
}

int32_t SO_DrawerDevice::WaitForDrawerClose(int32_t, int32_t, int32_t, int32_t)
{
    if (const int32_t rc = StateAnswer())
        return rc;
    return NotBuiltYet(*this, T_Dev_draw, "WaitForDrawerClose");
}

int32_t SO_DrawerDevice::ResetStatistics()
{
    if (const int32_t rc = StateAnswer())
        return rc;
    return StatisticsResult(*this, false, "\n<< ResetStatistics >> \n");
}

int32_t SO_DrawerDevice::RetrieveStatistics()
{
    if (const int32_t rc = StateAnswer())
        return rc;
    return StatisticsResult(*this, true, "\n<< RetrieveStatistics >> \n");
}

int32_t SO_DrawerDevice::UpdateStatistics()
{
    if (const int32_t rc = StateAnswer())
        return rc;
    return StatisticsResult(*this, false, "\n<< UpdateStatistics >> \n");
}

// ---- peers

void SO_DrawerDevice::LinkDrawerPeer(SO_DeviceCommon* peer, SO_DeviceCommon* own)
{
    auto* drawer = static_cast<SO_DrawerDevice*>(own);
    if (IsPeerOf(peer, drawer, kClassScanner))
        drawer->m_PeerScanner = peer;
    AddPeer(drawer, peer);
}

void SO_DrawerDevice::UnlinkDrawerPeer(SO_DeviceCommon* peer, SO_DeviceCommon* own)
{
    auto* drawer = static_cast<SO_DrawerDevice*>(own);
    ForgetPeer(drawer->m_PeerScanner, peer);
    RemovePeer(drawer, peer);
}

int32_t SO_DrawerDevice::GetDrawerPosition(const SO_DrawerDevice* drawer)
{
    return drawer ? drawer->m_Position : -1;
}

int32_t SO_DrawerDevice::CloseComWithPrinter(SO_DrawerDevice* drawer)
{
    if (!drawer)
        return 1;
    drawer->PauseStatusThread(1);
    return HandChannelToPrinter(*drawer, drawer->m_ClosedByPrinter, drawer->bComOpened);
}

int32_t SO_DrawerDevice::ReopenComWithPrinter(SO_DrawerDevice* drawer)
{
    if (!drawer || !drawer->m_ClosedByPrinter.load())
        return 0;
    const bool stillOpen = drawer->bComOpened.load() != 0;
    const int32_t rc = TakeChannelBack(*drawer, drawer->m_ClosedByPrinter, drawer->bComOpened);
    if (rc != 0 && !stillOpen)
        drawer->PauseStatusThread(0);
    return rc;
}

void SO_DrawerDevice::PauseStatusThread(int32_t pause)
{
    if (pause)
        m_hStatusWait->Reset();
    else
        m_hStatusWait->Set();
}
