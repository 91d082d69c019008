// The check scanner's image channel: the receive loop over a connected socket pair, on arbitrary
// streams sent in arbitrary pieces, then the image assembled and its MICR text taken from it as a
// server connection does. Input: [role and block size][how it ends][pieces: length, bytes].
// How it ends: bit 0 the peer closes (else the connection goes idle), bits 1-3 a stop requested
// after so many rounds (0: none). A closed stream completes with the stream as the image (after the
// header in server role); a stream that stays open ends idle, overdue or stopped; nothing else.
#include "devices/DevChk/chk_image.h"
#include "devices/DevChk/chk_receive.h"
#include "devices/tiff_directory.h"
#include "platform/socket.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#include "fuzz/check.h"

namespace {

using fuzzcheck::Check;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool server = data[0] & 1;
    static const int32_t kSizes[] = {0, 13, 14, 15, 64, 576, 4096, 100000};
    const int32_t blockSize = kSizes[(data[0] >> 1) % 8];
    const bool closes = data[1] & 1;
    const int stopAfter = (data[1] >> 1) & 7;

    int fds[2];
    Check(plat::SocketPair(fds), "no socket pair");
    std::vector<uint8_t> stream;
    // the pieces as far as the socket takes them without a reader (many small pieces fill it
    // early: corpus/chk_receive/many-small-chunks)
    for (size_t at = 2; at < size;) {
        const size_t n = std::min<size_t>(data[at], size - at - 1);
        const long sent = n > 0 ? plat::Send(fds[1], data + at + 1, n, 0) : 0;
        Check(sent >= 0 || errno == ETIMEDOUT || errno == EAGAIN, "send");
        const size_t took = sent > 0 ? static_cast<size_t>(sent) : 0;
        stream.insert(stream.end(), data + at + 1, data + at + 1 + took);
        if (took < n)
            break;
        at += 1 + n;
    }
    if (closes)
        plat::CloseSocket(fds[1]);

    CChkImageAssembler assembler(blockSize, server);
    int rounds = 0;
    int error = 0;
    const ChkReceiveEnd end = ReceiveImageStream(
        fds[0], assembler, [&] { return stopAfter != 0 && ++rounds > stopAfter; }, 1, 0, &error);
    plat::CloseSocket(fds[0]);
    if (!closes)
        plat::CloseSocket(fds[1]);
    Check(end != ChkReceiveEnd::Error && end != ChkReceiveEnd::TooLarge, "an error on a sound socket");
    if (closes && stopAfter == 0)
        Check(end == ChkReceiveEnd::Complete, "a closed stream did not complete");
    if (!closes)
        Check(end == ChkReceiveEnd::Idle || end == ChkReceiveEnd::Overdue || end == ChkReceiveEnd::Stopped,
              "an open stream completed");
    if (end != ChkReceiveEnd::Complete)
        return 0;

    const CChkImageAssembler::Image image = assembler.Finish();
    const size_t skip = server ? kChkHeaderSize : 0;
    if (stream.size() < skip) {
        Check(!image.bytes, "an image from a stream shorter than its header");
        return 0;
    }
    Check(image.bytes && image.bytes->size() == stream.size() - skip &&
              std::equal(image.bytes->begin(), image.bytes->end(), stream.begin() + static_cast<std::ptrdiff_t>(skip)),
          "the image is not the stream");
    if (server) {
        std::unique_ptr<char[]> text;
        long length = 0;
        GetMICRString(image.bytes->data(), image.bytes->size(), text, length, nullptr);
        Check(length >= 0 && (length == 0 || text), "MICR text");
    }
    return 0;
}
