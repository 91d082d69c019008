#include "devices/DevChk/chk_receive.h"

#include "platform/clock.h"
#include "platform/socket.h"

#include <cerrno>
#include <vector>

uint64_t ChkImageBoundMs(uint64_t timeoutMs, size_t received)
{
    return timeoutMs + static_cast<uint64_t>(received) * 1000 / kChkFloorRate;
}

ChkReceiveEnd ReceiveImageStream(int fd, CChkImageAssembler& assembler, const std::function<bool()>& stopped,
                                 uint32_t sliceMs, uint64_t timeoutMs, int* error)
{
    std::vector<uint8_t> buffer(static_cast<size_t>(assembler.BlockSize()));
    const uint64_t start = plat::GetClock().NowMs();
    uint64_t lastByte = start;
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
        const int w = plat::WaitReadable(fd, sliceMs);
        if (w < 0) {
            if (error)
                *error = errno;
            return ChkReceiveEnd::Error;
        }
        const uint64_t now = plat::GetClock().NowMs();
        if (w == 0 && now - lastByte >= timeoutMs)
            return ChkReceiveEnd::Idle;
        if (now - start > ChkImageBoundMs(timeoutMs, assembler.Received()))
            return ChkReceiveEnd::Overdue;
    }
}
