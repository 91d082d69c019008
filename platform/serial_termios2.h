// Baud rates that the termios speed constants lack, set through termios2 (BOTHER). Kept in a
// translation unit of its own: the kernel's termios2 header and the C library's <termios.h>
// declare the same names and cannot meet.
#pragma once

#include <cstdint>

namespace plat::detail {

// Sets input and output speed of an open tty to `baud` exactly; 0 or -errno.
int SetArbitraryBaud(int fd, uint32_t baud);

// Reads the output speed in baud; 0 or -errno.
int GetArbitraryBaud(int fd, uint32_t& baud);

} // namespace plat::detail
