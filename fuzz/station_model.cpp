// Station models from registry values an installer or a user could leave: the input picks the printer
// type, the two-colour flag, the character counts, whether a "GenericStation" key exists, and a list
// of values (name, registry type, bytes) written into the station keys and their font subkeys. The
// open's reading of the models must take every value without undefined behaviour, leave every real
// finite and every dot size above 0 or at 0 (no model), and keep the map-mode conversion and the
// enabled-state values defined.
#include "DevPrt/SO_PrinterDevice.h"
#include "core/opos.h"
#include "fuzz/own_store.h"
#include "platform/registry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include "fuzz/check.h"

namespace reg = plat::reg;

namespace {

constexpr int32_t kTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 43, 44, 13, -1};
constexpr int32_t kLineChars[] = {33, 35, 42, 44, 56, 0, 40};
constexpr const char* kNames[] = {
    "PrintTimeChar",        "PrintTimeNewline", "DotsHoriz",         "DownloadByteLimit",
    "DownloadVerticalDotLimit", "SidewaysMaxChars", "SidewaysMaxLines", "DotsPerPrinthead",
    "BitImageMode",         "DotHeight_Mm",     "DotWidth_Mm",       "DotHeight1000th_inch",
    "DotWidth1000th_inch",  "DotsPerLinespace", "DotsPerCharHeight", "BasicPrinterUnitsPerDot",
    "CmdSetAbsStartPos",    "SidewaysLineFeedUnits",
};
constexpr const char* kStationKeys[] = {"Journal", "Receipt", "Slip", "GenericStation"};
constexpr const char* kFontKeys[] = {"", "\\Normal", "\\Compressed"};

using fuzzcheck::Check;

void CheckModel(const StationModel& m)
{
    const double reals[] = {m.DotHeight_Mm, m.DotWidth_Mm, m.DotHeight1000th_inch, m.DotWidth1000th_inch,
                            m.DotsPerLinespace, m.DotsPerCharHeight, m.BasicPrinterUnitsPerDot};
    for (double v : reals)
        Check(std::isfinite(v) && v >= 0, "a real is not finite or below 0");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    UseOwnStore("station");
    const int32_t type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    const int32_t twoColor = static_cast<int8_t>(data[1]) % 4;
    const int32_t lineChars = kLineChars[data[2] % (sizeof kLineChars / sizeof kLineChars[0])];
    const uint8_t flags = data[3];
    size_t pos = 4;

    const char* path = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\Fuzz";
    reg::DeleteTree(reg::kLocalMachine, path);
    reg::HKey device = 0;
    Check(reg::CreateKey(reg::kLocalMachine, path, &device) == reg::kOk, "device key");

    // records: [name][registry type and key][length][bytes], at most 12 of them
    for (int n = 0; n < 12 && pos + 3 <= size; ++n) {
        const char* name = kNames[data[pos] % (sizeof kNames / sizeof kNames[0])];
        const uint8_t sel = data[pos + 1];
        size_t len = data[pos + 2] % 40;
        pos += 3;
        len = std::min(len, size - pos);
        std::string key = kStationKeys[(sel >> 2) % 4];
        key += kFontKeys[(sel >> 4) % 3];
        reg::HKey k = 0;
        if (reg::CreateKey(device, key, &k) == reg::kOk) {
            const uint32_t types[] = {reg::kTypeString, reg::kTypeDword, reg::kTypeBinary, reg::kTypeString};
            std::string bytes(reinterpret_cast<const char*>(data + pos), len);
            reg::SetValue(k, name, types[sel & 3], bytes.data(), static_cast<uint32_t>(bytes.size()));
            reg::CloseKey(k);
        }
        pos += len;
    }
    if (!(flags & 1))
        reg::DeleteTree(device, "GenericStation");

    auto trace = std::make_shared<COposTrace>();
    SO_PrinterDevice p(trace);
    p.m_myPrinter_type = type;
    p.m_bTorvanePlatform = (flags & 2) ? 1 : 0;
    p.SetOpenProperty();
    if (type == 7)
        p.CapJrnPresent = 1;
    p.CapRec2Color = twoColor;
    p.m_ReceiptLineChars = lineChars;
    p.m_SlipLineChars = (flags & 4) ? lineChars : 33;
    p.m_JournalLineChars = lineChars;
    p.m_PrintZone = (flags >> 3) & 3;
    const int32_t rc = p.ReadStationModels(device);
    Check(rc == OPOS_SUCCESS || (rc == OPOS_E_ILLEGAL && type == 7), "unexpected result");

    for (const StationModel* m : {&p.JournalModel(), &p.ReceiptModel(), &p.SlipModel()}) {
        CheckModel(*m);
        Check(m->DotWidth_Mm > 0 || m->DotWidth_Mm == 0, "dot width");
    }
    for (int32_t mapMode = 0; mapMode <= 5; ++mapMode) {
        p.MapMode = mapMode;
        for (int32_t station : {0, 1, 2, 4}) {
            p.m_myStation = station;
            for (int32_t value : {0, 1, -1, 1440, 2147483647, -2147483647 - 1}) {
                volatile int32_t dots = p.MapModeToDots(value, true);
                dots = p.MapModeToDots(value, false);
                (void)dots;
            }
        }
    }
    p.RecLinesBeforePaperCut = data[1] % 33;
    p.SetEnableProperty();

    // the model readers on their own, with any station number
    StationModel direct;
    direct.TwoColor = twoColor;
    direct.ReadPrinterModel(device, static_cast<int8_t>(data[2]) % 5, type, (flags & 0x20) != 0, data[3] % 10,
                            trace.get());
    CheckModel(direct);
    reg::CloseKey(device);
    return 0;
}
