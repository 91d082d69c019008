// The USB stream splitter on arbitrary device bytes cut into arbitrary reads. Whatever the input:
// - the data plus each block at the place the splitter reports gives back the input, in order,
//   with only the bytes still held missing at the end;
// - a read never yields more data than its own bytes and the three held ones;
// - every block is a valid automatic status block, and the predicates agree with its decoding.
//
// Input: byte 0 sets the flags (bit 0: monitoring off; bits 1-7: seed of the read lengths); the
// rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "comm/usb_status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool usm = (data[0] & 1) == 0;
    uint32_t seed = data[0] >> 1;
    const std::span<const uint8_t> input(data + 1, size - 1);
    UsbStreamSplitter s;
    std::vector<uint8_t> rebuilt;
    for (size_t at = 0; at < input.size();) {
        seed = seed * 1103515245u + 12345u;
        const size_t n = std::min<size_t>(input.size() - at, (seed >> 16) % 64 + 1);
        std::vector<uint8_t> out;
        std::vector<UsbStreamSplitter::Block> blocks;
        const size_t heldBefore = s.Held();
        s.Feed(input.subspan(at, n), usm, out, blocks);
        if (out.size() > n + heldBefore || s.Held() > 3)
            abort();
        size_t taken = 0;
        for (const auto& b : blocks) {
            if (!usm || b.dataBefore < taken || b.dataBefore > out.size() || !IsValidAsb(b.bytes.data()))
                abort();
            const AsbFindings f = DecodeAsb(b.bytes.data());
            if (f.drawerOpen == f.drawerClosed || IsASBError(b.bytes.data()) == (f.receipt == AsbFindings::kReceiptNone))
                abort();
            rebuilt.insert(rebuilt.end(), out.begin() + static_cast<long>(taken), out.begin() + static_cast<long>(b.dataBefore));
            rebuilt.insert(rebuilt.end(), b.bytes.begin(), b.bytes.end());
            taken = b.dataBefore;
        }
        rebuilt.insert(rebuilt.end(), out.begin() + static_cast<long>(taken), out.end());
        at += n;
    }
    if (rebuilt.size() + s.Held() != input.size())
        abort();
    for (size_t i = 0; i < rebuilt.size(); ++i)
        if (rebuilt[i] != input[i])
            abort();
    return 0;
}
