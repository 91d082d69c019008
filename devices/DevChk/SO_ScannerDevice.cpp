// The check scanner's configuration, lifecycle, properties, DirectIO and input events (the image
// channel and the request thread are in chk_channel.cpp, insertion and removal in
// chk_document.cpp).
#include "devices/DevChk/SO_ScannerDevice.h"

#include "comm/nexus.h"
#include "devices/DevChk/config_names_scanner.h"
#include "devices/tiff_directory.h"
#include "core/opos.h"
#include "core/service_info.h"
#include "core/regvalue.h"
#include "core/trace.h"
#include "platform/debug_output.h"
#include "platform/format.h"
#include "platform/kernel_object.h"
#include "platform/registry.h"
#include "platform/thread.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace reg = plat::reg;

namespace {
// The check scanner registered with the peer registry (the first one opened).
std::atomic<int32_t> g_RegisteredScanners{0};

// Numbers from 22001 and 22501 are numeric properties and must stay inside the ranges
// IsNumberProperty tests; those from 1022001 are strings, and GetPropertyString accepts them as
// one run from PIDXChk_FileID to PIDXChk_QualityList.
constexpr int32_t PIDXChk_Color = 22001;
constexpr int32_t PIDXChk_ConcurrentMICR = 22002;
constexpr int32_t PIDXChk_CropAreaCount = 22003;
constexpr int32_t PIDXChk_DocumentHeight = 22004;
constexpr int32_t PIDXChk_DocumentWidth = 22005;
constexpr int32_t PIDXChk_FileIndex = 22006;
constexpr int32_t PIDXChk_ImageFormat = 22007;
constexpr int32_t PIDXChk_ImageMemoryStatus = 22008;
constexpr int32_t PIDXChk_MapMode = 22009;
constexpr int32_t PIDXChk_MaxCropAreas = 22010;
constexpr int32_t PIDXChk_Quality = 22011;
constexpr int32_t PIDXChk_RemainingImagesEstimate = 22012;
constexpr int32_t PIDXChk_CapAutoGenerateFileID = 22501;
constexpr int32_t PIDXChk_CapValidationDevice = 22511;
constexpr int32_t PIDXChk_FileID = 1022001;
constexpr int32_t PIDXChk_ImageData = 1022002;
constexpr int32_t PIDXChk_ImageTagData = 1022003;
constexpr int32_t PIDXChk_QualityList = 1022004;

constexpr int32_t kScannerServiceVersion = 1014121;
constexpr char kServiceRoot[] = "SOFTWARE\\OLEforRetail\\ServiceOPOS";
constexpr size_t kKeyPathMax = 79;
constexpr size_t kUsesMax = 80;
constexpr char kDescription[] =
    "OPOS Service Object for POSPrinter/MICR/CashDrawer/CheckScanner, v1.14.1.21, (c) KRV contributors";

// The ranges differ by direction: 504 and 505 can be read but are refused as illegal when set. A
// number that passes may still have no case of its own in the property switches, so their default
// branches matter.
bool IsNumberProperty(int32_t index, bool setter)
{
    return (index >= 1 && index <= 14) || (index >= 501 && index <= (setter ? 503 : 505)) ||
           (index >= 22001 && index <= 22012) || (index >= 22501 && index <= 22511);
}

// An open registry key of at most kKeyPathMax characters.
class Key : public CRegKey {
public:
    Key() : CRegKey(kKeyPathMax) {}
};

// Each pair is a trace level and its text. The lines of level 100 pass the default trace level of
// 100; the closing line of level 1000 shows only once the configured level is at least 1000.
const ServiceLifeTexts kScannerLife = {
    .topic = T_Dev_chk,
    .alreadyOpen = {100, "\n<< xOpenService: SO already open >> "},
    .closing = {1000, "\n<< +Close >> "},
    .alreadyClosed = {100, "\n<< Close: already closed >> "},
    .minimumTimeout = {},
    .illegalTimeout = {100, "\n<< Claim:Illegal Timeout Value >>"},
    .claimClosed = {},
    .alreadyClaimed = {},
    .claimedElsewhere = {100, "\n<< Claim: claimed by another process>>"},
    .releaseClosed = {100, "\n<< SO is closed >> "},
    .releaseUnclaimed = {100, "\n<< Release:Not Claimed >>"},
    .stateClosed = {100, "\n<< SO is closed >> "},
    .stateUnclaimed = {100, "<< device has not been claimed for exclusive use >> "},
    .stateDisabled = {100, "\n<< SO is disabled >> "},
    .resetStatistics = "\n<< ResetStatistics >> ",
    .retrieveStatistics = "\n<< RetrieveStatistics >> ",
    .updateStatistics = "\n<< UpdateStatistics >> ",
};

// TIFF tag 256 (width) or 257 (length) of an image; 0 without.
uint32_t TiffDimension(const std::vector<uint8_t>& image, uint16_t tag, COposTrace* trace)
{
    // An empty image, an unreadable one and a missing tag all end as 0, so a caller cannot tell
    // them apart. The empty test comes first, so the parser is not handed an empty buffer.
    uint32_t value = 0;
    return !image.empty() && GetTiffTagValue(image.data(), image.size(), tag, value, trace) ? value : 0;
}
} // namespace

// ---------------------------------------------------------------- the input queue's trace

CChkData::~CChkData()
{
    // Only an object that holds a picture leaves a line, so the many short-lived empty ones stay
    // out of the trace.
    if (!m_pImageData.empty())
        Trace(m_pTrace, T_Dev_chk, 1000, "\n<< ~CChkData: m_pImageData [%p] >> ",
              static_cast<const void*>(m_pImageData.data()));
}

// The queue is made with the service, before its trace is configured: the constructor's line goes
// where an unconfigured trace writes (the debugger output, up to level 100).
void InputEventsTrace<CChkData>::Constructed(COposTrace* trace)
{
    Trace(trace, T_Dev_chk, 100, "\n<< CChkDataEvents Constructor >> ");
}

void InputEventsTrace<CChkData>::Destroyed(COposTrace* trace)
{
    Trace(trace, T_Dev_chk, 1000, "\n<< CChkDataEvents Destructor >> ");
}

void InputEventsTrace<CChkData>::Enable(COposTrace* trace, int32_t enable)
{
    Trace(trace, T_Dev_chk, 1000, "\n<< CChkDataEvents.SetEnable %d >> ", enable);
}

void InputEventsTrace<CChkData>::AddData(COposTrace* trace)
{
    Trace(trace, T_Dev_chk, 1000, "\n<< +CChkDataEvents AddData >> ");
}

void InputEventsTrace<CChkData>::TryFire(COposTrace* trace, bool entering)
{
    // Level 2000 keeps this pair out of a trace set to 1000, where the queue's other lines still
    // appear.
    Trace(trace, T_Dev_chk, 2000, entering ? "\n<< +CChkDataEvents::TryFire >> " : "\n<< -CChkDataEvents::TryFire >> ");
}

SO_ScannerDevice::SO_ScannerDevice(std::shared_ptr<COposTrace> trace) : SO_DeviceCommon(std::move(trace))
{
    // A service that has not been opened must already answer as closed: the property methods test
    // State, and the destructor uses it to decide whether Close is still needed.
    State = OPOS_S_CLOSED;
    ResultCode = OPOS_E_CLOSED;
}

SO_ScannerDevice::~SO_ScannerDevice()
{
    // The order matters: first no peer can start a new use, then no event is delivered, and only
    // then is the service closed and its threads stopped, while the members they work on still
    // exist.
    CloseUses(); // a peer's call in flight keeps the scanner
    LeaveEventDelivery(); // no delivery reaches a service being taken apart
    if (State.load() != OPOS_S_CLOSED)
        Close();
    // No thread of the scanner outlives it: each is waited for until it has ended.
    StopPowerWatch();
    // Close stops these two as well, but it is skipped when the service is already closed, so they
    // are stopped here in either case.
    StopImageAndRequest();
    StopEject();
    m_Peers.Leave(this);
}

// ---------------------------------------------------------------- open

CServiceLife SO_ScannerDevice::Life()
{
    // The helper is made anew for each call and keeps nothing between calls; whatever must last
    // lives in this object and in m_Peers.
    return CServiceLife(*this, m_Peers, kScannerLife);
}

int32_t SO_ScannerDevice::OpenService(const char* deviceClass, const char* deviceName)
{
    // a refused entry leaves the service closed, as before the call
    // (fuzz/corpus/device_entries/scanner-refused-entry-stays-closed)
    const auto configure = [&] {
        // Both flags are reset before anything is read, so a second open does not start with the
        // outcome of the first. m_OpenSucceeded becomes true only in the later step, after the
        // peers are joined.
        m_OpenSucceeded = false;
        m_ListenRefusalReported = false;
        const int32_t rc = ReadConfiguration(deviceClass, deviceName);
        Trace(Tr(), T_Dev_chk, 1000, "\n<< -OpenService: m_ResultCode=%x >> ", rc);
        return rc;
    };
    return Life().Open(configure, [&] {
        JoinPeers(); // the registry links the peers open already through NexusRegister
        m_OpenSucceeded = true;
    });
}

// Works in three stages: fixed start values, then the values of the device's own registry key,
// then the communication settings from the key that "Uses" names. A missing key or an unusable
// "Uses" ends it with OPOS_E_NOSERVICE, with the members set so far left as they are; otherwise
// the answer is that of ConfigCom.
int32_t SO_ScannerDevice::ReadConfiguration(const char* deviceClass, const char* deviceName)
{
    const std::string cls = deviceClass ? deviceClass : "";
    const std::string name = deviceName ? deviceName : "";
    m_ServiceName = cls.substr(0, 80);
    m_DeviceModelName = ResolvedModelName(m_ServiceName, name);

    // Fixed values.
    AutoDisable = 0;
    SetFreezeEvents(0);
    // Slot 0 is the hold of FreezeEvents and slot 1 that of COFreezeEvents (see SetFreezeHolds);
    // both are lifted so that a reopened service does not keep events back.
    m_Events.SetHold(0, 0, 0);
    m_Events.SetHold(1, 0, 0);
    Claimed = 0;
    DeviceEnabled = 0;
    ResultCodeExtended = 0;
    CheckHealthText.clear();
    CapStatisticsReporting = 0;
    CapUpdateStatistics = 0;
    // Map mode 3 reports document sizes in thousandths of an inch. Quality is the dots per inch
    // those sizes are divided by, so it must not be 0.
    MapMode = 3;
    Quality = 200;
    ServiceObjectVersion = kScannerServiceVersion;
    ServiceObjectDescription = kDescription;
    // State is idle before the registry has been read, so each refusal below returns with it idle;
    // putting it back to closed is left to the open sequence that called this.
    State = OPOS_S_IDLE;
    m_DeviceName = Upper(name).substr(0, 79);

    // The root takes 33 characters and the two separators 2, so of the 79 that Key allows, 44
    // remain for class and name together. The uncut texts are used here, not the shortened
    // members.
    const std::string path = std::string(kServiceRoot) + "\\" + cls + "\\" + name;
    Key key;
    // With an empty class or name the path would point at a parent key instead of a device entry,
    // so that is refused before any open is tried.
    if (cls.empty() || name.empty() || !key.Open(path)) {
        Trace(Tr(), T_Dev_chk, 100, "\n<< OpenService: cannot open registry key >> ");
        return OPOS_E_NOSERVICE;
    }
    const reg::HKey k = key.Get();
    CapValidationDevice = CRegIntValue(0, k, cfg::scanner::kCapValidationDevice.name, true).Get();
    CapMICRDevice = CRegIntValue(1, k, cfg::scanner::kCapMICRDevice.name, true).Get();
    CapConcurrentMICR = CRegIntValue(1, k, cfg::scanner::kCapConcurrentMICR.name, true).Get();
    // Starts switched on when the device has a MICR and can read it along with the scan; with both
    // defaults of 1 the result is 1.
    ConcurrentMICR = CapConcurrentMICR != 0 && CapMICRDevice != 0 ? 1 : 0;
    WriteServiceInfo(k);
    DeviceDescription = CRegStringValue("KRV CheckScanner", k, cfg::scanner::kDeviceDescription.name, true).Get().substr(0, 159);
    // Only the lowest bit counts: a stored 3 gives 1, the default 2 gives 2. Capability 1 allows
    // colour 1 (bit 0) and capability 2 allows colour 2 (bit 1), which is why Color can start with
    // the same number.
    CapColor = (CRegIntValue(2, k, cfg::scanner::kCheckScannerCapColor.name, true).Get() & 1) ? 1 : 2;
    Color = CapColor;
    // The mask keeps the number within 16 bits: a stored 70000 becomes 4464.
    CheckScannerPort = CRegIntValue(9000, k, cfg::scanner::kCheckScannerPort.name, true).Get() & 0xFFFF;
    ConnectionTimeout = CRegIntValue(20000, k, cfg::scanner::kConnectionTimeout.name, true).Get();
    if (ConnectionTimeout <= 0)
        ConnectionTimeout = 20000; // a scan must wait for its connection a while
    // The last argument is false here, unlike for the neighbouring values: a default written back
    // to the store would make the address look as if someone had named it, and the test below
    // would then be true at the next open.
    CheckScannerIPAddress = CRegStringValue("127.0.0.1", k, cfg::scanner::kCheckScannerIPAddress.name, false).Get().substr(0, kChkAddressMax);
    // The query passes no buffer, since the type alone is needed to see that the value exists and
    // is a string.
    uint32_t addressType = 0;
    uint32_t addressSize = 0;
    // Named in the store (the default is never written back): in server role only that peer is taken.
    const bool addressNamed = reg::QueryValue(k, cfg::scanner::kCheckScannerIPAddress.name, &addressType, nullptr, &addressSize) ==
                                  reg::kOk &&
                              addressType == reg::kTypeString && !CheckScannerIPAddress.empty();
    CheckScannerIPBlockSize = CRegIntValue(576, k, cfg::scanner::kCheckScannerIPBlockSize.name, true).Get();
    // ChkBlockSize hands a usable size back unchanged, so a difference means the stored one was
    // out of range. The line is written before the member is replaced, so that it shows the
    // refused number.
    if (ChkBlockSize(CheckScannerIPBlockSize) != CheckScannerIPBlockSize) {
        Trace(Tr(), T_Dev_chk, 100, "\n<< OpenService: CheckScannerIPBlockSize %d out of range, 576 used >> ",
              CheckScannerIPBlockSize);
        CheckScannerIPBlockSize = ChkBlockSize(CheckScannerIPBlockSize);
    }
    // Collected in a local object and handed over in one step below, so that DirectIO and Settings
    // do not meet a half-filled set.
    ChkDirectIOSettings settings;
    settings.isServer = CRegIntValue(0, k, cfg::scanner::kCheckScannerIsServer.name, true).Get() != 0 ? 1 : 0;
    CheckScannerIsSingleChannel = CRegIntValue(0, k, cfg::scanner::kCheckScannerIsSingleChannel.name, true).Get();
    // The byte-wide settings are cut with 0xFF: a stored 259 would give entry point 3.
    settings.entryPoint = CRegIntValue(3, k, cfg::scanner::kCheckScannerEntryPoint.name, true).Get() & 0xFF;
    settings.sides = CRegIntValue(0, k, cfg::scanner::kCheckScannerSides.name, true).Get() & 0xFF;
    CheckScannerRotate = CRegIntValue(1, k, cfg::scanner::kCheckScannerRotate.name, true).Get() & 0xFF;
    CheckScannerScanTimeout = CRegIntValue(-1, k, cfg::scanner::kCheckScannerScanTimeout.name, true).Get();
    settings.ejectPath = CRegIntValue(3, k, cfg::scanner::kCheckScannerScanEjectAction.name, true).Get() & 0xFF;
    settings.address = CheckScannerIPAddress;
    settings.addressNamed = addressNamed;
    {
        std::lock_guard g(m_SettingsLock);
        m_Settings = settings;
    }

    std::string uses;
    {
        uint32_t type = 0;
        uint32_t size = 0;
        // Asked for directly because CRegStringValue would answer its default for a missing value.
        // Here a missing, non-string or overlong value is refused at once; an empty one passes and
        // is refused below, before the second key is opened.
        if (reg::QueryValue(k, cfg::entry::kUses.name, &type, nullptr, &size) != reg::kOk || type != reg::kTypeString ||
            size > kUsesMax) {
            Trace(Tr(), T_Dev_chk, 100, "\n<< OpenService: cannot query value (Uses) >> ");
            return OPOS_E_NOSERVICE;
        }
        uses = CRegStringValue("", k, cfg::entry::kUses.name, false).Get();
    }
    CheckScannerType = CRegIntValue(1, k, cfg::scanner::kCheckScannerType.name, true).Get();
    SlpPaperStatusBits = CRegIntValue(96, k, cfg::scanner::kSlpPaperStatusBits.name, true).Get();
    SlpTopStatusBits = CRegIntValue(2, k, cfg::scanner::kSlpTopStatusBits.name, true).Get();
    {
        // Between 1 and 64 bytes are taken from the registry; an empty or longer value is replaced
        // by the single default byte.
        const uint8_t def = 0x18;
        CRegBinaryValue jaws(&def, 1, k, cfg::scanner::kCmdOpenSlipJaws.name, true);
        CmdOpenSlipJaws = jaws.Size() > 0 && jaws.Size() <= 64 ? jaws.Get() : std::vector<uint8_t>{def};
    }
    // The handle in k belongs to this key, so no value may be read through k after this line.
    key.Close();
    Key comms;
    if (uses.empty() || !comms.Open(std::string(kServiceRoot) + "\\" + uses)) {
        Trace(Tr(), T_Dev_chk, 100, "\n<< OpenService: cannot open registry key for comms >> ");
        return OPOS_E_NOSERVICE;
    }
    // The result is kept and not tested here: the semaphore below is created even when ConfigCom
    // refuses, and the refusal is still what the caller gets.
    ResultCode = ConfigCom(CommChannel, comms.Get(), 0);
    comms.Close();
    // The name carries the port number less one, so port 3 gives KRV_OPOS_SCANNER_COM2. Services
    // on the same port arrive at the same name, which lets a claim exclude another process.
    CreateClaimSemaphore(plat::Format("KRV_OPOS_SCANNER_COM%ld", m_PortNumber - 1));
    return ResultCode.load();
}

void SO_ScannerDevice::JoinPeers()
{
    // The two callbacks are static and get this scanner back as their `own` argument, which is why
    // they may cast it to SO_ScannerDevice.
    m_Peers.Join(this, &NexusRegister, &NexusUnregister, g_RegisteredScanners, 1);
}

// ---------------------------------------------------------------- close, claim, release

int32_t SO_ScannerDevice::Close()
{
    // The steps run from the outside in: give up the claim, disable, stop the threads, and empty
    // the queue last, so that an event a stopping thread still adds is cleared too.
    return Life().Close([&] {
        if (Claimed.load()) {
            Trace(Tr(), T_Dev_chk, 1000, "\n<< Close: Calling xRelease >>");
            Release();
        }
        // Release disables the device itself, so this catches a device that is still enabled
        // without being claimed.
        if (DeviceEnabled.load()) {
            Trace(Tr(), T_Dev_chk, 1000, "\n<< Close: PIDX_DeviceEnabled: Setting false >>");
            SetPropertyNumber_Common(PIDX_DeviceEnabled, 0);
        }
        StopImageAndRequest();
        StopEject();
        m_Events.ClearAll();
    });
}

int32_t SO_ScannerDevice::Claim(int32_t timeoutMs)
{
    return Life().Claim(timeoutMs, std::nullopt, [&] {
        // The channel number is checked against the table size before it is used. A bad number and
        // a port that does not open give the same OPOS_E_FAILURE.
        if (CommChannel < 0 || CommChannel >= kMaxCommChannels || !OpenCom(CommChannel)) {
            Trace(Tr(), T_Dev_chk, 100, "\n<< Claim: no device connect >>");
            return OPOS_E_FAILURE;
        }
        // A fresh claim starts disabled; the application has to enable the device itself.
        DeviceEnabled = 0;
        return OPOS_SUCCESS;
    });
}

int32_t SO_ScannerDevice::Release()
{
    return Life().Release([&] {
        // Disabling and ending the eject come before CloseCom, so that they can still use the
        // channel.
        if (DeviceEnabled.load())
            SetPropertyNumber_Common(PIDX_DeviceEnabled, 0);
        StopEject();
        m_Events.ClearAll();
        CloseCom(CommChannel);
    });
}

int32_t SO_ScannerDevice::StateAnswer(bool needEnabled)
{
    // A nonzero answer is a refusal that callers return at once. With needEnabled false the device
    // may be disabled, but it must still be open and claimed.
    return Life().StateAnswer(needEnabled);
}

// ---------------------------------------------------------------- common operations

int32_t SO_ScannerDevice::CheckHealth(int32_t level)
{
    if (const int32_t rc = StateAnswer())
        return rc;
    // Level 1 is the one level that is carried out: it asks the device for its status and fails
    // when there is no answer or the cover bit is set. Other levels set a text and answer
    // OPOS_E_ILLEGAL.
    if (level == 1) {
        uint8_t status = 0;
        if (GetStatus(&status) != OPOS_SUCCESS || (status & kChkSensorCover)) {
            CheckHealthText = "Internal HealthCheck CheckScanner: Failed";
            Trace(Tr(), T_Dev_chk, 100, "\n<<:CheckHealth: Internal test failed >> ");
            return Answer(*this, OPOS_E_FAILURE);
        }
        CheckHealthText = "Internal HealthCheck CheckScanner: Successful";
        return Answer(*this, OPOS_SUCCESS);
    }
    CheckHealthText = level == 2   ? "External HealthCheck CheckScanner: Not supported"
                      : level == 3 ? "Interactive HealthCheck CheckScanner: Not supported"
                                   : "This level of HealthCheck CheckScanner: Not supported";
    Trace(Tr(), T_Dev_chk, 100, "\n<<:CheckHealth: level not supported >> ");
    return Answer(*this, OPOS_E_ILLEGAL);
}

// Events wait while FreezeEvents or COFreezeEvents holds them.
void SO_ScannerDevice::SetFreezeHolds()
{
    // Each property has a slot of its own, so lifting one freeze does not release events that the
    // other still holds.
    m_Events.SetHold(0, GetFreezeEvents(), 0);
    m_Events.SetHold(1, GetCOFreezeEvents(), 0);
}

int32_t SO_ScannerDevice::COFreezeEvents(int32_t freeze)
{
    // Being open is enough here; neither a claim nor an enabled device is asked for.
    if (const int32_t rc = ClosedAnswer(*this))
        return rc;
    SetCOFreezeEvents(freeze);
    SetFreezeHolds();
    // Fired after the holds are updated, so that events which waited go out now and not only when
    // the next one arrives.
    ConditionalFire_Event(0);
    return Answer(*this, OPOS_SUCCESS);
}

int32_t SO_ScannerDevice::ClearInput()
{
    if (const int32_t rc = StateAnswer(false))
        return rc;
    m_Events.ClearAll();
    // Also ends the error state that RetrieveImage sets when a scan has failed.
    State = OPOS_S_IDLE;
    return Answer(*this, OPOS_SUCCESS);
}

int32_t SO_ScannerDevice::ClearOutput()
{
    if (const int32_t rc = StateAnswer(false))
        return rc;
    return Answer(*this, OPOS_E_ILLEGAL); // the check scanner has no output
}

ChkDirectIOSettings SO_ScannerDevice::Settings()
{
    // The caller gets a copy and can use it without the lock while DirectIO changes the original.
    std::lock_guard g(m_SettingsLock);
    return m_Settings;
}

int32_t SO_ScannerDevice::DirectIO(int32_t command, int32_t* pData, char* text, int32_t* pLength)
{
    if (const int32_t rc = StateAnswer(false))
        return rc;
    ChkDirectIOOutcome out;
    {
        // The lock covers the whole command, since it works on m_Settings itself. Lines to be
        // written come back in `out`, so tracing happens after the lock is released.
        std::lock_guard g(m_SettingsLock);
        out = ChkDirectIO(command, pData, text, pLength, m_Settings);
    }
    // The text goes through "%s" so that a percent sign in it is not taken for a format.
    if (!out.trace.empty())
        Trace(Tr(), T_Dev_chk, 500, "%s", out.trace.c_str());
    if (!out.debugLine.empty())
        plat::OutputDebugText(out.debugLine);
    return Answer(*this, out.result);
}

// ---------------------------------------------------------------- properties

void SO_ScannerDevice::SetPropertyNumber(int32_t index, int32_t value)
{
    // The method returns nothing, so its outcome is found in ResultCode alone: closed here,
    // success set in advance below, and replaced by a case that refuses.
    if (State.load() == OPOS_S_CLOSED) {
        ResultCode = OPOS_E_CLOSED;
        return;
    }
    ResultCode = OPOS_SUCCESS;
    if (!IsNumberProperty(index, true)) {
        Trace(Tr(), T_Dev_chk, 100, "\n<< SetPropertyNumber: illegal property number >> ");
        ResultCode = OPOS_E_ILLEGAL;
        return;
    }
    switch (index) {
    case PIDX_Claimed:
    case PIDX_ResultCode:
    case PIDX_ResultCodeExtended:
    case PIDX_ServiceObjectVersion:
    case PIDX_State:
        Trace(Tr(), T_Dev_chk, 100, "\n<< SetPropertyNumber: attempt to set read-only property >> ");
        ResultCode = OPOS_E_ILLEGAL;
        return;
    case PIDX_DataEventEnabled: m_Events.SetEnable(value, 0); return;
    case PIDX_DeviceEnabled: EnableDevice(value != 0); return;
    case PIDX_FreezeEvents:
        SetFreezeEvents(value);
        SetFreezeHolds();
        ConditionalFire_Event(0);
        return;
    case PIDX_AutoDisable: AutoDisable = value; return;
    case PIDX_BinaryConversion:
        if (value >= 0 && value <= 2)
            BinaryConversion = value;
        else
            ResultCode = OPOS_E_ILLEGAL;
        return;
    case PIDXChk_Color:
        // Colour n needs bit n-1 of CapColor. With CapColor 2, colour 2 passes (1 << 1 is 2) while
        // colour 1 (1 << 0 is 1) is refused.
        if (value >= 1 && value <= 5 && (CapColor & (1 << (value - 1))))
            Color = value;
        else
            ResultCode = OPOS_E_ILLEGAL;
        return;
    // Any nonzero value is stored as 1; without the capability the property stays 0 whatever is
    // asked.
    case PIDXChk_ConcurrentMICR: ConcurrentMICR = CapConcurrentMICR != 0 && value != 0 ? 1 : 0; return;
    case PIDXChk_MapMode:
        if (value >= 1 && value <= 4)
            MapMode = value;
        return;
    case PIDXChk_Quality:
        // 200 is the one quality offered, as the "200" of QualityList says, and the document sizes
        // are calculated with it.
        if (value == 200)
            Quality = value;
        return;
    default:
        // Reached by numbers that are in range but have no case above. Nothing is changed; a
        // disabled device is reported, an enabled one leaves the success set at the start.
        if (!DeviceEnabled.load()) {
            Trace(Tr(), T_Dev_chk, 100, "\n<<:SetPropertyNumber: device disabled >> ");
            ResultCode = OPOS_E_DISABLED;
        }
        return;
    }
}

// The scanner has no string property that can be written; the call changes nothing, not even
// ResultCode.
void SO_ScannerDevice::SetPropertyString(int32_t, const char*, int32_t) {}

// `value` must point to an integer, as it is written without a test. Several paths return without
// writing to it, so the caller's own start value is what it sees then.
void SO_ScannerDevice::GetPropertyNumber(int32_t index, int32_t* value)
{
    if (!IsNumberProperty(index, false)) {
        Trace(Tr(), T_Dev_chk, 100, "\n<<:GetPropertyNumber: illegal property number >> ");
        return;
    }
    // ResultCode and State are answered before the closed test, because an application must be
    // able to read them from a closed service.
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
    // A closed service gives 0 for the properties listed here and leaves `value` untouched for the
    // others.
    if (State.load() == OPOS_S_CLOSED) {
        switch (index) {
        case PIDX_Claimed:
        case PIDX_DeviceEnabled:
        case PIDX_FreezeEvents:
        case PIDX_ResultCodeExtended:
        case PIDX_ServiceObjectVersion:
        case PIDX_AutoDisable:
        case PIDX_BinaryConversion:
        case PIDX_DataCount: *value = 0; break;
        default: break;
        }
        Trace(Tr(), T_Dev_chk, 100, "\n<<:GetPropertyNumber: device closed >> ");
        return;
    }
    // Turns the pixel count in the TIFF tag into the unit of MapMode, with Quality as dots per
    // inch. For 1200 pixels at 200: mode 1 gives 1200, mode 2 gives 8640 (1440 to the inch), mode
    // 3 gives 6000 and mode 4 gives 15240. Without an image the result is 0.
    const auto dimension = [&](uint16_t tag) {
        uint32_t v = 0;
        {
            // The queue's lock guards m_ChkData, the data of the current event; it is held only
            // while the tag is read.
            std::lock_guard g(m_Events.Lock());
            v = TiffDimension(m_ChkData.m_pImageData, tag, Tr());
        }
        const auto q = static_cast<uint32_t>(Quality);
        switch (MapMode) {
        case 2: v = v * 1440u / q; break;
        case 3: v = v * 1000u / q; break;
        case 4: v = v * 2540u / q; break;
        default: break;
        }
        return static_cast<int32_t>(v);
    };
    switch (index) {
    case PIDX_Claimed: *value = Claimed.load(); return;
    case PIDX_DataEventEnabled: *value = m_Events.Enable(); return;
    case PIDX_DeviceEnabled: *value = DeviceEnabled.load(); return;
    // Read from the hold in slot 0, which is what really keeps the events back.
    case PIDX_FreezeEvents: *value = m_Events.Hold(0); return;
    case PIDX_ResultCodeExtended: *value = ResultCodeExtended.load(); return;
    case PIDX_ServiceObjectVersion: *value = ServiceObjectVersion; return;
    case PIDX_AutoDisable: *value = AutoDisable.load(); return;
    case PIDX_BinaryConversion: *value = BinaryConversion; return;
    case PIDX_DataCount: *value = m_Events.DataCount(); return;
    case PIDX_CapStatisticsReporting: *value = CapStatisticsReporting; return;
    case PIDX_CapUpdateStatistics: *value = CapUpdateStatistics; return;
    case PIDX_CapCompareFirmwareVersion:
    case PIDX_CapUpdateFirmware:
        *value = 0;
        ResultCode = OPOS_SUCCESS;
        return;
    case PIDXChk_Color: *value = Color; return;
    case PIDXChk_ImageFormat: *value = 2; return;
    case PIDXChk_MapMode: *value = MapMode; return;
    case PIDXChk_Quality: *value = Quality; return;
    case PIDXChk_ConcurrentMICR: *value = CapConcurrentMICR && CapMICRDevice ? ConcurrentMICR.load() : 0; return;
    case PIDXChk_CropAreaCount:
    case PIDXChk_MaxCropAreas:
    case PIDXChk_RemainingImagesEstimate: *value = 0; return;
    case PIDXChk_ImageMemoryStatus:
        if (Claimed.load())
            *value = 0; // CapStoreImageFiles is 0
        return;
    case PIDXChk_DocumentHeight: *value = dimension(257); return;
    case PIDXChk_DocumentWidth: *value = dimension(256); return;
    case PIDXChk_FileIndex: return;
    default: break;
    }
    // The table has one entry for each number from 22501 to 22511, in that order: 22504 takes
    // entry 3, CapColor. A capability added or moved must keep this order, since the position is
    // the only link.
    if (index >= PIDXChk_CapAutoGenerateFileID && index <= PIDXChk_CapValidationDevice) {
        // CapAutoGenerateFileID, CapAutoGenerateImageTagData, CapAutoSize, CapColor, CapConcurrentMICR,
        // CapDefineCropArea, CapImageFormat, CapImageTagData, CapMICRDevice, CapStoreImageFiles,
        // CapValidationDevice.
        const int32_t caps[] = {0, 0, 1, CapColor, CapConcurrentMICR, 0, 2, 0, CapMICRDevice, 0, CapValidationDevice};
        *value = caps[index - PIDXChk_CapAutoGenerateFileID];
    }
}

int32_t SO_ScannerDevice::GetPropertyDataLength(int32_t index, int32_t defaultLength)
{
    if (index != PIDXChk_ImageData)
        return defaultLength;
    // The length depends on the image and on BinaryConversion, so it holds only until either
    // changes; GetPropertyString works it out again before it writes.
    std::lock_guard g(m_Events.Lock());
    const size_t n = ChkImageTextLength(m_ChkData.m_pImageData.size(), BinaryConversion);
    return static_cast<int32_t>(std::min<size_t>(n, INT32_MAX));
}

bool SO_ScannerDevice::IsBinaryProperty(int32_t index)
{
    return index == PIDXChk_ImageData;
}

void SO_ScannerDevice::GetPropertyString(int32_t index, char* buffer, int32_t* pLength)
{
    const bool closed = State.load() == OPOS_S_CLOSED;
    // Null means that the number is not a text property shared by the services, and it must then
    // lie in the scanner's own string range.
    const std::string* text = CommonPropertyText(*this, index);
    if (!text && (index < PIDXChk_FileID || index > PIDXChk_QualityList)) {
        Trace(Tr(), T_Dev_chk, 100, "\n<< GetPropertyString: property not found >> ");
        return;
    }
    if (closed) {
        // Shared texts and ImageData answer "[Error]" while closed; the scanner's other strings
        // leave the buffer as it was.
        if (text || index == PIDXChk_ImageData)
            CopyPropertyText("[Error]", buffer, pLength);
        return;
    }
    if (text) {
        CopyPropertyText(*text, buffer, pLength);
        return;
    }
    switch (index) {
    case PIDXChk_QualityList: CopyPropertyText("200", buffer, pLength); return;
    case PIDXChk_FileID:
    case PIDXChk_ImageTagData: CopyPropertyText("", buffer, pLength); return;
    default: break;
    }
    // ImageData: the current image in the form BinaryConversion names, when the room allows.
    if (!pLength)
        return;
    // Held from the length test to the end of the conversion, so that the next event cannot
    // exchange the image after its size was checked.
    std::lock_guard g(m_Events.Lock());
    const std::vector<uint8_t>& image = m_ChkData.m_pImageData;
    if (image.empty()) {
        *pLength = 0;
        return;
    }
    const size_t need = ChkImageTextLength(image.size(), BinaryConversion);
    // A negative length is tested before the cast, because as size_t it would become huge and pass
    // as enough room. On refusal neither the buffer nor the length is changed.
    if (!buffer || *pLength < 0 || static_cast<size_t>(*pLength) < need) {
        ResultCode = OPOS_E_ILLEGAL;
        return;
    }
    ChkImageText(image.data(), image.size(), BinaryConversion, buffer);
    *pLength = static_cast<int32_t>(need);
    ResultCode = OPOS_SUCCESS;
}

// ---------------------------------------------------------------- images

int32_t SO_ScannerDevice::RetrieveImage(int32_t cropAreaId)
{
    // Hands the last scan to the application as an event: the result and the image are copied
    // under m_ImageLock, and a data or an error event is queued. The image itself is read later
    // through the ImageData property.
    if (const int32_t rc = StateAnswer())
        return rc;
    if (cropAreaId != -1)
        return Answer(*this, OPOS_E_ILLEGAL); // CapDefineCropArea is 0
    ChkScanResult scan;
    // Each data event owns its own copy, so a later scan can replace m_LastImage while the event
    // still waits.
    auto copy = std::make_unique<CChkData>(Tr());
    bool haveImage = false;
    {
        std::lock_guard g(m_ImageLock);
        scan = m_ScanResult;
        if (scan.resultCode == 0 && !m_LastImage.empty()) {
            // Copying a large picture can run out of memory; the error is caught here so that it
            // does not leave the method, and is reported both as an event and as the answer.
            try {
                copy->m_pImageData = m_LastImage;
                haveImage = true;
            } catch (const std::bad_alloc&) {
                State = OPOS_S_ERROR;
                m_Events.AddError(OPOS_E_FAILURE, 0, 0);
                Trace(Tr(), T_Dev_chk, 100, "\n<< RetrieveImage: Allocation failure >> ");
                return Answer(*this, OPOS_E_FAILURE);
            }
        }
    }
    // A failed scan still answers OPOS_SUCCESS, since the retrieval itself worked; the scan's own
    // codes travel in the error event.
    if (scan.resultCode != 0) {
        State = OPOS_S_ERROR;
        m_Events.AddError(scan.resultCode, scan.extended, 0);
        Trace(Tr(), T_Dev_chk, 500, "\n<< RetrieveImage: Error Event added >> ");
        return Answer(*this, OPOS_SUCCESS);
    }
    if (!haveImage)
        return Answer(*this, OPOS_E_ILLEGAL); // no image has arrived yet
    m_Events.AddData(std::move(copy), 0);
    Trace(Tr(), T_Dev_chk, 500, "\n<< RetrieveImage: Data Event added >> ");
    // Disabling follows the queuing, so the event is already in the queue when the device goes
    // off.
    if (AutoDisable.load()) {
        Trace(Tr(), T_Dev_chk, 500, "\n<< RetrieveImage: AutoDisable set; disabling CheckScan >> ");
        SetPropertyNumber_Common(PIDX_DeviceEnabled, 0);
    }
    return Answer(*this, OPOS_SUCCESS);
}

ChkScanResult SO_ScannerDevice::ScanResult()
{
    std::lock_guard g(m_ImageLock);
    return m_ScanResult;
}

void SO_ScannerDevice::SetScanResult(const ChkScanResult& r)
{
    // Result and image share one lock, so RetrieveImage reads both in a single step.
    std::lock_guard g(m_ImageLock);
    m_ScanResult = r;
}

std::vector<uint8_t> SO_ScannerDevice::LastImage()
{
    std::lock_guard g(m_ImageLock);
    return m_LastImage;
}

// ---------------------------------------------------------------- statistics

int32_t SO_ScannerDevice::ResetStatistics()
{
    // ReadConfiguration sets both statistics capabilities to 0; the three statistics methods leave
    // the answer to CServiceLife, with their trace texts in kScannerLife.
    return Life().ResetStatistics();
}

int32_t SO_ScannerDevice::RetrieveStatistics()
{
    return Life().RetrieveStatistics();
}

int32_t SO_ScannerDevice::UpdateStatistics()
{
    return Life().UpdateStatistics();
}

// ---------------------------------------------------------------- peers

void SO_ScannerDevice::NexusRegister(SO_DeviceCommon* peer, SO_DeviceCommon* own)
{
    // Sorts the peer into the MICR, printer or drawer slot by its class. The MICR slot is changed
    // under m_PeerLock because a worker thread takes its MICR from there.
    auto* scanner = static_cast<SO_ScannerDevice*>(own);
    if (IsPeerOf(peer, scanner, kClassMICR)) {
        std::lock_guard g(scanner->m_PeerLock);
        scanner->m_PeerMICR = peer;
    } else if (IsPeerOf(peer, scanner, kClassPrinter)) {
        scanner->m_PeerPrinter = peer;
    } else if (IsPeerOf(peer, scanner, kClassDrawer)) {
        scanner->m_PeerDrawer = peer;
    }
    // Done for every peer, also for one that fitted none of the three slots; NexusUnregister
    // undoes it in the same way.
    AddPeer(scanner, peer);
}

void SO_ScannerDevice::NexusUnregister(SO_DeviceCommon* peer, SO_DeviceCommon* own)
{
    auto* scanner = static_cast<SO_ScannerDevice*>(own);
    {
        // A MICR leaving is not waited for here: a worker inside its DeliverMICR keeps it alive by
        // its use (the MICR's destructor waits for it), and no worker takes it up after this.
        std::lock_guard g(scanner->m_PeerLock);
        // Cleared only when the leaving peer is the one stored, so that the departure of another
        // service does not cut off a MICR still in use.
        if (scanner->m_PeerMICR.load() == peer)
            scanner->m_PeerMICR = nullptr;
    }
    ForgetPeer(scanner->m_PeerPrinter, peer);
    ForgetPeer(scanner->m_PeerDrawer, peer);
    RemovePeer(scanner, peer);
}
