// The check scanner's image assembler: byte 0 chooses the role and the block size, byte 1 the
// chunk size, the rest is the stream. The image is the stream (after the header in server role),
// whatever the chunking.
#include "devices/DevChk/chk_image.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool server = data[0] & 1;
    static const int32_t kSizes[] = {0, 13, 14, 15, 64, 576, 4096, 100000};
    const int32_t b = kSizes[(data[0] >> 1) % 8];
    const size_t chunk = data[1] + 1u;
    const uint8_t* stream = data + 2;
    const size_t length = size - 2;
    CChkImageAssembler a(b, server);
    for (size_t at = 0; at < length; at += chunk)
        if (!a.Add(stream + at, std::min(chunk, length - at)))
            std::abort();
    const CChkImageAssembler::Image img = a.Finish();
    if (img.blocks != length / static_cast<size_t>(a.BlockSize()) + 1)
        std::abort();
    if (server && length < kChkHeaderSize) {
        if (img.bytes || img.scan.resultCode != 111)
            std::abort();
        return 0;
    }
    const size_t skip = server ? kChkHeaderSize : 0;
    if (!img.bytes || img.bytes->size() != length - skip ||
        (length > skip && std::memcmp(img.bytes->data(), stream + skip, length - skip) != 0))
        std::abort();
    for (int32_t conversion = 0; conversion < 3; ++conversion) {
        const size_t n = std::min<size_t>(img.bytes->size(), 64);
        std::string text(ChkImageTextLength(n, conversion), '\0');
        ChkImageText(img.bytes->data(), n, conversion, text.data());
    }
    return 0;
}
