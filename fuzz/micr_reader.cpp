// The MICR reader's byte stream in any chunks: the first byte of the input chooses the chunk size,
// the rest is what the reader sent. Whatever comes, the record stays terminated within its fields
// and the outcome is a data event only for a good status.
#include "devices/micr_reader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t chunk = (data[0] % 16) + 1;
    static const CheckFormatMap formats{{"123456789", "XAAAAXXXXXXSS"}};
    CMICRData record;
    CMICRLineReader reader(record, formats, CMICRLineReader::Source::Reader);
    bool done = false;
    for (size_t at = 1; at < size && !done; at += chunk)
        for (size_t k = at; k < at + chunk && k < size && !done; ++k)
            done = reader.Feed(data[k]) == CMICRLineReader::Next::Done;
    if (!done)
        reader.Fail();
    for (int partial = 0; partial < 2; ++partial) {
        const MicrOutcome o = reader.Outcome(partial != 0, partial == 0);
        if (o.data && !(reader.StatusByte() == 0 || reader.StatusByte() == 1))
            std::abort();
    }
    if (strnlen(record.RawData, sizeof record.RawData) > CMICRData::kRawDataChars ||
        strnlen(record.AccountNumber, sizeof record.AccountNumber) >= sizeof record.AccountNumber ||
        strnlen(record.SerialNumber, sizeof record.SerialNumber) >= sizeof record.SerialNumber ||
        strnlen(record.TransitNumber, sizeof record.TransitNumber) >= sizeof record.TransitNumber)
        std::abort();
    return 0;
}
