/*
 * Answers questions about processes straight from the system on each call, keeping no state.
 */
#include "platform/process.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <string_view>
#include <unistd.h>

namespace plat {

uint32_t CurrentProcessId()
{
    return static_cast<uint32_t>(getpid());
}

std::string ProgramName()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    // readlink adds no NUL and cuts silently, so a result that fills the buffer may be incomplete
    // and the fallback name is used.
    if (n > 0 && static_cast<size_t>(n) < sizeof path) {
        const std::string_view exe(path, static_cast<size_t>(n));
        return std::string(exe.substr(exe.find_last_of('/') + 1));
    }
    return program_invocation_short_name ? program_invocation_short_name : "";
}

uid_t EffectiveUser()
{
    return geteuid();
}

bool ProcessAlive(uint32_t pid)
{
    // To kill, 0 means the caller's process group and negative ids mean groups, so neither may
    // reach it.
    if (pid == 0 || pid > 0x7FFFFFFFu)
        return false;
    if (static_cast<pid_t>(pid) == getpid())
        return true;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

} // namespace plat
