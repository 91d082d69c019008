// Reading one pixel of a BMP row, by bit count. Rows are byte pointers; x counts from the left.
#pragma once

#include <cstdint>

namespace bmppixel {

// Palette index of a 1-, 4- or 8-bit pixel (the leftmost pixel is the high bit or nibble).
inline uint8_t Index1(const uint8_t* row, int32_t x)
{
    return static_cast<uint8_t>((row[x >> 3] >> (7 - (x & 7))) & 1);
}
inline uint8_t Index4(const uint8_t* row, int32_t x)
{
    return static_cast<uint8_t>((x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4));
}
inline uint8_t Index(const uint8_t* row, int32_t x, int bitCount)
{
    return bitCount == 8 ? row[x] : bitCount == 4 ? Index4(row, x) : Index1(row, x);
}

struct Rgb
{
    uint8_t red, green, blue;
};

// 5-5-5 word: red bits 10-14, green 5-9, blue 0-4, each widened by a shift of 3.
struct Pixel16
{
    static Rgb Get(const uint8_t* row, int32_t x)
    {
        const uint32_t v = row[2 * x] | (uint32_t{row[2 * x + 1]} << 8);
        return {static_cast<uint8_t>(((v >> 10) & 0x1F) << 3), static_cast<uint8_t>(((v >> 5) & 0x1F) << 3),
                static_cast<uint8_t>((v & 0x1F) << 3)};
    }
};
// blue, green, red
struct Pixel24
{
    static Rgb Get(const uint8_t* row, int32_t x) { return {row[3 * x + 2], row[3 * x + 1], row[3 * x]}; }
};
// blue, green, red, unused
struct Pixel32
{
    static Rgb Get(const uint8_t* row, int32_t x) { return {row[4 * x + 2], row[4 * x + 1], row[4 * x]}; }
};

} // namespace bmppixel
