// Code 128 notation from the application: any bytes, any method. The first byte picks the
// symbology, the flags and the entry point; the rest is the barcode data.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "DevPrt/code128_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const uint8_t mode = bytes[0];
    const int32_t symbology = (mode & 0x80) ? 110 : 123;
    const uint32_t flags = mode & 7;
    std::vector<uint8_t> input(bytes + 1, bytes + size); // exact size: reads past it are caught
    const uint8_t* data = input.data();
    int32_t length = static_cast<int32_t>(input.size());
    std::vector<uint8_t> output;

    Code128Parse parser(symbology, flags, nullptr);
    if (mode & 0x40) {
        if (mode & 0x20)
            Code128Parse::PrependByte(static_cast<uint8_t>(0x67 + (mode >> 3) % 3), data, length, output);
        const int32_t before = length;
        const int32_t rc = parser.Parse(data, length, output);
        if (rc != 0 && rc != 106)
            std::abort();
        if (length > before || length < 0)
            std::abort();
        if (parser.Method() != 0 && !output.empty()) {
            if (data != output.data() || static_cast<size_t>(length) != output.size())
                std::abort();
            if (output[0] < 103 || output[0] > 105)
                std::abort();
            for (int32_t i = 1; i < length; ++i)
                if (output[i] > 102)
                    std::abort();
        }
    } else {
        const int32_t rc = parser.AutoParseCode128(data, length, output);
        if ((rc != 0 && rc != 106) || static_cast<size_t>(length) > input.size())
            std::abort();
        for (int32_t i = 0; i < length; ++i)
            if (data[i] != input[i] || data[i] < 0x20)
                std::abort();
    }
    return 0;
}
