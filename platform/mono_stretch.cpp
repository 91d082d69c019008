/*
 * Resizes a 1-bit image by index mapping instead of filtering. StretchMonochrome first works out,
 * for columns and rows separately, which source pixels feed each destination pixel, then builds
 * one destination row at a time in acc by ANDing in each contributing source row, so that a single
 * dark pixel darkens the result. Only the finished row is written to dst, with its last partial
 * byte merged.
 */
#include "platform/mono_stretch.h"

#include <algorithm>
#include <vector>

namespace plat {

namespace {

// The source pixels [lo, hi) that meet in destination pixel j: one pixel when the image keeps or
// grows its size, every pixel whose nearest destination pixel is j when it shrinks.
struct Span
{
    int32_t lo, hi;
};

std::vector<Span> Spans(int32_t srcLen, int32_t dstLen)
{
    std::vector<Span> spans(static_cast<size_t>(dstLen));
    const int64_t s = srcLen, d = dstLen;
    for (int64_t j = 0; j < d; ++j) {
        if (d >= s) {
            const auto lo = static_cast<int32_t>(j * s / d);
            spans[static_cast<size_t>(j)] = {lo, lo + 1};
        } else {
            // Rounding up both ends makes neighbouring spans meet with no gap or overlap: 5 source
            // pixels onto 2 give j = 0 the span [0, 3) and j = 1 the span [3, 5).
            spans[static_cast<size_t>(j)] = {static_cast<int32_t>((j * s + d - 1) / d),
                                             static_cast<int32_t>(((j + 1) * s + d - 1) / d)};
        }
    }
    return spans;
}

inline bool Bit(const uint8_t* row, int32_t i)
{
    return (row[i >> 3] >> (7 - (i & 7))) & 1;
}

} // namespace

void StretchMonochrome(const MonoImage& src, bool white0, bool white1, const MonoImageOut& dst)
{
    if (src.top == nullptr || dst.top == nullptr || src.width <= 0 || src.height <= 0 || dst.width <= 0 ||
        dst.height <= 0)
        return;
    const size_t dstBytes = (static_cast<size_t>(dst.width) + 7) / 8;
    const std::vector<Span> cols = Spans(src.width, dst.width);
    const std::vector<Span> rows = Spans(src.height, dst.height);
    std::vector<uint8_t> acc(dstBytes), line(dstBytes);
    const bool sameWidth = src.width == dst.width;
    // white for the bit value: 0 -> white0, 1 -> white1; as a byte operation x -> (x & keep) ^ flip
    const uint8_t keep = white0 != white1 ? 0xFF : 0x00;
    // With white0 true and white1 false both bytes are 0xFF and the source is inverted; with both
    // true keep is 0, so every byte becomes 0xFF.
    const uint8_t flip = white0 ? 0xFF : 0x00;

    for (int32_t r = 0; r < dst.height; ++r) {
        std::fill(acc.begin(), acc.end(), 0xFF);
        const Span rs = rows[static_cast<size_t>(r)];
        for (int32_t sr = rs.lo; sr < rs.hi; ++sr) {
            const uint8_t* s = src.top + sr * src.step;
            if (sameWidth) {
                for (size_t k = 0; k < dstBytes; ++k)
                    acc[k] &= static_cast<uint8_t>((s[k] & keep) ^ flip);
                continue;
            }
            std::fill(line.begin(), line.end(), 0);
            for (int32_t j = 0; j < dst.width; ++j) {
                const Span cs = cols[static_cast<size_t>(j)];
                bool white = true;
                for (int32_t i = cs.lo; i < cs.hi && white; ++i)
                    white = Bit(s, i) ? white1 : white0;
                if (white)
                    line[static_cast<size_t>(j >> 3)] |= static_cast<uint8_t>(0x80 >> (j & 7));
            }
            for (size_t k = 0; k < dstBytes; ++k)
                acc[k] &= line[k];
        }
        uint8_t* d = dst.top + r * dst.step;
        const size_t full = static_cast<size_t>(dst.width) / 8;
        for (size_t k = 0; k < full; ++k)
            d[k] = acc[k];
        if (const int tail = dst.width & 7) {
            // For a width of 10 the tail is 2 and the mask 0xC0, so the low six bits of the last
            // byte keep what dst held.
            const auto mask = static_cast<uint8_t>(0xFF << (8 - tail));
            d[full] = static_cast<uint8_t>((d[full] & ~mask) | (acc[full] & mask));
        }
    }
}

} // namespace plat
