// The escape-sequence translation and Validate on arbitrary print data and printer profiles (type,
// station, character set, capabilities, pending changes): they end, read nothing outside the data,
// their output is bounded, and the simulator's decoder of that printer type takes all of it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "DevPrt/SO_PrinterDevice.h"
#include "fuzz/check.h"
#include "sim/commands.h"

namespace {

using fuzzcheck::Check;

constexpr int32_t kTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 43, 44};
constexpr int32_t kSets[] = {437, 850, 858, 998, 999, 997, 932, 1252, 1256, 101, 198};
constexpr int32_t kStations[] = {1, 2, 4, 3};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6)
        return 0;
    SO_PrinterDevice p{nullptr};
    const int32_t type = kTypes[data[0] % std::size(kTypes)];
    const int32_t station = kStations[data[1] % std::size(kStations)];
    const uint8_t caps = data[2];
    const uint8_t flags = data[3];
    p.m_myPrinter_type = type;
    p.CharacterSet = kSets[data[4] % std::size(kSets)];
    p.m_Renderer.m_myRegCharSet = kSets[data[5] % std::size(kSets)];
    p.m_myPrintStation = station;
    p.m_myStation = (flags & 0x01) ? kStationSlip : kStationReceipt;
    for (auto* c : {&p.CapRecPresent, &p.CapSlpPresent, &p.CapJrnPresent, &p.CapRecBold, &p.CapRecDwide,
                    &p.CapRecDhigh, &p.CapRecDwideDhigh, &p.CapRecPapercut})
        *c = (caps & 0x01) || c == &p.CapRecPresent ? 1 : (caps >> 1) & 1;
    p.CapRecUnderline = (caps >> 2) & 1;
    p.CapRecItalic = (caps >> 3) & 1;
    p.m_bRecBitmapSupported = (caps >> 4) & 1;
    p.m_Renderer.m_RamBitmap[0] = {0x1D, 0x2A, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
    p.m_Renderer.m_TopLogo = {0x1B, 0x7C, 0x74, 0x4C, 'x'};
    p.m_BestFitCP1252 = (flags >> 1) & 1;
    p.m_bISZQ7X = (flags >> 2) & 1;
    p.m_tbLargeSize = (flags >> 3) & 3;
    p.m_merkRotate = (flags & 0x20) ? 1 : 0;
    p.m_Renderer.RecLCharsChanged = (flags >> 6) & 1;
    p.m_Renderer.m_mySlpLCharsChanged = (flags >> 7) & 1;
    p.RecLineChars = 44;
    p.SlpLineChars = 66;
    p.m_Renderer.m_AppliedSlpLineChars = 66;
    p.MapMode = 1;
    p.RecLinesToPaperCut = 5;

    const uint8_t* text = data + 6;
    const size_t n = size - 6;
    std::vector<uint8_t> out;
    int32_t extra = 0;
    p.ChangeESC(station, text, n, out, extra);
    // glyphs, character set and station changes, then per input byte at most a 65535-line feed
    Check(out.size() <= 4096 + n * 1024);
    // the decoder of the type takes every byte: the items tile the output
    size_t covered = 0;
    for (const auto& item : sim::DecodeAll(out, sim::PrinterCommands(type))) {
        Check(item.offset == covered);
        covered += item.bytes.size();
    }
    Check(covered == out.size());
    const int32_t verdict = p.Validate(text, n, station);
    Check(verdict == 0 || verdict == 106 || verdict == 111);
    return 0;
}
