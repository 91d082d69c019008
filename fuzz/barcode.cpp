// Barcode commands on arbitrary requests: data x symbology x printer type x width x height x MapMode x
// alignment x text position x configuration. The result is 0 or 106 (111 only for a Code 128 parse
// that runs out of memory), a refusal gives no bytes, and every command decodes whole as the printer
// type reads it. The "#R" parameter text is parsed from the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "DevPrt/SO_PrinterDevice.h"
#include "core/opos.h"
#include "fuzz/check.h"
#include "sim/commands.h"

namespace {

using fuzzcheck::Check;

constexpr int32_t kTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 43, 44};
constexpr int32_t kSymbologies[] = {101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 120, 123, 201, 204, 0x2000 + 605,
                                    605, 0x4000 + 605, 0x6000 + 611, 702, 0};
constexpr int32_t kAlignments[] = {-1, -2, -3, 0};
constexpr int32_t kTextPositions[] = {-11, -12, -13, 0};
constexpr int32_t kStarts[] = {0, 103, 104, 105, 106};

int16_t Signed16(const uint8_t* d)
{
    return static_cast<int16_t>(static_cast<uint16_t>(d[0] | (d[1] << 8)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 10)
        return 0;
    BarCodeRecord sequence;
    if (ParseBarCodeSequence(data, size, size, sequence))
        Check(sequence.sData.size() < size);

    SO_PrinterDevice p{nullptr};
    const int32_t type = kTypes[data[0] % std::size(kTypes)];
    p.m_myPrinter_type = type;
    p.State = OPOS_S_IDLE;
    p.Claimed = 1;
    p.DeviceEnabled = 1;
    p.CapRecPresent = p.CapSlpPresent = p.CapRecBarCode = p.CapSlpBarCode = 1;
    p.m_myStation = kStationReceipt;
    p.CharacterSet = (data[9] & 0x80) ? 932 : 437;
    p.m_Renderer.m_myRegCharSet = 437;
    p.MapMode = 1 + data[1] % 5;
    for (StationModel* m : {&p.ReceiptModel(), &p.SlipModel(), &p.JournalModel()}) {
        m->DotsHoriz = 576;
        m->DotWidth_Mm = m->DotHeight_Mm = 0.125;
        m->DotWidth1000th_inch = m->DotHeight1000th_inch = 4.9;
    }
    const uint8_t flags = data[8];
    p.m_bISZQ7X = flags & 1;
    p.m_Code128Parse = (flags >> 1) & 7;
    p.m_Code128DefaultStart = kStarts[(flags >> 4) % std::size(kStarts)];
    p.m_Code93ssSuppress = (flags >> 7) & 1;
    p.m_Code128CheckIncl = data[9] & 1;
    p.m_BarCodeRatio = (data[9] >> 1) % 3;
    p.m_QRBarcodeErrorCorrectionLevel = (data[9] >> 3) % 5;
    p.m_ZQ71EmulatingZQ72 = (data[9] >> 6) & 1;
    p.m_bCode93 = p.m_bCode128 = p.m_bEAN128 = p.m_bPDF417 = 1;

    BarCodeRecord r;
    r.lSymbology = kSymbologies[data[2] % std::size(kSymbologies)];
    r.lWidth = Signed16(data + 3);
    r.lHeight = Signed16(data + 5);
    r.lAlign = kAlignments[data[7] % std::size(kAlignments)];
    r.lTextPos = kTextPositions[(data[7] >> 2) % std::size(kTextPositions)];
    r.sData.assign(data + 10, data + size);
    // two calls, so that a group can open and close
    for (int call = 0; call < 2; ++call) {
        std::vector<uint8_t> out;
        const int32_t rc = p.MakeBCcmd(kStationReceipt, r, out);
        Check(rc == OPOS_SUCCESS || rc == OPOS_E_ILLEGAL || rc == OPOS_E_FAILURE);
        if (rc != OPOS_SUCCESS)
            Check(out.empty());
        for (const auto& item : sim::DecodeAll(out, sim::PrinterCommands(type)))
            Check(item.kind == sim::DecodedItem::Kind::Command || item.kind == sim::DecodedItem::Kind::Text);
        Check(p.m_merkRotate.load() == 0);
        r.lSymbology = kSymbologies[data[2] / std::size(kSymbologies) % std::size(kSymbologies)];
    }
    return 0;
}
