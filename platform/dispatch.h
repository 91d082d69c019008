// Calls by name: IDispatch, static type information, and a standard dispatch built from it.
//
// An interface is described once, as a constant table: its name, its IID, and per member the name,
// the dispatch id, the kind (method, property get, property put), the parameter types and names and
// the return type. The table is built from the C++ member functions themselves, so the types in it
// can never disagree with the code it calls:
//
//     using B = plat::DispBuilder<Drawer>;
//     constexpr plat::MemberInfo kDrawerMembers[] = {
//         B::Method<&Drawer::Claim>("Claim", 0x60010002, "TimeoutMS"),
//         B::Method<&Drawer::DirectIO>("DirectIO", 0x6001000B, "Command, pData, pString"),
//     };
//     constexpr plat::InterfaceInfo kDrawerInfo = B::Interface("_I_Drawer", kIID, kDrawerMembers);
//
// C++ parameter types map to argument kinds: int32_t VT_I4, VARIANT_BOOL (int16_t) and bool VT_BOOL,
// BSTR VT_BSTR and IDispatch* VT_DISPATCH (both borrowed for the call: a callee that keeps the
// interface takes its own reference), int32_t* and BSTR* the same kinds by reference (what the
// callee writes lands in the caller's variable). Returns: void, int32_t, VARIANT_BOOL, bool, or BSTR
// (handed to the caller).
//
// The standard dispatch answers GetIDsOfNames by member name without regard to case (and parameter
// names after it), and Invoke by dispatch id: it checks the argument count, converts by-value
// arguments to the table's types (VariantChangeType), requires by-reference arguments to be of the
// table's kind exactly, calls the member and stores its return value. Failures answer the DISP_E_*
// codes and set *argErr to the index (in rgvarg) of the argument at fault.
#pragma once

#include "platform/com.h"
#include "platform/variant.h"

#include <cstddef>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

namespace plat {

enum class MemberKind : uint8_t
{
    Method,
    PropGet,
    PropPut, // one parameter: the value
};

// Calls one member on `object` with arguments already converted to the table's types, in call
// order; stores the return value in *result (empty on entry).
using DispHandler = HRESULT (*)(void* object, VARIANT* args, VARIANT* result);

constexpr uint32_t kMaxDispParams = 16;

// The types live inside the record (not in static template data) so that a library built with these
// tables holds no process-unique symbols and can still be unloaded.
struct MemberInfo
{
    const char* name = "";
    DISPID id = DISPID_UNKNOWN;
    MemberKind kind = MemberKind::Method;
    VARTYPE returnType = VT_EMPTY; // VT_EMPTY: returns nothing
    VARTYPE paramTypes[kMaxDispParams] = {};
    uint32_t paramCount = 0;
    const char* paramNames = ""; // comma-separated, in call order; may be empty
    DispHandler handler = nullptr;
};

struct InterfaceInfo
{
    const char* name = "";
    IID iid{};
    const MemberInfo* members = nullptr;
    uint32_t memberCount = 0;
    void (*objectType)() = nullptr; // the C++ class the handlers expect (DispTypeTag<T>)

    // First member with this dispatch id and kind, or null.
    const MemberInfo* Find(DISPID id, MemberKind kind) const;
    // First member of this name (any letter case), or null.
    const MemberInfo* FindName(std::u16string_view name) const;
};

class IDispatch : public IUnknown
{
public:
    virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
    // The static description of the interface (index 0); not reference counted.
    virtual HRESULT GetTypeInfo(uint32_t index, LCID lcid, const InterfaceInfo** info) = 0;
    // Dispatch id of names[0] and, for the further names, the positions of those parameters.
    virtual HRESULT GetIDsOfNames(const IID& riid, const OLECHAR* const* names, uint32_t count, LCID lcid,
                                  DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, const IID& riid, LCID lcid, uint16_t flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excepInfo, uint32_t* argErr) = 0;

protected:
    ~IDispatch() = default;
};

// Builds a standard dispatch for `info` over `object`. With an outer unknown the dispatch is
// aggregated: its IDispatch answers IUnknown calls through `outer`, and *inner is the private
// unknown that the outer object keeps (one reference) and releases when it goes. Without one, *inner
// is the dispatch's own unknown. `object` must stay alive while the dispatch may be called, and must
// be of the class the table was built for (CreateStdDispatch checks that).
HRESULT CreateStdDispatchUnchecked(IUnknown* outer, void* object, const InterfaceInfo& info, IUnknown** inner);

// One address per C++ class: an interface table records the class its handlers cast to. (A function,
// not a variable: template variables would become process-unique symbols that pin a library.)
template <class T>
void DispTypeTag()
{
}

// The same, checked: E_INVALIDARG when `info` was built for another class than T.
template <class T>
HRESULT CreateStdDispatch(IUnknown* outer, T* object, const InterfaceInfo& info, IUnknown** inner)
{
    if (inner)
        *inner = nullptr;
    if (info.objectType != &DispTypeTag<T>)
        return E_INVALIDARG;
    return CreateStdDispatchUnchecked(outer, object, info, inner);
}

// An object reached only by name: it owns its implementation, a T, and answers IUnknown itself and
// IDispatch through a standard dispatch over the T aggregated into it. The T lives as long as the
// object and is destroyed with it.
template <class T>
class DispatchObject final : public RefCounted<IUnknown>
{
public:
    // Builds T(args...) and answers the new object's IDispatch (one reference).
    template <class... A>
    static HRESULT Create(const InterfaceInfo& info, IDispatch** out, A&&... args)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        auto* obj = new (std::nothrow) DispatchObject(std::forward<A>(args)...);
        if (!obj)
            return E_OUTOFMEMORY;
        obj->AddRef();
        HRESULT hr = CreateStdDispatch(obj, &obj->m_object, info, &obj->m_dispatch);
        if (Succeeded(hr))
            hr = obj->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
        obj->Release();
        return hr;
    }

    HRESULT QueryInterface(const IID& riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        if (riid == IID_IDispatch && m_dispatch)
            return m_dispatch->QueryInterface(riid, ppv);
        return E_NOINTERFACE;
    }

private:
    template <class... A>
    explicit DispatchObject(A&&... args) : m_object(std::forward<A>(args)...)
    {
    }
    ~DispatchObject() override
    {
        if (m_dispatch)
            m_dispatch->Release();
    }

    T m_object;
    IUnknown* m_dispatch = nullptr;
};

namespace dispdetail {

template <class X>
struct Kind; // what a C++ type means on the dispatch surface

template <>
struct Kind<int32_t>
{
    static constexpr VARTYPE vt = VT_I4;
    static int32_t From(const VARIANT& v) { return v.lVal; }
    static void To(VARIANT* r, int32_t x) { VariantSetI4(r, x); }
};
template <>
struct Kind<VARIANT_BOOL>
{
    static constexpr VARTYPE vt = VT_BOOL;
    static VARIANT_BOOL From(const VARIANT& v) { return v.boolVal; }
    static void To(VARIANT* r, VARIANT_BOOL x) { VariantSetBool(r, x != 0); }
};
template <>
struct Kind<bool>
{
    static constexpr VARTYPE vt = VT_BOOL;
    static bool From(const VARIANT& v) { return v.boolVal != 0; }
    static void To(VARIANT* r, bool x) { VariantSetBool(r, x); }
};
template <>
struct Kind<BSTR>
{
    static constexpr VARTYPE vt = VT_BSTR;
    static BSTR From(const VARIANT& v) { return v.bstrVal; }
    static void To(VARIANT* r, BSTR x) { VariantSetBstr(r, x); }
};
template <>
struct Kind<IDispatch*>
{
    static constexpr VARTYPE vt = VT_DISPATCH;
    static IDispatch* From(const VARIANT& v) { return v.pdispVal; }
};
template <>
struct Kind<int32_t*>
{
    static constexpr VARTYPE vt = VT_BYREF | VT_I4;
    static int32_t* From(const VARIANT& v) { return v.plVal; }
};
template <>
struct Kind<BSTR*>
{
    static constexpr VARTYPE vt = VT_BYREF | VT_BSTR;
    static BSTR* From(const VARIANT& v) { return v.pbstrVal; }
};

template <class M>
struct Traits;
template <class C, class R, class... A>
struct Traits<R (C::*)(A...)>
{
    using Class = C;
    using Ret = R;
    using Args = std::tuple<A...>;
    static constexpr size_t kCount = sizeof...(A);
};
template <class C, class R, class... A>
struct Traits<R (C::*)(A...) noexcept> : Traits<R (C::*)(A...)>
{
};

template <auto M>
struct Member
{
    using T = Traits<decltype(M)>;
    using Ret = typename T::Ret;
    static constexpr size_t kCount = T::kCount;

    template <size_t... I>
    static constexpr void Types(VARTYPE* out, std::index_sequence<I...>)
    {
        ((out[I] = Kind<std::tuple_element_t<I, typename T::Args>>::vt), ...);
    }

    static constexpr VARTYPE ReturnType()
    {
        if constexpr (std::is_void_v<Ret>)
            return VT_EMPTY;
        else
            return Kind<Ret>::vt;
    }

    template <class Obj, size_t... I>
    static HRESULT Call(void* object, VARIANT* args, VARIANT* result, std::index_sequence<I...>)
    {
        Obj* self = static_cast<Obj*>(object);
        if constexpr (std::is_void_v<Ret>) {
            (self->*M)(Kind<std::tuple_element_t<I, typename T::Args>>::From(args[I])...);
        } else {
            Kind<Ret>::To(result, (self->*M)(Kind<std::tuple_element_t<I, typename T::Args>>::From(args[I])...));
        }
        return S_OK;
    }

    template <class Obj>
    static HRESULT Handler(void* object, VARIANT* args, VARIANT* result)
    {
        return Call<Obj>(object, args, result, std::make_index_sequence<kCount>{});
    }
};

// Number of names in a comma-separated list ("" has none).
constexpr uint32_t CountNames(const char* list)
{
    uint32_t n = 0;
    bool inName = false;
    for (const char* p = list; *p; ++p) {
        if (*p == ',') {
            inName = false;
        } else if (*p != ' ' && !inName) {
            inName = true;
            ++n;
        }
    }
    return n;
}

} // namespace dispdetail

// Builds the table of an interface whose members are member functions of T.
template <class T>
struct DispBuilder
{
    template <auto M>
    static consteval MemberInfo Make(const char* name, DISPID id, MemberKind kind, const char* params)
    {
        using D = dispdetail::Member<M>;
        static_assert(std::is_base_of_v<typename dispdetail::Traits<decltype(M)>::Class, T>,
                      "member of another class");
        static_assert(D::kCount <= kMaxDispParams, "too many parameters");
        const uint32_t named = dispdetail::CountNames(params);
        if (named != 0 && named != D::kCount)
            throw "parameter names do not match the parameters";
        MemberInfo m;
        m.name = name;
        m.id = id;
        m.kind = kind;
        m.returnType = D::ReturnType();
        D::Types(m.paramTypes, std::make_index_sequence<D::kCount>{});
        m.paramCount = static_cast<uint32_t>(D::kCount);
        m.paramNames = params;
        m.handler = &D::template Handler<T>;
        return m;
    }

    template <auto M>
    static consteval MemberInfo Method(const char* name, DISPID id, const char* params = "")
    {
        return Make<M>(name, id, MemberKind::Method, params);
    }

    template <auto M>
    static consteval MemberInfo PropGet(const char* name, DISPID id)
    {
        using D = dispdetail::Member<M>;
        static_assert(D::kCount == 0 && !std::is_void_v<typename D::Ret>, "a property get takes nothing");
        return Make<M>(name, id, MemberKind::PropGet, "");
    }

    template <auto M>
    static consteval MemberInfo PropPut(const char* name, DISPID id)
    {
        using D = dispdetail::Member<M>;
        static_assert(D::kCount == 1 && std::is_void_v<typename D::Ret>, "a property put takes the value");
        return Make<M>(name, id, MemberKind::PropPut, "");
    }

    template <size_t N>
    static consteval InterfaceInfo Interface(const char* name, const IID& iid, const MemberInfo (&members)[N])
    {
        // one member per (dispatch id, kind); a name keeps one dispatch id
        for (size_t i = 0; i < N; ++i) {
            for (size_t j = i + 1; j < N; ++j) {
                if (members[i].id == members[j].id && members[i].kind == members[j].kind)
                    throw "two members with one dispatch id";
                if (SameName(members[i].name, members[j].name) != (members[i].id == members[j].id))
                    throw "a name with two dispatch ids, or two names with one";
            }
        }
        return InterfaceInfo{name, iid, members, static_cast<uint32_t>(N), &DispTypeTag<T>};
    }

private:
    static constexpr bool SameName(const char* a, const char* b)
    {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        for (; *a && *b; ++a, ++b)
            if (lower(*a) != lower(*b))
                return false;
        return *a == *b;
    }
};

} // namespace plat
