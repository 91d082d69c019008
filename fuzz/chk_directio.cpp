// The check scanner's DirectIO table: 4 bytes of command, 4 of pData, 2 of capacity, then the text.
// Nothing is written beyond the capacity, the length never exceeds a listed name or the fixed text,
// and the address never exceeds 256 characters.
#include "devices/DevChk/chk_directio.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 10)
        return 0;
    int32_t command = 0;
    int32_t pData = 0;
    std::memcpy(&command, data, 4);
    std::memcpy(&pData, data + 4, 4);
    static const int32_t kKnown[] = {-2, -1, 0, 1, 2, 3, 300, 301, 302, 303, 304, 305, 400, 401, 0x707F};
    if (data[0] & 0x80)
        command = kKnown[data[1] % 15];
    const auto capacity = static_cast<int32_t>(data[8] | (data[9] & 0x07) << 8);
    // The text area holds `capacity` bytes: the input's rest, then filler; a guard after it.
    std::vector<char> text(static_cast<size_t>(capacity) + 16, '\x5A');
    std::memcpy(text.data(), data + 10, std::min(size - 10, static_cast<size_t>(capacity)));
    const std::vector<char> guard(text.begin() + capacity, text.end());
    int32_t length = capacity;
    ChkDirectIOSettings s;
    const ChkDirectIOOutcome o = ChkDirectIO(command, &pData, text.data(), &length, s);
    if (!std::equal(guard.begin(), guard.end(), text.begin() + capacity))
        std::abort();
    if (s.address.size() > kChkAddressMax || o.debugLine.size() > 20 + kChkTagBytesMax * 4 + 1)
        std::abort();
    if ((command == -2 || command == 400) && o.result == 0 && length > capacity)
        std::abort();
    return 0;
}
