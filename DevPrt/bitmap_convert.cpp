/*
 * Reduces colour pictures to a palette or to black and white, and stretches pictures to a new
 * width. The conversions share one pattern: refuse an unfit source, build the result's headers and
 * table, then fill its rows from the untouched source, so source and result must be different
 * objects. Going to 8 bits takes two passes, one to gather a palette from the whole image and one
 * to map each pixel to its nearest entry. That mapping and the ordered dither hand row ranges to
 * ForPictureRanges, and each range writes its own rows alone. When memory runs out the result is
 * closed, except that OrderedDither lets the exception out for Dither to catch. Between calls only
 * the mapping routine chosen for the processor is kept.
 */
#include "DevPrt/bitmap_convert.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "DevPrt/bitmap_pixels.h"
#include "DevPrt/parallel_rows.h"
#include "DevPrt/quantize.h"
#include "core/opos.h"
#include "core/trace.h"
#include "platform/mono_stretch.h"

namespace {

// Also the answer when the source has no pixels or is the same object as the result, not just for
// another bit count.
constexpr int32_t kWrongBitCount = 12;
constexpr int kTraceLevel = 500;
constexpr RgbQuad kBlack{0, 0, 0, 0};
constexpr RgbQuad kWhite{255, 255, 255, 0};

// 8 x 8 thresholds of the ordered dither, indexed [x & 7][y & 7].
// clang-format off
constexpr uint8_t kBayer[8][8] = {
    { 0, 32,  8, 40,  2, 34, 10, 42},
    {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44,  4, 36, 14, 46,  6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22},
    { 3, 35, 11, 43,  1, 33,  9, 41},
    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47,  7, 39, 13, 45,  5, 37},
    {63, 31, 55, 23, 61, 29, 53, 21},
};
// clang-format on

uint32_t Rows(const CBitmapPicture& p)
{
    return static_cast<uint32_t>(p.Height());
}

// Every pixel of the rows [first, end) of the source (in storage order) to its nearest palette
// entry; the row's padding takes the entry nearest to white. `Kernel::Scan` picks among a block's
// candidates.
template <class Layout, class Kernel>
void MapRows(const CBitmapPicture& source, uint8_t* dst, uint64_t stride, NearestPaletteCache& nearest,
             uint32_t first, uint32_t end)
{
    const int32_t w = source.Width();
    // Looked up once per range; it fills the bytes between the picture's width and the stride.
    const uint8_t whiteIndex = nearest.Find(255, 255, 255);
    const uint8_t* src = source.StorageRows();
    // Both pictures are walked in storage order, so row k goes to row k without a flip. This holds
    // because the result takes over the source's signed height.
    for (uint32_t k = first; k < end; ++k) {
        const uint8_t* s = src + static_cast<size_t>(k) * static_cast<size_t>(source.BytesPerScanline());
        uint8_t* d = dst + static_cast<size_t>(k) * stride;
        // A colour uses 24 bits at most, so this start value matches none and the first pixel of a
        // row is looked up.
        uint32_t last = UINT32_MAX; // runs of one colour need one look-up
        uint8_t lastIndex = 0;
        for (int32_t x = 0; x < w; ++x) {
            const bmppixel::Rgb c = Layout::Get(s, x);
            const uint32_t colour = uint32_t{c.red} << 16 | uint32_t{c.green} << 8 | c.blue;
            if (colour != last) {
                last = colour;
                // For a block with a single candidate, `start` is the palette index itself.
                // Otherwise it is an offset into Groups(), where candidates are scanned eight at a
                // time: 9 candidates make (9 + 7) / 8 = 2 groups.
                const NearestPaletteCache::List block = nearest.Block(c.red, c.green, c.blue);
                lastIndex = block.count == 1 ? static_cast<uint8_t>(block.start)
                                             : Kernel::Scan(nearest.Groups() + block.start, (block.count + 7) / 8,
                                                            c.red, c.green, c.blue);
            }
            d[x] = lastIndex;
        }
        // Scan lines are rounded up to 4 bytes: a width of 5 has a stride of 8, so 3 bytes are
        // filled here, and a width of 8 leaves none.
        std::memset(d + w, whiteIndex, static_cast<size_t>(stride - static_cast<uint64_t>(w)));
    }
}

using MapRowsFn = void (*)(const CBitmapPicture&, uint8_t*, uint64_t, NearestPaletteCache&, uint32_t, uint32_t);

#if defined(__x86_64__)
// The mapping with the AVX2 scan inlined: everything it calls is compiled into it for AVX2.
template <class Layout>
[[gnu::target("avx2"), gnu::flatten]] void MapRowsAvx2(const CBitmapPicture& source, uint8_t* dst, uint64_t stride,
                                                       NearestPaletteCache& nearest, uint32_t first, uint32_t end)
{
    MapRows<Layout, NearestScanAvx2>(source, dst, stride, nearest, first, end);
}
#endif

// Asks the processor at run time, because the AVX2 version would stop with an illegal instruction
// on a machine without it. The fallback takes its Scan from NearestPaletteCache itself.
template <class Layout> MapRowsFn ChooseMapRows()
{
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2"))
        return MapRowsAvx2<Layout>;
#endif
    return MapRows<Layout, NearestPaletteCache>;
}

// Common body of the three conversions to 8 bits. `bitCount` must be the one that `Layout` reads,
// as the check against the source is all that keeps Layout::Get on the right bytes. `colorBits`
// goes to the quantizer as its depth.
template <class Layout>
int32_t ConvertTo8(const CBitmapPicture& source, CBitmapPicture& result, int bitCount, uint32_t colorBits)
{
    // The result is rebuilt while the source is still being read, so converting a picture into
    // itself is refused.
    if (source.BitCount() != bitCount || !source.HasPixels() || &source == &result)
        return kWrongBitCount;
    try {
        RgbQuad palette[256] = {};
        {
            // The quantizer lives in a block of its own: only the 256 entries are needed later,
            // and the tree is gone before the result's pixels are allocated.
            CQuantizer quantizer(colorBits);
            quantizer.QuantizeImage(source);
            quantizer.ReadPalette(palette);
            quantizer.DeleteTree();
        }
        const int32_t w = source.Width();
        const uint64_t stride = BytesPerScanline(8, static_cast<uint32_t>(w));
        const uint64_t image = stride * Rows(source);
        // The copy keeps width, signed height and resolution; only the fields that depend on the
        // pixel format are replaced. A biClrUsed of 0 stands for the full 256 entries at 8 bits.
        BitmapInfoHeader ih = source.InfoHeader();
        ih.biSize = kInfoHeaderSize;
        ih.biBitCount = 8;
        ih.biCompression = 0;
        ih.biClrUsed = 0;
        ih.biClrImportant = 0;
        ih.biSizeImage = static_cast<uint32_t>(image);
        BitmapFileHeader fh;
        fh.bfType = kBitmapSignature;
        fh.bfSize = static_cast<uint32_t>(image + source.FileHeader().bfOffBits + 1024);
        // 14 + 40 + 1024 = 1078: the pixels follow directly after the headers and the full table.
        fh.bfOffBits = kFileHeaderSize + kInfoHeaderSize + 256 * 4;
        result.Build(fh, ih, palette, 256); // same row order as the source

        // rows apart on a large picture, each thread with a cache of its own (same answers)
        static const MapRowsFn map = ChooseMapRows<Layout>();
        uint8_t* const rows = result.MutableStorageRows();
        // One slot per part number, filled when that part first runs, so threads never share a
        // cache and unused parts cost no set-up. A part number must stay below kMaxPictureThreads.
        std::array<std::optional<NearestPaletteCache>, kMaxPictureThreads> caches;
        if (!ForPictureRanges(Rows(source), static_cast<uint64_t>(w), [&](uint32_t first, uint32_t end, uint32_t part) {
                // The exception must not leave the callback, which may run on another thread. It
                // becomes false here, and the caller throws it anew so that the outer handler
                // closes the result.
                try {
                    std::optional<NearestPaletteCache>& nearest = caches[part];
                    if (!nearest)
                        nearest.emplace(palette);
                    map(source, rows, stride, *nearest, first, end);
                    return true;
                } catch (const std::bad_alloc&) {
                    return false;
                }
            }))
            throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
        // The failure may come after Build, with rows only partly mapped; closing keeps such a
        // picture from the caller.
        result.Close();
        return OPOS_E_FAILURE;
    }
    return OPOS_SUCCESS;
}

// The 1-bit result of a dither: entry 0 black, entry 1 white, all pixels black, bottom-up.
void BuildMonoResult(const CBitmapPicture& source, CBitmapPicture& result)
{
    const uint64_t image = BytesPerScanline(1, static_cast<uint32_t>(source.Width())) * Rows(source);
    BitmapFileHeader fh;
    fh.bfType = kBitmapSignature;
    fh.bfOffBits = kFileHeaderSize + kInfoHeaderSize + 2 * 4;
    fh.bfSize = static_cast<uint32_t>(fh.bfOffBits + image);
    BitmapInfoHeader ih;
    ih.biSize = kInfoHeaderSize;
    ih.biWidth = source.Width();
    // Height() carries no sign, so the result is bottom-up even for a top-down source. The dithers
    // therefore address the rows of both pictures from the top and not in storage order.
    ih.biHeight = source.Height();
    ih.biPlanes = 1;
    ih.biBitCount = 1;
    ih.biCompression = 0;
    ih.biSizeImage = static_cast<uint32_t>(image);
    ih.biXPelsPerMeter = source.InfoHeader().biXPelsPerMeter;
    ih.biYPelsPerMeter = source.InfoHeader().biYPelsPerMeter;
    const RgbQuad table[2] = {kBlack, kWhite};
    result.Build(fh, ih, table, 2);
}

// BuildMonoResult sets up the result before the source is read, hence the test that the two
// differ.
bool Ditherable(const CBitmapPicture& source, const CBitmapPicture& result)
{
    return (source.BitCount() == 4 || source.BitCount() == 8) && source.HasPixels() && &source != &result;
}

// Per row phase (y & 7), per column phase (x & 7) and per entry: the entry's bit of the output
// byte, set where its dither value is above the threshold there.
using DitherBits = std::array<std::array<std::array<uint8_t, 256>, 8>, 8>;

// Rows [first, end) from the top of the ordered dither, `value` the dither value of each entry and
// `dots` its bits.
void OrderedDitherRows(const CBitmapPicture& source, CBitmapPicture& result, const uint8_t* value,
                       const DitherBits& dots, int32_t first, int32_t end)
{
    const int bits = source.BitCount();
    const int32_t w = source.Width();
    for (int32_t y = first; y < end; ++y) {
        // The row's eight thresholds, for the pixels that are handled one by one below. The
        // table's first index is the column, so this gathers one entry from each of its lines.
        uint8_t threshold[8];
        for (int k = 0; k < 8; ++k)
            threshold[k] = kBayer[k][y & 7];
        const uint8_t* s = source.RowFromTop(y);
        uint8_t* d = result.MutableRowFromTop(y);
        const std::array<std::array<uint8_t, 256>, 8>& dot = dots[static_cast<size_t>(y & 7)];
        int32_t x0 = 0;
        // Whole bytes of an 8-bit source. Each look-up yields either 0 or the one bit belonging to
        // that column, so OR-ing eight of them gives the finished byte without comparing.
        if (bits == 8) {
            for (; x0 + 8 <= w; x0 += 8) {
                const uint8_t* p = s + x0;
                d[x0 >> 3] = static_cast<uint8_t>(dot[0][p[0]] | dot[1][p[1]] | dot[2][p[2]] | dot[3][p[3]] |
                                                  dot[4][p[4]] | dot[5][p[5]] | dot[6][p[6]] | dot[7][p[7]]);
            }
        }
        // Takes what is left of an 8-bit row, and the entire row of a 4-bit one. With 8 bits and a
        // width of 13, the loop above did pixels 0 to 7; here n is 5, bits 7 to 3 are decided and
        // the low three stay 0.
        for (; x0 < w; x0 += 8) {
            const int n = std::min<int32_t>(8, w - x0);
            uint8_t byte = 0;
            if (bits == 8) {
                for (int k = 0; k < n; ++k)
                    byte |= static_cast<uint8_t>((value[s[x0 + k]] > threshold[k]) << (7 - k));
            } else {
                for (int k = 0; k < n; ++k)
                    byte |=
                        static_cast<uint8_t>((value[bmppixel::Index4(s, x0 + k)] > threshold[k]) << (7 - k));
            }
            d[x0 >> 3] = byte;
        }
    }
}

} // namespace

int32_t Convert16to8BitsMem(const CBitmapPicture& source, CBitmapPicture& result)
{
    return ConvertTo8<bmppixel::Pixel16>(source, result, 16, 7);
}

int32_t Convert24to8BitsMem(const CBitmapPicture& source, CBitmapPicture& result)
{
    return ConvertTo8<bmppixel::Pixel24>(source, result, 24, 8);
}

int32_t Convert32to8BitsMem(const CBitmapPicture& source, CBitmapPicture& result)
{
    return ConvertTo8<bmppixel::Pixel32>(source, result, 32, 7);
}

// Only a lack of memory leads to the second method; a source that does not fit returns 0 at once.
// Closing first gives back what the failed attempt held before the diffusion allocates its own
// result.
int Dither(const CBitmapPicture& source, CBitmapPicture& result)
{
    try {
        return OrderedDither(source, result);
    } catch (const std::bad_alloc&) {
        result.Close();
        return DiffusionDither(source, result);
    }
}

// Lets std::bad_alloc out, possibly with the result already built, so a direct caller has to
// handle it as Dither does.
int OrderedDither(const CBitmapPicture& source, CBitmapPicture& result)
{
    if (!Ditherable(source, result))
        return 0;
    const bool grey = IsGreyPalette(source) != 0;
    BuildMonoResult(source, result);

    // the dither value (0 to 63) of every palette entry
    uint8_t value[256];
    // Brings each entry to 0 to 63, the range of the thresholds. Pure red gives 255 x 0.299 = 76,
    // and 76 >> 2 = 19, which is above the thresholds 0 to 18: 19 of 64 dots turn white. Black
    // gives 0, which is above none. A grey palette is read from its blue channel alone.
    for (int i = 0; i < 256; ++i) {
        const RgbQuad c = source.Color(i);
        value[i] =
            grey ? static_cast<uint8_t>(c.rgbBlue >> 2)
                 : static_cast<uint8_t>(
                       static_cast<int>(c.rgbGreen * 0.587 + c.rgbBlue * 0.114 + c.rgbRed * 0.299) >> 2);
        // pure white stays white: the table's 63 would otherwise leave one dot in 64 on it
        if (value[i] == 63)
            value[i] = 64;
    }
    // 8 x 8 x 256 bytes, 16 KB, kept on the heap. The table is complete before the ranges start
    // and is only read by them.
    auto dots = std::make_unique<DitherBits>();
    for (size_t y = 0; y < 8; ++y)
        for (size_t k = 0; k < 8; ++k) {
            // The leftmost of eight pixels is the highest bit of a 1-bit byte, so column phase 0
            // gets 0x80 and phase 7 gets 0x01.
            const uint8_t threshold = kBayer[k][y], bit = static_cast<uint8_t>(0x80u >> k);
            uint8_t* entry = (*dots)[y][k].data();
            for (size_t i = 0; i < 256; ++i) // a loop the compiler makes vector compares of
                entry[i] = value[i] > threshold ? bit : uint8_t{0};
        }
    const auto rows = static_cast<uint32_t>(std::max(source.Height(), 0));
    ForPictureRanges(
        rows, static_cast<uint64_t>(std::max(source.Width(), 0)), [&](uint32_t first, uint32_t end, uint32_t) {
            OrderedDitherRows(source, result, value, *dots, static_cast<int32_t>(first), static_cast<int32_t>(end));
            return true;
        });
    return 1;
}

// Works through the picture row by row on one thread, as each pixel depends on the error left by
// the one before. Unlike OrderedDither it catches std::bad_alloc itself and returns 0 with the
// result closed.
int DiffusionDither(const CBitmapPicture& source, CBitmapPicture& result)
{
    if (!Ditherable(source, result))
        return 0;
    try {
        BuildMonoResult(source, result);
        const int32_t w = source.Width();
        const int bits = source.BitCount();
        // per column the error carried into the next row, per row the error carried to the right;
        // channels blue, green, red; signed
        std::vector<std::array<int32_t, 3>> cell(static_cast<size_t>(w), std::array<int32_t, 3>{});
        for (int32_t y = 0; y < source.Height(); ++y) {
            // Starts at zero for each row, so the error at the right edge does not wrap round to
            // the next row's first pixel.
            int32_t carry[3] = {0, 0, 0};
            const uint8_t* s = source.RowFromTop(y);
            for (int32_t x = 0; x < w; ++x) {
                const RgbQuad c = source.Color(bmppixel::Index(s, x, bits));
                const int32_t channel[3] = {c.rgbBlue, c.rgbGreen, c.rgbRed};
                int32_t v[3];
                // Clamped to 0 to 255, which also bounds the squared distances below.
                for (int k = 0; k < 3; ++k)
                    v[k] = std::clamp(
                        cell[static_cast<size_t>(x)][static_cast<size_t>(k)] + channel[k] + carry[k], 0, 255);
                const int32_t toBlack = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
                const int32_t toWhite =
                    (v[0] - 255) * (v[0] - 255) + (v[1] - 255) * (v[1] - 255) + (v[2] - 255) * (v[2] - 255);
                // One more than the largest possible distance, 3 x 255 x 255 = 195075, so the
                // comparison with black always succeeds. White then wins when the three channels
                // add up to 383 or more: grey 127 (381) turns black, grey 128 (384) turns white.
                int32_t best = 195076;
                bool white = false;
                if (toBlack < best)
                    best = toBlack;
                if (toWhite < best)
                    white = true;
                result.SetPixel(x, y, white ? 1 : 0);
                for (int k = 0; k < 3; ++k) {
                    const auto kk = static_cast<size_t>(k);
                    const int32_t e = v[k] - (white ? 255 : 0);
                    // The shift rounds down for negative errors too, and taking r as the
                    // difference keeps h + r equal to e. Grey 128 printed white gives e = -127, h
                    // = -64 and r = -63.
                    const int32_t h = e >> 1;
                    const int32_t r = e - h;
                    carry[k] = (7 * h) >> 3;
                    if (x + 1 < w)
                        cell[static_cast<size_t>(x + 1)][kk] = h - ((7 * h) >> 3);
                    const int32_t f = (5 * r) >> 3;
                    if (x == 0) {
                        cell[0][kk] = f;
                    } else {
                        cell[static_cast<size_t>(x)][kk] += f;
                        cell[static_cast<size_t>(x - 1)][kk] += f;
                    }
                }
            }
        }
    } catch (const std::bad_alloc&) {
        result.Close();
        return 0;
    }
    return 1;
}

// Each target row and column picks the source position found by dividing by the scale, so pixels
// are repeated or skipped, never mixed. That keeps palette indexes valid, where an average of two
// indexes would be an unrelated colour.
int32_t RescaleRows(int32_t sourceHeight, int32_t sourceWidth, int32_t bitCount, const uint8_t* sourcePixels,
                    int32_t newWidth, uint8_t* resultPixels)
{
    if (sourcePixels == nullptr)
        return OPOS_E_FAILURE;
    // These arguments count as nothing to do: the answer is success and no row is written. Only a
    // missing source is a failure.
    if (sourceWidth <= 0 || sourceHeight <= 0 || newWidth <= 0 || resultPixels == nullptr ||
        (bitCount != 4 && bitCount != 8))
        return OPOS_SUCCESS;
    const double s = static_cast<double>(newWidth) / sourceWidth;
    // ScaleDIB_Mem computes its height from the same factors, so both truncate to the same number.
    // Change one and this loop could write past the rows that were allocated. Example: 100 x 50 to
    // a width of 576 gives a scale of 5.76 and 288 rows.
    const auto rows = static_cast<int64_t>(sourceHeight * s);
    const uint64_t srcStride =
        BytesPerScanline(static_cast<uint32_t>(bitCount), static_cast<uint32_t>(sourceWidth));
    const uint64_t dstStride =
        BytesPerScanline(static_cast<uint32_t>(bitCount), static_cast<uint32_t>(newWidth));
    // The column choice is the same for each row, so it is worked out once. At a scale of 5.76 the
    // last target column, 575, reads source column 99; the limit guards against rounding that
    // would reach 100. This allocation can throw, which is left to the caller.
    std::vector<int32_t> column(static_cast<size_t>(newWidth));
    for (int32_t j = 0; j < newWidth; ++j)
        column[static_cast<size_t>(j)] =
            static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(j / s), sourceWidth - 1));
    for (int64_t i = 0; i < rows; ++i) {
        const int64_t sr =
            std::min<int64_t>(static_cast<int64_t>(static_cast<double>(i) / s), sourceHeight - 1);
        const uint8_t* srow = sourcePixels + static_cast<uint64_t>(sr) * srcStride;
        uint8_t* drow = resultPixels + static_cast<uint64_t>(i) * dstStride;
        if (bitCount == 8) {
            for (int32_t j = 0; j < newWidth; ++j)
                drow[j] = srow[column[static_cast<size_t>(j)]];
        } else {
            // Two pixels share a byte, the even one in the high half. The halves are OR-ed in,
            // which is why the target must start zeroed; with an odd width the last low half stays
            // 0.
            for (int32_t j = 0; j < newWidth; ++j) {
                const uint8_t nibble = bmppixel::Index4(srow, column[static_cast<size_t>(j)]);
                drow[j >> 1] |= static_cast<uint8_t>((j & 1) ? nibble : nibble << 4);
            }
        }
    }
    return OPOS_SUCCESS;
}

int32_t ScaleDIB_Mem(const CBitmapPicture& source, CBitmapPicture& result, int32_t newWidth,
                     COposTrace* trace)
{
    Trace(trace, T_Dev_prt, kTraceLevel, "+ScaleDIB_Mem[%ld]", __LINE__);
    source.TraceDump(trace, __LINE__);
    // Every exit goes through here, so each entry line in the trace gets its closing line with the
    // status.
    auto done = [&](int32_t rc) {
        Trace(trace, T_Dev_prt, kTraceLevel, "-ScaleDIB_Mem[%ld] retStatus=%ld", __LINE__, rc);
        return rc;
    };
    const int bits = source.BitCount();
    // A width above 0 is needed for the division below, and the 8-bit limit reflects that neither
    // the monochrome stretch nor RescaleRows handles true colour.
    if (newWidth < 1 || newWidth > kMaxScaledWidth || bits > 8 || !source.HasPixels() ||
        source.Width() <= 0 || &source == &result)
        return done(OPOS_E_ILLEGAL);

    // Checked as a double, since converting a value of 2^31 or more to int32_t is undefined. A
    // source 1 dot wide and 4,000,000 high would need 2,304,000,000 rows at width 576 and is
    // refused.
    const double newHeightExact = static_cast<double>(newWidth) / source.Width() * source.Height();
    if (newHeightExact >= 2147483648.0)
        return done(OPOS_E_FAILURE);
    const auto newHeight = static_cast<int32_t>(newHeightExact);
    const uint64_t stride = BytesPerScanline(static_cast<uint32_t>(bits), static_cast<uint32_t>(newWidth));
    // Multiplied in 64 bits, as stride times height can exceed 32 bits even where the height alone
    // fits.
    const uint64_t image = stride * static_cast<uint64_t>(newHeight);
    const uint32_t tableBytes = static_cast<uint32_t>(source.ColorTableEntries()) * 4;

    try {
        if (bits == 1) {
            Trace(trace, T_Dev_prt, kTraceLevel, "  ScaleDIB_Mem[%ld] BitCount==1\n", __LINE__);
            BitmapFileHeader fh = source.FileHeader();
            fh.bfSize = static_cast<uint32_t>(tableBytes + image + kInfoHeaderSize + kFileHeaderSize);
            fh.bfOffBits = tableBytes + kFileHeaderSize + kInfoHeaderSize;
            BitmapInfoHeader ih; // the monochrome bitmap's own format
            ih.biSize = kInfoHeaderSize;
            ih.biWidth = newWidth;
            // Positive, so the 1-bit result is bottom-up whatever the source's order. The stretch
            // below gets each picture's top row and step down, and so needs no common order.
            ih.biHeight = newHeight;
            ih.biPlanes = 1;
            ih.biBitCount = 1;
            ih.biSizeImage = static_cast<uint32_t>(image);
            const bool white0 = IsLightColor(source.Color(0)) != 0;
            const bool white1 = IsLightColor(source.Color(1)) != 0;
            const RgbQuad blackWhite[2] = {kBlack, kWhite};
            if (white0)
                Trace(trace, T_Dev_prt, kTraceLevel, "  ScaleDIB_Mem[%ld] White Background\n", __LINE__);
            else
                Trace(trace, T_Dev_prt, kTraceLevel, "  ScaleDIB_Mem[%ld] Black Background\n", __LINE__);
            // With a light entry 0 the result gets a plain black and white table; otherwise it
            // keeps the source's own two entries. The stretch is told separately which source
            // entries are light.
            result.Build(fh, ih, white0 ? blackWhite : source.ColorTable(), 2);
            // A wide, flat source can shrink to no rows at all: 600 x 1 to a width of 100 gives a
            // height of 0. There is then no top row to point at.
            if (newHeight > 0)
                plat::StretchMonochrome(
                    {source.RowFromTop(0), source.StepDown(), source.Width(), source.Height()}, white0,
                    white1, {result.MutableRowFromTop(0), result.StepDown(), newWidth, newHeight});
            Trace(trace, T_Dev_prt, kTraceLevel, "  ScaleDIB_Mem[%ld] Exit BitCount==1\n", __LINE__);
            return done(OPOS_SUCCESS);
        }

        BitmapFileHeader fh = source.FileHeader(); // the pixel offset stays
        fh.bfType = kBitmapSignature;
        fh.bfSize = static_cast<uint32_t>(image + tableBytes + kFileHeaderSize + kInfoHeaderSize);
        fh.bfReserved1 = fh.bfReserved2 = 0;
        BitmapInfoHeader ih = source.InfoHeader();
        ih.biSize = kInfoHeaderSize;
        ih.biWidth = newWidth;
        // The sign has to follow the source, because RescaleRows copies in storage order and would
        // otherwise leave the picture upside down.
        ih.biHeight = source.TopDown() ? -newHeight : newHeight; // rows keep the source's order
        ih.biSizeImage = static_cast<uint32_t>(image);
        result.Build(fh, ih, source.ColorTable(), source.ColorTableEntries());
        return done(RescaleRows(source.Height(), source.Width(), bits, source.StorageRows(), newWidth,
                                result.MutableStorageRows()));
    } catch (const std::bad_alloc&) {
        // Reached from Build and also from the column table in RescaleRows, when the result
        // already exists but its rows are not filled.
        result.Close();
        return done(OPOS_E_FAILURE);
    }
}
