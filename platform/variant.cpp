/*
 * Implements tagged values whose tag decides which union member is valid and whether it owns
 * anything. The setters overwrite tag and payload without releasing the old content, so an owning
 * variant must go through VariantClear first. VariantCopy does that itself; VariantChangeType does
 * not, and leaves its target untouched when it fails. Conversions first resolve a reference into a
 * borrowed local value, then pass through one 32-bit number from which the integer, boolean or
 * text result is made.
 */
#include "platform/variant.h"

#include "platform/dispatch.h"

#include <charconv>
#include <string>

namespace plat {

void VariantInit(VARIANT* v)
{
    v->vt = VT_EMPTY;
    v->lVal = 0;
}

bool IsKnownVarType(VARTYPE vt)
{
    switch (vt) {
    case VT_EMPTY:
    case VT_I4:
    case VT_BOOL:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_BYREF | VT_I4:
    case VT_BYREF | VT_BSTR:
        return true;
    default:
        return false;
    }
}

HRESULT VariantClear(VARIANT* v)
{
    if (!v)
        return E_INVALIDARG;
    // With an unknown tag there is no telling what the payload owns. By-reference kinds pass this
    // test but match neither branch below, so the caller's variable is left alone.
    if (!IsKnownVarType(v->vt))
        return DISP_E_BADVARTYPE;
    if (v->vt == VT_BSTR)
        BstrFree(v->bstrVal);
    else if (v->vt == VT_DISPATCH && v->pdispVal)
        v->pdispVal->Release();
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dst, const VARIANT* src)
{
    if (!dst || !src)
        return E_INVALIDARG;
    // The source is checked before the target is cleared, so a bad source costs the target
    // nothing.
    if (!IsKnownVarType(src->vt))
        return DISP_E_BADVARTYPE;
    // Clearing the target would otherwise free the very string or reference about to be copied.
    if (dst == src)
        return S_OK;
    const HRESULT hr = VariantClear(dst);
    if (Failed(hr))
        return hr;
    if (src->vt == VT_BSTR) {
        BSTR copy = nullptr;
        // A null string stays null instead of becoming an allocated empty one.
        if (src->bstrVal) {
            copy = BstrAlloc(BstrView(src->bstrVal));
            if (!copy)
                return E_OUTOFMEMORY;
        }
        VariantSetBstr(dst, copy);
        return S_OK;
    }
    *dst = *src;
    // The assignment duplicated only the pointer; the copy needs a reference of its own, because
    // each variant releases one when cleared.
    if (dst->vt == VT_DISPATCH && dst->pdispVal)
        dst->pdispVal->AddRef();
    return S_OK;
}

void VariantSetI4(VARIANT* v, int32_t value)
{
    v->vt = VT_I4;
    v->lVal = value;
}

void VariantSetBool(VARIANT* v, bool value)
{
    v->vt = VT_BOOL;
    v->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

void VariantSetBstr(VARIANT* v, BSTR value)
{
    v->vt = VT_BSTR;
    v->bstrVal = value;
}

void VariantSetDispatch(VARIANT* v, IDispatch* value)
{
    v->vt = VT_DISPATCH;
    v->pdispVal = value;
}

void VariantSetRefI4(VARIANT* v, int32_t* target)
{
    v->vt = VT_BYREF | VT_I4;
    v->plVal = target;
}

void VariantSetRefBstr(VARIANT* v, BSTR* target)
{
    v->vt = VT_BYREF | VT_BSTR;
    v->pbstrVal = target;
}

namespace {

// A whole decimal number, with optional sign and blanks around it.
HRESULT ParseNumber(std::u16string_view text, int32_t* out)
{
    std::string narrow;
    for (char16_t c : text) {
        // Must come before the narrowing: U+0131 cut to eight bits would be 0x31 and pass as the
        // digit 1.
        if (c > 0x7F)
            return DISP_E_TYPEMISMATCH;
        narrow.push_back(static_cast<char>(c));
    }
    const size_t first = narrow.find_first_not_of(" \t");
    const size_t last = narrow.find_last_not_of(" \t");
    // Empty or blank text is a mismatch, unlike an empty variant, which converts to 0.
    if (first == std::string::npos)
        return DISP_E_TYPEMISMATCH;
    const char* begin = narrow.data() + first;
    const char* end = narrow.data() + last + 1;
    // from_chars accepts a minus sign but not a plus.
    if (*begin == '+')
        ++begin;
    // Parsing in 64 bits lets 2147483648 through to the range check below, while a number too long
    // even for 64 bits is caught by ec. Both give DISP_E_OVERFLOW.
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec == std::errc::result_out_of_range)
        return DISP_E_OVERFLOW;
    // A ptr short of the end means leftover characters, as in "12a" or "1 2".
    if (ec != std::errc() || ptr != end)
        return DISP_E_TYPEMISMATCH;
    if (value < INT32_MIN || value > INT32_MAX)
        return DISP_E_OVERFLOW;
    *out = static_cast<int32_t>(value);
    return S_OK;
}

BSTR DecimalText(int32_t value)
{
    const std::string text = std::to_string(value);
    return BstrAlloc(std::u16string(text.begin(), text.end()));
}

} // namespace

HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, VARTYPE vt)
{
    if (!dst || !src)
        return E_INVALIDARG;
    if (!IsKnownVarType(src->vt))
        return DISP_E_BADVARTYPE;
    // read through a reference
    VARIANT value;
    // After this switch the local value is not a reference. It owns nothing, so the early returns
    // below have nothing to release.
    switch (src->vt) {
    case VT_BYREF | VT_I4:
        if (!src->plVal)
            return E_INVALIDARG;
        VariantSetI4(&value, *src->plVal);
        break;
    case VT_BYREF | VT_BSTR:
        if (!src->pbstrVal)
            return E_INVALIDARG;
        VariantSetBstr(&value, *src->pbstrVal); // borrowed, never freed here
        break;
    default:
        value = *src;
    }

    // Handles a dispatch interface on either side, so the number conversion below does not meet
    // one.
    if (value.vt == VT_DISPATCH || vt == VT_DISPATCH) {
        if (value.vt != vt)
            return DISP_E_TYPEMISMATCH;
        if (value.pdispVal)
            value.pdispVal->AddRef();
        VariantSetDispatch(dst, value.pdispVal);
        return S_OK;
    }

    int32_t number = 0;
    switch (value.vt) {
    case VT_EMPTY:
        number = 0;
        break;
    case VT_I4:
        number = value.lVal;
        break;
    case VT_BOOL:
        // A nonzero boolVal of 1 also becomes -1, and so the text "-1".
        number = value.boolVal ? -1 : 0;
        break;
    case VT_BSTR:
        if (vt == VT_BSTR) {
            BSTR copy = BstrAlloc(BstrView(value.bstrVal));
            if (!copy)
                return E_OUTOFMEMORY;
            VariantSetBstr(dst, copy);
            return S_OK;
        }
        // Other target kinds skip the parsing and end in the mismatch at the bottom.
        if (vt == VT_I4 || vt == VT_BOOL) {
            const HRESULT hr = ParseNumber(BstrView(value.bstrVal), &number);
            if (Failed(hr))
                return hr;
        }
        break;
    }

    switch (vt) {
    case VT_I4:
        VariantSetI4(dst, number);
        return S_OK;
    case VT_BOOL:
        // Text reaches this as a parsed number: "5" gives true, while the word "true" has already
        // failed in ParseNumber.
        VariantSetBool(dst, number != 0);
        return S_OK;
    case VT_BSTR: {
        // An empty source also has number 0, so its tag must be tested to give "" and not "0".
        BSTR text = value.vt == VT_EMPTY ? BstrAlloc(u"") : DecimalText(number);
        if (!text)
            return E_OUTOFMEMORY;
        VariantSetBstr(dst, text);
        return S_OK;
    }
    // Empty and by-reference kinds are known tags but not valid targets, so they end here too.
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

} // namespace plat
