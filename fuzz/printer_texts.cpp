// Texts an application hands the printer and the lists of its device entry, on arbitrary bytes:
// UpdateStatistics' "name=value" pairs (with each value's counter text) and ResetStatistics' names,
// PageModePrintArea's "x,y,dx,dy", and the character-set, line-character and rotation lists behind
// the setters of CharacterSet, RecLineChars, SlpLineChars, JrnLineChars and RotateSpecial.
// Input: [type][what][value][text length][text][answers of the printer, as fuzz/fake_printer.h].
// Every call answers a documented result; an accepted value is one the list holds (RecLineChars
// takes the nearest one, and refuses where the list holds no number); an accepted area lies on the page.
#include "DevPrt/PrtPropertyIndex.h"
#include "fuzz/fake_printer.h"

#include <sstream>
#include <string>

using fuzzprinter::Check;

namespace {

bool ListHolds(const std::string& list, int32_t value)
{
    std::string text = list;
    for (char& c : text)
        if (c == ',')
            c = ' ';
    std::istringstream in(text);
    int64_t n = 0;
    while (in >> n)
        if (n == value)
            return true;
    return false;
}

// A property set as the application sets it; its result.
int32_t Set(SO_PrinterDevice& p, int32_t index, int32_t value)
{
    p.SetPropertyNumber(index, value);
    return p.ResultCode.load();
}

constexpr int32_t kValues[] = {437, 999, 1252, 101, 932, 42, 44, 56, 33, 35, 0, -1, 257, 258, 259, 2147483647};
constexpr int32_t kRotations[] = {257, 258, 259, 0, 1};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    auto& world = fuzzprinter::TheWorld("printer_texts");
    const int32_t type = fuzzprinter::kTypes[data[0] % std::size(fuzzprinter::kTypes)];
    const uint8_t what = data[1];
    const int32_t value = kValues[data[2] % std::size(kValues)];
    const size_t length = std::min<size_t>(data[3], size - 4);
    const std::string text(reinterpret_cast<const char*>(data + 4), length);
    fuzzprinter::Printer printer(world, type, std::span<const uint8_t>(data + 4 + length, data + size));
    SO_PrinterDevice& p = printer.p;

    int32_t rc = OPOS_SUCCESS;
    switch (what % 8) {
    case 0:
        rc = p.UpdateTallies(text.c_str(), (what >> 3) & 1);
        break;
    case 1:
        rc = p.ResetTallies(text.c_str(), (what >> 3) & 1);
        break;
    case 2: {
        p.m_myPageModeControl = 1;
        p.PageModeStation = (what & 0x08) ? kStationSlip : kStationReceipt;
        p.m_MaxStationPageWidth = 576;
        p.m_MaxStationPageHeight = 2000;
        p.MapMode = 1 + (what >> 4) % 4;
        rc = p.SetPageModePrintArea(text.c_str());
        if (rc == OPOS_SUCCESS) {
            const auto area = p.m_PageModePrintRect;
            Check(area.x >= 0 && area.y >= 0 && area.dx >= 0 && area.dy >= 0 &&
                      int64_t{area.x} + area.dx <= p.m_MaxStationPageWidth &&
                      int64_t{area.y} + area.dy <= p.m_MaxStationPageHeight,
                  "an area off the page");
        }
        break;
    }
    case 3: {
        p.CharacterSetList = text;
        const int32_t before = p.CharacterSet.load();
        const int32_t asked = value == 1252 ? 999 : value;
        rc = Set(p, prtidx::kCharacterSet, value);
        if (rc == OPOS_SUCCESS)
            Check(asked == before || ListHolds(text, asked), "a character set off the list");
        break;
    }
    case 4: {
        p.RecLineCharsList = text;
        rc = Set(p, prtidx::kRecLineChars, value);
        if (!p.NearestListValue(text, value))
            Check(rc == OPOS_E_ILLEGAL, "receipt characters with no list value");
        break;
    }
    case 5:
    case 6: {
        const int32_t station = what % 8 == 5 ? kStationSlip : kStationJournal;
        (station == kStationSlip ? p.SlpLineCharsList : p.JrnLineCharsList) = text;
        rc = Set(p, station == kStationSlip ? prtidx::kSlpLineChars : prtidx::kJrnLineChars, value);
        if (rc == OPOS_SUCCESS)
            Check(ListHolds(text, value), "station characters off the list");
        break;
    }
    default:
        p.RecBarCodeRotationList = text;
        rc = Set(p, prtidx::kRotateSpecial, kRotations[data[2] % std::size(kRotations)]);
        break;
    }
    Check(fuzzprinter::Documented(rc), "an undocumented result");
    return 0;
}
