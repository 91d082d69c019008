/*
 * Turns text-coded binary data back into bytes and stretches a time-out to suit the amount of
 * data. BinaryConvert checks the whole input before it allocates, and hands back either the
 * caller's own text or a new buffer kept alive by `owned`. CalcExtraTimeout is independent of it
 * and keeps no state.
 */
#include "core/binary_convert.h"

#include <algorithm>
#include <new>

#include "core/opos.h"
#include "core/trace.h"

int32_t BinaryConvert(const char** outData, int32_t* outLength, const char* in, int32_t inLength,
                      std::unique_ptr<char[]>* owned, int32_t conversion)
{
    // The old buffer is freed first, so `in` must not point into it. The outputs then start as the
    // unchanged input, which is what a refusal or a pass-through leaves behind.
    owned->reset();
    *outData = in;
    *outLength = inLength;
    const std::shared_ptr<COposTrace> trace = GetProcessTrace();
    COposTrace* t = trace.get();
    Trace(t, T_Helper, 100, "+Helper         [%9ld] : BinaryConvert\n", __LINE__);

    auto refuse = [&]() {
        Trace(t, T_Helper, 100, "-Helper         [%9ld] : BinaryConvert\n", __LINE__);
        return OPOS_E_ILLEGAL;
    };
    if (conversion == OPOS_BC_NONE) {
        Trace(t, T_Helper, 500, " Helper         [%9ld] : BinaryConvert (Input=true) set to NONE\n",
              __LINE__);
        return OPOS_SUCCESS;
    }
    // An unknown conversion value is no error: the input is passed through as with OPOS_BC_NONE.
    if (conversion != OPOS_BC_NIBBLE && conversion != OPOS_BC_DECIMAL)
        return OPOS_SUCCESS;

    // NIBBLE: pairs of "0".."?"; DECIMAL: triples of digits, a blank counting as "0"
    const bool nibble = conversion == OPOS_BC_NIBBLE;
    Trace(t, T_Helper, 500,
          nibble ? " Helper         [%9ld] : BinaryConvert (Input=true) set to NIBBLE\n"
                 : " Helper         [%9ld] : BinaryConvert (Input=true) set to DECIMAL\n",
          __LINE__);
    const int32_t width = nibble ? 2 : 3;
    auto valid = [nibble](char c) {
        return nibble ? (c >= 0x30 && c <= 0x3F) : (c == ' ' || (c >= '0' && c <= '9'));
    };
    if (inLength < 0 || inLength % width != 0 || (inLength > 0 && !in))
        return refuse();
    for (int32_t i = 0; i < inLength; ++i) {
        if (!valid(in[i]))
            return refuse();
    }
    const size_t outLen = static_cast<size_t>(inLength / width);

    // At least one byte is allocated, so empty input still yields a non-null pointer with length
    // 0.
    std::unique_ptr<char[]> buf(new (std::nothrow) char[std::max<size_t>(outLen, 1)]);
    if (!buf) {
        Trace(t, T_Helper, 100, "-Helper         [%9ld] : BinaryConvert no memory for %ld bytes\n", __LINE__,
              outLen);
        return OPOS_E_FAILURE;
    }
    auto digit = [](char c) { return c == ' ' ? 0 : c - '0'; };
    for (size_t i = 0; i < outLen; ++i) {
        if (nibble) {
            // Example: "41" gives 4 x 16 + 1 = 65, and "1?" gives 16 + 15 = 31.
            buf[i] = static_cast<char>((in[2 * i] - 0x30) * 16 + (in[2 * i + 1] - 0x30));
        } else {
            const int v = digit(in[3 * i]) * 100 + digit(in[3 * i + 1]) * 10 + digit(in[3 * i + 2]);
            // Values above 255 wrap instead of being refused: "300" becomes 44.
            buf[i] = static_cast<char>(v % 256);
        }
    }
    *outData = buf.get();
    *outLength = static_cast<int32_t>(outLen);
    *owned = std::move(buf);
    Trace(t, T_Helper, 100, "-Helper         [%9ld] : BinaryConvert\n", __LINE__);
    return OPOS_SUCCESS;
}

int32_t CalcExtraTimeout(int32_t unit, std::string_view data, int32_t unitTime)
{
    if (unit <= 0)
        return unitTime;
    // Only whole units count, and the cap keeps the product below within 64 bits.
    const int64_t n =
        static_cast<int64_t>(std::min<size_t>(data.size() / static_cast<size_t>(unit), INT32_MAX));
    if (n <= 1)
        return unitTime;
    // Example: 350 bytes in units of 100 at 500 ms give n = 3 and 500 x 4 = 2000 ms; 150 bytes
    // give n = 1 and stay at 500.
    const int64_t t = static_cast<int64_t>(unitTime) * (n + 1);
    return static_cast<int32_t>(std::clamp<int64_t>(t, INT32_MIN, INT32_MAX));
}
