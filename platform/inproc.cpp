#include "platform/inproc.h"

#include "platform/debug_output.h"
#include "platform/format.h"
#include "platform/look_again.h"
#include "platform/trusted_path.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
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

// The library at `path`, walked and judged: every folder on the way and the file itself may be
// changed only by root and the effective user. `walk` holds its folder; `file` is the judged file,
// opened. Empty when fit, else why not (without the path); `replaced` when the open found another
// file than the one judged.
std::string JudgeLibraryOnce(const std::string& path, WalkedPath& walk, struct stat& file, int& fd, bool& replaced)
{
    fd = -1;
    replaced = false;
    if (path.empty() || path.front() != '/')
        return "not an absolute path (the registry must name the library's whole path)";
    if (std::string why = walk.ToFile(path); !why.empty())
        return why;
    const std::string leads = walk.Resolved() == path ? "" : " (it leads to " + walk.Resolved() + ")";
    if (fstatat(walk.Folder(), walk.Name().c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0)
        return walk.Resolved() + ": " + std::strerror(errno);
    if (!S_ISREG(file.st_mode))
        return "not a regular file" + leads;
    BetweenLookAndOpen(walk.Resolved());
    fd = openat(walk.Folder(), walk.Name().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat opened{};
    if (fd < 0 || fstat(fd, &opened) != 0 || opened.st_dev != file.st_dev || opened.st_ino != file.st_ino) {
        replaced = fd >= 0 || errno == ENOENT || errno == ELOOP; // another file, or a link or nothing, there now
        const std::string why = fd >= 0 || replaced ? "replaced while it was looked at" : std::strerror(errno);
        if (fd >= 0)
            close(fd);
        fd = -1;
        return walk.Resolved() + ": " + why;
    }
    // judged on the descriptor, whose ACL is the file's (a regular file: opening it acts on nothing)
    if (std::string wrong = OtherUsersMayChange("the file", fd); !wrong.empty()) {
        close(fd);
        fd = -1;
        return wrong + leads;
    }
    return std::string();
}

// JudgeLibraryOnce, looked at again while the file is replaced between the look and the open (an
// install renames the new library into place): Tries.
std::string JudgeLibrary(const std::string& path, WalkedPath& walk, struct stat& file, int& fd)
{
    Tries tries;
    for (;;) {
        bool replaced = false;
        std::string why = JudgeLibraryOnce(path, walk, file, fd, replaced);
        if (!replaced || !tries.Again())
            return why;
    }
}

} // namespace

bool TrustedLibraryFile(const std::string& path, std::string* why)
{
    WalkedPath walk;
    struct stat file{};
    int fd = -1;
    const std::string wrong = JudgeLibrary(path, walk, file, fd);
    if (fd >= 0)
        close(fd);
    if (!wrong.empty() && why)
        *why = path + ": not loaded: " + wrong;
    return wrong.empty();
}

std::string LastLibraryLoadError()
{
    return t_lastLoadError;
}

std::unique_ptr<InprocLibrary> InprocLibrary::Load(const std::string& path, std::string* error, HRESULT* hr)
{
    if (hr)
        *hr = S_OK;
    WalkedPath walk;
    struct stat judged{};
    int fd = -1;
    if (const std::string wrong = JudgeLibrary(path, walk, judged, fd); !wrong.empty()) {
        if (error)
            *error = path + ": not loaded: " + wrong;
        // a library that is not there is reported as the loader would
        if (hr)
            *hr = !path.empty() && path.front() == '/' && ::access(path.c_str(), F_OK) != 0 ? CO_E_DLLNOTFOUND
                                                                                           : E_ACCESSDENIED;
        return nullptr;
    }
    // The loader looks the path up again: by the resolved path, every folder of which only root and
    // this user may change, it finds the file judged. That it did is checked on what it loaded.
    void* handle = dlopen(walk.Resolved().c_str(), RTLD_NOW | RTLD_LOCAL);
    close(fd);
    if (!handle) {
        const char* why = dlerror();
        if (error)
            *error = why ? why : "cannot load " + path;
        if (hr)
            *hr = CO_E_DLLNOTFOUND;
        return nullptr;
    }
    struct link_map* map = nullptr;
    struct stat loaded{};
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || ::stat(map->l_name, &loaded) != 0 ||
        loaded.st_dev != judged.st_dev || loaded.st_ino != judged.st_ino) {
        dlclose(handle);
        if (error)
            *error = path + ": not loaded: the file loaded is not the file judged";
        if (hr)
            *hr = E_ACCESSDENIED;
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
            t_lastLoadError = error; // said by the caller, who knows which device wanted it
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
