// krvreg [-u] library: registers an in-process server library (calls its DllRegisterServer), or
// unregisters it with -u (DllUnregisterServer), in the registry store ($KRV_REGISTRY).
//
// Exit status: 0 done, 1 the library cannot be loaded or the call failed, 2 wrong usage.
#include "platform/format.h"
#include "platform/inproc.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

constexpr char kUsage[] =
    "usage: krvreg [-u] path/to/library.so\n"
    "  registers an in-process server library: loads it and calls its DllRegisterServer\n"
    "  -u      unregisters it instead (DllUnregisterServer)\n"
    "  --help  shows this text\n"
    "The registry store is $KRV_REGISTRY, else /var/lib/krv/registry.reg.\n"
    "Exit status: 0 done, 1 the library cannot be loaded or the call failed, 2 wrong usage.\n";

// The loader searches the system's library folders for a bare file name; a file named on the
// command line is meant where it stands.
std::string LoadPath(const std::string& arg)
{
    std::error_code ec;
    if (std::filesystem::exists(arg, ec)) {
        const std::filesystem::path absolute = std::filesystem::absolute(arg, ec);
        if (!ec)
            return absolute.string();
    }
    return arg;
}

} // namespace

int main(int argc, char** argv)
{
    bool unregister = false;
    std::string library;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "-u") {
            unregister = true;
        } else if (arg.starts_with("-") || !library.empty()) {
            std::fputs(kUsage, stderr);
            return 2;
        } else {
            library = std::string(arg);
        }
    }
    if (library.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    const std::string path = LoadPath(library);
    std::string error;
    plat::HRESULT hr = plat::S_OK;
    const auto lib = plat::InprocLibrary::Load(path, &error, &hr);
    if (!lib) {
        std::fputs(
            plat::Format("krvreg: cannot load %s: %s (0x%08X)\n", path, error, static_cast<uint32_t>(hr))
                .c_str(),
            stderr);
        return 1;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    hr = unregister ? lib->UnregisterServer() : lib->RegisterServer();
    if (plat::Failed(hr)) {
        std::fputs(plat::Format("krvreg: %s of %s failed: 0x%08X%s\n", entry, path.c_str(),
                                static_cast<uint32_t>(hr),
                                hr == plat::E_NOTIMPL ? " (the library does not export it)" : "")
                       .c_str(),
                   stderr);
        return 1;
    }
    std::fputs(plat::Format("krvreg: %s %s (%s succeeded)\n", unregister ? "unregistered" : "registered",
                            path, entry)
                   .c_str(),
               stdout);
    return 0;
}
