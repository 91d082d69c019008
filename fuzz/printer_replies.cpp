// What a printer answers, on arbitrary bytes: the table of stored logos read at the claim, the model
// reply of the check-scanner probe, the values of the statistics, the answers to remote diagnostics, user data and the flash
// commands of DirectIO, and the status byte. Input: [type][n][n operations of 3 bytes: what, two
// argument bytes], then the answers, one record [length][bytes] for each write the service makes.
// Every call answers a documented result, a text handed back fits the caller's buffer and says how
// long it is, and the statistics come back as a whole document whatever the values read.
#include "DevPrt/PrtDirectIO.h"
#include "fuzz/fake_printer.h"

#include <cstring>
#include <string>

using fuzzprinter::Check;

namespace {

// Remote diagnostics items by their base; the low two bits of an argument pick write, verify,
// clear or return.
constexpr int32_t kDiagnostics[] = {0x4020, 0x4024, 0x4028, 0x402C, 0x4030, 0x4034, 0x4080, 0x4084, 0x4088,
                                    0x408C, 0x4090, 0x4094, 0x40A0, 0x40A4, 0x40A8, 0x40AC, 0x40B0, 0x40B4,
                                    0x40B8, 0x40C4, 0x40E8, 0x4000, 0x40FF};
constexpr const char* kValues[] = {"", "0000000001", "000000000012", "12345678901234567", "1", "abcdefghij"};

int32_t CallDirectIO(SO_PrinterDevice& p, int32_t command, int32_t data, const std::string& text, size_t room)
{
    std::string buffer = text;
    buffer.resize(std::max(room, text.size()), '\0');
    const int32_t size = static_cast<int32_t>(buffer.size());
    int32_t length = static_cast<int32_t>(text.empty() ? room : text.size());
    const int32_t rc = p.DirectIO(command, &data, buffer.data(), &length);
    Check(fuzzprinter::Documented(rc), "an undocumented DirectIO result");
    Check(p.ResultCode.load() == rc, "ResultCode differs from the result");
    if (rc == OPOS_SUCCESS)
        Check(length >= 0 && length <= size, "a returned length beyond the buffer");
    return rc;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    auto& world = fuzzprinter::TheWorld("printer_replies");
    const int32_t type = fuzzprinter::kTypes[data[0] % std::size(fuzzprinter::kTypes)];
    const size_t ops = std::min<size_t>(data[1] % 8 + 1, (size - 2) / 3);
    const uint8_t* op = data + 2;
    fuzzprinter::Printer printer(world, type, std::span<const uint8_t>(op + 3 * ops, data + size));
    SO_PrinterDevice& p = printer.p;

    for (size_t i = 0; i < ops; ++i, op += 3) {
        const int32_t arg = op[1] | (op[2] << 8);
        switch (op[0] % 11) {
        case 0: {
            const int32_t rc = p.GetLogoInfo();
            Check(rc == 1 || rc == -1, "logo table: a result other than 1 or -1");
            break;
        }
        case 1:
            p.m_HasScanner = p.CheckForScanner() ? 1 : 0;
            break;
        case 2: {
            const int32_t item = kDiagnostics[op[1] % std::size(kDiagnostics)] + (op[2] & 3);
            CallDirectIO(p, kDirectIORemoteDiagnostics, item, kValues[(op[2] >> 2) % std::size(kValues)],
                         (op[2] & 0x80) ? 4 : 64);
            break;
        }
        case 3: // read user data: the count is the low byte
            CallDirectIO(p, 2752, arg | (op[0] & 0xF0) << 12, "", (op[0] & 0x10) ? 8 : 257);
            break;
        case 4:
            CallDirectIO(p, 2739, arg, "user", 4);
            break;
        case 5:
            CallDirectIO(p, 2775, 0, "", (op[1] & 1) ? 8 : 128);
            break;
        case 6:
            CallDirectIO(p, 4049, 0, "", 16);
            break;
        case 7:
            CallDirectIO(p, 4050, 0, "", 16);
            break;
        case 8:
            (void)p.GetPrtStatus(0);
            break;
        case 9: { // every row of the statistics, its values read back from the printer
            char* text = static_cast<char*>(std::malloc(1));
            *text = 0;
            const int32_t rc = p.RetrieveTallies(&text, op[1] & 1);
            Check(fuzzprinter::Documented(rc), "statistics: an undocumented result");
            if (rc == OPOS_SUCCESS)
                Check(std::strstr(text, "</UPOSStat>") != nullptr, "statistics: a document without its end");
            std::free(text);
            break;
        }
        default:
            p.m_AsyncMode = op[1] & 1;
            p.m_bTorvanePlatform = (op[1] >> 1) & 1;
            break;
        }
    }
    return 0;
}
