// Creating an object by its ProgID or CLSID, as the registry describes the class:
//
//     HKEY_CLASSES_ROOT\<ProgID>\CLSID                  default value "{XXXXXXXX-...}"
//     HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32      default value: the server library's path
//
// The library is loaded once per process (GetClassObjectFromLibrary, platform/inproc.h) and stays
// loaded until FreeUnusedLibraries finds it unused. Every failure answers its own result, so that a
// caller can tell a configuration fault from a broken server:
//
//     CO_E_CLASSSTRING     the ProgID is not registered, or its CLSID value is not a class id
//     REGDB_E_CLASSNOTREG  no InprocServer32 path for the class id
//     REGDB_E_READREGDB    the registry store cannot be read
//     CO_E_DLLNOTFOUND     the library cannot be loaded
//     CO_E_ERRORINDLL      the library has no DllGetClassObject
//     anything else        what the server's DllGetClassObject or CreateInstance answered
#pragma once

#include "platform/com.h"

#include <string>
#include <string_view>

namespace plat {

// The class id registered for `progId`.
HRESULT CLSIDFromProgID(std::string_view progId, CLSID* clsid);

// The library path registered for `clsid` (InprocServer32).
HRESULT InprocServerPath(const CLSID& clsid, std::string* path);

// The class object of `clsid` from its registered library, as interface `riid`.
HRESULT CoGetClassObject(const CLSID& clsid, const IID& riid, void** ppv);

// One new object of class `clsid` through its class factory, as interface `riid`.
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, const IID& riid, void** ppv);

// The same for the class that `progId` names.
HRESULT CreateInstanceFromProgID(std::string_view progId, const IID& riid, void** ppv);

} // namespace plat
