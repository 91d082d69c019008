/*
 * Converts GUIDs to and from their braced text form. The parser checks the length and punctuation
 * first, so the fixed offsets it then reads hex digits from lie inside the text.
 */
#include "platform/com.h"

#include "platform/format.h"

#include <cstdio>

namespace plat {

std::string FormatGuid(const GUID& g)
{
    // 38 characters and the terminator fit.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return text;
}

namespace {

// Reads `digits` hex digits at `pos`; false when one is not a hex digit.
bool ReadHex(std::string_view text, size_t pos, int digits, uint32_t* out)
{
    // There is no bounds check here: the caller ensures that pos + digits stays within the text.
    // *out is written only once every digit has been read.
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = HexDigit(text[pos + static_cast<size_t>(i)]);
        if (d < 0)
            return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    *out = v;
    return true;
}

} // namespace

std::optional<GUID> ParseGuid(std::string_view t)
{
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (t.size() != 38 || t[0] != '{' || t[9] != '-' || t[14] != '-' || t[19] != '-' || t[24] != '-' ||
        t[37] != '}')
        return std::nullopt;
    GUID g;
    uint32_t v = 0;
    if (!ReadHex(t, 1, 8, &g.Data1))
        return std::nullopt;
    if (!ReadHex(t, 10, 4, &v))
        return std::nullopt;
    g.Data2 = static_cast<uint16_t>(v);
    if (!ReadHex(t, 15, 4, &v))
        return std::nullopt;
    g.Data3 = static_cast<uint16_t>(v);
    // Offsets of the two-digit bytes; the step from 22 to 25 skips the dash at 24.
    static constexpr size_t kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(t, kBytePos[i], 2, &v))
            return std::nullopt;
        g.Data4[i] = static_cast<uint8_t>(v);
    }
    return g;
}

} // namespace plat
