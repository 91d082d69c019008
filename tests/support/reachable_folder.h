// A folder of the test that other users can reach (the test's own folder may sit below one they
// cannot): for the tests that act as other users in a forked child.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace krvtest {

// Made in the temporary folder with mode 0711 under the name `prefix` and a unique ending; removed
// with everything in it at the end. `path` is empty when it could not be made.
struct ReachableFolder {
    std::string path;
    explicit ReachableFolder(const std::string& prefix)
    {
        std::string name = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (mkdtemp(name.data()) != nullptr) {
            path = name;
            std::filesystem::permissions(path, std::filesystem::perms(0711));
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
