// The standard dispatch over a static interface table, aggregated into a small object.
#include "platform/dispatch.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace plat;

namespace {

// What a service object's interface looks like to the dispatch: plain member functions.
class Sample
{
public:
    // Records its argument, so a test can tell whether the call arrived and with what value. The
    // result depends on the sign, which lets the tests check the argument and the returned value
    // separately.
    int32_t Claim(int32_t timeout)
    {
        lastTimeout = timeout;
        return timeout < 0 ? 106 : 0;
    }
    // Reads and changes both referenced values, so it shows that the caller's own variables are
    // passed through and not copies of them.
    int32_t DirectIO(int32_t command, int32_t* data, BSTR* text)
    {
        *data += command;
        // The old text is first copied into a temporary with its full length, so embedded NULs
        // survive and the new text does not depend on the string being replaced.
        BstrReplace(text, u"reply:" + std::u16string(BstrView(*text)));
        return 0;
    }
    // Returns a newly made string that passes to whoever receives the result.
    BSTR GetPropertyString(int32_t index) { return BstrFromUtf8("prop" + std::to_string(index)); }
    void SetPropertyString(int32_t index, BSTR text)
    {
        lastIndex = index;
        // Copies the characters. The string passed in may be a converted one that is freed after
        // the call, so keeping the BSTR itself would leave a dangling pointer.
        lastText = BstrView(text);
    }
    // Takes a VARIANT_BOOL and stores it as it came, so a test can check for the exact
    // VARIANT_TRUE.
    int32_t COFreezeEvents(VARIANT_BOOL freeze)
    {
        frozen = freeze;
        return 0;
    }
    int32_t GetState() { return state; }
    void PutState(int32_t s) { state = s; }
    // Lets an exception out on purpose; the dispatch has to stop it inside Invoke.
    int32_t Explode() { throw std::runtime_error("escaped"); }

    int32_t lastTimeout = 0;
    int32_t lastIndex = 0;
    std::u16string lastText;
    VARIANT_BOOL frozen = VARIANT_FALSE;
    // Starts at 1 and not at 0, so a property get that never reached the object can't pass for a
    // right one.
    int32_t state = 1;
};

// Members are found by these ids and not by their place in the table: kGetString is the lower
// number but stands after kDirectIO there.
constexpr DISPID kClaim = 0x60010002, kDirectIO = 0x6001000B, kGetString = 0x6001000A,
                 kSetString = 0x6001000C, kFreeze = 0x60010005, kState = 9, kExplode = 77;

using B = DispBuilder<Sample>;
// The last text names the parameters in call order, and a name's position is its id: for DirectIO,
// Command is 0, pData 1 and pString 2. State has two entries under one id, and the flags of the
// call choose between get and put.
constexpr MemberInfo kSampleMembers[] = {
    B::Method<&Sample::Claim>("Claim", kClaim, "TimeoutMS"),
    B::Method<&Sample::DirectIO>("DirectIO", kDirectIO, "Command, pData, pString"),
    B::Method<&Sample::GetPropertyString>("GetPropertyString", kGetString, "PropIndex"),
    B::Method<&Sample::SetPropertyString>("SetPropertyString", kSetString, "PropIndex, String"),
    B::Method<&Sample::COFreezeEvents>("COFreezeEvents", kFreeze, "Freeze"),
    B::PropGet<&Sample::GetState>("State", kState),
    B::PropPut<&Sample::PutState>("State", kState),
    B::Method<&Sample::Explode>("Explode", kExplode),
};
constexpr IID kSampleIID{0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr InterfaceInfo kSampleInfo = B::Interface("_I_Sample", kSampleIID, kSampleMembers);

// These checks show that parameter and return types come from the member functions' own
// signatures: int32_t* becomes VT_BYREF | VT_I4, and void becomes VT_EMPTY. The indexes are
// positions in the table, so an entry put in before them shifts what they test.
static_assert(kSampleMembers[1].paramCount == 3);
static_assert(kSampleMembers[1].paramTypes[1] == (VT_BYREF | VT_I4));
static_assert(kSampleMembers[2].returnType == VT_BSTR);
static_assert(kSampleMembers[3].returnType == VT_EMPTY);

// A controlling unknown that aggregates the standard dispatch, as a service object does.
class SampleObject final : public RefCounted<IUnknown>
{
public:
    // Counts the objects that exist, so the fixture can see after each test that the last
    // reference was released.
    static inline int live = 0;

    static HRESULT Create(SampleObject** out)
    {
        auto* obj = new SampleObject;
        // The object passes itself as the controlling unknown and its impl as the target of the
        // calls. What comes back is the inner unknown of the dispatch, which only this object
        // keeps.
        const HRESULT hr = CreateStdDispatch(obj, &obj->impl, kSampleInfo, &obj->m_dispatch);
        if (Failed(hr)) {
            // No reference has been given out yet, so the object is deleted directly and not
            // released.
            delete obj;
            return hr;
        }
        // The count starts at zero; this is the reference the caller receives and has to release.
        obj->AddRef();
        *out = obj;
        return S_OK;
    }

    // Answers for the whole object. IUnknown gives the object itself, IDispatch goes to the inner
    // unknown, and for other ids the pointer stays null.
    HRESULT QueryInterface(const IID& riid, void** ppv) override
    {
        *ppv = nullptr;
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        // The interface obtained this way counts on this object, not on the inner unknown, so
        // holding it keeps the object and impl alive.
        if (riid == IID_IDispatch)
            return m_dispatch->QueryInterface(IID_IDispatch, ppv);
        return E_NOINTERFACE;
    }

    // Public so that tests can look at what the calls left behind. The dispatch works on this very
    // member.
    Sample impl;

private:
    SampleObject() { ++live; }
    // Releases the dispatch in the body, while impl still exists, because members are destroyed
    // only afterwards. The pointer is tested because Create also deletes an object whose dispatch
    // could not be made.
    ~SampleObject() override
    {
        if (m_dispatch)
            m_dispatch->Release();
        --live;
    }

    // Owned by this object and released in its destructor. It must not hold a reference back to
    // the object, or the count would never reach zero.
    IUnknown* m_dispatch = nullptr;
};

// Owns the arguments of one call, given in call order.
struct Args
{
    std::vector<VARIANT> v;
    Args() = default;
    Args(std::initializer_list<VARIANT> list) : v(list.begin(), list.end()) {}
    // Two copies would clear the same strings twice. Declaring this also rules out a move, so the
    // table rows below build their Args in place from the braces.
    Args(const Args&) = delete;
    ~Args()
    {
        // Frees strings held by value. What a by-reference VARIANT points at stays with its owner,
        // so such a test frees its own text.
        for (auto& x : v)
            VariantClear(&x);
    }
};

VARIANT I4(int32_t n)
{
    VARIANT v;
    VariantSetI4(&v, n);
    return v;
}
// The VARIANT owns the new string, so it has to end up in an Args or be cleared by the test.
VARIANT Str(std::u16string_view s)
{
    VARIANT v;
    VariantSetBstr(&v, BstrAlloc(s));
    return v;
}
VARIANT Bool(bool b)
{
    VARIANT v;
    VariantSetBool(&v, b);
    return v;
}

class StdDispatchTest : public testing::Test
{
protected:
    // After this the object has two references, one from Create and one from QueryInterface. Later
    // tests that look at the count compare it with a value read first.
    void SetUp() override
    {
        ASSERT_EQ(SampleObject::Create(&obj), S_OK);
        ASSERT_EQ(obj->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);
    }
    // Gives back exactly the two references of SetUp. If a test or the dispatch kept one more, the
    // object would survive and the live count would show it.
    void TearDown() override
    {
        disp->Release();
        obj->Release();
        EXPECT_EQ(SampleObject::live, 0);
    }

    // Calls with the arguments in call order (reversed into rgvarg as the convention is).
    HRESULT Call(DISPID id, uint16_t flags, Args& args, VARIANT* result = nullptr, uint32_t* argErr = nullptr,
                 bool propPut = false)
    {
        // A plain copy of the VARIANTs in reverse: {I4(3), refData, refText} becomes refText,
        // refData, I4(3). The strings are shared with args, which stays their owner, so this
        // vector is never cleared.
        std::vector<VARIANT> rev(args.v.rbegin(), args.v.rend());
        // A property put has to mark its new value as a named argument with this id. Without
        // propPut no names are passed, which the "put without a named value" case makes use of.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS p{rev.data(), propPut ? &named : nullptr, static_cast<uint32_t>(rev.size()), propPut ? 1u : 0u};
        const HRESULT hr = disp->Invoke(id, IID_NULL, 1033, flags, &p, result, nullptr, argErr);
        // by-value arguments belong to the caller: the callee must not have taken or changed them
        for (size_t i = 0; i < rev.size(); ++i)
            EXPECT_EQ(rev[i].vt, args.v[rev.size() - 1 - i].vt);
        return hr;
    }

    HRESULT Ids(std::vector<const char16_t*> names, std::vector<DISPID>* ids)
    {
        // Fills the ids with a value that no case expects, so an element left unwritten is
        // noticed.
        ids->assign(names.size(), 12345);
        return disp->GetIDsOfNames(IID_NULL, names.data(), static_cast<uint32_t>(names.size()), 1033, ids->data());
    }

    SampleObject* obj = nullptr;
    IDispatch* disp = nullptr;
};

// The first name is the member and the others are its parameters, in any order. An unknown
// parameter still leaves the member's id filled in, but an unknown member makes every id
// DISPID_UNKNOWN, as there is nothing to look the parameters up in.
TEST_F(StdDispatchTest, NamesGiveDispatchIdsWithoutRegardToCase)
{
    struct Case {
        std::vector<const char16_t*> names;
        HRESULT hr;
        std::vector<DISPID> ids;
    } cases[] = {
        {{u"Claim"}, S_OK, {kClaim}},
        {{u"cLAIM"}, S_OK, {kClaim}},
        {{u"state"}, S_OK, {kState}},
        {{u"DirectIO", u"pData", u"PSTRING", u"command"}, S_OK, {kDirectIO, 1, 2, 0}},
        {{u"DirectIO", u"pNothing"}, DISP_E_UNKNOWNNAME, {kDirectIO, DISPID_UNKNOWN}},
        {{u"NoSuchMember", u"pData"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN, DISPID_UNKNOWN}},
        {{u"Claim2"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
        {{u"Clai"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
        {{u"Cl\u00C4im"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
        {{nullptr}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
    };
    for (const auto& c : cases) {
        std::vector<DISPID> ids;
        EXPECT_EQ(Ids(c.names, &ids), c.hr);
        EXPECT_EQ(ids, c.ids);
    }
    // A valid name, so the two calls below can fail only for the interface id and for the count of
    // zero.
    const char16_t* name = u"Claim";
    DISPID id = 0;
    EXPECT_EQ(disp->GetIDsOfNames(kSampleIID, &name, 1, 1033, &id), DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, &name, 0, 1033, &id), E_INVALIDARG);
}

TEST_F(StdDispatchTest, InvokeChecksCountsAndConvertsArgumentsByTheTable)
{
    struct Case {
        const char* what;
        DISPID id;
        uint16_t flags;
        Args args;
        HRESULT hr;
        uint32_t argErr;   // checked when the call fails on an argument
        int32_t timeout;   // Sample::lastTimeout afterwards
    };
    // Stays 0, so the "reference read through" case expects a timeout of 0. It has to outlive the
    // table, whose rows point to it.
    int32_t dummy = 0;
    VARIANT refI4;
    VariantSetRefI4(&refI4, &dummy);
    // A kind that the conversion to a number does not accept, which is reported differently from
    // text that is not a number.
    VARIANT unknownKind;
    unknownKind.vt = 5;
    // A reference with the right type but no target. It must be refused before the member is
    // called, since DirectIO would write through it.
    VARIANT nullRef;
    VariantSetRefBstr(&nullRef, nullptr);
    // argErr is an index into the reversed arguments. In "value for a reference" the second of
    // three is wrong, so it is 1; the third is wrong too, at 0, so the arguments are checked in
    // call order. In "null reference" the third is the wrong one, which gives 0.
    Case cases[] = {
        {"right", kClaim, DISPATCH_METHOD, {I4(500)}, S_OK, 0, 500},
        {"method|propget", kClaim, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {I4(7)}, S_OK, 0, 7},
        {"too few", kClaim, DISPATCH_METHOD, {}, DISP_E_BADPARAMCOUNT, 0, 0},
        {"too many", kClaim, DISPATCH_METHOD, {I4(1), I4(2)}, DISP_E_BADPARAMCOUNT, 0, 0},
        {"text to number", kClaim, DISPATCH_METHOD, {Str(u"12")}, S_OK, 0, 12},
        {"boolean to number", kClaim, DISPATCH_METHOD, {Bool(true)}, S_OK, 0, -1},
        {"reference read through", kClaim, DISPATCH_METHOD, {refI4}, S_OK, 0, 0},
        {"not a number", kClaim, DISPATCH_METHOD, {Str(u"abc")}, DISP_E_TYPEMISMATCH, 0, 0},
        {"out of range", kClaim, DISPATCH_METHOD, {Str(u"99999999999")}, DISP_E_OVERFLOW, 0, 0},
        {"unknown kind", kClaim, DISPATCH_METHOD, {unknownKind}, DISP_E_BADVARTYPE, 0, 0},
        {"value for a reference", kDirectIO, DISPATCH_METHOD, {I4(1), I4(2), Str(u"")}, DISP_E_TYPEMISMATCH, 1, 0},
        {"null reference", kDirectIO, DISPATCH_METHOD, {I4(1), refI4, nullRef}, DISP_E_TYPEMISMATCH, 0, 0},
        {"unknown id", 0x600100FF, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND, 0, 0},
        {"method as property", kClaim, DISPATCH_PROPERTYGET, {I4(1)}, DISP_E_MEMBERNOTFOUND, 0, 0},
        {"property as method", kState, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND, 0, 0},
        {"put without a named value", kState, DISPATCH_PROPERTYPUT, {I4(3)}, DISP_E_PARAMNOTFOUND, 0, 0},
    };
    for (auto& c : cases) {
        // Cleared before each call, so a 0 afterwards on a refused call shows that Claim was not
        // entered with another value.
        obj->impl.lastTimeout = 0;
        VARIANT result;
        uint32_t argErr = 99;
        EXPECT_EQ(Call(c.id, c.flags, c.args, &result, &argErr), c.hr) << c.what;
        EXPECT_EQ(obj->impl.lastTimeout, c.timeout) << c.what;
        // Only these results are about one argument. For a wrong count or an unknown member,
        // argErr has no meaning to check.
        if (c.hr == DISP_E_TYPEMISMATCH || c.hr == DISP_E_OVERFLOW || c.hr == DISP_E_BADVARTYPE) {
            EXPECT_EQ(argErr, c.argErr) << c.what;
        }
        if (c.hr == S_OK && c.id == kClaim) {
            EXPECT_EQ(result.vt, VT_I4) << c.what;
            // Covers both results of Claim: the boolean true arrives as -1 and gives 106, the
            // others give 0.
            EXPECT_EQ(result.lVal, c.timeout < 0 ? 106 : 0) << c.what;
        }
        VariantClear(&result);
    }

    // named arguments only for a property put; the interface id must be null
    VARIANT arg = I4(1);
    // Names parameter 0 of a method, which is a real position, so the call is refused for using a
    // name at all and not for a wrong one.
    DISPID named = 0;
    DISPPARAMS p{&arg, &named, 1, 1};
    EXPECT_EQ(disp->Invoke(kClaim, IID_NULL, 1033, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr),
              DISP_E_NONAMEDARGS);
    // The same argument without a name, leaving the interface id as the only thing wrong.
    DISPPARAMS plain{&arg, nullptr, 1, 0};
    EXPECT_EQ(disp->Invoke(kClaim, kSampleIID, 1033, DISPATCH_METHOD, &plain, nullptr, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(disp->Invoke(kClaim, IID_NULL, 1033, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
              E_INVALIDARG);
    // Claims one argument but has no array, which must be noticed before the first argument is
    // read.
    DISPPARAMS missing{nullptr, nullptr, 1, 0};
    EXPECT_EQ(disp->Invoke(kClaim, IID_NULL, 1033, DISPATCH_METHOD, &missing, nullptr, nullptr, nullptr),
              E_INVALIDARG);
}

TEST_F(StdDispatchTest, ReferencesAreWrittenBackAndResultsHandedOver)
{
    int32_t data = 4;
    // The explicit length keeps the NUL inside the text: 6 characters here, and 12 with "reply:"
    // in front. A conversion that stopped at the NUL would be caught below.
    BSTR text = BstrAlloc(std::u16string_view(u"in\0put", 6));
    VARIANT refData, refText;
    VariantSetRefI4(&refData, &data);
    VariantSetRefBstr(&refText, &text);
    Args args{I4(3), refData, refText};
    VARIANT result;
    ASSERT_EQ(Call(kDirectIO, DISPATCH_METHOD, args, &result), S_OK);
    // 4 + 3, written into the test's own variable through the reference.
    EXPECT_EQ(data, 7);
    EXPECT_EQ(BstrView(text), std::u16string_view(u"reply:in\0put", 12));
    EXPECT_EQ(result.lVal, 0);
    // The call replaced the string behind the reference, so this frees the new one. Clearing args
    // later does not touch it.
    BstrFree(text);

    // a returned BSTR goes to the caller, or is freed when the caller wants no result
    Args index{Str(u"42")};
    ASSERT_EQ(Call(kGetString, DISPATCH_METHOD, index, &result), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(BstrView(result.bstrVal), u"prop42");
    VariantClear(&result);
    // No result is wanted here, so nobody outside could free the string; a leak would show only
    // under a leak checker.
    ASSERT_EQ(Call(kGetString, DISPATCH_METHOD, index), S_OK);

    // a number given for a text parameter is converted and freed after the call
    Args set{I4(5), I4(-12)};
    ASSERT_EQ(Call(kSetString, DISPATCH_METHOD, set, &result), S_OK);
    // Safe to compare after the call because SetPropertyString made its own copy of the
    // characters.
    EXPECT_EQ(obj->impl.lastText, u"-12");
    EXPECT_EQ(result.vt, VT_EMPTY); // returns nothing

    Args freeze{Bool(true)};
    ASSERT_EQ(Call(kFreeze, DISPATCH_METHOD, freeze), S_OK);
    // The exact value is checked, as a 1 would be nonzero but not VARIANT_TRUE.
    EXPECT_EQ(obj->impl.frozen, VARIANT_TRUE);
}

TEST_F(StdDispatchTest, PropertiesGetAndPut)
{
    VARIANT result;
    Args none;
    ASSERT_EQ(Call(kState, DISPATCH_PROPERTYGET, none, &result), S_OK);
    EXPECT_EQ(result.lVal, 1);
    // Text again, so the named value of a put goes through the same conversion as a method's
    // argument. The last parameter of Call marks it as the named one.
    Args value{Str(u"4")};
    ASSERT_EQ(Call(kState, DISPATCH_PROPERTYPUT, value, nullptr, nullptr, true), S_OK);
    ASSERT_EQ(Call(kState, DISPATCH_PROPERTYGET, none, &result), S_OK);
    EXPECT_EQ(result.lVal, 4);
}

TEST_F(StdDispatchTest, AnEscapingExceptionBecomesAResult)
{
    // Invoke is called directly because Call passes no EXCEPINFO.
    EXCEPINFO info;
    DISPPARAMS p{};
    EXPECT_EQ(disp->Invoke(kExplode, IID_NULL, 1033, DISPATCH_METHOD, &p, nullptr, &info, nullptr),
              DISP_E_EXCEPTION);
    EXPECT_EQ(info.scode, E_UNEXPECTED);
}

TEST_F(StdDispatchTest, AggregatedDispatchSharesTheObjectsIdentityAndCount)
{
    // Read first and compared relatively, so the test does not depend on how many references the
    // fixture holds.
    const uint32_t before = obj->RefCount();
    disp->AddRef();
    EXPECT_EQ(obj->RefCount(), before + 1); // counted on the controlling unknown
    disp->Release();

    IUnknown* viaDispatch = nullptr;
    ASSERT_EQ(disp->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaDispatch)), S_OK);
    // Asking any interface of an object for IUnknown must give the same pointer, so the dispatch
    // has to answer with the outer object and not with its own inner unknown.
    EXPECT_EQ(viaDispatch, static_cast<IUnknown*>(obj));
    viaDispatch->Release();
    // Starts as a non-null value to show that a refused query sets it to null.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(obj->QueryInterface(kSampleIID, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    uint32_t count = 0;
    EXPECT_EQ(disp->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    const InterfaceInfo* info = nullptr;
    ASSERT_EQ(disp->GetTypeInfo(0, 1033, &info), S_OK);
    // The very table passed to Create, not a copy, so it has to live as long as the dispatch does.
    EXPECT_EQ(info, &kSampleInfo);
    EXPECT_STREQ(info->name, "_I_Sample");
    EXPECT_EQ(info->iid, kSampleIID);
    // There is one type info, at index 0. Index 1 is refused, and the pointer left from the call
    // before is cleared.
    EXPECT_EQ(disp->GetTypeInfo(1, 1033, &info), DISP_E_BADINDEX);
    EXPECT_EQ(info, nullptr);
}

// Without a controlling unknown the dispatch keeps its own count: 1 from the creation, 2 after the
// query, 3 after AddRef, then down to 0. It does not own impl, which therefore has to outlive it.
TEST(StdDispatch, StandsAloneAndRefusesATableOfAnotherClass)
{
    Sample impl;
    IUnknown* unk = nullptr;
    ASSERT_EQ(CreateStdDispatch(nullptr, &impl, kSampleInfo, &unk), S_OK);
    IDispatch* disp = nullptr;
    ASSERT_EQ(unk->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);
    EXPECT_EQ(disp->AddRef(), 3u);
    EXPECT_EQ(disp->Release(), 2u);
    VARIANT arg = I4(9);
    DISPPARAMS p{&arg, nullptr, 1, 0};
    EXPECT_EQ(disp->Invoke(kClaim, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(impl.lastTimeout, 9);
    EXPECT_EQ(disp->Release(), 1u);
    EXPECT_EQ(unk->Release(), 0u); // freed here (ASan reports a leak otherwise)

    // An empty class carries nothing that could be checked at run time, so the refusal must rest
    // on the type of the pointer passed in. Accepting it would call Sample's members on a foreign
    // object.
    struct Other
    {
    } other;
    IUnknown* refused = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(CreateStdDispatch(nullptr, &other, kSampleInfo, &refused), E_INVALIDARG);
    EXPECT_EQ(refused, nullptr);
}

} // namespace
