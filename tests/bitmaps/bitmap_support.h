// Pictures of the bitmap tests and the printer's output in short.
#pragma once

#include "sim/commands.h"
#include "tests/support/bmp.h"

#include <functional>
#include <string>
#include <vector>

namespace bmptest {

constexpr RgbQuad kBlack{0, 0, 0, 0};
constexpr RgbQuad kWhite{255, 255, 255, 0};
constexpr RgbQuad kRed{0, 0, 255, 0};

// A pattern with diagonals, so that a shift or a mirror shows.
inline bool Ink(int32_t x, int32_t y)
{
    return (x + 2 * y) % 7 == 0 || x == y || x == 0;
}

// A 1-bit BMP of `ink`'s dots; `inverted`: the palette white first.
inline std::vector<uint8_t> OneBit(int32_t w, int32_t h, const std::function<bool(int32_t, int32_t)>& ink = Ink,
                                   bool inverted = false)
{
    return krvtest::MakeBmp(
        {.width = w, .height = h, .bits = 1,
         .table = inverted ? std::vector<RgbQuad>{kWhite, kBlack} : std::vector<RgbQuad>{kBlack, kWhite},
         .pixel = [=](int32_t x, int32_t y) { return ink(x, y) == inverted ? 1u : 0u; }});
}

// BMP files that are no pictures: cut short, of impossible sizes, with offsets outside the file.
struct Malformed {
    const char* what;
    std::vector<uint8_t> bytes;
};
inline std::vector<Malformed> MalformedBmps()
{
    const std::vector<uint8_t> good = OneBit(16, 16);
    auto with = [&](std::initializer_list<std::pair<size_t, uint8_t>> patch) {
        std::vector<uint8_t> b = good;
        for (const auto& [at, v] : patch)
            b[at] = v;
        return b;
    };
    return {
        {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + 70)},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
        {"not BM", with({{0, 'X'}})},
        {"zero width", with({{18, 0}, {19, 0}})},
        {"huge height", with({{22, 0xFF}, {23, 0xFF}, {24, 0xFF}, {25, 0x7F}})},
        {"pixels past the end", with({{10, 0xF0}, {11, 0xFF}})},
        {"long header past the end", with({{14, 0xF0}, {15, 0xFF}})},
        {"compressed", with({{30, 1}})},
        {"empty", {}},
    };
}

// Ink's rows as '1' and '0'.
inline std::vector<std::string> Expected(int32_t w, int32_t h)
{
    std::vector<std::string> rows;
    for (int32_t y = 0; y < h; ++y) {
        std::string row;
        for (int32_t x = 0; x < w; ++x)
            row += Ink(x, y) ? '1' : '0';
        rows.push_back(row);
    }
    return rows;
}

// The commands in short, as a printer of `type` reads them: a command by its bytes before its data
// and ".." for the data, print text quoted; the real-time and completion requests of the output
// path left out.
inline std::vector<std::string> Commands(const std::vector<uint8_t>& bytes, int32_t type)
{
    std::vector<std::string> out;
    for (const auto& item : sim::DecodeAll(bytes, sim::PrinterCommands(type))) {
        if (item.kind == sim::DecodedItem::Kind::Command) {
            const std::string name(item.spec->name);
            if (name == "real-time status request" || name == "completion wait option")
                continue;
            const size_t head = item.bytes.size() - item.data.size();
            out.push_back(sim::Hex(std::span(item.bytes).first(head)) + (item.data.empty() ? "" : " .."));
        } else if (item.kind == sim::DecodedItem::Kind::Text) {
            out.push_back("'" + std::string(item.bytes.begin(), item.bytes.end()) + "'");
        } else {
            out.push_back(sim::Describe(item));
        }
    }
    return out;
}

} // namespace bmptest
