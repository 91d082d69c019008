// Stretch of a 1-bit picture onto a monochrome bitmap, in place of the graphics interface's stretch
// onto a monochrome memory bitmap: nearest neighbour; where the picture shrinks, several source
// pixels meet in one destination pixel and a dark one wins.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// A 1-bit image: `top` points at the first byte of the top row, `step` is the signed distance in
// bytes from one row to the row below it (negative for rows stored bottom-up). Within a row the
// leftmost pixel is the most significant bit.
struct MonoImage
{
    const uint8_t* top = nullptr;
    ptrdiff_t step = 0;
    int32_t width = 0;
    int32_t height = 0;
};

struct MonoImageOut
{
    uint8_t* top = nullptr;
    ptrdiff_t step = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Writes every pixel of `dst` from `src`. A source pixel of bit value 0 is white when `white0`
// holds, one of bit value 1 when `white1` holds; in the destination bit 1 is white and bit 0 black.
// The bits after the last pixel of each destination row are left as they are. Nothing is written
// when either image is empty.
void StretchMonochrome(const MonoImage& src, bool white0, bool white1, const MonoImageOut& dst);

} // namespace plat
