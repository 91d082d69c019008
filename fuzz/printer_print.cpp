// Print data through page mode, rotated printing and transactions, in any order: PrintNormal and
// PrintImmediate of arbitrary data (escape sequences included), RotatePrint's rotations, page mode's
// station, area and controls, TransactionPrint, on every printer type, with the printer's answers
// from the input. Input: [type][flags][operation count][operations: what, argument, length, data]
// [answers, as fuzz/fake_printer.h]. Every call answers a documented result; at the end a normal
// RotatePrint and a page-mode cancel leave neither rotation nor page mode behind.
#include "fuzz/fake_printer.h"

#include <string>

using fuzzprinter::Check;

namespace {

constexpr int32_t kStations[] = {kStationReceipt, kStationSlip, kStationJournal, 0, 3};
constexpr int32_t kRotations[] = {1, 257, 258, 259, 257 | 0x1000, 258 | 0x2000, 259 | 0x1000, 0x1000, 0};
constexpr int32_t kPageControls[] = {1, 2, 3, 4, 0, 5};
constexpr int32_t kTransactionControls[] = {11, 12, 0};

void Expect(int32_t rc)
{
    Check(fuzzprinter::Documented(rc), "an undocumented result");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    auto& world = fuzzprinter::TheWorld("printer_print");
    const int32_t type = fuzzprinter::kTypes[data[0] % std::size(fuzzprinter::kTypes)];
    const uint8_t flags = data[1];
    const size_t ops = data[2] % 12;
    size_t at = 3;
    struct Op {
        uint8_t what, arg;
        std::string text;
    };
    std::vector<Op> list;
    for (size_t i = 0; i < ops && at + 3 <= size; ++i) {
        const size_t n = std::min<size_t>(data[at + 2], size - at - 3);
        list.push_back({data[at], data[at + 1], std::string(reinterpret_cast<const char*>(data + at + 3), n)});
        at += 3 + n;
    }
    fuzzprinter::Printer printer(world, type, std::span<const uint8_t>(data + at, data + size));
    SO_PrinterDevice& p = printer.p;
    for (auto* cap : {&p.CapRecBold, &p.CapSlpBold, &p.CapRecItalic, &p.CapRecUnderline, &p.CapRec2Color,
                      &p.CapRecDwide, &p.CapRecDhigh, &p.CapRecDwideDhigh, &p.CapRecPapercut, &p.CapRecRight90,
                      &p.CapRecLeft90, &p.CapRecRotate180, &p.CapSlpRight90, &p.CapSlpLeft90, &p.CapSlpRotate180,
                      &p.CapTransaction})
        *cap = 1;
    p.m_myPrintStation = kStationReceipt;
    p.CharacterSet = (flags & 1) ? 932 : 437;
    p.m_Renderer.m_myRegCharSet = 437;
    p.RecLineChars = p.m_ReceiptLineChars = p.m_Renderer.m_AppliedRecLineChars = 44;
    p.SlpLineChars = 66;
    p.RecLinesToPaperCut = 5;
    p.MapMode = 1 + (flags >> 1) % 4;
    p.m_bTorvanePlatform = (flags >> 3) & 1;
    p.PageModeDescriptor = 3;
    p.PageModePrintDirection = 1;
    p.RecSidewaysMaxChars = 42;
    for (StationModel* m : {&p.ReceiptModel(), &p.SlipModel(), &p.JournalModel()}) {
        m->BasicPrinterUnitsPerDot = 1;
        m->SidewaysMaxChars = 42;
        m->SidewaysMaxLines = 40;
    }

    for (const Op& op : list) {
        const int32_t station = kStations[op.arg % std::size(kStations)];
        const auto length = static_cast<int32_t>(op.text.size());
        switch (op.what % 7) {
        case 0: Expect(p.PrintNormal(station, op.text.c_str(), length)); break;
        case 1: Expect(p.PrintImmediate(station, op.text.c_str(), length)); break;
        case 2: Expect(p.RotatePrint(station, kRotations[op.arg / 5 % std::size(kRotations)])); break;
        case 3: Expect(p.SetPageModeStation(station)); break;
        case 4: Expect(p.SetPageModePrintArea(op.text.c_str())); break;
        case 5: Expect(p.PageModePrint(kPageControls[op.arg % std::size(kPageControls)])); break;
        default: Expect(p.TransactionPrint(station, kTransactionControls[op.arg / 5 % std::size(kTransactionControls)])); break;
        }
    }
    for (int32_t station : {kStationReceipt, kStationSlip})
        Expect(p.RotatePrint(station, 1));
    Expect(p.PageModePrint(4));
    Check(!p.m_myPageModeControl.load(), "page mode after a cancel");
    return 0;
}
