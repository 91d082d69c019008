#include "tests/support/isolate.h"

#include <cstdlib>
#include <filesystem>
#include <random>
#include <unistd.h>

namespace krvtest {

namespace {

struct Isolation {
    std::string dir;
    pid_t owner = 0;

    Isolation()
    {
        owner = getpid();
        const char* root = std::getenv("KRV_TEST_ROOT");
        std::filesystem::path base = root && *root ? root : std::filesystem::temp_directory_path();
        std::random_device rd;
        std::string name = "krvt-" + std::to_string(owner) + "-" + std::to_string(rd() & 0xFFFFFF);
        std::filesystem::path p = base / name;
        std::filesystem::create_directories(p / "devices");
        std::filesystem::create_directories(p / "drives" / "c");
        dir = p.string();
        setenv("KRV_REGISTRY", (p / "registry.reg").c_str(), 1);
        setenv("KRV_NAMESPACE", name.c_str(), 1);
        setenv("KRV_DEVICES", (p / "devices").c_str(), 1);
        setenv("KRV_DRIVES", (p / "drives").c_str(), 1); // a configured "C:\x.log" stays in here
        unsetenv("KRV_DEBUG_OUTPUT");
    }

    ~Isolation()
    {
        if (getpid() == owner) {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec); // with the named kernel objects beside the store
        }
    }
};

Isolation& Get()
{
    static Isolation iso;
    return iso;
}

// Set the environment before any test or static object of the test program reads it.
[[maybe_unused]] const bool g_isolated = (Get(), true);

} // namespace

const std::string& TestDir()
{
    return Get().dir;
}

} // namespace krvtest
