// Grey-scale images in TIFF and BMP files: reading, writing, creating blank files, and the tif2bmp
// converter. Progress and errors are written as text lines to standard output. They open the files
// by the names they are given, as a user's own tool does; so they live beside the tools, never in the
// library, whose files go through platform/ alone.
//
// Supported: uncompressed single-strip TIFF with 4 or 8 bits per sample; uncompressed 8-bit BMP
// with a palette. Everything else is refused, and every offset and size taken from a file is
// checked against the file before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Rows of 16-bit values, one array of columns per row; row 0 is the top of the picture.
class ImageArray {
public:
    long Rows() const { return m_rows; }
    long Columns() const { return m_columns; }
    bool Empty() const { return m_data.empty(); }
    short* operator[](long row) { return m_data[static_cast<size_t>(row)].get(); }
    const short* operator[](long row) const { return m_data[static_cast<size_t>(row)].get(); }

private:
    friend bool ImageAllocate(ImageArray& image, long rows, long columns);
    friend void ImageFree(ImageArray& image);
    long m_rows = 0;
    long m_columns = 0;
    std::vector<std::unique_ptr<short[]>> m_data;
};

// Allocates rows x columns zero values, row by row. When a row cannot be allocated the rows made
// so far are freed again: the image is either whole or empty.
bool ImageAllocate(ImageArray& image, long rows, long columns);
void ImageFree(ImageArray& image);

// The allocation of one image row (zeroed, or null); tests replace it to make a row fail.
using ImageRowAllocator = short* (*)(size_t columns);
void SetImageRowAllocator(ImageRowAllocator allocator); // null restores the default

struct TiffHeader {
    int lsbFirst = 1;       // 1: "II", least significant byte first; 0: "MM"
    long bitsPerPixel = 0;  // 4 or 8
    long imageLength = 0;   // rows
    long imageWidth = 0;    // columns
    long stripOffset = 0;   // start of the one uncompressed strip
};

struct BmpFileHeader {
    uint16_t fileType = 0; // "BM" = 0x4D42
    uint32_t fileSize = 0;
    uint16_t reserved1 = 0;
    uint16_t reserved2 = 0;
    uint32_t bitmapOffset = 0;
};

struct BmpInfoHeader {
    uint32_t headerSize = 0;
    int32_t width = 0;
    int32_t height = 0; // negative: rows stored top-down
    uint16_t planes = 0;
    uint16_t bitsPerPixel = 0;
    uint32_t compression = 0;
    uint32_t sizeOfBitmap = 0;
    int32_t horzRes = 0;
    int32_t vertRes = 0;
    uint32_t coloursUsed = 0;
    uint32_t coloursImportant = 0;
};

struct PaletteEntry {
    uint8_t blue = 0;
    uint8_t green = 0;
    uint8_t red = 0;
};

constexpr size_t kBmpFileHeaderSize = 14;
constexpr size_t kBmpInfoHeaderSize = 40;

// Padding bytes after a BMP row of 8-bit pixels.
inline long RowPadding(long columns)
{
    return (4 - columns % 4) % 4;
}

bool IsTiffFile(const char* name);
bool IsBmpFile(const char* name);
bool FileMissing(const char* name);

bool ImageSize(const char* name, long& rows, long& columns);
bool ImageBitsPerPixel(const char* name, long& bits);
bool ImageIsLittleEndian(const char* name);
int ImageSameSize(const char* name1, const char* name2); // 0 same size, else 1
bool ImageRead(const char* name, ImageArray& image);
bool ImageWrite(const char* name, const ImageArray& image);
bool ImageCreateLike(const char* input, const char* output);
bool ImageCreateLikeIfMissing(const char* input, const char* output);
bool ImageCreateResized(const char* input, const char* output, long rows, long columns);

bool TiffReadHeader(const char* name, TiffHeader& header);
bool TiffReadImage(const char* name, ImageArray& image);
bool TiffCreateFile(const char* name, const TiffHeader& header);
bool TiffWriteImage(const char* name, const ImageArray& image);

bool BmpReadFileHeader(const char* name, BmpFileHeader& fileHeader);
bool BmpReadInfoHeader(const char* name, BmpInfoHeader& infoHeader);
// The palette: colours-used entries (256 when that is 0), from the end of the information header.
bool BmpReadPalette(const char* name, const BmpInfoHeader& infoHeader, std::vector<PaletteEntry>& palette);
bool BmpReadImage(const char* name, ImageArray& image);
// Fills both records for an 8-bit grey file of the records' width and height and writes it blank.
bool BmpCreateFile(const char* name, BmpFileHeader& fileHeader, BmpInfoHeader& infoHeader);
bool BmpWriteImage(const char* name, const ImageArray& image);
void BmpPrintHeaders(const BmpFileHeader& fileHeader, const BmpInfoHeader& infoHeader);
void BmpPrintPalette(const std::vector<PaletteEntry>& palette);

// The converter: tif2bmp tif-file-name bmp-file-name. Answers 0 when the BMP file was written,
// -1 for a wrong invocation, 1 when reading or writing failed, 2 when the BMP could not be created.
int tif2bmp(int argc, char** argv);
