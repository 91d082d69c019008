// Character sets of the printer: the selection commands for an OPOS CharacterSet, the filters that
// make bytes 80-FF of Windows text printable where the printer lacks code page 1252, and the
// user-defined glyphs that complete code pages 999 and 858 on the printers that need them. These
// functions only append bytes; they send nothing and keep no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class COposTrace;

// What the selection depends on besides the CharacterSet.
struct CharSetPrinter
{
    int32_t printerType = 0;
    bool iszq7x = false;
    bool torvane = false;    // the printer's Emulation is one of the 2.x values
    int32_t tbLargeSize = 1; // 0 small, 1 large, 2 by the receipt width
    int32_t recLineChars = 44;
};

// CharacterSet values with a meaning of their own.
constexpr int32_t kCharSetUserDefined = 101;
constexpr int32_t kCharSetUnicode = 997;
constexpr int32_t kCharSetAscii = 998;
constexpr int32_t kCharSetAnsi = 999;

// True for the printers that print double-byte text (types 43, 44, any with ISZQ7X, 12 on the
// Torvane platform).
bool IsDoubleBytePrinter(const CharSetPrinter& p);
// True for the double-byte code pages 932, 936, 949, 950.
bool IsDoubleByteCharSet(int32_t characterSet);

// The size byte of 1D F0 02 with tbLargeSize 2: large (02) up to a 44-column receipt, small (01) above.
uint8_t DynamicLargeSize(int32_t recLineChars);

// Appends the commands that select `characterSet` on the printer.
void AppendCharacterSetCommands(int32_t characterSet, const CharSetPrinter& p, std::vector<uint8_t>& out,
                                COposTrace* trace = nullptr);

// In place; each returns the new length and writes nothing past `length`. FilterAscii removes bytes
// 80-FF; the Map functions replace every byte 80-FF by its table entry.
size_t FilterAscii(uint8_t* buffer, size_t length);
size_t MapAnsiToCp850(uint8_t* buffer, size_t length);
size_t MapAnsiToCp858(uint8_t* buffer, size_t length);
size_t MapAnsiToCp858Glyphs(uint8_t* buffer, size_t length);

// The three tables, entry i for byte 0x80 + i.
const uint8_t* Cp850Table();
const uint8_t* Cp858Table();
const uint8_t* Cp858GlyphsTable();

// The filter that print data for `characterSet` goes through (none, ASCII filter or one of the maps),
// by printer type, BestFitCP1252 and whether the receipt is the station selected on the printer.
enum class CharSetFilter { None, Ascii, Cp850, Cp858, Cp858Glyphs };
CharSetFilter FilterFor(int32_t characterSet, int32_t printerType, int32_t bestFitCP1252, bool receiptSelected);
size_t ApplyFilter(CharSetFilter filter, uint8_t* buffer, size_t length);

// True when the printer gets user glyphs for code page 999 (with BestFitCP1252 0) or 858.
bool NeedsUserGlyphs(int32_t characterSet, int32_t printerType, int32_t bestFitCP1252);
// The glyph download of code page 999 or 858 for the printer type (nothing for other types and pages).
std::vector<uint8_t> UserGlyphDownload(int32_t codePage, int32_t printerType);
