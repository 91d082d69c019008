/*
 * Pumps a socket into the assembler until the peer closes or another condition ends the loop. Each
 * round tests the stop callback, then reads; after data it goes straight to the next round, and
 * only a read without data leads to a wait of one slice, followed by the side descriptor's
 * callback and the two time checks. Calling Finish on the assembler is left to the caller.
 */
#include "devices/DevChk/chk_receive.h"

#include "platform/clock.h"
#include "platform/socket.h"

#include <cerrno>
#include <vector>

uint64_t ChkImageBoundMs(uint64_t timeoutMs, size_t received)
{
    // Multiplying before dividing keeps parts of 256 KiB: with a 5000 ms time-out, 1 MiB received
    // gives 5000 + 4000 = 9000 ms.
    return timeoutMs + static_cast<uint64_t>(received) * 1000 / kChkFloorRate;
}

ChkReceiveEnd ReceiveImageStream(int fd, CChkImageAssembler& assembler, const std::function<bool()>& stopped,
                                 uint32_t sliceMs, uint64_t timeoutMs, int* error, const ChkSideWatch& side)
{
    std::vector<uint8_t> buffer(static_cast<size_t>(assembler.BlockSize()));
    const uint64_t start = plat::GetClock().NowMs();
    uint64_t lastByte = start;
    bool watching = side.fd >= 0 && side.ready;
    for (;;) {
        if (stopped && stopped())
            return ChkReceiveEnd::Stopped;
        const long n = plat::Recv(fd, buffer.data(), buffer.size());
        if (n > 0) {
            lastByte = plat::GetClock().NowMs();
            if (!assembler.Add(buffer.data(), static_cast<size_t>(n)))
                return ChkReceiveEnd::TooLarge;
            continue;
        }
        if (n == 0)
            return ChkReceiveEnd::Complete; // the peer closed: the image is complete
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            if (error)
                *error = errno;
            return ChkReceiveEnd::Error;
        }
        // Nothing yet: never the end of an image. Wait for more, in slices.
        const int w = plat::WaitReadableEither(fd, watching ? side.fd : -1, sliceMs);
        if (w < 0) {
            if (error)
                *error = errno;
            return ChkReceiveEnd::Error;
        }
        // Once ready answers false, the side descriptor is left out of all later waits.
        if (w & plat::kReadyOther)
            watching = side.ready();
        // Bytes that arrived during the slice rule out Idle, since lastByte is renewed only by the
        // next read.
        const uint64_t now = plat::GetClock().NowMs();
        // (the side descriptor's readiness is no byte of this connection)
        if (!(w & plat::kReadyFd) && now - lastByte >= timeoutMs)
            return ChkReceiveEnd::Idle;
        if (now - start > ChkImageBoundMs(timeoutMs, assembler.Received()))
            return ChkReceiveEnd::Overdue;
    }
}
