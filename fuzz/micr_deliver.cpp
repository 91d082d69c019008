// DeliverMICR's text as a check scanner hands it over: the whole input is the text (status byte
// first). The record stays terminated and the outcome follows the status byte.
#include "devices/micr_reader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const CheckFormatMap formats{{"123456789", "XAAAAXXXXXXSS"}};
    CMICRData record;
    const MicrOutcome o = ReadMICRText(record, formats, data, size, size % 2 == 0, size % 3 == 0);
    if (o.data && (size == 0 || data[0] > 1))
        std::abort();
    if (!o.data && o.resultCode != 111 && o.resultCode != 114)
        std::abort();
    if (strnlen(record.RawData, sizeof record.RawData) > CMICRData::kRawDataChars ||
        strnlen(record.SerialNumber, sizeof record.SerialNumber) >= sizeof record.SerialNumber)
        std::abort();
    return 0;
}
