/*
 * Turns a ProgID into a class id, the class id into a library path, and the path into a class
 * object or a new instance. Each step calls the one before it and hands back its failure
 * unchanged. Out parameters are checked for null and cleared before any other work, so a failed
 * lookup leaves no stale value behind.
 */
#include "platform/activation.h"

#include "platform/inproc.h"
#include "platform/registry.h"

namespace plat {

namespace {

// The default value of HKEY_CLASSES_ROOT\<path>: kOk, kNotFound (key or text value missing, or
// empty) or another registry result.
int32_t ReadClassesRootDefault(const std::string& path, std::string* text)
{
    reg::HKey key = 0;
    int32_t rc = reg::OpenKey(reg::kClassesRoot, path, &key);
    // No key was opened on this path, so there is none to close.
    if (rc != reg::kOk)
        return rc;
    rc = reg::GetString(key, "", text) && !text->empty() ? reg::kOk : reg::kNotFound;
    // Reached with or without a usable value, so the key is closed either way.
    reg::CloseKey(key);
    return rc;
}

} // namespace

HRESULT CLSIDFromProgID(std::string_view progId, CLSID* clsid)
{
    if (!clsid)
        return E_POINTER;
    *clsid = CLSID{};
    // a ProgID is one key name: a separator would reach into another key
    if (progId.empty() || progId.find('\\') != std::string_view::npos)
        return CO_E_CLASSSTRING;
    std::string text;
    const int32_t rc = ReadClassesRootDefault(std::string(progId) + "\\CLSID", &text);
    // Tested first, since the next test would report an unreadable store as an unregistered class.
    if (rc == reg::kBadStore)
        return REGDB_E_READREGDB;
    if (rc != reg::kOk)
        return CO_E_CLASSSTRING;
    const std::optional<GUID> id = ParseGuid(text);
    if (!id)
        return CO_E_CLASSSTRING;
    *clsid = *id;
    return S_OK;
}

HRESULT InprocServerPath(const CLSID& clsid, std::string* path)
{
    if (!path)
        return E_POINTER;
    path->clear();
    const int32_t rc = ReadClassesRootDefault("CLSID\\" + FormatGuid(clsid) + "\\InprocServer32", path);
    if (rc == reg::kBadStore)
        return REGDB_E_READREGDB;
    return rc == reg::kOk ? S_OK : REGDB_E_CLASSNOTREG;
}

HRESULT CoGetClassObject(const CLSID& clsid, const IID& riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    std::string path;
    const HRESULT hr = InprocServerPath(clsid, &path);
    if (Failed(hr))
        return hr;
    return GetClassObjectFromLibrary(path, clsid, riid, ppv);
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, const IID& riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // Holds the class object only for this call and releases it on return, also after a failed
    // CreateInstance.
    ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(clsid, IID_IClassFactory, factory.PutVoid());
    if (Failed(hr))
        return hr;
    if (!factory)
        return E_UNEXPECTED; // a server that answered success without an object
    hr = factory->CreateInstance(outer, riid, ppv);
    // Clears whatever a failing server may have left in the slot.
    if (Failed(hr))
        *ppv = nullptr;
    return hr;
}

HRESULT CreateInstanceFromProgID(std::string_view progId, const IID& riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    CLSID clsid;
    const HRESULT hr = CLSIDFromProgID(progId, &clsid);
    // Passes no outer object, so the instance is never aggregated.
    return Failed(hr) ? hr : CoCreateInstance(clsid, nullptr, riid, ppv);
}

} // namespace plat
