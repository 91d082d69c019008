/*
 * Counts the processors in the calling thread's affinity mask, or answers 1 when it cannot be
 * read.
 */
#include "platform/processors.h"

#include <algorithm>
#include <sched.h>

namespace plat {

uint32_t UsableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return static_cast<uint32_t>(std::max(CPU_COUNT(&set), 1));
}

} // namespace plat
