// The current process and the liveness of others, for the records that name processes by id.
#pragma once

#include <cstdint>

namespace plat {

// The id of the calling process (changes in a child made by fork).
uint32_t CurrentProcessId();

// False only when the process is known to have ended; a process of another user, which we may not
// signal, still counts as alive. 0 and ids beyond the system's range are never alive.
bool ProcessAlive(uint32_t pid);

} // namespace plat
