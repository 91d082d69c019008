// The raster commands of a prepared picture: bit-image bands (1B 2A) of a 1-bit picture and colour
// raster rows (1D 82) of a black-and-white 4/8-bit one. Pure functions of the picture and the
// station; the printer's bitmap print hands the results to its bitmap manager.
#pragma once

#include "DevPrt/bitmap_picture.h"

#include <cstdint>
#include <vector>

struct StationModel;

struct BandLayout {
    int32_t printerType = 0;
    const StationModel* model = nullptr; // the station printed on
    int32_t offset = 0;                  // dots left of the picture
    int32_t justification = 0;           // n of 1B 61 n for the bands
};

// The bytes of every band, top to bottom: per band the segments of columns with dots (each segment
// that does not start at column 0 behind the station's absolute-position command), then the feed.
// Empty when the station's print-head height is not above 0.
std::vector<std::vector<uint8_t>> BuildMonochromeBands(const CBitmapPicture& picture, const BandLayout& layout);

// The rows of a colour raster: ((height + 7) / 8) * 8 rows of 1D 82, `offsetBytes` zero bytes and
// `rowBytes` - `offsetBytes` bytes of pixels (1 = not pure white; 0 outside the picture).
std::vector<uint8_t> BuildColourRaster(const CBitmapPicture& picture, int32_t rowBytes, int32_t offsetBytes);

// The start position of a segment as the absolute-position command takes it.
int32_t AbsolutePosition(int32_t column, int32_t bitImageMode, int32_t printerType);
