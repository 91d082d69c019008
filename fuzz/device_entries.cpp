// The device entries of the cash drawer, the MICR (its command values are binary) and the check
// scanner (address, port, block size and the rest), and the lookup of a control object's ProgID, on
// values an installer, an administrator or a damaged store could leave. Input: [what][flags]
// [records: name, registry type and key, length, bytes; at most 16][the rest: the status bytes the
// drawer reads and the MICR's status and fitted answers, then the MICR's DirectIO 1000 text; or the
// ProgID and its class id text]. The open answers a documented result, a failed open leaves the
// service closed, an open one closes again; a status read gives a byte or the failure value; a
// ProgID resolves only to a class id that reads back the same.
#include "devices/DevChk/SO_ScannerDevice.h"
#include "devices/SO_DrawerDevice.h"
#include "devices/SO_MICRDevice.h"
#include "core/opos.h"
#include "fuzz/own_store.h"
#include "platform/activation.h"
#include "platform/clock.h"
#include "platform/com.h"
#include "platform/registry.h"
#include "platform/serial.h"
#include "tests/support/jump_clock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>
#include "fuzz/check.h"

namespace reg = plat::reg;

namespace {

using fuzzcheck::Check;

constexpr const char* kNames[] = {
    // common
    "", "Uses", "Port", "Protocol", "Baudrate", "Parity", "Address", "CommChannel", "flowBlocksize",
    "flowOffTimeout", "CommReadTotalTimeoutConstant", "CommWriteTotalTimeoutConstant", "ErrorDelay", "UsbType",
    "CapPowerReporting", "singleDevice", "DeviceDescription", "MinClaimTimeoutValue", "USBAccept", "UseUSM",
    "SlpPaperStatusBits",
    // drawer
    "BeepAtPrinter", "CashDrawer_Open", "CmdLine", "ConnectedPrinterType", "DisableImmediatePoll",
    "DriverOpenName", "EmulatorTest", "PollInterval", "Position", "PulseOffTime", "PulseOnTime", "StatusDelay",
    "StatusLine",
    // MICR
    "AllowPartialData", "MICRPartRemoval", "MICRType", "UseKrvMICRStatusCodes", "UseNewParse1", "CmdInitiateMicr",
    "CmdOpenSlipJaws",
    // check scanner
    "CapConcurrentMICR", "CapMICRDevice", "CapValidationDevice", "CheckScannerCapColor", "CheckScannerEntryPoint",
    "CheckScannerIPAddress", "CheckScannerIPBlockSize", "CheckScannerIsServer", "CheckScannerIsSingleChannel",
    "CheckScannerPort", "CheckScannerRotate", "CheckScannerScanEjectAction", "CheckScannerScanTimeout",
    "CheckScannerSides", "CheckScannerType", "ConnectionTimeout", "SlpTopStatusBits",
    // the printer the devices use
    "PrinterType", "HasScanner", "CheckedForScanner",
};
constexpr const char* kClasses[] = {"CashDrawer", "MICR", "CheckScanner"};
constexpr const char* kRoot = "SOFTWARE\\OLEforRetail\\ServiceOPOS";

// What the devices answer: one byte for each write, from the input, while it lasts.
struct Answers {
    std::string bytes;
    size_t at = 0;
};

Answers& TheAnswers()
{
    static Answers answers;
    return answers;
}

struct World {
    krvtest::JumpClock clock; // sleeps and read waits take no time
    plat::ScopedClock scoped{clock};
    World()
    {
        UseOwnStore("device_entries");
        // every port is a fake: an entry never reaches a real device
        plat::SetSerialOpenHook([](const std::string&) -> std::shared_ptr<plat::SerialPort> {
            auto port = std::make_shared<plat::FakeSerialPort>();
            port->SetModemStatus(plat::MS_CTS_ON | plat::MS_DSR_ON);
            port->SetResponder([](std::span<const uint8_t>) -> std::vector<uint8_t> {
                Answers& a = TheAnswers();
                if (a.at >= a.bytes.size())
                    return {};
                return {static_cast<uint8_t>(a.bytes[a.at++])};
            });
            return port;
        });
    }
};

void ProgIdLookup(const uint8_t* data, size_t size)
{
    // the rest: [ProgID length][ProgID][class id text]
    if (size < 1)
        return;
    const size_t n = std::min<size_t>(data[0], size - 1);
    const std::string progId(reinterpret_cast<const char*>(data + 1), n);
    const std::string clsidText(reinterpret_cast<const char*>(data + 1 + n), size - 1 - n);
    reg::HKey key = 0;
    if (!progId.empty() && progId.find('\\') == std::string::npos &&
        reg::CreateKey(reg::kClassesRoot, progId + "\\CLSID", &key) == reg::kOk) {
        reg::SetString(key, "", clsidText);
        reg::CloseKey(key);
    }
    plat::CLSID clsid;
    const plat::HRESULT hr = plat::CLSIDFromProgID(progId, &clsid);
    if (plat::Failed(hr))
        return;
    const auto again = plat::ParseGuid(plat::FormatGuid(clsid));
    Check(again && plat::FormatGuid(*again) == plat::FormatGuid(clsid), "a class id that does not read back");
    std::string path;
    (void)plat::InprocServerPath(clsid, &path);
}

void ProgIdLookupAndForget(const uint8_t* data, size_t size)
{
    ProgIdLookup(data, size);
    if (size >= 1) {
        const std::string progId(reinterpret_cast<const char*>(data + 1), std::min<size_t>(data[0], size - 1));
        if (!progId.empty() && progId.find('\\') == std::string::npos)
            reg::DeleteTree(reg::kClassesRoot, progId);
    }
}

bool fuzzResult(int32_t rc)
{
    return rc == OPOS_SUCCESS || (rc >= OPOS_E_CLOSED && rc <= OPOS_E_EXTENDED);
}

template <class Service>
void OpenAndClose(const std::string& cls, uint8_t flags, const std::string& text)
{
    Service service(nullptr);
    const int32_t rc = service.OpenService(cls.c_str(), "Fuzz");
    Check(rc == OPOS_SUCCESS || rc == OPOS_E_NOSERVICE || rc == OPOS_E_ILLEGAL || rc == OPOS_E_NOEXIST ||
              rc == OPOS_E_FAILURE || rc == OPOS_E_NOHARDWARE,
          "an undocumented result");
    if (rc != OPOS_SUCCESS) {
        Check(service.State.load() == OPOS_S_CLOSED, "a failed open left the object open");
        return;
    }
    Check(service.State.load() == OPOS_S_IDLE, "open but not idle");
    // the status bytes (and the MICR's fitted answer) from the rest of the input
    TheAnswers() = Answers{text, 0};
    if constexpr (std::is_same_v<Service, SO_DrawerDevice>) {
        if (service.OpenCom(service.CommChannel) == 1) {
            service.bComOpened = 1;
            for (size_t k = 0; k < std::min<size_t>(text.size(), 8); ++k) {
                const int32_t value = service.GetStatus(false);
                Check(value >= 0 && value <= 255, "a drawer status beyond a byte");
                service.ReceiveStatus(value);
                Check(service.DrawerOpened.load() == 0 || service.DrawerOpened.load() == 1, "DrawerOpened not 0 or 1");
            }
            service.CloseCom(service.CommChannel);
            service.bComOpened = 0;
        }
    }
    if constexpr (std::is_same_v<Service, SO_MICRDevice>) {
        if (service.OpenCom(service.CommChannel) == 1) {
            uint8_t status = 0;
            const int32_t rc = service.GetStatus(&status);
            Check(rc == OPOS_SUCCESS || (rc == OPOS_E_FAILURE && status == 0), "MICR status");
            service.Claimed = 1;
            service.SetPropertyNumber(PIDX_DeviceEnabled, 1);
            Check(fuzzResult(service.ResultCode.load()), "MICR enable: an undocumented result");
            service.SetPropertyNumber(PIDX_DeviceEnabled, 0);
            service.Claimed = 0;
            service.CloseCom(service.CommChannel);
        }
        TheAnswers() = Answers{};
        service.BinaryConversion = (flags >> 1) % 3;
        std::string buffer = text;
        int32_t pData = 0;
        int32_t length = static_cast<int32_t>(buffer.size());
        const int32_t dio = service.DirectIO(1000, &pData, buffer.empty() ? nullptr : buffer.data(), &length);
        Check(dio == OPOS_SUCCESS || dio == OPOS_E_FAILURE || dio == OPOS_E_NOTCLAIMED || dio == OPOS_E_ILLEGAL,
              "MICR DirectIO 1000: an undocumented result");
    }
    TheAnswers() = Answers{};
    Check(service.Close() == OPOS_SUCCESS, "close failed");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static World world;
    const uint8_t what = data[0] % 4;
    const uint8_t flags = data[1];
    size_t pos = 2;
    reg::DeleteTree(reg::kLocalMachine, "SOFTWARE\\OLEforRetail");
    if (what == 3) {
        ProgIdLookupAndForget(data + pos, size - pos);
        return 0;
    }

    const std::string cls = kClasses[what];
    const std::string devicePath = std::string(kRoot) + "\\" + cls + "\\Fuzz";
    const std::string printerPath = std::string(kRoot) + "\\POSPrinter\\FuzzPrinter";
    reg::HKey device = 0, printer = 0;
    Check(reg::CreateKey(reg::kLocalMachine, devicePath, &device) == reg::kOk, "device key");
    Check(reg::CreateKey(reg::kLocalMachine, printerPath, &printer) == reg::kOk, "printer key");
    reg::SetString(printer, "Protocol", "DTR");
    reg::SetString(printer, "Port", "COM3");
    reg::SetString(printer, "Baudrate", "19200");
    reg::SetString(printer, "Parity", "NONE");
    reg::SetString(printer, "PrinterType", "12");
    if (!(flags & 1))
        reg::SetString(device, "Uses", "POSPrinter\\FuzzPrinter");

    // the records go into the device's entry, or (bit 5) the printer's
    pos = ReadValueRecords(data, size, pos, kNames, 16, [device, printer](const ValueRecord& r) {
        reg::SetValue((r.sel & 0x20) ? printer : device, r.name, r.type, r.bytes.data(),
                      static_cast<uint32_t>(r.bytes.size()));
    });
    reg::CloseKey(device);
    reg::CloseKey(printer);
    const std::string text(reinterpret_cast<const char*>(data + pos), size - pos);

    switch (what) {
    case 0: OpenAndClose<SO_DrawerDevice>(cls, flags, text); break;
    case 1: OpenAndClose<SO_MICRDevice>(cls, flags, text); break;
    default: OpenAndClose<SO_ScannerDevice>(cls, flags, text); break;
    }
    return 0;
}
