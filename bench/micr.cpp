// MICR code-line parsing and the tag scan of a scanned TIFF image in memory.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/micr_data.h"
#include "devices/tiff_directory.h"

namespace {

// Times two parts of cheque reading that need no device: parsing raw code lines and finding tags
// in a TIFF file. The parser takes the sample lines below in turn. The two TIFF benchmarks each
// build the same synthetic image before their timed loop, and check every result so that a failed
// lookup shows as an error and not as a fast time.
const char* const kLines[] = {
    "t123456789t 12345678o 1234",
    "o001234o 5t123456789t 1234567890o",
    "1234o t123456789t 5678o",
    "t123456789t1234o56789012o",
    "t123456789t 1234 5678901o",
    "t123456789t 1234-567890o",
    "t123456789t 12345678o a0000012345a",
    "o001234o t12345-678t 1234567o",
};

void BM_ParseMICRLine(benchmark::State& state)
{
    // The first key is the nine digits between the t's of the first seven lines; the last line has
    // a dash there and equals neither key.
    const CheckFormatMap formats{{"123456789", "XAAAAXXXXXXSS"}, {"987654321", "XAAAAAAAASSSS"}};
    size_t i = 0;
    for (auto _ : state) {
        const char* line = kLines[i++ % std::size(kLines)];
        CMICRData d;
        d.SetRawData(line, std::strlen(line));
        ParseMICRLine(d, formats);
        benchmark::DoNotOptimize(d);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseMICRLine);

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    // Put16 keeps just the low 16 bits, so v needs no mask: 0x00012345 is stored as 45 23 01 00.
    Put16(b, at, v);
    Put16(b, at + 2, v >> 16);
}

// A 1 MB little-endian image as a scanner sends it: the strip first, then two directories (front
// and back of the cheque), the second holding the MICR text.
std::vector<uint8_t> ScannedImage()
{
    const size_t size = 1 << 20;
    std::vector<uint8_t> b(size, 0x5A);
    b[0] = b[1] = 'I';
    Put16(b, 2, 42);
    const char text[] = "t123456789t 0123?5678o";
    const size_t textAt = size - 1024;
    std::memcpy(&b[textAt], text, sizeof text);
    const uint16_t tags[] = {254, 256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283, 296, 305};
    // The first directory takes 2 + 14 * 12 + 4 = 174 bytes, which fits in the 300 before the
    // second; more tags must not close that gap.
    size_t first = size - 900;
    size_t second = size - 600;
    Put32(b, 4, static_cast<uint32_t>(first));
    for (size_t d : {first, second}) {
        size_t count = std::size(tags) + (d == second ? 1 : 0);
        Put16(b, d, static_cast<uint32_t>(count));
        size_t p = d + 2;
        for (uint16_t tag : tags) {
            Put16(b, p, tag);
            Put16(b, p + 2, 3);
            Put32(b, p + 4, 1);
            Put32(b, p + 8, tag == 256 ? 1700 : tag == 257 ? 800 : 1);
            p += 12;
        }
        if (d == second) {
            Put16(b, p, TIFFTAG_MICR);
            Put16(b, p + 2, 2);
            Put32(b, p + 4, sizeof text);
            // The text is longer than the entry's four-byte value field, so the field holds its
            // offset instead.
            Put32(b, p + 8, static_cast<uint32_t>(textAt));
            p += 12;
        }
        // Offset of the next directory; 0 ends the chain, so a scan has to follow this link to
        // reach the MICR text.
        Put32(b, p, d == first ? static_cast<uint32_t>(second) : 0);
    }
    return b;
}

void BM_TiffMICRScan(benchmark::State& state)
{
    const std::vector<uint8_t> image = ScannedImage();
    for (auto _ : state) {
        std::unique_ptr<char[]> text;
        long length = 0;
        GetMICRString(image.data(), image.size(), text, length, nullptr);
        if (length != 25)
            state.SkipWithError("MICR text not found");
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_TiffMICRScan);

void BM_TiffSizeTags(benchmark::State& state)
{
    const std::vector<uint8_t> image = ScannedImage();
    for (auto _ : state) {
        uint32_t width = 0;
        uint32_t length = 0;
        GetTiffTagValue(image.data(), image.size(), TIFFTAG_ImageWidth, width, nullptr);
        GetTiffTagValue(image.data(), image.size(), TIFFTAG_ImageLength, length, nullptr);
        // Both directories carry the same sizes, so this holds whichever one the lookup reads.
        if (width != 1700 || length != 800)
            state.SkipWithError("size tags not found");
        benchmark::DoNotOptimize(width);
    }
}
BENCHMARK(BM_TiffSizeTags);

} // namespace
