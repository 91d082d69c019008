// MICR code lines and cheque formats: the input is a line, optionally followed by a newline and a
// format template. Every field must stay terminated within its size, and the property reads must
// answer digits only for the digit fields and the same text when read twice.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devices/micr_data.h"
#include "fuzz/check.h"

namespace {

using fuzzcheck::Check;

void CheckRecord(CMICRData& d)
{
    Check(strnlen(d.RawData, sizeof d.RawData) < sizeof d.RawData);
    Check(strnlen(d.AccountNumber, sizeof d.AccountNumber) < sizeof d.AccountNumber);
    Check(strnlen(d.Amount, sizeof d.Amount) < sizeof d.Amount);
    Check(strnlen(d.BankNumber, sizeof d.BankNumber) < sizeof d.BankNumber);
    Check(strnlen(d.EPC, sizeof d.EPC) < sizeof d.EPC);
    Check(strnlen(d.SerialNumber, sizeof d.SerialNumber) < sizeof d.SerialNumber);
    Check(strnlen(d.TransitNumber, sizeof d.TransitNumber) < sizeof d.TransitNumber);
    Check(d.CheckType == 1 || d.CheckType == 2);
    Check(d.CountryCode == 99);

    for (long index = PIDXMicr_AccountNumber; index <= PIDXMicr_TransitNumber; ++index) {
        char first[300];
        char second[300];
        long firstLength = sizeof first;
        long secondLength = sizeof second;
        Check(d.GetPropertyString(index, first, &firstLength, nullptr));
        Check(d.GetPropertyString(index, second, &secondLength, nullptr));
        Check(firstLength == secondLength && std::strcmp(first, second) == 0);
        bool digits = index == PIDXMicr_AccountNumber || index == PIDXMicr_BankNumber ||
                      index == PIDXMicr_SerialNumber || index == PIDXMicr_TransitNumber;
        for (const char* p = first; digits && *p; ++p)
            Check(*p >= '0' && *p <= '9');
        char small[3];
        long smallLength = sizeof small;
        Check(d.GetPropertyString(index, small, &smallLength, nullptr));
        Check(smallLength >= 1 && smallLength <= 3 && std::strlen(small) == static_cast<size_t>(smallLength - 1));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t newline = input.find('\n');
    std::string line = input.substr(0, newline);
    std::string format = newline == std::string::npos ? std::string() : input.substr(newline + 1);

    CMICRData d;
    d.SetRawData(line.data(), line.size());
    ParseMICRLine(d, {});
    std::string transit = d.TransitNumber;
    CheckRecord(d);

    // the same line again, now with a format for its transit number
    CMICRData withFormat;
    withFormat.SetRawData(line.data(), line.size());
    ParseMICRLine(withFormat, {{transit, format}});
    CheckRecord(withFormat);
    return 0;
}
