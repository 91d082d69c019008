// A registry store and a kernel-object namespace of the fuzz program's own, in a fresh folder under
// /dev/shm (or /tmp): the targets write the store at every input, so it should live in memory. The
// folder and the named objects of the namespace go when the program exits (a crash that ends it at
// once leaves them, as it leaves its crash input).
#pragma once

#include "platform/registry.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace ownstore {

inline std::string& Folder()
{
    static std::string folder;
    return folder;
}

inline std::string& NamespaceName()
{
    static std::string name;
    return name;
}

// Removes the folder and every named object of the namespace (the shared-memory files of
// platform/kernel_object.h); an object still mapped stays usable until it is let go.
inline void Remove()
{
    std::error_code ec;
    if (!Folder().empty())
        std::filesystem::remove_all(Folder(), ec);
    if (NamespaceName().empty())
        return;
    const std::string prefix = "krv." + std::to_string(getuid()) + "." + NamespaceName() + ".";
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec))
        if (e.path().filename().string().starts_with(prefix))
            std::filesystem::remove(e.path(), ec);
}

} // namespace ownstore

// `tag` names the folder and the namespace. Made on the first call; later calls do nothing.
inline void UseOwnStore(const char* tag)
{
    static const bool done = [tag] {
        const std::string name = std::string("krv-fuzz-") + tag + "-";
        std::string dir = "/dev/shm/" + name + "XXXXXX";
        std::string tmpDir = "/tmp/" + name + "XXXXXX";
        const char* made = mkdtemp(dir.data());
        if (!made)
            made = mkdtemp(tmpDir.data());
        if (!made) {
            std::fprintf(stderr, "%s: no temporary folder\n", tag);
            std::abort();
        }
        ownstore::Folder() = made;
        ownstore::NamespaceName() = name + std::to_string(getpid());
        const pid_t owner = getpid();
        static pid_t s_owner = owner;
        std::atexit([] {
            if (getpid() == s_owner) // not in a child made by fork
                ownstore::Remove();
        });
        setenv("KRV_REGISTRY", (std::string(made) + "/registry.reg").c_str(), 1);
        setenv("KRV_NAMESPACE", ownstore::NamespaceName().c_str(), 1);
        plat::reg::ReloadStorePath();
        return true;
    }();
    (void)done;
}
