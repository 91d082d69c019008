// A folder of the test that other users can reach (the test's own folder may sit below one they
// cannot): for the tests that act as other users in a forked child.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace krvtest {

// Made in the temporary folder with mode `mode` (0711: others may pass, not list or write) under the name `prefix` and a unique ending; removed
// with everything in it at the end. `path` is empty when it could not be made.
struct ReachableFolder {
    std::string path;
    explicit ReachableFolder(const std::string& prefix, unsigned mode = 0711)
    {
        std::string name = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        std::error_code ec;
        if (mkdtemp(name.data()) != nullptr) {
            std::filesystem::permissions(name, std::filesystem::perms(mode), ec);
            if (!ec)
                path = name;
            else
                std::filesystem::remove(name, ec);
        }
    }
    ~ReachableFolder()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
    ReachableFolder(const ReachableFolder&) = delete;
    ReachableFolder& operator=(const ReachableFolder&) = delete;
};

} // namespace krvtest
