// The library's version stamp, fixed at compile time (what a version resource carries elsewhere):
// file version 1.14.1.21.
#pragma once

#include <cstdint>

namespace plat {

struct FileVersion
{
    uint16_t major;
    uint16_t minor;
    uint16_t build;
    uint16_t revision;
};

inline constexpr FileVersion kFileVersion{1, 14, 1, 21};
inline constexpr char kFileVersionText[] = "1.14.1.21";

} // namespace plat
