// The processors a thread may run on.
#pragma once

#include <cstdint>

namespace plat {

// The processors the calling thread may run on (its affinity), at least 1.
uint32_t UsableProcessors();

} // namespace plat
