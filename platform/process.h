// The current process (its id, its program, its user) and the liveness of others: for the records that
// name processes by id, and for a trace that says who writes it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace plat {

// The id of the calling process (changes in a child made by fork).
uint32_t CurrentProcessId();

// The running program's name: its executable's file name (/proc/self/exe), else the name it was
// started by.
std::string ProgramName();

// The user whose rights this process acts with (its effective user id).
uid_t EffectiveUser();

// False only when the process is known to have ended; a process of another user, which we may not
// signal, still counts as alive. 0 and ids beyond the system's range are never alive.
bool ProcessAlive(uint32_t pid);

} // namespace plat
