// A BMP image handed to PrintMemoryBitmap as an application's string, in every BinaryConversion
// mode, and the download image of the same bytes. The first byte chooses the conversion (0 none,
// 1 nibble, 2 decimal: the rest is then written as its characters), the second the width, the
// third the alignment and the printer type; the rest is the data. The printer collects its output
// in a transaction, so nothing leaves it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "DevPrt/BitmapDownload.h"
#include "DevPrt/SO_PrinterDevice.h"
#include "core/opos.h"
#include "fuzz/check.h"
#include "platform/bstr.h"

namespace {

using fuzzcheck::Check;

SO_PrinterDevice& Printer()
{
    static SO_PrinterDevice* printer = [] {
        auto* p = new SO_PrinterDevice(nullptr);
        p->State = OPOS_S_IDLE;
        p->Claimed = 1;
        p->DeviceEnabled = 1;
        p->CapRecPresent = 1;
        p->CapRecBitmap = 1;
        p->m_bRecBitmapSupported = 1;
        p->m_myStation = kStationReceipt;
        p->MapMode = 1;
        StationModel& r = p->ReceiptModel();
        r.DotsHoriz = 576;
        r.DotsPerPrinthead = 24;
        r.BitImageMode = 33;
        r.BasicPrinterUnitsPerDot = 1;
        r.CmdSetAbsStartPos = {0x1B, 0x24};
        return p;
    }();
    return *printer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size < 3 || size > 16384)
        return 0;
    const int32_t conversion = bytes[0] % 3;
    const int32_t width = bytes[1] < 16 ? PTR_BM_ASIS : 1 + (bytes[1] * 600) / 256;
    const int32_t alignment = static_cast<int32_t>(bytes[2] & 0x0F) - 4; // -4 to 11
    const int32_t type = (bytes[2] & 0x10) ? 11 : 1;
    const std::vector<uint8_t> data(bytes + 3, bytes + size);

    std::u16string text;
    if (conversion == 0) {
        text.assign(data.begin(), data.end());
    } else {
        // the bytes as the application writes them for the conversion
        for (uint8_t b : data) {
            if (conversion == 1) {
                text += static_cast<char16_t>(0x30 + (b >> 4));
                text += static_cast<char16_t>(0x30 + (b & 0x0F));
            } else {
                text += static_cast<char16_t>('0' + b / 100);
                text += static_cast<char16_t>('0' + b / 10 % 10);
                text += static_cast<char16_t>('0' + b % 10);
            }
        }
        if (!data.empty() && (data[0] & 1))
            text.back() = u'x'; // now and then data the conversion refuses
    }

    SO_PrinterDevice& p = Printer();
    p.m_myPrinter_type = type;
    p.BinaryConversion = conversion;
    p.m_myTransControl = 1;
    p.m_TransactionStation = kStationReceipt;
    plat::BSTR string = plat::BstrAlloc(text);
    const int32_t rc = p.PrintMemoryBitmap(kStationReceipt, string, 1, width, alignment);
    plat::BstrFree(string);
    Check(rc == OPOS_SUCCESS || rc == OPOS_E_ILLEGAL || rc == OPOS_E_FAILURE || rc == OPOS_E_EXTENDED);
    p.ClearOutputBuffers(true);

    CBitmapPicture picture;
    if (picture.Attach(data.data(), data.size()) == OPOS_SUCCESS) {
        std::vector<uint8_t> image;
        const DownloadImageResult r = PrepareDownloadImage(picture, width, {type, 576, nullptr}, image);
        Check(r.result != OPOS_SUCCESS || (image.size() > 4 && (r.colorTest == 1 || r.colorTest == 2)));
        Check(r.result == OPOS_SUCCESS || image.empty());
    }
    return 0;
}
