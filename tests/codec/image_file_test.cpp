// Grey TIFF and BMP files of the image-file routines, checked against independent readers, and the
// tif2bmp converter.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tools/image/image_file.h"
#include "tests/codec/tiff_test_support.h"

namespace {

using tifftest::TempPath;
using tifftest::TiffBuilder;

// Fills an image with (7 * row + 3 * column) % levels, so neighbouring rows and columns differ and
// a swapped or shifted row shows up. With 16 levels, row 2, column 4 gives 26 % 16 = 10. Values
// stay below levels, which must match the depth of the file they go into.
ImageArray Pattern(long rows, long columns, int levels)
{
    ImageArray image;
    // EXPECT rather than ASSERT, since the fatal form can only be used in functions returning
    // void.
    EXPECT_TRUE(ImageAllocate(image, rows, columns));
    for (long r = 0; r < rows; ++r)
        for (long c = 0; c < columns; ++c)
            image[r][c] = static_cast<short>((r * 7 + c * 3) % levels);
    return image;
}

// Compares sizes before pixels, so the loops never index past the smaller image. Two images
// without rows count as the same.
bool Same(const ImageArray& a, const ImageArray& b)
{
    if (a.Rows() != b.Rows() || a.Columns() != b.Columns())
        return false;
    for (long r = 0; r < a.Rows(); ++r)
        for (long c = 0; c < a.Columns(); ++c)
            if (a[r][c] != b[r][c])
                return false;
    return true;
}

// Reads a file into a fresh image. The caller supplies the size because ImageRead refuses an image
// whose dimensions differ from the file's. A failed read is recorded as a test failure, but the
// image is still returned.
ImageArray ReadBack(const std::string& path, long rows, long columns)
{
    ImageArray image;
    EXPECT_TRUE(ImageAllocate(image, rows, columns));
    EXPECT_TRUE(ImageRead(path.c_str(), image)) << path;
    return image;
}

// The strip of a TIFF file as an independent reader dumps it: one line of hex bytes per row.
std::vector<std::string> DumpedStrip(const std::string& path)
{
    tifftest::RunResult r = tifftest::Run("tiffinfo -d " + path);
    EXPECT_EQ(r.status, 0) << r.output;
    // Exit status 0 is not enough: the reader must also have nothing to complain about in its
    // output.
    EXPECT_EQ(r.output.find("Warning"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Error"), std::string::npos) << r.output;
    std::vector<std::string> rows;
    // When the marker is absent, find returns npos and substr would throw; min turns that into an
    // empty string, so the caller sees zero rows instead.
    std::istringstream in(r.output.substr(std::min(r.output.find("Strip 0:"), r.output.size())));
    std::string line;
    // Drops the rest of the marker line, leaving the stream at the first row of bytes.
    std::getline(in, line);
    // Row lines start with a space, which is cut off; the first line that does not start with one
    // ends the strip.
    while (std::getline(in, line) && line.rfind(" ", 0) == 0)
        rows.push_back(line.substr(1));
    return rows;
}

// Formats bytes the way the dump prints them, two lower-case digits separated by spaces, so 1 and
// 171 give 01 ab. Values must lie in 0 to 255; a third digit would stretch the text beyond a byte.
std::string Hex(const std::vector<int>& bytes)
{
    std::string s;
    char b[4];
    for (int v : bytes) {
        std::snprintf(b, sizeof b, "%02x", v);
        if (!s.empty())
            s += ' ';
        s += b;
    }
    return s;
}

// Creates a TIFF, writes a pattern into it and checks it twice, through the routines themselves
// and through the libtiff tools. The second check matters because a mistake shared by reading and
// writing would cancel out in the round trip. The sizes include odd widths at 4 bits, where the
// last byte of a row is only half used.
TEST(ImageFile, TiffRoundTripsCheckedByAnIndependentReader)
{
    struct {
        long bits, rows, columns;
    } cases[] = {{8, 3, 7}, {4, 3, 5}, {4, 2, 8}, {8, 1, 1}, {4, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.rows << " x " << c.columns);
        std::string path = TempPath("round.tif");
        TiffHeader header;
        header.bitsPerPixel = c.bits;
        header.imageLength = c.rows;
        header.imageWidth = c.columns;
        ASSERT_TRUE(TiffCreateFile(path.c_str(), header));
        // Rows are padded to whole bytes: 5 columns of 4 bits are 20 bits, and (20 + 7) / 8 = 3
        // bytes.
        const long rowBytes = (c.columns * c.bits + 7) / 8;
        // Header, directory and their data take 296 bytes and the strip follows directly, so 3
        // rows of 3 bytes make a file of 305 bytes.
        EXPECT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(296 + rowBytes * c.rows));

        // The number of levels follows the depth, since a value above 15 would not survive a 4-bit
        // file.
        ImageArray written = Pattern(c.rows, c.columns, c.bits == 8 ? 256 : 16);
        ASSERT_TRUE(ImageWrite(path.c_str(), written));
        EXPECT_TRUE(Same(ReadBack(path, c.rows, c.columns), written));

        // Read after the pixels were written, so this also shows that ImageWrite leaves the header
        // intact.
        TiffHeader read;
        ASSERT_TRUE(TiffReadHeader(path.c_str(), read));
        EXPECT_EQ(read.lsbFirst, 1);
        EXPECT_EQ(read.bitsPerPixel, c.bits);
        EXPECT_EQ(read.imageLength, c.rows);
        EXPECT_EQ(read.imageWidth, c.columns);
        EXPECT_EQ(read.stripOffset, 296);

        if (!tifftest::HaveTool("tiffinfo") || !tifftest::HaveTool("tiffdump"))
            GTEST_SKIP() << "libtiff-tools are not installed";
        tifftest::RunResult dump = tifftest::Run("tiffdump " + path);
        EXPECT_EQ(dump.status, 0);
        // The whole entry is matched, with tag number, field type, count and value. The strip byte
        // count is row bytes times rows, and the largest sample is 255 for 8 bits or 15 for 4
        // bits.
        for (std::string expect : {std::string("Directory 0: offset 8 (0x8) next 0 (0)"),
                                   "ImageWidth (256) SHORT (3) 1<" + std::to_string(c.columns) + ">",
                                   "ImageLength (257) SHORT (3) 1<" + std::to_string(c.rows) + ">",
                                   "BitsPerSample (258) SHORT (3) 1<" + std::to_string(c.bits) + ">",
                                   std::string("StripOffsets (273) SHORT (3) 1<296>"),
                                   "StripByteCounts (279) LONG (4) 1<" + std::to_string(rowBytes * c.rows) + ">",
                                   "MaxSampleValue (281) SHORT (3) 1<" + std::to_string(c.bits == 8 ? 255 : 15) + ">",
                                   std::string("XResolution (282) RATIONAL (5) 1<300>"),
                                   std::string("Software (305) ASCII (2) 50<krv image-file routines: ")})
            EXPECT_NE(dump.output.find(expect), std::string::npos) << expect << "\n" << dump.output;

        // the strip as the independent reader sees it: packed rows, the even column in the high nibble
        std::vector<std::string> strip = DumpedStrip(path);
        // Fatal on failure, because the loop indexes the strip by image row.
        ASSERT_EQ(strip.size(), static_cast<size_t>(c.rows));
        for (long r = 0; r < c.rows; ++r) {
            std::vector<int> bytes;
            // One step per stored byte: one column at 8 bits, two at 4 bits.
            for (long col = 0; col < c.columns; col += (c.bits == 8 ? 1 : 2)) {
                int v = written[r][col];
                // An odd width leaves the low nibble of the last byte at 0. Row 0 of the 5-column
                // pattern is 0, 3, 6, 9, 12 and packs to 03 69 c0.
                if (c.bits == 4)
                    v = v << 4 | (col + 1 < c.columns ? written[r][col + 1] : 0);
                bytes.push_back(v);
            }
            EXPECT_EQ(strip[static_cast<size_t>(r)], Hex(bytes)) << "row " << r;
        }
    }
}

// A minimal single-strip TIFF with the size tags of the given field types.
std::vector<uint8_t> StripTiff(bool bigEndian, uint16_t sizeType, long bits, uint32_t rows, uint32_t columns,
                               const std::vector<uint8_t>& strip)
{
    TiffBuilder b(bigEndian);
    // The strip goes in before the directory, because the directory has to name its offset. Each
    // entry below is tag, field type, count and value; type 3 is SHORT and type 4 is LONG.
    uint32_t at = b.Append(strip.data(), strip.size());
    b.AddDirectory({{256, sizeType, 1, columns},
                    {257, sizeType, 1, rows},
                    {258, 3, 1, static_cast<uint32_t>(bits)},
                    {259, 3, 1, 1},
                    {273, 4, 1, at}});
    return b.bytes;
}

// TIFF allows width and length as SHORT or LONG, and a big-endian file places a SHORT differently
// within the four-byte value field. Crossing both types with both byte orders catches a reader
// that handles only one layout.
TEST(ImageFile, TiffSizeAsShortOrLongInEitherByteOrder)
{
    const std::vector<uint8_t> strip = {1, 2, 3, 4, 5, 6};
    for (bool big : {false, true}) {
        for (uint16_t type : {uint16_t(3), uint16_t(4)}) {
            SCOPED_TRACE(testing::Message() << (big ? "MM" : "II") << " type " << type);
            std::string path = TempPath("size.tif");
            tifftest::WriteFile(path, StripTiff(big, type, 8, 2, 3, strip));
            long rows = 0, columns = 0, bits = 0;
            ASSERT_TRUE(ImageSize(path.c_str(), rows, columns));
            EXPECT_EQ(rows, 2);
            EXPECT_EQ(columns, 3);
            ASSERT_TRUE(ImageBitsPerPixel(path.c_str(), bits));
            EXPECT_EQ(bits, 8);
            EXPECT_EQ(ImageIsLittleEndian(path.c_str()), !big);
            ImageArray image = ReadBack(path, 2, 3);
            EXPECT_EQ(image[0][0], 1);
            // The last pixel is the sixth strip byte, so it comes out right only if rows are 3
            // bytes apart.
            EXPECT_EQ(image[1][2], 6);
        }
    }
    // a width that a SHORT cannot hold is written as LONG and read back
    std::string wide = TempPath("wide.tif");
    TiffHeader header;
    header.bitsPerPixel = 4;
    header.imageLength = 1;
    // Above 65535, the largest SHORT; cut to 16 bits it would come back as 4465.
    header.imageWidth = 70001;
    ASSERT_TRUE(TiffCreateFile(wide.c_str(), header));
    long rows = 0, columns = 0;
    ASSERT_TRUE(ImageSize(wide.c_str(), rows, columns));
    EXPECT_EQ(columns, 70001);
    if (tifftest::HaveTool("tiffdump")) {
        EXPECT_NE(tifftest::Run("tiffdump " + wide).output.find("ImageWidth (256) LONG (4) 1<70001>"), std::string::npos);
    }
}

// Every file here has to be refused by all four entry points: header, size, read and write. Most
// cases differ from a readable 2 x 3 file in one respect, so that the refusal can be traced to it.
TEST(ImageFile, MalformedTiffFilesAreRefused)
{
    // Sixteen bytes cover 2 rows of 3 pixels even at 16 bits, which takes 12, so the depth cases
    // are not refused merely for a short strip.
    const std::vector<uint8_t> strip(16, 0x11);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The last two rows test the strip size against the file: 100 x 100 needs 10000 bytes where 16
    // exist, and 0xFFFFFFFF times itself is 1 in 32-bit arithmetic, which would look small enough
    // if the product wrapped.
    std::vector<Case> cases = {
        {"bits 0", StripTiff(false, 3, 0, 2, 3, strip)},
        {"bits 1", StripTiff(false, 3, 1, 2, 3, strip)},
        {"bits 16", StripTiff(false, 3, 16, 2, 3, strip)},
        {"width 0", StripTiff(false, 3, 8, 2, 0, strip)},
        {"length 0", StripTiff(false, 3, 8, 0, 3, strip)},
        {"strip larger than the file", StripTiff(false, 4, 8, 100, 100, strip)},
        {"strip size wraps", StripTiff(false, 4, 8, 0xFFFFFFFF, 0xFFFFFFFF, strip)},
    };
    {
        TiffBuilder b;
        // The offset lies far beyond this tiny file, although the image size itself is acceptable.
        b.AddDirectory({{256, 3, 1, 3}, {257, 3, 1, 2}, {258, 3, 1, 8}, {273, 4, 1, 0x7FFFFFFF}});
        cases.push_back({"strip offset past the end", b.bytes});
    }
    {
        TiffBuilder b;
        uint32_t at = b.Append(strip.data(), strip.size());
        // Compression 5 instead of 1; the strip bytes could not be taken as plain pixels.
        b.AddDirectory({{256, 3, 1, 3}, {257, 3, 1, 2}, {258, 3, 1, 8}, {259, 3, 1, 5}, {273, 4, 1, at}});
        cases.push_back({"compressed", b.bytes});
        TiffBuilder multi;
        at = multi.Append(strip.data(), strip.size());
        // A count of 2 for tag 273 means the value is where a list of offsets is stored, not the
        // offset of the pixels.
        multi.AddDirectory({{256, 3, 1, 3}, {257, 3, 1, 2}, {258, 3, 1, 8}, {273, 4, 2, at}});
        cases.push_back({"two strips", multi.bytes});
        TiffBuilder colour;
        at = colour.Append(strip.data(), strip.size());
        // A count of 3 for tag 258 describes three samples per pixel, which a grey image cannot
        // hold.
        colour.AddDirectory({{256, 3, 1, 3}, {257, 3, 1, 2}, {258, 3, 3, 8}, {273, 4, 1, at}});
        cases.push_back({"three samples", colour.bytes});
    }
    {
        // a chain that loops ends; the tags found still describe a readable image
        TiffBuilder b;
        uint32_t at = b.Append(strip.data(), strip.size());
        // Size and depth sit in one directory and the strip offset in the other, so the reader
        // must follow the chain to collect them and still stop once it loops. Depth 0 is the
        // reason for refusal, as the same chain with depth 8 is read below.
        uint32_t d1 = b.AddDirectory({{256, 3, 1, 3}, {257, 3, 1, 2}, {258, 3, 1, 0}});
        uint32_t d2 = b.AddDirectory({{273, 4, 1, at}}, d1);
        b.SetNext(d1, d2);
        cases.push_back({"cyclic chain, bits 0", b.bytes});
    }
    // The header names a directory at offset 8, which is exactly the end of this 8-byte file.
    cases.push_back({"header only", {'I', 'I', 42, 0, 8, 0, 0, 0}});
    cases.push_back({"truncated header", {'I', 'I', 42, 0}});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = TempPath("bad.tif");
        tifftest::WriteFile(path, c.bytes);
        TiffHeader header;
        EXPECT_FALSE(TiffReadHeader(path.c_str(), header));
        long rows = 0, columns = 0;
        EXPECT_FALSE(ImageSize(path.c_str(), rows, columns));
        ImageArray image;
        // Allocated at the 2 x 3 size most cases name, so a size mismatch cannot hide that the
        // file itself was accepted.
        ASSERT_TRUE(ImageAllocate(image, 2, 3));
        EXPECT_FALSE(ImageRead(path.c_str(), image));
        EXPECT_FALSE(ImageWrite(path.c_str(), image));
    }

    // the same looping chain with a depth of 8 is read
    TiffBuilder b;
    uint32_t at = b.Append(strip.data(), strip.size());
    uint32_t d1 = b.AddDirectory({{256, 3, 1, 3}, {257, 3, 1, 2}, {258, 3, 1, 8}});
    uint32_t d2 = b.AddDirectory({{273, 4, 1, at}}, d1);
    b.SetNext(d1, d2);
    std::string path = TempPath("loop.tif");
    tifftest::WriteFile(path, b.bytes);
    // Row 1, column 2 is the sixth strip byte; reaching it needs the size from the first directory
    // and the offset from the second.
    EXPECT_EQ(ReadBack(path, 2, 3)[1][2], 0x11);
}

// The image must match the file's 2 x 3 exactly. Fewer rows, fewer columns and more rows are each
// refused for reading and writing; nothing is cropped or filled up.
TEST(ImageFile, ImageMustMatchTheFile)
{
    std::string path = TempPath("match.tif");
    tifftest::WriteFile(path, StripTiff(false, 3, 8, 2, 3, {1, 2, 3, 4, 5, 6}));
    for (auto [rows, columns] : {std::pair{1L, 3L}, std::pair{2L, 2L}, std::pair{3L, 3L}}) {
        ImageArray image;
        ASSERT_TRUE(ImageAllocate(image, rows, columns));
        EXPECT_FALSE(ImageRead(path.c_str(), image));
        EXPECT_FALSE(ImageWrite(path.c_str(), image));
    }
    // A default-constructed image has no rows, and ImageRead does not allocate them on the
    // caller's behalf.
    ImageArray empty;
    EXPECT_FALSE(ImageRead(path.c_str(), empty));
}

// ---- BMP

struct BmpSpec {
    int32_t width = 5;
    // A negative height stores the rows top-down.
    int32_t height = 3;
    uint16_t bits = 8;
    uint32_t compression = 0;
    uint32_t headerSize = 40;
    // 0 stands for the full 256 colours, as the BMP format defines it.
    uint32_t coloursUsed = 4;
    uint8_t pixel = 1;    // every pixel's index
    long cutPixels = 0;   // bytes cut from the end
    long offsetShift = 0; // added to the bitmap offset
};

// An 8-bit BMP whose palette entry i has blue 10 * i + 1.
std::vector<uint8_t> BuildBmp(const BmpSpec& s)
{
    // Both headers start out as zeros and are filled in last, once the palette and pixels have
    // settled the sizes. With a 12-byte header the later fields land on palette and pixel bytes,
    // so the file must reach at least 50 bytes for these writes to stay inside the vector.
    std::vector<uint8_t> b(14 + s.headerSize, 0);
    // BMP fields are little-endian, so the low byte goes first whatever the host's order.
    auto put16 = [&](size_t at, uint32_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); };
    auto put32 = [&](size_t at, uint32_t v) { put16(at, v), put16(at + 2, v >> 16); };
    // The palette stops at 256 entries while the header still names the requested count, which is
    // how the 300-colour case gets its contradiction.
    uint32_t entries = s.coloursUsed == 0 ? 256 : std::min<uint32_t>(s.coloursUsed, 256);
    for (uint32_t i = 0; i < entries; ++i)
        b.insert(b.end(), {uint8_t(10 * i + 1), uint8_t(i), uint8_t(i), 0});
    // With the defaults this is 14 + 40 + 4 * 4 = 70. A shift changes only the recorded offset,
    // not where the pixels are.
    const uint32_t offset = static_cast<uint32_t>(b.size() + s.offsetShift);
    // Widened before the sign is changed, because the negation of INT32_MIN does not fit in 32
    // bits.
    const long rows = s.height < 0 ? -static_cast<long>(s.height) : s.height;
    // Rows are padded to multiples of four bytes: 5 pixels of 8 bits give (40 + 31) / 32 * 4 = 8.
    const long rowBytes = (static_cast<long>(s.width) * s.bits + 31) / 32 * 4;
    // Sizes from one MiB up get no pixel bytes at all, so the huge case stays a tiny file. The max
    // keeps the count from going below zero and turning into an enormous size_t.
    if (rows * rowBytes < 1 << 20)
        b.insert(b.end(), static_cast<size_t>(std::max(0L, rows * rowBytes - s.cutPixels)), s.pixel);
    put16(0, 0x4D42);
    // Taken after the pixels are appended, so the recorded size is the real one even when bytes
    // were cut.
    put32(2, static_cast<uint32_t>(b.size()));
    put32(10, offset);
    put32(14, s.headerSize);
    put32(18, static_cast<uint32_t>(s.width));
    put32(22, static_cast<uint32_t>(s.height));
    put16(26, 1);
    put16(28, s.bits);
    put32(30, s.compression);
    put32(46, s.coloursUsed);
    return b;
}

// Creates a BMP, writes a pattern and checks the result through the readers and byte by byte.
// Widths 5, 1 and 6 need padding and 8 does not; negative heights cover the top-down order, for
// which the image still has a positive number of rows.
TEST(ImageFile, BmpRoundTripsWithPaddingAndEitherRowOrder)
{
    struct {
        int32_t width, height;
    } cases[] = {{5, 3}, {8, 3}, {5, -3}, {8, -2}, {1, 1}, {6, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const long rows = c.height < 0 ? -c.height : c.height;
        const long padding = RowPadding(c.width);
        // The outer remainder turns 4 into 0 for widths that already fit: width 5 gives 3 and
        // width 8 gives 0.
        EXPECT_EQ(padding, (4 - c.width % 4) % 4);
        std::string path = TempPath("round.bmp");
        BmpFileHeader file;
        BmpInfoHeader info;
        info.width = c.width;
        info.height = c.height;
        // Only width and height are set beforehand; the call fills in the derived sizes and offset
        // that the next lines check.
        ASSERT_TRUE(BmpCreateFile(path.c_str(), file, info));
        EXPECT_EQ(info.sizeOfBitmap, static_cast<uint32_t>((c.width + padding) * rows));
        // 14 bytes of file header, 40 of info header and 256 palette entries of 4 bytes add up to
        // 1078.
        EXPECT_EQ(file.bitmapOffset, 1078u);
        EXPECT_EQ(file.fileSize, 1078u + info.sizeOfBitmap);
        EXPECT_EQ(std::filesystem::file_size(path), file.fileSize);

        ImageArray written = Pattern(rows, c.width, 256);
        ASSERT_TRUE(ImageWrite(path.c_str(), written));
        EXPECT_TRUE(Same(ReadBack(path, rows, c.width), written));
        long r2 = 0, c2 = 0;
        ASSERT_TRUE(ImageSize(path.c_str(), r2, c2));
        EXPECT_EQ(r2, rows);
        EXPECT_EQ(c2, c.width);

        // the bytes as stored: headers, the grey palette, rows bottom-up (top-down for a negative
        // height) with zero padding
        std::vector<uint8_t> bytes = tifftest::ReadFile(path);
        ASSERT_EQ(bytes.size(), file.fileSize);
        EXPECT_EQ(bytes[0], 'B');
        EXPECT_EQ(bytes[1], 'M');
        EXPECT_EQ(bytes[14], 40);
        EXPECT_EQ(bytes[28], 8);
        EXPECT_EQ(bytes[38] | bytes[39] << 8, 300); // horizontal resolution
        for (int i = 0; i < 256; ++i) {
            // The palette starts at 54, right after the two headers. Entry i is the grey i, so a
            // stored pixel byte equals the image value.
            const uint8_t* e = &bytes[54 + 4 * i];
            ASSERT_TRUE(e[0] == i && e[1] == i && e[2] == i && e[3] == 0) << "palette entry " << i;
        }
        for (long fileRow = 0; fileRow < rows; ++fileRow) {
            // For height 3 the first stored row is image row 2; for height -3 it is image row 0.
            const long imageRow = c.height > 0 ? rows - 1 - fileRow : fileRow;
            const uint8_t* p = &bytes[1078 + static_cast<size_t>(fileRow * (c.width + padding))];
            for (long col = 0; col < c.width; ++col)
                EXPECT_EQ(p[col], written[imageRow][col]) << fileRow << "," << col;
            for (long pad = 0; pad < padding; ++pad)
                EXPECT_EQ(p[c.width + pad], 0);
        }

        if (tifftest::HaveTool("identify")) {
            tifftest::RunResult id = tifftest::Run("identify -format '%w %h' " + path);
            EXPECT_EQ(id.status, 0) << id.output;
            EXPECT_EQ(id.output, std::to_string(c.width) + " " + std::to_string(rows));
        }
    }
}

// A pixel's value comes from its palette entry, not from its index: index 1 reads as 11, the blue
// component, while green and red there are 1. The larger headers move the palette, so a fixed
// palette position would give other values.
TEST(ImageFile, BmpReadThroughItsPalette)
{
    struct {
        const char* name;
        BmpSpec spec;
        short value;
    } cases[] = {
        {"40-byte header", BmpSpec{}, 11},
        {"108-byte header", [] { BmpSpec s; s.headerSize = 108; s.pixel = 3; return s; }(), 31},
        {"124-byte header", [] { BmpSpec s; s.headerSize = 124; s.pixel = 2; return s; }(), 21},
        {"256 colours when 0 are named", [] { BmpSpec s; s.coloursUsed = 0; s.pixel = 200; return s; }(),
         209}, // (10 * 200 + 1) & 0xFF
        {"top-down", [] { BmpSpec s; s.height = -3; return s; }(), 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = TempPath("palette.bmp");
        tifftest::WriteFile(path, BuildBmp(c.spec));
        ImageArray image = ReadBack(path, 3, 5);
        EXPECT_EQ(image[0][0], c.value);
        EXPECT_EQ(image[2][4], c.value);
    }
}

// Each case changes the default specification, which is readable, in one respect. Index 4 is just
// outside a palette of four colours. A single cut byte removes only padding from the last stored
// row, and even that is refused.
TEST(ImageFile, MalformedBmpFilesAreRefused)
{
    struct {
        const char* name;
        BmpSpec spec;
    } cases[] = {
        {"truncated pixels", [] { BmpSpec s; s.cutPixels = 1; return s; }()},
        {"offset past the end", [] { BmpSpec s; s.offsetShift = 1000; return s; }()},
        {"width 0", [] { BmpSpec s; s.width = 0; return s; }()},
        {"negative width", [] { BmpSpec s; s.width = -5; return s; }()},
        {"height 0", [] { BmpSpec s; s.height = 0; return s; }()},
        {"huge size", [] { BmpSpec s; s.width = 0x7FFFFFFF; s.height = INT32_MIN; return s; }()},
        {"24 bits", [] { BmpSpec s; s.bits = 24; return s; }()},
        {"compressed", [] { BmpSpec s; s.compression = 1; return s; }()},
        {"300 colours", [] { BmpSpec s; s.coloursUsed = 300; return s; }()},
        {"pixel outside the palette", [] { BmpSpec s; s.pixel = 4; return s; }()},
        {"header of 12 bytes", [] { BmpSpec s; s.headerSize = 12; return s; }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = TempPath("bad.bmp");
        tifftest::WriteFile(path, BuildBmp(c.spec));
        ImageArray image;
        // Matches the default file size, so most refusals cannot be put down to a mismatched
        // image.
        ASSERT_TRUE(ImageAllocate(image, 3, 5));
        EXPECT_FALSE(ImageRead(path.c_str(), image));
    }
    // a file too short for its headers
    std::string path = TempPath("short.bmp");
    tifftest::WriteFile(path, {'B', 'M', 0, 0});
    long rows = 0, columns = 0;
    // The two signature letters alone do not make a BMP; the headers must be there too.
    EXPECT_FALSE(IsBmpFile(path.c_str()));
    EXPECT_FALSE(ImageSize(path.c_str(), rows, columns));
}

TEST(ImageFile, FailedRowAllocationLeavesNoImage)
{
    // Static so that the lambda can use them without capturing anything. They are set again below
    // because statics keep their values when the test runs repeatedly in one process.
    static int calls;
    static int failAt;
    calls = 0;
    failAt = 3;
    // Fails on the third call only; the other rows are zero-filled arrays.
    SetImageRowAllocator([](size_t columns) -> short* {
        return ++calls == failAt ? nullptr : new short[columns]();
    });
    ImageArray image;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ImageAllocate(image, 5, 4));
    std::string out = testing::internal::GetCapturedStdout();
    // Restored before the allocations further down, which would otherwise still go through the
    // counting allocator.
    SetImageRowAllocator(nullptr);
    // The message names the row index, so the third call shows up as 2.
    EXPECT_EQ(out, "\n\tmalloc of the_image[2] failed");
    EXPECT_TRUE(image.Empty());
    EXPECT_EQ(image.Rows(), 0);
    // Allocation stops at the failure: rows 3 and 4 are never asked for.
    EXPECT_EQ(calls, 3);

    // a failed allocation also drops the image that was there before
    ASSERT_TRUE(ImageAllocate(image, 2, 2));
    EXPECT_FALSE(ImageAllocate(image, 0, 2));
    EXPECT_TRUE(image.Empty());
    EXPECT_FALSE(ImageAllocate(image, 2, -1));
}

TEST(ImageFile, KindsSizesAndCreation)
{
    std::string tif = TempPath("kind.tif");
    std::string bmp = TempPath("kind.bmp");
    // Five 4-bit columns take 3 bytes, so 3 rows need 9. Each byte 0x21 holds the values 2 and 1.
    tifftest::WriteFile(tif, StripTiff(true, 3, 4, 3, 5, std::vector<uint8_t>(9, 0x21)));
    tifftest::WriteFile(bmp, BuildBmp(BmpSpec{}));
    std::string tifNamedBmp = TempPath("tiff.bmp");
    // TIFF content under a .bmp name. Neither kind check accepts it below, so both name and
    // content count. Without options copy_file throws if the target already exists.
    std::filesystem::copy_file(tif, tifNamedBmp);
    std::string other = TempPath("other.txt");
    tifftest::WriteFile(other, {'h', 'e', 'l', 'l', 'o'});
    std::string missing = TempPath("missing.tif");

    EXPECT_TRUE(IsTiffFile(tif.c_str()));
    EXPECT_FALSE(IsTiffFile(bmp.c_str()));
    EXPECT_FALSE(IsTiffFile(tifNamedBmp.c_str()));
    EXPECT_FALSE(IsTiffFile(missing.c_str()));
    EXPECT_TRUE(IsBmpFile(bmp.c_str()));
    EXPECT_FALSE(IsBmpFile(tifNamedBmp.c_str()));
    EXPECT_TRUE(FileMissing(missing.c_str()));
    EXPECT_FALSE(FileMissing(other.c_str()));
    EXPECT_TRUE(ImageIsLittleEndian(bmp.c_str()));
    EXPECT_FALSE(ImageIsLittleEndian(tif.c_str()));
    // 0 means equal sizes and 1 means different or unreadable, so the result must not be used as a
    // truth value for sameness.
    EXPECT_EQ(ImageSameSize(tif.c_str(), bmp.c_str()), 0);
    EXPECT_EQ(ImageSameSize(other.c_str(), bmp.c_str()), 1);
    EXPECT_EQ(ImageSameSize(bmp.c_str(), missing.c_str()), 1);
    ImageArray image;
    ASSERT_TRUE(ImageAllocate(image, 3, 5));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ImageRead(other.c_str(), image));
    EXPECT_FALSE(ImageWrite(other.c_str(), image));
    // Neither message ends in a newline, so they run together in the captured text.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nERROR could not read file " + other + "\nERROR could not write file " + other);

    // 4-bit big-endian values as read
    ASSERT_TRUE(ImageRead(tif.c_str(), image));
    EXPECT_EQ(image[0][0], 2);
    EXPECT_EQ(image[0][1], 1);
    // Column 4 is the high nibble of the third byte in its row; the low nibble is padding.
    EXPECT_EQ(image[2][4], 2);

    std::string likeTif = TempPath("like.tif");
    std::string likeBmp = TempPath("like.bmp");
    // The new file takes kind, size and depth from its model, so the TIFF copy keeps 4 bits.
    ASSERT_TRUE(ImageCreateLike(tif.c_str(), likeTif.c_str()));
    ASSERT_TRUE(ImageCreateLike(bmp.c_str(), likeBmp.c_str()));
    long bits = 0;
    EXPECT_TRUE(ImageBitsPerPixel(likeTif.c_str(), bits));
    EXPECT_EQ(bits, 4);
    EXPECT_EQ(ImageSameSize(likeTif.c_str(), tif.c_str()), 0);
    EXPECT_EQ(ImageSameSize(likeBmp.c_str(), bmp.c_str()), 0);
    EXPECT_FALSE(ImageCreateLike(other.c_str(), likeTif.c_str()));

    std::string resized = TempPath("resized.bmp");
    // Rows come before columns, as the size check below confirms.
    ASSERT_TRUE(ImageCreateResized(bmp.c_str(), resized.c_str(), 4, 9));
    long rows = 0, columns = 0;
    ASSERT_TRUE(ImageSize(resized.c_str(), rows, columns));
    EXPECT_EQ(rows, 4);
    EXPECT_EQ(columns, 9);

    std::string created = TempPath("created.tif");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(ImageCreateLikeIfMissing(tif.c_str(), created.c_str()));
    std::string out = testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 matches only at the start, which makes this a
    // starts-with test.
    EXPECT_EQ(out.rfind("\n\n output file does not exist " + created, 0), 0u) << out;
    EXPECT_NE(out.find("\nBFIN> Created " + created), std::string::npos) << out;
    testing::internal::CaptureStdout();
    // The model is now a BMP, yet the existing TIFF keeps its kind and nothing is printed.
    ASSERT_TRUE(ImageCreateLikeIfMissing(bmp.c_str(), created.c_str())); // exists: left alone
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(IsTiffFile(created.c_str()));
}

// ---- the converter

std::string Tif2bmp()
{
    return std::string(KRV_BINARY_DIR) + "/tif2bmp";
}

// Runs the real executable. Status 255 marks bad arguments, 1 an input that cannot be read and 2
// an output that cannot be created. The text is compared as a part of the output, so the empty
// message of the successful cases matches anything.
TEST(ImageFile, Tif2bmpArgumentsAndExitStatus)
{
    ASSERT_TRUE(std::filesystem::exists(Tif2bmp()));
    std::string good8 = TempPath("good8.tif");
    std::string good4 = TempPath("good4.tif");
    std::string deep = TempPath("deep.tif");
    std::string notTiff = TempPath("garbage.tif");
    std::string bmpInput = TempPath("input.bmp");
    std::string out = TempPath("out.bmp");
    // Exactly 15 bytes: the 8-bit file uses each one as a pixel, while the 4-bit file needs only
    // the first 9.
    std::vector<uint8_t> pixels = {0, 50, 100, 150, 200, 250, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    tifftest::WriteFile(good8, StripTiff(false, 3, 8, 3, 5, pixels));
    tifftest::WriteFile(good4, StripTiff(true, 4, 4, 3, 5, pixels));
    // A complete strip of 3 * 5 * 2 bytes, so the depth is the only reason to refuse this file.
    tifftest::WriteFile(deep, StripTiff(false, 3, 16, 3, 5, std::vector<uint8_t>(30, 1)));
    // The name passes the argument check, so the refusal comes from reading the content and gives
    // status 1 rather than 255.
    tifftest::WriteFile(notTiff, {'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f'});
    tifftest::WriteFile(bmpInput, BuildBmp(BmpSpec{}));

    struct {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {"", 255, "\nusage: tif2bmp tif-file-name bmp-file-name\n"},
        {good8, 255, "\nusage: tif2bmp tif-file-name bmp-file-name\n"},
        {good8 + " " + out + " extra", 255, "\nusage: tif2bmp tif-file-name bmp-file-name\n"},
        {TempPath("missing.tif") + " " + out, 255, "\nERROR input file " + TempPath("missing.tif") + " does not exist"},
        {bmpInput + " " + out, 255, "\nERROR " + bmpInput + " must be a tiff file"},
        {good8 + " " + TempPath("out.png"), 255, "\nERROR " + TempPath("out.png") + " must be a bmp file name"},
        {notTiff + " " + out, 1, "\nERROR could not read file " + notTiff},
        {deep + " " + out, 1, "16 bits per sample cannot be read"},
        {good8 + " " + TempPath("no/such/dir/out.bmp"), 2, "\nERROR Could not create file " + TempPath("no/such/dir/out.bmp")},
        {good8 + " " + out, 0, ""},
        {good4 + " " + out, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        tifftest::RunResult r = tifftest::Run(Tif2bmp() + " " + c.args);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }

    // the last conversions: the BMP holds the TIFF's values, as read through both readers
    for (const std::string& input : {good8, good4}) {
        SCOPED_TRACE(input);
        ASSERT_EQ(tifftest::Run(Tif2bmp() + " " + input + " " + out).status, 0);
        // Values are compared through the BMP palette on one side and the TIFF strip on the other,
        // so the depth may differ between the two files.
        EXPECT_TRUE(Same(ReadBack(out, 3, 5), ReadBack(input, 3, 5)));
        if (tifftest::HaveTool("identify")) {
            EXPECT_EQ(tifftest::Run("identify -format '%w %h' " + out).output, "5 3");
        }
    }
    EXPECT_EQ(ReadBack(out, 3, 5)[0][0], 0); // 4 bits: the high nibble of 0x00
    EXPECT_EQ(ReadBack(out, 3, 5)[0][1], 0); // ... and its low nibble
    EXPECT_EQ(ReadBack(out, 3, 5)[0][2], 3); // 0x32
}

} // namespace
