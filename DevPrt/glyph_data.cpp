// How these glyphs were made: drawn by hand for this library on a grid of 5 columns and 8 rows ('#'
// a dot; accented letters are a letter of 6 rows under an accent of 2 rows). The first download form
// doubles every column and triples every row (10 x 24 dots); the second puts the 5 columns on the
// even columns of its 11 (an impact head never fires one pin in two neighbouring columns) under the
// attribute byte 8B (top pins, columns 0 to 11).
#include "DevPrt/glyph_data.h"

#include <cstring>
#include <string>

namespace glyphs {

namespace {

using Art = std::array<std::string, 8>;

// Capital letters of 6 rows and lowercase letters of 5 rows, and accents of 2 rows.
const char* const kCapA[] = {".###.", "#...#", "#...#", "#####", "#...#", "#...#"};
const char* const kCapE[] = {"#####", "#....", "####.", "#....", "#....", "#####"};
const char* const kCapI[] = {".###.", "..#..", "..#..", "..#..", "..#..", ".###."};
const char* const kCapO[] = {".###.", "#...#", "#...#", "#...#", "#...#", ".###."};
const char* const kCapU[] = {"#...#", "#...#", "#...#", "#...#", "#...#", ".###."};
const char* const kCapY[] = {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#.."};
const char* const kCapS[] = {".####", "#....", ".###.", "....#", "....#", "####."};
const char* const kCapZ[] = {"#####", "...#.", "..#..", ".#...", "#....", "#####"};
const char* const kSmallA[] = {".###.", "....#", ".####", "#...#", ".####"};
const char* const kSmallO[] = {".###.", "#...#", "#...#", "#...#", ".###."};
const char* const kSmallS[] = {".####", "#....", ".###.", "....#", "####."};
const char* const kSmallZ[] = {"#####", "...#.", "..#..", ".#...", "#####"};
const char* const kSmallY[] = {"#...#", "#...#", ".####", "....#", ".###."};

const char* const kAcute[] = {"...#.", "..#.."};
const char* const kGrave[] = {".#...", "..#.."};
const char* const kCircumflex[] = {"..#..", ".#.#."};
const char* const kDiaeresis[] = {".#.#.", "....."};
const char* const kTilde[] = {".##.#", "#..#."};
const char* const kCaron[] = {".#.#.", "..#.."};

Art Capital(const char* const (&accent)[2], const char* const (&letter)[6])
{
    return {accent[0], accent[1], letter[0], letter[1], letter[2], letter[3], letter[4], letter[5]};
}

Art Small(const char* const (&accent)[2], const char* const (&letter)[5])
{
    return {accent[0], accent[1], ".....", letter[0], letter[1], letter[2], letter[3], letter[4]};
}

Art Rows(const char* art)
{
    // "row|row|..." with missing rows blank
    Art a;
    a.fill(".....");
    size_t row = 0;
    const char* p = art;
    while (*p && row < a.size()) {
        const char* bar = std::strchr(p, '|');
        const size_t n = bar ? static_cast<size_t>(bar - p) : std::strlen(p);
        a[row++] = std::string(p, n);
        if (!bar)
            break;
        p = bar + 1;
    }
    return a;
}

bool Dot(const Art& a, size_t row, size_t col)
{
    return row < a.size() && col < a[row].size() && a[row][col] == '#';
}

struct Drawn {
    uint8_t code;
    Art art;
};

// The Windows characters that code page 850 lacks, at the codes the glyph map sends them to.
std::vector<Drawn> WindowsCharacters()
{
    return {
        {0xD5, Rows("..###|.#...|####.|.#...|####.|.#...|..###")},         // euro
        {0xAE, Rows(".....|..#.#|.#.#.|#.#..|.#.#.|..#.#")},               // left guillemet
        {0xAF, Rows(".....|#.#..|.#.#.|..#.#|.#.#.|#.#..")},               // right guillemet
        {0xB0, Rows(".....|.....|.....|.....|.....|.#.#.|.#.#.|#.#..")},   // low double quote
        {0xB1, Rows(".....|.....|.....|.....|.....|.....|#.#.#")},         // ellipsis
        {0xB2, Rows("..#..|#####|..#..|..#..|#####|..#..|..#..")},         // double dagger
        {0xB3, Rows("##..#|##.#.|..#..|.#...|#.#.#|..#.#")},               // per mille
        {0xB4, Capital(kCaron, kCapS)},                                    // S caron
        {0xB9, Rows(".####|#.#..|#.#..|#.###|#.#..|#.#..|.####")},         // OE
        {0xBA, Rows("...#.|..#..|..#..")},                                 // left single quote
        {0xBB, Rows("..#..|..#..|.#...")},                                 // right single quote
        {0xBC, Rows("..#.#|.#.#.|.#.#.")},                                 // left double quote
        {0xBF, Rows(".#.#.|.#.#.|#.#..")},                                 // right double quote
        {0xC0, Rows(".....|.....|.###.|.###.|.###.")},                     // bullet
        {0xC1, Rows("###.#|.#.##|.#.#.")},                                 // trade mark
        {0xC2, Small(kCaron, kSmallS)},                                    // s caron
        {0xC3, Rows(".....|.....|.#.#.|#.#.#|#.##.|#.#..|.#.##")},         // oe
        {0xC5, Rows("..#..|..#..|#####|..#..|..#..|..#..|..#..")},         // dagger
        {0xC8, Capital(kDiaeresis, kCapY)},                                // Y diaeresis
        {0xC9, Rows(".....|.....|.....|.....|.....|..#..|...#.|.##..")},   // cedilla
        {0xCA, Capital(kCaron, kCapZ)},                                    // Z caron
        {0xCC, Small(kCaron, kSmallZ)},                                    // z caron
    };
}

// Characters of code page 850 at their own codes.
std::vector<Drawn> Cp850Characters()
{
    return {
        {0x9B, Rows(".....|.....|.###.|#..##|#.#.#|##..#|.###.")},   // o slash
        {0x9D, Rows(".###.|#..##|#.#.#|#.#.#|#.#.#|##..#|.###.")},   // O slash
        {0x8E, Capital(kDiaeresis, kCapA)},                          // A diaeresis
        {0x9E, Rows(".....|#...#|.#.#.|..#..|.#.#.|#...#")},         // multiplication
        {0xA6, Rows(".###.|....#|.####|#...#|.####|.....|#####")},   // feminine ordinal
        {0xA7, Rows(".###.|#...#|#...#|#...#|.###.|.....|#####")},   // masculine ordinal
        {0xA9, Rows(".###.|##..#|#.#.#|##..#|#.#.#|.###.")},         // registered
        {0xB5, Capital(kAcute, kCapA)},
        {0xB6, Capital(kCircumflex, kCapA)},
        {0xB7, Capital(kGrave, kCapA)},
        {0xB8, Rows(".###.|#...#|#.##.|#.#..|#.##.|#...#|.###.")},   // copyright
        {0xBD, Rows("..#..|.####|#.#..|#.#..|.####|..#..")},         // cent
        {0xBE, Rows("#...#|.#.#.|#####|..#..|#####|..#..|..#..")},   // yen
        {0xC6, Small(kTilde, kSmallA)},
        {0xC7, Capital(kTilde, kCapA)},
        {0xCF, Rows(".....|#...#|.###.|.#.#.|.###.|#...#")},         // currency
        {0xD0, Rows(".#.#.|..#..|.#.#.|....#|.####|#...#|.###.")},   // eth
        {0xD1, Rows("###..|#..#.|#...#|###.#|#...#|#..#.|###..")},   // Eth
        {0xD2, Capital(kCircumflex, kCapE)},
        {0xD3, Capital(kDiaeresis, kCapE)},
        {0xD4, Capital(kGrave, kCapE)},
        {0xD6, Capital(kAcute, kCapI)},
        {0xD7, Capital(kCircumflex, kCapI)},
        {0xD8, Capital(kDiaeresis, kCapI)},
        {0xDD, Rows("..#..|..#..|..#..|.....|..#..|..#..|..#..")},   // broken bar
        {0xDE, Capital(kGrave, kCapI)},
        {0xE0, Capital(kAcute, kCapO)},
        {0xE1, Rows(".##..|#..#.|#.#..|#..#.|#...#|#.##.|#....")},   // sharp s
        {0xE2, Capital(kCircumflex, kCapO)},
        {0xE3, Capital(kGrave, kCapO)},
        {0xE4, Small(kTilde, kSmallO)},
        {0xE5, Capital(kTilde, kCapO)},
        {0xE6, Rows(".....|.....|#...#|#...#|#...#|##.##|#.#.#|#....")}, // micro
        {0xE7, Rows("#....|#....|####.|#...#|#...#|####.|#....|#....")}, // thorn
        {0xE8, Rows("#....|####.|#...#|#...#|####.|#....|#....")},       // Thorn
        {0xE9, Capital(kAcute, kCapU)},
        {0xEA, Capital(kCircumflex, kCapU)},
        {0xEB, Capital(kGrave, kCapU)},
        {0xEC, Small(kAcute, kSmallY)},
        {0xED, Capital(kAcute, kCapY)},
        {0xEE, Rows("#####")},                                        // macron
        {0xEF, Rows("...#.|..#..")},                                  // acute accent
        {0xF0, Rows(".....|.....|.....|.###.")},                      // soft hyphen
        {0xF2, Rows(".....|.....|.....|.....|.....|#####|.....|#####")}, // double low line
        {0xF3, Rows("##...|.#...|##.#.|..#..|.#.##|#.#.#|..###|....#")}, // three quarters
        {0xF4, Rows(".####|###.#|###.#|.##.#|..#.#|..#.#|..#.#")},   // pilcrow
        {0xF5, Rows(".###.|#....|.##..|#..#.|.##..|...#.|###..")},   // section
        {0xF7, Rows(".....|.....|.....|.....|.....|..#..|...#.|.##..")}, // cedilla
        {0xF9, Rows(".#.#.")},                                        // diaeresis
        {0xFA, Rows(".....|.....|.....|..#..")},                      // middle dot
        {0xFB, Rows("..#..|.##..|..#..|..#..|.###.")},                // superscript one
        {0xFC, Rows("###..|...#.|.##..|...#.|###..")},                // superscript three
    };
}

std::array<uint8_t, 30> WideLayout(const Art& a)
{
    std::array<uint8_t, 30> out{};
    for (size_t col = 0; col < 10; ++col)
        for (size_t dot = 0; dot < 24; ++dot)
            if (Dot(a, dot / 3, col / 2))
                out[col * 3 + dot / 8] |= static_cast<uint8_t>(0x80 >> (dot % 8));
    return out;
}

std::array<uint8_t, 12> NarrowLayout(const Art& a)
{
    std::array<uint8_t, 12> out{};
    out[0] = 0x8B;
    for (size_t col = 0; col < 5; ++col)
        for (size_t row = 0; row < 8; ++row)
            if (Dot(a, row, col))
                out[1 + col * 2] |= static_cast<uint8_t>(0x80 >> row);
    return out;
}

const Art* Find(const std::vector<Drawn>& set, uint8_t code)
{
    for (const Drawn& d : set)
        if (d.code == code)
            return &d.art;
    return nullptr;
}

} // namespace

const std::vector<WideGlyph>& WideGlyphs()
{
    static const std::vector<WideGlyph> glyphs = [] {
        std::vector<WideGlyph> out;
        for (const Drawn& d : WindowsCharacters())
            out.push_back({d.code, WideLayout(d.art)});
        return out;
    }();
    return glyphs;
}

const std::vector<NarrowGlyph>& NarrowGlyphs()
{
    // The runs of codes sent together, in their order.
    struct Run {
        uint8_t first, last;
    };
    static constexpr Run kRuns[] = {
        {0x9B, 0x9B}, {0x9D, 0x9D}, {0x8E, 0x8E}, {0x9E, 0x9E}, {0xA6, 0xA7}, {0xA9, 0xA9}, {0xAE, 0xAF},
        {0xB2, 0xB2}, {0xB5, 0xB8}, {0xBD, 0xBE}, {0xC5, 0xC7}, {0xCF, 0xD4}, {0xD5, 0xD5}, {0xD6, 0xD8},
        {0xDD, 0xDE}, {0xE0, 0xF0}, {0xF2, 0xF5}, {0xF7, 0xF7}, {0xF9, 0xF9}, {0xFA, 0xFC},
    };
    static const std::vector<NarrowGlyph> glyphs = [] {
        const std::vector<Drawn> windows = WindowsCharacters();
        const std::vector<Drawn> cp850 = Cp850Characters();
        std::vector<NarrowGlyph> out;
        uint8_t run = 0;
        for (const Run& r : kRuns) {
            for (unsigned c = r.first; c <= r.last; ++c) {
                const auto code = static_cast<uint8_t>(c);
                // a code the wide glyphs redefine shows the same character in this form
                const Art* art = Find(windows, code);
                if (!art)
                    art = Find(cp850, code);
                out.push_back({code, run, art ? NarrowLayout(*art) : std::array<uint8_t, 12>{0x8B}});
            }
            ++run;
        }
        return out;
    }();
    return glyphs;
}

} // namespace glyphs
