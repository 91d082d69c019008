// Conversions between pictures: 16/24/32 bits to an 8-bit palette picture, 4/8 bits to 1 bit
// (dithering), and rescaling to a width in printer dots. Each builds its result picture, which owns
// its headers and pixels; results are stored bottom-up unless said otherwise.
#pragma once

#include <cstdint>

#include "DevPrt/bitmap_picture.h"

class COposTrace;

// 8-bit palette picture from a 16-, 24- or 32-bit one (octree of depth 7, 8 and 7). 0; 12 when the
// source has another bit count; 111 when there is no memory for the result.
int32_t Convert16to8BitsMem(const CBitmapPicture& source, CBitmapPicture& result);
int32_t Convert24to8BitsMem(const CBitmapPicture& source, CBitmapPicture& result);
int32_t Convert32to8BitsMem(const CBitmapPicture& source, CBitmapPicture& result);

// 1-bit picture (entry 0 black, entry 1 white) from a 4- or 8-bit one: the ordered dither, or the
// error diffusion when there is no memory for the first. 1 on success, 0 otherwise.
int Dither(const CBitmapPicture& source, CBitmapPicture& result);
int OrderedDither(const CBitmapPicture& source, CBitmapPicture& result);
int DiffusionDither(const CBitmapPicture& source, CBitmapPicture& result);

// The picture at `newWidth` dots (1 to 576), the height in proportion. 1 bit through the
// monochrome stretch, 4 and 8 bits by nearest neighbour. 0, 106 (width, bit count) or 111 (no
// memory).
int32_t ScaleDIB_Mem(const CBitmapPicture& source, CBitmapPicture& result, int32_t newWidth,
                     COposTrace* trace);

// Nearest-neighbour rescaling of 4- and 8-bit rows in storage order. `resultPixels` holds
// trunc(sourceHeight x newWidth / sourceWidth) rows of the new width's bytes per scan line, zeroed.
// 0, or 111 without source pixels.
int32_t RescaleRows(int32_t sourceHeight, int32_t sourceWidth, int32_t bitCount, const uint8_t* sourcePixels,
                    int32_t newWidth, uint8_t* resultPixels);

constexpr int32_t kMaxScaledWidth = 576;
