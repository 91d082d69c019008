/*
 * Checks who owns what in a VARIANT and how its kinds convert. Strings are duplicated by copies,
 * interfaces are counted, and by-reference values share the caller's storage without owning it.
 * The tests set a variant, copy or convert it, compare pointers as well as contents, and then
 * clear whatever owns something. A missed clear leaks, and clearing two owners of one string would
 * free it twice, so the order of clears belongs to what is tested.
 */
#include "platform/dispatch.h"
#include "platform/variant.h"

#include <gtest/gtest.h>

using namespace plat;

namespace {

TEST(Variant, CopyDuplicatesStringsAndKeepsReferences)
{
    VARIANT text;
    VariantSetBstr(&text, BstrAlloc(std::u16string_view(u"x\0y", 3)));
    VARIANT copy;
    VariantSetBstr(&copy, BstrAlloc(u"overwritten")); // the copy clears what was there
    ASSERT_EQ(VariantCopy(&copy, &text), S_OK);
    EXPECT_EQ(copy.vt, VT_BSTR);
    // Other storage with the same content, so each variant can free its own string. The views
    // compare all three characters, the NUL included.
    EXPECT_NE(copy.bstrVal, text.bstrVal);
    EXPECT_EQ(BstrView(copy.bstrVal), BstrView(text.bstrVal));
    // Copying onto itself must work although a copy first clears its destination.
    EXPECT_EQ(VariantCopy(&copy, &copy), S_OK);

    int32_t number = 5;
    BSTR target = nullptr;
    VARIANT refs[2];
    VariantSetRefI4(&refs[0], &number);
    VariantSetRefBstr(&refs[1], &target);
    VARIANT refCopy;
    ASSERT_EQ(VariantCopy(&refCopy, &refs[0]), S_OK);
    // For a reference the pointer itself is copied: both variants lead to the same number.
    EXPECT_EQ(refCopy.plVal, &number);
    ASSERT_EQ(VariantCopy(&refCopy, &refs[1]), S_OK);
    EXPECT_EQ(refCopy.pbstrVal, &target);
    EXPECT_EQ(VariantClear(&refCopy), S_OK); // a reference owns nothing

    VARIANT nullText;
    // A null string stays null in the copy and is not turned into an allocated empty one.
    VariantSetBstr(&nullText, nullptr);
    ASSERT_EQ(VariantCopy(&copy, &nullText), S_OK);
    EXPECT_EQ(copy.bstrVal, nullptr);

    EXPECT_EQ(VariantClear(&text), S_OK);
    EXPECT_EQ(text.vt, VT_EMPTY);
    EXPECT_EQ(VariantClear(&copy), S_OK);

    VARIANT odd;
    odd.vt = 5; // a kind this system never passes
    EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
    // The copy was cleared above, so the refusal leaves no string behind.
    EXPECT_EQ(VariantCopy(&copy, &odd), DISP_E_BADVARTYPE);
}

// An interface held by a variant: counted by copies, released by clears, converted to nothing else.
TEST(Variant, ADispatchInterfaceIsCountedByCopiesAndClears)
{
    struct Nothing
    {
    };
    // A table without members is valid here: null with a count of 0. Only the reference counting
    // of the object matters to this test.
    static constexpr InterfaceInfo kNoMembers{"_I_Nothing", IID_NULL, nullptr, 0, &DispTypeTag<Nothing>};
    IDispatch* disp = nullptr;
    ASSERT_EQ(DispatchObject<Nothing>::Create(kNoMembers, &disp), S_OK);
    // Release answers the count that remains, so this pair reads it and leaves it unchanged. It
    // may be used only while someone still holds a reference.
    auto refs = [&] {
        disp->AddRef();
        return disp->Release();
    };
    ASSERT_EQ(refs(), 1u);

    VARIANT held;
    // No reference is added, so clearing held later gives back the one from Create. disp stays
    // usable only as long as some variant holds the object.
    VariantSetDispatch(&held, disp); // takes over the creation's reference
    VARIANT copy, converted, number;
    ASSERT_EQ(VariantCopy(&copy, &held), S_OK);
    ASSERT_EQ(VariantChangeType(&converted, &held, VT_DISPATCH), S_OK);
    EXPECT_EQ(converted.pdispVal, disp);
    // One each for held, copy and converted. Converting to the same kind counts like a copy.
    EXPECT_EQ(refs(), 3u);
    EXPECT_EQ(VariantChangeType(&number, &held, VT_I4), DISP_E_TYPEMISMATCH);
    VARIANT text;
    // The text would convert to a number, so the refusal comes from the target kind and not from
    // the content.
    VariantSetBstr(&text, BstrAlloc(u"1"));
    EXPECT_EQ(VariantChangeType(&number, &text, VT_DISPATCH), DISP_E_TYPEMISMATCH);
    VariantClear(&text);
    EXPECT_EQ(VariantClear(&copy), S_OK);
    EXPECT_EQ(VariantClear(&converted), S_OK);
    EXPECT_EQ(refs(), 1u);
    EXPECT_EQ(VariantClear(&held), S_OK); // the last reference: the object goes (ASan sees a leak else)
    EXPECT_EQ(held.vt, VT_EMPTY);
}

TEST(Variant, ChangeTypeConvertsBetweenTheKinds)
{
    struct Case {
        // A function and not a ready value, because a variant may own a string: every run builds a
        // fresh one that the loop can clear. The static table then holds only pointers and
        // numbers.
        VARIANT (*make)();
        VARTYPE to;
        HRESULT hr;
        int32_t number;     // VT_I4 / VT_BOOL result
        const char16_t* text; // VT_BSTR result
    };
    // Text may have blanks around it and a plus sign. -2147483648 just fits; 2147483648 is one too
    // many and overflows, as do 23 nines. Trailing letters, empty text and the full-width digit
    // U+FF11 are a type mismatch instead. True becomes -1, the value of VARIANT_TRUE, and an empty
    // variant becomes 0 or empty text.
    static const Case cases[] = {
        {[] { VARIANT x; VariantSetI4(&x, -42); return x; }, VT_BSTR, S_OK, 0, u"-42"},
        {[] { VARIANT x; VariantSetI4(&x, 2); return x; }, VT_BOOL, S_OK, VARIANT_TRUE, nullptr},
        {[] { VARIANT x; VariantSetBool(&x, true); return x; }, VT_I4, S_OK, -1, nullptr},
        {[] { VARIANT x; VariantSetBool(&x, false); return x; }, VT_BSTR, S_OK, 0, u"0"},
        {[] { return VARIANT(); }, VT_I4, S_OK, 0, nullptr},
        {[] { return VARIANT(); }, VT_BSTR, S_OK, 0, u""},
        {[] { VARIANT x; VariantSetBstr(&x, BstrAlloc(u" 123 ")); return x; }, VT_I4, S_OK, 123, nullptr},
        {[] { VARIANT x; VariantSetBstr(&x, BstrAlloc(u"+7")); return x; }, VT_I4, S_OK, 7, nullptr},
        {[] { VARIANT x; VariantSetBstr(&x, BstrAlloc(u"-2147483648")); return x; }, VT_I4, S_OK, INT32_MIN, nullptr},
        {[] { VARIANT x; VariantSetBstr(&x, BstrAlloc(u"2147483648")); return x; }, VT_I4, DISP_E_OVERFLOW, 0, nullptr},
        {[] { VARIANT x; VariantSetBstr(&x, BstrAlloc(u"99999999999999999999999")); return x; }, VT_I4, DISP_E_OVERFLOW, 0, nullptr},
        {[] { VARIANT x; VariantSetBstr(&x, BstrAlloc(u"12abc")); return x; }, VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        {[] { VARIANT x; VariantSetBstr(&x, BstrAlloc(u"")); return x; }, VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        {[] { VARIANT x; VariantSetBstr(&x, BstrAlloc(u"\uFF11")); return x; }, VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        {[] { VARIANT x; VariantSetBstr(&x, BstrAlloc(u"0")); return x; }, VT_BOOL, S_OK, VARIANT_FALSE, nullptr},
        {[] { VARIANT x; VariantSetBstr(&x, BstrAlloc(std::u16string_view(u"a\0b", 3))); return x; }, VT_BSTR, S_OK, 0, nullptr},
        {[] { VARIANT x; VariantSetI4(&x, 1); return x; }, VT_BYREF | VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        VARIANT src = c.make();
        VARIANT dst;
        EXPECT_EQ(VariantChangeType(&dst, &src, c.to), c.hr) << "case " << i;
        if (c.hr == S_OK) {
            EXPECT_EQ(dst.vt, c.to) << "case " << i;
            if (c.to == VT_I4) {
                EXPECT_EQ(dst.lVal, c.number) << "case " << i;
            }
            if (c.to == VT_BOOL) {
                EXPECT_EQ(dst.boolVal, c.number) << "case " << i;
            }
            // A null text in the table skips this check. The case with an embedded NUL uses that,
            // as a plain pointer would end at the NUL; it is compared with its source below.
            if (c.to == VT_BSTR && c.text) {
                EXPECT_EQ(BstrView(dst.bstrVal), std::u16string_view(c.text)) << "case " << i;
            }
            if (c.to == VT_BSTR && src.vt == VT_BSTR) {
                EXPECT_NE(dst.bstrVal, src.bstrVal); // a copy of its own
                EXPECT_EQ(BstrView(dst.bstrVal), BstrView(src.bstrVal));
            }
        }
        // Runs for failed cases too, where dst started out empty.
        VariantClear(&dst);
        VariantClear(&src);
    }

    // a reference is read through, never taken over
    int32_t n = 9;
    // The string stays the test's own: refS only points at the variable s, and BstrFree below
    // releases it once.
    BSTR s = BstrAlloc(u"31");
    VARIANT refN, refS, out;
    VariantSetRefI4(&refN, &n);
    VariantSetRefBstr(&refS, &s);
    ASSERT_EQ(VariantChangeType(&out, &refN, VT_BSTR), S_OK);
    EXPECT_EQ(BstrView(out.bstrVal), u"9");
    // The converted text belongs to out, so it is freed before out is used again.
    VariantClear(&out);
    ASSERT_EQ(VariantChangeType(&out, &refS, VT_I4), S_OK);
    EXPECT_EQ(out.lVal, 31);
    BstrFree(s);
    // A reference to nothing is reported as a bad argument and is not read.
    VariantSetRefI4(&refN, nullptr);
    EXPECT_EQ(VariantChangeType(&out, &refN, VT_I4), E_INVALIDARG);
}

} // namespace
