// The printer's DirectIO on arbitrary requests: the command (one the printer knows, or any number),
// the data, the text with its length and the buffer behind it, the downloads' file (written into the
// run's folder: the text names it, a BMP for the logo with percentage), the printer's answers.
// Input: [type][command][data: 4 bytes][flags][text length][text][file length: 2 bytes][file]
// [answers, as fuzz/fake_printer.h]. Flags: bit 0 AsyncMode, bit 1 the Torvane platform, bit 2 the
// slip as station, bit 3 a buffer of the text's length only, bit 4 Code 128.
// Every call answers a documented result and keeps within the buffer; a length handed back fits it.
#include "DevPrt/PrtDirectIO.h"
#include "fuzz/fake_printer.h"

#include <cstdio>
#include <string>

using fuzzprinter::Check;

namespace {

constexpr int32_t kCommands[] = {500,   28799, 2250,  2251,  2739,  2752,  2775,  4049,
                                 4050,  4096,  kDirectIORemoteDiagnostics, 16576, 16577, 16578, 20640, 20641,
                                 20642, 20643, kDirectIOCheckFlip, 0, -1, 1000};

uint32_t Le32(const uint8_t* d)
{
    return d[0] | (uint32_t{d[1]} << 8) | (uint32_t{d[2]} << 16) | (uint32_t{d[3]} << 24);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 10)
        return 0;
    auto& world = fuzzprinter::TheWorld("printer_directio");
    const int32_t type = fuzzprinter::kTypes[data[0] % std::size(fuzzprinter::kTypes)];
    const int32_t command = data[1] < 0xF0 ? kCommands[data[1] % std::size(kCommands)] : static_cast<int32_t>(Le32(data + 2));
    int32_t pData = static_cast<int32_t>(Le32(data + 2));
    const uint8_t flags = data[6];
    size_t at = 8;
    const size_t textLength = std::min<size_t>(data[7], size - at);
    std::string text(reinterpret_cast<const char*>(data + at), textLength);
    at += textLength;
    size_t fileLength = 0;
    if (at + 2 <= size) {
        fileLength = std::min<size_t>(data[at] | (data[at + 1] << 8), size - at - 2);
        at += 2;
    }
    const std::string file = fuzzrun::Folder("printer_directio") + "/download.bmp";
    if (command == 2250 || command == 2251 || command == 16577) {
        if (FILE* f = std::fopen(file.c_str(), "wb")) {
            std::fwrite(data + at, 1, fileLength, f);
            std::fclose(f);
        }
        // the downloads name the file; the logo with percentage names it before its numbers
        text = command == 16577 ? file + text : file;
    }
    at += fileLength;

    fuzzprinter::Printer printer(world, type, std::span<const uint8_t>(data + at, data + size));
    SO_PrinterDevice& p = printer.p;
    p.m_AsyncMode = flags & 1;
    p.m_bTorvanePlatform = (flags >> 1) & 1;
    p.m_myStation = (flags & 4) ? kStationSlip : kStationReceipt;
    p.m_bCode128 = (flags >> 4) & 1;

    std::string buffer = text;
    if (!(flags & 8))
        buffer.resize(std::max<size_t>(buffer.size(), 300), '\0');
    const int32_t room = static_cast<int32_t>(buffer.size());
    int32_t length = static_cast<int32_t>(text.size());
    const int32_t rc = p.DirectIO(command, &pData, buffer.empty() ? nullptr : buffer.data(), &length);
    Check(fuzzprinter::Documented(rc), "an undocumented result");
    Check(p.ResultCode.load() == rc, "ResultCode differs from the result");
    if (rc == OPOS_SUCCESS)
        Check(length >= 0 && length <= std::max(room, static_cast<int32_t>(text.size())), "a length beyond the buffer");
    std::remove(file.c_str());
    return 0;
}
