// In-process servers: shared libraries that export the four server entry points, loaded with dlopen.
//
//     HRESULT DllGetClassObject(const CLSID& clsid, const IID& riid, void** ppv);
//     HRESULT DllCanUnloadNow();        // S_OK when no object and no lock is counted, else S_FALSE
//     HRESULT DllRegisterServer();
//     HRESULT DllUnregisterServer();
//
// declared extern "C" by the server (the names are the symbols). Finding a class's library by its
// ProgID and CLSID in HKEY_CLASSES_ROOT is built on the registry store, beside this
// (platform/activation.h).
#pragma once

#include "platform/com.h"

#include <memory>
#include <string>

namespace plat {

using DllGetClassObjectFn = HRESULT (*)(const CLSID& clsid, const IID& riid, void** ppv);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

// One loaded server library; unloaded (dlclose) when destroyed.
class InprocLibrary
{
public:
    // Loads the library at `path`, after TrustedLibraryFile has judged it. Null when it is refused
    // (*hr E_ACCESSDENIED), cannot be loaded (*hr CO_E_DLLNOTFOUND) or lacks DllGetClassObject
    // (*hr CO_E_ERRORINDLL), with the reason (file and why) in *error. Both may be null.
    static std::unique_ptr<InprocLibrary> Load(const std::string& path, std::string* error = nullptr,
                                               HRESULT* hr = nullptr);
    ~InprocLibrary();
    InprocLibrary(const InprocLibrary&) = delete;
    InprocLibrary& operator=(const InprocLibrary&) = delete;

    const std::string& Path() const { return m_path; }

    HRESULT GetClassObject(const CLSID& clsid, const IID& riid, void** ppv) const;
    // S_FALSE when the library does not export DllCanUnloadNow (it then stays loaded).
    HRESULT CanUnloadNow() const;
    // E_NOTIMPL when the library does not export the entry point.
    HRESULT RegisterServer() const;
    HRESULT UnregisterServer() const;

private:
    InprocLibrary() = default;

    std::string m_path;
    void* m_handle = nullptr;
    DllGetClassObjectFn m_getClassObject = nullptr;
    DllCanUnloadNowFn m_canUnloadNow = nullptr;
    DllRegisterServerFn m_register = nullptr;
    DllUnregisterServerFn m_unregister = nullptr;
};

// Whether the library at `path` may be loaded into this process: code that runs with this process's
// rights must be as safe from other users as the process itself. It must be a regular file at an
// absolute path, and the file and every folder above it must be ones that only root and the effective
// user may change (platform/trusted_path.h: a folder like /tmp, and a
// group that holds only the owner pass), walked from "/" with links followed only inside such folders;
// Load then loads the file it judged. Otherwise false, with `why` naming the file and the reason.
bool TrustedLibraryFile(const std::string& path, std::string* why);

// Why the last load of a server library on this thread failed (file and reason), or "" after a
// load that succeeded. GetClassObjectFromLibrary, and so the activation of platform/activation.h,
// sets it.
std::string LastLibraryLoadError();

// The class object of `clsid` from the server library at `path`. The process keeps each library
// loaded once, from its first use until FreeUnusedLibraries finds it unused. CO_E_DLLNOTFOUND when
// the library cannot be loaded, E_ACCESSDENIED when TrustedLibraryFile refuses it (the reason goes to
// LastLibraryLoadError, for the caller to say with the device that wanted it: a control object's Open
// reports it to the administrator), CO_E_ERRORINDLL when it lacks DllGetClassObject,
// else what that answers. The libraries' entry points run under the loader's lock: a server must not load another
// server from inside them.
HRESULT GetClassObjectFromLibrary(const std::string& path, const CLSID& clsid, const IID& riid, void** ppv);

// Unloads every library loaded by GetClassObjectFromLibrary whose DllCanUnloadNow answers S_OK;
// answers how many were unloaded.
size_t FreeUnusedLibraries();

// The file (as an absolute path) of the loaded module, library or program, that contains `address`;
// empty when none.
std::string ModulePath(const void* address);

} // namespace plat
