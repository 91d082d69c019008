// Device-independent bitmaps for the printer's bitmap methods: a picture read from a BMP file or
// from BMP bytes in memory, or built by a conversion (bitmap_convert.h), with pixel access and the
// bytes of a BMP file. The BMP layout: core/bmp_header.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "DevPrt/bitmap_pixels.h"
#include "core/bmp_header.h"

class COposTrace;

struct RgbQuad
{
    uint8_t rgbBlue = 0;
    uint8_t rgbGreen = 0;
    uint8_t rgbRed = 0;
    uint8_t rgbReserved = 0;
    bool operator==(const RgbQuad&) const = default;
};

// The largest BMP file that Open reads (BMP offsets are 32-bit; a larger file is refused with 111).
constexpr uint64_t kMaxFileBytes = 1u << 30;
// The largest pixel buffer a conversion or a rescaling builds.
constexpr uint64_t kMaxBuiltPixelBytes = 256u << 20;

// Bytes of one row: bit count x width bits, padded to a multiple of 4 bytes (64-bit, never wraps
// for 32-bit inputs).
constexpr uint64_t BytesPerScanline(uint32_t bitCount, uint32_t width)
{
    return ((static_cast<uint64_t>(bitCount) * width + 31) / 32) * 4;
}

class CBitmapPicture
{
  public:
    CBitmapPicture();
    ~CBitmapPicture();
    CBitmapPicture(const CBitmapPicture&) = delete;
    CBitmapPicture& operator=(const CBitmapPicture&) = delete;

    // Reads a BMP file (read-only). 1 on success; 0 with the result code 109 (cannot open), 111
    // (cannot read), 114/207 (not a BMP, or a header, table or pixel range outside the file, width
    // of 0 or less, height 0, bit count 0) or with the result left as it was (compression other
    // than 0, bit count above 32). The picture holds the file's bytes, not the file.
    int Open(const char* path);
    // The same for BMP bytes that the caller keeps alive while the picture is used. Returns the
    // result code: 0, or 114 with extended 207.
    int32_t Attach(const uint8_t* image, size_t size);
    // Releases whatever the picture holds.
    void Close();
    // The picture as the bytes of a BMP file with a 40-byte info header; empty when it holds no
    // pixels. The library writes no file by path: whoever keeps the picture writes these bytes.
    std::vector<uint8_t> FileBytes() const;

    // Palette index of column x, row y counted from the top. 1 bit: 1 for a pixel whose bit is 0,
    // 0 for a set bit (and 0 outside the picture).
    int GetPixel(int32_t x, int32_t y) const;
    // 1-bit pictures: value 1 sets the pixel's bit, 0 clears it. 0 for other pictures, positions
    // outside or other values.
    int SetPixel(int32_t x, int32_t y, int value);
    // The colour-table entry of GetPixel's index (for 1 bit the entry the bit does not select);
    // black outside the picture.
    RgbQuad GetPixelColor(int32_t x, int32_t y) const;
    // 1 when every pixel of a 1-, 4- or 8-bit picture is pure black or pure white.
    int IsBlackAndWhiteOnly() const;
    // Headers and fields to the trace (printer topic, level 500).
    void TraceDump(COposTrace* trace, long lineNo) const;

    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; } // rows, never negative
    int32_t BitCount() const { return m_bitCount; }
    int32_t BytesPerScanline() const { return m_bytesPerScanline; }
    int32_t ColorTableEntries() const { return m_colorTableEntries; }
    int32_t ResultCode() const { return m_resultCode; }
    int32_t ResultCodeExtended() const { return m_resultCodeExtended; }
    bool TopDown() const { return m_topDown; }
    bool HasPixels() const { return m_pixels != nullptr; }
    const BitmapFileHeader& FileHeader() const { return m_fileHeader; }
    const BitmapInfoHeader& InfoHeader() const { return m_infoHeader; }
    const RgbQuad* ColorTable() const { return m_colorTable.data(); }
    RgbQuad Color(int index) const { return m_colorTable[static_cast<uint8_t>(index)]; }

    // Rows in storage order (row 0 is the bottom row unless TopDown()).
    const uint8_t* StorageRows() const { return m_pixels; }
    uint8_t* MutableStorageRows() { return m_writable; }
    // Row y counted from the top; y must lie inside the picture.
    const uint8_t* RowFromTop(int32_t y) const { return m_pixels + StorageOffset(y); }
    uint8_t* MutableRowFromTop(int32_t y) { return m_writable + StorageOffset(y); }
    // Distance in bytes from a row to the row below it.
    ptrdiff_t StepDown() const { return m_topDown ? m_bytesPerScanline : -ptrdiff_t(m_bytesPerScanline); }

    // Makes this a built picture with its own zero-filled pixels (in the buffer of the last picture
    // built here when it is large enough) (rows of the header's width and
    // bit count, |height| rows, top-down when the height is negative) and the given headers; the
    // table is copied for the entries that 1, 4 and 8 bits have. Throws std::bad_alloc for a pixel
    // buffer above kMaxBuiltPixelBytes or one that cannot be had.
    void Build(const BitmapFileHeader& fileHeader, const BitmapInfoHeader& infoHeader, const RgbQuad* table,
               int tableEntries);

  private:
    // Clears the fields, keeping the buffers.
    void Forget();
    void SetColorTable(const RgbQuad* table, int entries);
    int32_t Load(const uint8_t* data, size_t size, bool fromFile);
    ptrdiff_t StorageOffset(int32_t y) const
    {
        return static_cast<ptrdiff_t>(m_topDown ? y : m_height - 1 - y) * m_bytesPerScanline;
    }

    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_bitCount = 0;
    int32_t m_bytesPerScanline = 0;
    int32_t m_colorTableEntries = 0;
    int32_t m_resultCode;
    int32_t m_resultCodeExtended = 0;
    bool m_topDown = false;
    std::vector<uint8_t> m_fileBytes; // a picture read from a file
    BitmapFileHeader m_fileHeader;
    BitmapInfoHeader m_infoHeader;
    std::array<RgbQuad, 256> m_colorTable{};
    const uint8_t* m_pixels = nullptr;
    uint8_t* m_writable = nullptr;      // null for attached bytes
    std::vector<uint8_t> m_builtPixels; // pixels a conversion built
};

// Fills the zero-filled pixel buffer of a built picture; throws std::bad_alloc when there is no
// memory. Tests replace it to make an allocation fail.
using BuiltPixelAllocator = void (*)(std::vector<uint8_t>& pixels, size_t bytes);
void SetBuiltPixelAllocator(BuiltPixelAllocator allocator); // null restores the default

// 1 when blue, green and red are each above 127.
int IsLightColor(const RgbQuad& color);

// 1 when every pixel of a 1-, 4- or 8-bit picture uses a grey entry (blue = green = red).
int IsGreyPalette(const CBitmapPicture& picture);

// ---- inline pixel access (the conversions call these per pixel)

inline int CBitmapPicture::GetPixel(int32_t x, int32_t y) const
{
    if (m_pixels == nullptr || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0;
    const uint8_t* row = RowFromTop(y);
    switch (m_bitCount) {
    case 1:
        return bmppixel::Index1(row, x) ^ 1;
    case 4:
        return bmppixel::Index4(row, x);
    case 8:
        return row[x];
    default:
        return 0;
    }
}

inline RgbQuad CBitmapPicture::GetPixelColor(int32_t x, int32_t y) const
{
    if (m_pixels == nullptr || x < 0 || y < 0 || x >= m_width || y >= m_height || m_colorTableEntries == 0)
        return RgbQuad{};
    return m_colorTable[static_cast<uint8_t>(GetPixel(x, y))];
}
