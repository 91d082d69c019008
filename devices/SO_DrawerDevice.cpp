// The cash drawer service: configuration, open, claim, properties (this file) and the connections,
// status and opening (SO_DrawerDevice_io.cpp).
#include "devices/SO_DrawerDevice.h"

#include "comm/config_names_port.h"
#include "comm/nexus.h"
#include "comm/service_pointer.h"
#include "comm/shared_port.h"
#include "devices/config_names_devices.h"
#include "core/opos.h"
#include "core/service_info.h"
#include "core/regvalue.h"
#include "core/trace.h"
#include "platform/device_io.h"
#include "platform/event.h"
#include "platform/format.h"
#include "platform/kernel_object.h"
#include "platform/thread.h"

#include <algorithm>
#include <cstring>

// Turns a registry entry into a working cash drawer and answers the application's calls on it.
// OpenService has CServiceLife run Configure, which reads the entry and creates the claim
// semaphore, and then JoinPeers, which makes the drawer known to the other services. The kind that
// ReadConfiguration stores in m_CashDrawerTyp (printer, port lines, driver or simulation) decides
// which later paths apply. A printer drawer shares its channel: CloseComWithPrinter and
// ReopenComWithPrinter pass it back and forth, with m_ClosedByPrinter, bComOpened and
// m_hStatusWait holding the state. Closing disables first, then releases, then ends the threads.
std::atomic<int32_t> bMICRReading{0};

namespace reg = plat::reg;

namespace {

// Drawers registered with the peer registry (the printer links at most two).
std::atomic<int32_t> g_RegisteredDrawers{0};
constexpr int32_t kMaxRegisteredDrawers = 2;
// Drawer services open in this process.
std::atomic<int32_t> g_OpenDrawers{0};

// The trailing backslash is needed because class, name and the Uses text are appended directly.
// The root takes 34 of the 119 characters of kKeyPathMax, which leaves 85 for the class, the
// separator and the name.
constexpr char kServiceRoot[] = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\";
constexpr size_t kKeyPathMax = 119;  // longer registry paths cannot be opened
constexpr size_t kTextBuffer = 120;  // texts are read into this many bytes; longer ones count as missing
constexpr size_t kNameMax = 79;      // device class and name
constexpr size_t kDescriptionMax = 159;
constexpr size_t kDriverNameMax = 19;
constexpr int32_t kDrawerServiceVersion = 1014121;

// An open registry key of at most kKeyPathMax characters.
class Key : public CRegKey {
public:
    Key() : CRegKey(kKeyPathMax) {}
};

// A text value read into kTextBuffer bytes whatever its type; false when missing or longer.
bool ReadText(reg::HKey key, const ConfigName& name, std::string& out)
{
    char buf[kTextBuffer];
    uint32_t type = 0;
    uint32_t size = sizeof buf;
    // On failure the caller's text stays as it was, so each caller picks its own default. A value
    // that exists but is empty counts as read and gives an empty text, not the default.
    if (reg::QueryValue(key, name.name, &type, buf, &size) != reg::kOk)
        return false;
    // Registry text may come with or without its terminating null, so the length is bounded by the
    // size that was returned. COM1 stored in 5 bytes with the null, or in 4 without it, gives the
    // same four characters.
    out.assign(buf, strnlen(buf, std::min<size_t>(size, sizeof buf)));
    return true;
}

// The index (1-based) of `text` in `names`, 0 when it is none of them (exact case).
template <size_t N>
int32_t IndexOf(const std::string& text, const char* const (&names)[N])
{
    // Counting from 1 leaves 0 free for no match. The result is kept as the line's code, so the
    // order of the names matters: TxD is the fifth command line, and ReadConfiguration tests for
    // 5.
    for (size_t i = 0; i < N; ++i)
        if (text == names[i])
            return static_cast<int32_t>(i + 1);
    return 0;
}

// "COM1"-"COM8" (any case): 1-8; "CASHDRW1"-"CASHDRW2": 11-12; anything else 0. The whole text
// counts: "COM12" and "COM1x" are no drawer ports.
int32_t ParseDrawerPort(const std::string& port)
{
    // The size is tested first, which keeps port[3] inside the text. For example com3 gives 3.
    if (port.size() == 4 && SameText(port.substr(0, 3), "COM") && port[3] >= '1' && port[3] <= '8')
        return port[3] - '0';
    // The offset of 10 keeps driver drawers apart from COM ports in a single number: CASHDRW2
    // gives 12, and ReadConfiguration takes anything below 10 as a COM port and subtracts 10 from
    // the rest.
    if (port.size() == 8 && SameText(port.substr(0, 7), "CASHDRW") && (port[7] == '1' || port[7] == '2'))
        return 10 + (port[7] - '0');
    return 0;
}

// The drawer's own wording for the steps that CServiceLife carries out, mostly as a trace level
// with a format. Designated initializers have to follow the member order of ServiceLifeTexts, so a
// new text cannot go just anywhere.
const ServiceLifeTexts kDrawerLife = {
    .topic = T_Dev_draw,
    .alreadyOpen = {100, "-Dev_Draw       [%9ld] : SO CashDrawer::OpenService: SO already open >> \n"},
    .closing = {1000, " DevDraw        [%9ld] : Close \n"},
    .alreadyClosed = {100, " DevDraw        [%9ld] :  DevDraw        [%9ld] :SO CashDrawer Close: already closed \n"},
    .minimumTimeout = {100, "+Dev_Draw       [%9d] : using min timeout value %d\n"},
    .illegalTimeout = {100, " DevDraw        [%9ld] : Claim: Illegal Timeout Value -\n"},
    .claimClosed = {100, " DevDraw        [%9ld] : already closed -\n"},
    .alreadyClaimed = {1000, " DevDraw        [%9ld] Claim: already claimed -"},
    .claimedElsewhere = {100, " DevDraw        [%9ld] : claimed by another process-\n"},
    .releaseClosed = {},
    .releaseUnclaimed = {100, " DevDraw        [%9ld] :--SO_Device[%ld]:  SO CashDrawer::Release: device not claim.\n"},
    .stateClosed = {100, " DevDraw        [%9ld] : << SO Draw: SO is closed >> \n"},
    .stateUnclaimed = {},
    .stateDisabled = {100, " DevDraw        [%9ld] : --SO Draw[%ld]: SO is disabled rc=%ld \n"},
    .resetStatistics = "\n<< ResetStatistics >> \n",
    .retrieveStatistics = "\n<< RetrieveStatistics >> \n",
    .updateStatistics = "\n<< UpdateStatistics >> \n",
};

} // namespace

// m_hStatusWait starts signalled, so a status thread is not paused until PauseStatusThread resets
// it. m_hCloseEvent is manual-reset because more than one waiter may have to see the close; it
// stays set until Configure resets it for the next open.
SO_DrawerDevice::SO_DrawerDevice(std::shared_ptr<COposTrace> trace)
    : SO_DeviceCommon(std::move(trace)),
      m_hStatusWait(std::make_shared<plat::Event>(plat::Event::kManualReset, true)),
      m_hOpenDrawerWait(std::make_shared<plat::Event>(plat::Event::kAutoReset)),
      m_hPollNow(std::make_shared<plat::Event>(plat::Event::kAutoReset)),
      m_hCloseEvent(std::make_shared<plat::Event>(plat::Event::kManualReset))
{
    State = OPOS_S_CLOSED;
    ResultCode = OPOS_E_CLOSED;
}

// The order counts: callers from outside are shut out first, then an open service is closed, then
// the threads are ended, and the registrations go last. The thread stops are repeated after Close
// because a service that is already closed skips Close here.
SO_DrawerDevice::~SO_DrawerDevice()
{
    CloseUses(); // the printer's call in flight keeps the drawer
    LeaveEventDelivery(); // no delivery reaches a service being taken apart
    Trace(Tr(), T_Dev_draw, 1000, "-DevDraw        [%9ld] : ~SO_Device >> m_State=%ld\n", __LINE__, State.load());
    if (State.load() != OPOS_S_CLOSED)
        Close();
    // No thread of the drawer outlives it: each is waited for until it has ended.
    StopPowerWatch();
    StopStatusThread();
    StopBeepThread();
    m_Peers.Leave(this); // an open that failed half-way may have registered
    // Close resets m_bCurrent, so this acts only if JoinPeers set pDrawerSO and no Close has
    // cleared it since.
    if (m_bCurrent)
        pDrawerSO.Clear(this);
}

// ---- open and configuration

CServiceLife SO_DrawerDevice::Life()
{
    return CServiceLife(*this, m_Peers, kDrawerLife);
}

// The second step makes the drawer visible to others and counts it, so it belongs after a
// successful Configure. A configuration that fails is traced by Configure itself.
int32_t SO_DrawerDevice::OpenService(const char* deviceClass, const char* deviceName)
{
    return Life().Open([&] { return Configure(deviceClass, deviceName); }, [&] {
        JoinPeers();
        // Remembers that this object is in g_OpenDrawers, so that Close subtracts it once and a
        // drawer that was never counted is not subtracted.
        m_bOpenCounted = true;
        g_OpenDrawers.fetch_add(1);
        Trace(Tr(), T_Dev_draw, 1000, "-Dev_Draw       [%9ld] : SO_Device:xOpenService rc=%ld\n", __LINE__, OPOS_SUCCESS);
    });
}

int32_t SO_DrawerDevice::Configure(const char* deviceClass, const char* deviceName)
{
    // The same object can be opened again, so everything a former open left behind is set anew.
    // The position has to be set before ReadConfiguration, which may replace it.
    m_Position = 1;
    m_ClosedByPrinter = 0;
    bComOpened = 0;
    m_pLinkCallback = &LinkDrawerPeer;
    m_pUnlinkCallback = &UnlinkDrawerPeer;

    // The result is kept rather than returned at once, so the state below is reset after a failed
    // read as well.
    const int32_t rc = ReadConfiguration(deviceClass, deviceName);

    CheckHealthText.clear();
    Claimed = 0;
    DeviceEnabled = 0;
    SetFreezeEvents(0);
    SetCOFreezeEvents(0);
    m_KeepRunning = 1;
    // StopForClose left this event set and m_KeepRunning at 0. Without both resets, waits on the
    // event after a reopen would end at once.
    m_hCloseEvent->Reset();
    CapStatus = 1;
    CapUpdateStatistics = 0;
    CapStatisticsReporting = 0;
    ResultCodeExtended = 0;
    DrawerOpened = 0;
    m_StatusValid = 0;
    m_StatusChanged = 0;
    m_Error = 0;
    if (rc != OPOS_SUCCESS) {
        m_pLinkCallback = nullptr;
        m_pUnlinkCallback = nullptr;
        Trace(Tr(), T_Dev_draw, 1000, "-Dev_Draw       [%9ld] : SO_Device:xOpenService rc=%ld\n", __LINE__, rc);
        return rc;
    }

    // Port and position make up the name, so processes that open the same drawer meet at the same
    // semaphore. Port 1 with position 2 gives a name ending in COM02. Both numbers come from
    // ReadConfiguration, so the name cannot be built earlier.
    m_ClaimName = plat::Format("KRV_OPOS_DRAWER_COM%ld%ld", m_PortNumber - 1, m_Position);
    if (!CreateClaimSemaphore(m_ClaimName)) {
        Trace(Tr(), T_Dev_draw, 100, " DevDraw        [%9ld] : OpenService: cannot create the claim semaphore %s\n",
              __LINE__, m_ClaimName);
        return OPOS_E_FAILURE;
    }
    return OPOS_SUCCESS;
}

// Reads the drawer's own entry first and settles the kind of drawer from it. With a Uses value,
// the key is then moved to the printer's entry, so it matters whether a value is read before or
// after that point.
int32_t SO_DrawerDevice::ReadConfiguration(const char* deviceClass, const char* deviceName)
{
    // A null class becomes an empty text, which the check before key.Open refuses with
    // OPOS_E_NOSERVICE, as it does a null name.
    const std::string cls(deviceClass ? std::string_view(deviceClass).substr(0, kNameMax) : "");
    const std::string_view name = deviceName ? deviceName : "";
    m_ServiceName = cls;
    m_DeviceModelName = ResolvedModelName(cls, std::string(name));
    m_DeviceName = Upper(name.substr(0, kNameMax));
    ServiceObjectDescription = ServiceDescriptionText();
    ServiceObjectVersion = kDrawerServiceVersion;

    Key key;
    // The tests for empty texts come first because a path without a name would point at the class
    // key, not at a device.
    if (cls.empty() || name.empty() || !key.Open(std::string(kServiceRoot) + cls + "\\" + std::string(name))) {
        Trace(Tr(), T_Dev_draw, 100, "-Dev_Draw       [%9ld] : OpenService: cannot open registry key  >> \n", __LINE__);
        return OPOS_E_NOSERVICE;
    }
    WriteServiceInfo(key.Get());

    DeviceDescription = CRegStringValue("KRV CashDrawer", key.Get(), cfg::devices::kDeviceDescription.name, true).Get().substr(0, kDescriptionMax);
    // Only the low 8 bits are kept, here and for the off time, so the usable range is 0 to 255; an
    // entry of 300 would become 44.
    m_PulseOnTime = static_cast<uint8_t>(CRegIntValue(50, key.Get(), cfg::devices::kPulseOnTime.name, true).Get());
    m_PulseOffTime = static_cast<uint8_t>(CRegIntValue(50, key.Get(), cfg::devices::kPulseOffTime.name, true).Get());
    m_PollInterval = CRegIntValue(100, key.Get(), cfg::devices::kPollInterval.name, true).Get();
    m_StatusDelay = CRegIntValue(150, key.Get(), cfg::devices::kStatusDelay.name, true).Get();
    m_DisableImmedPoll = CRegIntValue(0, key.Get(), cfg::devices::kDisableImmediatePoll.name, true).Get();
    std::string openLevel;
    if (!ReadText(key.Get(), cfg::devices::kCashDrawer_Open, openLevel))
        openLevel = "LOW";
    // The comparison is exact: a missing value counts as LOW, but low in small letters or an empty
    // text refuses the open.
    if (openLevel != "LOW" && openLevel != "HIGH") {
        Trace(Tr(), T_Dev_draw, 100, " DevDraw        [%9ld] : << SO CashDrawer OpenService: illegal value in CashDrawer_Open >> \n",
              __LINE__);
        return OPOS_E_NOSERVICE;
    }
    m_OpenHigh = openLevel == "HIGH";
    m_BeepAtPrinter = CRegIntValue(0, key.Get(), cfg::devices::kBeepAtPrinter.name, true).Get();
    m_myConnectedPrinter_type = CRegIntValue(1, key.Get(), cfg::devices::kConnectedPrinterType.name, true).Get();
    Trace(Tr(), T_Dev_draw, 500,
          " Dev_Draw       [%9ld] : xOpenService: PollInterval=%ld StatusDelay=%ld BeepAtPrinter=%ld ConnectedPrinterType=%ld\n",
          __LINE__, m_PollInterval, m_StatusDelay, m_BeepAtPrinter, m_myConnectedPrinter_type);
    m_CashDrawerTyp = kDrawerPrinter;
    m_UseMinClaimTimeout = false;
    // -5 stands for not configured. Any other number, 0 included, switches the minimum on, and
    // Claim then passes it along.
    m_MinClaimTimeoutValue = CRegIntValue(-5, key.Get(), cfg::devices::kMinClaimTimeoutValue.name, true).Get();
    if (m_MinClaimTimeoutValue != -5) {
        m_UseMinClaimTimeout = true;
        Trace(Tr(), T_Dev_prt, 100, " Dev_Ptr        [%9d] : POSPrinter.xOpenService: UseMinClaimTimeoutValue=%d\n", __LINE__,
              m_MinClaimTimeoutValue);
    }
    m_DE69Link = false;
    m_bUSMEnabled = 0;
    CommChannel = 0;
    m_PortNumber = 1;
    // A simulated drawer skips the whole block below, so it needs neither Uses nor Port and keeps
    // port 1 and position 1.
    if (CRegIntValue(0, key.Get(), cfg::devices::kEmulatorTest.name, false).Get() == 1) {
        m_CashDrawerTyp = kDrawerSimulation;
        m_Position = 1;
    }

    int32_t rc = OPOS_SUCCESS;
    if (m_CashDrawerTyp == kDrawerPrinter) {
        std::string uses;
        if (ReadText(key.Get(), cfg::entry::kUses, uses)) {
            // The length test keeps substr in range, since it throws when the start lies beyond
            // the end. Characters 16 to 19 are compared: POSPrinter\ABCDDE69 has exactly 19
            // characters and matches.
            m_DE69Link = uses.size() >= 19 && SameText(uses.substr(15, 4), "DE69");
            // Read before the key moves to the printer's entry, because the position belongs to
            // the drawer. A missing value means position 1.
            const int32_t position = CRegIntValue(1, key.Get(), cfg::devices::kPosition.name, false).Get();
            if (position != 1 && position != 2) {
                Trace(Tr(), T_Dev_draw, 100, " DevDraw        [%9ld] : << SO CashDrawer::OpenService: illegal position >>\n",
                      __LINE__);
                return OPOS_E_NOSERVICE;
            }
            m_Position = position;
            const std::string printerPath = std::string(kServiceRoot) + uses;
            // From here on the key is the printer's entry. The channel settings, and SingleDevice,
            // USBAccept and UseUSM further down, are thus the printer's for such a drawer, and the
            // drawer's own in the other cases.
            if (!key.Open(printerPath)) {
                Trace(Tr(), T_Dev_draw, 100,
                      " DevDraw        [%9ld] : << SO CashDrawer OpenService 'Uses' Registry Entry: cannot open registry key '%s' for COM parameter >> \n",
                      __LINE__, printerPath);
                return OPOS_E_NOSERVICE;
            }
            // A failure here does not end the read: the remaining options are still taken, and rc
            // is returned at the end.
            rc = ConfigCom(0, key.Get(), 0);
            Trace(Tr(), T_Dev_draw, 500, " Dev_Draw       [%9ld] : CashDrawer.xOpenService: CommChannel=%d\n", __LINE__,
                  CommChannel);
        } else {
            Trace(Tr(), T_Dev_draw, 500, " DevDraw        [%9ld] : OpenService:(Uses) not found ...continue..\n", __LINE__);
            std::string port;
            if (!ReadText(key.Get(), cfg::port::kPort, port)) {
                Trace(Tr(), T_Dev_draw, 100, " DevDraw        [%9ld] : OpenService: cannot query value (Uses or Port)", __LINE__);
                return OPOS_E_NOSERVICE;
            }
            const int32_t parsed = ParseDrawerPort(port);
            if (parsed == 0) {
                Trace(Tr(), T_Dev_draw, 100,
                      " DevDraw        [%9ld] : << SO CashDrawer::OpenService: incorrect value (Port!=[COM1-COM%d] or CASHDRW[1-2]) >> \n",
                      __LINE__, 8);
                return OPOS_E_NOSERVICE;
            }
            if (parsed < 10) {
                static constexpr const char* kCmdLines[] = {"DTR", "/DTR", "RTS", "/RTS", "TxD"};
                static constexpr const char* kStatusLines[] = {"DSR", "/DSR", "CTS", "/CTS"};
                m_CashDrawerTyp = kDrawerLines;
                m_Position = 1;
                m_PortNumber = parsed;
                std::string text;
                // A missing value falls back to /DTR, which is index 2. A text that is present but
                // not in the list gives 0 and refuses the open; the status line below works the
                // same way with /DSR.
                m_CmdLine = IndexOf(ReadText(key.Get(), cfg::devices::kCmdLine, text) ? text : "/DTR", kCmdLines);
                if (m_CmdLine == 0) {
                    Trace(Tr(), T_Dev_draw, 100, " DevDraw        [%9ld] : illegal value in CmdLine\n", __LINE__);
                    return OPOS_E_NOSERVICE;
                }
                m_StatusLine = IndexOf(ReadText(key.Get(), cfg::devices::kStatusLine, text) ? text : "/DSR", kStatusLines);
                if (m_StatusLine == 0) {
                    Trace(Tr(), T_Dev_draw, 100, " DevDraw        [%9ld] : illegal value in StatusLine\n", __LINE__);
                    return OPOS_E_NOSERVICE;
                }
            } else {
                m_CashDrawerTyp = kDrawerDriver;
                // For CASHDRW2 the parsed 12 gives 2 as both position and port, so its claim name
                // ends in COM12.
                m_Position = parsed - 10;
                m_PortNumber = m_Position;
                std::string text;
                m_DriverOpenName = ReadText(key.Get(), cfg::devices::kDriverOpenName, text) ? text.substr(0, kDriverNameMax) : "RUDOVAR0";
            }
        }
    }
    // The cast to unsigned turns a negative entry into a large number, so -1 ends up as 1 just
    // like 7 does. The option is therefore either 0 or 1.
    const uint32_t single = static_cast<uint32_t>(CRegIntValue(0, key.Get(), cfg::port::kSingleDevice.name, false).Get());
    m_SingleDeviceOption = single > 1 ? 1 : static_cast<int32_t>(single);
    m_UseUSBAccept = CRegIntValue(1, key.Get(), cfg::devices::kUSBAccept.name, false).Get();
    m_UseUSM = CRegIntValue(0, key.Get(), cfg::devices::kUseUSM.name, false).Get();
    // The printer's unsolicited status exists only behind the printer's own channel.
    m_bUSMEnabled = m_CashDrawerTyp == kDrawerPrinter && m_UseUSM ? 1 : 0;
    if (m_CashDrawerTyp == kDrawerLines) {
        m_LineDcb = plat::DCB{};
        m_LineDcb.BaudRate = 9600;
        m_LineDcb.Flags = plat::kDcbBinary; // the lines stay as the drawer's rest state puts them
        m_LineDcb.ByteSize = 8;
        m_LineDcb.Parity = plat::NOPARITY;
        m_LineDcb.StopBits = plat::ONESTOPBIT;
        if (m_CmdLine == 5) { // TxD: the pulse is a byte at 110 baud
            // With 8 data bits, no parity and one stop bit, a byte takes 10 bit times with its
            // start bit: about 91 ms at 110 baud, against about 1 ms at 9600. The baud rate thus
            // sets the length of the pulse.
            m_LineDcb.BaudRate = 110;
            m_LineDcb.Flags = (m_LineDcb.Flags & ~0x22u) | 0x10u;
        }
    }
    Trace(Tr(), T_Dev_draw, 500, " Dev_Draw       [%9ld] : xOpenService: kind=%ld position=%ld port=%ld singleDevice=%ld\n",
          __LINE__, m_CashDrawerTyp, m_Position, m_PortNumber, m_SingleDeviceOption);
    return rc;
}

// Runs after a successful Configure, so others do not find a drawer that is only half set up.
// m_bCurrent records that pDrawerSO has to be cleared again.
void SO_DrawerDevice::JoinPeers()
{
    m_Peers.Join(this, &LinkDrawerPeer, &UnlinkDrawerPeer, g_RegisteredDrawers, kMaxRegisteredDrawers);
    pDrawerSO.Set(this);
    m_bCurrent = true;
}

int32_t SO_DrawerDevice::Close()
{
    int32_t previous = 0;
    const auto stop = [&] {
        // Taken before StopForClose, because disabling and releasing can overwrite ResultCode; the
        // closing trace shows this earlier value.
        previous = ResultCode.load();
        StopForClose();
    };
    return Life().Close(stop, [&] {
        if (m_bOpenCounted) {
            g_OpenDrawers.fetch_sub(1);
            m_bOpenCounted = false;
        }
        if (m_bCurrent) {
            pDrawerSO.Clear(this);
            m_bCurrent = false;
        }
        Trace(Tr(), T_Dev_draw, 1000, "-Dev_Draw       [%9ld] : SO_Device:Close rc=%ld\n", __LINE__, previous);
    });
}

void SO_DrawerDevice::StopForClose()
{
    // WaitForDrawerClose and the beep thread end; sleeps of the application's thread end at once.
    m_KeepRunning = 0;
    m_hCloseEvent->Set();
    if (DeviceEnabled.load()) {
        if (m_ClosedByPrinter.load() && m_SingleDeviceOption)
            PauseStatusThread(0); // the printer holds the channel: the thread ends without it
        // Lifts the hand-over exception in SetPropertyNumber, which would otherwise ignore the
        // disable while the printer holds the channel and leave DeviceEnabled at 1.
        m_Closing = true;
        SetPropertyNumber_Common(PIDX_DeviceEnabled, 0);
        m_Closing = false;
    }
    // Comes after the disable, so the claim is not given up while the drawer is still enabled.
    if (Claimed.load())
        Release();
    if (!m_hStatusThread.Running())
        Trace(Tr(), T_Dev_draw, 1000, " Dev_Draw       [%9ld] : CloseStatusThread: Disable--Null hStatusThread >>\n", __LINE__);
    StopStatusThread();
    StopBeepThread();
}

int32_t SO_DrawerDevice::Claim(int32_t timeoutMs)
{
    return Life().Claim(timeoutMs, m_UseMinClaimTimeout ? std::optional(m_MinClaimTimeoutValue) : std::nullopt);
}

int32_t SO_DrawerDevice::Release()
{
    return Life().Release([] {});
}

int32_t SO_DrawerDevice::CheckHealth(int32_t level)
{
    // The state comes before the level, so a drawer that is not ready gets its state error even
    // for an unsupported level.
    if (const int32_t rc = StateAnswer())
        return rc;
    if (level == 1) {
        // Cleared first so that an error from an earlier status cycle does not fail this check;
        // what counts is m_Error after this GetStatus.
        m_Error = 0;
        GetStatus(false);
        if (!m_Error.load()) {
            CheckHealthText = "Internal HealthCheck CashDrawer: Successful";
            return Answer(*this, OPOS_SUCCESS);
        }
        CheckHealthText = "Internal HealthCheck CashDrawer: Failed";
        Trace(Tr(), T_Dev_draw, 100, " DevDraw        [%9ld] : << SO CashDrawer::CheckHealth: internal test failed >> \n",
              __LINE__);
        return Answer(*this, OPOS_E_FAILURE);
    }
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
        // The same lock guards the FreezeEvents property, so the two freeze flags do not change at
        // the same moment.
        std::lock_guard lock(m_FreezeLock);
        SetCOFreezeEvents(freeze);
    }
    return Answer(*this, OPOS_SUCCESS);
}

int32_t SO_DrawerDevice::ClearInput()
{
    // No state is tested here, in ClearOutput or in DirectIO, so the answer is OPOS_E_ILLEGAL on a
    // closed drawer too.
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

// ---- properties

void SO_DrawerDevice::SetPropertyNumber(int32_t index, int32_t value)
{
    if (State.load() == OPOS_S_CLOSED)
        return;
    ResultCode = OPOS_SUCCESS;
    // Sorts out unknown numbers only. A known number may still be read-only, which the switch
    // below decides.
    const bool known = (index >= 1 && index <= 9) || index == PIDX_DrawerOpened || index == PIDX_CapStatus ||
                       (index >= PIDX_CapPowerReporting && index <= PIDX_CapUpdateStatistics);
    if (!known) {
        Trace(Tr(), T_Dev_draw, 100, " DevDraw        [%9ld] :  SetPropertyNumber: illegal property number\n", __LINE__);
        ResultCode = OPOS_E_ILLEGAL;
        return;
    }
    const auto readOnly = [&] {
        Trace(Tr(), T_Dev_draw, 100, " Dev_Draw       [%9ld] : SetPropertyNumber: attempt to set read-only property\n",
              __LINE__);
        ResultCode = OPOS_E_ILLEGAL;
    };
    switch (index) {
    case PIDX_Claimed:
    case PIDX_ResultCode:
    case PIDX_ResultCodeExtended:
    case PIDX_ServiceObjectVersion:
    case PIDX_State:
    case PIDX_CapStatus:
        readOnly();
        break;
    case PIDX_DeviceEnabled: {
        const int32_t enable = value != 0 ? 1 : 0;
        // While the printer holds the channel of a single-device drawer, a change of DeviceEnabled
        // is skipped and ResultCode stays OPOS_SUCCESS. The same early exit covers setting the
        // value it already has, so Enable does not run twice in a row.
        const bool handOver = m_ClosedByPrinter.load() && m_SingleDeviceOption && !m_Closing;
        if (DeviceEnabled.load() == enable || handOver)
            break;
        // Changed before the call, so Enable, Disable and any thread that reads the flag already
        // see the new value.
        DeviceEnabled = enable;
        if (enable)
            Enable();
        else
            Disable();
        break;
    }
    case PIDX_FreezeEvents:
        {
            // The inner block ends the lock before SetUSBAccept, so the lock is not held during
            // that call.
            std::lock_guard lock(m_FreezeLock);
            SetFreezeEvents(value);
        }
        // The accept sequence is the printer's: a drawer of its own line or driver has none.
        if (m_UseUSBAccept && m_CashDrawerTyp == kDrawerPrinter)
            SetUSBAccept(CommChannel);
        break;
    default: // 2 DataEventEnabled, 5 OutputID, 501-503, 1001 DrawerOpened
        // DrawerOpened is refused as disabled or as read-only depending on the state. The other
        // numbers that land here are accepted on an enabled drawer, but nothing is stored.
        if (!DeviceEnabled.load()) {
            Trace(Tr(), T_Dev_draw, 100, " Dev_Draw       [%9ld] : SetPropertyNumber: device disabled\n", __LINE__);
            ResultCode = OPOS_E_DISABLED;
        } else if (index == PIDX_DrawerOpened) {
            readOnly();
        }
        break;
    }
    Trace(Tr(), T_Dev_draw, 1000, "-Dev_Draw       [%9ld] : SetPropertyNumber : Index=%ld PropValue=%ld rc=%ld\n", __LINE__,
          index, value, ResultCode.load());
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
    const bool known = (index >= 1 && index <= 9) || index == PIDX_DrawerOpened || index == PIDX_CapStatus ||
                       (index >= PIDX_CapPowerReporting && index <= PIDX_CapUpdateFirmware);
    // The caller's variable is left untouched for an unknown number, and so is ResultCode.
    if (!known) {
        Trace(Tr(), T_Dev_draw, 100,
              " DevDraw        [%9ld] : DevDraw [%ld] SO CashDrawer::GetPropertyNumber: illegal property number \n",
              __LINE__, index);
        return;
    }
    const bool closed = State.load() == OPOS_S_CLOSED;
    // ResultCode and State are answered before the closed test, since they must stay readable on a
    // closed drawer; other known properties read as 0 then.
    if (index == PIDX_ResultCode) {
        if (closed)
            ResultCode = OPOS_E_CLOSED;
        *value = ResultCode.load();
        return;
    }
    if (index == PIDX_State) {
        *value = State.load();
        return;
    }
    if (closed) {
        *value = 0;
        return;
    }
    switch (index) {
    case PIDX_Claimed: *value = Claimed.load(); break;
    case PIDX_DeviceEnabled: *value = DeviceEnabled.load(); break;
    case PIDX_FreezeEvents: *value = GetFreezeEvents(); break;
    case PIDX_ResultCodeExtended: *value = ResultCodeExtended.load(); break;
    case PIDX_ServiceObjectVersion: *value = ServiceObjectVersion; break;
    case PIDX_CapStatisticsReporting: *value = CapStatisticsReporting; break;
    case PIDX_CapUpdateStatistics: *value = CapUpdateStatistics; break;
    case PIDX_CapCompareFirmwareVersion:
    case PIDX_CapUpdateFirmware:
        *value = 0;
        ResultCode = OPOS_SUCCESS;
        break;
    case PIDX_CapStatus: *value = CapStatus; break;
    case PIDX_DrawerOpened:
        if (!DeviceEnabled.load()) {
            *value = 0;
            Trace(Tr(), T_Dev_draw, 100, "-DevDraw        [%9ld] : SO CashDrawer: device disabled \n", __LINE__);
            break;
        }
        if (m_ClosedByPrinter.load() && !bComOpened.load() && m_SingleDeviceOption) {
            // The printer holds the channel: one status cycle on a channel opened for it.
            if (OpenCom(CommChannel)) {
                m_hStatusWait->Set();
                m_hStatusWait->Reset();
                // The flag stays 1 when CloseCom returns 0, so the next read does not open the
                // channel a second time.
                bComOpened = CloseCom(CommChannel) ? 0 : 1;
            } else {
                // A failed open is only traced; the caller still gets the last DrawerOpened value.
                Trace(Tr(), T_Dev_draw, 100,
                      " DevDraw        [%9ld] : DevDraw [%ld] SO CashDrawer::Property: unable to open com >> \n",
                      __LINE__, index);
            }
        }
        *value = DrawerOpened.load();
        break;
    default: break; // 2 DataEventEnabled, 5 OutputID, 501 (the base answers it)
    }
}

void SO_DrawerDevice::GetPropertyString(int32_t index, char* buffer, int32_t* pLength)
{
    // The lookup comes before the closed test, so an unknown number leaves the buffer untouched
    // even on a closed drawer, while a known one then gives [Error].
    const std::string* text = CommonPropertyText(*this, index);
    if (!text) {
        Trace(Tr(), T_Dev_draw, 100, " DevDraw        [%9ld] : << SO CashDrawer::GetPropertyString: property not found >> \n",
              __LINE__);
        return;
    }
    CopyPropertyText(State.load() == OPOS_S_CLOSED ? "[Error]" : *text, buffer, pLength);
}

// ---- statistics

int32_t SO_DrawerDevice::StateAnswer()
{
    return Life().StateAnswer();
}

int32_t SO_DrawerDevice::ResetStatistics()
{
    return Life().ResetStatistics();
}

int32_t SO_DrawerDevice::RetrieveStatistics()
{
    return Life().RetrieveStatistics();
}

int32_t SO_DrawerDevice::UpdateStatistics()
{
    return Life().UpdateStatistics();
}

// ---- peers

void SO_DrawerDevice::LinkDrawerPeer(SO_DeviceCommon* peer, SO_DeviceCommon* own)
{
    // The cast holds because JoinPeers registers this callback together with its own drawer.
    auto* drawer = static_cast<SO_DrawerDevice*>(own);
    if (IsPeerOf(peer, drawer, kClassScanner))
        drawer->m_PeerScanner = peer;
    AddPeer(drawer, peer);
}

void SO_DrawerDevice::UnlinkDrawerPeer(SO_DeviceCommon* peer, SO_DeviceCommon* own)
{
    auto* drawer = static_cast<SO_DrawerDevice*>(own);
    // The peer is passed along because the one leaving need not be the scanner. The scanner is
    // held in m_PeerScanner and in the peer list, so both have to let go of it.
    ForgetPeer(drawer->m_PeerScanner, peer);
    RemovePeer(drawer, peer);
}

int32_t SO_DrawerDevice::GetDrawerPosition(const SO_DrawerDevice* drawer)
{
    // -1 marks a missing drawer and cannot be mistaken for a position, which is 1 or 2.
    return drawer ? drawer->m_Position : -1;
}

int32_t SO_DrawerDevice::CloseComWithPrinter(SO_DrawerDevice* drawer)
{
    // 1 tells the printer it may go on, as there is no drawer channel to wait for.
    if (!drawer)
        return 1;
    // A drawer on a line, driver or simulation of its own holds none of the printer's channel.
    if (drawer->m_CashDrawerTyp != kDrawerPrinter)
        return 1;
    // The pause comes before the hand-over, so that the status thread is held back from a channel
    // that is about to be the printer's.
    drawer->PauseStatusThread(1);
    return HandChannelToPrinter(*drawer, drawer->m_ClosedByPrinter, drawer->bComOpened);
}

int32_t SO_DrawerDevice::ReopenComWithPrinter(SO_DrawerDevice* drawer)
{
    if (!drawer || drawer->m_CashDrawerTyp != kDrawerPrinter || !drawer->m_ClosedByPrinter.load())
        return 0;
    // Read beforehand, because TakeChannelBack receives bComOpened and can change it. If the
    // channel still counted as open, the status thread is not woken here.
    const bool stillOpen = drawer->bComOpened.load() != 0;
    const int32_t rc = TakeChannelBack(*drawer, drawer->m_ClosedByPrinter, drawer->bComOpened);
    if (rc != 0 && !stillOpen)
        drawer->PauseStatusThread(0);
    return rc;
}

void SO_DrawerDevice::PauseStatusThread(int32_t pause)
{
    // The event is manual-reset: once set, it lets every later cycle through until the next pause.
    // Pauses are not counted, so a single resume ends several of them.
    if (pause)
        m_hStatusWait->Reset();
    else
        m_hStatusWait->Set();
}
