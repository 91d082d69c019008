/*
 * Draws the graphics of a printer byte stream onto a page of dots that can be read back by dot, by
 * region or as a PBM image. RebuildPrint walks the decoded items in order and carries the top row
 * y, the justification, the column and the stored images from one to the next. Bit images collect
 * in a band that is drawn only when it ends, because its shift depends on the full width; stored
 * images and raster rows are drawn at once. Text is not drawn, only its line feeds matter.
 */
#include "sim/raster.h"

#include "sim/commands.h"

#include <algorithm>
#include <map>
#include <string_view>

namespace sim {

bool RasterPage::Dot(int x, int y) const
{
    // Anything outside the page reads as white, so Region may reach over the edges.
    if (x < 0 || y < 0 || x >= m_width || y >= Height())
        return false;
    return m_rows[static_cast<size_t>(y)][static_cast<size_t>(x)] != 0;
}

void RasterPage::Set(int x, int y)
{
    if (x < 0 || y < 0 || x >= m_width)
        return;
    // The page has no lower limit: setting y 10 on a page of 4 rows adds 7. Dots beyond the sides
    // or above the top are dropped instead.
    if (y >= Height())
        Grow(y + 1 - Height());
    m_rows[static_cast<size_t>(y)][static_cast<size_t>(x)] = 1;
}

void RasterPage::Grow(int rows)
{
    // A negative count adds nothing, so callers can pass the wanted bottom minus Height() without
    // checking which is larger.
    for (int i = 0; i < rows; ++i)
        m_rows.emplace_back(static_cast<size_t>(m_width), 0);
}

std::vector<std::string> RasterPage::Region(int x, int y, int w, int h) const
{
    std::vector<std::string> out;
    for (int r = y; r < y + h; ++r) {
        std::string row;
        for (int c = x; c < x + w; ++c)
            row += Dot(c, r) ? '1' : '0';
        out.push_back(std::move(row));
    }
    return out;
}

std::string RasterPage::Pbm() const
{
    std::string s = "P1\n" + std::to_string(m_width) + " " + std::to_string(Height()) + "\n";
    for (const auto& row : m_rows) {
        for (size_t x = 0; x < row.size(); ++x)
            s += row[x] ? '1' : '0';
        s += '\n';
    }
    return s;
}

namespace {

// A stored image as dots: width x height, row-major.
struct Stored {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> dots;
};

// One bit image within a band; start is counted before the justification shifts the whole band.
struct Segment {
    int start = 0;
    std::vector<std::vector<uint8_t>> columns; // each dotsPerPrinthead dots from the top
};

// The starting column of a segment from the absolute position, as the printer counts it.
int PositionToColumn(int position, int mode, int type)
{
    // These types take the position in another unit than the rest: position 100 is column 100 in
    // an odd mode and 50 in an even one, where other types give 200 and 100.
    const bool own = type == 6 || type == 8 || type == 9 || type == 10 || type == 11 || type == 12 || type == 43 ||
                     type == 44;
    if (mode & 1)
        return own ? position : position * 2;
    return own ? position / 2 : position;
}

} // namespace

RasterPage RebuildPrint(std::span<const uint8_t> bytes, const RasterSetup& setup)
{
    RasterPage page;
    page.SetWidth(setup.pageWidth);
    int y = 0;
    int justification = 0;
    int column = 0;
    std::vector<Segment> band;
    std::map<int, Stored> images;
    int number = 0;
    const int dph = std::max(setup.dotsPerPrinthead, 1);
    // Bytes per column, rounded up: 24 dots take 3 bytes and so do 20. The minimum of 1 dot above
    // keeps this from becoming 0.
    const size_t bc = static_cast<size_t>((dph + 7) / 8);

    // a line's content moved by the justification: centre or right on the page
    auto shiftFor = [&](int width) {
        if (justification == 1)
            return std::max(0, (setup.pageWidth - width) / 2);
        if (justification == 2)
            return std::max(0, setup.pageWidth - width);
        return 0;
    };
    auto endBand = [&] {
        int width = 0;
        // The band's width is its rightmost end, so all its segments move together and keep their
        // distances.
        for (const Segment& s : band)
            width = std::max(width, s.start + static_cast<int>(s.columns.size()));
        const int shift = shiftFor(width);
        for (const Segment& s : band)
            for (size_t c = 0; c < s.columns.size(); ++c)
                for (int r = 0; r < dph; ++r)
                    if (s.columns[c][static_cast<size_t>(r)])
                        page.Set(shift + s.start + static_cast<int>(c), y + r);
        // Blank rows at the bottom of a band still take up paper, so the page grows to the full
        // band even where no dot was set.
        page.Grow(y + dph - page.Height());
        y += dph;
        band.clear();
        column = 0;
    };

    for (const DecodedItem& item : DecodeAll(bytes, PrinterCommands(setup.printerType))) {
        if (item.kind == DecodedItem::Kind::Text) {
            // the line feed after a band of the extended types
            for (uint8_t b : item.bytes)
                if (b == 0x0A && !band.empty())
                    endBand();
            continue;
        }
        if (item.kind != DecodedItem::Kind::Command)
            continue;
        const std::string_view name = item.spec->name;
        const auto& p = item.params;
        const auto& d = item.data;
        if (name == "alignment") {
            justification = p[0] & 3;
        } else if (name == "absolute position") {
            column = PositionToColumn(p[0] | (p[1] << 8), setup.bitImageMode, setup.printerType);
        } else if (name == "bit image") {
            const size_t count = size_t{p[1]} + 256 * size_t{p[2]};
            Segment s;
            s.start = column;
            // Stops at the last whole column the data holds, while the column position below still
            // advances by the announced count.
            for (size_t c = 0; c < count && (c + 1) * bc <= d.size(); ++c) {
                std::vector<uint8_t> dots(static_cast<size_t>(dph), 0);
                for (int r = 0; r < dph; ++r) {
                    const size_t byte = static_cast<size_t>(r / 8);
                    // A last byte that is only partly used holds its dots in the low bits: with 20
                    // dots, row 16 is bit 3 of the third byte and row 19 is bit 0.
                    const int inByte = std::min(8, dph - 8 * (r / 8));
                    dots[static_cast<size_t>(r)] = (d[c * bc + byte] >> (inByte - 1 - r % 8)) & 1;
                }
                s.columns.push_back(std::move(dots));
            }
            column += static_cast<int>(count);
            band.push_back(std::move(s));
        } else if (name == "feed dots") {
            // The distance in the command is not read; y moves down by one band height.
            endBand();
        } else if (name == "flash image") {
            // Stays selected for the define and print commands that follow, until another number
            // comes.
            number = p[0];
        } else if (name == "define image") {
            Stored img{p[0] * 8, p[1] * 8, {}};
            img.dots.assign(static_cast<size_t>(img.width) * static_cast<size_t>(img.height), 0);
            // The data runs column by column, p[1] bytes each with the top dot in bit 7, and is
            // turned into rows here. With p[0] 2 and p[1] 3, the dot at column 5, row 10 comes
            // from byte 5 * 3 + 1 = 16, bit 5, and lands at 10 * 16 + 5 = 165.
            for (int c = 0; c < img.width; ++c)
                for (int r = 0; r < img.height; ++r)
                    if ((d[static_cast<size_t>(c) * p[1] + static_cast<size_t>(r / 8)] >> (7 - r % 8)) & 1)
                        img.dots[static_cast<size_t>(r) * static_cast<size_t>(img.width) + static_cast<size_t>(c)] = 1;
            images[number] = std::move(img);
        } else if (name == "define colour image") {
            const size_t xB = p[1];
            Stored img{p[1] * 8, p[2] * 8, {}};
            img.dots.assign(static_cast<size_t>(img.width) * static_cast<size_t>(img.height), 0);
            // Each row takes 2 * xB bytes, of which only the first xB are drawn; the stride has to
            // skip the others.
            for (int r = 0; r < img.height; ++r)
                for (int c = 0; c < img.width; ++c)
                    if ((d[static_cast<size_t>(r) * 2 * xB + static_cast<size_t>(c / 8)] >> (7 - c % 8)) & 1)
                        img.dots[static_cast<size_t>(r) * static_cast<size_t>(img.width) + static_cast<size_t>(c)] = 1;
            images[number] = std::move(img);
        } else if (name == "print image") {
            const auto it = images.find(number);
            // An image number never defined prints nothing and leaves y where it is.
            if (it == images.end())
                continue;
            const Stored& img = it->second;
            const int shift = shiftFor(img.width);
            for (int r = 0; r < img.height; ++r)
                for (int c = 0; c < img.width; ++c)
                    if (img.dots[static_cast<size_t>(r) * static_cast<size_t>(img.width) + static_cast<size_t>(c)])
                        page.Set(shift + c, y + r);
            page.Grow(y + img.height - page.Height());
            y += img.height;
        } else if (name == "colour raster") {
            // One row of dots from the left edge, without justification; Set drops what exceeds
            // the page width.
            for (size_t k = 0; k < d.size(); ++k)
                for (int b = 0; b < 8; ++b)
                    if ((d[k] >> (7 - b)) & 1)
                        page.Set(static_cast<int>(k) * 8 + b, y);
            page.Grow(y + 1 - page.Height());
            ++y;
        }
    }
    // A stream may end without a feed, and its last band would otherwise be missing from the page.
    if (!band.empty())
        endBand();
    return page;
}

} // namespace sim
