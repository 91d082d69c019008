// What the printer would put on paper, rebuilt from the bytes it received: bit-image bands (1B 2A
// with the absolute position and justification), stored images printed from the image memory (1D 2A
// monochrome and 1D 84 colour downloads, 1D 23 / 1D 2F) and colour raster rows (1D 82). Text and
// every other command are passed over. The page can be written as a PBM picture to look at.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sim {

struct RasterSetup {
    int printerType = 1;
    int pageWidth = 576;        // dots of the station printed on
    int dotsPerPrinthead = 24;  // height of a bit-image band
    int bitImageMode = 33;      // of the station; bit 0 halves the absolute position
};

class RasterPage {
public:
    int Width() const { return m_width; }
    int Height() const { return static_cast<int>(m_rows.size()); }
    // A dot at column x, row y (false outside the page).
    bool Dot(int x, int y) const;
    // Rows from the top, one string of '1' (dot) and '0' per row; the region x..x+w, y..y+h.
    std::vector<std::string> Region(int x, int y, int w, int h) const;
    // The page as a plain PBM (P1) picture.
    std::string Pbm() const;

    // Building (the rebuild below).
    void SetWidth(int width) { m_width = width; }
    void Set(int x, int y);
    void Grow(int rows);

private:
    int m_width = 0;
    std::vector<std::vector<uint8_t>> m_rows;
};

RasterPage RebuildPrint(std::span<const uint8_t> bytes, const RasterSetup& setup);

} // namespace sim
