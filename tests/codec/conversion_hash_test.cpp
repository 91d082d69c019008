// The conversion's output, bit for bit: large pictures (photo-like, a logo, 16/24/32 bits, wider
// than the printer, top-down) and every BMP of the fuzz corpus go through the steps of the bitmap
// methods (8-bit conversion, rescaling, dithering, bit-image bands), and a hash of every byte they
// make must stay the one recorded. A faster conversion must make exactly the same pictures.
#include "DevPrt/BitmapBands.h"
#include "DevPrt/BitmapDownload.h"
#include "DevPrt/StationModel.h"
#include "DevPrt/bitmap_convert.h"
#include "DevPrt/bitmap_picture.h"
#include "DevPrt/parallel_rows.h"
#include "core/opos.h"
#include "tests/support/bmp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using krvtest::BmpLayout;
using krvtest::MakeBmp;

class Fnv
{
  public:
    void Add(const uint8_t* p, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            m_h = (m_h ^ p[i]) * 0x100000001B3ull;
    }
    void Add(int64_t v)
    {
        for (int i = 0; i < 8; ++i) {
            const auto b = static_cast<uint8_t>(v >> (8 * i));
            Add(&b, 1);
        }
    }
    // Size, colour table and every stored byte of the rows (padding included).
    void Add(const CBitmapPicture& p)
    {
        Add(p.Width());
        Add(p.Height());
        Add(p.BitCount());
        Add(p.TopDown() ? 1 : 0);
        for (int i = 0; i < p.ColorTableEntries(); ++i) {
            const RgbQuad c = p.Color(i);
            Add(&c.rgbBlue, 1);
            Add(&c.rgbGreen, 1);
            Add(&c.rgbRed, 1);
        }
        if (p.HasPixels())
            Add(p.StorageRows(), static_cast<size_t>(p.BytesPerScanline()) * static_cast<size_t>(std::abs(p.Height())));
    }
    uint64_t Value() const { return m_h; }

  private:
    uint64_t m_h = 0xCBF29CE484222325ull;
};

uint8_t Clamp(double v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Smooth shading with noise and black bars: nearly every pixel a colour of its own.
std::function<uint32_t(int32_t, int32_t)> Photo(uint32_t seed)
{
    auto rng = std::make_shared<std::mt19937>(seed);
    return [rng](int32_t x, int32_t y) {
        if ((y / 37) % 11 == 5)
            return 0u;
        const double n = static_cast<double>((*rng)() % 9) - 4.0;
        const uint32_t r = Clamp(128 + 110 * std::sin(x / 53.0) * std::cos(y / 71.0) + n);
        const uint32_t g = Clamp(128 + 100 * std::sin((x + y) / 97.0) + n);
        const uint32_t b = Clamp(128 + 120 * std::cos(x / 131.0 - y / 89.0) + n);
        return r << 16 | g << 8 | b;
    };
}

// Flat colours with soft rims, bars and strokes on white.
uint32_t Logo(int32_t x, int32_t y)
{
    const double d1 = std::hypot(x - 150.0, (y % 500) - 100.0);
    const double d2 = std::hypot(x - 420.0, (y % 700) - 130.0);
    auto rgb = [](uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; };
    if (d1 < 90)
        return d1 > 80 ? rgb(Clamp(200 + (d1 - 80) * 5), Clamp(20 + (d1 - 80) * 20), 30) : rgb(200, 20, 30);
    if (d2 < 100)
        return rgb(10, Clamp(60 + d2 / 2), Clamp(180 + d2 / 3));
    if ((y / 40) % 9 == 0)
        return rgb(Clamp(x / 2.3), 200, Clamp(255 - x / 2.3));
    if ((x / 6 + y / 11) % 23 == 0)
        return 0;
    return 0xFFFFFF;
}

// A 5-5-5 word of the photo's colour.
std::function<uint32_t(int32_t, int32_t)> Photo16()
{
    auto photo = Photo(5);
    return [photo](int32_t x, int32_t y) {
        const uint32_t c = photo(x, y);
        return ((c >> 19) & 31) << 10 | ((c >> 11) & 31) << 5 | ((c >> 3) & 31);
    };
}

StationModel Model(int32_t dph, int32_t mode)
{
    StationModel m;
    m.DotsHoriz = 576;
    m.DotsPerPrinthead = dph;
    m.BitImageMode = mode;
    m.BasicPrinterUnitsPerDot = 1;
    m.CmdSetAbsStartPos = {0x1B, 0x24};
    return m;
}

// Everything the bitmap methods make of one picture.
uint64_t HashOfConversions(const CBitmapPicture& source)
{
    Fnv h;
    CBitmapPicture eight;
    switch (source.BitCount()) {
    case 16:
        h.Add(Convert16to8BitsMem(source, eight));
        break;
    case 24:
        h.Add(Convert24to8BitsMem(source, eight));
        break;
    case 32:
        h.Add(Convert32to8BitsMem(source, eight));
        break;
    default:
        break;
    }
    h.Add(eight);
    const StationModel wide = Model(24, 33);
    const StationModel narrow = Model(8, 0);
    for (int32_t width : {PTR_BM_ASIS, 576, 200}) {
        COneBitPicture oneBit;
        h.Add(oneBit.Make(source, width, nullptr));
        if (oneBit.Get() == nullptr)
            continue;
        const CBitmapPicture& mono = *oneBit.Get();
        h.Add(mono);
        if (mono.BitCount() != 1 || mono.Width() > 576)
            continue;
        for (const BandLayout& layout :
             {BandLayout{11, &wide, 0, 1}, BandLayout{1, &narrow, std::max(0, 576 - mono.Width()) / 3, 0}})
            for (const std::vector<uint8_t>& band : BuildMonochromeBands(mono, layout))
                h.Add(band.data(), band.size());
    }
    return h.Value();
}

uint64_t HashOfBytes(const std::vector<uint8_t>& bytes)
{
    CBitmapPicture picture;
    if (picture.Attach(bytes.data(), bytes.size()) != 0)
        return 0;
    return HashOfConversions(picture);
}

// The recorded hashes; KRV_PRINT_HASHES=1 prints the table of the build at hand.
void Expect(const std::map<std::string, uint64_t>& expected, const std::map<std::string, uint64_t>& actual)
{
    if (std::getenv("KRV_PRINT_HASHES"))
        for (const auto& [name, value] : actual)
            std::printf("        {\"%s\", 0x%016llXull},\n", name.c_str(),
                        static_cast<unsigned long long>(value));
    EXPECT_EQ(expected.size(), actual.size());
    for (const auto& [name, value] : actual) {
        const auto it = expected.find(name);
        ASSERT_NE(it, expected.end()) << name;
        EXPECT_EQ(it->second, value) << name << " made other bytes";
    }
}

// The mapping, the dither and the bands share the rows of a large picture among threads: one
// thread and three (ranges of unequal size) make the same bytes.
TEST(ConversionOutput, LargePicturesStayBitForBit)
{
    struct Threads
    {
        ~Threads() { SetPictureThreads(0); }
    } restore;
    for (uint32_t threads : {1u, 3u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        SetPictureThreads(threads);
        std::map<std::string, uint64_t> actual;
        actual["photo24_576x2000"] = HashOfBytes(
            MakeBmp(BmpLayout{.width = 576, .height = 2000, .bits = 24, .table = {}, .pixel = Photo(3)}));
        actual["logo24_576x200"] = HashOfBytes(
            MakeBmp(BmpLayout{.width = 576, .height = 200, .bits = 24, .table = {}, .pixel = Logo}));
        actual["photo24_800x600"] = HashOfBytes(
            MakeBmp(BmpLayout{.width = 800, .height = 600, .bits = 24, .table = {}, .pixel = Photo(7)}));
        actual["photo24_topdown_575x500"] = HashOfBytes(
            MakeBmp(BmpLayout{.width = 575, .height = -500, .bits = 24, .table = {}, .pixel = Photo(9)}));
        actual["photo32_640x480"] = HashOfBytes(
            MakeBmp(BmpLayout{.width = 640, .height = 480, .bits = 32, .table = {}, .pixel = Photo(11)}));
        actual["photo16_401x300"] = HashOfBytes(
            MakeBmp(BmpLayout{.width = 401, .height = 300, .bits = 16, .table = {}, .pixel = Photo16()}));
        Expect(
            {
                {"logo24_576x200", 0xEA43B3022C613DA1ull},
                {"photo16_401x300", 0xCA1C4F2B63BC5C1Dull},
                {"photo24_576x2000", 0xD0267025783C2DBCull},
                {"photo24_800x600", 0xC2FD89F4C90AC7BEull},
                {"photo24_topdown_575x500", 0x8B3E4EF857FB762Aull},
                {"photo32_640x480", 0xC4689C49258C1FDCull},
            },
            actual);
    }
}

TEST(ConversionOutput, FuzzCorpusStaysBitForBit)
{
    std::map<std::string, uint64_t> actual;
    for (const auto& e : std::filesystem::directory_iterator(std::string(KRV_SOURCE_DIR) + "/fuzz/corpus/bmp")) {
        std::ifstream f(e.path(), std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
        // the fuzz target's first two bytes choose its way in; the picture follows
        if (bytes.size() > 2)
            actual[e.path().filename().string()] = HashOfBytes({bytes.begin() + 2, bytes.end()});
    }
    ASSERT_FALSE(actual.empty());
    Expect(
        {
        {"colour8", 0x73C14DDD41E33248ull},
        {"grey4", 0x30EBADAF8F8DCB5Bull},
        {"grey8_topdown", 0xF6C3F1A72A2594BBull},
        {"mono_file_whitebg", 0x689E842714F9B204ull},
        {"mono_mem", 0x1D4DA58CBABFA4E3ull},
        {"regress_bitcount0_wide", 0x0000000000000000ull},
        {"rgb16_v4", 0x0261A629C6D4775Full},
        {"rgb24", 0xA6A708012EBE767Eull},
        {"rgb32_v5", 0xB1F089D237D38605ull},
        },
        actual);
}

} // namespace
