// The print line model: cells beside every byte, line division, widths and heights, the line buffer.
#include "DevPrt/LineModel.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds the line model short byte strings and compares the numbers and text it answers with. Line
// gives every byte of a string one attribute word, and Cuts walks such a text from one line start
// to the next, as a caller printing it would. The tests build their own texts and buffers, so none
// depends on another having run.
CAttributeText Line(const std::string& text, uint32_t word = 0)
{
    CAttributeText t;
    // The cast keeps bytes from 0x80 up, such as the 0xC3 of the UTF-8 test, from going in as
    // negative values where char is signed.
    for (char c : text)
        t.AppendCharWithFlags(word, static_cast<uint8_t>(c));
    return t;
}

struct Cut {
    size_t length, nextStart;
    bool complete;
};

// Collects what GetLine reports for each line, feeding every nextStart back in as the next start
// until it answers false.
std::vector<Cut> Cuts(const CAttributeText& t, int32_t maxLineChar)
{
    std::vector<Cut> out;
    size_t start = 0, length = 0, next = 0;
    bool complete = false;
    while (t.GetLine(nullptr, start, maxLineChar, length, next, complete)) {
        out.push_back({length, next, complete});
        EXPECT_GT(next, start) << "every line moves on";
        start = next;
        // EXPECT_GT does not end the loop, so a GetLine that stopped moving on would spin here for
        // good without this bound.
        if (out.size() > 1000)
            break;
    }
    return out;
}

TEST(LineModel, GetLineOverTerminatorsAndCommandBytes)
{
    struct Case {
        const char* what;
        CAttributeText text;
        int32_t max;
        std::vector<std::tuple<size_t, size_t, bool>> want; // length, nextStart, complete
    };
    // 29 bytes: 10 'a', 3 command bytes, 'b' and 15 'c'. At width 12 the first line takes 10 'a',
    // 'b' and one 'c', and the 3 command bytes bring its length to 15. The next takes 12 'c' up to
    // offset 27, and 2 are left.
    CAttributeText withCommands = Line(std::string(10, 'a'));
    for (int i = 0; i < 3; ++i)
        withCommands.AppendCharWithFlags(attr::kCommand, 0x1B);
    withCommands.AppendCharWithFlags(0, 'b');
    for (int i = 0; i < 15; ++i)
        withCommands.AppendChar('c');
    // Terminators count in nextStart but not in length: "AB\r\n" gives 2 and 4. The last line is
    // incomplete when the text runs out without a terminator, even if it is full, as the final 'c'
    // at width 0 shows.
    const Case cases[] = {
        {"100 bytes at 40", Line(std::string(100, 'x')), 40, {{40, 40, true}, {40, 80, true}, {20, 100, false}}},
        {"CR LF", Line("AB\r\nCD"), 40, {{2, 4, true}, {2, 6, false}}},
        {"LF CR", Line("AB\n\rCD"), 40, {{2, 4, true}, {2, 6, false}}},
        {"LF before a far CR stays in the line", Line("AB\nCD\rEF"), 40, {{5, 6, true}, {2, 8, false}}},
        {"LF alone", Line("AB\nCD\n"), 40, {{2, 3, true}, {2, 6, true}}},
        {"CR alone", Line("AB\rCD"), 40, {{2, 3, true}, {2, 5, false}}},
        {"empty line", Line("\n\n"), 40, {{0, 1, true}, {0, 2, true}}},
        {"command bytes add to the length only", withCommands, 12, {{15, 15, true}, {12, 27, true}, {2, 29, false}}},
        {"a width below 1 still moves on", Line("abc"), 0, {{1, 1, true}, {1, 2, true}, {1, 3, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = Cuts(c.text, c.max);
        // Fatal on a mismatch, because the loop below indexes both lists by the same i.
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].length, std::get<0>(c.want[i])) << i;
            EXPECT_EQ(got[i].nextStart, std::get<1>(c.want[i])) << i;
            EXPECT_EQ(got[i].complete, std::get<2>(c.want[i])) << i;
        }
    }
    size_t l, n;
    bool done;
    // A start equal to the length is the end of the text, not an empty last line.
    EXPECT_FALSE(Line("ab").GetLine(nullptr, 2, 40, l, n, done));
}

TEST(LineModel, WidthsAndHeightsInDots)
{
    // 13 dots a character without the flag and 10 with it: 4 * 13 = 52, 4 * 10 = 40.
    CAttributeText four = Line("abcd");
    EXPECT_EQ(four.GetWidthInDots(false), 52);
    EXPECT_EQ(four.GetWidthInDots(true), 40);
    EXPECT_EQ(four.GetHeightInDots(), 24);
    four.AppendCharWithFlags(attr::kCommand, 0x1B); // command bytes take no room
    EXPECT_EQ(four.GetWidthInDots(false), 52);

    // Each cell keeps the scale in force when it was appended: 26 + 39 + 13 = 78, or with 10 dot
    // characters 20 + 30 + 10 = 60.
    CAttributeText mixed;
    mixed.SetAttribute(attr::kDoubleWidth);
    mixed.AppendChar('w'); // 26
    mixed.ClearAttribute(attr::kDoubleWidth);
    mixed.SetHorizontalScale(3);
    mixed.AppendChar('h'); // 39
    mixed.SetHorizontalScale(0);
    mixed.AppendChar('n'); // 13
    EXPECT_EQ(mixed.GetWidthInDots(false), 78);
    EXPECT_EQ(mixed.GetWidthInDots(true), 60);

    // The tallest cell sets the height: 'b' doubles 24 to 48, and 'c' at scale 3 makes it 72
    // although double height is off again.
    CAttributeText high;
    high.AppendChar('a');
    high.SetAttribute(attr::kDoubleHeight);
    high.AppendChar('b');
    EXPECT_EQ(high.GetHeightInDots(), 48);
    high.ClearAttribute(attr::kDoubleHeight);
    high.SetVerticalScale(3);
    high.AppendChar('c');
    EXPECT_EQ(high.GetHeightInDots(), 72);

    // For a barcode line the width follows bcWidth, not the single byte, which alone would give
    // 13.
    CAttributeText barcode = Line("x");
    barcode.isBCLine = true;
    barcode.bcWidth = 150;
    EXPECT_EQ(barcode.GetWidthInDots(false), 200);
    EXPECT_EQ(barcode.GetHeightInDots(), 24);
    EXPECT_EQ(CAttributeText().GetHeightInDots(), 24);
}

TEST(LineModel, CellsFollowEveryAppend)
{
    // A different word and a changing scale per cell make a copy from the wrong offset show up.
    CAttributeText src;
    for (int i = 0; i < 20; ++i) {
        src.SetHorizontalScale(i % 9);
        src.AppendCharWithFlags(static_cast<uint32_t>(i), static_cast<uint8_t>('a' + i));
    }
    // Set after the last append, so no cell of src carries it; dst can only get it from the
    // current state of src.
    src.SetAttribute(attr::kDoubleHeight);
    CAttributeText dst = Line("XY");
    dst.AppendRange(src, 10, 5);
    ASSERT_EQ(dst.Length(), 7u);
    EXPECT_EQ(dst.GetText(), "XYklmno");
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(dst.WordAt(2 + i), src.WordAt(10 + i));
        EXPECT_EQ(dst.CellAt(2 + i).hScale, src.CellAt(10 + i).hScale);
    }
    EXPECT_EQ(dst.CurrentWord(), src.CurrentWord()) << "the source's current attributes come along";
    EXPECT_TRUE(dst.CurrentDoubleHeight());
    dst.AppendRange(src, 18, 50); // cut to the source
    EXPECT_EQ(dst.Length(), 9u);

    // Scales above 8 are held at 8, and scale 0 also takes the kHScale flag out of the current
    // word.
    CAttributeText s;
    s.SetHorizontalScale(12);
    EXPECT_EQ(s.CurrentHScale(), 8);
    EXPECT_TRUE(s.CurrentWord() & attr::kHScale);
    s.SetHorizontalScale(0);
    EXPECT_FALSE(s.CurrentWord() & attr::kHScale);
    s.SetAttribute(attr::kDoubleWidth);
    s.SetHorizontalScale(2);
    s.SetVerticalScale(3);
    s.AppendChar('a');
    s.Clear();
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.CurrentWord(), 0u);
    EXPECT_EQ(s.CurrentVScale(), 0);
    EXPECT_TRUE(s.CurrentDoubleWidth()) << "Clear keeps the double states";
    EXPECT_EQ(s.CurrentHScale(), 2) << "and the horizontal scale";
    // A zero attribute resets what Clear left standing.
    s.SetAttribute(0);
    EXPECT_FALSE(s.CurrentDoubleWidth());
    EXPECT_EQ(s.CurrentHScale(), 0);
}

TEST(LineModel, CharacterCountOfUtf8Pages)
{
    // One, two and three byte characters: 6 bytes, 3 characters. The code page decides at the time
    // of the call which count is given.
    CAttributeText t = Line("a\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(t.GetCharCount(), 6);
    t.codePage = 65001;
    EXPECT_EQ(t.GetCharCount(), 3);
    EXPECT_EQ(Utf8SequenceLength(0xF0), 4);
    EXPECT_EQ(Utf8SequenceLength(0xE2), 3);
    EXPECT_EQ(Utf8SequenceLength(0xC3), 2);
    // A continuation byte on its own counts as one.
    EXPECT_EQ(Utf8SequenceLength(0x80), 1);
}

TEST(LineModel, LineBuffer)
{
    CLineBuffer b;
    b.FlushLineIfNotEmpty();
    EXPECT_EQ(b.GetLineCount(), 0u);
    b.FlushLine();
    EXPECT_EQ(b.GetLineCount(), 1u) << "an empty line is a line";
    const CAttributeText src = Line("hello world");
    // The last argument ends the line: false leaves "hello" open, true completes it with " world".
    b.AddToCurrentLine(src, 0, 5, false);
    b.AddToCurrentLine(src, 5, 6, true);
    EXPECT_EQ(b.GetLineCount(), 2u);
    EXPECT_EQ(b.GetLineCopy(1).GetText(), "hello world");
    EXPECT_EQ(b.GetMaxLineLength(), 11u);
    EXPECT_TRUE(b.CurrentLine().IsEmpty());
    // Indexes past the end, of a line or of a character in it, give an empty text.
    EXPECT_TRUE(b.GetLineCopy(7).IsEmpty());
    EXPECT_EQ(b.GetCharacter(1, 4).GetText(), "o");
    EXPECT_TRUE(b.GetCharacter(1, 11).IsEmpty());
    b.ClearLines();
    EXPECT_EQ(b.GetLineCount(), 0u);
    EXPECT_EQ(b.GetMaxLineLength(), 0u);
}

} // namespace
