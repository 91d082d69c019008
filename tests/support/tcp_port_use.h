// What another user's program leaves on a local TCP port, for the tests of a listen that finds the
// port taken: a listening socket, a socket only bound, a connection, or a closed connection in
// TIME_WAIT made certain; and the kernel's table of the port's sockets to see that it is there.
#pragma once

#include "tests/support/other_user.h"
#include "tests/support/wait.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace krvtest {

// The states of the sockets whose local TCP port is `port`, IPv4 and IPv6, as /proc/net/tcp numbers
// them (0x01 connected, 0x06 TIME_WAIT, 0x0A listening).
inline std::vector<unsigned> TcpStatesOn(uint16_t port)
{
    std::vector<unsigned> states;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        FILE* f = std::fopen(table, "re");
        if (!f)
            continue;
        char line[512];
        while (std::fgets(line, sizeof line, f)) {
            char local[64] = {};
            unsigned state = 0;
            if (std::sscanf(line, " %*u: %63s %*s %x", local, &state) != 2)
                continue;
            const char* colon = std::strrchr(local, ':');
            if (colon && std::strtoul(colon + 1, nullptr, 16) == port)
                states.push_back(state);
        }
        std::fclose(f);
    }
    return states;
}

inline bool TimeWaitOn(uint16_t port)
{
    for (unsigned s : TcpStatesOn(port))
        if (s == 0x06)
            return true;
    return false;
}

namespace detail {

// A TCP socket bound to `port` (0: one the kernel picks) on every IPv4 address (or IPv6 taking IPv4
// as well), with address reuse or without; -1 when it could not be made. System calls only (it
// runs in the child of a threaded process).
inline int BoundSocket(uint16_t port, bool ipv6, bool reuse)
{
    const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    const int one = 1, no = 0;
    bool ok = fd >= 0 && (!reuse || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0);
    if (ok && ipv6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        a.sin6_addr = in6addr_any;
        ok = setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no) == 0 &&
             bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    } else if (ok) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        ok = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    }
    if (!ok && fd >= 0)
        close(fd);
    return ok ? fd : -1;
}

inline uint16_t LocalPort(int fd)
{
    sockaddr_in6 a{}; // room for either family; the port sits at the same place in both
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin6_port);
}

// `from` (bound) connected over loopback to a listener of its own on a port the kernel picks; the
// accepted end, or -1. The listener is closed.
inline int ConnectToOwnListener(int from)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int accepted = -1;
    if (listener >= 0 && bind(listener, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
        listen(listener, 1) == 0 && getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0 &&
        connect(from, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0)
        accepted = accept(listener, nullptr, nullptr);
    if (listener >= 0)
        close(listener);
    return accepted;
}

} // namespace detail

// A program of user `uid` holding TCP port `port` (0: one the kernel picks) from its construction
// until its destruction: listening on every address (with address reuse, as a server does; IPv4, or
// IPv6 taking IPv4 as well), or a socket only bound there, or one bound there and connected (both
// without address reuse, so that a listen with it is refused). Needs root.
class PortHolder {
public:
    enum How { kListening, kBound, kConnected };

    PortHolder(uid_t uid, uint16_t port, How how, bool ipv6 = false)
    {
        // A socket without address reuse is refused the port while a TIME_WAIT of an earlier
        // connection holds it (one the server side closed first, up to 60 s).
        if (how != kListening && port != 0 && !WaitUntil([&] { return !TimeWaitOn(port); }, std::chrono::seconds(61)))
            return;
        m_held.emplace(
            uid,
            [=]() -> uint16_t {
                const int fd = detail::BoundSocket(port, ipv6, how == kListening);
                bool ok = fd >= 0;
                if (ok && how == kListening)
                    ok = listen(fd, 1) == 0;
                else if (ok && how == kConnected) {
                    // ended with a reset, so that it leaves no TIME_WAIT on the port behind it
                    const linger abort{1, 0};
                    ok = setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort) == 0 &&
                         detail::ConnectToOwnListener(fd) >= 0;
                }
                return ok ? detail::LocalPort(fd) : 0;
            },
            uint16_t{0});
    }

    // The port held; 0 when the holder could not take it.
    uint16_t Port() const { return m_held ? m_held->Got() : 0; }

private:
    std::optional<HeldByUser<uint16_t>> m_held;
};

// Leaves a closed connection in TIME_WAIT on local TCP port `port` (0: one the kernel picks), made as
// user `uid` so that it blocks every later bind of the port for up to 60 s, SO_REUSEADDR or not: a
// socket bound there without address reuse connects to a listener of its own and closes first (the
// side that closes first keeps the TIME_WAIT), the other end closes after it, and the program exits.
// The port, once /proc/net/tcp lists the TIME_WAIT; 0 when it could not be made. Needs root.
inline uint16_t LeaveTimeWait(uid_t uid, uint16_t port)
{
    if (port != 0 && !WaitUntil([&] { return !TimeWaitOn(port); }, std::chrono::seconds(61)))
        return 0; // an earlier one still holds the port (see PortHolder)
    int taken[2];
    if (pipe(taken) != 0)
        return 0;
    const bool made = AsUser(uid, [&] {
        close(taken[0]);
        const int fd = detail::BoundSocket(port, false, false);
        const int other = fd >= 0 ? detail::ConnectToOwnListener(fd) : -1;
        const uint16_t p = other >= 0 ? detail::LocalPort(fd) : 0;
        if (p == 0)
            return false;
        close(fd);
        // the other end sees the close, then closes too: the first socket's side is in TIME_WAIT
        pollfd w{other, POLLIN, 0};
        char byte = 0;
        if (poll(&w, 1, 10000) != 1 || read(other, &byte, 1) != 0)
            return false;
        close(other);
        return write(taken[1], &p, sizeof p) == sizeof p;
    });
    close(taken[1]);
    uint16_t p = 0;
    if (!made || read(taken[0], &p, sizeof p) != sizeof p)
        p = 0;
    close(taken[0]);
    return p != 0 && WaitUntil([&] { return TimeWaitOn(p); }) ? p : 0;
}

} // namespace krvtest
