// VARIANT and DISPPARAMS: the arguments and results of calls by name (platform/dispatch.h).
//
// The kinds this system passes: empty, 32-bit integer, boolean, BSTR, a dispatch interface, and a
// 32-bit integer or a BSTR by reference. A VARIANT of kind BSTR owns its string, one of kind
// dispatch holds one reference on its interface; a by-reference VARIANT points at the caller's
// variable and owns nothing.
#pragma once

#include "platform/bstr.h"
#include "platform/com.h"

#include <cstdint>

namespace plat {

class IDispatch; // platform/dispatch.h

using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
using DISPID = int32_t;
using LCID = uint32_t;

// Published type tags.
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_DISPATCH = 9;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_BYREF = 0x4000;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct VARIANT
{
    VARTYPE vt = VT_EMPTY;
    union {
        int32_t lVal;         // VT_I4
        VARIANT_BOOL boolVal; // VT_BOOL
        BSTR bstrVal;         // VT_BSTR (owned)
        IDispatch* pdispVal;  // VT_DISPATCH (one reference held; may be null)
        int32_t* plVal;       // VT_BYREF | VT_I4
        BSTR* pbstrVal;       // VT_BYREF | VT_BSTR
    };

    VARIANT() : lVal(0) {}
};

// Empties the variant without freeing anything (for fresh storage).
void VariantInit(VARIANT* v);
// Frees what the variant owns (a BSTR, a dispatch reference) and empties it. DISP_E_BADVARTYPE for
// an unknown kind (then nothing is freed and the variant is left as it was).
HRESULT VariantClear(VARIANT* v);
// Clears *dst, then copies *src into it; a BSTR is copied, a dispatch interface gains a reference,
// a by-reference variant stays a reference.
// E_OUTOFMEMORY leaves *dst empty.
HRESULT VariantCopy(VARIANT* dst, const VARIANT* src);

// True for the kinds above.
bool IsKnownVarType(VARTYPE vt);

// Converts *src to a value of kind `vt` (VT_I4, VT_BOOL, VT_BSTR or VT_DISPATCH) in *dst, which
// must be empty; a by-reference source is read through. Text converts to a number when it is a
// whole decimal number in range (DISP_E_OVERFLOW out of range); numbers and booleans convert to
// decimal text; a boolean is -1 or 0 as a number; empty is 0 or "". A dispatch interface converts
// only to itself (a new reference). Anything else is DISP_E_TYPEMISMATCH.
HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, VARTYPE vt);

// Setters for an empty or cleared variant.
void VariantSetI4(VARIANT* v, int32_t value);
void VariantSetBool(VARIANT* v, bool value);
// Takes ownership of `value`.
void VariantSetBstr(VARIANT* v, BSTR value);
// Takes over one reference on `value` (which may be null).
void VariantSetDispatch(VARIANT* v, IDispatch* value);
void VariantSetRefI4(VARIANT* v, int32_t* target);
void VariantSetRefBstr(VARIANT* v, BSTR* target);

// The arguments of one call: rgvarg holds them in reverse order (the last argument first); the first
// cNamedArgs of them are named by rgdispidNamedArgs (a property put names its value
// DISPID_PROPERTYPUT).
struct DISPPARAMS
{
    VARIANT* rgvarg = nullptr;
    DISPID* rgdispidNamedArgs = nullptr;
    uint32_t cArgs = 0;
    uint32_t cNamedArgs = 0;
};

constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_PROPERTYPUT = -3;

// How a member is called (Invoke's flags).
constexpr uint16_t DISPATCH_METHOD = 1;
constexpr uint16_t DISPATCH_PROPERTYGET = 2;
constexpr uint16_t DISPATCH_PROPERTYPUT = 4;

// Details of a failure that a callee reports with DISP_E_EXCEPTION. The caller frees the texts.
struct EXCEPINFO
{
    uint16_t wCode = 0;
    BSTR bstrSource = nullptr;
    BSTR bstrDescription = nullptr;
    HRESULT scode = S_OK;
};

} // namespace plat
