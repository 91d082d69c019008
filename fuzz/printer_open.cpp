// The printer's open against entries an installer, an administrator or a damaged store could leave:
// the input picks the printer type, whether the entry exists and a list of values (name, registry
// type, bytes, optionally repeated into a long text) written into the entry or its "GenericStation"
// key. The open must answer one of its documented results, leave an open printer with accepted line
// counts and bounded values, leave a failed one closed and out of pPrtSO, and close again.
#include "DevPrt/SO_PrinterDevice.h"
#include "comm/nexus.h"
#include "comm/service_pointer.h"
#include "core/opos.h"
#include "fuzz/own_store.h"
#include "platform/registry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include "fuzz/check.h"

namespace reg = plat::reg;

namespace {

// Byte 0 modulo 17 picks an entry, so byte 20 gives index 3, type 3. The chosen number is written
// into the entry as text, -1 as "-1".
constexpr int32_t kTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 43, 44, 13, -1};
// A record's name byte, modulo the size of this table, picks the name, so inserting or reordering
// entries changes what saved inputs mean. PrinterType, Protocol, Port, Baudrate, Parity and the
// empty name are also written by the target itself, which lets a record replace their good values.
constexpr const char* kNames[] = {
    "CommChannel",
    "MinClaimTimeoutValue",
    "ISZQ7X",
    "HasScanner",
    "PrinterType",
    "DefaultCodePage",
    "Emulation",
    "Code128CheckIncl",
    "Code128Parse",
    "Code128Parse18",
    "Code128DefaultStart",
    "BestFitCP1252",
    "CCFlag",
    "DeviceDescription",
    "CommTimeout",
    "RetryTimeout",
    "WatchTime",
    "FeedBeforeCut",
    "SlipEmptyDelay",
    "tbLargeSize",
    "ReceiptLineChars",
    "SlipLineChars",
    "JournalLineChars",
    "SlipFull",
    "SlipBothSides",
    "Country",
    "singleDevice",
    "improvedPrintBitmap",
    "USBAccept",
    "RecLinesBeforePaperCut",
    "QRBarcodeErrorCorrectionLevel",
    "DefaultBitmapAlignment",
    "Code93ssSuppress",
    "OptionCancelCutOnZero",
    "tbCodePages",
    "AutoLF",
    "UseUSM",
    "BatchWaitOption",
    "BatchStatusHeatbeat",
    "CapMapCharacterSet",
    "RealTimeCommands",
    "CapCoverSensor",
    "CapRecNearEndSensor",
    "CapRecPapercut",
    "Code128",
    "Code93",
    "PDF417",
    "EAN128",
    "DownloadedBitImageDensity",
    "CharacterSetList",
    "RecLineCharsList",
    "SlpLineCharsList",
    "JrnLineCharsList",
    "ZQ71EmulatingZQ72",
    "NCR_Compatible",
    "SlipPaperStatusBits",
    "WaitDoc",
    "WaitDocStart",
    "SlipAutoPosition",
    "BarCodeRatio",
    "LoadBitmapsToFlash",
    "CapRec2Color",
    "SlipJrnConcurrent",
    "KRVPrintZone",
    "StopPrintOnPaperLow",
    "KRVPaperCategoryM",
    "KRVPaperFormVersionN",
    "ZQ68EmulatingZQ62",
    "TopOfSlipPosition",
    "BeginInsertionTimeout",
    "BeginRemovalTimeout",
    "CmdOpenSlipJaws",
    "CmdSelectReceiptPaper",
    "CmdSelectSlipPaper",
    "CmdSelectJrnSlipPaper",
    "Protocol",
    "Port",
    "Baudrate",
    "Parity",
    "flowBlocksize",
    "DotsPerLinespace",
    "DotWidth_Mm",
    "SidewaysMaxLines",
    "",
    "Uses",
};

using fuzzcheck::Check;

bool Accepted(int32_t chars, std::initializer_list<int32_t> counts)
{
    return std::find(counts.begin(), counts.end(), chars) != counts.end();
}

} // namespace

// Input: [type][flags][value records]. Flags bit 0 leaves the entry out, and the records then go
// unread; bit 1 adds an Emulation value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // Must come before any registry call: it points the store at the run's folder, and the
    // DeleteTree below would otherwise work on whatever store the process had.
    UseOwnStore("prtopen");
    const int32_t type = kTypes[data[0] % std::size(kTypes)];
    const uint8_t flags = data[1];

    const char* path = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\Fuzz";
    // The store outlives one input, so values left by the previous one would make the result
    // depend on the order of inputs.
    reg::DeleteTree(reg::kLocalMachine, "SOFTWARE\\OLEforRetail");
    if (!(flags & 1)) {
        reg::HKey device = 0;
        Check(reg::CreateKey(reg::kLocalMachine, path, &device) == reg::kOk, "device key");
        // A plausible entry goes in first, so that an input with few or no records still has the
        // basic settings; the records come later and may overwrite them.
        reg::SetString(device, "", "KRV_OPOS.POSPrinter");
        reg::SetString(device, "Protocol", "DTR");
        reg::SetString(device, "Port", "COM3");
        reg::SetString(device, "Baudrate", "19200");
        reg::SetString(device, "Parity", "NONE");
        reg::SetString(device, "PrinterType", std::to_string(type));
        if (flags & 2)
            reg::SetString(device, "Emulation", "2.1");

        // Records start after the two leading bytes. For example 02 22 01 07 is the name at index
        // 2, the GenericStation key (0x20), a DWORD (2) and one byte, padded to 07 00 00 00.
        ReadValueRecords(data, size, 2, kNames, 16, [device](const ValueRecord& r) {
            reg::HKey key = device;
            reg::HKey generic = 0;
            // Without bit 5, or if the subkey cannot be made, the value lands in the device key
            // and generic stays 0, so there is nothing to close.
            if ((r.sel & 0x20) && reg::CreateKey(device, "GenericStation", &generic) == reg::kOk)
                key = generic;
            reg::SetValue(key, r.name, r.type, r.bytes.data(), static_cast<uint32_t>(r.bytes.size()));
            if (generic)
                reg::CloseKey(generic);
        });
        reg::CloseKey(device);
    }

    auto trace = std::make_shared<COposTrace>();
    SO_PrinterDevice p(trace);
    // The two names are the last two parts of the path above; they have to change together.
    const int32_t rc = p.OpenService("POSPrinter", "Fuzz");
    Check(rc == OPOS_SUCCESS || rc == OPOS_E_NOSERVICE || rc == OPOS_E_ILLEGAL || rc == OPOS_E_NOEXIST,
          "an undocumented result");
    Check(p.ResultCode.load() == rc, "ResultCode differs from the result");
    if (rc != OPOS_SUCCESS) {
        Check(p.State.load() == OPOS_S_CLOSED, "a failed open left the object open");
        Check(!p.m_hClaimSemaphore, "a failed open kept the claim semaphore");
        // The printer is a local that dies on return, so a pointer kept here or in the nexus would
        // dangle into the next input.
        Check(pPrtSO.Peek() == nullptr, "a failed open set pPrtSO");
        Check(!GetNexus().IsRegistered(&p), "a failed open stayed registered");
        return 0;
    }
    Check(p.State.load() == OPOS_S_IDLE, "open but not idle");
    Check(pPrtSO.Peek() == &p, "open but not pPrtSO");
    Check(p.CommChannel >= 0 && p.CommChannel < kMaxCommChannels, "channel out of range");
    Check(p.SingleDeviceOption == 0 || p.SingleDeviceOption == 1, "single-device option");
    Check(p.RecLinesBeforePaperCut >= 0 && p.RecLinesBeforePaperCut <= 32, "lines before cut");
    Check(p.m_QRBarcodeErrorCorrectionLevel >= 0 && p.m_QRBarcodeErrorCorrectionLevel <= 3, "QR level");
    // Repeated texts can exceed these limits: 47 bytes repeat 24 times to 1128, the first length
    // not below 1100.
    Check(p.DeviceDescription.size() <= 159, "description longer than its field");
    Check(p.m_Emulation.size() <= 79 && p.m_CountryText.size() <= 79, "short text longer than its field");
    Check(p.RecLineCharsList.size() <= 1023 && p.SlpLineCharsList.size() <= 1023 &&
              p.JrnLineCharsList.size() <= 1023,
          "list longer than its field");
    Check(p.CharacterSetList.size() <= 2 * 1023 + 2, "character set list");
    Check(p.m_CmdSelectSlipPaper.size() <= 64 && p.m_CmdOpenSlipJaws.size() <= 64, "command too long");
    Check(p.m_RecLineDots > 0, "no receipt width");
    // Switches on the type the open settled on, not on the one picked above, because a record may
    // have replaced PrinterType.
    switch (p.m_myPrinter_type) {
    case 2:
        Check(Accepted(p.m_ReceiptLineChars, {42, 56}), "receipt count");
        break;
    case 7:
        // For this type the slip and journal counts must also equal the receipt's.
        Check(Accepted(p.m_ReceiptLineChars, {33, 35, 42}) && p.m_SlipLineChars == p.m_ReceiptLineChars &&
                  p.m_JournalLineChars == p.m_ReceiptLineChars,
              "type 7 counts");
        break;
    case 8:
        Check(Accepted(p.m_ReceiptLineChars, {33, 35}), "receipt count");
        break;
    default:
        Check(Accepted(p.m_ReceiptLineChars, {44, 56}), "receipt count");
        break;
    }
    Check(p.Close() == OPOS_SUCCESS, "close failed");
    // Checked while the printer still exists, since both must have let go of it before it is
    // destroyed.
    Check(pPrtSO.Peek() == nullptr && !GetNexus().IsRegistered(&p), "close left a pointer behind");
    return 0;
}
