// Download images: the command bytes with which a BMP file is stored in the printer's image memory.
//
// A BMP is made 1-bit (1-bit and black-and-white-only palette pictures kept, 4/8 bits dithered,
// 16/24/32 bits quantized to 256 colours, then dithered), scaled to the requested width, rescaled at
// its own width (which puts a 1-bit picture into the dark-is-0 convention) and encoded:
//   monochrome  1D 2A x y, then x * 8 columns left to right, y bytes each (rows 8b..8b+7 of byte b
//               from the top, the most significant bit the top row; 1 = dot);
//   colour      1D 84 02 xB yB, then yB * 8 rows from the top, each xB bytes of the first plane (1 =
//               not pure white) and xB bytes of the second (1 = pure black), the leftmost pixel in
//               the most significant bit. Only black-and-white 4/8-bit pictures on printer types 11,
//               12, 43 and 44 are encoded this way.
// Everything happens in memory on the caller's thread; nothing is written to the printer's state:
// the caller publishes what the result says.
#pragma once

#include "DevPrt/bitmap_picture.h"
#include "core/opos.h"

#include <cstdint>
#include <vector>

class COposTrace;

// Rows a download image can hold: y and yB are one byte of eighths.
constexpr int32_t kMaxDownloadRows = 255 * 8;
// The widest colour download image in dots.
constexpr int32_t kMaxColourDownloadDots = 576;

struct DownloadImageResult {
    int32_t result = 0;    // OPOS result
    int32_t extended = 0;  // with 114: 206 too big, 207 bad format
    int32_t colorTest = 0; // encoding of the image made: 1 monochrome, 2 colour; 0 none
};

struct DownloadTarget {
    int32_t printerType = 0;
    int32_t dotsHoriz = 0; // width of the station the image is for
    COposTrace* trace = nullptr;
};

// The download image of the BMP file `path` at `widthInDots` (or PTR_BM_ASIS), appended to `out`;
// `station` only names the station in the trace. The file name is an application's (Windows drive
// letters and backslashes are mapped when the file is opened). 0; 109 when no 1-bit (or
// black-and-white) picture could be made of the file, 111 when a sized file cannot be read at all,
// 106 for a multi-bit picture on a monochrome printer type, 114/206 for a picture too wide for the
// station (or the colour limit) or higher than kMaxDownloadRows.
DownloadImageResult PrepareDownloadImage(const char* path, int32_t widthInDots, const DownloadTarget& target,
                                         std::vector<uint8_t>& out, int32_t station);
// The same for a picture already read.
DownloadImageResult PrepareDownloadImage(const CBitmapPicture& source, int32_t widthInDots,
                                         const DownloadTarget& target, std::vector<uint8_t>& out);

// The two encodings of a prepared picture (1 bit, or 4/8 bits black and white), appended to `out`.
DownloadImageResult EncodeMonochromeImage(const CBitmapPicture& picture, int32_t dotsHoriz, std::vector<uint8_t>& out);
DownloadImageResult EncodeColourImage(const CBitmapPicture& picture, std::vector<uint8_t>& out);

// A picture made ready to print or download (the first step above, shared with band printing):
// 1-bit pictures and black-and-white-only palette pictures as they are, 4/8 bits dithered, 16/24/32
// bits quantized to 8 bits and dithered; with a width, scaled to it first (nearest neighbour, or the
// monochrome stretch). Owns the pictures it builds.
class COneBitPicture {
public:
    COneBitPicture() = default;
    COneBitPicture(const COneBitPicture&) = delete;
    COneBitPicture& operator=(const COneBitPicture&) = delete;

    // 0 with Get() set; the scaling's result (106, 111) for a 1/4/8-bit picture that cannot be
    // scaled; 106 when another step fails or, with a width, for a bit count no step handles. With
    // PTR_BM_ASIS such a bit count answers 0 with Get() null and OtherBitCount().
    int32_t Make(const CBitmapPicture& source, int32_t widthInDots, COposTrace* trace);
    const CBitmapPicture* Get() const { return m_use; }
    bool OtherBitCount() const { return m_other; }

private:
    CBitmapPicture m_eight;  // the 8-bit picture of a 16/24/32-bit source
    CBitmapPicture m_scaled; // at the width asked
    CBitmapPicture m_oneBit; // dithered
    const CBitmapPicture* m_use = nullptr;
    bool m_other = false;
};

// True for the printer types that print black-and-white palette pictures as colour raster.
bool IsColourRasterType(int32_t printerType);
