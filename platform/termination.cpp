/*
 * Turns signals into bytes on a non-blocking pipe: the handler only writes the signal's number,
 * and ordinary code takes it back once the descriptor is readable.
 */
#include "platform/termination.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace plat {

namespace {

int g_pipe[2] = {-1, -1};

void OnTerminationSignal(int signo)
{
    // write may change errno under the code that was interrupted, so it is put back.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] const ssize_t n = write(g_pipe[1], &byte, 1); // a full pipe already says enough
    errno = saved;
}

} // namespace

int WatchTermination()
{
    static std::once_flag once;
    std::call_once(once, [] {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        // The pipe is stored before the handlers are installed: a signal may come straight after
        // sigaction.
        g_pipe[0] = fds[0];
        g_pipe[1] = fds[1];
        struct sigaction sa = {};
        sa.sa_handler = OnTerminationSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGUSR1, &sa, nullptr);
    });
    return g_pipe[0];
}

int TakeTerminationSignal()
{
    unsigned char byte = 0;
    if (g_pipe[0] < 0 || read(g_pipe[0], &byte, 1) != 1)
        return 0;
    return byte;
}

} // namespace plat
