/*
 * Implements calls by name or dispatch id over a constant member table. StdDispatchObject holds
 * the private reference count and contains the StdDispatch, whose IUnknown calls go to the outer
 * object or, without one, back to the StdDispatchObject. A caller turns names into ids with
 * GetIDsOfNames; Invoke then selects the member, converts the arguments, runs its handler and
 * releases what the conversion made. The object and the table are only referred to, so both must
 * outlive the dispatch.
 */
#include "platform/dispatch.h"

#include <exception>
#include <new>
#include <string_view>

namespace plat {

namespace {

// Folds ASCII letters only, so matching does not depend on the locale.
char16_t Lower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool EqualNoCase(std::u16string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // The cast keeps a byte above 127 in the range 128 to 255; a signed char would be widened to a
    // value near 0xFFFF.
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Position of `name` in a comma-separated list, or -1.
DISPID ParamPosition(const char* list, std::u16string_view name)
{
    // Spaces around an item are ignored and the position counts from 0: in "Command, pData,
    // pString" the name "pdata" gives 1.
    std::string_view rest(list);
    for (DISPID pos = 0; !rest.empty(); ++pos) {
        const size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ')
            item.remove_suffix(1);
        if (EqualNoCase(name, item))
            return pos;
    }
    return DISPID_UNKNOWN;
}

// A NUL-terminated name, read no further than a sane member name can be long.
std::u16string_view NameView(const OLECHAR* name)
{
    // An overlong name stops at 257 characters. That is one more than the limit, so it cannot be
    // cut down to equal a table name of up to 256 characters.
    constexpr size_t kMaxName = 256;
    size_t n = 0;
    while (n <= kMaxName && name[n] != 0)
        ++n;
    return std::u16string_view(name, n);
}

class StdDispatch final : public IDispatch
{
public:
    // `unknown` answers QueryInterface, AddRef and Release: the outer object, or the dispatch's own.
    StdDispatch(IUnknown* unknown, void* object, const InterfaceInfo& info)
        : m_unknown(unknown), m_object(object), m_info(info)
    {
    }

    HRESULT QueryInterface(const IID& riid, void** ppv) override { return m_unknown->QueryInterface(riid, ppv); }
    uint32_t AddRef() override { return m_unknown->AddRef(); }
    uint32_t Release() override { return m_unknown->Release(); }

    HRESULT GetTypeInfoCount(uint32_t* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 1;
        return S_OK;
    }

    HRESULT GetTypeInfo(uint32_t index, LCID, const InterfaceInfo** info) override
    {
        if (!info)
            return E_POINTER;
        *info = nullptr;
        if (index != 0)
            return DISP_E_BADINDEX;
        *info = &m_info;
        return S_OK;
    }

    HRESULT GetIDsOfNames(const IID& riid, const OLECHAR* const* names, uint32_t count, LCID,
                          DISPID* ids) override;
    HRESULT Invoke(DISPID id, const IID& riid, LCID lcid, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, uint32_t* argErr) override;

private:
    const MemberInfo* Select(DISPID id, uint16_t flags) const;

    // Held without a reference: an outer object keeps the inner unknown alive, so counting here
    // would make a cycle in which neither is ever freed.
    IUnknown* m_unknown;
    void* m_object;
    const InterfaceInfo& m_info;
};

// The dispatch's own unknown: it alone counts references, answers IUnknown and IDispatch, and owns
// the dispatch.
class StdDispatchObject final : public RefCounted<IUnknown>
{
public:
    StdDispatchObject(IUnknown* outer, void* object, const InterfaceInfo& info)
        : m_dispatch(outer ? outer : this, object, info)
    {
    }

    HRESULT QueryInterface(const IID& riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // Answers with this object even when aggregated. The outer object needs this private
        // identity to control the dispatch's lifetime without going through its own count.
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        if (riid == IID_IDispatch) {
            *ppv = static_cast<IDispatch*>(&m_dispatch);
            m_dispatch.AddRef(); // through the outer unknown when aggregated
            return S_OK;
        }
        return E_NOINTERFACE;
    }

private:
    StdDispatch m_dispatch;
};

HRESULT StdDispatch::GetIDsOfNames(const IID& riid, const OLECHAR* const* names, uint32_t count, LCID,
                                   DISPID* ids)
{
    if (riid != IID_NULL)
        return DISP_E_UNKNOWNINTERFACE;
    if (!names || !ids || count == 0)
        return E_INVALIDARG;
    // Filled in first, so the ids are defined even when the member name is not found.
    for (uint32_t i = 0; i < count; ++i)
        ids[i] = DISPID_UNKNOWN;
    const MemberInfo* member = names[0] ? m_info.FindName(NameView(names[0])) : nullptr;
    if (!member)
        return DISP_E_UNKNOWNNAME;
    ids[0] = member->id;
    HRESULT hr = S_OK;
    // The loop goes on after an unknown parameter so that the others still get their positions.
    // For DirectIO with "pString" and "foo", the ids are the member's, 2 and DISPID_UNKNOWN, and
    // the result is DISP_E_UNKNOWNNAME.
    for (uint32_t i = 1; i < count; ++i) {
        ids[i] = names[i] ? ParamPosition(member->paramNames, NameView(names[i])) : DISPID_UNKNOWN;
        if (ids[i] == DISPID_UNKNOWN)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

// Chooses the table entry by call kind, since a property's get and put share one dispatch id. A
// put flag decides alone; when method and get are both set, as callers that cannot tell them apart
// do, a method wins over a get.
const MemberInfo* StdDispatch::Select(DISPID id, uint16_t flags) const
{
    if (flags & DISPATCH_PROPERTYPUT)
        return m_info.Find(id, MemberKind::PropPut);
    const MemberInfo* m = nullptr;
    if (flags & DISPATCH_METHOD)
        m = m_info.Find(id, MemberKind::Method);
    if (!m && (flags & DISPATCH_PROPERTYGET))
        m = m_info.Find(id, MemberKind::PropGet);
    return m;
}

HRESULT StdDispatch::Invoke(DISPID id, const IID& riid, LCID, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                            EXCEPINFO* excepInfo, uint32_t* argErr)
{
    if (riid != IID_NULL)
        return DISP_E_UNKNOWNINTERFACE;
    if (!params || (params->cArgs != 0 && !params->rgvarg) || params->cNamedArgs > params->cArgs ||
        (params->cNamedArgs != 0 && !params->rgdispidNamedArgs))
        return E_INVALIDARG;
    const MemberInfo* member = Select(id, flags);
    if (!member)
        return DISP_E_MEMBERNOTFOUND;

    // By IDispatch convention, the new value of a property put arrives as the one named argument
    // DISPID_PROPERTYPUT. Named arguments are refused for every other kind of member.
    if (member->kind == MemberKind::PropPut) {
        if (params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return DISP_E_PARAMNOTFOUND;
    } else if (params->cNamedArgs != 0) {
        return DISP_E_NONAMEDARGS;
    }
    // There are no optional arguments: the count must match exactly. This also keeps the indexes
    // into rgvarg below within its bounds.
    if (params->cArgs != member->paramCount)
        return DISP_E_BADPARAMCOUNT;

    // Convert in call order; rgvarg holds the last argument first.
    const uint32_t n = member->paramCount;
    VARIANT args[kMaxDispParams];
    // Marks the arguments that conversion created. Only those are cleared after the call; the
    // others still belong to the caller, and clearing them would free the caller's strings or
    // interfaces.
    bool owned[kMaxDispParams] = {};
    HRESULT hr = S_OK;
    uint32_t i = 0;
    for (; i < n; ++i) {
        // With three parameters, args[0] comes from rgvarg[2] and args[2] from rgvarg[0].
        const VARIANT& src = params->rgvarg[n - 1 - i];
        const VARTYPE want = member->paramTypes[i];
        if (!IsKnownVarType(src.vt)) {
            hr = DISP_E_BADVARTYPE;
        } else if (want & VT_BYREF) {
            // a reference must be of the same kind and point somewhere
            const bool ok = src.vt == want && (want == (VT_BYREF | VT_I4) ? src.plVal != nullptr : src.pbstrVal != nullptr);
            hr = ok ? S_OK : DISP_E_TYPEMISMATCH;
            // Only the pointer is copied, so the callee writes straight into the caller's
            // variable. No conversion is tried, since a converted temporary would lose that write.
            args[i] = src;
        } else if (src.vt == want) {
            args[i] = src; // borrowed for the call
        } else {
            // Converts into a separate VARIANT and leaves the caller's argument unchanged.
            hr = VariantChangeType(&args[i], &src, want);
            owned[i] = Succeeded(hr);
        }
        if (Failed(hr))
            break;
    }

    VARIANT ret;
    // The handler runs only if every argument was accepted. Otherwise i still names the failing
    // argument, and argErr gets its place in rgvarg: the first of three is reported as 2. A
    // failure of the handler itself leaves argErr alone.
    if (Succeeded(hr)) {
        try {
            hr = member->handler(m_object, args, &ret);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        } catch (...) {
            // nothing crosses the interface: report the escape as an exception of the callee
            hr = DISP_E_EXCEPTION;
            if (excepInfo) {
                *excepInfo = EXCEPINFO{};
                excepInfo->scode = E_UNEXPECTED;
            }
        }
    } else if (argErr) {
        *argErr = n - 1 - i;
    }

    // Runs on success and failure alike. After an early stop the remaining flags are still false,
    // so unconverted slots are skipped.
    for (uint32_t k = 0; k < n; ++k)
        if (owned[k])
            VariantClear(&args[k]);
    // Ownership moves with the copy, so ret must not be cleared here. When the call failed or the
    // caller wants no result, ret is cleared so that a returned string does not leak.
    if (Succeeded(hr) && result)
        *result = ret; // the caller owns a returned BSTR now
    else
        VariantClear(&ret);
    return hr;
}

} // namespace

const MemberInfo* InterfaceInfo::Find(DISPID id, MemberKind kind) const
{
    // The id alone is not enough, because the get and put of one property are separate entries
    // with the same id.
    for (uint32_t i = 0; i < memberCount; ++i)
        if (members[i].id == id && members[i].kind == kind)
            return &members[i];
    return nullptr;
}

const MemberInfo* InterfaceInfo::FindName(std::u16string_view name) const
{
    // The first match is sufficient for finding an id: DispBuilder::Interface refuses tables in
    // which one name has two ids.
    for (uint32_t i = 0; i < memberCount; ++i)
        if (EqualNoCase(name, members[i].name))
            return &members[i];
    return nullptr;
}

HRESULT CreateStdDispatchUnchecked(IUnknown* outer, void* object, const InterfaceInfo& info, IUnknown** inner)
{
    if (!inner)
        return E_POINTER;
    *inner = nullptr;
    if (!object)
        return E_INVALIDARG;
    auto* obj = new (std::nothrow) StdDispatchObject(outer, object, info);
    if (!obj)
        return E_OUTOFMEMORY;
    // This is the reference handed over through *inner; the caller ends it with Release.
    obj->AddRef();
    *inner = obj;
    return S_OK;
}

} // namespace plat
