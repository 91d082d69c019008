/*
 * Builds the printer commands that select a character set and adapts Windows ANSI text to the code
 * page chosen that way. FilterFor picks a conversion, and ApplyFilter runs it over the text in
 * place and returns the new length. Printer types 0, 1, 4 and 5 get missing characters from
 * downloaded glyphs, so the selection commands, the filter and UserGlyphDownload have to agree on
 * the same codes. Apart from constant tables no state is kept; printer properties come in as
 * arguments and commands are appended to or returned as byte vectors.
 */
#include "DevPrt/CharSets.h"

#include "DevPrt/PrtHelpers.h"
#include "DevPrt/SO_PrinterDevice.h"
#include "DevPrt/glyph_data.h"
#include "core/trace.h"

#include <array>
#include <initializer_list>

namespace {

// Windows 1252 to code page 850 for bytes 80-FF, best fits where 850 lacks the character; A0 and B8
// print as a space.
constexpr uint8_t kCp850[128] = {
    0x20, 0x20, 0x2C, 0x9F, 0x20, 0x20, 0xC5, 0x20, 0x5E, 0x20, 0x20, 0x3C, 0x20, 0x20, 0x20, 0x20, // 80
    0x20, 0x60, 0xEF, 0x22, 0x22, 0xFA, 0xF0, 0x5F, 0x7E, 0x20, 0x20, 0x3E, 0x20, 0x20, 0x20, 0xED, // 90
    0x20, 0xAD, 0xBD, 0x9C, 0xCF, 0xBE, 0xDD, 0xF5, 0xF9, 0xB8, 0xA6, 0xAE, 0xAA, 0xF0, 0xA9, 0xEE, // A0
    0xF8, 0xF1, 0xFD, 0xFC, 0xEF, 0xE6, 0xF4, 0xFA, 0x20, 0xFB, 0xA7, 0xAF, 0xAC, 0xAB, 0xF3, 0xA8, // B0
    0xB7, 0xB5, 0xB6, 0xC7, 0x8E, 0x8F, 0x92, 0x80, 0xD4, 0x90, 0xD2, 0xD3, 0xDE, 0xD6, 0xD7, 0xD8, // C0
    0xD1, 0xA5, 0xE3, 0xE0, 0xE2, 0xE5, 0x99, 0x9E, 0x9D, 0xEB, 0xE9, 0xEA, 0x9A, 0xED, 0xE8, 0xE1, // D0
    0x85, 0xA0, 0x83, 0xC6, 0x84, 0x86, 0x91, 0x87, 0x8A, 0x82, 0x88, 0x89, 0x8D, 0xA1, 0x8C, 0x8B, // E0
    0xD0, 0xA4, 0x95, 0xA2, 0x93, 0xE4, 0x94, 0xF6, 0x9B, 0x97, 0xA3, 0x96, 0x81, 0xEC, 0xE7, 0x98, // F0
};

using Table = std::array<uint8_t, 128>;

// Differs from the 850 table in one entry: index 0 stands for byte 80, which changes from a space
// (20) to D5.
Table MakeCp858()
{
    Table t{};
    for (size_t i = 0; i < 128; ++i)
        t[i] = kCp850[i];
    t[0x00] = 0xD5; // the euro
    return t;
}

// The codes that the user glyphs of code page 999 redefine, for the Windows characters 850 lacks.
Table MakeCp858Glyphs()
{
    Table t = MakeCp858();
    constexpr std::pair<uint8_t, uint8_t> kGlyphs[] = {
        {0x84, 0xB0}, {0x85, 0xB1}, {0x87, 0xB2}, {0x89, 0xB3}, {0x8A, 0xB4}, {0x8C, 0xB9}, {0x8E, 0xCA},
        {0x91, 0xBA}, {0x92, 0xBB}, {0x93, 0xBC}, {0x94, 0xBF}, {0x95, 0xC0}, {0x97, 0xC4}, {0x99, 0xC1},
        {0x9A, 0xC2}, {0x9C, 0xC3}, {0x9E, 0xCC}, {0x9F, 0xC8}, {0xB8, 0xC9},
    };
    // The table starts at byte 80, hence the subtraction: 85 lands at index 5 and now gives B1
    // instead of a space. Some entries replace a usable best fit, such as 91, which changes from
    // 60 to BA.
    for (const auto& [from, to] : kGlyphs)
        t[from - 0x80] = to;
    return t;
}

// These may be filled during program start, so static initialisers in other files must not rely on
// them.
const Table kCp858 = MakeCp858();
const Table kCp858Glyphs = MakeCp858Glyphs();

// Writing never overtakes reading, so one buffer is enough. A table entry of 0 would drop the byte
// and shorten the text; the tables in use have none. Bytes past the returned length keep their old
// contents.
size_t MapInPlace(uint8_t* buffer, size_t length, const uint8_t* table)
{
    size_t out = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = buffer[i];
        if (b < 0x80) {
            buffer[out++] = b;
        } else if (const uint8_t m = table[b - 0x80]; m != 0) {
            buffer[out++] = m;
        }
    }
    return out;
}

void Append(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes)
{
    out.insert(out.end(), bytes);
}

// The table number n of 1B 74 n, with a further 1B 25 parameter after it (0 none).
struct Selection {
    uint8_t table = 0;
    uint8_t userChars = 0;
};

Selection SingleByteSelection(int32_t cs, const CharSetPrinter& p, COposTrace* trace)
{
    const int32_t type = p.printerType;
    // On these types ANSI and 858 select table 1, which is 850, plus user character set 3 for the
    // glyphs that table lacks.
    const bool glyphTypes = IsOneOf(type, {0, 1, 4, 5});
    switch (cs) {
    case 850:
    case kCharSetAscii: return {static_cast<uint8_t>(type == 8 ? 2 : 1), 0};
    case 852: return {2, 0};
    case 858: return glyphTypes ? Selection{1, 3} : Selection{6, 0};
    case 860: return {3, 0};
    case 863: return {4, 0};
    case 865: return {static_cast<uint8_t>(type == 7 ? 3 : 5), 0};
    case 866: return {7, 0};
    case 1252: return {8, 0};
    case 862: return {9, 0};
    case 737: return {10, 0};
    case 874: return {11, 0};
    case 857: return {12, 0};
    case 1251: return {13, 0};
    case 1255: return {14, 0};
    case 1048: return {15, 0};
    case 1250: return {17, 0};
    case 28591: return {18, 0};
    case 28592: return {19, 0};
    case 28599: return {20, 0};
    case 28605: return {21, 0};
    case 864: return {22, 0};
    case 720: return {23, 0};
    case 28596: return {25, 0};
    case 10: return {26, 0};
    case 775: return {27, 0};
    case 1257: return {28, 0};
    case 28594: return {29, 0};
    case 1253: return {30, 0};
    case 1254:
    case 1256: {
        // 16 and 24 swap between the platforms; the trace names the number sent
        const bool arabic = cs == 1256;
        // Works as an exclusive or: 1256 gives 18 normally and 10 with torvane, while 1254 gives
        // 10 normally and 18 with torvane.
        const uint8_t n = (arabic != p.torvane) ? 0x18 : 0x10;
        if (arabic)
            Trace(trace, T_Dev_prt, 500,
                  p.torvane ? " Dev_Ptr        [%9d] : Set Torvane Arabic Character set (0x%02x)\n"
                            : " Dev_Ptr        [%9d] : Set Arabic Character set (0x%02x)\n",
                  __LINE__, n);
        else
            Trace(trace, T_Dev_prt, 500, " Dev_Ptr        [%9d] : Set 1254 Character set (0x%02x)\n", __LINE__, n);
        return {n, 0};
    }
    case kCharSetUnicode:
    case 65001: return {0xFE, 0};
    case 197: return {0xFD, 0};
    // The order matters, as the first match wins: glyph types first, then extended types with the
    // table of 1252, then type 8 with its own table and user set 1.
    case kCharSetAnsi:
        if (glyphTypes)
            return {1, 3};
        if (SO_PrinterDevice::IsExtendedCommandType(type))
            return {8, 0};
        if (type == 8)
            return {2, 1};
        return {1, 0};
    default: return {0, 0}; // 437, 198 and every set not listed
    }
}

} // namespace

bool IsDoubleBytePrinter(const CharSetPrinter& p)
{
    return p.printerType == 43 || p.printerType == 44 || p.iszq7x || (p.printerType == 12 && p.torvane);
}

bool IsDoubleByteCharSet(int32_t characterSet)
{
    return IsOneOf(characterSet, {932, 936, 949, 950});
}

// Appends to out without clearing it. A double-byte set on a printer without double-byte support
// is not refused: it reaches the default selection and sends 1B 25 00 1B 74 00.
void AppendCharacterSetCommands(int32_t cs, const CharSetPrinter& p, std::vector<uint8_t>& out, COposTrace* trace)
{
    Trace(trace, T_Dev_prt, 1000, "+Dev_Ptr        [%9d] : ChangeCharacterSet: lCharacterSet=%ld\n", __LINE__, cs);
    if (IsDoubleBytePrinter(p)) {
        // Sent for single-byte sets too, so that a double-byte set chosen earlier does not stay
        // active.
        Append(out, {0x1D, 0xF0, 0x01, 0x00});
        if (IsDoubleByteCharSet(cs)) {
            const uint8_t code = cs == 932 ? 0xCB : cs == 936 ? 0xD3 : cs == 949 ? 0xCE : 0xC3;
            Append(out, {0x1D, 0xF0, 0x01, code});
            uint8_t size = 0x02;
            if (p.tbLargeSize == 0) {
                size = 0x01;
                Trace(trace, T_Dev_prt, 500, " Dev_Ptr        [%9d] : ChangeCharacterSet - TB_LARGE_SIZE_SMALL\n",
                      __LINE__);
            } else if (p.tbLargeSize == 2) {
                size = DynamicLargeSize(p.recLineChars);
                Trace(trace, T_Dev_prt, 500, " Dev_Ptr        [%9d] : ChangeCharacterSet - TB_LARGE_SIZE_DYNAMIC\n",
                      __LINE__);
            } else {
                Trace(trace, T_Dev_prt, 500, " Dev_Ptr        [%9d] : ChangeCharacterSet - TB_LARGE_SIZE_LARGE\n",
                      __LINE__);
            }
            Append(out, {0x1D, 0xF0, 0x02, size});
            Trace(trace, T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : ChangeCharacterSet\n", __LINE__);
            return;
        }
    }
    // Both branches complete this prefix. ANSI on type 0 gives 1B 25 00 1B 74 01 1B 25 03: user
    // characters off, table 1, then user set 3 on. The last part has to follow the table, because
    // the sequence begins by switching user characters off.
    Append(out, {0x1B, 0x25});
    if (cs == kCharSetUserDefined) {
        out.push_back(0x01);
    } else {
        const Selection s = SingleByteSelection(cs, p, trace);
        Append(out, {0x00, 0x1B, 0x74, s.table});
        if (s.userChars != 0)
            Append(out, {0x1B, 0x25, s.userChars});
    }
    Trace(trace, T_Dev_prt, 1000, "-Dev_Ptr        [%9d] : ChangeCharacterSet\n", __LINE__);
}

uint8_t DynamicLargeSize(int32_t recLineChars)
{
    // large up to the 44-column receipt, small above it
    return recLineChars <= 44 ? 0x02 : 0x01;
}

// Drops bytes from 80 up instead of replacing them, so "caf" followed by E9 shrinks from 4 bytes
// to 3.
size_t FilterAscii(uint8_t* buffer, size_t length)
{
    size_t out = 0;
    for (size_t i = 0; i < length; ++i)
        if (buffer[i] < 0x80)
            buffer[out++] = buffer[i];
    return out;
}

size_t MapAnsiToCp850(uint8_t* buffer, size_t length)
{
    return MapInPlace(buffer, length, kCp850);
}

size_t MapAnsiToCp858(uint8_t* buffer, size_t length)
{
    return MapInPlace(buffer, length, kCp858.data());
}

size_t MapAnsiToCp858Glyphs(uint8_t* buffer, size_t length)
{
    return MapInPlace(buffer, length, kCp858Glyphs.data());
}

// The table has 128 entries and must be indexed with the byte minus 80 (hex), as are the two
// below.
const uint8_t* Cp850Table()
{
    return kCp850;
}
const uint8_t* Cp858Table()
{
    return kCp858.data();
}
const uint8_t* Cp858GlyphsTable()
{
    return kCp858Glyphs.data();
}

// Only the ASCII and ANSI sets are filtered; text in any other set passes unchanged. On glyph
// types the redefined codes are used just for the receipt, and other stations get the plain 858
// mapping. A nonzero bestFitCP1252 skips that choice.
CharSetFilter FilterFor(int32_t cs, int32_t type, int32_t bestFitCP1252, bool receiptSelected)
{
    if (cs == kCharSetAscii)
        return CharSetFilter::Ascii;
    if (cs != kCharSetAnsi)
        return CharSetFilter::None;
    if (bestFitCP1252 == 0 && IsOneOf(type, {0, 1, 4, 5}))
        return receiptSelected ? CharSetFilter::Cp858Glyphs : CharSetFilter::Cp858;
    if (SO_PrinterDevice::IsExtendedCommandType(type))
        return CharSetFilter::None;
    return CharSetFilter::Cp850;
}

size_t ApplyFilter(CharSetFilter filter, uint8_t* buffer, size_t length)
{
    switch (filter) {
    case CharSetFilter::Ascii: return FilterAscii(buffer, length);
    case CharSetFilter::Cp850: return MapAnsiToCp850(buffer, length);
    case CharSetFilter::Cp858: return MapAnsiToCp858(buffer, length);
    case CharSetFilter::Cp858Glyphs: return MapAnsiToCp858Glyphs(buffer, length);
    case CharSetFilter::None: break;
    }
    return length;
}

bool NeedsUserGlyphs(int32_t cs, int32_t type, int32_t bestFitCP1252)
{
    return IsOneOf(type, {0, 1, 4, 5}) && ((cs == kCharSetAnsi && bestFitCP1252 == 0) || cs == 858);
}

std::vector<uint8_t> UserGlyphDownload(int32_t codePage, int32_t type)
{
    std::vector<uint8_t> out;
    if (!IsOneOf(type, {0, 1, 4, 5}) || (codePage != kCharSetAnsi && codePage != 858))
        return out;
    // ANSI needs every glyph, while 858 needs only the euro, which is code D5 in the wide set.
    const bool full = codePage == kCharSetAnsi;
    out.reserve(1600);
    if (!full) {
        // a one-by-one downloaded image first (it replaces the printer's downloaded image)
        Append(out, {0x1D, 0x2A, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    }
    Append(out, {0x1B, 0x25, 0x03, 0x1B, 0x74, 0x01});
    for (const glyphs::WideGlyph& g : glyphs::WideGlyphs()) {
        if (!full && g.code != 0xD5)
            continue;
        // Each wide glyph gets a command of its own, so its code is given as both first and last.
        Append(out, {0x1B, 0x26, 0x03, g.code, g.code, 0x0A});
        out.insert(out.end(), g.columns.begin(), g.columns.end());
    }
    if (type == 0)
        return out;
    // the second set, run by run of consecutive codes
    const auto& narrow = glyphs::NarrowGlyphs();
    size_t i = 0;
    while (i < narrow.size()) {
        // The 858 download leaves out 8E, but only the first code of a run is tested. The glyph
        // data must therefore not place 8E behind a preceding code of the same run.
        if (!full && narrow[i].code == 0x8E) {
            ++i;
            continue;
        }
        // A run ends at a gap in the codes or a change of the run field. Codes B0, B1, B2, B4
        // would give one command for B0 to B2 and another for B4. As j starts at i + 1, every pass
        // consumes at least one glyph.
        size_t j = i + 1;
        while (j < narrow.size() && narrow[j].code == narrow[j - 1].code + 1 && narrow[j].run == narrow[i].run)
            ++j;
        Append(out, {0x1B, 0x26, 0x00, narrow[i].code, narrow[j - 1].code});
        for (size_t k = i; k < j; ++k)
            out.insert(out.end(), narrow[k].bytes.begin(), narrow[k].bytes.end());
        i = j;
    }
    return out;
}
