/*
 * Checks the BMP picture class and the routines built on it: reading and writing files, reduction
 * to 8-bit colour, dithering to 1 bit and scaling. Tests typically build file bytes with MakeBmp,
 * attach them to a CBitmapPicture, run a routine into a second picture and compare result codes,
 * headers, colour tables and pixels. Attached bytes stay the caller's, so each vector is kept in
 * scope while its picture is in use. Where a routine uses a memo or feeds pixels in blocks, a
 * slower plain model supplies the expected answer. The pixel allocator hook is state shared beyond
 * one test and has to be put back after use.
 */
#include "DevPrt/bitmap_convert.h"
#include "DevPrt/bitmap_picture.h"
#include "DevPrt/quantize.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/opos.h"
#include "tests/codec/tiff_test_support.h"
#include "tests/support/isolate.h"
#include "tests/support/bmp.h"

using krvtest::BmpLayout;
using krvtest::GreyRamp;
using krvtest::MakeBmp;
using krvtest::ReadFile;
using krvtest::TempPath;
using krvtest::WriteFile;

namespace {

// Packs a table entry as 0xRRGGBB, the layout the 24- and 32-bit pixel functions here hand to
// MakeBmp, so the two compare directly. The fourth byte of the entry is left out.
uint32_t Colour(const RgbQuad& c)
{
    return uint32_t(c.rgbRed) << 16 | uint32_t(c.rgbGreen) << 8 | c.rgbBlue;
}

// Number of white (set) bits in the 1-bit picture's pixels.
int WhitePixels(const CBitmapPicture& p, int32_t x0 = 0, int32_t y0 = 0, int32_t w = -1, int32_t h = -1)
{
    // A negative size means the full width or height, which fits only a zero origin. GetPixel also
    // answers 0 outside the picture, so a rectangle reaching over the edge would count those
    // pixels as white.
    if (w < 0)
        w = p.Width();
    if (h < 0)
        h = p.Height();
    int n = 0;
    for (int32_t y = y0; y < y0 + h; ++y)
        for (int32_t x = x0; x < x0 + w; ++x)
            n += p.GetPixel(x, y) == 0; // 1-bit: GetPixel answers 0 for a set bit
    return n;
}

// ---- reading BMPs

TEST(BitmapPicture, MalformedFilesAreRefusedWithoutReadingOutside)
{
    const BmpLayout good{
        .width = 5, .height = 3, .bits = 8, .table = GreyRamp(256), .pixel = [](int32_t x, int32_t y) {
            return uint32_t(x + 10 * y);
        }};
    // The valid file is 14 + 40 + 1024 + 3 * 8 = 1102 bytes: a row of 5 pixels is padded to 8.
    // Each bad case below is either a changed or shortened copy of it or a tiny file of its own.
    const std::vector<uint8_t> base = MakeBmp(good);
    // patches n little-endian bytes at a header offset; at() keeps a wrong offset in the table from
    // writing past the copy (and lets the compiler see that the write is in range)
    auto with = [&](size_t at, uint32_t v, int n = 4) {
        // Works on a copy, so the cases stay independent of each other. The offsets used are those
        // of the BMP headers: 0 signature, 10 pixel offset, 14 header size, 18 width, 22 height,
        // 28 bit count, 30 compression.
        std::vector<uint8_t> b = base;
        for (int i = 0; i < n; ++i)
            b.at(at + size_t(i)) = uint8_t(v >> (8 * i));
        return b;
    };
    // Attach and Open have separate expectations because they can refuse the same bytes with
    // different codes: compression 1 and bit count 40 give 114 from Attach but 106 from Open.
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t attach; // Attach result (extended 207 with 114)
        int32_t open;   // result code after Open
    } cases[] = {
        {"good", base, 0, 0},
        {"empty", {}, 114, 114},
        {"not BM", with(0, 'B' | 'A' << 8, 2), 114, 114},
        {"signature only", {'B', 'M'}, 114, 114},
        {"header cut", std::vector<uint8_t>(base.begin(), base.begin() + 40), 114, 114},
        {"table cut", std::vector<uint8_t>(base.begin(), base.begin() + 54 + 600), 114, 114},
        {"pixels cut", std::vector<uint8_t>(base.begin(), base.end() - 1), 114, 114},
        {"offset past end", with(10, uint32_t(base.size()) + 1), 114, 114},
        {"offset huge", with(10, 0xFFFFFFF0u), 114, 114},
        {"header size 12", with(14, 12), 114, 114},
        {"header size past end", with(14, 0xFFFFFFFFu), 114, 114},
        {"width 0", with(18, 0), 114, 114},
        {"width negative", with(18, uint32_t(-5)), 114, 114},
        {"height 0", with(22, 0), 114, 114},
        {"height negative: rows top-down", with(22, uint32_t(-3)), 0, 0},
        {"height most negative", with(22, 0x80000000u), 114, 114},
        {"huge height", with(22, 0x7FFFFFFF), 114, 114},
        {"huge width", with(18, 0x7FFFFFFF), 114, 114},
        {"row x height wraps",
         [&] {
             // The row length no longer fits in 32 bits, so a size check done in 32-bit arithmetic
             // could wrap to a small number and let the file through.
             auto b = with(18, 0x7FFFFFFF);
             // Only the low byte of the bit count is changed; the high byte at offset 29 is
             // already 0 from the 8-bit base file.
             b[28] = 32; // bit count 32: a row of 8 GB
             return b;
         }(),
         114, 114},
        {"compression 1", with(30, 1), 114, 106},
        {"bit count 40: rows past the end", with(28, 40, 2), 114, 106},
        {"bit count 0", with(28, 0, 2), 114, 114},
    };
    for (const auto& c : cases) {
        CBitmapPicture attached;
        // an exact-size copy: ASan reports any read past it
        const std::vector<uint8_t> bytes = c.bytes;
        // An empty vector may return any pointer from data(), so the empty case passes null
        // explicitly together with size 0.
        const int32_t rc = attached.Attach(bytes.empty() ? nullptr : bytes.data(), bytes.size());
        EXPECT_EQ(rc, c.attach) << c.name;
        EXPECT_EQ(attached.ResultCode(), c.attach) << c.name;
        // The extended code is 207 exactly when the result is 114; with every other result in this
        // table it has to be 0.
        EXPECT_EQ(attached.ResultCodeExtended(), c.attach == 114 ? 207 : 0) << c.name;

        CBitmapPicture opened;
        // Open reports success as 1 and failure as 0, the reverse of Attach, which returns the
        // result code itself with 0 for success. The reason for a failed Open is read from
        // ResultCode afterwards.
        const int ok = opened.Open(WriteFile("malformed.bmp", bytes).c_str());
        EXPECT_EQ(ok, c.open == 0 ? 1 : 0) << c.name;
        EXPECT_EQ(opened.ResultCode(), c.open) << c.name;
        EXPECT_EQ(opened.ResultCodeExtended(), c.open == 114 ? 207 : 0) << c.name;
    }

    // A file that does not exist is told apart from a malformed one: 109 without an extended code,
    // not 114 with 207.
    CBitmapPicture missing;
    EXPECT_EQ(missing.Open(TempPath("no-such.bmp").c_str()), 0);
    EXPECT_EQ(missing.ResultCode(), 109);
    EXPECT_EQ(missing.ResultCodeExtended(), 0);
}

TEST(BitmapPicture, LongHeadersTopDownRowsAndShortTables)
{
    // the table follows the header, whatever its size; rows stored top-down read the right way up
    for (uint32_t headerSize : {40u, 108u, 124u}) {
        // The sign of the height only chooses the storage order. Height() has to answer 3 both
        // times and TopDown() tells the two files apart.
        for (int32_t height : {3, -3}) {
            const BmpLayout layout{.width = 4,
                                   .height = height,
                                   .bits = 4,
                                   .table = GreyRamp(16),
                                   .headerSize = headerSize,
                                   .pixel = [](int32_t x, int32_t y) { return uint32_t(x + 4 * y); }};
            const auto bytes = MakeBmp(layout);
            CBitmapPicture p;
            ASSERT_EQ(p.Attach(bytes.data(), bytes.size()), 0) << headerSize;
            EXPECT_EQ(p.Height(), 3);
            EXPECT_EQ(p.TopDown(), height < 0);
            for (int32_t y = 0; y < 3; ++y)
                for (int32_t x = 0; x < 4; ++x) {
                    // Each pixel holds its own index, 0 to 11, so a swapped row, a shifted column
                    // or a wrong nibble shows up as a wrong number. The colour check also proves
                    // that the table was found behind the longer headers.
                    EXPECT_EQ(p.GetPixel(x, y), x + 4 * y) << headerSize << " " << height;
                    EXPECT_EQ(p.GetPixelColor(x, y), GreyRamp(16)[size_t(x + 4 * y)]);
                }
        }
    }
    // colours used: only those entries are in the file, the rest are black
    const BmpLayout shortTable{.width = 2,
                               .height = 1,
                               .bits = 8,
                               .table = {{1, 2, 3, 0}, {4, 5, 6, 0}},
                               .clrUsed = 2,
                               .pixel = [](int32_t x, int32_t) { return uint32_t(x); }};
    const auto bytes = MakeBmp(shortTable);
    CBitmapPicture p;
    ASSERT_EQ(p.Attach(bytes.data(), bytes.size()), 0);
    // The table is reported at the full size for 8 bits although the file holds two entries. Index
    // 2 is the first one the file does not supply, so it reads as an all-zero entry.
    EXPECT_EQ(p.ColorTableEntries(), 256);
    EXPECT_EQ(p.GetPixelColor(1, 0), (RgbQuad{4, 5, 6, 0}));
    EXPECT_EQ(p.Color(2), RgbQuad{});
}

TEST(BitmapPicture, OnePixelAccessKeepsItsPolarity)
{
    // 1 bit: GetPixel answers 1 for a clear bit, and GetPixelColor the entry the bit does not select
    const BmpLayout layout{.width = 3,
                           .height = 2,
                           .bits = 1,
                           .table = {{0, 0, 0, 0}, {255, 255, 255, 0}},
                           .pixel = [](int32_t x, int32_t y) { return uint32_t((x + y) & 1); }};
    // The pixel function gives a checkerboard whose top left bit is 0, so neighbouring pixels show
    // both polarities.
    const auto bytes = MakeBmp(layout);
    CBitmapPicture p;
    ASSERT_EQ(p.Attach(bytes.data(), bytes.size()), 0);
    EXPECT_EQ(p.GetPixel(0, 0), 1); // bit 0 (black entry)
    EXPECT_EQ(p.GetPixel(1, 0), 0); // bit 1 (white entry)
    EXPECT_EQ(p.GetPixelColor(0, 0), (RgbQuad{255, 255, 255, 0}));
    EXPECT_EQ(p.GetPixelColor(1, 0), (RgbQuad{0, 0, 0, 0}));
    // Outside the picture GetPixel answers 0, which is also the answer for a set bit. A caller
    // cannot tell the two apart by the value alone and has to check the range itself.
    EXPECT_EQ(p.GetPixel(3, 0), 0);
    EXPECT_EQ(p.GetPixel(-1, 0), 0);
    // Row 2 is the first one below a picture of height 2; the colour access answers with a zero
    // entry there.
    EXPECT_EQ(p.GetPixelColor(0, 2), RgbQuad{});
    EXPECT_EQ(p.SetPixel(0, 0, 1), 0); // attached bytes stay the caller's

    // A picture made by Build owns its pixels, so here SetPixel is allowed, in contrast to the
    // attached one above.
    CBitmapPicture built;
    BitmapInfoHeader ih;
    ih.biWidth = 3;
    ih.biHeight = 2;
    ih.biBitCount = 1;
    built.Build({}, ih, nullptr, 0);
    // SetPixel takes the bit value while GetPixel answers the opposite: writing 1 reads back as 0.
    // Code that copies pixels from one to the other has to invert them.
    EXPECT_EQ(built.SetPixel(2, 1, 1), 1);
    EXPECT_EQ(built.GetPixel(2, 1), 0);
    // A 1-bit pixel takes 0 or 1; the value 2 is refused, and so is column 3 of a picture 3 wide.
    // Neither call may change the byte checked below.
    EXPECT_EQ(built.SetPixel(2, 1, 2), 0);
    EXPECT_EQ(built.SetPixel(3, 1, 1), 0);
    EXPECT_EQ(built.StorageRows()[0], 0x20); // bottom row stored first, pixel 2 is bit 5
}

TEST(BitmapPicture, GreyAndBlackAndWhiteLookOnlyAtUsedEntries)
{
    // Entries are stored blue, green, red, so the third number of the replaced entry is its red
    // channel.
    std::vector<RgbQuad> table = GreyRamp(16);
    table[3] = {0, 0, 255, 0}; // red, unused at first
    auto picture = [&](uint32_t used) {
        // Four columns use entry 0 and the last one uses the entry under test. The red entry 3 is
        // in the table each time, but it may influence the answers only when a pixel refers to it.
        return MakeBmp({.width = 5, .height = 2, .bits = 4, .table = table, .pixel = [=](int32_t x, int32_t) {
                            return x == 4 ? used : 0u;
                        }});
    };
    struct
    {
        // Entry 15 together with entry 0 counts as black and white, entry 7 is grey but neither,
        // and entry 3 is red and fails both questions.
        uint32_t used;
        int grey, blackWhite;
    } cases[] = {{15, 1, 1}, {0, 1, 1}, {7, 1, 0}, {3, 0, 0}};
    for (const auto& c : cases) {
        const auto bytes = picture(c.used);
        CBitmapPicture p;
        ASSERT_EQ(p.Attach(bytes.data(), bytes.size()), 0);
        EXPECT_EQ(IsGreyPalette(p), c.grey) << c.used;
        EXPECT_EQ(p.IsBlackAndWhiteOnly(), c.blackWhite) << c.used;
    }
    // A 24-bit picture has no colour table to look at, so both questions are answered with 0.
    const auto rgb = MakeBmp({.width = 2, .height = 2, .bits = 24, .table = {}});
    CBitmapPicture p;
    ASSERT_EQ(p.Attach(rgb.data(), rgb.size()), 0);
    EXPECT_EQ(IsGreyPalette(p), 0);
    EXPECT_EQ(p.IsBlackAndWhiteOnly(), 0);
    // 128 in every channel is the lowest grey that counts as light here. One channel at 127 is
    // enough to make the colour dark, so this is no test of average brightness.
    EXPECT_EQ(IsLightColor({128, 128, 128, 0}), 1);
    EXPECT_EQ(IsLightColor({128, 127, 128, 0}), 0);
}

TEST(BitmapPicture, WriteThenOpenKeepsEverything)
{
    // a picture from a file with a long header and top-down rows, written and read back
    const BmpLayout layout{.width = 7,
                           .height = -5,
                           .bits = 8,
                           .table = GreyRamp(256),
                           .headerSize = 124,
                           .pixel = [](int32_t x, int32_t y) { return uint32_t(x * 30 + y); }};
    const std::string src = WriteFile("v5.bmp", MakeBmp(layout));
    chmod(src.c_str(), 0444); // read-only files open
    CBitmapPicture original;
    ASSERT_EQ(original.Open(src.c_str()), 1);
    // FileBytes gives the complete file, headers included. The copy is compared with the layout
    // instead of the source file, because the header is shortened on the way.
    const std::string copy = WriteFile("copy.bmp", original.FileBytes());

    const std::vector<uint8_t> bytes = ReadFile(copy);
    // The 124-byte header becomes one of 40 bytes, and each row of 7 pixels takes 8 bytes: 14 + 40
    // + 1024 + 40 = 1118. A stale size or offset taken over from the source file would fail the
    // next checks.
    ASSERT_EQ(bytes.size(), 14u + 40 + 1024 + 8 * 5);
    EXPECT_EQ(bytes[10] | bytes[11] << 8, 14 + 40 + 1024); // pixel offset of the 40-byte header
    EXPECT_EQ(bytes[2] | bytes[3] << 8 | bytes[4] << 16, int(bytes.size())); // the size of this file
    EXPECT_EQ(bytes[14], 40);

    CBitmapPicture back;
    ASSERT_EQ(back.Open(copy.c_str()), 1);
    EXPECT_EQ(back.Width(), 7);
    EXPECT_EQ(back.Height(), 5);
    // The largest value is 6 * 30 + 4 = 184, so no pixel wraps in 8 bits. The source was stored
    // top-down, so matching coordinates also prove that the rows were not flipped by the round
    // trip.
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 7; ++x)
            EXPECT_EQ(back.GetPixel(x, y), x * 30 + y);

    // a built 1-bit picture: headers, table and bits survive
    const auto grey = MakeBmp(
        {.width = 13, .height = 9, .bits = 8, .table = GreyRamp(256), .pixel = [](int32_t x, int32_t y) {
             return uint32_t((x * 19 + y * 7) & 255);
         }});
    CBitmapPicture in, mono, reread;
    ASSERT_EQ(in.Attach(grey.data(), grey.size()), 0);
    ASSERT_EQ(Dither(in, mono), 1);
    const std::string monoPath = WriteFile("mono.bmp", mono.FileBytes());
    // The picture is read back from disk, so the comparison covers what was written and not what
    // is still in memory.
    ASSERT_EQ(reread.Open(monoPath.c_str()), 1);
    EXPECT_EQ(reread.BitCount(), 1);
    // Two table entries of 4 bytes follow the headers: 14 + 40 + 8 = 62.
    EXPECT_EQ(reread.FileHeader().bfOffBits, 62u);
    EXPECT_EQ(reread.Color(1), (RgbQuad{255, 255, 255, 0}));
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 13; ++x)
            EXPECT_EQ(reread.GetPixel(x, y), mono.GetPixel(x, y));

    // an independent reader sees the same sizes and depths, where it is installed
    if (tifftest::HaveTool("identify")) {
        for (const auto& [path, expect] : {std::pair{copy, std::string("7 5 8")}, {monoPath, "13 9 1"}}) {
            const tifftest::RunResult id = tifftest::Run("identify -format '%w %h %z' " + path);
            EXPECT_EQ(id.status, 0) << id.output;
            EXPECT_EQ(id.output, expect) << path;
        }
    }

    // A picture that was never opened, attached or built yields no bytes at all, not even headers.
    CBitmapPicture empty;
    EXPECT_TRUE(empty.FileBytes().empty());
}

// ---- 8-bit conversion

TEST(Convert, UpTo256ColoursStayExact)
{
    // The fixed seed makes every run use the same colours, so a failure can be repeated.
    std::mt19937 rng(7);
    std::set<uint32_t> colours;
    // The set drops repeated draws, so the loop goes on until there are exactly 256 different
    // colours, the most an 8-bit table can hold.
    while (colours.size() < 256)
        colours.insert(rng() & 0xFFFFFF);
    const std::vector<uint32_t> list(colours.begin(), colours.end());
    const int32_t w = 37, h = 29; // odd width: row padding
    // The sum runs from 0 to 36 * 7 + 28 * 13 = 616 before the remainder is taken. The palette
    // comparison below needs every one of the 256 colours to occur in the picture.
    auto at = [&](int32_t x, int32_t y) { return list[size_t((x * 7 + y * 13) % 256)]; };
    for (int32_t height : {h, -h}) {
        const auto bytes = MakeBmp({.width = w, .height = height, .bits = 24, .table = {}, .pixel = at});
        CBitmapPicture src, dst;
        ASSERT_EQ(src.Attach(bytes.data(), bytes.size()), 0);
        ASSERT_EQ(Convert24to8BitsMem(src, dst), 0);
        EXPECT_EQ(dst.BitCount(), 8);
        EXPECT_EQ(dst.ColorTableEntries(), 256);
        EXPECT_EQ(dst.FileHeader().bfOffBits, 1078u);
        // 37 pixels are padded to 40 bytes in the 8-bit result, giving 40 * 29 + 1078 = 2238. The
        // size is the same for the top-down source.
        EXPECT_EQ(dst.FileHeader().bfSize, uint32_t(40 * h + 54 + 1024));
        std::set<uint32_t> palette;
        for (int i = 0; i < 256; ++i)
            palette.insert(Colour(dst.Color(i)));
        // Compared as sets because the order of the entries is not part of the promise here. With
        // 256 entries and 256 colours, one duplicate or averaged entry would already break the
        // equality.
        EXPECT_EQ(palette, colours);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                ASSERT_EQ(Colour(dst.GetPixelColor(x, y)), at(x, y)) << x << "," << y;
    }
    CBitmapPicture src, dst;
    // Each converter accepts just its own depth. An 8-bit source gives 12 from all three, and the
    // target is left without pixels.
    const auto eight = MakeBmp({.bits = 8, .table = GreyRamp(256)});
    ASSERT_EQ(src.Attach(eight.data(), eight.size()), 0);
    EXPECT_EQ(Convert24to8BitsMem(src, dst), 12);
    EXPECT_EQ(Convert16to8BitsMem(src, dst), 12);
    EXPECT_EQ(Convert32to8BitsMem(src, dst), 12);
    EXPECT_FALSE(dst.HasPixels());
}

TEST(Convert, DepthSevenMergesTheLowestBit)
{
    // 32 bits: colours that differ only in bit 0 share one entry, their average
    const auto bytes =
        MakeBmp({.width = 4, .height = 1, .bits = 32, .table = {}, .pixel = [](int32_t x, int32_t) {
                     return x < 2 ? 0x0A141Eu + (x == 1 ? 0x010101u : 0u) : 0xC86432u;
                 }});
    CBitmapPicture src, dst;
    ASSERT_EQ(src.Attach(bytes.data(), bytes.size()), 0);
    // A tree of depth 7 looks at bits 7 to 1 of each channel, so 10 and 11, 20 and 21, 30 and 31
    // take the same path and end in one leaf.
    ASSERT_EQ(Convert32to8BitsMem(src, dst), 0);
    EXPECT_EQ(dst.GetPixel(0, 0), dst.GetPixel(1, 0));
    EXPECT_EQ(Colour(dst.GetPixelColor(0, 0)), 0x0A141Eu); // (10+11)/2, (20+21)/2, (30+31)/2 truncated
    EXPECT_EQ(Colour(dst.GetPixelColor(2, 0)), 0xC86432u);

    // 16 bits: 5-5-5 channels widened by a shift of 3
    const auto words =
        MakeBmp({.width = 3, .height = 2, .bits = 16, .table = {}, .pixel = [](int32_t x, int32_t) {
                     // One pixel each of full red, green and blue. A channel value of 31 shifted
                     // left by 3 becomes 248, or 0xF8, so full intensity does not reach 255.
                     return x == 0 ? 0x7C00u : x == 1 ? 0x03E0u : 0x001Fu;
                 }});
    ASSERT_EQ(src.Attach(words.data(), words.size()), 0);
    ASSERT_EQ(Convert16to8BitsMem(src, dst), 0);
    EXPECT_EQ(Colour(dst.GetPixelColor(0, 1)), 0xF80000u);
    EXPECT_EQ(Colour(dst.GetPixelColor(1, 1)), 0x00F800u);
    EXPECT_EQ(Colour(dst.GetPixelColor(2, 1)), 0x0000F8u);
}

TEST(Convert, NearestPaletteCacheAnswersLikeTheFullSearch)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 8; ++round) {
        // Rounds 0 to 3 run with the flag off and rounds 4 to 7 repeat the same four table shapes
        // with it on.
        const bool plain = round >= 4; // the plain C++ block filter as well as the vector one
        RgbQuad table[256] = {};
        // Entries beyond this count stay black, so the short tables also hold a long run of equal
        // entries, where the lowest index has to win.
        const int used = round % 4 == 0 ? 256 : round % 4 == 1 ? 5 : round % 4 == 2 ? 40 : 128;
        for (int i = 0; i < used; ++i) {
            // In this round the 40 entries are drawn from just three greys, 0x000000, 0x404040 and
            // 0x808080, so nearly every search meets equal distances.
            const uint32_t c = round % 4 == 2 ? (rng() % 3) * 0x404040u : rng(); // many duplicates
            table[i] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 0};
        }
        NearestPaletteCache cache(table, plain);
        for (int k = 0; k < 20000; ++k) {
            const uint32_t c = rng();
            const uint8_t r = uint8_t(c), g = uint8_t(c >> 8), b = uint8_t(c >> 16);
            ASSERT_EQ(cache.Find(r, g, b), NearestPaletteIndex(table, r, g, b)) << round << " " << c;
            ASSERT_EQ(cache.Find(r, g, b), NearestPaletteIndex(table, r, g, b)); // from the memo
        }
        // ties: the first of equally near entries
        RgbQuad tie[256] = {};
        // 15 lies 5 away from both 10 and 20 in each channel, so entries 0 and 2 are equally near
        // and the lower index is expected.
        tie[0] = {10, 10, 10, 0};
        tie[1] = {0, 0, 0, 0};
        tie[2] = {20, 20, 20, 0};
        NearestPaletteCache tied(tie, plain);
        EXPECT_EQ(tied.Find(15, 15, 15), 0);
        EXPECT_EQ(NearestPaletteIndex(tie, 15, 15, 15), 0);
        // Entries 3 to 255 are black as well, so an exact match has to stop at entry 1, the first
        // of them.
        EXPECT_EQ(tied.Find(0, 0, 0), 1);
        EXPECT_EQ(tied.Find(255, 255, 255), 2);
    }
}

// The octree without any memo: every colour walked down from the root, the deepest node made last
// reduced first, the palette read depth first.
class PlainOctree
{
  public:
    // Node 0 is a placeholder that is never used as a real node. This lets index 0 mean "no child"
    // in the nodes and "no root yet" in m_root.
    explicit PlainOctree(uint32_t bits) : m_bits(bits) { m_nodes.emplace_back(); }
    // Walks from the root to a leaf, making missing nodes on the way, adds the colour to the sums
    // of that leaf and then folds nodes until at most 256 leaves remain. Later colours meet the
    // folded tree, so the result depends on the order of the calls.
    void Add(uint8_t r, uint8_t g, uint8_t b)
    {
        if (m_root == 0)
            m_root = Make(0);
        size_t node = m_root;
        for (uint32_t level = 0; !m_nodes[node].leaf; ++level) {
            const uint32_t shift = 7 - level;
            // Each level takes one bit per channel, the highest first, and joins them as red,
            // green, blue. For red 0x80, green 0, blue 0x80 the index at level 0 is 4 | 0 | 1 = 5.
            const size_t i = size_t(((r >> shift) & 1) << 2 | ((g >> shift) & 1) << 1 | ((b >> shift) & 1));
            if (m_nodes[node].child[i] == 0) {
                // Make may move the whole node vector when it grows. The new index is therefore
                // kept in a local, and the parent is looked up again afterwards instead of through
                // a reference taken earlier.
                const size_t made = Make(level + 1);
                m_nodes[node].child[i] = made;
            }
            node = m_nodes[node].child[i];
        }
        Node& n = m_nodes[node];
        ++n.count;
        n.sums[0] += r;
        n.sums[1] += g;
        n.sums[2] += b;
        // A loop, because folding a node with a single child removes one leaf and adds one, which
        // leaves the count unchanged. A node with k children lowers it by k - 1.
        while (m_leaves > 256)
            Reduce();
    }
    // Visits the children from 0 to 7, so the entries come out in a fixed order. The comparison
    // goes index by index and would fail for the same colours in another order.
    std::vector<RgbQuad> Palette() const
    {
        std::vector<RgbQuad> out;
        auto walk = [&](auto& self, size_t node) -> void {
            // Index 0 covers both a missing child and a tree to which no colour was added, which
            // gives an empty palette.
            if (node == 0 || out.size() >= 256)
                return;
            const Node& n = m_nodes[node];
            if (n.leaf) {
                const uint64_t c = n.count ? n.count : 1;
                // Each entry is the truncated average of the colours that ended in the leaf. The
                // sums are kept red first while RgbQuad starts with blue, hence the reversed
                // indices.
                out.push_back({uint8_t(n.sums[2] / c), uint8_t(n.sums[1] / c), uint8_t(n.sums[0] / c), 0});
                return;
            }
            for (size_t child : n.child)
                self(self, child);
        };
        walk(walk, m_root);
        return out;
    }

  private:
    struct Node
    {
        bool leaf = false;
        uint64_t count = 0;
        std::array<uint64_t, 3> sums{};
        // Indices into m_nodes instead of pointers, because pointers would be left dangling when
        // the vector grows.
        std::array<size_t, 8> child{};
    };
    // Adds a node and returns its index. At level m_bits it is a leaf and is counted; above that
    // it is an inner node and joins the list of its level, where Reduce can find it.
    size_t Make(uint32_t level)
    {
        m_nodes.emplace_back();
        const size_t node = m_nodes.size() - 1;
        if (level == m_bits) {
            m_nodes[node].leaf = true;
            ++m_leaves;
        } else {
            m_reducible[level].push_back(node);
        }
        return node;
    }
    // Folds one inner node into a leaf. It takes the deepest level that still has inner nodes, so
    // all children of the chosen node are leaves already and adding up their sums is enough.
    void Reduce()
    {
        uint32_t level = m_bits - 1;
        while (level > 0 && m_reducible[level].empty())
            --level;
        // Taking the last element picks the newest node of the level. Another choice would merge
        // other colours and give a different palette.
        const size_t node = m_reducible[level].back();
        m_reducible[level].pop_back();
        Node& n = m_nodes[node];
        for (size_t& c : n.child)
            if (c != 0) {
                n.count += m_nodes[c].count;
                for (size_t k = 0; k < 3; ++k)
                    n.sums[k] += m_nodes[c].sums[k];
                // The child is only unlinked; its node stays in the vector unused, so the indices
                // of other nodes remain valid.
                c = 0;
                --m_leaves;
            }
        // From now on Add stops at this node, and colours that would have gone deeper are added to
        // its sums.
        n.leaf = true;
        ++m_leaves;
    }
    uint32_t m_bits;
    size_t m_root = 0;
    uint32_t m_leaves = 0;
    // Inner nodes by level, in the order they were made. Levels 0 to 7 have a list, so the depth
    // may be at most 8, which also keeps the bit shift in Add from going below 0.
    std::array<std::vector<size_t>, 8> m_reducible;
    std::vector<Node> m_nodes;
};

TEST(Convert, TheQuantizersMemoGivesThePaletteOfThePlainTree)
{
    // Colours that make the tree fold up to its top levels (noise over the whole cube), to the
    // middle (noise around a few colours) and hardly at all, in runs of one colour and alone.
    std::mt19937 rng(17);
    // Both trees get the same calls in the same order. Kind 0 is plain noise, kind 1 clusters,
    // kind 2 a small set of colours, and kind 3 the clusters again with repeated colours.
    for (int kind = 0; kind < 4; ++kind) {
        CQuantizer quantizer(8);
        PlainOctree plain(8);
        for (int k = 0; k < 40000; ++k) {
            const uint32_t v = rng();
            uint8_t c[3] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
            if (kind == 1 || kind == 3) // near one of 6 colours
                for (int i = 0; i < 3; ++i)
                    c[i] = uint8_t(40 * (v % 6) + i * 17 + (v >> (20 + i)) % 24);
            // 37 is odd, so v % 200 gives 200 different values in the first channel. With fewer
            // than 257 colours the leaf limit is never exceeded.
            if (kind == 2) // 200 colours
                for (int i = 0; i < 3; ++i)
                    c[i] = uint8_t((v % 200) * (37 + 29 * i));
            // The top three bits give 0 to 7, so a colour is added 1 to 8 times in a row. Such
            // runs are where a memo of the last colour could go wrong in its counts.
            const int repeat = kind == 3 ? int(v >> 29) + 1 : 1;
            for (int n = 0; n < repeat; ++n) {
                quantizer.AddColor(c[0], c[1], c[2], 0);
                plain.Add(c[0], c[1], c[2]);
            }
        }
        const std::vector<RgbQuad> expected = plain.Palette();
        RgbQuad got[256] = {};
        quantizer.ReadPalette(got);
        ASSERT_EQ(quantizer.LeafCount(), expected.size()) << kind;
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(got[i], expected[i]) << "kind " << kind << " entry " << i;
    }
}

TEST(Convert, ManyColoursMapToTheNearestEntryOfTheTree)
{
    // More than 256 colours: the tree is reduced as pixels come in. Feeding whole rows gives the
    // palette that feeding every pixel alone gives, and every pixel takes the nearest entry. Every
    // third row holds a long run (one colour but for its lowest bits, ending at a different pixel
    // in each row): the rows are fed in blocks of pixels there.
    std::mt19937 rng(5);
    // In row 3, for example, the run is 61 - 3 = 58 pixels long with red 40, green 170 and blue
    // 128 to 134. Other rows, and the pixels behind a run, get waves with noise.
    auto shaded = [&](int32_t x, int32_t y) {
        const uint32_t n = rng() % 7;
        if (y % 3 == 0 && x < 61 - y % 13)
            return uint32_t(40 * (y / 3 % 6)) << 16 | uint32_t(200 - 30 * (y / 3 % 5)) << 8 | (0x80u | n);
        return uint32_t(std::min(255.0, 128 + 100 * std::sin(x / 9.0) + n)) << 16 |
               uint32_t(std::min(255.0, 128 + 90 * std::cos(y / 7.0) + n)) << 8 | uint32_t((x * y) & 255);
    };
    for (uint16_t bits : {16, 24, 32}) {
        const auto bytes = MakeBmp(
            {.width = 61, .height = 47, .bits = bits, .table = {}, .pixel = [&](int32_t x, int32_t y) {
                 const uint32_t c = shaded(x, y);
                 // Keeps the top five bits of each channel. The run's blue values 128 to 134 all
                 // become 16, so in the 16-bit picture a run is one single colour.
                 return bits != 16 ? c : ((c >> 19) & 31) << 10 | ((c >> 11) & 31) << 5 | ((c >> 3) & 31);
             }});
        CBitmapPicture src, dst;
        ASSERT_EQ(src.Attach(bytes.data(), bytes.size()), 0);
        // Has to match the depth the converters use, 8 for 24-bit sources and 7 for the others,
        // because the converter's table is compared with these trees further down.
        const uint32_t depth = bits == 24 ? 8 : 7;

        // Reads the colours back from the picture. Calling shaded again would draw new noise and
        // give values other than the stored ones.
        auto colourAt = [&](int32_t x, int32_t y) { // red, green, blue as the picture holds them
            const uint8_t* row = src.RowFromTop(y);
            if (bits == 16) {
                const uint32_t v = row[2 * x] | row[2 * x + 1] << 8;
                return std::array<uint8_t, 3>{uint8_t(((v >> 10) & 31) << 3), uint8_t(((v >> 5) & 31) << 3),
                                              uint8_t((v & 31) << 3)};
            }
            const int n = bits / 8;
            return std::array<uint8_t, 3>{row[n * x + 2], row[n * x + 1], row[n * x]};
        };
        CQuantizer whole(depth), single(depth);
        ASSERT_EQ(whole.QuantizeImage(src), 1);
        // The order matters because folding depends on which colours have arrived so far. Feeding
        // the top row first could lead to another palette.
        for (int32_t y = src.Height() - 1; y >= 0; --y) // storage order: bottom row first
            for (int32_t x = 0; x < src.Width(); ++x) {
                const auto c = colourAt(x, y);
                single.AddColor(c[0], c[1], c[2], 0);
            }
        EXPECT_LE(whole.LeafCount(), 256u);
        EXPECT_EQ(whole.LeafCount(), single.LeafCount());
        RgbQuad a[256] = {}, b[256] = {};
        whole.ReadPalette(a);
        single.ReadPalette(b);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(a[i], b[i]) << "bits " << bits << " entry " << i;

        ASSERT_EQ((bits == 16   ? Convert16to8BitsMem
                   : bits == 24 ? Convert24to8BitsMem
                                : Convert32to8BitsMem)(src, dst),
                  0);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(dst.Color(i), a[i]);
        for (int32_t y = 0; y < src.Height(); ++y)
            for (int32_t x = 0; x < src.Width(); ++x) {
                const auto c = colourAt(x, y);
                // The expected index comes from the full search over the finished table, so a
                // wrong answer from a cache inside the converter would show here.
                ASSERT_EQ(dst.GetPixel(x, y), NearestPaletteIndex(dst.ColorTable(), c[0], c[1], c[2]))
                    << x << "," << y;
            }
        // the padding bytes of a row take the entry nearest to white
        const int pad = dst.RowFromTop(0)[61];
        EXPECT_EQ(pad, NearestPaletteIndex(dst.ColorTable(), 255, 255, 255));
    }
}

// ---- dithering

// Dither value of one colour: the blue channel for grey pictures, else the luminance, 0 to 63.
int DitherValue(const RgbQuad& c, bool grey)
{
    // The weights add up to 1, so a channel maximum of 255 gives at most 255 >> 2 = 63. Pure red
    // gives int(76.2) >> 2 = 19, green int(149.7) >> 2 = 37 and blue int(29.1) >> 2 = 7, the
    // numbers used in the cases below.
    return grey ? c.rgbBlue >> 2 : int(c.rgbGreen * 0.587 + c.rgbBlue * 0.114 + c.rgbRed * 0.299) >> 2;
}

TEST(Dither, OrderedDitherLightsValueOutOf64Pixels)
{
    // A uniform picture of dither value v has exactly v white pixels in every 8 x 8 tile; pure white
    // (value 63) is all white, without the one dot in 64 that the table's 63 would leave.
    struct Case
    {
        const char* name;
        RgbQuad colour;
        bool greyPicture; // every used entry grey
        // White pixels expected per 8 x 8 tile. Grey 200 gives 200 >> 2 = 50. The same grey in a
        // coloured picture is computed by DitherValue, because the weighted sum may land just
        // below 200 in floating point and 199 >> 2 is 49.
        int whitePer64;
    } cases[] = {
        {"white", {255, 255, 255, 0}, true, 64},
        {"nearly white", {250, 250, 250, 0}, true, 62},
        {"black", {0, 0, 0, 0}, true, 0},
        {"grey by blue", {200, 200, 200, 0}, true, 50},
        {"grey as colour", {200, 200, 200, 0}, false, DitherValue({200, 200, 200, 0}, false)},
        {"red", {0, 0, 255, 0}, false, 19},
        {"green", {0, 255, 0, 0}, false, 37},
        {"blue", {255, 0, 0, 0}, false, 7},
        {"white as colour", {255, 255, 255, 0}, false, 64},
    };
    for (int bits : {4, 8}) {
        for (const auto& c : cases) {
            // entry 1 the colour; for a coloured picture a few pixels use a red entry 2
            std::vector<RgbQuad> table(size_t(1) << bits);
            table[1] = c.colour;
            // The red entry is in the table for every case but only used in the coloured ones, so
            // the grey cases also check that unused entries do not count.
            table[2] = {0, 0, 255, 0};
            // Multiples of 8, so the picture splits into 4 x 3 whole tiles. The extra red column
            // of the coloured pictures is at x = 32, outside the tiles that are counted.
            const int32_t w = 32, h = 24;
            const auto bytes = MakeBmp({.width = w + (c.greyPicture ? 0 : 1),
                                        .height = h,
                                        .bits = uint16_t(bits),
                                        .table = table,
                                        .pixel = [=](int32_t x, int32_t) { return x == w ? 2u : 1u; }});
            CBitmapPicture src, mono;
            ASSERT_EQ(src.Attach(bytes.data(), bytes.size()), 0);
            ASSERT_EQ(OrderedDither(src, mono), 1);
            EXPECT_EQ(mono.BitCount(), 1);
            EXPECT_EQ(mono.Color(0), (RgbQuad{0, 0, 0, 0}));
            EXPECT_EQ(mono.Color(1), (RgbQuad{255, 255, 255, 0}));
            EXPECT_EQ(mono.FileHeader().bfOffBits, 62u);
            for (int32_t ty = 0; ty < h; ty += 8)
                for (int32_t tx = 0; tx < w; tx += 8)
                    ASSERT_EQ(WhitePixels(mono, tx, ty, 8, 8), c.whitePer64) << c.name << " bits " << bits;
        }
    }
    // value 1: only the cell of threshold 0 (x & 7 = 0, y & 7 = 0) turns white
    std::vector<RgbQuad> table(256);
    // 4 >> 2 is 1, the smallest dither value that lights a pixel at all.
    table[0] = {4, 4, 4, 0};
    const auto bytes = MakeBmp({.width = 16, .height = -16, .bits = 8, .table = table});
    CBitmapPicture src, mono;
    ASSERT_EQ(src.Attach(bytes.data(), bytes.size()), 0);
    ASSERT_EQ(Dither(src, mono), 1);
    // The source is stored top-down, so this also fixes the origin of the pattern: it starts at
    // the top left of the picture, whatever the storage order.
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            EXPECT_EQ(mono.GetPixel(x, y) == 0, x % 8 == 0 && y % 8 == 0) << x << "," << y;
}

TEST(Dither, DiffusionErrorsAreSigned)
{
    // A white pixel leaves a negative error that darkens its neighbours: a mid grey comes out about
    // half white (with the errors read back unsigned it would come out all white). Lighter greys
    // never give fewer white pixels; pure black and white stay pure.
    double previous = -1;
    for (int level = 0; level <= 256; level += 16) {
        // The last step, 256, is clamped to 255 so that the series ends in pure white.
        const auto v = uint8_t(std::min(level, 255));
        std::vector<RgbQuad> table(256);
        table[0] = {v, v, v, 0};
        const int32_t w = 64, h = 64;
        const auto bytes = MakeBmp({.width = w, .height = h, .bits = 8, .table = table});
        CBitmapPicture src, mono;
        ASSERT_EQ(src.Attach(bytes.data(), bytes.size()), 0);
        ASSERT_EQ(DiffusionDither(src, mono), 1);
        const double white = double(WhitePixels(mono)) / (w * h);
        EXPECT_GE(white, previous) << int(v);
        previous = white;
        if (v == 0 || v == 255) {
            // An exact comparison is fine, since for these two levels the quotient is exactly 0 or
            // 1.
            EXPECT_EQ(white, v / 255.0);
        }
        if (v == 128) {
            // Of 4096 pixels, between 1844 and 2252 may be white.
            EXPECT_NEAR(white, 0.5, 0.05);
        }
    }
    CBitmapPicture src, mono;
    const auto rgb = MakeBmp({.bits = 24, .table = {}});
    ASSERT_EQ(src.Attach(rgb.data(), rgb.size()), 0);
    // The dithers work on indexed pictures; a 24-bit source is refused with 0.
    EXPECT_EQ(Dither(src, mono), 0);
    EXPECT_EQ(DiffusionDither(src, mono), 0);
}

TEST(Dither, NoMemoryFallsBackToTheDiffusionDitherAndFailsCleanly)
{
    // These are static so that the allocator lambda can use them without a capture.
    static int calls;
    static int failFrom; // allocations from this one on fail; 0: none
    static int failUntil;
    SetBuiltPixelAllocator([](std::vector<uint8_t>& pixels, size_t bytes) {
        ++calls;
        // Allocations are counted from 1 and fail while the count lies within failFrom to
        // failUntil, both included. With 0 and 0 none fails.
        if (calls >= failFrom && calls <= failUntil)
            throw std::bad_alloc();
        pixels.assign(bytes, 0);
    });
    auto failing = [](int from, int until) {
        calls = 0;
        failFrom = from;
        failUntil = until;
    };
    const auto grey = MakeBmp(
        {.width = 21, .height = 11, .bits = 8, .table = GreyRamp(256), .pixel = [](int32_t x, int32_t y) {
             return uint32_t((x * 37 + y * 11) & 255);
         }});
    const auto rgb =
        MakeBmp({.width = 5, .height = 3, .bits = 24, .table = {}, .pixel = [](int32_t x, int32_t) {
                     return uint32_t(x * 0x102030);
                 }});
    CBitmapPicture src, colour;
    ASSERT_EQ(src.Attach(grey.data(), grey.size()), 0);
    ASSERT_EQ(colour.Attach(rgb.data(), rgb.size()), 0);

    // the ordered dither's result cannot be had: the diffusion dither answers instead
    failing(1, 1);
    CBitmapPicture mono;
    EXPECT_EQ(Dither(src, mono), 1);
    // One failed allocation for the ordered result and one that succeeds for the diffusion result.
    EXPECT_EQ(calls, 2);
    // Failures are switched off before the two reference pictures are made.
    failing(0, 0);
    CBitmapPicture diffused, ordered;
    ASSERT_EQ(DiffusionDither(src, diffused), 1);
    ASSERT_EQ(OrderedDither(src, ordered), 1);
    ASSERT_EQ(mono.BitCount(), 1);
    int differsFromOrdered = 0;
    for (int32_t y = 0; y < 11; ++y)
        for (int32_t x = 0; x < 21; ++x) {
            EXPECT_EQ(mono.GetPixel(x, y), diffused.GetPixel(x, y)) << x << "," << y;
            differsFromOrdered += mono.GetPixel(x, y) != ordered.GetPixel(x, y);
        }
    // Makes sure the comparison above means something: if both dithers gave the same picture here,
    // it could not tell which one had answered.
    EXPECT_GT(differsFromOrdered, 0);

    // no memory for either: every conversion fails with nothing left behind
    failing(1, 1000);
    EXPECT_EQ(Dither(src, mono), 0);
    // mono still held the picture from the first part, so this also checks that a failed call
    // drops the old result.
    EXPECT_FALSE(mono.HasPixels());
    CBitmapPicture eight, scaled;
    EXPECT_EQ(Convert24to8BitsMem(colour, eight), OPOS_E_FAILURE);
    EXPECT_FALSE(eight.HasPixels());
    EXPECT_EQ(ScaleDIB_Mem(src, scaled, 100, nullptr), OPOS_E_FAILURE);
    EXPECT_FALSE(scaled.HasPixels());
    // Puts the default allocator back. The hook is not tied to this test, so without this line
    // later tests would go on using the counting one.
    SetBuiltPixelAllocator(nullptr);

    EXPECT_EQ(Dither(src, mono), 1);
    EXPECT_EQ(Convert24to8BitsMem(colour, eight), 0);
}

// ---- scaling

TEST(Scale, WidthLimits)
{
    const auto bytes = MakeBmp(
        {.width = 100, .height = 50, .bits = 8, .table = GreyRamp(256), .pixel = [](int32_t x, int32_t) {
             return uint32_t(x);
         }});
    CBitmapPicture src;
    ASSERT_EQ(src.Attach(bytes.data(), bytes.size()), 0);
    struct
    {
        int32_t width;
        int32_t result;
        // The height follows the width in proportion and is truncated: 50 * 33 / 100 = 16. Width 1
        // gives height 0 and still counts as success, so callers have to expect a result without
        // rows.
        int32_t height;
    } cases[] = {{0, 106, 0}, {-1, 106, 0}, {577, 106, 0}, {576, 0, 288}, {1, 0, 0}, {2, 0, 1}, {33, 0, 16}};
    for (const auto& c : cases) {
        CBitmapPicture dst;
        EXPECT_EQ(ScaleDIB_Mem(src, dst, c.width, nullptr), c.result) << c.width;
        if (c.result == 0) {
            EXPECT_EQ(dst.Width(), c.width);
            EXPECT_EQ(dst.Height(), c.height) << c.width;
        }
    }
    // A 24-bit picture has to be converted to 8 bits before it can be scaled.
    const auto rgb = MakeBmp({.bits = 24, .table = {}});
    ASSERT_EQ(src.Attach(rgb.data(), rgb.size()), 0);
    CBitmapPicture dst;
    EXPECT_EQ(ScaleDIB_Mem(src, dst, 8, nullptr), 106);
}

TEST(Scale, IndexedRowsByNearestNeighbour)
{
    for (int bits : {4, 8}) {
        for (int32_t height : {3, -3}) {
            // The values 0 to 14 fit in 4 bits. The odd width leaves the last byte of a 4-bit row
            // half used, which tests the handling of single nibbles.
            const auto bytes = MakeBmp({.width = 5,
                                        .height = height,
                                        .bits = uint16_t(bits),
                                        .table = GreyRamp(1 << bits),
                                        .pixel = [](int32_t x, int32_t y) { return uint32_t(x + 5 * y); }});
            CBitmapPicture src, dst;
            ASSERT_EQ(src.Attach(bytes.data(), bytes.size()), 0);
            ASSERT_EQ(ScaleDIB_Mem(src, dst, 10, nullptr), 0);
            ASSERT_EQ(dst.Height(), 6);
            EXPECT_EQ(dst.BitCount(), bits);
            EXPECT_EQ(dst.Color(1), src.Color(1));
            // storage rows are doubled in storage order; columns are doubled
            for (int32_t y = 0; y < 6; ++y)
                for (int32_t x = 0; x < 10; ++x)
                    ASSERT_EQ(dst.GetPixel(x, y), src.GetPixel(x / 2, y / 2)) << bits << " " << x << "," << y;
        }
    }
}

TEST(Scale, MonochromeStretchDarkWinsAndTheTableFollowsTheBackground)
{
    // row pattern of bit values, written as a 1-bit picture with the given table
    auto mono = [](const std::string& bits, std::vector<RgbQuad> table, int32_t rows = 1) {
        // The lambda holds its own copy of the pattern string, one character per pixel from the
        // left.
        return MakeBmp({.width = int32_t(bits.size()),
                        .height = rows,
                        .bits = 1,
                        .table = std::move(table),
                        .pixel = [bits](int32_t x, int32_t) { return uint32_t(bits[size_t(x)] == '1'); }});
    };
    // Reads the stored bits directly, highest bit first, because GetPixel would answer them
    // inverted.
    auto bitsOf = [](const CBitmapPicture& p, int32_t y) {
        std::string s;
        for (int32_t x = 0; x < p.Width(); ++x)
            s += p.RowFromTop(y)[x / 8] & (0x80 >> (x % 8)) ? '1' : '0';
        return s;
    };
    // Written blue, green, red. The two yellows differ only in blue: 0 makes the colour dark, 160
    // makes it light.
    const RgbQuad black{0, 0, 0, 0}, white{255, 255, 255, 0}, darkRed{0, 0, 128, 0}, yellow{0, 255, 255, 0},
        lightYellow{160, 255, 255, 0};
    struct Case
    {
        const char* name;
        std::string source;
        std::vector<RgbQuad> table;
        int32_t width;
        std::string result; // bits: 1 = white in the {black, white} sense of the result table
        // In these cases a dark entry 0 keeps the source table, and a light entry 0 gives black
        // and white. In the pairs where both entries are dark or both are light, the pixels all
        // end up with one bit value.
        std::vector<RgbQuad> resultTable;
    } cases[] = {
        {"black/white keeps", "0110", {black, white}, 4, "0110", {black, white}},
        {"white/black inverts", "0110", {white, black}, 4, "1001", {black, white}},
        {"shrink: dark wins", "10111011", {black, white}, 4, "0101", {black, white}},
        {"shrink on white table", "01000100", {white, black}, 4, "1010", {black, white}},
        {"enlarge", "01", {black, white}, 6, "000111", {black, white}},
        {"dark background kept", "01", {darkRed, lightYellow}, 2, "01", {darkRed, lightYellow}},
        {"yellow is dark", "01", {darkRed, yellow}, 2, "00", {darkRed, yellow}},
        {"both light", "01", {white, lightYellow}, 2, "11", {black, white}},
    };
    for (const auto& c : cases) {
        const auto bytes = mono(c.source, c.table);
        CBitmapPicture src, dst;
        ASSERT_EQ(src.Attach(bytes.data(), bytes.size()), 0);
        ASSERT_EQ(ScaleDIB_Mem(src, dst, c.width, nullptr), 0) << c.name;
        // One source row scales to width / length rows in whole numbers: 6 / 2 = 3, but 4 / 8 = 0.
        ASSERT_EQ(dst.Height(),
                  int32_t(c.width / int32_t(c.source.size()) > 0 ? c.width / int32_t(c.source.size()) : 0))
            << c.name;
        // With height 0 there is no row to read, so only the table and the pixel offset are
        // compared.
        if (dst.Height() > 0) {
            EXPECT_EQ(bitsOf(dst, 0), c.result) << c.name;
        }
        EXPECT_EQ(dst.Color(0), c.resultTable[0]) << c.name;
        EXPECT_EQ(dst.Color(1), c.resultTable[1]) << c.name;
        EXPECT_EQ(dst.FileHeader().bfOffBits, 62u);
    }
    // rows: shrinking 4 rows to 2 lets a dark pixel of either row win; a dot (GetPixel 1) stays a dot
    const auto tall = MakeBmp(
        {.width = 4, .height = 4, .bits = 1, .table = {black, white}, .pixel = [](int32_t x, int32_t y) {
             return uint32_t(!(x == y));
         }});
    // Only the diagonal of the 4 x 4 source is black. Target pixel (0, 0) covers source (0, 0) and
    // (1, 1) and turns black, while (1, 0) covers columns 2 and 3 of rows 0 and 1, has no black
    // pixel and stays white.
    CBitmapPicture src, dst;
    ASSERT_EQ(src.Attach(tall.data(), tall.size()), 0);
    ASSERT_EQ(ScaleDIB_Mem(src, dst, 2, nullptr), 0);
    ASSERT_EQ(dst.Height(), 2);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 2; ++x)
            EXPECT_EQ(dst.GetPixel(x, y), x == y ? 1 : 0) << x << "," << y;
}

// Null source pixels are answered with a result code instead of being read, even when a valid
// output buffer is given.
TEST(Scale, RescaleRowsNeedsSourcePixels)
{
    uint8_t out[16] = {};
    EXPECT_EQ(RescaleRows(2, 2, 8, nullptr, 4, out), 111);
}

} // namespace
