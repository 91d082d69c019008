/*
 * Sizes a QR symbol and packs the printer bytes for it. The class found by GetBarCodeDataClass
 * selects the mode whose capacities GetQRModules walks through from version 1 upwards; the -1 of
 * empty data ends there in the caller's fallback. BuildCommand depends on neither and keeps no
 * state: it takes module size and level as given and frames the raw data between command bytes.
 */
#include "DevPrt/QrCode.h"

#include <algorithm>
#include <iterator>

namespace qr {

namespace {
#include "DevPrt/QrCapacity.inc"
} // namespace

int32_t GetBarCodeDataClass(const uint8_t* data, size_t length)
{
    if (length == 0)
        return -1;
    bool letter = false;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = data[i];
        if (b >= 'A' && b <= 'Z')
            letter = true;
        else if (b < '0' || b > '9')
            return kByte; // QR's alphanumeric mode has no lower case
    }
    return letter ? kAlphanumeric : kNumeric;
}

int32_t Capacity(int32_t dataClass, int32_t level, int32_t version)
{
    if (dataClass < 1 || dataClass > 4 || level < 0 || level > 3 || version < 1 || version > 40)
        return 0;
    return kQrCapacity[level][dataClass - 1][version - 1];
}

int32_t GetQRModules(int32_t dataClass, size_t length, int32_t fallback, int32_t level)
{
    if (dataClass < 1 || dataClass > 4 || level < 0 || level > 3)
        return fallback;
    // Versions are tried in rising order, so the first that fits is the smallest: version 1 gives
    // 21 modules, version 40 gives 177.
    for (int32_t v = 1; v <= 40; ++v)
        if (static_cast<size_t>(Capacity(dataClass, level, v)) >= length)
            return 17 + 4 * v;
    return fallback;
}

std::vector<uint8_t> BuildCommand(uint8_t alignment, int32_t moduleSize, int32_t level, const uint8_t* data,
                                  size_t length)
{
    // The count covers the data and the three bytes 31 50 30 before it: 300 data bytes give k =
    // 303, sent low byte first as 2F 01.
    const size_t k = length + 3;
    const uint8_t head[] = {0x1B, 0x61, alignment,
                            0x1D, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x41, 0x32, 0x00,
                            0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x43, static_cast<uint8_t>(moduleSize),
                            0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x45, static_cast<uint8_t>(0x30 + level),
                            0x1D, 0x28, 0x6B, static_cast<uint8_t>(k % 256), static_cast<uint8_t>(k / 256),
                            0x31, 0x50, 0x30};
    const uint8_t tail[] = {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x48, 0x1B, 0x61, 0x00};
    std::vector<uint8_t> out(sizeof head + length + sizeof tail);
    std::copy(std::begin(head), std::end(head), out.begin());
    if (length > 0)
        std::copy(data, data + length, out.begin() + sizeof head);
    std::copy(std::begin(tail), std::end(tail), out.end() - sizeof tail);
    return out;
}

} // namespace qr
