// The two headers at the start of a BMP file, read in one place for the printer's bitmaps and for
// the image files of the MICR and check scanner tools.
//
// BMP layout (little-endian, offsets from the start):
//   0 "BM", 2 file size, 6 reserved 2 + 2, 10 pixel offset,
//   14 info header: 0 header size, 4 width, 8 height (negative: rows stored top-down), 12 planes,
//      14 bit count, 16 compression, 20 image size, 24/28 pixels per metre, 32 colours used,
//      36 important colours (40 bytes; larger headers carry more after these),
//   14 + header size: the colour table, 4 bytes per entry (blue, green, red, reserved),
//   pixel offset: the rows, each padded to a multiple of 4 bytes.
#pragma once

#include <cstdint>

struct BitmapFileHeader
{
    uint16_t bfType = 0;
    uint32_t bfSize = 0;
    uint16_t bfReserved1 = 0;
    uint16_t bfReserved2 = 0;
    uint32_t bfOffBits = 0;
};

struct BitmapInfoHeader
{
    uint32_t biSize = 0;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 0;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};

constexpr uint16_t kBitmapSignature = 0x4D42; // "BM"
constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;

// The file header from the kFileHeaderSize bytes at `p`.
BitmapFileHeader ReadBitmapFileHeader(const uint8_t* p);
// The information header from the kInfoHeaderSize bytes at `p` (the file's offset 14).
BitmapInfoHeader ReadBitmapInfoHeader(const uint8_t* p);
