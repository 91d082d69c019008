#include "devices/DevChk/chk_receive.h"

#include "platform/clock.h"
#include "platform/socket.h"

#include <cerrno>
#include <vector>

ChkReceiveEnd ReceiveImageStream(int fd, CChkImageAssembler& assembler, const std::function<bool()>& stopped,
                                 uint32_t sliceMs, uint64_t idleMs, int* error)
{
    std::vector<uint8_t> buffer(static_cast<size_t>(assembler.BlockSize()));
    uint64_t lastByte = plat::GetClock().NowMs();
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
        if (w == 0 && plat::GetClock().NowMs() - lastByte >= idleMs)
            return ChkReceiveEnd::Idle;
    }
}
