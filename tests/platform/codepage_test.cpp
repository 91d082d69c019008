/*
 * Converts text between Windows code pages, UTF-16 and UTF-8 and maps Windows file names to POSIX
 * paths, comparing each result with an exact expectation. The conversions answer true or false and
 * deliver their text through an output pointer, so the tests check both. Round trips go out and
 * back through opposite functions; separate tables hold input that cannot survive the trip. The
 * path test changes the process environment before each call and puts it back at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/codepage.h"
#include "platform/path.h"

namespace {

TEST(CodePage, EveryCp1252ByteRoundTrips)
{
    std::string all;
    // The counter is an int because a byte-sized one would wrap from 255 to 0 and never end the
    // loop.
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    std::u16string wide;
    ASSERT_TRUE(plat::NarrowToWide(1252, all, &wide));
    ASSERT_EQ(wide.size(), 256u);
    EXPECT_EQ(wide[0x80], u'\u20AC');
    // 0x81 and 0x9D have no printable character in this page; they become the control codes of the
    // same value, which is what lets all 256 bytes come back.
    EXPECT_EQ(wide[0x81], u'\u0081');
    EXPECT_EQ(wide[0x9D], u'\u009D');
    EXPECT_EQ(wide[0x9F], u'\u0178');
    EXPECT_EQ(wide[0xE9], u'\u00E9');
    std::string back;
    ASSERT_TRUE(plat::WideToNarrow(plat::AnsiCodePage(), wide, &back));
    EXPECT_EQ(back, all);
    std::string utf8;
    ASSERT_TRUE(plat::NarrowToUtf8(1252, all, &utf8));
    // The output still holds the 256 bytes of the previous conversion, so equality also shows that
    // the text is replaced and not appended to.
    ASSERT_TRUE(plat::Utf8ToNarrow(1252, utf8, &back));
    EXPECT_EQ(back, all);
}

TEST(CodePage, MultiBytePagesRoundTrip)
{
    struct Case
    {
        uint32_t cp;
        const char* utf8;
        // For page 932: three kanji of two bytes, five ASCII bytes with the spaces, and one byte
        // of kana give 12. In 54936 the emoji alone takes four bytes, so 2 + 2 + 4 = 8.
        size_t bytes; // narrow length
    } cases[] = {
        {932, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E abc \xEF\xBD\xB1",
         12},                                   // "日本語 abc ｱ": half-width kana is one byte
        {936, "\xE4\xB8\xAD\xE6\x96\x87-x", 6}, // "中文-x"
        {54936, "\xE4\xB8\xAD\xE6\x96\x87\xF0\x9F\x98\x80", 8}, // "中文😀"
        {949, "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", 6},       // "한국어"
        {950, "\xE4\xB8\xAD\xE6\x96\x87", 4},                   // "中文"
        {437, "\xE2\x96\x91\xC3\xA9", 2},                       // "░é"
        {1048, "\xD2\x9A\xD0\xB0\xD0\xB7", 3},                  // "Қаз"
        {65001, "\xF0\x9F\x98\x80 ok", 7},
    };
    for (const Case& c : cases) {
        std::string narrow, back;
        ASSERT_TRUE(plat::IsCodePageSupported(c.cp)) << c.cp;
        ASSERT_TRUE(plat::Utf8ToNarrow(c.cp, c.utf8, &narrow)) << c.cp;
        EXPECT_EQ(narrow.size(), c.bytes) << c.cp;
        // No input contains a question mark, so one here would be a substitute for a character the
        // page failed to map.
        EXPECT_EQ(narrow.find('?'), std::string::npos) << c.cp;
        ASSERT_TRUE(plat::NarrowToUtf8(c.cp, narrow, &back)) << c.cp;
        EXPECT_EQ(back, c.utf8) << c.cp;
    }
}

// Substitution is not failure: the calls still answer true. A surrogate pair counts as one
// character, and a bad lead byte uses up only itself, so 0x85 0x40 gives a question mark and then
// the @.
TEST(CodePage, WhatDoesNotMapBecomesAQuestionMark)
{
    struct Case
    {
        uint32_t cp;
        std::u16string wide;
        std::string narrow;
    } toNarrow[] = {
        {1252, u"a\u65E5b", "a?b"}, {1252, u"x\U0001F600y", "x?y"}, // one character, one '?'
        {1252, u"\xD800z", "?z"},                                   // a lone surrogate
        {437, u"\u20AC1", "?1"},    {932, u"\U0001F600\u65E5", "?\x93\xFA"},
        {950, u"\u0E01.", "?."},    {65001, u"\xDC00", "\xEF\xBF\xBD"}, // UTF-8 has U+FFFD for what is broken
    };
    for (const auto& c : toNarrow) {
        std::string out;
        ASSERT_TRUE(plat::WideToNarrow(c.cp, c.wide, &out)) << c.cp;
        EXPECT_EQ(out, c.narrow) << c.cp;
    }
    struct Back
    {
        uint32_t cp;
        std::string narrow;
        std::u16string wide;
    } toWide[] = {
        {932, "a\x81", u"a?"},                      // cut inside a double-byte character
        {932, "\x85\x40z", u"?@z"},                 // an unassigned lead byte
        {65001, "\xC3(\xE2\x82", u"\uFFFD(\uFFFD"}, // invalid and cut UTF-8
    };
    for (const auto& c : toWide) {
        std::u16string out;
        ASSERT_TRUE(plat::NarrowToWide(c.cp, c.narrow, &out)) << c.cp;
        EXPECT_EQ(out, c.wide) << c.cp;
    }
}

TEST(CodePage, UnknownPagesAreRefused)
{
    // Both outputs start filled, to show that a refused conversion empties them instead of leaving
    // old text behind.
    std::u16string wide = u"kept";
    std::string narrow = "kept";
    EXPECT_FALSE(plat::IsCodePageSupported(12345));
    EXPECT_FALSE(plat::NarrowToWide(12345, "abc", &wide));
    EXPECT_FALSE(plat::WideToNarrow(12345, u"abc", &narrow));
    EXPECT_FALSE(plat::Utf8ToNarrow(0, "abc", &narrow));
    EXPECT_TRUE(wide.empty());
    EXPECT_TRUE(narrow.empty());
}

TEST(CodePage, LongTextsConvertWhole)
{
    std::string text;
    // 3000 characters of three UTF-8 bytes make 9000 bytes of input and, at two bytes each, 6000
    // in page 932.
    for (int i = 0; i < 3000; ++i)
        text += "\xE6\x97\xA5"; // 日, more than one iconv buffer
    std::string narrow, back;
    ASSERT_TRUE(plat::Utf8ToNarrow(932, text, &narrow));
    EXPECT_EQ(narrow.size(), 6000u);
    ASSERT_TRUE(plat::NarrowToUtf8(932, narrow, &back));
    EXPECT_EQ(back, text);
}

TEST(PosixPath, WindowsNamesMapWhenOpened)
{
    struct Case
    {
        const char* drives; // $KRV_DRIVES, or null
        const char* in;
        const char* out;
    } cases[] = {
        {nullptr, "C:\\logs\\trace.log", "/logs/trace.log"},
        {nullptr, "c:relative\\x", "relative/x"},
        {nullptr, "/var/log/x.log", "/var/log/x.log"},
        {nullptr, "a.log", "a.log"},
        {"/root/drives", "C:\\logs\\trace", "/root/drives/c/logs/trace"},
        {"/root/drives/", "d:/x", "/root/drives/d/x"},
        {"/root/drives", "C:x", "/root/drives/c/x"},
        {"/root/drives", "1:\\x", "1:/x"},
        {"/root/drives", "\\\\server\\share\\f", "//server/share/f"},
    };
    // The value is copied because setenv and unsetenv may invalidate the pointer from getenv;
    // afterwards the pointer only tells whether the variable was set.
    const char* saved = std::getenv("KRV_DRIVES");
    const std::string keep = saved ? saved : "";
    for (const Case& c : cases) {
        if (c.drives)
            setenv("KRV_DRIVES", c.drives, 1);
        else
            unsetenv("KRV_DRIVES");
        // Without the variable the drive prefix is dropped. With it, the lower-cased letter
        // becomes a folder below it, even for a name without a slash after the colon: C:x gives
        // /root/drives/c/x. A digit is no drive, so 1: stays.
        EXPECT_EQ(plat::PosixPath(c.in), c.out) << c.in;
    }
    if (saved)
        setenv("KRV_DRIVES", keep.c_str(), 1);
    else
        unsetenv("KRV_DRIVES");
}

} // namespace
