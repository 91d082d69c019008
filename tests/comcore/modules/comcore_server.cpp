// A small in-process server for the loader tests: one class, a counter called by name.
#include "platform/dispatch.h"
#include "platform/inproc.h"

#include <atomic>
#include <new>

using namespace plat;

namespace {

// Moved by CounterObject's constructor and destructor alone; a live factory does not count.
std::atomic<int> g_objects{0};
std::atomic<int> g_locks{0};

constexpr CLSID kCounterClsid{0x0C0DE000, 0x0001, 0x0002, {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5, 0x06, 0x17}};

class Counter
{
public:
    // Answers the new total, not the amount: on a fresh counter Add(5) gives 5 and Add(-2) then
    // gives 3.
    int32_t Add(int32_t n) { return m_total += n; }
    int32_t Total() { return m_total; }

private:
    int32_t m_total = 0;
};

using B = DispBuilder<Counter>;
constexpr MemberInfo kCounterMembers[] = {
    B::Method<&Counter::Add>("Add", 1, "Amount"),
    B::PropGet<&Counter::Total>("Total", 2),
};
constexpr InterfaceInfo kCounterInfo = B::Interface("_I_Counter", IID_NULL, kCounterMembers);

// Holds the counter by value and a dispatch object made over it. It answers IUnknown itself and
// passes IDispatch queries on.
class CounterObject final : public RefCounted<IUnknown>
{
public:
    CounterObject() { ++g_objects; }
    ~CounterObject() override
    {
        // Null if Init stored nothing. The destructor body runs before the members go, so the
        // dispatch object is released while m_counter still exists.
        if (m_dispatch)
            m_dispatch->Release();
        --g_objects;
    }
    // Apart from the constructor because it can fail and has to report an HRESULT. It must succeed
    // before IDispatch is asked for: QueryInterface uses m_dispatch without a null test.
    HRESULT Init() { return CreateStdDispatch(this, &m_counter, kCounterInfo, &m_dispatch); }

    HRESULT QueryInterface(const IID& riid, void** ppv) override
    {
        *ppv = nullptr;
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        if (riid == IID_IDispatch)
            return m_dispatch->QueryInterface(riid, ppv);
        return E_NOINTERFACE;
    }
private:
    Counter m_counter;
    IUnknown* m_dispatch = nullptr;
};

class CounterFactory final : public RefCounted<IClassFactory>
{
public:
    HRESULT QueryInterface(const IID& riid, void** ppv) override
    {
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IClassFactory)
            return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT CreateInstance(IUnknown* outer, const IID& riid, void** ppv) override
    {
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* obj = new (std::nothrow) CounterObject;
        if (!obj)
            return E_OUTOFMEMORY;
        // This reference keeps the object alive through Init and QueryInterface. After the Release
        // below, the caller's reference from QueryInterface is the one left; on failure none is,
        // and the object goes.
        obj->AddRef();
        HRESULT hr = obj->Init();
        if (Succeeded(hr))
            hr = obj->QueryInterface(riid, ppv);
        obj->Release();
        return hr;
    }
    HRESULT LockServer(bool lock) override
    {
        // Counts calls, so every lock needs its own unlock before the module reports itself free.
        g_locks += lock ? 1 : -1;
        return S_OK;
    }
};

} // namespace

extern "C" HRESULT DllGetClassObject(const CLSID& clsid, const IID& riid, void** ppv)
{
    *ppv = nullptr;
    if (clsid != kCounterClsid)
        return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) CounterFactory;
    if (!factory)
        return E_OUTOFMEMORY;
    // Same pattern as in CreateInstance: an unsupported riid frees the factory at the Release.
    factory->AddRef();
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

extern "C" HRESULT DllCanUnloadNow()
{
    // S_FALSE is a success code too, so callers must compare with S_OK.
    return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT DllRegisterServer()
{
    return S_OK;
}

extern "C" HRESULT DllUnregisterServer()
{
    return SELFREG_E_CLASS; // a value of its own, so that the test sees which entry point ran
}

// Where the server finds itself.
extern "C" const char* ServerModulePath()
{
    // The address of a function in this module tells which module is meant. The string is static
    // so that the returned pointer outlives the call.
    static const std::string path = ModulePath(reinterpret_cast<const void*>(&DllCanUnloadNow));
    return path.c_str();
}
