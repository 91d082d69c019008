// Another local user, for the tests that show what they can and cannot do to a run as root: a
// step run in a forked child with a numeric uid (no account needed), and a folder both can reach,
// root's with the sticky bit as /tmp is.
#pragma once

#include "tests/support/reachable_folder.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace krvtest {

// Runs `step` as uid and gid `uid` (no supplementary groups) in a forked child; true when it
// returned true. Needs root.
inline bool AsUser(uid_t uid, const std::function<bool()>& step)
{
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)
            _exit(100);
        _exit(step() ? 0 : 1);
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder under the system's temporary folder, root's, mode 1777 (anyone makes entries, only
// their owner or root replaces them), removed with everything in it at the end.
struct StickyFolder : ReachableFolder {
    StickyFolder() : ReachableFolder("krv-shared", 01777) {}
};

} // namespace krvtest
