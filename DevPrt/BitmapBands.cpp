// Bit-image bands and colour raster rows of a picture.
#include "DevPrt/BitmapBands.h"

#include "DevPrt/SO_PrinterDevice.h"
#include "DevPrt/StationModel.h"
#include "DevPrt/parallel_rows.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// The types whose absolute position counts in the bit image's own dots.
bool CountsInImageDots(int32_t type)
{
    return PrinterTypeHas(type, PrinterCap::kExtendedCommands) || PrinterTypeHas(type, PrinterCap::kDleStatus);
}

// Dots of one picture row: 1 where the row's pixel gets a dot, for the columns of the picture.
void RowDots(const CBitmapPicture& picture, int32_t y, std::vector<uint8_t>& dots)
{
    const int32_t width = picture.Width();
    if (picture.BitCount() == 1) {
        // the colour the pixel's bit does not select decides, as the colour accessor answers it
        const bool dotFor[2] = {IsLightColor(picture.Color(1)) != 0, IsLightColor(picture.Color(0)) != 0};
        const uint8_t* row = picture.RowFromTop(y);
        // Bit 7 is the leftmost pixel, so pixel 10 is row[1] shifted right by 5. With a dark
        // colour 0 and a light colour 1, a 0 bit gives the dot.
        for (int32_t x = 0; x < width; ++x)
            dots[static_cast<size_t>(x)] = dotFor[(row[x >> 3] >> (7 - (x & 7))) & 1];
        return;
    }
    for (int32_t x = 0; x < width; ++x)
        dots[static_cast<size_t>(x)] = IsLightColor(picture.GetPixelColor(x, y)) != 0;
}

// The 8 x 8 bit matrix turned over its diagonal: byte i from the top (row i, column 0 in bit 7)
// becomes column i (row 0 in bit 7).
uint64_t Transpose8(uint64_t x)
{
    // Swaps bits across the diagonal in 2 x 2 blocks, then pairs, then groups of four. Row i,
    // column c lies at bit 63 - 8i - c, so row 0, column 1 at bit 62 moves by 7 to row 1, column 0
    // at bit 55; the later distances are 14 and 28.
    x = (x & 0xAA55AA55AA55AA55ull) | ((x & 0x00AA00AA00AA00AAull) << 7) | ((x >> 7) & 0x00AA00AA00AA00AAull);
    x = (x & 0xCCCC3333CCCC3333ull) | ((x & 0x0000CCCC0000CCCCull) << 14) | ((x >> 14) & 0x0000CCCC0000CCCCull);
    x = (x & 0xF0F0F0F00F0F0F0Full) | ((x & 0x00000000F0F0F0F0ull) << 28) | ((x >> 28) & 0x00000000F0F0F0F0ull);
    return x;
}

// The column bytes of the band of a 1-bit picture whose first row is `top`, 8 rows and 8 columns at
// a time: byte j of a column holds rows 8j to 8j + 7 of the band as RowDots and the bit layout
// below make them.
void OneBitBandColumns(const CBitmapPicture& picture, int32_t top, int32_t dph, size_t bc, int32_t offset,
                       std::vector<uint8_t>& column)
{
    const int32_t width = picture.Width();
    const int32_t height = picture.Height();
    // a dot where the pixel's bit is (value & keep) ^ flip
    const bool dotFor[2] = {IsLightColor(picture.Color(1)) != 0, IsLightColor(picture.Color(0)) != 0};
    // When both colours give the same answer the pixel bits must not count: keep clears them and
    // flip alone makes the area solid or blank.
    const uint8_t keep = dotFor[0] != dotFor[1] ? 0xFF : 0x00;
    const uint8_t flip = dotFor[0] ? 0xFF : 0x00;
    const int32_t blocks = (width + 7) / 8;
    // Padding bits after the last pixel would become dots when flip is set. A width of 10 keeps
    // 0xC0, two columns, in the last byte.
    const auto lastMask = static_cast<uint8_t>(width % 8 ? 0xFF << (8 - width % 8) : 0xFF);
    for (size_t j = 0; j < bc; ++j) {
        const int32_t first = top + 8 * static_cast<int32_t>(j);
        // Rows that this column byte covers: 8, or fewer in the last byte when the head height is
        // not a multiple of 8.
        const int32_t inByte = std::min(8, dph - 8 * static_cast<int32_t>(j));
        const int32_t n = std::min(inByte, height - first);
        // The picture ended above this byte. The caller has cleared the buffer, so the rest of the
        // band stays blank.
        if (n <= 0)
            break;
        const uint8_t* rows[8];
        for (int32_t i = 0; i < n; ++i)
            rows[i] = picture.RowFromTop(first + i);
        for (int32_t blk = 0; blk < blocks; ++blk) {
            const uint8_t mask = blk == blocks - 1 ? lastMask : 0xFF;
            uint64_t x = 0;
            // Row i goes into byte i from the top, the order Transpose8 expects. Rows past the
            // picture stay 0, without being read.
            for (int32_t i = 0; i < n; ++i)
                x |= uint64_t{static_cast<uint8_t>(((rows[i][blk] & keep) ^ flip) & mask)} << (56 - 8 * i);
            // Blank blocks need no work because the column bytes are already 0.
            if (x == 0)
                continue;
            x = Transpose8(x);
            // The last block may be narrower than 8; writing its unused columns would run past the
            // end of the buffer.
            const int32_t columns = std::min(8, width - 8 * blk);
            for (int32_t k = 0; k < columns; ++k) {
                const size_t c = static_cast<size_t>(8 * blk + k + offset);
                // The shift moves a short byte's dots to its low bits, the layout of the
                // row-by-row path. With a head of 9 dots, the ninth row lands in bit 0 of the
                // second byte.
                column[c * bc + j] = static_cast<uint8_t>(static_cast<uint8_t>(x >> (56 - 8 * k)) >> (8 - inByte));
            }
        }
    }
}

// Low byte first, as the commands take counts and positions: 300 is written as 2C 01.
void Put16(std::vector<uint8_t>& out, int32_t v)
{
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

} // namespace

int32_t AbsolutePosition(int32_t column, int32_t bitImageMode, int32_t printerType)
{
    const bool own = CountsInImageDots(printerType);
    // Bit 0 of the mode means double horizontal density, where two columns share one unit of the
    // coarser position: column 100 becomes 50, or stays 100 on a type that counts image dots. At
    // single density the results are 100 and 200.
    if (bitImageMode & 1)
        return own ? column : column / 2;
    return own ? column * 2 : column;
}

std::vector<std::vector<uint8_t>> BuildMonochromeBands(const CBitmapPicture& picture, const BandLayout& layout)
{
    std::vector<std::vector<uint8_t>> bands;
    // The model must be set; it supplies the head height, the image mode and the position command.
    const StationModel& model = *layout.model;
    const int32_t dph = model.DotsPerPrinthead;
    if (dph <= 0 || picture.Height() <= 0)
        return bands;
    const int32_t height = picture.Height();
    const int32_t width = picture.Width();
    const int32_t offset = std::max(layout.offset, 0);
    // The offset is part of the columns, so bands, segments and positions count from the left
    // margin and not from the picture.
    const int32_t columns = width + offset;
    const size_t bc = static_cast<size_t>((dph + 7) / 8);
    // Rounded up: 100 rows on a 24-dot head make five bands, the last with 4 rows of picture.
    const int32_t bandCount = (height + dph - 1) / dph;
    // Blank stretches can be jumped over only if the station has a command for it. Otherwise each
    // band is one segment from column 0.
    const bool skipBlank = !model.CmdSetAbsStartPos.empty();
    const uint8_t mode = static_cast<uint8_t>(model.BitImageMode & 0xFF);
    const bool extended = PrinterTypeHas(layout.printerType, PrinterCap::kExtendedCommands);
    const auto feed = static_cast<uint8_t>(static_cast<int8_t>(std::trunc(dph * model.BasicPrinterUnitsPerDot)));

    // bands apart on a large picture: each chunk has its own buffers
    bands.resize(static_cast<size_t>(bandCount));
    // Each band is written to its own slot of the vector sized above, so chunks need no lock and
    // the order does not depend on which finishes first.
    const bool built = ForPictureRanges(
        static_cast<uint32_t>(bandCount), static_cast<uint64_t>(dph) * static_cast<uint64_t>(width),
        [&](uint32_t firstBand, uint32_t endBand, uint32_t) {
            try {
                std::vector<uint8_t> dots(static_cast<size_t>(std::max(width, 1)));
                std::vector<uint8_t> column(static_cast<size_t>(columns) * bc); // the band's column bytes
                std::vector<uint8_t> hasDot(static_cast<size_t>(columns));
                for (auto b = static_cast<int32_t>(firstBand); b < static_cast<int32_t>(endBand); ++b) {
                    // The buffers serve every band of the chunk, so dots of the band before must
                    // be wiped.
                    std::fill(column.begin(), column.end(), 0);
                    std::fill(hasDot.begin(), hasDot.end(), 0);
                    if (picture.BitCount() == 1) {
                        OneBitBandColumns(picture, b * dph, dph, bc, offset, column);
                        // Starts at the offset because the columns left of it never hold dots.
                        for (size_t c = static_cast<size_t>(offset); c < static_cast<size_t>(columns); ++c)
                            for (size_t j = 0; j < bc; ++j)
                                hasDot[c] |= column[c * bc + j] != 0;
                    }
                    // Runs only for pictures of more than 1 bit; the others were filled eight rows
                    // at a time above.
                    for (int32_t r = 0; r < dph && picture.BitCount() != 1; ++r) {
                        const int32_t y = b * dph + r;
                        if (y >= height)
                            break;
                        RowDots(picture, y, dots);
                        // dot r of a column: byte r / 8; a full byte's first dot in bit 7, the last byte's k
                        // dots in its low k bits
                        const size_t byte = static_cast<size_t>(r / 8);
                        const int32_t inByte = std::min(8, dph - 8 * (r / 8));
                        // The first row of a byte gets its highest used bit. With a head of 9
                        // dots, row 8 has inByte 1 and so bit 0.
                        const auto bit = static_cast<uint8_t>(1u << (inByte - 1 - (r % 8)));
                        for (int32_t x = 0; x < width; ++x) {
                            if (!dots[static_cast<size_t>(x)])
                                continue;
                            const size_t c = static_cast<size_t>(x + offset);
                            column[c * bc + byte] |= bit;
                            hasDot[c] = 1;
                        }
                    }
                    // segments [first, last] of columns
                    std::vector<std::pair<int32_t, int32_t>> segments;
                    int32_t lastDot = -1;
                    for (int32_t c = 0; c < columns; ++c) {
                        if (!hasDot[static_cast<size_t>(c)])
                            continue;
                        if (segments.empty()) {
                            segments.push_back({skipBlank ? c : 0, c});
                        } else if (skipBlank && static_cast<size_t>(c - lastDot - 1) * bc > 9) {
                            // A new segment costs a position command, its two bytes and a
                            // five-byte image header, so a short gap is cheaper sent as zeros.
                            // With 3 bytes a column, a gap of 3 columns is kept and one of 4
                            // splits.
                            segments.back().second = lastDot;
                            segments.push_back({c, c});
                        }
                        segments.back().second = c;
                        lastDot = c;
                    }
                    // A blank band still sends an image header and its feed, so the picture keeps
                    // its height. The end of -1 gives a count of 0; a justified band is sent at
                    // full width, so that bands of equal width are aligned.
                    if (segments.empty())
                        segments.push_back({0, layout.justification > 0 ? columns - 1 : -1});
                    else if (layout.justification > 0)
                        segments.back().second = columns - 1;

                    std::vector<uint8_t> out;
                    for (const auto& [first, last] : segments) {
                        if (first != 0) {
                            out.insert(out.end(), model.CmdSetAbsStartPos.begin(),
                                       model.CmdSetAbsStartPos.end());
                            Put16(out, AbsolutePosition(first, model.BitImageMode, layout.printerType));
                        }
                        // The command counts columns, not bytes; the data that follows is bc times
                        // as long.
                        const int32_t count = last - first + 1;
                        out.insert(out.end(), {0x1B, 0x2A, mode});
                        Put16(out, count);
                        const auto from =
                            column.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(first) * bc);
                        out.insert(out.end(), from,
                                   from + static_cast<std::ptrdiff_t>(static_cast<size_t>(count) * bc));
                    }
                    // Extended types advance with a line feed, the others with 1B 4A and the head
                    // height in printer units.
                    if (extended)
                        out.push_back(0x0A);
                    else
                        out.insert(out.end(), {0x1B, 0x4A, feed});
                    bands[static_cast<size_t>(b)] = std::move(out);
                }
            } catch (const std::bad_alloc&) {
                // Reported as a failed range rather than thrown out of the callback; the caller's
                // side throws it again below.
                return false;
            }
            return true;
        });
    if (!built)
        throw std::bad_alloc();
    return bands;
}

std::vector<uint8_t> BuildColourRaster(const CBitmapPicture& picture, int32_t rowBytes, int32_t offsetBytes)
{
    std::vector<uint8_t> out;
    const int32_t height = picture.Height();
    const int32_t width = picture.Width();
    // 10 rows of picture become 16 raster rows.
    const int32_t rows = ((height + 7) / 8) * 8;
    rowBytes = std::max(rowBytes, 0);
    // Needs the line above first: clamp requires a lower bound that is not above the upper one.
    offsetBytes = std::clamp(offsetBytes, 0, rowBytes);
    const size_t line = 2 + static_cast<size_t>(rowBytes);
    out.resize(static_cast<size_t>(rows) * line, 0);
    for (int32_t r = 0; r < rows; ++r) {
        uint8_t* p = out.data() + static_cast<size_t>(r) * line;
        // Each row carries its own command, including the white rows below the picture.
        p[0] = 0x1D;
        p[1] = 0x82;
        if (r >= height)
            continue; // the rows that fill up to a multiple of 8 stay white
        uint8_t* pixels = p + 2 + offsetBytes;
        // Pixels past the end of the row are cut off: 72 bytes with an offset of 8 leave room for
        // 512.
        const int32_t columns = std::min(width, (rowBytes - offsetBytes) * 8);
        for (int32_t x = 0; x < columns; ++x) {
            const RgbQuad c = picture.GetPixelColor(x, r);
            // 765 is three times 255, so even a very light grey prints as a dot.
            if (c.rgbRed + c.rgbGreen + c.rgbBlue != 765)
                pixels[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
    }
    return out;
}
