// The print line model. Every text the printer prints is first built as a CAttributeText: the exact
// bytes that go to the printer (printable characters and command bytes in output order) and, beside
// every byte, the attributes in force when it was appended. From it come the attribute commands
// between characters (SO_PrinterDevice::Attribute2EscapeSeq) and, for rotated printing, the
// division into output lines of a given width with their widths and heights in dots.
//
// CLineBuffer collects finished lines for rotated printing; the printer owns one. The values here
// take no lock: the printer guards its line buffer with its rendering lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class COposTrace;

// Bits of an attribute word.
namespace attr {
constexpr uint32_t kBold = 0x00001;
constexpr uint32_t kUnderline = 0x00002;
constexpr uint32_t kDoubleUnderline = 0x00004;
constexpr uint32_t kItalic = 0x00008;
constexpr uint32_t kAltColour = 0x00010;
constexpr uint32_t kReverse = 0x00020;
constexpr uint32_t kSubscript = 0x00040;
constexpr uint32_t kSuperscript = 0x00080;
constexpr uint32_t kShading = 0x00100;
constexpr uint32_t kDoubleWidth = 0x00200;
constexpr uint32_t kDoubleHeight = 0x00400;
constexpr uint32_t kHScale = 0x00800;
constexpr uint32_t kVScale = 0x01000;
constexpr uint32_t kCommand = 0x04000; // the byte belongs to a printer command
constexpr uint32_t kStrike = 0x10000;
} // namespace attr

// Bytes of a UTF-8 sequence from its lead byte: 4, 3, 2, else 1.
int32_t Utf8SequenceLength(uint8_t lead);

class CAttributeText
{
  public:
    // One byte's attributes (the per-byte fields kept together, so that text and attributes never
    // differ in length).
    struct Cell
    {
        uint32_t word = 0;
        int32_t thirdScale = 0;
        int32_t hScale = 0;
        int32_t vScale = 0;
        bool doubleWidth = false;
        bool doubleHeight = false;
    };

    void AppendChar(uint8_t b);
    void AppendString(const std::string& s);
    void AppendBytes(const uint8_t* data, size_t n);
    // Appends `b` with `word`, which becomes the current word.
    void AppendCharWithFlags(uint32_t word, uint8_t b);
    // Appends `count` bytes of `source` from `start` with their own cells (a range outside the source
    // is cut to it), then takes the source's current attributes.
    void AppendRange(const CAttributeText& source, size_t start, size_t count);
    void SetAttribute(uint32_t bits);
    void ClearAttribute(uint32_t bits);
    void SetHorizontalScale(int32_t n);
    void SetVerticalScale(int32_t n);
    void ResetAttributes();
    // Byte i becomes an LF command byte (word 0x4000).
    void SetNewlineAt(size_t i);
    // Empties the text; the double states and the horizontal and third scales stay.
    void Clear();

    const std::string& GetText() const { return m_text; }
    size_t Length() const { return m_text.size(); }
    bool IsEmpty() const { return m_text.empty(); }
    uint8_t GetByteAt(size_t i) const { return static_cast<uint8_t>(m_text[i]); }
    const Cell& CellAt(size_t i) const { return m_cells[i]; }
    uint32_t WordAt(size_t i) const { return m_cells[i].word; }
    bool IsDoubleHeightAt(size_t i) const { return i < m_cells.size() && m_cells[i].doubleHeight; }
    uint32_t CurrentWord() const { return m_word; }
    bool CurrentDoubleWidth() const { return m_doubleWidth; }
    bool CurrentDoubleHeight() const { return m_doubleHeight; }
    int32_t CurrentHScale() const { return m_hScale; }
    int32_t CurrentVScale() const { return m_vScale; }

    // Characters of the line: bytes, or for the UTF-8 code pages (197, 997, 65001) the bytes that are
    // not continuation bytes among the first 1023.
    int32_t GetCharCount() const;
    int32_t GetWidthInDots(bool compressed) const;
    int32_t GetHeightInDots() const;

    // The next output line from `start`: false when `start` is not inside the text. `length` bytes
    // (command bytes included, the line end left out), the next start and whether a line end or the
    // width ended it. A width `maxLineChar` below 1 takes one printing character, so that a caller
    // always moves on.
    bool GetLine(COposTrace* trace, size_t start, int32_t maxLineChar, size_t& length, size_t& nextStart,
                 bool& completeLine) const;

    std::string Dump() const;

    bool isBCLine = false;
    int32_t bcWidth = 0;
    int32_t codePage = 999;

  private:
    void Push(uint8_t b, const Cell& cell);
    Cell Current() const;

    std::string m_text;
    std::vector<Cell> m_cells;
    uint32_t m_word = 0;
    bool m_doubleWidth = false;
    bool m_doubleHeight = false;
    int32_t m_vScale = 0;
    int32_t m_hScale = 0;
    int32_t m_thirdScale = 0;
};

class CLineBuffer
{
  public:
    void AddToCurrentLine(const CAttributeText& source, size_t start, size_t count, bool lineBreak);
    void FlushLine();
    void FlushLineIfNotEmpty();
    // Drops every line (keeping their storage), empties the current line, longest line 0.
    void ClearLines();
    // Drops every line and frees the storage.
    void FreeLines();
    CAttributeText GetLineCopy(size_t n) const;
    // The byte at line `line`, column `column` with its attribute word; empty when there is none.
    CAttributeText GetCharacter(size_t line, size_t column) const;
    size_t GetLineCount() const { return m_lines.size(); }
    uint32_t GetMaxLineLength() const { return m_longest; }
    const CAttributeText& CurrentLine() const { return m_current; }

    int32_t width = 44; // the receipt's characters per line while rotated printing collects

  private:
    std::vector<CAttributeText> m_lines;
    uint32_t m_longest = 0;
    CAttributeText m_current;
};
