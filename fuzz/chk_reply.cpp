// The check scanner's reply decoders: any bytes as a scan reply, an eject reply and a status
// answer. Decoding never reads past the bytes, and ScanResponse either throws CChkException or
// applies its table.
#include "devices/DevChk/chk_reply.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size); // exact bounds for the sanitizers
    ChkDeviceStatus st;
    DecodeStatusAnswer(bytes.data(), bytes.size(), st);
    DecodeScanReply(bytes.data(), bytes.size(), kChkEjectHeader, st);
    const ChkScanResult before{1, 2, 3, 4};
    try {
        const ChkScanStatusOutcome o = ChkScanResponse(bytes.data(), bytes.size(), kChkScanHeader, st, before);
        if (o.thrown114 != (st.status == 1))
            std::abort();
        if (size > 0)
            (void)ChkDocumentPresent(bytes[0], bytes.back(), 96, 2);
    } catch (const CChkException& e) {
        if (e.ResultCode() != 111)
            std::abort();
    }
    return 0;
}
