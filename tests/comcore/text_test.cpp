// GUIDs and BSTRs.
#include "platform/bstr.h"
#include "platform/com.h"

#include <gtest/gtest.h>

using namespace plat;

namespace {

TEST(Guid, FormatsAndParsesTheRegistryForm)
{
    EXPECT_EQ(FormatGuid(IID_IDispatch), "{00020400-0000-0000-C000-000000000046}");
    EXPECT_EQ(FormatGuid(IID_NULL), "{00000000-0000-0000-0000-000000000000}");
    // The first three fields print as numbers, the last eight bytes in their order: FE DC before
    // the last dash, BA to 10 after it.
    const GUID g{0x8A3F00E1, 0xBEEF, 0x0102, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
    const std::string text = FormatGuid(g);
    EXPECT_EQ(text, "{8A3F00E1-BEEF-0102-FEDC-BA9876543210}");
    EXPECT_EQ(ParseGuid(text), g);
    // Parsing accepts lower case, though formatting gives upper case.
    EXPECT_EQ(ParseGuid("{8a3f00e1-beef-0102-fedc-ba9876543210}"), g);

    // Each text departs from the valid form. The sign and blank cases matter because the usual C
    // number parsers would skip a leading blank or accept a plus.
    const char* bad[] = {
        "",
        "8A3F00E1-BEEF-0102-FEDC-BA9876543210",    // no braces
        "{8A3F00E1-BEEF-0102-FEDC-BA9876543210",   // no closing brace
        "{8A3F00E1-BEEF-0102-FEDC-BA9876543210} ", // trailing blank
        "{8A3F00E1-BEEF-0102-FEDCBA9876543210-}",  // dash misplaced
        "{8A3F00E1-BEEF-0102-FEDC-BA987654321G}",  // not hex
        "{+A3F00E1-BEEF-0102-FEDC-BA9876543210}",  // sign
        "{ A3F00E1-BEEF-0102-FEDC-BA9876543210}",  // blank
    };
    for (const char* t : bad)
        EXPECT_FALSE(ParseGuid(t).has_value()) << t;
}

TEST(Bstr, KeepsLengthAndEmbeddedNuls)
{
    // The count of 6 is needed: without it the literal would end at its first NUL. Six characters
    // of two bytes make the 12 bytes checked below.
    const std::u16string withNuls(u"a\0b\0\0c", 6);
    Bstr b(withNuls);
    ASSERT_NE(b.Get(), nullptr);
    EXPECT_EQ(b.Length(), 6u);
    EXPECT_EQ(BstrByteLen(b.Get()), 12u);
    EXPECT_EQ(b.View(), withNuls);
    EXPECT_EQ(b.Get()[6], u'\0'); // terminated after the last character
    EXPECT_EQ(b.Utf8(), std::string("a\0b\0\0c", 6));

    Bstr empty(u"");
    // An empty string is still allocated and terminated, so it differs from null even though both
    // have length 0.
    ASSERT_NE(empty.Get(), nullptr);
    EXPECT_EQ(empty.Length(), 0u);
    EXPECT_EQ(empty.Get()[0], u'\0');
    EXPECT_EQ(BstrLen(nullptr), 0u); // null is the empty string
    EXPECT_TRUE(BstrView(nullptr).empty());
    BstrFree(nullptr);

    // A null source with a length gives that many zero characters. Attach takes the allocation
    // over, so the Bstr frees it.
    Bstr zeros = Bstr::Attach(BstrAllocLen(nullptr, 3));
    EXPECT_EQ(zeros.View(), std::u16string_view(u"\0\0\0", 3));
    EXPECT_EQ(BstrAllocLen(nullptr, kBstrMaxChars + 1), nullptr); // refused, never wrapped

    // 1,048,576 characters, far more than a 16-bit length could hold.
    const std::u16string longText(1 << 20, u'x');
    Bstr big(longText);
    EXPECT_EQ(big.Length(), longText.size());
    EXPECT_EQ(big.View(), longText);
}

TEST(Bstr, ReplaceFreesTheOldStringAndOwnersMove)
{
    BSTR slot = BstrAlloc(u"old");
    // The old string is freed and the slot now holds the new one, so there is still one string to
    // free.
    ASSERT_TRUE(BstrReplace(&slot, u"new text"));
    EXPECT_EQ(BstrView(slot), u"new text");
    EXPECT_FALSE(BstrReplace(nullptr, u"x"));
    // From here owner frees the string; slot must not be freed as well.
    Bstr owner = Bstr::Attach(slot);
    Bstr moved = std::move(owner);
    // The source of a move is left null, so the two destructors free the string once.
    EXPECT_EQ(owner.Get(), nullptr);
    EXPECT_EQ(moved.View(), u"new text");
    *moved.Put() = BstrAlloc(u"out");
    EXPECT_EQ(moved.View(), u"out");
    // Detach gives up ownership, hence the explicit free.
    BSTR raw = moved.Detach();
    BstrFree(raw);
}

TEST(Bstr, Utf8ConversionReplacesWhatIsInvalid)
{
    // Bytes that begin a valid sequence but are cut short share one U+FFFD: E2 82 gives one. Bytes
    // that cannot go together are replaced singly: after ED the next byte may be at most 9F, so ED
    // A0 80 gives three.
    struct Case {
        std::string utf8;
        std::u16string utf16;
    } toUtf16[] = {
        {"Abc", u"Abc"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"\x80", u"\uFFFD"},                       // stray continuation
        {"\xC3", u"\uFFFD"},                       // cut short at the end
        {"\xC3(", u"\uFFFD("},                     // cut short before a plain character
        {"\xC0\xAF", u"\uFFFD\uFFFD"},             // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},   // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
        {"\xE2\x82", u"\uFFFD"},                   // valid prefix: one replacement
        {"\xFF", u"\uFFFD"},
    };
    // PrintToString escapes the raw bytes, which keeps failure messages readable.
    for (const auto& c : toUtf16)
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << testing::PrintToString(c.utf8);

    // In the two-high case the first D83D has no low half after it and is replaced. The second
    // pairs with DE00: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
    struct Back {
        std::u16string utf16;
        std::string utf8;
    } toUtf8[] = {
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {std::u16string(1, char16_t(0xD800)), "\xEF\xBF\xBD"},             // lone high surrogate
        {std::u16string(1, char16_t(0xDC00)) + u"x", "\xEF\xBF\xBDx"},     // lone low surrogate
        {std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {std::u16string(u"\0", 1), std::string("\0", 1)},
    };
    for (const auto& c : toUtf8)
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);

    // The literal is split before the e, which would otherwise be read as one more hex digit of
    // \x9F.
    Bstr b = Bstr::FromUtf8("Gr\xC3\xBC\xC3\x9F" "e");
    EXPECT_EQ(b.View(), u"Grüße");
    EXPECT_EQ(b.Utf8(), "Gr\xC3\xBC\xC3\x9F" "e");
}

} // namespace
