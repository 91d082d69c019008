// termios2 speed setting; see serial_termios2.h for why this stands alone.
#include "platform/serial_termios2.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

namespace plat::detail {

int SetArbitraryBaud(int fd, uint32_t baud)
{
    struct termios2 t {};
    // Reading the current settings first keeps everything but the speed as it was when they are
    // written back.
    if (ioctl(fd, TCGETS2, &t) != 0)
        return -errno;
    // The input speed has its own field, IBSHIFT bits up. Both are cleared first, since OR-ing
    // BOTHER onto an old speed code would mix the two.
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    if (ioctl(fd, TCSETS2, &t) != 0)
        return -errno;
    return 0;
}

int GetArbitraryBaud(int fd, uint32_t& baud)
{
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return -errno;
    baud = t.c_ospeed;
    return 0;
}

} // namespace plat::detail
