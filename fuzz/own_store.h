// A registry store and a kernel-object namespace of the fuzz program's own, in a fresh folder under
// /dev/shm (or /tmp): the targets write the store at every input, so it should live in memory.
#pragma once

#include "platform/registry.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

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
        setenv("KRV_REGISTRY", (std::string(made) + "/registry.reg").c_str(), 1);
        setenv("KRV_NAMESPACE", (name + std::to_string(getpid())).c_str(), 1);
        plat::reg::ReloadStorePath();
        return true;
    }();
    (void)done;
}
