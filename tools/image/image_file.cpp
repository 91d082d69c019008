// Grey-scale TIFF and BMP image files. Headers are packed and unpacked byte by byte.
#include "tools/image/image_file.h"

#include "core/bmp_header.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "devices/tiff_directory.h"

namespace {

// std::unique_ptr does not call its deleter on a null pointer, so a File whose open failed is just
// empty and fclose never sees null.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// A null name gives the same empty File as a failed fopen, so callers have one condition to test.
File OpenFile(const char* name, const char* mode)
{
    return File(name ? std::fopen(name, mode) : nullptr);
}

// Closes a file that was written; answers false when the last bytes could not be written.
bool CloseWritten(File& f)
{
    // release() empties f before fclose runs, so the deleter cannot close the stream a second
    // time. f must hold an open file on entry. Buffered bytes are flushed here, which is why a
    // full disk may show up only in this result.
    return std::fclose(f.release()) == 0;
}

// Measures by seeking to the end and then returns to the start, so a caller can read from the
// first byte straight away. length is set only on success.
bool FileLength(FILE* f, uint64_t& length)
{
    if (fseeko(f, 0, SEEK_END) != 0)
        return false;
    off_t end = ftello(f);
    if (end < 0 || fseeko(f, 0, SEEK_SET) != 0)
        return false;
    length = static_cast<uint64_t>(end);
    return true;
}

bool ReadAt(FILE* f, uint64_t offset, void* buffer, size_t n)
{
    // The range is tested before the cast, because an offset above the largest off_t would not
    // survive the conversion to a signed type.
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
        return false;
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(buffer, 1, n, f) == n;
}

bool SeekTo(FILE* f, uint64_t offset)
{
    return offset <= static_cast<uint64_t>(std::numeric_limits<off_t>::max()) &&
           fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool ReadWholeFile(const char* name, std::vector<unsigned char>& bytes)
{
    File f = OpenFile(name, "rb");
    uint64_t length = 0;
    // Where size_t is narrower than 64 bits, a very long file is refused here instead of having
    // its length cut by the cast below.
    if (!f || !FileLength(f.get(), length) || length > std::numeric_limits<size_t>::max())
        return false;
    // An empty file succeeds with no bytes, so callers must test the size before they index into
    // the vector.
    bytes.resize(static_cast<size_t>(length));
    return std::fread(bytes.data(), 1, bytes.size(), f.get()) == bytes.size();
}

// Only the low 16 bits of v are stored. PutLE32 relies on that when it passes its whole value:
// 0x12345678 becomes the bytes 78 56 34 12.
void PutLE16(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void PutLE32(unsigned char* p, uint32_t v)
{
    PutLE16(p, v);
    PutLE16(p + 2, v >> 16);
}

// The extension may stand anywhere in the name and its case counts: "a.tiff" and "a.tif.old" both
// have ".tif", "A.TIF" does not.
bool NameHas(const char* name, const char* extension)
{
    return name && std::strstr(name, extension);
}

// The empty parentheses set the row to zero, and nothrow turns a failed allocation into null,
// which ImageAllocate tests for.
short* DefaultRowAllocator(size_t columns)
{
    return new (std::nothrow) short[columns]();
}

// Shared by every ImageAllocate call. It is never null, because SetImageRowAllocator puts the
// default back when given null. The rows end up in unique_ptr<short[]>, so a replacement must
// return memory that delete[] can free.
ImageRowAllocator g_rowAllocator = DefaultRowAllocator;

// ---- TIFF

constexpr uint16_t kTagBitsPerSample = 258;
constexpr uint16_t kTagCompression = 259;
constexpr uint16_t kTagStripOffsets = 273;
// Pixels start right after the fixed parts that TiffCreateFile lays out: 8 bytes of header, 222 of
// directory, 16 for two resolutions and 50 of text make 296.
constexpr uint32_t kTiffStripOffset = 296;
// Must equal the number of PutTiffEntry calls in TiffCreateFile. The offsets 226, 230, 238 and 246
// used there depend on it as well.
constexpr uint32_t kTiffDirectoryEntries = 18;
// 49 characters and the NUL fill the 50 bytes of the field exactly (no NUL inside the text)
constexpr char kTiffSoftware[] = "krv image-file routines: grey TIFF and BMP files.";
constexpr size_t kTiffSoftwareSize = 50;
static_assert(sizeof kTiffSoftware == kTiffSoftwareSize);

// Bits are rounded up to whole bytes: 5 columns of 4 bits are 20 bits, and (20 + 7) / 8 gives 3
// bytes.
uint64_t TiffRowBytes(long columns, long bits)
{
    return (static_cast<uint64_t>(columns) * static_cast<uint64_t>(bits) + 7) / 8;
}

// UnpackTiffRow and PackTiffRow treat everything other than 8 as 4 bits, so another depth must be
// stopped here before it reaches them.
bool SupportedDepth(long bits)
{
    return bits == 4 || bits == 8;
}

// The size of the picture in the file matches the image in memory.
bool SameSize(const ImageArray& image, long rows, long columns, const char* who)
{
    // An empty image never matches, so an image has to be allocated before it is read into or
    // written out.
    if (!image.Empty() && image.Rows() == rows && image.Columns() == columns)
        return true;
    std::printf("\n%s ERROR - image is %ld x %ld, file is %ld x %ld", who, image.Rows(), image.Columns(), rows,
                columns);
    return false;
}

// p is taken by reference and moved on by the 12 bytes of an entry, so consecutive calls lay the
// entries one after another.
void PutTiffEntry(unsigned char*& p, uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
{
    PutLE16(p, tag);
    PutLE16(p + 2, type);
    PutLE32(p + 4, count);
    PutLE32(p + 8, value); // a SHORT stands in the first two bytes, little-endian
    p += 12;
}

// Writes one piece of a TIFF file being created and reports it.
bool WriteReported(FILE* f, const void* bytes, size_t n)
{
    // The count printed is what fwrite really took, so a short write is reported with its true
    // size before false is returned.
    size_t written = std::fwrite(bytes, 1, n, f);
    std::printf("\n wrote %zu bytes", written);
    return written == n;
}

// Unpacks one TIFF row: 8 bits one value per byte; 4 bits two values per byte, high nibble first.
void UnpackTiffRow(const unsigned char* bytes, long bits, short* row, long columns)
{
    if (bits == 8) {
        for (long c = 0; c < columns; ++c)
            row[c] = bytes[c];
        return;
    }
    for (long c = 0; c < columns; ++c) {
        // Columns 0 and 1 share byte 0, columns 2 and 3 share byte 1. A byte 0x5A gives 5 and then
        // 10. With an odd number of columns the last low nibble is not used.
        unsigned char b = bytes[c / 2];
        row[c] = static_cast<short>(c % 2 == 0 ? b >> 4 : b & 0x0F);
    }
}

// The inverse of UnpackTiffRow. Values are cut to their low bits, not clamped: 256 is stored as 0
// at 8 bits, and 17 as 1 at 4 bits.
void PackTiffRow(const short* row, long columns, long bits, unsigned char* bytes)
{
    if (bits == 8) {
        for (long c = 0; c < columns; ++c)
            bytes[c] = static_cast<unsigned char>(row[c]);
        return;
    }
    for (long c = 0; c < columns; c += 2) {
        unsigned high = static_cast<unsigned>(row[c]) & 0x0F;
        // With an odd number of columns the last pixel has no partner. Its low nibble becomes 0,
        // and row[c + 1], which lies past the row, is not touched.
        unsigned low = c + 1 < columns ? static_cast<unsigned>(row[c + 1]) & 0x0F : 0;
        bytes[c / 2] = static_cast<unsigned char>(high << 4 | low);
    }
}

// ---- BMP

static_assert(kBmpFileHeaderSize == kFileHeaderSize && kBmpInfoHeaderSize == kInfoHeaderSize);
// The letters "BM" read as a little-endian 16-bit number: 'B' is 0x42 and comes first in the file.
constexpr uint16_t kBmpType = 0x4D42;
// 256 entries of four bytes each.
constexpr uint32_t kBmpPaletteBytes = 1024;
// 14 + 40 + 1024 = 1078, the place of the first pixel in files made by BmpCreateFile.
constexpr uint32_t kBmpBitmapOffset = kBmpFileHeaderSize + kBmpInfoHeaderSize + kBmpPaletteBytes;

// A negative height marks a BMP stored top row first; the number of rows is its absolute value.
// Widening before the negation lets the lowest 32-bit height through where long is wider than 32
// bits.
long BmpRows(const BmpInfoHeader& info)
{
    return info.height < 0 ? -static_cast<long>(info.height) : static_cast<long>(info.height);
}

// The headers describe a BMP whose parts lie where they can: known type, an information header of
// at least 40 bytes, a positive width and a non-zero height.
bool BmpHeadersSound(const BmpFileHeader& file, const BmpInfoHeader& info, const char* name)
{
    // A header longer than 40 bytes is accepted, since the palette is located through headerSize
    // and the pixels through bitmapOffset.
    if (file.fileType == kBmpType && info.headerSize >= kBmpInfoHeaderSize && info.width > 0 && info.height != 0)
        return true;
    std::printf("\nERROR %s is not a usable bmp file", name);
    return false;
}

bool BmpReadHeaders(const char* name, BmpFileHeader& file, BmpInfoHeader& info)
{
    // BmpHeadersSound runs last, so it sees only headers that were really read, and the name it
    // prints cannot be null because the file has been opened by then.
    return BmpReadFileHeader(name, file) && BmpReadInfoHeader(name, info) && BmpHeadersSound(file, info, name);
}

// The rows of pixels lie inside the file (rows padded to four bytes). Leaves the file at the first.
bool BmpPixelsInFile(FILE* f, const BmpFileHeader& file, const BmpInfoHeader& info)
{
    uint64_t length = 0;
    // Rounds a row up to a multiple of four bytes: a width of 5 at 8 bits gives (40 + 31) / 32 * 4
    // = 8.
    const uint64_t rowBytes = (static_cast<uint64_t>(info.width) * info.bitsPerPixel + 31) / 32 * 4;
    // The order of the tests matters. A non-zero height must be known before the division, and
    // bitmapOffset <= length before the subtraction, which would wrap otherwise. Dividing the
    // space left by the rows avoids a product that could overflow. The seek at the end is what
    // BmpReadImage relies on to start reading at once.
    return info.width > 0 && info.height != 0 && info.bitsPerPixel > 0 && FileLength(f, length) && file.bitmapOffset <= length &&
           rowBytes <= (length - file.bitmapOffset) / static_cast<uint64_t>(BmpRows(info)) &&
           SeekTo(f, file.bitmapOffset);
}

// p needs room for both headers. Storing each field at its own offset keeps struct padding and the
// byte order of the machine out of the file.
void PackBmpHeaders(const BmpFileHeader& file, const BmpInfoHeader& info, unsigned char* p)
{
    PutLE16(p, file.fileType);
    PutLE32(p + 2, file.fileSize);
    PutLE16(p + 6, file.reserved1);
    PutLE16(p + 8, file.reserved2);
    PutLE32(p + 10, file.bitmapOffset);
    // From here on the offsets count from the start of the information header.
    p += kBmpFileHeaderSize;
    PutLE32(p, info.headerSize);
    PutLE32(p + 4, static_cast<uint32_t>(info.width));
    PutLE32(p + 8, static_cast<uint32_t>(info.height));
    PutLE16(p + 12, info.planes);
    PutLE16(p + 14, info.bitsPerPixel);
    PutLE32(p + 16, info.compression);
    PutLE32(p + 20, info.sizeOfBitmap);
    PutLE32(p + 24, static_cast<uint32_t>(info.horzRes));
    PutLE32(p + 28, static_cast<uint32_t>(info.vertRes));
    PutLE32(p + 32, info.coloursUsed);
    PutLE32(p + 36, info.coloursImportant);
}

// Writes n zero bytes.
bool WriteZeros(FILE* f, uint64_t n)
{
    static const unsigned char zeros[4096] = {};
    while (n > 0) {
        // Zeros go out in blocks of at most 4096 bytes: 10000 are written as 4096, 4096 and 1808.
        // For n = 0 nothing is written and the answer is true.
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(n, sizeof zeros));
        if (std::fwrite(zeros, 1, chunk, f) != chunk)
            return false;
        n -= chunk;
    }
    return true;
}

// The kind of the input decides the kind of the output. rows and columns are either both given or
// both null, as only rows is tested. Null keeps the size of the input.
bool CreateLike(const char* input, const char* output, const long* rows, const long* columns)
{
    if (IsTiffFile(input)) {
        TiffHeader header;
        if (!TiffReadHeader(input, header))
            return false;
        if (rows) {
            header.imageLength = *rows;
            header.imageWidth = *columns;
        }
        // The depth comes from the input header, so a 4-bit TIFF gives a 4-bit copy.
        return TiffCreateFile(output, header);
    }
    if (IsBmpFile(input)) {
        BmpFileHeader file;
        BmpInfoHeader info;
        if (!BmpReadFileHeader(input, file) || !BmpReadInfoHeader(input, info))
            return false;
        if (rows) {
            // BMP stores its size in signed 32-bit fields, so a larger size is refused before the
            // casts could change it.
            if (*rows > std::numeric_limits<int32_t>::max() || *columns > std::numeric_limits<int32_t>::max())
                return false;
            info.height = static_cast<int32_t>(*rows);
            info.width = static_cast<int32_t>(*columns);
        }
        // With no new size given, a negative height in the input is passed on and the output is
        // stored top row first as well.
        return BmpCreateFile(output, file, info);
    }
    return false;
}

} // namespace

// ---- image array

void SetImageRowAllocator(ImageRowAllocator allocator)
{
    // Affects only later allocations; rows that already exist keep their memory.
    g_rowAllocator = allocator ? allocator : DefaultRowAllocator;
}

bool ImageAllocate(ImageArray& image, long rows, long columns)
{
    // Old rows are dropped before anything is tested, so after each failure below the image is
    // empty and does not hold its former contents.
    ImageFree(image);
    if (rows <= 0 || columns <= 0)
        return false;
    std::vector<std::unique_ptr<short[]>> data;
    try {
        data.resize(static_cast<size_t>(rows));
    } catch (const std::bad_alloc&) {
        std::printf("\n\tmalloc of the_image failed");
        return false;
    }
    for (long r = 0; r < rows; ++r) {
        // Each row is a separate allocation, owned by its unique_ptr from this point on.
        data[static_cast<size_t>(r)].reset(g_rowAllocator(static_cast<size_t>(columns)));
        if (!data[static_cast<size_t>(r)]) {
            std::printf("\n\tmalloc of the_image[%ld] failed", r);
            return false; // the rows made so far go with `data`
        }
    }
    // The image is changed only once every row exists, so its size and its data always agree.
    image.m_data = std::move(data);
    image.m_rows = rows;
    image.m_columns = columns;
    return true;
}

// Clearing the vector frees each row. Calling it on an empty image changes nothing.
void ImageFree(ImageArray& image)
{
    image.m_data.clear();
    image.m_rows = image.m_columns = 0;
}

// ---- file kinds and sizes

bool FileMissing(const char* name)
{
    // "Missing" means that the file cannot be opened for reading, so a null name or a file without
    // read permission counts as missing too.
    return !OpenFile(name, "rb");
}

// Both the name and the first four bytes must fit: "II" with a little-endian 42, or "MM" with a
// big-endian one. A file that does not exist yet is therefore not a TIFF file.
bool IsTiffFile(const char* name)
{
    if (!NameHas(name, ".tif"))
        return false;
    File f = OpenFile(name, "rb");
    unsigned char b[4];
    if (!f || std::fread(b, 1, 4, f.get()) != 4)
        return false;
    return (b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
           (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42);
}

bool IsBmpFile(const char* name)
{
    BmpFileHeader file;
    return NameHas(name, ".bmp") && BmpReadFileHeader(name, file) && file.fileType == kBmpType;
}

// rows and columns are set only on success. A BMP stored top row first still gives a positive
// number of rows. For both kinds the pixels must lie inside the file, so a truncated file has no
// size.
bool ImageSize(const char* name, long& rows, long& columns)
{
    if (IsBmpFile(name)) {
        BmpFileHeader file;
        BmpInfoHeader info;
        File f = OpenFile(name, "rb");
        if (!f || !BmpReadHeaders(name, file, info) || !BmpPixelsInFile(f.get(), file, info))
            return false;
        rows = BmpRows(info);
        columns = info.width;
        return true;
    }
    if (IsTiffFile(name)) {
        TiffHeader header;
        if (!TiffReadHeader(name, header))
            return false;
        rows = header.imageLength;
        columns = header.imageWidth;
        return true;
    }
    return false;
}

// A BMP reports whatever depth its header states, while a TIFF gets through TiffReadHeader only
// with 4 or 8 bits.
bool ImageBitsPerPixel(const char* name, long& bits)
{
    if (IsBmpFile(name)) {
        BmpInfoHeader info;
        if (!BmpReadInfoHeader(name, info))
            return false;
        bits = info.bitsPerPixel;
        return true;
    }
    if (IsTiffFile(name)) {
        TiffHeader header;
        if (!TiffReadHeader(name, header))
            return false;
        bits = header.bitsPerPixel;
        return true;
    }
    return false;
}

// False is also the answer for a file that is neither kind or cannot be read, so it does not prove
// that the bytes are big-endian.
bool ImageIsLittleEndian(const char* name)
{
    if (IsBmpFile(name))
        return true;
    TiffHeader header;
    return IsTiffFile(name) && TiffReadHeader(name, header) && header.lsbFirst == 1;
}

// Answers 0 for equal sizes and 1 otherwise, the reverse of a bool. A file whose size cannot be
// read counts as different.
int ImageSameSize(const char* name1, const char* name2)
{
    long rows1 = 0, columns1 = 0, rows2 = 0, columns2 = 0;
    if (ImageSize(name1, rows1, columns1) && ImageSize(name2, rows2, columns2) && rows1 == rows2 &&
        columns1 == columns2)
        return 0;
    return 1;
}

// The image must already have the size of the file; the readers check it and allocate no rows.
// Callers get the size from ImageSize and pass it to ImageAllocate first.
bool ImageRead(const char* name, ImageArray& image)
{
    if (IsTiffFile(name))
        return TiffReadImage(name, image);
    if (IsBmpFile(name))
        return BmpReadImage(name, image);
    std::printf("\nERROR could not read file %s", name ? name : "");
    return false;
}

// Writes into a file that already exists, because the kind is found by reading it. Create the file
// first, for example with ImageCreateLike.
bool ImageWrite(const char* name, const ImageArray& image)
{
    if (IsTiffFile(name))
        return TiffWriteImage(name, image);
    if (IsBmpFile(name))
        return BmpWriteImage(name, image);
    std::printf("\nERROR could not write file %s", name ? name : "");
    return false;
}

bool ImageCreateLike(const char* input, const char* output)
{
    return CreateLike(input, output, nullptr, nullptr);
}

// An existing output is accepted as it is, with no look at its kind or size.
bool ImageCreateLikeIfMissing(const char* input, const char* output)
{
    if (!FileMissing(output))
        return true;
    std::printf("\n\n output file does not exist %s", output ? output : "");
    if (!ImageCreateLike(input, output))
        return false;
    std::printf("\nBFIN> Created %s", output);
    return true;
}

bool ImageCreateResized(const char* input, const char* output, long rows, long columns)
{
    return CreateLike(input, output, &rows, &columns);
}

// ---- TIFF

bool TiffReadHeader(const char* name, TiffHeader& header)
{
    std::vector<unsigned char> bytes;
    // Tested apart from the read below so that a file that cannot be opened gets its own message.
    if (FileMissing(name)) {
        std::printf("\n\nTIFF> ERROR - could not open tiff file");
        return false;
    }
    // Eight bytes are the TIFF file header. The test also makes bytes[0] below valid.
    if (!ReadWholeFile(name, bytes) || bytes.size() < 8) {
        std::printf("\n\nTIFF> ERROR - could not read tiff header");
        return false;
    }
    CTiffDirectory tiff(bytes.data(), bytes.size());
    // Values are collected here and copied to header at the end, so a refused file leaves the
    // caller's header unchanged.
    TiffHeader found;
    found.lsbFirst = bytes[0] == 'I' ? 1 : 0;
    // 1 means uncompressed, which is also what the TIFF standard assumes when the tag is absent.
    uint32_t compression = 1;
    bool single = true; // every value read is a single value
    // All directories feed the same found, so a tag that occurs in several keeps the value from
    // the last one visited.
    tiff.ForEachDirectory([&](uint32_t d) {
        struct {
            uint16_t tag;
            long* value;
        } wanted[] = {{TIFFTAG_ImageWidth, &found.imageWidth},
                      {TIFFTAG_ImageLength, &found.imageLength},
                      {kTagBitsPerSample, &found.bitsPerPixel},
                      {kTagStripOffsets, &found.stripOffset}};
        for (auto& w : wanted) {
            CTiffDirectory::Entry entry;
            if (tiff.Find(w.tag, d, &entry)) {
                *w.value = static_cast<long>(tiff.Value(entry));
                // One entry with more than one value is enough to refuse the file. Several strip
                // offsets mean several strips, and three BitsPerSample values mean colour.
                single = single && entry.count == 1;
            }
        }
        CTiffDirectory::Entry entry;
        if (tiff.Find(kTagCompression, d, &entry))
            compression = tiff.Value(entry);
        return true;
    });

    if (!single || compression != 1) {
        std::printf("\n\nTIFF> ERROR - only uncompressed single-strip grey images are read");
        return false;
    }
    if (!SupportedDepth(found.bitsPerPixel)) {
        std::printf("\n\nTIFF> ERROR - %ld bits per sample cannot be read", found.bitsPerPixel);
        return false;
    }
    // The product is unsigned, so a negative size still gives a defined result; the sign tests
    // that follow reject it.
    uint64_t stripBytes = TiffRowBytes(found.imageWidth, found.bitsPerPixel) * static_cast<uint64_t>(found.imageLength);
    // The offset is compared with the file size before the subtraction, which could wrap
    // otherwise. An image 100 wide and 50 long at 8 bits with its strip at 296 needs 5000 bytes
    // there, so the file must have at least 5296.
    if (found.imageWidth <= 0 || found.imageLength <= 0 || static_cast<uint64_t>(found.stripOffset) > bytes.size() ||
        stripBytes > bytes.size() - static_cast<uint64_t>(found.stripOffset)) {
        std::printf("\n\nTIFF> ERROR - the image (%ld x %ld at %ld) does not lie inside the file", found.imageWidth,
                    found.imageLength, found.stripOffset);
        return false;
    }
    header = found;
    return true;
}

// Stored values go into the image unchanged. The rows follow each other in a single strip, so one
// seek is enough. If a row cannot be read, the rows before it have already been replaced.
bool TiffReadImage(const char* name, ImageArray& image)
{
    TiffHeader header;
    if (!TiffReadHeader(name, header))
        return false;
    if (!SameSize(image, header.imageLength, header.imageWidth, "RTIFF>"))
        return false;
    File f = OpenFile(name, "rb");
    if (!f) {
        std::printf("\nRTIFF> ERROR - cannot open tiff file");
        return false;
    }
    std::vector<unsigned char> row(static_cast<size_t>(TiffRowBytes(header.imageWidth, header.bitsPerPixel)));
    if (!SeekTo(f.get(), static_cast<uint64_t>(header.stripOffset)))
        return false;
    for (long r = 0; r < header.imageLength; ++r) {
        if (std::fread(row.data(), 1, row.size(), f.get()) != row.size()) {
            std::printf("\nRTIFF> ERROR - cannot read row %ld", r);
            return false;
        }
        UnpackTiffRow(row.data(), header.bitsPerPixel, image[r], header.imageWidth);
    }
    return true;
}

// Builds a little-endian file whatever header.lsbFirst says: the header at 0, the directory at 8,
// two resolutions at 230, the text at 246 and zero pixels from 296 on. TiffWriteImage fills in the
// picture later.
bool TiffCreateFile(const char* name, const TiffHeader& header)
{
    const long width = header.imageWidth;
    const long length = header.imageLength;
    const uint64_t rowBytes = TiffRowBytes(width, header.bitsPerPixel);
    // The strip size is stored in 32 bits, so rows times row bytes must fit there. The limits on
    // width and length are tested first and keep that product below 2^64.
    if (!SupportedDepth(header.bitsPerPixel) || width <= 0 || length <= 0 || width > 0xFFFFFFFFL ||
        length > 0xFFFFFFFFL || rowBytes * static_cast<uint64_t>(length) > 0xFFFFFFFFu) {
        std::printf("\nTIFF> ERROR - cannot make a %ld x %ld tiff file of %ld bits", width, length, header.bitsPerPixel);
        return false;
    }
    unsigned char head[kTiffStripOffset] = {};
    head[0] = head[1] = 'I';
    PutLE16(head + 2, 42);
    PutLE32(head + 4, 8);
    PutLE16(head + 8, kTiffDirectoryEntries);
    // sizes above 65535 do not fit a SHORT and are written as LONG
    auto sizeType = [](long v) -> uint16_t { return v > 0xFFFF ? TIFFTYPE_Long : TIFFTYPE_Short; };
    // The entries start after the two-byte count at 8. 18 entries of 12 bytes end at 10 + 216 =
    // 226, where the offset of the next directory goes. TIFF wants the tags in ascending order, so
    // a new entry must go in its sorted place.
    unsigned char* p = head + 10;
    PutTiffEntry(p, 254, TIFFTYPE_Short, 1, 0);
    PutTiffEntry(p, 255, TIFFTYPE_Short, 1, 1);
    PutTiffEntry(p, TIFFTAG_ImageWidth, sizeType(width), 1, static_cast<uint32_t>(width));
    PutTiffEntry(p, TIFFTAG_ImageLength, sizeType(length), 1, static_cast<uint32_t>(length));
    PutTiffEntry(p, kTagBitsPerSample, TIFFTYPE_Short, 1, static_cast<uint32_t>(header.bitsPerPixel));
    PutTiffEntry(p, kTagCompression, TIFFTYPE_Short, 1, 1);
    PutTiffEntry(p, 262, TIFFTYPE_Short, 1, 1);
    PutTiffEntry(p, kTagStripOffsets, TIFFTYPE_Short, 1, kTiffStripOffset);
    PutTiffEntry(p, 277, TIFFTYPE_Short, 1, 1);
    // The largest possible number of rows per strip puts the whole image into one strip, the only
    // layout TiffReadHeader accepts.
    PutTiffEntry(p, 278, TIFFTYPE_Long, 1, 0xFFFFFFFFu);
    PutTiffEntry(p, 279, TIFFTYPE_Long, 1, static_cast<uint32_t>(rowBytes * static_cast<uint64_t>(length)));
    PutTiffEntry(p, 280, TIFFTYPE_Short, 1, 0);
    PutTiffEntry(p, 281, TIFFTYPE_Short, 1, header.bitsPerPixel == 8 ? 255 : 15);
    // Type 5 is a fraction of two 32-bit numbers. Its eight bytes do not fit in an entry, so 230
    // and 238 are offsets to the two 300/1 values stored below.
    PutTiffEntry(p, 282, 5, 1, 230);
    PutTiffEntry(p, 283, 5, 1, 238);
    PutTiffEntry(p, 284, TIFFTYPE_Short, 1, 1);
    PutTiffEntry(p, 296, TIFFTYPE_Short, 1, 2);
    // Fifty characters do not fit in an entry either, so 246 is the offset of the text.
    PutTiffEntry(p, 305, TIFFTYPE_Ascii, kTiffSoftwareSize, 246);
    PutLE32(p, 0); // no next directory (at 226)
    PutLE32(head + 230, 300);
    PutLE32(head + 234, 1);
    PutLE32(head + 238, 300);
    PutLE32(head + 242, 1);
    std::memcpy(head + 246, kTiffSoftware, sizeof kTiffSoftware);

    // Mode "wb" empties an existing file, so it comes after the size checks: a refused header
    // leaves the old file as it was.
    File f = OpenFile(name, "wb");
    if (!f) {
        std::printf("\nTIFF> ERROR - could not create tiff file %s", name ? name : "");
        return false;
    }
    std::printf("\n%s", kTiffSoftware);
    std::printf("\n length is %ld", length);
    std::printf("\n width is %ld", width);
    // The pieces are 8 + 222 + 16 + 50 = 296 bytes, exactly kTiffStripOffset, so the pixels follow
    // without a seek. The first short write stops the rest.
    bool ok = WriteReported(f.get(), head, 8) && WriteReported(f.get(), head + 8, 222) &&
              WriteReported(f.get(), head + 230, 16) && WriteReported(f.get(), head + 246, kTiffSoftwareSize);
    std::vector<unsigned char> row(static_cast<size_t>(rowBytes));
    for (long r = 0; ok && r < length; ++r)
        ok = WriteReported(f.get(), row.data(), row.size());
    // CloseWritten stands first so that the file is closed and its last flush checked even when ok
    // is already false.
    if (!CloseWritten(f) || !ok) {
        std::printf("\nTIFF> ERROR - could not write tiff file %s", name);
        return false;
    }
    return true;
}

// The file must exist already. Its header gives the depth and the place of the pixels, and only
// the pixel bytes are overwritten.
bool TiffWriteImage(const char* name, const ImageArray& image)
{
    TiffHeader header;
    if (!TiffReadHeader(name, header))
        return false;
    if (!SameSize(image, header.imageLength, header.imageWidth, "TIFF>"))
        return false;
    // Mode "rb+" keeps the present contents; "wb" would wipe out the header and directory just
    // read.
    File f = OpenFile(name, "rb+");
    if (!f || !SeekTo(f.get(), static_cast<uint64_t>(header.stripOffset))) {
        std::printf("\nTIFF> ERROR - cannot open tiff file %s for update", name);
        return false;
    }
    std::vector<unsigned char> row(static_cast<size_t>(TiffRowBytes(header.imageWidth, header.bitsPerPixel)));
    bool ok = true;
    for (long r = 0; ok && r < header.imageLength; ++r) {
        PackTiffRow(image[r], header.imageWidth, header.bitsPerPixel, row.data());
        ok = std::fwrite(row.data(), 1, row.size(), f.get()) == row.size();
    }
    if (!CloseWritten(f) || !ok) {
        std::printf("\nTIFF> ERROR - could not write tiff file %s", name);
        return false;
    }
    return true;
}

// ---- BMP

bool BmpReadFileHeader(const char* name, BmpFileHeader& fileHeader)
{
    // fileHeader is set only after a complete read. The type is not tested here; IsBmpFile and
    // BmpHeadersSound do that.
    File f = OpenFile(name, "rb");
    unsigned char b[kBmpFileHeaderSize];
    if (!f || std::fread(b, 1, sizeof b, f.get()) != sizeof b)
        return false;
    const BitmapFileHeader h = ReadBitmapFileHeader(b);
    fileHeader = {h.bfType, h.bfSize, h.bfReserved1, h.bfReserved2, h.bfOffBits};
    return true;
}

bool BmpReadInfoHeader(const char* name, BmpInfoHeader& infoHeader)
{
    File f = OpenFile(name, "rb");
    unsigned char b[kBmpInfoHeaderSize];
    // The information header follows the file header directly. Only its first 40 bytes are read,
    // even when headerSize states more.
    if (!f || !ReadAt(f.get(), kBmpFileHeaderSize, b, sizeof b))
        return false;
    const BitmapInfoHeader h = ReadBitmapInfoHeader(b);
    infoHeader = {h.biSize, h.biWidth, h.biHeight, h.biPlanes, h.biBitCount, h.biCompression, h.biSizeImage,
                  h.biXPelsPerMeter, h.biYPelsPerMeter, h.biClrUsed, h.biClrImportant};
    return true;
}

bool BmpReadPalette(const char* name, const BmpInfoHeader& infoHeader, std::vector<PaletteEntry>& palette)
{
    // In a BMP of 8 bits a count of 0 stands for the full 256 colours. BmpReadImage checks the
    // depth before it calls this.
    uint32_t count = infoHeader.coloursUsed == 0 ? 256 : infoHeader.coloursUsed;
    if (count > 256) {
        std::printf("\nERROR %u palette entries in %s", count, name ? name : "");
        return false;
    }
    File f = OpenFile(name, "rb");
    std::vector<unsigned char> b(count * 4);
    // The palette starts after the information header at its stated length, which may be more than
    // 40 bytes.
    if (!f || !ReadAt(f.get(), uint64_t(kBmpFileHeaderSize) + infoHeader.headerSize, b.data(), b.size())) {
        std::printf("\nERROR could not read the palette of %s", name ? name : "");
        return false;
    }
    palette.resize(count);
    // An entry in the file is blue, green, red and a fourth reserved byte, which is dropped.
    for (uint32_t i = 0; i < count; ++i)
        palette[i] = PaletteEntry{b[i * 4], b[i * 4 + 1], b[i * 4 + 2]};
    return true;
}

bool BmpReadImage(const char* name, ImageArray& image)
{
    BmpFileHeader file;
    BmpInfoHeader info;
    if (!BmpReadHeaders(name, file, info))
        return false;
    if (info.bitsPerPixel != 8) {
        std::printf("\nCannot read image when bits perpixel is not 8");
        return false;
    }
    if (info.compression != 0) {
        std::printf("\nERROR %s is compressed", name);
        return false;
    }
    const long rows = BmpRows(info);
    const long columns = info.width;
    std::vector<PaletteEntry> palette;
    if (!BmpReadPalette(name, info, palette) || !SameSize(image, rows, columns, "BMP>"))
        return false;

    File f = OpenFile(name, "rb");
    // The headers were read through other handles. This call checks the pixel area on f and leaves
    // f at the first row, where the loop below starts.
    if (!f || !BmpPixelsInFile(f.get(), file, info)) {
        std::printf("\nERROR the pixels of %s do not lie inside the file", name);
        return false;
    }
    // The padding is read together with the pixels, so the next fread begins at the start of the
    // next row.
    std::vector<unsigned char> row(static_cast<size_t>(columns + RowPadding(columns)));
    for (long r = 0; r < rows; ++r) {
        if (std::fread(row.data(), 1, row.size(), f.get()) != row.size()) {
            std::printf("\nERROR could not read file %s", name);
            return false;
        }
        // A positive height means the bottom row comes first in the file: of 3 rows, the first one
        // read goes to image[2]. A negative height keeps the order.
        short* out = image[info.height > 0 ? rows - 1 - r : r];
        for (long c = 0; c < columns; ++c) {
            // A palette may have fewer than 256 entries. With 16 of them a pixel value of 16 would
            // index past the vector, so the file is refused.
            if (row[static_cast<size_t>(c)] >= palette.size()) {
                std::printf("\nERROR pixel %d outside the palette of %s", row[static_cast<size_t>(c)], name);
                return false;
            }
            // The blue part stands for the grey value; in a grey palette all three parts are
            // equal.
            out[c] = palette[row[static_cast<size_t>(c)]].blue;
        }
    }
    return true;
}

// From the caller's headers only the width and height are used. The other fields are overwritten,
// so on success both structs describe the file that was made.
bool BmpCreateFile(const char* name, BmpFileHeader& fileHeader, BmpInfoHeader& infoHeader)
{
    const long rows = BmpRows(infoHeader);
    const long columns = infoHeader.width;
    // A negative width counts as 0 here so that it does not become a huge unsigned number; the
    // test below then refuses it.
    const uint64_t bitmapSize =
        (static_cast<uint64_t>(std::max(columns, 0L)) + static_cast<uint64_t>(RowPadding(columns))) *
        static_cast<uint64_t>(rows);
    // The limit leaves room for the 1078 bytes before the pixels, so fileSize below cannot wrap
    // around 32 bits.
    if (columns <= 0 || rows == 0 || bitmapSize > 0xFFFFFFFFu - kBmpBitmapOffset) {
        std::printf("\nERROR Could not create file %s", name ? name : "");
        return false;
    }
    infoHeader.headerSize = kBmpInfoHeaderSize;
    infoHeader.planes = 1;
    infoHeader.bitsPerPixel = 8;
    infoHeader.compression = 0;
    infoHeader.sizeOfBitmap = static_cast<uint32_t>(bitmapSize);
    infoHeader.horzRes = 300;
    infoHeader.vertRes = 300;
    infoHeader.coloursUsed = 256;
    infoHeader.coloursImportant = 256;
    fileHeader.fileType = kBmpType;
    fileHeader.fileSize = kBmpBitmapOffset + infoHeader.sizeOfBitmap;
    fileHeader.reserved1 = 0;
    fileHeader.reserved2 = 0;
    fileHeader.bitmapOffset = kBmpBitmapOffset;

    File f = OpenFile(name, "wb");
    if (!f) {
        std::printf("\nERROR Could not create file %s", name ? name : "");
        return false;
    }
    unsigned char head[kBmpFileHeaderSize + kBmpInfoHeaderSize];
    PackBmpHeaders(fileHeader, infoHeader, head);
    // The palette is all zeros at first, so every pixel value reads back as 0 until BmpWriteImage
    // stores a grey palette.
    bool ok = std::fwrite(head, 1, sizeof head, f.get()) == sizeof head && WriteZeros(f.get(), kBmpPaletteBytes) &&
              WriteZeros(f.get(), bitmapSize);
    if (!CloseWritten(f) || !ok) {
        std::printf("\nERROR Could not create file %s", name);
        return false;
    }
    return true;
}

bool BmpWriteImage(const char* name, const ImageArray& image)
{
    BmpFileHeader file;
    BmpInfoHeader info;
    if (!BmpReadHeaders(name, file, info))
        return false;
    if (info.bitsPerPixel != 8) {
        std::printf("\nERROR bitsperpixel is not 8");
        return false;
    }
    const long rows = BmpRows(info);
    const long columns = info.width;
    const uint64_t paletteAt = uint64_t(kBmpFileHeaderSize) + info.headerSize;
    // A full palette of 1024 bytes is always written, so it has to fit before the pixels. With a
    // 40-byte header it ends at 54 + 1024 = 1078; a file with 16 colours and its pixels at 118 is
    // refused.
    if (paletteAt + kBmpPaletteBytes > file.bitmapOffset) {
        std::printf("\nERROR the palette of %s has no room before its pixels", name);
        return false;
    }
    if (!SameSize(image, rows, columns, "BMP>"))
        return false;
    File f = OpenFile(name, "rb+");
    if (!f || !SeekTo(f.get(), paletteAt)) {
        std::printf("\nERROR could not write file %s", name);
        return false;
    }
    unsigned char palette[kBmpPaletteBytes];
    for (unsigned i = 0; i < 256; ++i) {
        // Entry i is the grey i, so a stored pixel value is its own grey value and BmpReadImage
        // gets back the number that was written.
        palette[i * 4] = palette[i * 4 + 1] = palette[i * 4 + 2] = static_cast<unsigned char>(i);
        palette[i * 4 + 3] = 0;
    }
    // The seek is needed because the pixels may start later than the end of the palette.
    bool ok = std::fwrite(palette, 1, sizeof palette, f.get()) == sizeof palette && SeekTo(f.get(), file.bitmapOffset);
    // The loop fills only the first columns bytes, so the padding stays 0 in each row.
    std::vector<unsigned char> row(static_cast<size_t>(columns + RowPadding(columns)), 0);
    for (long r = 0; ok && r < rows; ++r) {
        // Uses the same row order as BmpReadImage, so an image written and read again is not
        // turned upside down.
        const short* in = image[info.height > 0 ? rows - 1 - r : r];
        // Only the low 8 bits of a value are kept; 256 is stored as 0.
        for (long c = 0; c < columns; ++c)
            row[static_cast<size_t>(c)] = static_cast<unsigned char>(in[c]);
        ok = std::fwrite(row.data(), 1, row.size(), f.get()) == row.size();
    }
    if (!CloseWritten(f) || !ok) {
        std::printf("\nERROR could not write file %s", name);
        return false;
    }
    return true;
}

void BmpPrintHeaders(const BmpFileHeader& fileHeader, const BmpInfoHeader& infoHeader)
{
    std::printf("\nfile type %x", fileHeader.fileType);
    std::printf("\nfile size %u", fileHeader.fileSize);
    std::printf("\nbit map offset %u", fileHeader.bitmapOffset);
    std::printf("\nwidth %d", infoHeader.width);
    std::printf("\nheight %d", infoHeader.height);
    std::printf("\nplanes %d", infoHeader.planes);
    std::printf("\nbitsperpixel %d", infoHeader.bitsPerPixel);
    std::printf("\ncolorsused %u", infoHeader.coloursUsed);
    std::printf("\ncolorsimp %u", infoHeader.coloursImportant);
}

void BmpPrintPalette(const std::vector<PaletteEntry>& palette)
{
    for (const PaletteEntry& e : palette)
        std::printf("\n %d %d %d", e.blue, e.green, e.red);
}

// ---- the converter

int tif2bmp(int argc, char** argv)
{
    // Results: 0 for success, -1 for wrong arguments or names, 2 when the BMP cannot be created,
    // and 1 for other failures.
    if (argc != 3 || !argv) {
        std::printf("\nusage: tif2bmp tif-file-name bmp-file-name\n");
        return -1;
    }
    const char* tiffName = argv[1];
    const char* bmpName = argv[2];
    if (FileMissing(tiffName)) {
        std::printf("\nERROR input file %s does not exist", tiffName);
        return -1;
    }
    if (!NameHas(tiffName, ".tif")) {
        std::printf("\nERROR %s must be a tiff file", tiffName);
        return -1;
    }
    // ImageWrite recognises its target by ".bmp" in the name, so another name would fail only
    // after the file had been made.
    if (!NameHas(bmpName, ".bmp")) {
        std::printf("\nERROR %s must be a bmp file name", bmpName);
        return -1;
    }
    long rows = 0, columns = 0;
    ImageArray image;
    // This is also where the contents are first tested: a file that is only named like a TIFF gets
    // no size.
    if (!ImageSize(tiffName, rows, columns)) {
        std::printf("\nERROR could not read file %s", tiffName);
        return 1;
    }
    if (rows > std::numeric_limits<int32_t>::max() || columns > std::numeric_limits<int32_t>::max() ||
        !ImageAllocate(image, rows, columns))
        return 1;
    BmpFileHeader fileHeader;
    BmpInfoHeader infoHeader;
    // Only the size has to be set, as BmpCreateFile fills in the rest. The positive height makes a
    // file stored bottom row first.
    infoHeader.width = static_cast<int32_t>(columns);
    infoHeader.height = static_cast<int32_t>(rows);
    // Must come before ImageWrite, which only updates an existing BMP.
    if (!BmpCreateFile(bmpName, fileHeader, infoHeader))
        return 2;
    // Grey values are not scaled on the way: a 4-bit TIFF gives pixels from 0 to 15 in the BMP.
    if (!ImageRead(tiffName, image) || !ImageWrite(bmpName, image))
        return 1;
    return 0;
}
