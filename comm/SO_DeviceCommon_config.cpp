// ConfigCom: the port settings of a device entry.
#include "comm/SO_DeviceCommon.h"

#include "comm/config_names_port.h"
#include "core/opos.h"
#include "core/regvalue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace reg = plat::reg;

namespace {

constexpr uint32_t kTextMax = 80; // texts are read up to this many bytes, terminator included

// One value for the whole process: each ConfigCom overwrites it, even one that fails later on, so
// GetErrorDelay gives the setting of the entry configured last.
std::atomic<int32_t> g_ErrorDelay{0};
// Guards g_ProtocolText, which one thread may be copying while a ConfigCom on another thread
// assigns it.
std::mutex g_ProtocolTextLock;
std::string g_ProtocolText;

// A text value of at most kTextMax bytes; false when missing, too long or not text.
bool ReadText(reg::HKey key, const ConfigName& name, std::string& out)
{
    char buf[kTextMax];
    uint32_t type = 0;
    uint32_t size = sizeof buf;
    // size goes in as the room in buf and comes back as the bytes read. On this return out keeps
    // its old content, so callers must test the result before they use the text.
    if (reg::QueryValue(key, name.name, &type, buf, &size) != reg::kOk || type != reg::kTypeString)
        return false;
    // A stored text need not end in a zero byte, so the length stops at the first zero or at the
    // reported size, whichever comes first. "COM1" stored in 5 bytes gives 4 characters.
    out.assign(buf, strnlen(buf, std::min<uint32_t>(size, sizeof buf)));
    return true;
}

// The leading decimal number of a text, as the C library reads it, clamped to 32 bits.
int32_t LeadingDecimal(const char* s)
{
    // Text without a leading number gives 0, which the port and baud rate checks refuse; what
    // follows the digits is ignored. A number beyond the range ends at the limit and does not
    // wrap: "99999999999" gives 2147483647.
    const long long v = std::strtoll(s, nullptr, 10);
    return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// The result is the position in kNames plus one, so the order of the names must agree with the
// protocol constants m_flowProtocol is compared with: "XON" gives 3, "ETHERNET" 5. The match is
// exact, case included; other text gives 0, which ConfigCom refuses. The loop bound must follow
// the length of the table.
int32_t ProtocolFromText(const std::string& text)
{
    static constexpr const char* kNames[] = {"DTR", "RTS", "XON", "USB", "ETHERNET"};
    for (int32_t i = 0; i < 5; ++i)
        if (text == kNames[i])
            return i + 1;
    return 0;
}

bool BaudrateSupported(int32_t baud)
{
    // The lowest rate here keeps baud / 10 in ConfigCom well above zero, where it is a divisor.
    static constexpr int32_t kRates[] = {1200, 4800, 9600, 19200, 33600, 38400, 56000, 57600, 115200};
    return std::find(std::begin(kRates), std::end(kRates), baud) != std::end(kRates);
}

// The longest comm or flow-off time-out a device entry may give; anything longer is no setting
// but a mistake (or a negative value stored as a large number).
constexpr int32_t kMaxConfiguredTimeoutMs = 60000;

// True when a text holds a decimal number (blanks and a sign before the digits allowed).
bool IsNumberText(const std::string& text)
{
    // For empty or blank text this is npos, which is larger than the size, so the last test ends
    // in false before text[i] is read. A text such as " -5" passes here; its range is checked by
    // ConfiguredTimeout.
    size_t i = text.find_first_not_of(" \t\n\v\f\r");
    if (i != std::string::npos && (text[i] == '+' || text[i] == '-'))
        ++i;
    return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

} // namespace

// Reads the setting twice: as a number, and as text to see whether that text really holds a
// number, which the number alone cannot show. A value that is not text is judged by its range
// only. 60000 is accepted, 60001 gives defaultMs.
int32_t SO_DeviceCommon::ConfiguredTimeout(plat::reg::HKey key, const ConfigName& name, int32_t defaultMs)
{
    const int32_t value = CRegIntValue(defaultMs, key, name.name, true).Get();
    std::string text;
    const bool isText = ReadText(key, name, text);
    if (value >= 0 && value <= kMaxConfiguredTimeoutMs && (!isText || IsNumberText(text)))
        return value;
    Trace(Tr(), T_Oledevco, 100, " OleDevco       [%9ld] : ConfigCom: %s=\"%s\" is no time-out (0 to %ld ms), %ld used ^%s\n",
          __LINE__, name.name, isText ? text : std::to_string(value), kMaxConfiguredTimeoutMs, defaultMs, m_InstanceTag);
    return defaultMs;
}

int32_t GetErrorDelay()
{
    return g_ErrorDelay.load();
}

// Returns a copy made under the lock, so the caller's text stays as it is when a later ConfigCom
// stores another.
std::string GetLastProtocolText()
{
    std::lock_guard<std::mutex> g(g_ProtocolTextLock);
    return g_ProtocolText;
}

// Checks the settings one after the other and stops at the first bad one. Nothing is rolled back:
// members set before that point keep their new values. m_Dcb and m_CommTimeouts are filled only
// once every check has passed.
int32_t SO_DeviceCommon::ConfigCom(int32_t channel, reg::HKey key, int32_t /*unused*/)
{
    Trace(Tr(), T_Oledevco, 1000, "+OleDevco       [%9ld] : ConfigCom(%ld) ^%s\n", __LINE__, channel,
          m_InstanceTag);

    auto fail = [this](int32_t extended) {
        ResultCode = OPOS_E_NOSERVICE;
        ResultCodeExtended = extended;
        Trace(Tr(), T_Oledevco, 1000, "-OleDevco       [%9ld] : ConfigCom ret=%ld, extended=0x%lx ^%s\n",
              __LINE__, OPOS_E_NOSERVICE, extended, m_InstanceTag);
        return OPOS_E_NOSERVICE;
    };
    auto cannotQuery = [&](const char* name) {
        TraceText(Tr(), " << SO ::ConfigCom: cannot query value (%s) >> ", name);
        return fail(kConfigNoValue);
    };

    // Process-wide like g_ErrorDelay. UpdateModemStatus chooses by it how the power state of a USB
    // device is found; 1 is the default.
    g_UsbType = CRegIntValue(1, key, cfg::port::kUsbType.name, true).Get();
    g_ErrorDelay = CRegIntValue(20, key, cfg::port::kErrorDelay.name, true).Get();
    CapPowerReporting = CRegIntValue(OPOS_PR_ADVANCED, key, cfg::port::kCapPowerReporting.name, true).Get();
    PowerState = OPOS_PS_UNKNOWN;
    m_PowerNotify = 0;

    std::string protocol;
    if (!ReadText(key, cfg::port::kProtocol, protocol))
        return cannotQuery(cfg::port::kProtocol.name);
    {
        // Stored before it is judged, so GetLastProtocolText also gives a protocol that is refused
        // below.
        std::lock_guard<std::mutex> g(g_ProtocolTextLock);
        g_ProtocolText = protocol;
    }
    const int32_t flowProtocol = ProtocolFromText(protocol);
    if (flowProtocol == 0) {
        TraceText(Tr(), " << SO ::ConfigCom: illegal protocol >> ");
        return fail(kConfigBadProtocol);
    }
    m_flowProtocol = flowProtocol;

    std::string address;
    // The address is optional: when it cannot be read, m_PrinterAddress stays as it was and the
    // configuration goes on.
    if (ReadText(key, cfg::port::kAddress, address))
        m_PrinterAddress = address;

    std::string port;
    if (!ReadText(key, cfg::port::kPort, port))
        return cannotQuery(cfg::port::kPort.name);
    int32_t portNumber = 0;
    bool portOk = true;
    // Only the first three characters count, and this test comes before the protocol is looked at,
    // so "USB001" gives kUsbPortNumber with any protocol.
    if (port.compare(0, 3, "USB") == 0) {
        portNumber = kUsbPortNumber;
    } else if (m_flowProtocol == kProtocolETHERNET) {
        portNumber = LeadingDecimal(port.c_str());
        portOk = portNumber >= 1 && portNumber <= 65535; // a TCP port
    } else {
        portOk = port.compare(0, 3, "COM") == 0;
        // "COM12" gives 12; a bare "COM" gives 0 and fails the range check.
        portNumber = portOk ? LeadingDecimal(port.c_str() + 3) : 0;
        portOk = portOk && portNumber >= 1 && portNumber <= 256;
    }
    if (!portOk) {
        Trace(Tr(), T_Oledevco, 100, "-OleDevco       [%9ld] : ConfigCom: incorrect value (Port!=[COM1-COM256])\n",
              __LINE__);
        return fail(kConfigBadPort);
    }
    m_PortNumber = portNumber;

    std::string baudText;
    if (!ReadText(key, cfg::port::kBaudrate, baudText))
        return cannotQuery(cfg::port::kBaudrate.name);
    const int32_t baud = LeadingDecimal(baudText.c_str());
    if (!BaudrateSupported(baud)) {
        TraceText(Tr(), " << SO::OpenService: illegal baudrate >> ");
        return fail(kConfigBadBaudrate);
    }

    std::string parityText;
    if (!ReadText(key, cfg::port::kParity, parityText))
        return cannotQuery(cfg::port::kParity.name);
    uint8_t parity = plat::NOPARITY;
    if (parityText == "ODD") {
        parity = plat::ODDPARITY;
    } else if (parityText == "EVEN") {
        parity = plat::EVENPARITY;
    } else if (parityText != "NONE") {
        Trace(Tr(), T_Oledevco, 100, " OleDevco       [%9ld] : SO MICR::OpenService: illegal parity", __LINE__);
        return fail(kConfigBadParity);
    }

    m_flowOffTimeout = ConfiguredTimeout(key, cfg::port::kFlowOffTimeout, 4000);
    const int32_t blocksize = CRegIntValue(64, key, cfg::port::kFlowBlocksize.name, true).Get();
    if (blocksize < 1) {
        // Writes go out block by block: a block of no bytes would never end a write.
        Trace(Tr(), T_Oledevco, 100, " OleDevco       [%9ld] : ConfigCom: flowBlocksize %ld ignored, 64 used\n",
              __LINE__, blocksize);
    }
    // At least 1 from here on, so the cast cannot turn a negative setting into a huge block.
    m_flowBlocksize = blocksize < 1 ? 64u : static_cast<uint32_t>(blocksize);
    const int32_t readConstant = ConfiguredTimeout(key, cfg::port::kCommReadTotalTimeoutConstant, 250);
    const int32_t writeConstant = ConfiguredTimeout(key, cfg::port::kCommWriteTotalTimeoutConstant, 1000);
    const uint32_t enableComSem = CRegDwordFlag(key).Get();
    const int32_t singleDevice = CRegIntValue(0, key, cfg::port::kSingleDevice.name, false).Get();
    int32_t commChannel = CRegIntValue(0, key, cfg::port::kCommChannel.name, true).Get();
    // An invalid channel does not fail the configuration but becomes 0, so CommChannel can be used
    // as an index of the per-channel tables.
    if (commChannel < 0 || commChannel >= kMaxCommChannels)
        commChannel = 0;
    CommChannel = commChannel;

    m_Dcb = plat::DCB{};
    m_Dcb.BaudRate = static_cast<uint32_t>(baud);
    m_Dcb.Flags = plat::kDcbBinary | (parity != plat::NOPARITY ? plat::kDcbParity : 0u);
    m_Dcb.SetDtrControl(plat::DTR_CONTROL_ENABLE);
    m_Dcb.SetRtsControl(plat::RTS_CONTROL_ENABLE);
    m_Dcb.ByteSize = 8;
    m_Dcb.Parity = parity;
    m_Dcb.StopBits = plat::ONESTOPBIT;

    // Milliseconds for one byte, counted as ten bits: 1200 baud is 120 bytes a second, so 1000 /
    // 120 gives 8. From 19200 baud up the division gives 0, and the lower limit of 1 keeps the
    // write time-out growing with the length.
    const uint32_t msPerByte = std::max<uint32_t>(1000u / (static_cast<uint32_t>(baud) / 10u), 1u);
    m_CommTimeouts = plat::COMMTIMEOUTS{};
    m_CommTimeouts.ReadIntervalTimeout = 0;
    // msPerByte is at most 8 with the accepted rates, so 50 is what counts here. A read of 3 bytes
    // with the default constant may take 3 * 50 + 250 = 400 ms.
    m_CommTimeouts.ReadTotalTimeoutMultiplier = std::max<uint32_t>(msPerByte, 50u);
    m_CommTimeouts.ReadTotalTimeoutConstant = static_cast<uint32_t>(readConstant);
    m_CommTimeouts.WriteTotalTimeoutMultiplier = msPerByte;
    m_CommTimeouts.WriteTotalTimeoutConstant = static_cast<uint32_t>(writeConstant);

    const int32_t enableComSemAny = (static_cast<int32_t>(enableComSem) > 0 || singleDevice > 0) ? 1 : 0;
    TraceText(Tr(), "ConfigComm - EnableComSem %ld, enableComSem=%ld, singleDevice=%ld, m_CommonChannel=%ld",
              enableComSemAny, enableComSem, singleDevice, CommChannel);
    ResultCode = OPOS_SUCCESS;
    Trace(Tr(), T_Oledevco, 1000, "-OleDevco       [%9ld] : ConfigCom ret=0 ^%s\n", __LINE__, m_InstanceTag);
    return OPOS_SUCCESS;
}
