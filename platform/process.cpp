#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace plat {

uint32_t CurrentProcessId()
{
    return static_cast<uint32_t>(getpid());
}

bool ProcessAlive(uint32_t pid)
{
    if (pid == 0 || pid > 0x7FFFFFFFu)
        return false;
    if (static_cast<pid_t>(pid) == getpid())
        return true;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

} // namespace plat
