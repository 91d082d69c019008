// Helpers of the barcode tests: a printer set up for barcodes without a port, and MakeBCcmd with
// its result and bytes.
#pragma once

#include "DevPrt/SO_PrinterDevice.h"
#include "tests/text/text_support.h"

#include <string>

namespace bctest {

using texttest::Bytes;

// A printer of `type` ready for barcodes: open, claimed, enabled, receipt selected, every symbology
// supported, MapMode dots, the receipt 576 dots wide, BarCodeRatio "5:2".
inline void SetUpForBarcodes(SO_PrinterDevice& p, int32_t type)
{
    texttest::SetUpForText(p, type);
    p.CapRecBarCode = 1;
    p.CapSlpBarCode = 1;
    p.m_bCode93 = p.m_bCode128 = p.m_bEAN128 = p.m_bPDF417 = 1;
    p.ReceiptModel().DotsHoriz = 576;
    p.SlipModel().DotsHoriz = 600;
    p.m_BarCodeRatio = 2;
    p.m_Code128Parse = 1;
    p.RotateSpecial = 0;
    p.m_merkRotate = 0;
}

struct Request {
    int32_t symbology = 101;
    std::string data;
    int32_t height = 50;
    int32_t width = 2;
    int32_t alignment = -1;
    int32_t textPosition = -11;
    int32_t station = kStationReceipt;
};

// MakeBCcmd's bytes in hexadecimal (as sim::Hex writes them); the result in *rc.
inline std::string Make(SO_PrinterDevice& p, const Request& r, int32_t* rc = nullptr)
{
    BarCodeRecord record;
    record.lSymbology = r.symbology;
    record.lHeight = r.height;
    record.lWidth = r.width;
    record.lAlign = r.alignment;
    record.lTextPos = r.textPosition;
    record.sData.assign(r.data.begin(), r.data.end());
    Bytes out;
    const int32_t result = p.MakeBCcmd(r.station, record, out);
    if (rc != nullptr)
        *rc = result;
    return sim::Hex(out);
}

inline std::string HexOf(const std::string& s)
{
    return sim::Hex(Bytes(s.begin(), s.end()));
}

} // namespace bctest
