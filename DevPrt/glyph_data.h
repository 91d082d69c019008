// The user-defined glyphs that complete code pages 999 and 858 on the printers without them: drawn
// for this library (see glyph_data.cpp for how), kept as art and laid out in the printer's two
// download forms when first asked for.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace glyphs {

// First form: 10 columns of 3 bytes, a column's bytes from top to bottom, most significant bit on top.
struct WideGlyph
{
    uint8_t code;
    std::array<uint8_t, 30> columns;
};

// Second form: an attribute byte and 11 column bytes. `run` numbers the definition command the glyph
// is sent in.
struct NarrowGlyph
{
    uint8_t code;
    uint8_t run;
    std::array<uint8_t, 12> bytes;
};

// The 22 glyphs of the first form, in the order they are sent (the euro, D5, first).
const std::vector<WideGlyph>& WideGlyphs();
// The 57 glyphs of the second form, in the order they are sent.
const std::vector<NarrowGlyph>& NarrowGlyphs();

} // namespace glyphs
