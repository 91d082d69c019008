// BinaryConvert over arbitrary input: the first byte chooses the conversion, the rest is the data.
// Checks the result against the rule of each conversion.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/binary_convert.h"
#include "core/opos.h"
#include "core/trace.h"

namespace {

COposTrace* ProcessTrace()
{
    static std::shared_ptr<COposTrace> t = [] {
        auto trace = std::make_shared<COposTrace>();
        TraceConfigValues v;
        v.level = "1000";        // every line of BinaryConvert is formatted
        v.fileName = "unopened"; // values only; no file is opened
        v.debugView = "1";
        trace->ApplyTraceConfig(v);
        SetProcessTrace(trace);
        return trace;
    }();
    return t.get();
}

int Digit(char c)
{
    return c == ' ' ? 0 : c - '0';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ProcessTrace();
    if (size == 0)
        return 0;
    const int32_t conversion = static_cast<int8_t>(data[0]) % 4; // -3..3: unknown values too
    const char* in = reinterpret_cast<const char*>(data + 1);
    const int32_t inLen = static_cast<int32_t>(size - 1);
    const char* out = nullptr;
    int32_t outLen = -1;
    std::unique_ptr<char[]> owned;
    const int32_t r = BinaryConvert(&out, &outLen, in, inLen, &owned, conversion);
    if (r != OPOS_SUCCESS && r != OPOS_E_ILLEGAL)
        abort();
    const bool converts = conversion == OPOS_BC_NIBBLE || conversion == OPOS_BC_DECIMAL;
    if (r == OPOS_E_ILLEGAL || !converts) {
        if (owned || out != in || outLen != inLen || (r == OPOS_E_ILLEGAL && !converts))
            abort();
        return 0;
    }
    if (!owned || out != owned.get())
        abort();
    const int32_t width = conversion == OPOS_BC_NIBBLE ? 2 : 3;
    if (outLen * width != inLen)
        abort();
    for (int32_t i = 0; i < outLen; ++i) {
        const char* p = in + i * width;
        const int expected = width == 2 ? (p[0] - 0x30) * 16 + (p[1] - 0x30)
                                        : (Digit(p[0]) * 100 + Digit(p[1]) * 10 + Digit(p[2])) % 256;
        if (static_cast<uint8_t>(out[i]) != expected)
            abort();
    }
    return 0;
}
