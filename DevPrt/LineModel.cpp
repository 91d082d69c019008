/*
 * Builds text in which each byte has a cell of attributes, measures it in characters and dots, and
 * cuts it into output lines. Appending stamps the current attributes on the new bytes, so a later
 * attribute change affects only what follows. GetLine reports where a line ends and where the next
 * starts; AddToCurrentLine copies such a range into the line being collected, and a flush moves on
 * to the next line. Text and cells grow together, which the indexed reads depend on.
 */
#include "DevPrt/LineModel.h"

#include "core/trace.h"

#include <algorithm>
#include <cstdio>

int32_t Utf8SequenceLength(uint8_t lead)
{
    // The longest pattern is tested first. E2 masked with F0 gives E0, hence 3; ASCII and
    // continuation bytes such as 82 fall through to 1.
    if ((lead & 0xF8) == 0xF0)
        return 4;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    return 1;
}

// ---------------------------------------------------------------- CAttributeText

CAttributeText::Cell CAttributeText::Current() const
{
    return Cell{m_word, m_thirdScale, m_hScale, m_vScale, m_doubleWidth, m_doubleHeight};
}

void CAttributeText::Push(uint8_t b, const Cell& cell)
{
    m_text.push_back(static_cast<char>(b));
    m_cells.push_back(cell);
}

void CAttributeText::AppendChar(uint8_t b)
{
    Push(b, Current());
}

void CAttributeText::AppendString(const std::string& s)
{
    AppendBytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

void CAttributeText::AppendBytes(const uint8_t* data, size_t n)
{
    const Cell cell = Current();
    m_text.append(reinterpret_cast<const char*>(data), n);
    m_cells.insert(m_cells.end(), n, cell);
}

void CAttributeText::AppendCharWithFlags(uint32_t word, uint8_t b)
{
    // Only the word is replaced; the scales and double flags in the new cell are those already in
    // force.
    m_word = word;
    Push(b, Current());
}

void CAttributeText::AppendRange(const CAttributeText& source, size_t start, size_t count)
{
    const size_t n = source.m_text.size();
    // Start is cut first, so that n - start cannot wrap below zero when the range begins past the
    // end.
    start = std::min(start, n);
    count = std::min(count, n - start);
    m_text.append(source.m_text, start, count);
    m_cells.insert(m_cells.end(), source.m_cells.begin() + static_cast<std::ptrdiff_t>(start),
                   source.m_cells.begin() + static_cast<std::ptrdiff_t>(start + count));
    // The attributes taken over are those at the end of the source, which may differ from the last
    // copied cell when the range stops earlier.
    m_word = source.m_word;
    isBCLine = source.isBCLine;
    bcWidth = source.bcWidth;
    m_doubleWidth = source.m_doubleWidth;
    m_doubleHeight = source.m_doubleHeight;
    m_vScale = source.m_vScale;
    m_hScale = source.m_hScale;
    m_thirdScale = source.m_thirdScale;
}

void CAttributeText::SetAttribute(uint32_t bits)
{
    if (bits == 0) {
        ResetAttributes();
        return;
    }
    m_word |= bits;
    // The flag follows only a call with this single bit; a combined mask such as 0x600 changes the
    // word alone.
    if (bits == attr::kDoubleWidth)
        m_doubleWidth = true;
    if (bits == attr::kDoubleHeight)
        m_doubleHeight = true;
}

void CAttributeText::ClearAttribute(uint32_t bits)
{
    m_word &= ~bits;
    if (bits == attr::kDoubleWidth)
        m_doubleWidth = false;
    if (bits == attr::kDoubleHeight)
        m_doubleHeight = false;
}

void CAttributeText::SetHorizontalScale(int32_t n)
{
    if (n <= 0) {
        m_hScale = 0;
        m_word &= ~attr::kHScale;
        return;
    }
    // The bit and the number change together: 12 is stored as 8, while 0 or less clears both.
    m_word |= attr::kHScale;
    m_hScale = std::min(n, 8);
}

void CAttributeText::SetVerticalScale(int32_t n)
{
    if (n <= 0) {
        m_vScale = 0;
        m_word &= ~attr::kVScale;
        return;
    }
    m_word |= attr::kVScale;
    m_vScale = std::min(n, 8);
}

void CAttributeText::ResetAttributes()
{
    m_word = 0;
    m_doubleWidth = false;
    m_doubleHeight = false;
    m_vScale = 0;
    m_hScale = 0;
    m_thirdScale = 0;
}

void CAttributeText::SetNewlineAt(size_t i)
{
    if (i >= m_text.size())
        return;
    // The byte is replaced in place, so text and cells keep equal length. The command bit takes it
    // out of the width and height sums.
    m_text[i] = '\n';
    m_cells[i].word = attr::kCommand;
}

void CAttributeText::Clear()
{
    m_text.clear();
    m_cells.clear();
    m_word = 0;
    m_vScale = 0;
    isBCLine = false;
    bcWidth = 0;
}

int32_t CAttributeText::GetCharCount() const
{
    if (codePage != 197 && codePage != 997 && codePage != 65001)
        return static_cast<int32_t>(std::min<size_t>(m_text.size(), INT32_MAX));
    const size_t n = std::min<size_t>(m_text.size(), 1023);
    int32_t count = 0;
    // Continuation bytes have 10 as their top bits, so C3 A9 counts as one character.
    for (size_t i = 0; i < n; ++i)
        if ((static_cast<uint8_t>(m_text[i]) & 0xC0) != 0x80)
            ++count;
    return count;
}

int32_t CAttributeText::GetWidthInDots(bool compressed) const
{
    if (isBCLine)
        return std::max(bcWidth, 200);
    // A character is 13 dots wide, or 10 when compressed. Two double-width and three plain
    // characters uncompressed give 2 * 26 + 3 * 13 = 91 dots. The double flag wins over a
    // horizontal scale.
    const int64_t unit = compressed ? 10 : 13;
    int64_t width = 0;
    for (const Cell& c : m_cells) {
        if (c.word & attr::kCommand)
            continue;
        if (c.doubleWidth)
            width += 2 * unit;
        else if (c.word & attr::kHScale)
            width += c.hScale * unit;
        else
            width += unit;
    }
    return static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX));
}

int32_t CAttributeText::GetHeightInDots() const
{
    if (isBCLine || m_text.empty())
        return 24;
    // The tallest printing byte decides: a vertical scale of 3 among plain characters gives 72
    // dots. Command bytes don't count, and 24 is the least.
    int32_t height = 24;
    for (const Cell& c : m_cells) {
        if (c.word & attr::kCommand)
            continue;
        if (c.doubleHeight)
            height = std::max(height, 48);
        else if (c.word & attr::kVScale)
            height = std::max(height, 24 * c.vScale);
    }
    return height;
}

bool CAttributeText::GetLine(COposTrace* trace, size_t start, int32_t maxLineChar, size_t& length,
                             size_t& nextStart, bool& completeLine) const
{
    Trace(trace, T_Dev_prt, 1000, "+CAttributeText.GetLine  start=%ld\n", static_cast<int64_t>(start));
    const size_t n = m_text.size();
    if (start >= n)
        return false;
    const size_t cr = m_text.find('\r', start);
    const size_t lf = m_text.find('\n', start);
    const bool haveCr = cr != std::string::npos;
    const bool haveLf = lf != std::string::npos;
    // Neighbouring CR and LF, in either order, are one line end. For "AB\r\nCD" from 0 the length
    // is 2 and the next start is 4, so no empty line appears between them.
    if (haveCr && haveLf && (cr > lf ? cr - lf : lf - cr) <= 1) {
        length = std::min(cr, lf) - start;
        nextStart = std::max(cr, lf) + 1;
        completeLine = true;
    } else if (haveLf && !haveCr) {
        length = lf - start;
        nextStart = lf + 1;
        completeLine = true;
    } else if (haveCr) {
        length = cr - start;
        nextStart = cr + 1;
        completeLine = true;
    } else {
        length = n - start;
        nextStart = n;
        completeLine = false;
    }
    const size_t limit = static_cast<size_t>(std::max(maxLineChar, 1));
    if (length > limit) {
        size_t printing = 0;
        size_t walked = 0;
        // Command bytes are walked but don't use up width. With limit 2 and two command bytes
        // before "ABC", the walk stops after B: length 4, and C starts the next line.
        for (size_t i = start; i < start + length; ++i) {
            ++walked;
            if (!(m_cells[i].word & attr::kCommand) && ++printing == limit)
                break;
        }
        // With fewer printing bytes than the limit, the excess was commands only and the line end
        // found above stands.
        if (printing == limit) {
            length = walked;
            nextStart = start + length;
            completeLine = true;
        }
    }
    Trace(trace, T_Dev_prt, 1000, "-CAttributeText.GetLine  completeLine=%ld, length=%ld\n",
          static_cast<int32_t>(completeLine), static_cast<int64_t>(length));
    return true;
}

std::string CAttributeText::Dump() const
{
    std::string s = "attr: ";
    if (m_text.empty())
        return s;
    char buf[32];
    s += "Text(hex):  ";
    for (size_t i = 0; i < m_text.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x, ", static_cast<uint8_t>(m_text[i]));
        s += buf;
        if (i % 10 == 9)
            s += "\n";
    }
    s += "\nAttributes:  ";
    for (size_t i = 0; i < m_cells.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%ld, ", static_cast<long>(m_cells[i].word));
        s += buf;
        if (i % 10 == 9)
            s += "\n";
    }
    return s;
}

// ---------------------------------------------------------------- CLineBuffer

void CLineBuffer::AddToCurrentLine(const CAttributeText& source, size_t start, size_t count, bool lineBreak)
{
    m_current.AppendRange(source, start, count);
    // Measured at each append, so the longest length also covers a line not yet flushed.
    m_longest = std::max(m_longest, static_cast<uint32_t>(m_current.GetCharCount()));
    if (lineBreak)
        FlushLine();
}

void CLineBuffer::FlushLine()
{
    // The line is copied because m_current goes on collecting: Clear leaves its double states,
    // horizontal scale and third scale in force for the next line.
    m_lines.push_back(m_current);
    m_current.Clear();
}

void CLineBuffer::FlushLineIfNotEmpty()
{
    if (!m_current.IsEmpty())
        FlushLine();
}

void CLineBuffer::ClearLines()
{
    m_lines.clear();
    m_current.Clear();
    m_longest = 0;
}

void CLineBuffer::FreeLines()
{
    // Swapping with a temporary releases the capacity, which clear() would keep. The fresh current
    // line also loses the attributes that ClearLines leaves in place.
    std::vector<CAttributeText>().swap(m_lines);
    m_current = CAttributeText();
    m_longest = 0;
}

CAttributeText CLineBuffer::GetLineCopy(size_t n) const
{
    return n < m_lines.size() ? m_lines[n] : CAttributeText();
}

CAttributeText CLineBuffer::GetCharacter(size_t line, size_t column) const
{
    CAttributeText out;
    // WordAt and GetByteAt don't check their index, so both bounds are tested here.
    if (line >= m_lines.size() || column >= m_lines[line].Length())
        return out;
    out.SetAttribute(m_lines[line].WordAt(column));
    out.AppendChar(m_lines[line].GetByteAt(column));
    return out;
}
