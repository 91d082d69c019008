// A registry store and a kernel-object namespace of the benchmark program's own, in a temporary
// folder that is removed when the program ends. Made on the first call; later calls do nothing.
#pragma once

#include "platform/registry.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

// `tag` names the folder and the namespace ("krv-bench-<tag>-<pid>").
inline void UseOwnStore(const char* tag)
{
    static const bool done = [tag] {
        const std::string name = std::string("krv-bench-") + tag + "-" + std::to_string(getpid());
        static std::string dir = (std::filesystem::temp_directory_path() / name).string();
        std::filesystem::create_directories(dir);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
        setenv("KRV_REGISTRY", (dir + "/registry.reg").c_str(), 1);
        setenv("KRV_NAMESPACE", name.c_str(), 1);
        plat::reg::ReloadStorePath();
        return true;
    }();
    (void)done;
}
