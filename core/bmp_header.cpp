/*
 * Assembles each header field from single bytes, so host byte order, alignment and struct padding
 * don't matter; neither length nor signature is checked here.
 */
#include "core/bmp_header.h"

namespace {

uint16_t Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Le32(const uint8_t* p)
{
    // Each byte is widened before its shift: as an int, 0x80 or more shifted by 24 would reach the
    // sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

BitmapFileHeader ReadBitmapFileHeader(const uint8_t* p)
{
    BitmapFileHeader fh;
    fh.bfType = Le16(p);
    fh.bfSize = Le32(p + 2);
    fh.bfReserved1 = Le16(p + 6);
    fh.bfReserved2 = Le16(p + 8);
    fh.bfOffBits = Le32(p + 10);
    return fh;
}

BitmapInfoHeader ReadBitmapInfoHeader(const uint8_t* p)
{
    BitmapInfoHeader ih;
    ih.biSize = Le32(p);
    ih.biWidth = static_cast<int32_t>(Le32(p + 4));
    // The cast restores the sign: bytes FE FF FF FF give -2, two rows stored top-down.
    ih.biHeight = static_cast<int32_t>(Le32(p + 8));
    ih.biPlanes = Le16(p + 12);
    ih.biBitCount = Le16(p + 14);
    ih.biCompression = Le32(p + 16);
    ih.biSizeImage = Le32(p + 20);
    ih.biXPelsPerMeter = static_cast<int32_t>(Le32(p + 24));
    ih.biYPelsPerMeter = static_cast<int32_t>(Le32(p + 28));
    ih.biClrUsed = Le32(p + 32);
    ih.biClrImportant = Le32(p + 36);
    return ih;
}
