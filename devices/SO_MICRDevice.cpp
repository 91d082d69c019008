/*
 * Drives a magnetic ink character reader (MICR) as an OPOS service object that shares a
 * communication channel with a receipt printer. Opening reads the registry entry, derives
 * model-dependent defaults and joins the peer registry; claiming opens the channel and looks for a
 * scanner; enabling queries the device before turning the service on. The open, close, claim and
 * release calls run through a CServiceLife helper that receives the MICR-specific steps as
 * callbacks, and release or close undoes them in reverse dependency order. Linked printer and
 * scanner services are kept as peer pointers, and statistics calls are passed on to the printer.
 * Parsed cheque data is read and cleared under the event queue's lock, while the cheque format
 * table has a lock of its own.
 */
#include "devices/SO_MICRDevice.h"

#include "comm/nexus.h"
#include "comm/peers.h"
#include "comm/printer_station.h"
#include "comm/printer_types.h"
#include "comm/scanner_probe.h"
#include "comm/service_pointer.h"
#include "comm/shared_port.h"
#include "devices/config_names_devices.h"
#include "devices/micr_reading.h"
#include "core/binary_convert.h"
#include "core/opos.h"
#include "core/service_info.h"
#include "core/regvalue.h"
#include "core/trace.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/format.h"
#include "platform/kernel_object.h"
#include "platform/registry.h"
#include "platform/thread.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace reg = plat::reg;

namespace {
// The MICR service registered with the peer registry (the first one opened).
std::atomic<int32_t> g_RegisteredMICR{0};
// "UseUSM" of the MICR opened last: the unsolicited status is used for every MICR of the process.
std::atomic<int32_t> g_UseUSM{0};

// GetPropertyNumber answers these three indexes; in SetPropertyNumber they fall into the default
// branch and give OPOS_E_ILLEGAL.
constexpr int32_t PIDXMicr_CheckType = 6001;
constexpr int32_t PIDXMicr_CountryCode = 6002;
constexpr int32_t PIDXMicr_CapValidationDevice = 6501;

// OPOS packs a version as major * 1000000 + minor * 1000 + build, so this one reads 1.14.121.
constexpr int32_t kMicrServiceVersion = 1014121;
constexpr char kServiceRoot[] = "SOFTWARE\\OLEforRetail\\ServiceOPOS";
// Limits the whole path, root included. The root takes 33 characters and the two separators 2,
// which leaves 44 for the class and device names together.
constexpr size_t kEntryPathMax = 79;
constexpr size_t kUsesMax = 80;
constexpr uint32_t kCommandMax = 64;

// Error bit in the status byte: CheckHealth level 1 fails when it is set, so 0x08 fails and 0x10
// passes.
constexpr uint8_t kStatusHealth = 0x08;
constexpr uint8_t kStatusRequest[] = {0x1B, 0x76};
constexpr uint8_t kFittedRequest[] = {0x1D, 0x49, 0x02};

using Key = CRegKey;

// A command byte string of the entry, written back when missing; a longer one than kCommandMax is
// refused for the default.
std::vector<uint8_t> CommandValue(reg::HKey key, const ConfigName& name, std::vector<uint8_t> def, COposTrace* trace)
{
    uint32_t type = 0;
    uint32_t size = 0;
    // The size is asked for without a buffer first, so an oversized value is turned down before it
    // is read and stays in the registry as it is. 64 bytes still pass, 65 do not. A missing value
    // or one of another type goes on to CRegBinaryValue.
    if (reg::QueryValue(key, name.name, &type, nullptr, &size) == reg::kOk && type == reg::kTypeBinary &&
        size > kCommandMax) {
        Trace(trace, T_Dev_micr, 100, " Dev_micr       [%9ld] : OpenService: %s refused (%lu bytes), default used\n",
              __LINE__, name.name, size);
        return def;
    }
    CRegBinaryValue value(def.data(), static_cast<uint32_t>(def.size()), key, name.name, true);
    // An empty value also falls back to the default, so a blank entry can't turn a command into a
    // write of nothing.
    if (value.Size() == 0 || value.Size() > kCommandMax)
        return def;
    return value.Get();
}

// Messages that CServiceLife traces for this service. The members left as {} carry no text, and
// designated initializers must stay in the order in which ServiceLifeTexts declares them.
const ServiceLifeTexts kMicrLife = {
    .topic = T_Dev_micr,
    .alreadyOpen = {100, " Dev_micr       [%9ld] : OpenService: SO already open \n"},
    .closing = {},
    .alreadyClosed = {100, " << SO MICR Close: already closed >> \n"},
    .minimumTimeout = {100, "+Dev_Micr       [%9d] : using min timeout value %d\n"},
    .illegalTimeout = {100, " Dev_micr       [%9ld] : Claim:Illegal Timeout Value -\n"},
    .claimClosed = {},
    .alreadyClaimed = {},
    .claimedElsewhere = {100, " Dev_micr       [%9ld] : Claim: claimed by another process-\n"},
    .releaseClosed = {100, " << SO MICR: SO is closed >> \n"},
    .releaseUnclaimed = {100, " Dev_micr       [%9ld] : Release:Not Claimed -\n"},
    .stateClosed = {100, " << SO MICR: SO is closed >> \n"},
    .stateUnclaimed = {100, "<< SO MICR : device has not been claimed for exclusive use >> \n"},
    .stateDisabled = {100, " << SO MICR: SO is disabled >> \n"},
};

} // namespace

SO_MICRDevice::SO_MICRDevice(std::shared_ptr<COposTrace> trace) : SO_DeviceCommon(std::move(trace))
{
    // A new object counts as closed from the start, so calls made before OpenService meet the same
    // checks as calls made after Close.
    State = OPOS_S_CLOSED;
    ResultCode = OPOS_E_CLOSED;
}

SO_MICRDevice::~SO_MICRDevice()
{
    CloseUses(); // the printer's call in flight keeps the MICR
    LeaveEventDelivery(); // no delivery reaches a service being taken apart
    // Close is skipped for a service that is closed already, so ending the read thread and the
    // delivery is repeated below and happens on both paths.
    if (State.load() != OPOS_S_CLOSED)
        Close();
    // Every step of a read is bounded: it ends, and it must end before the service goes.
    StopPowerWatch();
    FinishReadThread(true);
    CloseDelivery();
    m_Peers.Leave(this);
}

// ---------------------------------------------------------------- open

CServiceLife SO_MICRDevice::Life()
{
    // A new helper is built for each call, so whatever must last between calls has to live in this
    // object or in m_Peers.
    return CServiceLife(*this, m_Peers, kMicrLife);
}

// The first callback resets the flags and reads the entry, the second makes the service known to
// its peers and opens event delivery. m_OpenSucceeded is cleared in the first and set in the
// second, after joining.
int32_t SO_MICRDevice::OpenService(const char* deviceClass, const char* deviceName)
{
    // a refused entry leaves the service closed, as before the call
    // (fuzz/corpus/device_entries/micr-refused-entry-stays-closed)
    const auto configure = [&] {
        m_ClosedByPrinter = 0;
        bComOpened = 0;
        m_OpenSucceeded = false;
        HasScanner = 0;
        return ReadConfiguration(deviceClass, deviceName);
    };
    return Life().Open(configure, [&] {
        JoinPeers(); // the registry links the peers open already through LinkMICRPeer
        m_OpenSucceeded = true;
        std::lock_guard g(m_DeliverLock);
        m_DeliverOpen = true;
    });
}

// Resets the properties, then reads the device entry and the port entry it points to. State
// already becomes idle before the entry is checked, so on a refusal it is up to the caller to put
// the closed state back.
int32_t SO_MICRDevice::ReadConfiguration(const char* deviceClass, const char* deviceName)
{
    const std::string cls = deviceClass ? deviceClass : "";
    const std::string name = deviceName ? deviceName : "";
    // The cut matters only for entries refused below: an accepted path leaves at most 44
    // characters for both names.
    m_ServiceName = cls.substr(0, 79);
    m_DeviceModelName = ResolvedModelName(m_ServiceName, name);

    Claimed = 0;
    DeviceEnabled = 0;
    SetFreezeEvents(0);
    m_Events.SetHold(0, 0, 0);
    AutoDisable = 0;
    CapStatisticsReporting = 0;
    CapUpdateStatistics = 0;
    CheckHealthText.clear();
    State = OPOS_S_IDLE;
    ResultCodeExtended = 0;
    m_DeviceName = Upper(name).substr(0, 79);
    ServiceObjectDescription = ServiceDescriptionText();
    ServiceObjectVersion = kMicrServiceVersion;

    const std::string path = std::string(kServiceRoot) + "\\" + cls + "\\" + name;
    Key key;
    // A backslash inside either name would address a key at another depth, so it is refused along
    // with empty names and overlong paths before the key is opened.
    if (cls.empty() || name.empty() || cls.find('\\') != std::string::npos || name.find('\\') != std::string::npos ||
        path.size() > kEntryPathMax || !key.Open(path)) {
        Trace(Tr(), T_Dev_micr, 100, " Dev_micr       [%9ld] : OpenService: cannot open registry key >> \n", __LINE__);
        return OPOS_E_NOSERVICE;
    }
    WriteServiceInfo(key.Get());
    const reg::HKey k = key.Get();
    DeviceDescription = CRegStringValue("KRV MICR", k, cfg::devices::kDeviceDescription.name, true).Get().substr(0, 159);
    // -5 stands for "no minimum configured". It can't collide with a usable timeout, since
    // TimeoutAnswer accepts nothing below -1. Any other stored value, 0 included, switches the
    // minimum on.
    m_MinClaimTimeoutValue = CRegIntValue(-5, k, cfg::devices::kMinClaimTimeoutValue.name, true).Get();
    m_UseMinClaimTimeout = m_MinClaimTimeoutValue != -5;
    if (m_UseMinClaimTimeout)
        Trace(Tr(), T_Dev_prt, 500,
              " Dev_Ptr        [%9d] : POSPrinter.xOpenService: UseMinClaimTimeoutValue= application sent value\n",
              __LINE__);
    m_bPartRemoval = CRegIntValue(0, k, cfg::devices::kMICRPartRemoval.name, true).Get();
    // Has to be read before the values below: the defaults for the paper status bits, the initiate
    // command and the jaw command all depend on the model. A value stored in the entry takes
    // precedence over the model's default.
    MICRType = CRegIntValue(43, k, cfg::devices::kMICRType.name, true).Get();
    AllowPartialData = CRegIntValue(0, k, cfg::devices::kAllowPartialData.name, true).Get();
    const bool journal = PrinterTypeHas(MICRType, PrinterCap::kJournal);
    SlpPaperStatusBits = CRegIntValue(journal ? 0 : 96, k, cfg::devices::kSlpPaperStatusBits.name, true).Get();
    UseKrvMICRStatusCodes = CRegIntValue(0, k, cfg::devices::kUseKrvMICRStatusCodes.name, true).Get();
    UseNewParse1 = CRegIntValue(0, k, cfg::devices::kUseNewParse1.name, true).Get();
    CmdInitiateMicr = CommandValue(k, cfg::devices::kCmdInitiateMicr,
                                   PrinterTypeHas(MICRType, PrinterCap::kMicrInitiate2) ? std::vector<uint8_t>{0x1B, 0x77, 0x02}
                                                  : std::vector<uint8_t>{0x1B, 0x77, 0x01},
                                   Tr());
    const bool escJaws = journal || PrinterTypeHas(MICRType, PrinterCap::kZq61Family);
    CmdOpenSlipJaws =
        CommandValue(k, cfg::devices::kCmdOpenSlipJaws, escJaws ? std::vector<uint8_t>{0x1B, 0x71} : std::vector<uint8_t>{0x18},
                     Tr());
    // Any non-zero setting is reduced to 1, so an entry of 5 is kept and traced as 1.
    const int32_t single = CRegIntValue(0, k, cfg::port::kSingleDevice.name, false).Get();
    m_SingleDeviceOption = single != 0 ? 1 : 0;
    Trace(Tr(), T_Dev_micr, 500, " Dev_micr       [%9ld] : OpenService: singleDevice=%ld\n", __LINE__,
          m_SingleDeviceOption);
    m_UseUSBAccept = CRegIntValue(1, k, cfg::devices::kUSBAccept.name, false).Get();
    g_UseUSM = CRegIntValue(0, k, cfg::devices::kUseUSM.name, false).Get();

    std::string uses;
    {
        // Unlike the settings above, this value has no default to fall back on: if it is missing,
        // is not a string or is larger than kUsesMax, the open is refused.
        uint32_t type = 0;
        uint32_t size = 0;
        if (reg::QueryValue(k, cfg::entry::kUses.name, &type, nullptr, &size) != reg::kOk || type != reg::kTypeString ||
            size > kUsesMax) {
            Trace(Tr(), T_Dev_micr, 100, " Dev_micr       [%9ld] : OpenService: cannot query value (Uses) >> \n",
                  __LINE__);
            return OPOS_E_NOSERVICE;
        }
        uses = CRegStringValue("", k, cfg::entry::kUses.name, false).Get();
    }
    key.Close();
    // The value names a second key below the service root, which holds the port settings. An empty
    // name is refused before a path is built from it.
    Key comms;
    if (uses.empty() || !comms.Open(std::string(kServiceRoot) + "\\" + uses)) {
        Trace(Tr(), T_Dev_micr, 100, " Dev_micr       [%9ld] : OpenService: cannot open registry key for comms\n",
              __LINE__);
        return OPOS_E_NOSERVICE;
    }
    // The semaphore is created whatever ConfigCom answered, and that answer becomes the result of
    // the open. Its name carries the port number less one, so m_PortNumber 3 gives
    // KRV_OPOS_MICR_COM2, and services on the same port arrive at the same name.
    ResultCode = ConfigCom(CommChannel, comms.Get(), 0);
    comms.Close();
    CreateClaimSemaphore(plat::Format("KRV_OPOS_MICR_COM%ld", m_PortNumber - 1));
    return ResultCode.load();
}

void SO_MICRDevice::JoinPeers()
{
    m_Peers.Join(this, &LinkMICRPeer, &UnlinkMICRPeer, g_RegisteredMICR, 1);
}

// ---------------------------------------------------------------- close, claim, release

int32_t SO_MICRDevice::Close()
{
    // Delivery is shut and the read thread ended before anything is released, so no read is left
    // using the channel or queueing events while the rest is taken down. The queue is emptied
    // last, which also removes what the earlier steps may have added.
    return Life().Close([&] {
        CloseDelivery();
        FinishReadThread(true);
        if (Claimed.load())
            Release();
        // Release disables an enabled device itself, so this catches a device that is still
        // enabled when there was no claim to release or the release left it so.
        if (DeviceEnabled.load())
            SetPropertyNumber_Common(PIDX_DeviceEnabled, 0);
        m_Events.ClearAll();
    });
}

// -1 is the OPOS value for waiting forever, so -1, 0 and positive values pass and -2 is illegal. A
// good value is returned directly, without going through Answer.
int32_t SO_MICRDevice::TimeoutAnswer(int32_t timeoutMs)
{
    if (timeoutMs >= -1)
        return OPOS_SUCCESS;
    return Answer(*this, OPOS_E_ILLEGAL);
}

int32_t SO_MICRDevice::Claim(int32_t timeoutMs)
{
    const auto claimed = [&] {
        const int32_t channel = CommChannel;
        // The channel is checked before it is handed to OpenCom, because it comes from the
        // configuration and is used as a channel number from here on.
        if (channel < 0 || channel >= kMaxCommChannels) {
            Trace(Tr(), T_Dev_micr, 100, " Dev_micr       [%9ld] : Claim: Error CommChannel=%d number out of range\n",
                  __LINE__, channel);
            return OPOS_E_FAILURE;
        }
        bComOpened = OpenCom(channel) ? 1 : 0;
        if (!bComOpened.load()) {
            Trace(Tr(), T_Dev_micr, 100, " Dev_micr       [%9ld] : Claim: no device connect -\n", __LINE__);
            return OPOS_E_FAILURE;
        }
        // The scanner is looked for once per claim, after the channel has been opened. DirectIO
        // 500 later reports this stored result without asking the device again.
        HasScanner = CheckForScanner() ? 1 : 0;
        Trace(Tr(), T_Dev_micr, 500, " Dev_micr       [%9ld] : Claim: HasScanner=%d\n", __LINE__, HasScanner.load());
        if (m_UseUSBAccept)
            SetUSBAccept(channel);
        // A claim leaves the device disabled; the application has to set DeviceEnabled itself, and
        // EnableDevice then queries the hardware.
        DeviceEnabled = 0;
        return OPOS_SUCCESS;
    };
    // Without a configured minimum an empty optional is passed, so the application's timeout is
    // not adjusted.
    return Life().Claim(timeoutMs, m_UseMinClaimTimeout ? std::optional(m_MinClaimTimeoutValue) : std::nullopt,
                        claimed);
}

bool SO_MICRDevice::CheckForScanner()
{
    static const ScannerProbeTexts kTexts = [] {
        ScannerProbeTexts t;
        t.topic = T_Dev_micr;
        t.installed = {500, "  DevPrt [%ld] : OPOSDev.CheckScanner()= Is installed\n"};
        t.gaveUp = {100, "  DevPrt [%ld] : OPOSDev.CheckForScanner() failed: bytesRead=%ld, lngResult=%d\n"};
        return t;
    }();
    // m_DeviceName was put in upper case when the entry was read, so this path relies on key
    // lookup ignoring case.
    return ::CheckForScanner(*this, std::string(kServiceRoot) + "\\" + m_ServiceName + "\\" + m_DeviceName, false,
                             kTexts);
}

int32_t SO_MICRDevice::Release()
{
    return Life().Release([&] {
        // A read in progress ends before the channel goes; a cheque cycle left open gives the
        // printer its automatic status back.
        FinishReadThread(true);
        m_myBeginInsertion = 0;
        // Must come before the disable: disabling can drop the channel's last status reference,
        // and RestoreUSM does nothing once the count is zero. It also needs the channel, which is
        // closed at the end.
        RestoreUSM();
        if (DeviceEnabled.load())
            SetPropertyNumber_Common(PIDX_DeviceEnabled, 0);
        m_Events.ClearAll();
        // The flag follows the real outcome: if CloseCom fails, it stays 1 and the channel still
        // counts as open.
        bComOpened = CloseCom(CommChannel) ? 0 : 1;
    });
}

// ---------------------------------------------------------------- common operations

int32_t SO_MICRDevice::StateAnswer()
{
    return Life().StateAnswer();
}

int32_t SO_MICRDevice::CheckHealth(int32_t level)
{
    if (const int32_t rc = StateAnswer())
        return rc;
    // Level 1 asks the device for its status, and both a failed request and a set error bit count
    // as a failure. The other levels change the text and answer OPOS_E_ILLEGAL without touching
    // the hardware.
    if (level == 1) {
        uint8_t status = 0;
        if (GetStatus(&status) != OPOS_SUCCESS || (status & kStatusHealth)) {
            CheckHealthText = "Internal HealthCheck MICR: Failed";
            return Answer(*this, OPOS_E_FAILURE);
        }
        CheckHealthText = "Internal HealthCheck MICR: Successful";
        return Answer(*this, OPOS_SUCCESS);
    }
    CheckHealthText = level == 2   ? "External HealthCheck MICR: Not supported"
                      : level == 3 ? "Interactive HealthCheck MICR: Not supported"
                                   : "This level of HealthCheck MICR: Not supported";
    return Answer(*this, OPOS_E_ILLEGAL);
}

int32_t SO_MICRDevice::COFreezeEvents(int32_t freeze)
{
    if (const int32_t rc = ClosedAnswer(*this))
        return rc;
    SetCOFreezeEvents(freeze);
    // Uses hold 1, while the FreezeEvents property uses hold 0, so the control's freeze and the
    // application's freeze are tracked separately. The fire attempt comes after the change so that
    // events can go out as soon as a hold ends.
    m_Events.SetHold(1, freeze, 0);
    ConditionalFire_Event(0);
    return Answer(*this, OPOS_SUCCESS);
}

int32_t SO_MICRDevice::ClearInput()
{
    if (const int32_t rc = ClosedAnswer(*this))
        return rc;
    // A claim is required but not an enabled device, so an application can drop queued data after
    // disabling.
    if (!Claimed.load())
        return Answer(*this, OPOS_E_NOTCLAIMED);
    m_Events.ClearAll();
    State = OPOS_S_IDLE;
    return Answer(*this, OPOS_SUCCESS);
}

int32_t SO_MICRDevice::ClearOutput()
{
    // Answers the same in every state, even closed, as there is no state check before it.
    return Answer(*this, OPOS_E_ILLEGAL);
}

int32_t SO_MICRDevice::DirectIO(int32_t command, int32_t* pData, char* text, int32_t* pLength)
{
    if (const int32_t rc = ClosedAnswer(*this))
        return rc;
    const char* data = nullptr;
    int32_t length = 0;
    std::unique_ptr<char[]> owned;
    // With a non-negative length the text need not be terminated within it; with a null or
    // negative one it must be. The count stops at the first zero byte either way: length 20 with
    // "ab" gives 2.
    const int32_t inLength = text ? (pLength && *pLength >= 0 ? static_cast<int32_t>(strnlen(text, static_cast<size_t>(*pLength)))
                                                              : static_cast<int32_t>(std::strlen(text)))
                                  : 0;
    // The conversion runs for every command, so invalid data is refused even where the command
    // ignores it. The converted bytes may belong to owned, which therefore has to outlive every
    // use of data below.
    if (const int32_t rc = BinaryConvert(&data, &length, text ? text : "", inLength, &owned, BinaryConversion)) {
        Trace(Tr(), T_Dev_micr, 100, " Dev_micr       [%9ld] : DirectIO:BinaryConversion - Data Invalid-\n", __LINE__);
        return Answer(*this, rc);
    }
    switch (command) {
    // Answers success even when unclaimed or without pData; the caller's number is then left as it
    // was.
    case 500:
        if (Claimed.load() && pData) {
            *pData = HasScanner.load();
            Trace(Tr(), T_Dev_micr, 500, " Dev_micr[% 9ld] : DirectIO() HasScanner=%d\n", __LINE__, *pData);
        }
        return Answer(*this, OPOS_SUCCESS);
    // Stores one cheque format under its transit key. "A12 B7 x" maps A12 to B7 and ignores the x;
    // sending A12 again replaces the earlier format.
    case 1000: {
        const std::string_view s(data ? data : "", static_cast<size_t>(std::max(length, 0)));
        // Two words separated by blanks, the text shorter than 256 characters.
        const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
        size_t at = 0;
        const auto word = [&]() -> std::string_view {
            while (at < s.size() && blank(s[at]))
                ++at;
            const size_t from = at;
            // A zero byte ends a word but is not a blank, so the scan can't move past it: whatever
            // follows is never read, and a missing second word fails the command.
            while (at < s.size() && !blank(s[at]) && s[at] != '\0')
                ++at;
            return s.substr(from, at - from);
        };
        const std::string_view transit = word();
        const std::string_view format = word();
        if (s.size() >= 256 || transit.empty() || format.empty())
            return Answer(*this, OPOS_E_FAILURE);
        std::lock_guard g(m_FormatsLock);
        // Both words are views into data and must be copied into strings, because that buffer does
        // not outlive the call.
        m_CheckFormats[std::string(transit)] = std::string(format);
        return Answer(*this, OPOS_SUCCESS);
    }
    case 0x707F: return Answer(*this, OPOS_SUCCESS);
    default: return Answer(*this, OPOS_E_ILLEGAL);
    }
}

CheckFormatMap SO_MICRDevice::CheckFormats()
{
    // Returns a copy, so the caller can go through the table without the lock while DirectIO adds
    // formats.
    std::lock_guard g(m_FormatsLock);
    return m_CheckFormats;
}

// ---------------------------------------------------------------- properties

void SO_MICRDevice::SetPropertyNumber(int32_t index, int32_t value)
{
    // A closed service ignores the write and leaves ResultCode unchanged.
    if (State.load() == OPOS_S_CLOSED)
        return;
    // Success is set up front and the cases below overwrite it on failure. EnableDevice depends on
    // this when it returns the current ResultCode for an unchanged value.
    ResultCode = OPOS_SUCCESS;
    switch (index) {
    case PIDX_Claimed:
    case PIDX_ResultCode:
    case PIDX_ResultCodeExtended:
    case PIDX_ServiceObjectVersion:
    case PIDX_State:
        Trace(Tr(), T_Dev_micr, 100, " Dev_micr       [%9ld] : SetPropertyNumber: attempt to set read-only property\n",
              __LINE__);
        ResultCode = OPOS_E_ILLEGAL;
        return;
    case PIDX_DataEventEnabled: m_Events.SetEnable(value, 0); return;
    case PIDX_DeviceEnabled: EnableDevice(value != 0 ? 1 : 0); return;
    case PIDX_FreezeEvents:
        SetFreezeEvents(value);
        m_Events.SetHold(0, value, 0);
        ConditionalFire_Event(0);
        return;
    // On an enabled device these writes are accepted and the value is ignored; on a disabled one
    // they answer OPOS_E_DISABLED.
    case PIDX_OutputID:
    case PIDX_DataCount:
    case PIDX_CapPowerReporting:
    case PIDX_CapStatisticsReporting:
    case PIDX_CapUpdateStatistics:
        if (!DeviceEnabled.load()) {
            Trace(Tr(), T_Dev_micr, 100, " Dev_micr       [%9ld] : SetPropertyNumber: device disabled\n", __LINE__);
            ResultCode = OPOS_E_DISABLED;
        }
        return;
    case PIDX_AutoDisable: AutoDisable = value; return;
    case PIDX_BinaryConversion:
        if (value >= 0 && value <= 2)
            BinaryConversion = value;
        else
            ResultCode = OPOS_E_ILLEGAL;
        return;
    default:
        Trace(Tr(), T_Dev_micr, 100, "  Dev_MICR [%ld] : SO MICR SetPropertyNumber: illegal property number >> \n",
              __LINE__);
        ResultCode = OPOS_E_ILLEGAL;
        return;
    }
}

bool SO_MICRDevice::HoldsUSM()
{
    // The count belongs to the channel and not to this service, so a reference held by another
    // service on the same channel counts too.
    return GetUSMRefCount(CommChannel) > 0;
}

void SO_MICRDevice::UsmOffForCheque()
{
    if (!HoldsUSM())
        return;
    // Remembers that the status was switched off here, so that RestoreUSM turns it back on only
    // after such a switch. With no reference on the channel there is nothing to switch and the
    // flag stays as it is.
    m_USMForcedOff = true;
    ForceUSMEnabled(CommChannel, false);
}

void SO_MICRDevice::RestoreUSM()
{
    // The exchange comes first and clears the flag even if no reference is left, so one forced
    // switch-off leads to at most one restore, however often this is called.
    if (m_USMForcedOff.exchange(false) && HoldsUSM())
        ForceUSMEnabled(CommChannel, true);
}

// Queries the hardware first and changes shared port state afterwards, so a failed enable returns
// with nothing to undo and DeviceEnabled still 0. Disabling sends no query.
int32_t SO_MICRDevice::EnableDevice(int32_t enable)
{
    if (DeviceEnabled.load() == enable)
        return ResultCode.load();
    if (!Claimed.load()) {
        Trace(Tr(), T_Dev_micr, 100, " Dev_micr       [%9ld] : SetPropertyNumber:not claimed >>\n", __LINE__);
        return Answer(*this, OPOS_E_NOTCLAIMED);
    }
    const int32_t channel = CommChannel;
    if (enable) {
        uint8_t status = 0;
        uint32_t written = 0;
        uint32_t read = 0;
        if (!WriteAndWaitForAnswer(channel, kStatusRequest, sizeof kStatusRequest, &written, &status, 1, &read,
                                   m_CommTimeouts) ||
            read != 1) {
            Trace(Tr(), T_Dev_micr, 100, " Dev_micr       [%9ld] : Status Request: DeviceEnabled: failed\n", __LINE__);
            return Answer(*this, OPOS_E_NOHARDWARE);
        }
        if (PrinterTypeHas(MICRType, PrinterCap::kMicrFittedQuery)) {
            uint8_t fitted = 0;
            read = 0;
            WriteAndWaitForAnswer(channel, kFittedRequest, sizeof kFittedRequest, &written, &fitted, 1, &read,
                                  m_CommTimeouts);
            // Only a clear answer refuses the enable: 0x04 lacks the bit and is refused, 0x0C
            // passes. Silence is merely traced and the enable goes on.
            if (read == 1 && !(fitted & 0x08)) {
                Trace(Tr(), T_Dev_micr, 100,
                      " Dev_micr       [%9ld] : Status Request: DeviceEnabled: MICR not installed", __LINE__);
                return Answer(*this, OPOS_E_NOHARDWARE);
            }
            if (read != 1)
                Trace(Tr(), T_Dev_micr, 100, " Dev_MICR [%ld] : Status Request: DeviceEnabled: MICR may not be installed\n",
                      __LINE__);
        }
    }
    if (g_UseUSM.load()) {
        OPOS_SharedComPort* port = GetSharedComPort(channel);
        if (enable) {
            if (port) {
                // The port's flags are set and the service is registered before the status is
                // switched on, so an early status already finds a port prepared for it.
                port->USM_Enabled = true;
                port->m_bUSMError = false;
                port->RegisterService(kMicrServiceBit);
            }
            EnableUSM(channel, true, false);
        } else {
            EnableUSM(channel, false, false);
            if (port) {
                port->UnRegisterService(kMicrServiceBit);
                // Another service may still use the unsolicited status on this channel, so the
                // port's flags are cleared only when the last reference has gone.
                if (GetUSMRefCount(channel) == 0) {
                    port->USM_Enabled = false;
                    port->m_bUSMError = false;
                }
            }
        }
    }
    DeviceEnabled = enable;
    return Answer(*this, OPOS_SUCCESS);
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
    case PIDX_DataEventEnabled: *value = m_Events.Enable(); return;
    case PIDX_DeviceEnabled: *value = DeviceEnabled.load(); return;
    case PIDX_FreezeEvents: *value = GetFreezeEvents(); return;
    case PIDX_ResultCode:
        // On a closed service the stored code is replaced before it is read, so leftovers of
        // earlier calls are not reported.
        if (State.load() == OPOS_S_CLOSED)
            ResultCode = OPOS_E_CLOSED;
        *value = ResultCode.load();
        return;
    case PIDX_ResultCodeExtended: *value = ResultCodeExtended.load(); return;
    case PIDX_ServiceObjectVersion: *value = ServiceObjectVersion; return;
    case PIDX_State: *value = State.load(); return;
    case PIDX_AutoDisable: *value = AutoDisable.load(); return;
    case PIDX_BinaryConversion: *value = BinaryConversion; return;
    case PIDX_DataCount: *value = m_Events.DataCount(); return;
    case PIDX_CapStatisticsReporting:
    case PIDX_CapUpdateStatistics: *value = 0; return;
    case PIDX_CapCompareFirmwareVersion:
    case PIDX_CapUpdateFirmware:
        *value = 0;
        ResultCode = OPOS_SUCCESS;
        return;
    case PIDXMicr_CheckType: {
        // The parsed cheque data is shared with event handling, so it is read under the queue's
        // lock, the same one ClearInputProperties takes.
        std::lock_guard g(m_Events.Lock());
        *value = static_cast<int32_t>(m_MICRData.CheckType);
        return;
    }
    case PIDXMicr_CountryCode: {
        std::lock_guard g(m_Events.Lock());
        *value = static_cast<int32_t>(m_MICRData.CountryCode);
        return;
    }
    case PIDXMicr_CapValidationDevice: *value = 1; return;
    // Leaves the caller's variable untouched, as the default branch does.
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
    // The parser takes a long while the caller passes a 32-bit length, so the length is copied in
    // and written back only when the property was found. Without a length pointer the MICR data is
    // not consulted.
    long length = pLength ? *pLength : 0;
    bool found = false;
    if (pLength) {
        std::lock_guard g(m_Events.Lock());
        found = m_MICRData.GetPropertyString(index, buffer, &length, Tr());
    }
    if (found) {
        *pLength = static_cast<int32_t>(length);
        return;
    }
    Trace(Tr(), T_Dev_micr, 100, " Dev_micr       [%9ld] : GetPropertyString: property not found\n", __LINE__);
}

void SO_MICRDevice::OnPowerStateChanged()
{
    // Sends the USB accept setting again whenever the device is reported in a state other than the
    // two offline ones, since Claim sent it only once.
    const int32_t ps = PowerState.load();
    if (ps != OPOS_PS_OFFLINE && ps != OPOS_PS_OFF_OFFLINE && m_UseUSBAccept)
        SetUSBAccept(CommChannel);
}

// ---------------------------------------------------------------- statistics

int32_t SO_MICRDevice::ResetStatistics(const char* names)
{
    if (const int32_t rc = StateAnswer())
        return rc;
    if (names)
        plat::OutputDebugText(plat::Printable(names));
    ResultCode = OPOS_SUCCESS;
    // The CPeerUse lives for the whole if statement, so the printer stays held until its call has
    // returned. Without a linked printer the answer is success and nothing is reset.
    if (const CPeerUse use(mPOSPrinterServiceObject); IPrinterPeer* printer = PrinterPeer(use.get()))
        return Answer(*this, printer->ResetMICRStatistics(names)); // the printer's MICR tallies
    return Answer(*this, OPOS_SUCCESS);
}

int32_t SO_MICRDevice::RetrieveStatistics(char** pText)
{
    if (const int32_t rc = StateAnswer())
        return rc;
    ResultCode = OPOS_SUCCESS;
    // Without a linked printer pText is not written, although the call succeeds.
    if (const CPeerUse use(mPOSPrinterServiceObject); IPrinterPeer* printer = PrinterPeer(use.get()))
        return Answer(*this, printer->RetrieveMICRStatistics(pText));
    Trace(Tr(), T_Dev_micr, 1000, " Dev_micr       [%9ld] : RetrieveStatistics, mPOSPrinterServiceObject=NULL\n", __LINE__);
    return Answer(*this, OPOS_SUCCESS);
}

int32_t SO_MICRDevice::UpdateStatistics(const char* settings)
{
    if (const int32_t rc = StateAnswer())
        return rc;
    ResultCode = OPOS_SUCCESS;
    if (const CPeerUse use(mPOSPrinterServiceObject); IPrinterPeer* printer = PrinterPeer(use.get()))
        return Answer(*this, printer->UpdateMICRStatistics(settings));
    return Answer(*this, OPOS_SUCCESS);
}

int32_t SO_MICRDevice::ClearInputProperties()
{
    {
        // The inner scope releases the lock before Answer runs. Queued events are not touched
        // here; ClearInput removes those.
        std::lock_guard g(m_Events.Lock());
        m_MICRData.Clear();
    }
    return Answer(*this, OPOS_SUCCESS);
}

// ---------------------------------------------------------------- called by the printer service

int32_t SO_MICRDevice::CloseComWithPrinter(SO_MICRDevice* micr)
{
    // Counterpart of ReopenComWithPrinter: both work on the same m_ClosedByPrinter and bComOpened
    // of the MICR. Without a MICR this one answers 1 and the other 0.
    return micr ? HandChannelToPrinter(*micr, micr->m_ClosedByPrinter, micr->bComOpened) : 1;
}

int32_t SO_MICRDevice::ReopenComWithPrinter(SO_MICRDevice* micr)
{
    return micr ? TakeChannelBack(*micr, micr->m_ClosedByPrinter, micr->bComOpened) : 0;
}

// ---------------------------------------------------------------- peers

void SO_MICRDevice::LinkMICRPeer(SO_DeviceCommon* peer, SO_DeviceCommon* own)
{
    // The cast holds because JoinPeers registers these callbacks together with a SO_MICRDevice.
    auto* micr = static_cast<SO_MICRDevice*>(own);
    if (IsPeerOf(peer, micr, kClassScanner))
        micr->mCheckScannerServiceObject = peer;
    else if (IsPeerOf(peer, micr, kClassPrinter))
        micr->mPOSPrinterServiceObject = peer;
    // Each peer is added to the general list, including those that are neither scanner nor printer
    // and get no pointer of their own.
    AddPeer(micr, peer);
}

void SO_MICRDevice::UnlinkMICRPeer(SO_DeviceCommon* peer, SO_DeviceCommon* own)
{
    auto* micr = static_cast<SO_MICRDevice*>(own);
    // Both pointers are offered without first checking the peer's class, so neither can go on
    // naming a service that is leaving.
    ForgetPeer(micr->mCheckScannerServiceObject, peer);
    ForgetPeer(micr->mPOSPrinterServiceObject, peer);
    RemovePeer(micr, peer);
}
