// BSD sockets as the library uses them: TCP to a printer (connects bounded in time), a loopback
// listener for the simulator, unix sockets and socket pairs in place of a USB printing-class device.
// Sends never raise SIGPIPE. Every timed wait runs on plat::GetClock(); a time-out of kSocketWaitForever
// waits without limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace plat {

constexpr uint32_t kSocketWaitForever = 0xFFFFFFFFu;
constexpr uint32_t kDefaultConnectTimeoutMs = 20000;

// One poll of `fd` for reading or writing, blocking at most `slice` of real time; 1 ready (also on
// hang-up or error), 0 not ready, -1 error (errno).
int PollOnce(int fd, bool forWrite, std::chrono::nanoseconds slice);

// Waits until `fd` is readable (or writable); 1 ready (also on hang-up or error: the next call
// tells), 0 time-out, -1 error (errno).
int WaitReadable(int fd, uint32_t timeoutMs);
int WaitWritable(int fd, uint32_t timeoutMs);
// Waits until `fd` or `other` is readable (-1: not watched): a mask of kReadyFd and kReadyOther
// (ready also on hang-up or error), 0 time-out, -1 error (errno).
constexpr int kReadyFd = 1;
constexpr int kReadyOther = 2;
int WaitReadableEither(int fd, int other, uint32_t timeoutMs);

// An IPv4 address in dotted decimal text (network byte order); false for any other text (no name
// is looked up).
bool ParseIPv4(const std::string& text, uint32_t& addr);

// An IPv4 address from dotted decimal text or, failing that, the first IPv4 address the name
// service gives (network byte order). False when the name cannot be resolved.
bool ResolveIPv4(const std::string& host, uint32_t& addr);

// A TCP stream socket (blocking, close-on-exec); -1 with errno.
int TcpSocket();

// Connects `fd` to host:port, giving up after `timeoutMs`. 0 on success, else an errno value:
// EINVAL when the name cannot be resolved, ETIMEDOUT when the bound passed, ECONNREFUSED, ...
// The socket stays blocking afterwards.
int TcpConnect(int fd, const std::string& host, uint16_t port, uint32_t timeoutMs = kDefaultConnectTimeoutMs);
// The same, looking at `stopped` every `sliceMs` while it waits: ECANCELED when it said so.
int TcpConnect(int fd, const std::string& host, uint16_t port, uint32_t timeoutMs,
               const std::function<bool()>& stopped, uint32_t sliceMs);

// Shuts the sending side of a connected socket (the peer reads the end of the stream). False with errno.
bool ShutdownSend(int fd);
// Shuts both directions of a socket (errors ignored: a socket the peer has closed already).
void ShutdownBoth(int fd);
// Closes a connected socket so that the peer sees a reset instead of an orderly end.
void AbortSocket(int fd);

// A listening TCP socket on host (dotted decimal, "127.0.0.1" for loopback) and port (0: any); the
// port taken goes to *boundPort. -1 with errno.
int TcpListen(const std::string& host, uint16_t port, int backlog, uint16_t* boundPort);
// The same, calling `entering` before each step; on failure the last step entered is the one that
// failed (kAddress: the host is no dotted address).
enum class ListenStep { kAddress, kSocket, kBind, kListen };
int TcpListen(const std::string& host, uint16_t port, int backlog, uint16_t* boundPort,
              const std::function<void(ListenStep)>& entering);

// Why a listen on TCP `port` failed with `error`, a sentence for an administrator: "TCP port 9000:
// Address already in use, held by a socket of user nobody (uid 65534)". The holder is what
// /proc/net/tcp and /proc/net/tcp6 list on that port: a listening socket's user first (by name where
// the user database has one, else by number), else a connection's user and state, else a closed
// connection in TIME_WAIT (which no program holds; the kernel keeps it up to 60 s, and the sentence
// says how long this one has left), else a socket that is bound without listening or a connection
// (which the tables do not list); left out when the tables cannot be read (no /proc). A port below
// 1024 refused to a program without the right says what it needs.
std::string TcpListenFailure(uint16_t port, int error);

// Ends the closed connections in TIME_WAIT whose local TCP port is `port`, IPv4 and IPv6, each by its
// addresses and the kernel's cookie for it (never a socket that a program holds): how many ended, or
// -1 with errno when none could be (EPERM without CAP_NET_ADMIN, EOPNOTSUPP on a kernel that cannot
// end a TIME_WAIT early). A TIME_WAIT left by a socket bound without SO_REUSEADDR blocks every bind
// of its port for up to 60 s, SO_REUSEADDR or not, and whoever may bind the port can renew it at will.
int EndTimeWaits(uint16_t port);

// Accepts one connection, waiting at most timeoutMs; -1 with errno (ETIMEDOUT on time-out). With
// `peer`, the peer's address goes there as text ("192.0.2.7:40312", "[2001:db8::1]:40312"; empty for
// a unix socket); with `peerIPv4`, an IPv4 peer's address in network byte order (0 for any other
// family).
int Accept(int listenFd, uint32_t timeoutMs, std::string* peer = nullptr, uint32_t* peerIPv4 = nullptr);

// Receives what is waiting without blocking: > 0 bytes, 0 the peer closed, -1 with errno (EAGAIN
// when nothing is waiting).
long Recv(int fd, void* buf, size_t len);

// Sends `len` bytes, waiting at most timeoutMs for room; returns the bytes sent (fewer on
// time-out, errno ETIMEDOUT), or -1 with errno when nothing could be sent because of an error
// (EPIPE, ECONNRESET for a peer that closed).
long Send(int fd, const void* data, size_t len, uint32_t timeoutMs);

// Discards whatever is waiting: reads until nothing is left, a read fails or the peer closed.
// Returns the number of bytes discarded.
size_t Drain(int fd);

// A connected pair of unix stream sockets (close-on-exec). False with errno.
bool SocketPair(int fds[2]);

// Unix stream sockets by path; -1 with errno (ENAMETOOLONG when the path does not fit a socket
// address: it is never truncated).
int UnixListen(const std::string& path, int backlog);
int UnixConnect(const std::string& path);
// The same with sequenced packets (one message per send, kept whole).
int UnixPacketListen(const std::string& path, int backlog);
int UnixPacketConnect(const std::string& path);

// Closes a descriptor unless it is -1.
void CloseSocket(int fd);

} // namespace plat
