// A bitmap file of arbitrary bytes on its way to the printer: PrintBitmap as bands, rotated (a
// RotatePrint of bitmaps before it), through the printer's RAM (the improved bitmap printing) or
// inside a page; SetBitmap into a slot and PrintMemoryBitmap of it; and a TIFF through tif2bmp first.
// The file is written into the run's folder. Input: [type][flags][width: 2 bytes][alignment]
// [answers length][answers, as fuzz/fake_printer.h][file]. Flags: bit 0 the RAM path, bit 1
// rotated, bit 2 the slip, bits 3-4 the way (PrintBitmap, SetBitmap and print, page mode, TIFF),
// bits 5-6 the rotation. Every call answers a documented result.
#include "tools/image/image_file.h"
#include "fuzz/fake_printer.h"
#include "fuzz/quiet_stdout.h"

#include <cstdio>
#include <string>

using fuzzprinter::Check;

namespace {

constexpr int32_t kAlignments[] = {-1, -2, -3, 0, 10, 100000};
constexpr int32_t kRotations[] = {257 | 0x2000, 258 | 0x2000, 259 | 0x2000, 257};

void Expect(int32_t rc)
{
    Check(fuzzprinter::Documented(rc), "an undocumented result");
}

bool Write(const std::string& name, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6)
        return 0;
    auto& world = fuzzprinter::TheWorld("bitmap_file");
    const int32_t type = fuzzprinter::kTypes[data[0] % std::size(fuzzprinter::kTypes)];
    const uint8_t flags = data[1];
    const int32_t width = static_cast<int16_t>(data[2] | (data[3] << 8));
    const int32_t alignment = kAlignments[data[4] % std::size(kAlignments)];
    const size_t answers = std::min<size_t>(data[5], size - 6);
    const uint8_t* file = data + 6 + answers;
    const size_t fileSize = size - 6 - answers;

    const std::string folder = fuzzrun::Folder("bitmap_file");
    const std::string bmp = folder + "/image.bmp", tif = folder + "/image.tif";
    const int way = (flags >> 3) & 3;
    if (way == 3) {
        if (!Write(tif, file, fileSize))
            return 0;
        char prog[] = "tif2bmp";
        std::string in = tif, out = bmp;
        char* argv[] = {prog, in.data(), out.data(), nullptr};
        const int rc = tif2bmp(3, argv);
        Check(rc >= -1 && rc <= 2, "tif2bmp: an undocumented result");
        std::remove(tif.c_str());
        if (rc != 0)
            return 0;
    } else if (!Write(bmp, file, fileSize)) {
        return 0;
    }

    {
        fuzzprinter::Printer printer(world, type, std::span<const uint8_t>(data + 6, answers));
        SO_PrinterDevice& p = printer.p;
        p.m_improvedPrintBitmap = flags & 1;
        p.CapRecBitmap = p.CapSlpBitmap = 1;
        p.CapRecRight90 = p.CapRecLeft90 = p.CapRecRotate180 = 1;
        p.CapSlpRight90 = p.CapSlpLeft90 = p.CapSlpRotate180 = 1;
        p.PageModeDescriptor = 3;
        p.PageModePrintDirection = 1;
        p.MapMode = 1;
        const int32_t station = (flags & 4) ? kStationSlip : kStationReceipt;
        const int32_t rotation = kRotations[(flags >> 5) & 3];
        if (flags & 2)
            Expect(p.RotatePrint(station, rotation));
        switch (way) {
        case 1:
            Expect(p.SetBitmap(1 + data[4] % 20, station, bmp.c_str(), width, alignment));
            Expect(p.PrintNormal(station, "\x1B|1B", 4));
            break;
        case 2:
            Expect(p.SetPageModeStation(station));
            Expect(p.PageModePrint(1));
            Expect(p.PrintBitmap(station, bmp.c_str(), width, alignment));
            Expect(p.PageModePrint(3));
            break;
        default:
            Expect(p.PrintBitmap(station, bmp.c_str(), width, alignment));
            break;
        }
        if (flags & 2)
            Expect(p.RotatePrint(station, 1));
    }
    std::remove(bmp.c_str());
    return 0;
}
