#include "platform/inproc.h"

#include "platform/debug_output.h"
#include "platform/file.h"
#include "platform/format.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

template <class Fn>
Fn Symbol(void* handle, const char* name)
{
    return reinterpret_cast<Fn>(dlsym(handle, name));
}

thread_local std::string t_lastLoadError;

// What is wrong with one step of a library's path (the file itself, or a folder above it) for this
// process to trust it, or "" when nothing is.
std::string Untrusted(const std::string& step, const struct stat& st, bool isFile)
{
    if (isFile && !S_ISREG(st.st_mode))
        return "not a regular file";
    return OtherUsersMayChange(isFile ? std::string("the file") : "its folder " + step, st, !isFile);
}

} // namespace

bool TrustedLibraryFile(const std::string& path, std::string* why)
{
    auto refuse = [&](const std::string& reason) {
        if (why)
            *why = path + ": not loaded: " + reason;
        return false;
    };
    if (path.empty() || path.front() != '/')
        return refuse("not an absolute path (the registry must name the library's whole path)");
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return refuse(std::strerror(errno));
    std::string step = resolved;
    for (bool isFile = true;; isFile = false) {
        struct stat st{};
        if (::lstat(step.c_str(), &st) != 0)
            return refuse(step + ": " + std::strerror(errno));
        const std::string wrong = Untrusted(step, st, isFile);
        if (!wrong.empty())
            return refuse(path == resolved ? wrong : wrong + " (it leads to " + std::string(resolved) + ")");
        if (step == "/")
            return true;
        const size_t cut = step.find_last_of('/');
        step = cut == 0 ? "/" : step.substr(0, cut);
    }
}

std::string LastLibraryLoadError()
{
    return t_lastLoadError;
}

std::unique_ptr<InprocLibrary> InprocLibrary::Load(const std::string& path, std::string* error, HRESULT* hr)
{
    if (hr)
        *hr = S_OK;
    std::string refused;
    if (!TrustedLibraryFile(path, &refused)) {
        if (error)
            *error = refused;
        // a library that is not there is reported as the loader would
        if (hr)
            *hr = !path.empty() && path.front() == '/' && ::access(path.c_str(), F_OK) != 0 ? CO_E_DLLNOTFOUND
                                                                                           : E_ACCESSDENIED;
        return nullptr;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        if (error)
            *error = why ? why : "cannot load " + path;
        if (hr)
            *hr = CO_E_DLLNOTFOUND;
        return nullptr;
    }
    std::unique_ptr<InprocLibrary> lib(new InprocLibrary);
    lib->m_path = path;
    lib->m_handle = handle;
    lib->m_getClassObject = Symbol<DllGetClassObjectFn>(handle, "DllGetClassObject");
    lib->m_canUnloadNow = Symbol<DllCanUnloadNowFn>(handle, "DllCanUnloadNow");
    lib->m_register = Symbol<DllRegisterServerFn>(handle, "DllRegisterServer");
    lib->m_unregister = Symbol<DllUnregisterServerFn>(handle, "DllUnregisterServer");
    if (!lib->m_getClassObject) {
        if (error)
            *error = path + ": no DllGetClassObject";
        if (hr)
            *hr = CO_E_ERRORINDLL;
        return nullptr; // the destructor unloads it
    }
    return lib;
}

InprocLibrary::~InprocLibrary()
{
    if (m_handle)
        dlclose(m_handle);
}

HRESULT InprocLibrary::GetClassObject(const CLSID& clsid, const IID& riid, void** ppv) const
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    return m_getClassObject(clsid, riid, ppv);
}

HRESULT InprocLibrary::CanUnloadNow() const
{
    return m_canUnloadNow ? m_canUnloadNow() : S_FALSE;
}

HRESULT InprocLibrary::RegisterServer() const
{
    return m_register ? m_register() : E_NOTIMPL;
}

HRESULT InprocLibrary::UnregisterServer() const
{
    return m_unregister ? m_unregister() : E_NOTIMPL;
}

namespace {

// The server libraries loaded for class objects. Entry points run under the lock, so no class object
// can be handed out by a library while it is being judged unused and unloaded.
struct LoadedLibraries
{
    std::mutex mu;
    std::map<std::string, std::unique_ptr<InprocLibrary>> byPath;
};

LoadedLibraries& Loaded()
{
    static LoadedLibraries* loaded = new LoadedLibraries; // never unloads at exit: objects may live on
    return *loaded;
}

} // namespace

HRESULT GetClassObjectFromLibrary(const std::string& path, const CLSID& clsid, const IID& riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    LoadedLibraries& loaded = Loaded();
    std::lock_guard lock(loaded.mu);
    auto it = loaded.byPath.find(path);
    if (it == loaded.byPath.end()) {
        HRESULT hr = S_OK;
        std::string error;
        auto lib = InprocLibrary::Load(path, &error, &hr);
        if (!lib) {
            t_lastLoadError = error;
            OutputDebugText("in-process server " + error + "\n");
            return hr;
        }
        it = loaded.byPath.emplace(path, std::move(lib)).first;
    }
    t_lastLoadError.clear();
    return it->second->GetClassObject(clsid, riid, ppv);
}

size_t FreeUnusedLibraries()
{
    LoadedLibraries& loaded = Loaded();
    std::lock_guard lock(loaded.mu);
    size_t freed = 0;
    for (auto it = loaded.byPath.begin(); it != loaded.byPath.end();) {
        if (it->second->CanUnloadNow() == S_OK) {
            it = loaded.byPath.erase(it);
            ++freed;
        } else {
            ++it;
        }
    }
    return freed;
}

std::string ModulePath(const void* address)
{
    Dl_info info{};
    if (!address || dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname)
        return std::string();
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(info.dli_fname, ec);
    return ec ? std::string(info.dli_fname) : absolute.string();
}

} // namespace plat
