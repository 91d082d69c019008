// BMP bytes written for the tests, independently of the picture class, and files in the test
// process's own folder.
#pragma once

#include "DevPrt/bitmap_picture.h"
#include "tests/support/isolate.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace krvtest {


// Describes a BMP image that MakeBmp turns into file bytes: headers, colour table, then rows whose
// pixels come one at a time from `pixel`. Compression and clrUsed go into the header as given and
// change nothing else, so a header can disagree with the data behind it. WriteFile puts bytes in
// the test's folder and ReadFile reads a file back whole.
struct BmpLayout
{
    int32_t width = 8;
    int32_t height = 8; // negative: rows stored top-down
    uint16_t bits = 8;
    std::vector<RgbQuad> table; // written as given
    uint32_t headerSize = 40;
    uint32_t compression = 0;
    uint32_t clrUsed = 0;
    // palette index, or 0xRRGGBB for 16/24/32 bits (16 bits: the 5-5-5 word itself)
    std::function<uint32_t(int32_t x, int32_t y)> pixel = [](int32_t, int32_t) { return 0u; };
};

// Low byte first, as BMP stores numbers: 0x0102 in 2 bytes goes out as 02 01.
inline void Put(std::vector<uint8_t>& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline std::vector<uint8_t> MakeBmp(const BmpLayout& s)
{
    const uint32_t rows = static_cast<uint32_t>(std::abs(s.height));
    // Rows are padded to whole 4-byte units: 5 pixels of 24 bits are 120 bits, so (120 + 31) / 32
    // = 4 units, 16 bytes.
    const uint32_t stride = ((s.bits * static_cast<uint32_t>(s.width) + 31) / 32) * 4;
    const uint32_t offset = 14 + s.headerSize + static_cast<uint32_t>(s.table.size()) * 4;
    std::vector<uint8_t> b;
    b.push_back('B');
    b.push_back('M');
    Put(b, offset + stride * rows, 4);
    Put(b, 0, 4);
    Put(b, offset, 4);
    Put(b, s.headerSize, 4);
    Put(b, static_cast<uint32_t>(s.width), 4);
    Put(b, static_cast<uint32_t>(s.height), 4);
    Put(b, 1, 2);
    Put(b, s.bits, 2);
    Put(b, s.compression, 4);
    Put(b, stride * rows, 4);
    Put(b, 2835, 4);
    Put(b, 2835, 4);
    Put(b, s.clrUsed, 4);
    Put(b, 0, 4);
    // The fields above fill exactly 14 + 40 bytes; a headerSize below 40 cuts the last ones off,
    // so the table still ends at `offset`.
    b.resize(14 + s.headerSize, 0xEE); // the rest of a longer header
    for (const RgbQuad& c : s.table)
        b.insert(b.end(), {c.rgbBlue, c.rgbGreen, c.rgbRed, c.rgbReserved});
    for (uint32_t k = 0; k < rows; ++k) {
        // `pixel` sees y = 0 as the top row in either order; with height 8 the first row stored is
        // y = 7.
        const int32_t y = s.height < 0 ? int32_t(k) : int32_t(rows - 1 - k);
        std::vector<uint8_t> row(stride, 0);
        for (int32_t x = 0; x < s.width; ++x) {
            const uint32_t v = s.pixel(x, y);
            switch (s.bits) {
            case 1:
                // The leftmost pixel takes the highest bit: x = 10 lands in byte 1, bit 5.
                row[size_t(x / 8)] |= uint8_t((v & 1) << (7 - x % 8));
                break;
            case 4:
                row[size_t(x / 2)] |= uint8_t((v & 15) << (x % 2 ? 0 : 4));
                break;
            case 8:
                row[size_t(x)] = uint8_t(v);
                break;
            case 16:
                row[size_t(2 * x)] = uint8_t(v);
                row[size_t(2 * x + 1)] = uint8_t(v >> 8);
                break;
            case 24:
            case 32: {
                // Blue goes first; at 32 bits the fourth byte stays 0.
                const size_t at = size_t(x) * (s.bits / 8);
                row[at] = uint8_t(v);
                row[at + 1] = uint8_t(v >> 8);
                row[at + 2] = uint8_t(v >> 16);
                break;
            }
            }
        }
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

inline std::vector<RgbQuad> GreyRamp(int n)
{
    std::vector<RgbQuad> t;
    for (int i = 0; i < n; ++i) {
        // A single entry is black, which also avoids dividing by zero; n = 4 gives 0, 85, 170,
        // 255.
        const auto v = uint8_t(n == 1 ? 0 : i * 255 / (n - 1));
        t.push_back({v, v, v, 0});
    }
    return t;
}

inline std::string TempPath(const std::string& name)
{
    return krvtest::TestDir() + "/" + name;
}

inline std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes)
{
    const std::string path = TempPath(name);
    // The temporary stream closes at the end of this statement, so the file is flushed before its
    // path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

inline std::vector<uint8_t> ReadFile(const std::string& path)
{
    // A file that cannot be opened gives an empty vector, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace krvtest
