// Download images of BMP files: sizes, encodings and refusals, and the rebuilt picture of every
// encoding compared pixel for pixel with the picture that went in.
#include "DevPrt/BitmapDownload.h"
#include "DevPrt/BitmapBands.h"
#include "DevPrt/StationModel.h"
#include "core/opos.h"
#include "sim/raster.h"
#include "tests/bitmaps/bitmap_support.h"

#include <gtest/gtest.h>

using krvtest::MakeBmp;
using krvtest::WriteFile;
using namespace bmptest;

namespace {

DownloadImageResult Prepare(const std::vector<uint8_t>& bmp, int32_t width, std::vector<uint8_t>& out, int32_t type = 11,
                            int32_t dots = 576)
{
    const std::string path = WriteFile("download.bmp", bmp);
    return PrepareDownloadImage(path.c_str(), width, {type, dots, nullptr}, out, 2);
}

// The image printed from the image memory, as the printer would put it on paper.
sim::RasterPage Printed(const std::vector<uint8_t>& image, int type)
{
    std::vector<uint8_t> bytes{0x1D, 0x23, 0x00};
    bytes.insert(bytes.end(), image.begin(), image.end());
    bytes.insert(bytes.end(), {0x1D, 0x2F, 0x00});
    return sim::RebuildPrint(bytes, {.printerType = type});
}

TEST(DownloadImage, MonochromeSizesAndPixels)
{
    struct Case {
        int32_t width, height;
        bool inverted;
        int32_t result;
        uint8_t x, y;
    } cases[] = {
        {570, 17, false, OPOS_SUCCESS, 72, 3}, // 72 bytes = 576 dots; 17 rows in 3 bytes a column
        {580, 8, false, OPOS_E_EXTENDED, 0, 0}, // 76 bytes = 608 dots
        {33, 40, true, OPOS_SUCCESS, 8, 5},    // a white-first palette: the dark pixels still print
        {8, 2040, false, OPOS_SUCCESS, 4, 255},
        {8, 2041, false, OPOS_E_EXTENDED, 0, 0}, // y no longer fits its byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        std::vector<uint8_t> out;
        const DownloadImageResult r = Prepare(OneBit(c.width, c.height, Ink, c.inverted), PTR_BM_ASIS, out);
        ASSERT_EQ(r.result, c.result);
        if (r.result != OPOS_SUCCESS) {
            EXPECT_EQ(r.extended, OPOS_EPTR_TOOBIG);
            EXPECT_TRUE(out.empty());
            continue;
        }
        EXPECT_EQ(r.colorTest, 1);
        ASSERT_GE(out.size(), 4u);
        EXPECT_EQ(out[0], 0x1D);
        EXPECT_EQ(out[1], 0x2A);
        EXPECT_EQ(out[2], c.x);
        EXPECT_EQ(out[3], c.y);
        EXPECT_EQ(out.size(), 4u + size_t{c.x} * 8 * c.y);
        const sim::RasterPage page = Printed(out, 11);
        EXPECT_EQ(page.Region(0, 0, c.width, c.height), Expected(c.width, c.height));
        // the padding columns and rows carry no dots
        for (const std::string& row : page.Region(c.width, 0, c.x * 8 - c.width, c.y * 8))
            EXPECT_EQ(row.find('1'), std::string::npos);
        for (const std::string& row : page.Region(0, c.height, c.x * 8, c.y * 8 - c.height))
            EXPECT_EQ(row.find('1'), std::string::npos);
    }
}

TEST(DownloadImage, TopDownEqualsBottomUp)
{
    const auto topDown = MakeBmp({.width = 20, .height = -9, .bits = 1, .table = {kBlack, kWhite},
                                  .pixel = [](int32_t x, int32_t y) { return Ink(x, y) ? 0u : 1u; }});
    std::vector<uint8_t> a, b;
    ASSERT_EQ(Prepare(topDown, PTR_BM_ASIS, a).result, OPOS_SUCCESS);
    ASSERT_EQ(Prepare(OneBit(20, 9), PTR_BM_ASIS, b).result, OPOS_SUCCESS);
    EXPECT_EQ(a, b);
}

TEST(DownloadImage, ColourEncodingOfBlackAndWhitePalettePictures)
{
    // 4-bit pictures of black and white only: two planes on the colour types, 106 on the others
    auto picture = [](int32_t w, int32_t h) {
        std::vector<RgbQuad> table(16, kWhite);
        table[3] = kBlack;
        return MakeBmp({.width = w, .height = h, .bits = 4, .table = table,
                        .pixel = [](int32_t x, int32_t y) { return Ink(x, y) ? 3u : 5u; }});
    };
    for (int32_t w : {576, 577, 583}) {
        SCOPED_TRACE(w);
        std::vector<uint8_t> out;
        const DownloadImageResult r = Prepare(picture(w, 3), PTR_BM_ASIS, out);
        if (w == 576) {
            EXPECT_EQ(r.result, OPOS_SUCCESS);
        } else {
            EXPECT_EQ(r.result, OPOS_E_EXTENDED);
            EXPECT_EQ(r.extended, OPOS_EPTR_TOOBIG);
        }
    }
    std::vector<uint8_t> out;
    const DownloadImageResult r = Prepare(picture(21, 10), PTR_BM_ASIS, out);
    ASSERT_EQ(r.result, OPOS_SUCCESS);
    EXPECT_EQ(r.colorTest, 2);
    ASSERT_GE(out.size(), 5u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 5), (std::vector<uint8_t>{0x1D, 0x84, 0x02, 3, 2}));
    EXPECT_EQ(out.size(), 5u + 2 * 3 * 16);
    // both planes carry the black pixels; the rows after the picture are white
    for (size_t row = 0; row < 16; ++row)
        for (size_t k = 0; k < 3; ++k)
            EXPECT_EQ(out[5 + row * 6 + k], out[5 + row * 6 + 3 + k]);
    const sim::RasterPage page = Printed(out, 11);
    EXPECT_EQ(page.Region(0, 0, 21, 10), Expected(21, 10));
    EXPECT_EQ(page.Region(0, 10, 24, 6), std::vector<std::string>(6, std::string(24, '0')));

    out.clear();
    EXPECT_EQ(Prepare(picture(21, 10), PTR_BM_ASIS, out, 1, 448).result, OPOS_E_ILLEGAL);
}

TEST(DownloadImage, ColouredPicturesAreDithered)
{
    // a red 4-bit picture goes through the dither even on a colour type: a monochrome image whose
    // red area is partly dotted
    std::vector<RgbQuad> table(16, kWhite);
    table[1] = kRed;
    const auto red = MakeBmp({.width = 16, .height = 16, .bits = 4, .table = table,
                              .pixel = [](int32_t x, int32_t) { return x < 8 ? 1u : 0u; }});
    std::vector<uint8_t> out;
    const DownloadImageResult r = Prepare(red, PTR_BM_ASIS, out);
    ASSERT_EQ(r.result, OPOS_SUCCESS);
    EXPECT_EQ(r.colorTest, 1);
    const sim::RasterPage page = Printed(out, 11);
    int left = 0, right = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            (x < 8 ? left : right) += page.Dot(x, y);
    EXPECT_EQ(left, 128 - 2 * 19) << "red's dither value 19: 19 white pixels in 64";
    EXPECT_EQ(right, 0) << "white stays white";
    // 24 bits: quantized, then dithered
    const auto rgb = MakeBmp({.width = 10, .height = 4, .bits = 24, .table = {},
                              .pixel = [](int32_t x, int32_t) { return x < 5 ? 0x000000u : 0xFFFFFFu; }});
    out.clear();
    ASSERT_EQ(Prepare(rgb, PTR_BM_ASIS, out).result, OPOS_SUCCESS);
    EXPECT_EQ(Printed(out, 11).Region(0, 0, 10, 1), std::vector<std::string>{"1111100000"});
}

TEST(DownloadImage, SizedPictures)
{
    // a width in dots scales the picture, the height in proportion
    std::vector<uint8_t> out;
    ASSERT_EQ(Prepare(OneBit(100, 50), 200, out).result, OPOS_SUCCESS);
    EXPECT_EQ(out[2], 28); // 200 dots in rows of 28 bytes
    EXPECT_EQ(out[3], 13); // 100 rows
    const sim::RasterPage page = Printed(out, 11);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            ASSERT_EQ(page.Dot(x, y), Ink(x / 2, y / 2)) << x << "," << y;
    // a width the scaling refuses leaves nothing to download
    out.clear();
    EXPECT_EQ(Prepare(OneBit(100, 50), 577, out).result, OPOS_E_NOEXIST);
    EXPECT_TRUE(out.empty());
}

TEST(DownloadImage, FilesThatAreNoPictures)
{
    for (const Malformed& c : MalformedBmps()) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> out;
        EXPECT_EQ(Prepare(c.bytes, PTR_BM_ASIS, out).result, OPOS_E_NOEXIST);
        EXPECT_EQ(Prepare(c.bytes, 100, out).result, OPOS_E_FAILURE);
        EXPECT_TRUE(out.empty());
    }
    std::vector<uint8_t> out;
    EXPECT_EQ(PrepareDownloadImage("/nonexistent/x.bmp", PTR_BM_ASIS, {11, 576, nullptr}, out, 2).result, OPOS_E_NOEXIST);
}

} // namespace
