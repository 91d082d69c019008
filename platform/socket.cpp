#include "platform/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "platform/accounts.h"
#include "platform/clock.h"

namespace plat {

namespace {

// "a.b.c.d:port" or "[v6]:port"; empty for any other family.
std::string AddressText(const sockaddr_storage& sa)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (sa.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(sa);
        inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(in.sin_port));
    }
    if (sa.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(sa);
        inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(in6.sin6_port));
    }
    return {};
}

// One poll of the descriptors (one or two; a negative descriptor is not watched): a mask of the
// ready ones (bit i for fds[i]), 0 none, -1 error.
int PollEvents(pollfd* fds, nfds_t count, std::chrono::nanoseconds slice)
{
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(slice);
    timespec ts{static_cast<time_t>(secs.count()), static_cast<long>((slice - secs).count())};
    const int rc = ppoll(fds, count, &ts, nullptr);
    if (rc < 0)
        return errno == EINTR ? 0 : -1;
    int ready = 0;
    for (nfds_t i = 0; i < count; ++i)
        if (fds[i].fd >= 0 && fds[i].revents != 0)
            ready |= 1 << i;
    return ready;
}

int PollEvents(int fd, short events, std::chrono::nanoseconds slice)
{
    pollfd p{fd, events, 0};
    return PollEvents(&p, 1, slice);
}

// Waits for the descriptors' events through the current clock; the mask of PollEvents, 0 time-out,
// -1 error.
int WaitFor(pollfd* fds, nfds_t count, uint32_t timeoutMs)
{
    Clock& clock = GetClock();
    const uint64_t start = clock.NowMs();
    for (;;) {
        uint64_t sliceMs = 100;
        if (timeoutMs != kSocketWaitForever) {
            const uint64_t now = clock.NowMs();
            if (now >= start + timeoutMs)
                sliceMs = 0;
            else
                sliceMs = start + timeoutMs - now;
        }
        const int rc = PollEvents(fds, count, clock.RealSlice(sliceMs));
        if (rc != 0)
            return rc;
        if (timeoutMs != kSocketWaitForever && clock.NowMs() >= start + timeoutMs)
            return 0;
    }
}

// The same for one descriptor: 1 ready, 0 time-out, -1 error.
int WaitFor(int fd, short events, uint32_t timeoutMs)
{
    pollfd p{fd, events, 0};
    return WaitFor(&p, 1, timeoutMs);
}

bool SetNonBlocking(int fd, bool on)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    return fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

bool FillUnixAddress(const std::string& path, sockaddr_un& a)
{
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    if (path.empty() || path.size() + 1 > sizeof a.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A unix socket of `type` (stream or sequenced packets) bound and listening at path, or connected
// to it.
int UnixSocketAt(const std::string& path, bool listening, int backlog, int type = SOCK_STREAM)
{
    sockaddr_un a;
    if (!FillUnixAddress(path, a))
        return -1;
    const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const auto* sa = reinterpret_cast<const sockaddr*>(&a);
    const bool ok = listening ? bind(fd, sa, sizeof a) == 0 && listen(fd, backlog) == 0 : connect(fd, sa, sizeof a) == 0;
    if (!ok) {
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

} // namespace

int PollOnce(int fd, bool forWrite, std::chrono::nanoseconds slice)
{
    return PollEvents(fd, forWrite ? POLLOUT : POLLIN, slice);
}

int WaitReadable(int fd, uint32_t timeoutMs)
{
    return WaitFor(fd, POLLIN, timeoutMs);
}

int WaitWritable(int fd, uint32_t timeoutMs)
{
    return WaitFor(fd, POLLOUT, timeoutMs);
}

int WaitReadableEither(int fd, int other, uint32_t timeoutMs)
{
    pollfd p[2] = {{fd, POLLIN, 0}, {other, POLLIN, 0}};
    return WaitFor(p, 2, timeoutMs);
}

bool ParseIPv4(const std::string& text, uint32_t& addr)
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    addr = a.s_addr;
    return true;
}

bool ResolveIPv4(const std::string& host, uint32_t& addr)
{
    if (ParseIPv4(host, addr))
        return true;
    if (host.empty())
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr)
        return false;
    addr = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(res);
    return true;
}

int TcpSocket()
{
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

int TcpConnect(int fd, const std::string& host, uint16_t port, uint32_t timeoutMs)
{
    return TcpConnect(fd, host, port, timeoutMs, nullptr, 0);
}

int TcpConnect(int fd, const std::string& host, uint16_t port, uint32_t timeoutMs,
               const std::function<bool()>& stopped, uint32_t sliceMs)
{
    uint32_t addr = 0;
    if (!ResolveIPv4(host, addr))
        return EINVAL;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = addr;
    if (!SetNonBlocking(fd, true))
        return errno;
    int result = 0;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        if (errno != EINPROGRESS) {
            result = errno;
        } else {
            int w = 0;
            if (!stopped) {
                w = WaitFor(fd, POLLOUT, timeoutMs);
            } else {
                const uint64_t start = GetClock().NowMs();
                for (;;) {
                    if (stopped()) {
                        w = -2;
                        break;
                    }
                    const uint64_t spent = GetClock().NowMs() - start;
                    if (timeoutMs != kSocketWaitForever && spent >= timeoutMs)
                        break;
                    uint32_t slice = sliceMs > 0 ? sliceMs : 50;
                    if (timeoutMs != kSocketWaitForever)
                        slice = static_cast<uint32_t>(std::min<uint64_t>(slice, timeoutMs - spent));
                    w = WaitFor(fd, POLLOUT, slice);
                    if (w != 0)
                        break;
                }
            }
            if (w == -2) {
                result = ECANCELED;
            } else if (w == 0) {
                result = ETIMEDOUT;
            } else if (w < 0) {
                result = errno;
            } else {
                int err = 0;
                socklen_t len = sizeof err;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                    err = errno;
                result = err;
            }
        }
    }
    if (!SetNonBlocking(fd, false) && result == 0)
        result = errno;
    if (result == 0) {
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one); // short commands go out at once
    }
    return result;
}

bool ShutdownSend(int fd)
{
    return shutdown(fd, SHUT_WR) == 0;
}

void ShutdownBoth(int fd)
{
    if (fd >= 0)
        shutdown(fd, SHUT_RDWR);
}

void AbortSocket(int fd)
{
    if (fd < 0)
        return;
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd);
}

int TcpListen(const std::string& host, uint16_t port, int backlog, uint16_t* boundPort)
{
    return TcpListen(host, port, backlog, boundPort, {});
}

int TcpListen(const std::string& host, uint16_t port, int backlog, uint16_t* boundPort,
              const std::function<void(ListenStep)>& entering)
{
    const auto step = [&](ListenStep s) {
        if (entering)
            entering(s);
    };
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    step(ListenStep::kAddress);
    uint32_t addr = 0;
    if (!ParseIPv4(host, addr)) {
        errno = EINVAL;
        return -1;
    }
    sa.sin_addr.s_addr = addr;
    step(ListenStep::kSocket);
    const int fd = TcpSocket();
    if (fd < 0)
        return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    step(ListenStep::kBind);
    bool ok = bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
    if (ok) {
        step(ListenStep::kListen);
        ok = listen(fd, backlog) == 0;
    }
    if (!ok) {
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    if (boundPort) {
        socklen_t len = sizeof sa;
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        *boundPort = ntohs(sa.sin_port);
    }
    return fd;
}

namespace {

// A socket on a local TCP port as the kernel's tables list it.
struct PortUse {
    unsigned state = 0;    // 0x0A listening, 0x06 TIME_WAIT, ...
    uid_t uid = 0;         // its owner (a TIME_WAIT has none: 0)
    long secondsLeft = -1; // a TIME_WAIT's time left, -1 unknown
};

// The sockets on local TCP `port` in /proc/net/tcp and /proc/net/tcp6; false when neither table
// could be read (no /proc). Lines like
// "   0: 00000000:2328 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000  0 4711 ...":
// the local address and port in hex, the state, the timer (3: TIME_WAIT's) and its ticks left, the
// uid eighth.
bool PortUses(uint16_t port, std::vector<PortUse>& uses)
{
    const long ticksPerSecond = std::max(sysconf(_SC_CLK_TCK), 1L);
    bool read = false;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        FILE* f = std::fopen(table, "re");
        if (!f)
            continue;
        read = true;
        char line[512];
        while (std::fgets(line, sizeof line, f)) {
            char local[64] = {};
            unsigned state = 0, timer = 0;
            unsigned long ticks = 0, owner = 0;
            if (std::sscanf(line, " %*u: %63s %*s %x %*s %x:%lx %*s %lu", local, &state, &timer, &ticks,
                            &owner) != 5)
                continue; // the heading
            const char* colon = std::strrchr(local, ':');
            char* end = nullptr;
            if (!colon || std::strtoul(colon + 1, &end, 16) != port || *end != '\0')
                continue;
            PortUse use;
            use.state = state;
            use.uid = static_cast<uid_t>(owner);
            if (state == 0x06 && timer == 3)
                use.secondsLeft = static_cast<long>((ticks + ticksPerSecond - 1) / ticksPerSecond);
            uses.push_back(use);
        }
        std::fclose(f);
    }
    return read;
}

// The kernel's name of a TCP state as /proc/net/tcp numbers it.
std::string StateName(unsigned state)
{
    static const char* const kNames[] = {"ESTABLISHED", "SYN_SENT", "SYN_RECV", "FIN_WAIT1", "FIN_WAIT2", "TIME_WAIT",
                                         "CLOSE", "CLOSE_WAIT", "LAST_ACK", "LISTEN", "CLOSING", "NEW_SYN_RECV"};
    if (state >= 1 && state <= std::size(kNames))
        return kNames[state - 1];
    char text[16];
    std::snprintf(text, sizeof text, "state %02X", state);
    return text;
}

// "user nobody (uid 65534)", or "uid 4711" for a number without an account.
std::string UserText(uid_t uid)
{
    return UserNameOf(uid).empty() ? UserShown(uid) : "user " + UserShown(uid);
}

// What holds a port that a bind found in use, as ", held by ..." (empty when the tables cannot be
// read): a listening socket and its owner first, else a connection of an owner, else a TIME_WAIT
// (which no program holds and the kernel ends by itself), else a socket that is only bound (the
// tables list listening and connected sockets only).
std::string HolderText(uint16_t port)
{
    std::vector<PortUse> uses;
    if (!PortUses(port, uses))
        return {};
    const auto first = [&](auto&& which) { return std::find_if(uses.begin(), uses.end(), which); };
    auto use = first([](const PortUse& u) { return u.state == 0x0A; });
    if (use != uses.end())
        return ", held by a socket of " + UserText(use->uid);
    use = first([](const PortUse& u) { return u.state != 0x06; });
    if (use != uses.end())
        return ", held by a socket of " + UserText(use->uid) + " in state " + StateName(use->state);
    if (!uses.empty()) {
        const auto last = std::max_element(uses.begin(), uses.end(), [](const PortUse& a, const PortUse& b) {
            return a.secondsLeft < b.secondsLeft;
        });
        std::string text = ", held by a closed connection in TIME_WAIT, which no program holds: the kernel keeps "
                           "it up to 60 s after its socket closed";
        if (last->secondsLeft >= 0)
            text += " (this one " + std::to_string(last->secondsLeft) + " s more)";
        return text;
    }
    return ", held by a socket bound to it that neither listens nor is connected (the kernel's tables name no "
           "owner for it)";
}

} // namespace

std::string TcpListenFailure(uint16_t port, int error)
{
    std::string text = "TCP port " + std::to_string(port) + ": " + std::strerror(error);
    if (error == EADDRINUSE)
        text += HolderText(port);
    else if (error == EACCES && port < 1024)
        text += " (a port below 1024 is bound by root or a program with cap_net_bind_service)";
    return text;
}

namespace {

// One request to the kernel's socket tables (sock_diag) about TCP sockets in TIME_WAIT: a list of
// them, or the end of one named by its id.
struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

DiagRequest MakeDiagRequest(uint16_t type, uint16_t flags, uint8_t family, uint32_t seq)
{
    DiagRequest r{};
    r.header.nlmsg_len = sizeof r;
    r.header.nlmsg_type = type;
    r.header.nlmsg_flags = flags;
    r.header.nlmsg_seq = seq;
    r.body.sdiag_family = family;
    r.body.sdiag_protocol = IPPROTO_TCP;
    r.body.idiag_states = 1u << TCP_TIME_WAIT;
    return r;
}

// NLMSG_OK, without its comparison of a message's unsigned length with the signed rest
bool WholeMessage(const nlmsghdr* h, int left)
{
    return left >= static_cast<int>(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) &&
           h->nlmsg_len <= static_cast<unsigned>(left);
}

// Sends `r` on the netlink socket `nl` and reads its answer up to the dump's end or the
// acknowledgement, giving each socket listed to `each`; 0, or the error the kernel answered
// (negative errno), or -errno of a failed send or receive.
int DiagExchange(int nl, const DiagRequest& r, const std::function<void(const inet_diag_msg&)>& each)
{
    if (send(nl, &r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
        return -errno;
    std::vector<uint32_t> buffer(8192); // 32 KiB, the most the kernel puts in one answer
    for (;;) {
        const ssize_t n = recv(nl, buffer.data(), buffer.size() * sizeof buffer[0], 0);
        if (n < 0)
            return -errno;
        int left = static_cast<int>(n);
        for (auto* h = reinterpret_cast<const nlmsghdr*>(buffer.data()); WholeMessage(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_seq != r.header.nlmsg_seq)
                continue;
            if (h->nlmsg_type == NLMSG_DONE)
                return 0;
            if (h->nlmsg_type == NLMSG_ERROR) {
                if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
                    return -EPROTO;
                return static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
            }
            if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)) && each)
                each(*static_cast<const inet_diag_msg*>(NLMSG_DATA(h)));
        }
    }
}

} // namespace

int EndTimeWaits(uint16_t port)
{
    const int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0)
        return -1;
    const timeval bound{1, 0}; // the kernel answers at once; a second bounds a stuck answer
    setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    uint32_t seq = 0;
    // Each TIME_WAIT on the port by its addresses and cookie: the end names that one and no other,
    // not a connection made since on the same addresses.
    std::vector<DiagRequest> found;
    int error = 0;
    for (const uint8_t family : {uint8_t(AF_INET), uint8_t(AF_INET6)}) {
        const int e = DiagExchange(nl, MakeDiagRequest(SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST | NLM_F_DUMP, family, ++seq),
                                   [&](const inet_diag_msg& m) {
                                       if (m.idiag_state != TCP_TIME_WAIT || ntohs(m.id.idiag_sport) != port)
                                           return;
                                       DiagRequest end = MakeDiagRequest(SOCK_DESTROY, NLM_F_REQUEST | NLM_F_ACK,
                                                                         m.idiag_family, 0);
                                       end.body.id = m.id;
                                       found.push_back(end);
                                   });
        if (e != 0)
            error = -e;
    }
    int ended = 0;
    for (DiagRequest& end : found) {
        end.header.nlmsg_seq = ++seq;
        const int e = DiagExchange(nl, end, {});
        if (e == 0)
            ++ended;
        else if (e != -ENOENT) // one that ended meanwhile is no failure
            error = -e;
    }
    close(nl);
    if (ended == 0 && error != 0) {
        errno = error;
        return -1;
    }
    return ended;
}

int Accept(int listenFd, uint32_t timeoutMs, std::string* peer, uint32_t* peerIPv4)
{
    const int w = WaitFor(listenFd, POLLIN, timeoutMs);
    if (w == 0) {
        errno = ETIMEDOUT;
        return -1;
    }
    if (w < 0)
        return -1;
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    const int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&from), &fromLen, SOCK_CLOEXEC);
    if (fd >= 0 && peer)
        *peer = AddressText(from);
    if (fd >= 0 && peerIPv4)
        *peerIPv4 = from.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(from).sin_addr.s_addr : 0;
    if (fd >= 0) {
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one); // fails harmlessly on unix sockets
    }
    return fd;
}

long Recv(int fd, void* buf, size_t len)
{
    for (;;) {
        const ssize_t n = recv(fd, buf, len, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        return static_cast<long>(n);
    }
}

long Send(int fd, const void* data, size_t len, uint32_t timeoutMs)
{
    Clock& clock = GetClock();
    const uint64_t start = clock.NowMs();
    const auto* p = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    while (sent < len) {
        const ssize_t n = send(fd, p + sent, len - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return sent > 0 ? static_cast<long>(sent) : -1;
        uint32_t left = kSocketWaitForever;
        if (timeoutMs != kSocketWaitForever) {
            const uint64_t used = clock.NowMs() - start;
            if (used >= timeoutMs) {
                errno = ETIMEDOUT;
                return static_cast<long>(sent);
            }
            left = static_cast<uint32_t>(timeoutMs - used);
        }
        if (WaitFor(fd, POLLOUT, left) < 0)
            return sent > 0 ? static_cast<long>(sent) : -1;
    }
    return static_cast<long>(sent);
}

size_t Drain(int fd)
{
    size_t total = 0;
    uint8_t scratch[1024];
    for (;;) {
        const ssize_t n = recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return total;
        total += static_cast<size_t>(n);
    }
}

bool SocketPair(int fds[2])
{
    return socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0;
}

int UnixListen(const std::string& path, int backlog)
{
    return UnixSocketAt(path, true, backlog);
}

int UnixConnect(const std::string& path)
{
    return UnixSocketAt(path, false, 0);
}

int UnixPacketListen(const std::string& path, int backlog)
{
    return UnixSocketAt(path, true, backlog, SOCK_SEQPACKET);
}

int UnixPacketConnect(const std::string& path)
{
    return UnixSocketAt(path, false, 0, SOCK_SEQPACKET);
}

void CloseSocket(int fd)
{
    if (fd >= 0)
        close(fd);
}

} // namespace plat
