/*
 * Runs TCP connections through process handles, with time-outs shared by the whole process and a
 * last error kept per thread. A socket goes from AxWinsockCreate through connect, reads and writes
 * to AxWinsockClose, and the transfers look up its descriptor from the handle on each call. The
 * plain read and write take a copy of the shared time-outs and pass it to their With forms, which
 * do the work. Success does not clear the last error.
 */
#include "comm/winsock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "comm/channel.h"
#include "core/trace.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace {

std::atomic<int32_t> g_startups{0};
std::mutex g_timeoutsLock;
plat::COMMTIMEOUTS g_timeouts{};
thread_local int t_lastError = 0;

// A millisecond count for the socket waits: at most one below "no limit".
uint32_t ClampMs(uint64_t ms)
{
    return static_cast<uint32_t>(std::min<uint64_t>(ms, plat::kSocketWaitForever - 1));
}

template <class... A> void TraceSock(const char* fmt, const A&... a)
{
    const auto trace = GetProcessTrace();
    Trace(trace.get(), T_WinSocet, 1000, fmt, a...);
}

} // namespace

bool AxWinsockStartup()
{
    g_startups.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void AxWinsockCleanup()
{
    g_startups.fetch_sub(1, std::memory_order_relaxed);
}

int32_t AxWinsockStartupCount()
{
    return g_startups.load(std::memory_order_relaxed);
}

AxSocket AxWinsockCreate()
{
    if (!AxWinsockStartup())
        return kInvalidAxSocket;
    const int fd = plat::TcpSocket();
    const AxSocket s = fd < 0 ? kInvalidAxSocket : plat::AddFdHandle(fd);
    if (s == kInvalidAxSocket) {
        // The error is saved before the clean-up. A failed create has balanced its own start-up,
        // so passing the invalid value on to AxWinsockClose would count down a second time.
        t_lastError = errno;
        AxWinsockCleanup();
    }
    return s;
}

bool AxWinsockConnect(AxSocket s, const char* address, uint32_t port)
{
    const auto fd = SocketOf(s);
    // The port is checked before the cast to 16 bits, which would turn 65536 into 0.
    if (!fd || address == nullptr || port > 0xFFFF) {
        t_lastError = WSAEINVAL;
        return false;
    }
    const int rc = plat::TcpConnect(fd->Fd(), address, static_cast<uint16_t>(port));
    if (rc != 0)
        t_lastError = rc == EINVAL ? WSAEINVAL : rc;
    return rc == 0;
}

bool AxWinsockSetCommTimeouts(const plat::COMMTIMEOUTS& t)
{
    std::lock_guard g(g_timeoutsLock);
    g_timeouts = t;
    return true;
}

plat::COMMTIMEOUTS AxWinsockGetCommTimeouts()
{
    // Copied under the lock, so a caller gets the five values of one setting, and a later change
    // does not reach a transfer already running.
    std::lock_guard g(g_timeoutsLock);
    return g_timeouts;
}

bool AxWinsockRead(AxSocket s, void* buf, uint32_t length, uint32_t* count)
{
    return AxWinsockReadWith(s, buf, length, count, AxWinsockGetCommTimeouts());
}

bool AxWinsockReadWith(AxSocket s, void* buf, uint32_t length, uint32_t* count, const plat::COMMTIMEOUTS& t)
{
    // Example: length 100, multiplier 1 and constant 50 give 10 x (100 + 50) = 1500 ms. The length
    // is widened first so that its product with the multiplier is not cut to 32 bits.
    const uint32_t timeoutMs =
        ClampMs(10 * (uint64_t{length} * t.ReadTotalTimeoutMultiplier + t.ReadTotalTimeoutConstant));
    const uint32_t start = plat::TickCount32();
    uint32_t got = 0;
    const auto fd = SocketOf(s);
    auto* out = static_cast<uint8_t*>(buf);
    while (fd && got < length) {
        // Each wait gets the full time again, and the time since the start is looked at only after
        // a receive. Data arriving just before the limit can therefore be followed by one more
        // full wait.
        const int ready = plat::WaitReadable(fd->Fd(), timeoutMs);
        if (ready != 1) {
            // Saved before tracing, which may change errno.
            const int e = errno;
            TraceSock("!!!!!!   WINSOCK SELECT ERROR   !!!!!   (timeoutMS=%ld)\n", timeoutMs);
            // A wait that merely ran out leaves the last error as it was; only a failed wait sets
            // it.
            if (ready < 0) {
                t_lastError = e;
                TraceSock("!!!!!!   winsock select returns error: %i\n", e);
            }
            break;
        }
        const long n = plat::Recv(fd->Fd(), out + got, length - got);
        if (n > 0) {
            got += static_cast<uint32_t>(n);
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            // the peer closed or the connection failed: nothing more will come
            t_lastError = n == 0 ? ECONNRESET : errno;
            TraceSock("!!!!!!   WINSOCK READ ERROR   !!!!!   \n");
            break;
        }
        // With a time-out of 0 the loop ends after one receive, even if fewer bytes than asked for
        // came.
        if (timeoutMs == 0 || plat::TickDiff(plat::TickCount32(), start) > static_cast<int32_t>(timeoutMs)) {
            TraceSock("!!!!!!   WINSOCK READ ERROR  TIMER EXPIRED   !!!!!   (timeoutMS=%ld)\n", timeoutMs);
            break;
        }
    }
    if (!fd)
        t_lastError = EBADF;
    if (count)
        *count = got;
    // A partial read counts as success, so the caller must look at count to see how much arrived.
    return got > 0;
}

bool AxWinsockDrain(AxSocket s)
{
    if (const auto fd = SocketOf(s))
        plat::Drain(fd->Fd());
    return true;
}

bool AxWinsockWrite(AxSocket s, const void* data, uint32_t length, uint32_t* count)
{
    return AxWinsockWriteWith(s, data, length, count, AxWinsockGetCommTimeouts());
}

bool AxWinsockWriteWith(AxSocket s, const void* data, uint32_t length, uint32_t* count,
                        const plat::COMMTIMEOUTS& t)
{
    uint32_t sent = 0;
    if (const auto fd = SocketOf(s)) {
        uint64_t totalMs = 0;
        // No factor of ten here, unlike the read: multiplier 2, constant 100 and length 50 allow
        // 200 ms.
        const uint32_t bound =
            plat::WriteTotalMs(t, length, totalMs) ? ClampMs(totalMs) : plat::kSocketWaitForever;
        const long n = plat::Send(fd->Fd(), data, length, bound);
        // A short send also records an error; count still tells how many bytes went out, while the
        // result is false.
        if (n < 0 || static_cast<uint32_t>(n) < length)
            t_lastError = errno;
        sent = n < 0 ? 0 : static_cast<uint32_t>(n);
    } else {
        t_lastError = EBADF;
    }
    if (count)
        *count = sent;
    return sent == length;
}

bool AxWinsockWaitWritable(AxSocket s)
{
    const auto fd = SocketOf(s);
    return fd && plat::WaitWritable(fd->Fd(), plat::kSocketWaitForever) == 1;
}

void AxWinsockClose(AxSocket s)
{
    if (s != kInvalidAxSocket)
        plat::CloseHandle(s);
    // Runs for the invalid value too, so each call takes one start-up off the count.
    AxWinsockCleanup();
}

int AxWinsockGetLastError()
{
    return t_lastError;
}

void AxWinsockSetLastError(int error)
{
    t_lastError = error;
}
