// The printer's status decoders on arbitrary reply bytes, status bytes, printer types and stations:
// no decoder reads outside its input, a real-time effect never sets and clears one bit, only
// requests 2-5 have effects, the codes are among those the status layer documents, and the time-out
// rules never wrap.
//
// Input: groups of 8 bytes: request, reply, status, printer type, station, re-read flag, and two
// bytes of a time-out; plus any 4 bytes as an automatic status block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "DevPrt/PrtStatusDecode.h"
#include "comm/usb_status.h"

using namespace prtstatus;

namespace {

bool Documented(const Codes& c)
{
    switch (c.result) {
    case 0: return c.extended == 0;
    case 111: return c.extended == 5 || c.extended == 6 || c.extended == 7 || c.extended == 49 || c.extended == 50 ||
                     c.extended == 111;
    case 114: return c.extended == 201 || c.extended == 203 || c.extended == 204;
    default: return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (size_t at = 0; at + 8 <= size; at += 8) {
        const uint8_t* g = data + at;
        const uint8_t request = g[0] % 8;
        const int32_t type = g[3] % 50;
        const int32_t station = 1 << (g[4] % 3);
        const RealTimeEffect e = DecodeRealTime(request, g[1], g[2], type, g[5] & 1);
        if ((e.set & e.clear) != 0 || !Documented(e.codes))
            abort();
        if ((request < 2 || request > 5) && (e.set || e.clear || e.codes.result || e.recoverable || e.askRequest3))
            abort();
        if (e.recoverable && !(e.codes.result == 111 && e.codes.extended == 111))
            abort();
        const uint8_t after = Apply(e, g[2]);
        if ((after & e.set) != e.set || (after & e.clear) != 0)
            abort();
        if (!Documented(SendFailedCodes(g[2], station)) || SendFailedCodes(g[2], station).result == 0)
            abort();
        (void)StatusBlocksStation(type, station, g[2]);
        (void)IsRealTimeStatusByte(g[1]);
        const uint32_t timeout = uint32_t{g[6]} << (g[7] % 25);
        const CompletionPlan p = PlanCompletion(timeout);
        if (p.stepMs < 100 || p.stepMs > 250 || uint64_t{p.cycles} * p.stepMs > timeout)
            abort();
        if (SlipTimeout(timeout, timeout * 7u, type) < timeout)
            abort();
    }
    if (size >= 4) {
        const uint8_t* asb = data + size - 4;
        if (IsASBError(asb) && !IsValidAsb(asb))
            abort();
        if (IsValidAsb(asb) && IsASBDrawerOpen(asb) == IsASBDrawerClosed(asb))
            abort();
    }
    return 0;
}
