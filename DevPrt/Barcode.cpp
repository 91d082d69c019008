// Barcodes: PrintBarCode and its twin MakeBCcmd (a barcode inside print data, "ESC|#R"), QR codes,
// the "#R" parameter text and the group buffer. Both twins run one builder: the group bits, the data
// conversion, the Code 128 preparation, the device checks in their order, the unit conversion, then
// the command assembled from the sizing and data rules (DevPrt/BarcodeRules.h). PrintBarCode sends
// the command (or stores it for rotated printing, or adds it to its group); MakeBCcmd returns it.
//
// A refused barcode sends nothing and leaves the rotation state and the group buffer as it found
// them (a first-of-group barcode empties the group buffer before anything else, also when it then
// fails). Runs on the thread of the print call; the group buffer is under the rendering lock.
#include "DevPrt/SO_PrinterDevice.h"

#include "DevPrt/BarcodeRules.h"
#include "DevPrt/PrtHelpers.h"
#include "DevPrt/QrCode.h"
#include "DevPrt/code128_parse.h"
#include "comm/buffers.h"
#include "core/binary_convert.h"
#include "core/opos.h"
#include "core/trace.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>
#include <new>

namespace {

using barcode::Group;
using barcode::GroupOf;

// These two bits are ORed into the symbology number. Step 1 of BuildBarCode takes them out before
// it compares with kGroupMemberOffset, since 0x2000 alone is already above 501. Example: 0x2000 +
// 611 = 8803 means first of a group; without the bit 611 remains, and 611 - 501 = 110, the OPOS
// number of Code 128.
constexpr int32_t kGroupFirst = 0x2000;
constexpr int32_t kGroupLast = 0x4000;
// The comparison is strict: 502 and up is a member, 501 itself is taken as a plain symbology.
constexpr int32_t kGroupMemberOffset = 501;
constexpr int32_t kSlipBarCodeExtraMs = 5000;
constexpr int32_t kQrExtraMs = 250;

int32_t Clamp32(double v)
{
    // A dot size of 0 in a station model makes the division in BarCodeDots infinite. Casting
    // infinity or NaN to an integer is undefined in C++, so both become 0, and a height of 0 is
    // then refused by the range check in step 7.
    if (!std::isfinite(v))
        return 0;
    // The limits are applied while the value is still a double, because a cast of a double outside
    // the int32 range is undefined. Both limits are exact as doubles.
    return static_cast<int32_t>(std::clamp(std::trunc(v), static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

int32_t Clamp32(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// t(v × f) / d: the product truncated, then an integer division.
int32_t ScaleDiv(int32_t v, double f, int64_t d)
{
    // Both divisions round toward zero. Example: 720 twips at 203.2 dots per inch give 146304, and
    // 146304 / 1440 = 101.6 becomes 101 dots.
    const double p = std::trunc(static_cast<double>(v) * f);
    return Clamp32(static_cast<int64_t>(std::clamp(p, -9.0e18, 9.0e18)) / d);
}

// Maps the OPOS alignments left (-1), centre (-2) and right (-3) to the parameter of ESC a. Other
// values, also a positive distance from the left margin, give -1, which BuildBarCode and
// printQRbarcode test for and refuse.
int32_t AlignmentByte(int32_t alignment)
{
    return alignment == -1 ? 0 : alignment == -2 ? 1 : alignment == -3 ? 2 : -1;
}

void Append(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes)
{
    out.insert(out.end(), bytes);
}

} // namespace

// ---- "#R" parameter text

namespace {

// A decimal number with an optional minus sign at `p`, within 32 bits; false when none is there.
bool ReadNumber(const uint8_t* t, size_t end, size_t& p, int32_t& value)
{
    // `p` moves forward while reading and is not put back on failure; `value` is written on
    // success alone. ParseBarCodeSequence can live with that because it gives up at the first
    // failure.
    bool negative = false;
    if (p < end && t[p] == '-') {
        negative = true;
        ++p;
    }
    if (p >= end || t[p] < '0' || t[p] > '9')
        return false;
    int64_t v = 0;
    while (p < end && t[p] >= '0' && t[p] <= '9') {
        v = v * 10 + (t[p] - '0');
        // Testing after each digit keeps `v` small enough that the next multiplication by 10
        // cannot overflow 64 bits, however long the digit run is. One more than INT32_MAX is let
        // through here because -2147483648 is a valid number; the test after the sign is applied
        // refuses the positive 2147483648.
        if (v > int64_t{INT32_MAX} + 1)
            return false;
        ++p;
    }
    v = negative ? -v : v;
    if (v > INT32_MAX)
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

} // namespace

bool ParseBarCodeSequence(const uint8_t* text, size_t length, size_t announced, BarCodeRecord& record)
{
    // The length test has to come before text[length - 1] is read. The last byte decides where the
    // data ends, so the data itself may contain "e" or be empty.
    if (text == nullptr || length <= 1 || length != announced || text[length - 1] != 'e')
        return false;
    const size_t end = length - 1; // the "e"
    // Parsing fills a local record, so the caller's record keeps its old content when the text
    // turns out to be malformed halfway.
    BarCodeRecord r;
    size_t p = 0;
    // The order of this table is the required order of the fields, and none may be left out.
    // Example: "s110h50w2a-2t-13d123e" gives symbology 110, height 50, width 2, alignment -2, text
    // position -13 and the three data bytes "123".
    const std::pair<char, int32_t*> fields[] = {
        {'s', &r.lSymbology}, {'h', &r.lHeight}, {'w', &r.lWidth}, {'a', &r.lAlign}, {'t', &r.lTextPos}};
    for (const auto& [letter, target] : fields) {
        if (p >= end || text[p] != static_cast<uint8_t>(letter))
            return false;
        ++p;
        if (!ReadNumber(text, end, p, *target))
            return false;
    }
    if (p >= end || text[p] != 'd')
        return false;
    r.sData.assign(text + p + 1, text + end);
    record = std::move(r);
    return true;
}

// ---- group buffer

void CBarCodeInfo::BeginBarCodeGroup()
{
    // Appends without clearing first. BuildBarCode emptied the buffer in step 1 when it saw the
    // first-of-group bit, so the opening bytes land at the start.
    Append(m_buffer, {0x1D, 0x6B, 0xFF, 0x01});
}

void CBarCodeInfo::AddBarCode(const std::vector<uint8_t>& command)
{
    m_buffer.insert(m_buffer.end(), command.begin(), command.end());
}

// Copies and leaves the buffer as it is; the callers clear it right after, otherwise IsOpen would
// go on reporting an open group. The closing bytes also set the alignment back to left, which the
// members leave out of their own commands.
void CBarCodeInfo::GetBarCodeCommand(std::vector<uint8_t>& out) const
{
    out = m_buffer;
    Append(out, {0x1D, 0x6B, 0xFF, 0x00, 0x1B, 0x61, 0x00});
}

// ---- the builder

// One barcode request of either twin and what the builder made of it.
struct SO_PrinterDevice::BarCodeCall {
    bool make = false; // MakeBCcmd
    int32_t station = 0;
    // Points at the caller's bytes without owning them, so they have to outlive the call object.
    // The QR path reads them again after BuildBarCode has returned.
    const char* data = "";
    int32_t length = 0;
    int32_t symbology = 0, height = 0, width = 0, alignment = 0, textPosition = 0;
    // results
    std::vector<uint8_t> command;
    // Filled in before the result is tested, so it is valid after a refused conversion too.
    // MakeBCcmd writes it back to ResultCode at its end.
    int32_t conversionResult = 0;
    bool qr = false;     // a QR code: printQRbarcode makes it
    bool member = false; // a group member (command: its part of the group)
    bool last = false;   // it ends the group
};

// Converts height and width to dots by MapMode: 1 dots, 2 twips (1440 per inch), 3 thousandths of
// an inch, 4 hundredths of a millimetre. Another mode returns OPOS_E_ILLEGAL and leaves H and W
// untouched. The results are not range checked here; BuildBarCode tests H later.
int32_t SO_PrinterDevice::BarCodeDots(int32_t h, int32_t w, int32_t& H, int32_t& W) const
{
    const int32_t type = m_myPrinter_type;
    const int32_t mode = MapMode.load();
    const Group g = GroupOf(type);
    if (mode < 1 || mode > 4)
        return OPOS_E_ILLEGAL;
    // Types with a journal take their dot sizes from a station model, picked by the station now
    // selected (m_myStation) and not by the station of the request. The other types use the fixed
    // densities further down.
    if (PrinterTypeHas(type, PrinterCap::kJournal)) {
        const int32_t station = m_myStation.load();
        const StationModel& m = station == kStationSlip      ? m_StationModel[kModelSlip]
                                : station == kStationReceipt ? m_StationModel[kModelReceipt]
                                                             : m_StationModel[kModelJournal];
        switch (mode) {
        case 1: H = h; W = w; break;
        case 2:
            // The dot size is in thousandths of an inch, and one of those is 1.44 twips. Example:
            // a dot of 5 gives 7.2 twips, so 730 twips make 101.4, truncated to 101 dots.
            H = Clamp32(h / (m.DotHeight1000th_inch * 1.44));
            W = Clamp32(w / (m.DotWidth1000th_inch * 1.44));
            break;
        case 3:
            H = Clamp32(h / m.DotHeight1000th_inch);
            W = Clamp32(w / m.DotWidth1000th_inch);
            break;
        default:
            // Dividing by 100 turns the value into millimetres. Example: 1000 is 10 mm, and with
            // dots of 0.125 mm that makes 80 dots.
            H = Clamp32((h / 100.0) / m.DotHeight_Mm);
            W = Clamp32((w / 100.0) / m.DotWidth_Mm);
            break;
        }
        return OPOS_SUCCESS;
    }
    // 203.2 dots per inch are 8 dots per millimetre and 152.4 are 6. Group C types are denser
    // across than down, so height and width need separate factors.
    const double vf = PrinterTypeHas(type, PrinterCap::kReceipt203Forms) ? 203.2 : 152.4;
    const double hf = PrinterTypeHas(type, PrinterCap::kReceipt203Forms) ? 203.2 : g == Group::C ? 203.4 : 152.4;
    switch (mode) {
    case 1:
        // In dot mode a group C height is scaled by 6/8 for the coarser vertical density: 100
        // becomes 75. The product is formed in 64 bits since h * 6 can exceed 32.
        H = g == Group::C ? Clamp32(int64_t{h} * 6 / 8) : h;
        W = w;
        break;
    case 2:
        H = ScaleDiv(h, vf, 1440);
        W = ScaleDiv(w, hf, 1440);
        break;
    case 3:
        H = ScaleDiv(h, vf, 1000);
        W = ScaleDiv(w, hf, 1000);
        break;
    default:
        H = Clamp32(int64_t{h} * (PrinterTypeHas(type, PrinterCap::kReceipt203Forms) ? 8 : 6) / 100);
        W = Clamp32(int64_t{w} * (PrinterTypeHas(type, PrinterCap::kReceipt203Forms) || g == Group::C ? 8 : 6) / 100);
        break;
    }
    return OPOS_SUCCESS;
}

// Both callers hold the rendering lock around this call. On success the result is one of two
// kinds: `qr` set with an empty command, or a finished command with `member` and `last` telling
// the caller what to do with it. Nothing is sent from here.
int32_t SO_PrinterDevice::BuildBarCode(BarCodeCall& c)
{
    COposTrace* tr = Tr();
    const char* who = c.make ? "MakeBCcmd" : "PrintBarCode";
    // Step 7 may switch m_merkRotate on for this one barcode, and several checks come after that.
    // Example: RotateSpecial 257 sets it to 1, then a height of 300 dots is refused; restoring the
    // saved 0 keeps the next print from being treated as rotated.
    const int32_t savedRotate = m_merkRotate.load();
    auto refuse = [&](int32_t result, const char* text) {
        m_merkRotate = savedRotate;
        c.command.clear();
        if (text != nullptr)
            Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : %s: %s\n", __LINE__, who, text);
        return result;
    };
    int32_t sym = c.symbology;

    // 1. group bits
    bool member = false, first = false, last = false;
    // Group bits are read for these models alone. Elsewhere the symbology goes on unchanged, so a
    // number with such bits meets the ordinary symbology rules.
    if (m_bISZQ7X) {
        first = (sym & kGroupFirst) != 0;
        last = (sym & kGroupLast) != 0;
        sym &= ~(kGroupFirst | kGroupLast);
        if (sym > kGroupMemberOffset) {
            sym -= kGroupMemberOffset;
            member = true;
        }
        if (first)
            m_Renderer.m_BarCodeGroup.ClearBarCode();
    }

    // 2. data conversion
    const char* conv = nullptr;
    int32_t convLength = 0;
    std::unique_ptr<char[]> owned;
    // `conv` is read until step 4 copies the bytes into `data`, so `owned`, which can hold the
    // converted bytes, has to stay in scope until then.
    const int32_t convResult = BinaryConvert(&conv, &convLength, c.data, c.length, &owned, BinaryConversion);
    ResultCode = convResult;
    c.conversionResult = convResult;
    if (convResult != OPOS_SUCCESS) {
        Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : %s:BinaryConversion - Data Invalid-\n", __LINE__, who);
        return refuse(convResult, nullptr);
    }

    // 3. QR codes go their own way, with the data as the application passed it (the caller sends them
    // outside the rendering lock); a printer that is closed, not claimed or not enabled prints none
    if (sym == PTR_BCS_QRCODE) {
        if (const int32_t rc = RefuseUnusable(who); rc != OPOS_SUCCESS)
            return refuse(rc, nullptr);
        c.qr = true;
        return OPOS_SUCCESS;
    }

    // 4. Code 128 preparation
    std::vector<uint8_t> data(reinterpret_cast<const uint8_t*>(conv),
                              reinterpret_cast<const uint8_t*>(conv) + std::max(convLength, 0));
    // A default start of 106 is a mode and not a start byte: it selects AutoParseCode128 and is
    // also passed to the data rules and the choice of the command byte. Therefore it is excluded
    // from the prepending below.
    const bool start106 = m_Code128DefaultStart == 106;
    if (sym == PTR_BCS_Code128 || sym == PTR_BCS_Code128_Parsed) {
        const uint8_t* in = data.data();
        int32_t n = static_cast<int32_t>(data.size());
        // Declared outside the try block because `in` can point into one of these buffers until
        // data.assign has copied the bytes.
        std::vector<uint8_t> prepended, parsed;
        try {
            if (sym == PTR_BCS_Code128 && m_Code128DefaultStart != 0 && !start106)
                Code128Parse::PrependByte(static_cast<uint8_t>(m_Code128DefaultStart & 0xFF), in, n, prepended);
        } catch (const std::bad_alloc&) {
            return refuse(OPOS_E_FAILURE, "- Data Invalid- exit");
        }
        Code128Parse parser(sym, static_cast<uint32_t>(m_Code128Parse), tr);
        const int32_t rc = start106 ? parser.AutoParseCode128(in, n, parsed) : parser.Parse(in, n, parsed);
        if (rc != OPOS_SUCCESS)
            return refuse(rc, "PrintBarCode:ParseCode128 - Data Invalid-");
        data.assign(in, in + std::max(n, 0));
        // From here on the parsed form counts as plain Code 128, so the capability test, module
        // count, length limit and command byte need to know one symbology number only.
        sym = PTR_BCS_Code128;
    }

    // 5. device checks, in their order
    if (const int32_t rc = RefuseUnusable(who); rc != OPOS_SUCCESS)
        return refuse(rc, nullptr);
    // With transaction control on, the station check is skipped here, and so are the cover and
    // paper checks below.
    const bool trans = m_myTransControl.load() != 0;
    if (!trans) {
        if (const int32_t rc = CheckStation(c.station); rc != OPOS_SUCCESS)
            return refuse(rc, "CheckStation failed");
    }
    if (m_myBegInsertion.load() || m_myBegRemoval.load())
        return refuse(OPOS_E_ILLEGAL, "BeginInsertion or BeginRemoval Mode");
    const bool rotationAllowed = BarCodeRotationOn();
    const bool store = RotationStoreOn();
    // A nonzero m_merkRotate means that rotation is already on before this barcode. That is
    // accepted only when barcode rotation is allowed.
    if (m_merkRotate.load() != 0 && !rotationAllowed) {
        Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : %s: cannot print BarCode in Rotate Print Mode rot=%ld, allow=%ld\n",
              __LINE__, who, static_cast<long>(m_merkRotate.load()), static_cast<long>(rotationAllowed));
        return refuse(OPOS_E_ILLEGAL, nullptr);
    }
    const int32_t special = RotateSpecial.load();
    const int32_t type = m_myPrinter_type;
    const bool slipSelected = m_myStation.load() == kStationSlip;
    // Values 257 and 258 are the OPOS rotations by 90 degrees right and left. They are refused
    // while the slip is selected; 259, upside down, passes this test.
    if (slipSelected && (special == 257 || special == 258))
        return refuse(OPOS_E_ILLEGAL, "RotateSpecial on the slip");
    if ((sym == PTR_BCS_Code93 && !m_bCode93) || (sym == PTR_BCS_Code128 && !m_bCode128) ||
        (sym == PTR_BCS_EAN128 && !m_bEAN128) ||
        (sym == PTR_BCS_PDF417 && (!m_bPDF417 || (slipSelected && PrinterTypeHas(type, PrinterCap::kNoSlipPdf417)))))
        return refuse(OPOS_E_ILLEGAL, "Requested symbology not supported");
    // OPOS_E_EXTENDED tells the application to read ResultCodeExtended, so the detail has to be
    // stored before the refusal is returned.
    auto extended = [&](int32_t code) {
        ResultCodeExtended = code;
        return refuse(OPOS_E_EXTENDED, "cover or paper");
    };
    const bool async = m_AsyncMode.load() != 0;
    if (!c.make) {
        if (c.station != kStationReceipt && c.station != kStationSlip)
            return refuse(OPOS_E_ILLEGAL, "Station does not support barcodes");
        // Cover and paper are tested for synchronous printing alone. In page mode an empty slip
        // station does not refuse the barcode.
        if (!async && !trans) {
            if (m_CoverOpen.load())
                return extended(OPOS_EPTR_COVER_OPEN);
            if (c.station == kStationReceipt && m_RecEmpty.load())
                return extended(OPOS_EPTR_REC_EMPTY);
            if (c.station == kStationSlip && m_SlpEmpty.load() && !m_myPageModeControl.load())
                return extended(OPOS_EPTR_SLP_EMPTY);
        }
    } else {
        // For a request on the receipt either capability is enough, while the slip needs its own.
        // Other stations are refused.
        const bool ok = c.station == kStationReceipt ? (CapRecBarCode.load() || CapSlpBarCode.load())
                        : c.station == kStationSlip  ? CapSlpBarCode.load() != 0
                                                     : false;
        if (!ok)
            return refuse(OPOS_E_ILLEGAL, "Station does not support barcodes");
        if (!async && !trans) {
            if (m_CoverOpen.load())
                return extended(OPOS_EPTR_COVER_OPEN);
            if (m_RecEmpty.load())
                return extended(OPOS_EPTR_REC_EMPTY);
        } else if (async && m_myOfflineFlag.load()) {
            return refuse(OPOS_E_OFFLINE, "offline");
        }
    }
    if (c.width == 0)
        return refuse(OPOS_E_ILLEGAL, "Width=0");
    if (c.width < 0) // a negative width would size a negative symbol and send a module width of 0 or less
        return refuse(OPOS_E_ILLEGAL, "Parameter:Width or Height");

    // 6. unit conversion
    int32_t H = 0, W = 0;
    if (BarCodeDots(c.height, c.width, H, W) != OPOS_SUCCESS)
        return refuse(OPOS_E_ILLEGAL, "Parameter:Width or Height");

    // 7. the command
    std::vector<uint8_t>& cmd = c.command;
    cmd.clear();
    const int32_t align = AlignmentByte(c.alignment);
    if (align < 0)
        return refuse(OPOS_E_ILLEGAL, "Parameter:Alignment");
    Append(cmd, {0x1B, 0x61, static_cast<uint8_t>(align)});
    // Turns RotateSpecial into a rotation for this single barcode, and only when no rotation is on
    // yet. The states 1, 2 and 4 are bits that the end of this method tests to choose the closing
    // sequence. Example without the store: 257 sends 1B 56 01 before the symbol, then 0A 1B 56 00
    // after it, and the state returns to 0.
    if (GroupOf(type) == Group::C && m_merkRotate.load() == 0) {
        Trace(tr, T_Dev_prt, 500, " Dev_Ptr        [%9d] : hasFlashCommands: Rotation=%ld\n", __LINE__,
              static_cast<long>(special));
        if (special == 257) {
            m_merkRotate = 1;
            if (!store)
                Append(cmd, {0x1B, 0x56, 0x01});
        } else if (special == 258) {
            m_merkRotate = 4;
            if (!store)
                Append(cmd, {0x1B, 0x12});
        } else if (special == 259) {
            m_merkRotate = 2;
            Append(cmd, {0x1B, 0x7B, 0x01});
        }
    }
    double ratio = 2.0;
    // The wide-to-narrow ratio sent with GS g must be the one ModuleCount reckons with, or the
    // computed width would not match the printed symbol. The codes are not in order of size: 0 is
    // 2.0, 1 is 3.0 and 2 is 2.5. Another setting sends nothing and counts with 2.0.
    if (PrinterTypeHas(type, PrinterCap::kReceipt203Forms)) {
        if (m_BarCodeRatio == 0)
            Append(cmd, {0x1D, 0x67, 0x00});
        else if (m_BarCodeRatio == 1) {
            Append(cmd, {0x1D, 0x67, 0x01});
            ratio = 3.0;
        } else if (m_BarCodeRatio == 2) {
            Append(cmd, {0x1D, 0x67, 0x02});
            ratio = 2.5;
        }
    }
    barcode::Verdict verdict;
    // Returns the width of the symbol in modules; whether the data can be encoded at all is
    // reported through `verdict`, so the count means something only after the test below.
    const int32_t modules = barcode::ModuleCount(sym, data, ratio, verdict);
    if (!verdict.ok()) {
        Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : %s: Symbology=%d\n", __LINE__, who, sym);
        return refuse(verdict.result, verdict.trace);
    }
    const bool oldReceipt = OlderReceiptForms(type, m_ZQ71EmulatingZQ72, m_ZQ68EmulatingZQ62);
    // Gets the width twice: W in dots and c.width in the application's units.
    const barcode::Sizing size = barcode::SizeSymbol(sym, modules, data.size(), W, c.width, type, oldReceipt);
    Trace(tr, T_Dev_prt, 500, " Dev_Ptr        [%9d] : finished symbology test Pixels_Per_Module=%d\n", __LINE__,
          size.pixels);
    barcode::LimitInput li;
    li.symbology = sym;
    li.printerType = type;
    li.moduleWidth = size.moduleWidth;
    li.ratioCode = m_BarCodeRatio;
    li.textPosition = c.textPosition;
    li.receiptSelected = m_myStation.load() == kStationReceipt;
    li.code128CheckIncl = m_Code128CheckIncl == 1;
    // DirectIO 20643 lifts the printer's length limit
    const int32_t limit = m_BarcodeLengthOption.load() != 0 ? barcode::kNoLengthLimit : barcode::LengthLimit(li);
    // The module width is one byte. Capping at 255 keeps 256 from wrapping to 0.
    Append(cmd, {0x1D, 0x77, static_cast<uint8_t>(std::min(size.moduleWidth, 255))});
    // The height is one byte as well but is refused and not capped. Small values fail too: 1 twip
    // at 203.2 dots per inch converts to 0 dots.
    if (H < 1 || H > 255) {
        Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : Height failure: %d returning ILLEGAL\n", __LINE__, H);
        return refuse(OPOS_E_ILLEGAL, nullptr);
    }
    Append(cmd, {0x1D, 0x68, static_cast<uint8_t>(H)});

    // the human-readable text: the printer's, or a line the service prints itself
    const int32_t pos = c.textPosition;
    int32_t posByte = pos == PTR_BC_TEXT_NONE ? 0 : pos == PTR_BC_TEXT_ABOVE ? 1 : pos == PTR_BC_TEXT_BELOW ? 2 : -1;
    if (posByte < 0)
        return refuse(OPOS_E_ILLEGAL, "Parameter:TextPosition");
    const bool code128 = sym == PTR_BCS_Code128 || sym == PTR_BCS_EAN128;
    // 0x69 is 105, the start code of Code 128 set C. After it a data byte holds a pair of digits
    // as a number from 0 to 99, which is what the text line below relies on.
    const bool setC = !data.empty() && data[0] == 0x69;
    // The service prints the text itself in three cases, and in none of them when no text was
    // asked for: long set C data at narrow width on older receipt models, exactly 24 bytes of it
    // on group C, or Code 93 with its suppress option set.
    const bool serviceText = posByte != 0 &&
                             ((oldReceipt && code128 && data.size() > 11 && setC && W <= 2) ||
                              (GroupOf(type) == Group::C && code128 && data.size() == 24 && setC && W <= 2) ||
                              (m_Code93ssSuppress == 1 && sym == PTR_BCS_Code93));
    const bool itfCase = PrinterTypeHas(type, PrinterCap::kReceipt203Forms) && sym == PTR_BCS_ITF && W <= 2 && posByte != 0;
    const size_t n = data.size();
    std::vector<uint8_t> charSet;
    // The text line switches the code page with 1B 74 00. These bytes bring back the application's
    // character set afterwards; without them the following print data would use the wrong
    // characters.
    if (serviceText || itfCase)
        ChangeCharacterSet(CharacterSet.load(), type, charSet, m_bISZQ7X != 0);
    std::vector<uint8_t> textLine;
    if (serviceText) {
        // Turns the printer's own text off, so that the text does not appear twice. It has to
        // happen before the GS H command is built from posByte further down.
        posByte = 0;
        const uint8_t lineAlign = m_Code93ssSuppress == 1 ? static_cast<uint8_t>(align) : 1;
        Append(textLine, {0x1B, 0x21, 0x01, 0x1B, 0x61, lineAlign, 0x1B, 0x74, 0x00});
        if (m_Code93ssSuppress == 1) {
            const size_t lead = align == 0 ? 6 : align == 1 ? 2 : 0;
            textLine.insert(textLine.end(), lead, ' ');
            // the symbol keeps the data; the line shows a control byte (HT..CR pass the character
            // check) as a blank, so that it never reaches the printer as a command
            // (fuzz/corpus/barcode/code93-control-byte-in-text-line)
            std::transform(c.data, c.data + std::max(c.length, 0), std::back_inserter(textLine),
                           [](char ch) {
                               const auto b = static_cast<uint8_t>(ch);
                               return b < 0x20 || b == 0x7F ? static_cast<uint8_t>(' ') : b;
                           });
            if (align == 2)
                textLine.insert(textLine.end(), 3, ' ');
        } else {
            // Starts at 1 to leave out the start code. Example: the bytes 105, 12, 7 become
            // "1207"; the tens digit is written even when it is 0.
            for (size_t i = 1; i < n; ++i) {
                textLine.push_back(static_cast<uint8_t>(data[i] / 10 + 0x30));
                textLine.push_back(static_cast<uint8_t>(data[i] % 10 + 0x30));
            }
        }
        Append(textLine, {0x0A, 0x1B, 0x21, 0x00});
        textLine.insert(textLine.end(), charSet.begin(), charSet.end());
    } else if (itfCase && (n == 34 || (n == 33 && posByte == 2))) {
        if (n == 34)
            posByte = 0;
        Append(textLine, {0x1B, 0x61, 0x01, 0x1B, 0x74, 0x00});
        if (posByte == 0 && pos == PTR_BC_TEXT_ABOVE) {
            textLine.insert(textLine.end(), data.begin() + 1, data.end());
        } else {
            if (n % 2 == 1)
                textLine.push_back('0');
            textLine.insert(textLine.end(), data.begin() + 1, data.end());
        }
        Append(textLine, {0x0A, 0x1B, 0x21, 0x00});
        textLine.insert(textLine.end(), charSet.begin(), charSet.end());
    }
    // The position is judged by what the application asked for, because posByte may have been set
    // to 0 by now.
    const bool textAbove = !textLine.empty() && pos == PTR_BC_TEXT_ABOVE;
    Append(cmd, {0x1D, 0x48, static_cast<uint8_t>(posByte)});
    if (textAbove) {
        cmd.insert(cmd.end(), textLine.begin(), textLine.end());
        // The text line set its own alignment, so the symbol's alignment has to be sent again
        // before the symbol.
        Append(cmd, {0x1B, 0x61, static_cast<uint8_t>(align)});
    }

    // data rules
    barcode::DataInput di;
    di.symbology = sym;
    di.printerType = type;
    di.limit = limit;
    di.symbolWidth = size.symbolWidth;
    // The line width comes from the station of the request, unlike receiptSelected above, which
    // looks at the selected station.
    const StationModel& callModel = c.station == kStationSlip      ? m_StationModel[kModelSlip]
                                    : c.station == kStationJournal ? m_StationModel[kModelJournal]
                                                                   : m_StationModel[kModelReceipt];
    di.lineWidthDots = callModel.DotsHoriz;
    di.code128CheckIncl = m_Code128CheckIncl == 1;
    di.defaultStart106 = start106;
    barcode::DataOutput form;
    // Checks the data against the limit and the line width and fills `form` with the bytes to
    // send. Those may differ from `data`, so the length byte and the command below use form.send.
    verdict = barcode::CheckData(di, data, form);
    if (!verdict.ok())
        return refuse(verdict.result, verdict.trace);
    if (PrinterTypeHas(type, PrinterCap::kReceipt203Forms) && code128)
        Trace(tr, T_Dev_prt, 500, " Dev_Ptr        [%9d] : %s: Code128_Flag == TRUE\n", __LINE__, who);
    const int32_t m = barcode::CommandByte(sym, start106);
    if (barcode::HasLengthByte(m) && form.send.size() > 255) // the length byte would wrap
        return refuse(OPOS_E_ILLEGAL, "Parameter:ToomanyCharacters");
    if (form.checkDigitOn)
        Append(cmd, {0x1D, 0x63, 0x01});

    // group mode
    if (member) {
        if (sym == PTR_BCS_PDF417)
            return refuse(OPOS_E_ILLEGAL, "Parameter:Symbology");
        // What `cmd` holds so far are the settings: alignment, ratio, module width, height and
        // text position. Of a group only the first member's settings go into the buffer; those of
        // later members are checked and then dropped by the clear below. No refusal comes after
        // this point, so a refused barcode does not open a group.
        if (first) {
            m_Renderer.m_BarCodeGroup.BeginBarCodeGroup();
            m_Renderer.m_BarCodeGroup.AddBarCode(cmd);
            Trace(tr, T_Dev_prt, 500, " Dev_Ptr        [%9d] : Length of temp=%d\n", __LINE__, static_cast<int>(cmd.size()));
            TraceHexData("Initial T_String", cmd.data(), cmd.size(), tr);
        } else if (!m_Renderer.m_BarCodeGroup.IsOpen()) {
            // a member without its first would send a group it does not belong to
            return refuse(OPOS_E_ILLEGAL, "group member without an open group");
        }
        cmd.clear();
    }
    Append(cmd, {0x1D, 0x6B, static_cast<uint8_t>(m)});
    // The command has two forms, with and without a length byte in front of the data. The zero
    // byte appended after the data ends it in the form without a length.
    if (barcode::HasLengthByte(m))
        cmd.push_back(static_cast<uint8_t>(form.send.size()));
    cmd.insert(cmd.end(), form.send.begin(), form.send.end());
    cmd.push_back(0x00);
    if (!textLine.empty() && !textAbove)
        cmd.insert(cmd.end(), textLine.begin(), textLine.end());
    // Back to left alignment for whatever prints next. A member leaves this out because
    // GetBarCodeCommand adds it once at the end of the group.
    if (!member)
        Append(cmd, {0x1B, 0x61, 0x00});
    // Also reached when rotation was on before the call, so without the store one barcode ends
    // that rotation too. The line feed goes in front of the closing sequences. With the store on,
    // the state is kept and no closing sequence is added.
    if (const int32_t state = m_merkRotate.load(); state != 0) {
        cmd.push_back(0x0A);
        if (!store) {
            if (state & 1)
                Append(cmd, {0x1B, 0x56, 0x00});
            if (state & 2)
                Append(cmd, {0x1B, 0x7B, 0x00});
            if (state & 4)
                Append(cmd, {0x1B, 0x12, 0x10});
            m_merkRotate = 0;
        }
    }
    c.member = member;
    c.last = last;
    return OPOS_SUCCESS;
}

// Builds under the rendering lock, releases it, then takes it again to store the command or update
// the group. The lock is free during SendRouter, so rendering does not wait for the printer.
int32_t SO_PrinterDevice::PrintBarCode(int32_t station, const char* data, int32_t length, int32_t symbology,
                                       int32_t height, int32_t width, int32_t alignment, int32_t textPosition)
{
    COposTrace* tr = Tr();
    Trace(tr, T_Dev_prt, 100,
          "+Dev_Ptr        [%9d] : PrintBarCode: Station=%ld Symbology=%ld Height=%ld Width=%ld Alignment=%ld "
          "TextPosition=%ld Length=%ld\n",
          __LINE__, station, symbology, height, width, alignment, textPosition, length);
    if (TraceLevelWanted(tr, 500) && data != nullptr && length > 0)
        TraceHexData("PrintBarCode", reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length), tr);
    BarCodeCall call;
    call.station = station;
    // A null pointer becomes an empty string with length 0 and a negative length becomes 0, so the
    // builder gets a valid pointer and a length that is not negative.
    call.data = data != nullptr ? data : "";
    call.length = data != nullptr ? std::max(length, 0) : 0;
    call.symbology = symbology;
    call.height = height;
    call.width = width;
    call.alignment = alignment;
    call.textPosition = textPosition;
    int32_t result;
    {
        CCritSecLock lock(&m_Renderer.m_RenderLock, __func__, __LINE__);
        result = BuildBarCode(call);
    }
    // Passes the data and sizes as the application gave them, not the converted bytes, because
    // printQRbarcode does its own unit conversion.
    if (result == OPOS_SUCCESS && call.qr)
        return Answer(printQRbarcode(station, reinterpret_cast<const uint8_t*>(call.data), call.length, height, width,
                                     alignment, textPosition, false, nullptr));
    if (result != OPOS_SUCCESS) {
        Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : PrintBarCode ResultCode=%ld\n", __LINE__, result);
        return Answer(result);
    }
    const int32_t type = m_myPrinter_type;
    const bool slipBarCode = m_myStation.load() == kStationSlip && PrinterTypeHas(type, PrinterCap::kSlipBarCodes);
    const int32_t extra = slipBarCode ? kSlipBarCodeExtraMs : 0;
    std::vector<uint8_t> out;
    {
        CCritSecLock lock(&m_Renderer.m_RenderLock, __func__, __LINE__);
        // The store has priority over the group: the command becomes a line of the rotated page
        // and success is answered with nothing sent.
        if (RotationStoreOn()) {
            StoreBarCodeLine(call.command, width);
            Trace(tr, T_Dev_prt, 500, " Dev_Ptr        [%9d] : PrintBarcode: m_myRotatePrintStore.Add\n", __LINE__);
            return Answer(OPOS_SUCCESS);
        }
        // Members before the last answer success without sending. Example with three: the first
        // has opened the buffer with 1D 6B FF 01 and its settings, each adds its own symbol
        // command, and the third sends everything in one piece, closed by 1D 6B FF 00.
        if (call.member) {
            m_Renderer.m_BarCodeGroup.AddBarCode(call.command);
            if (!call.last) {
                Trace(tr, T_Dev_prt, 500, " Dev_Ptr        [%9d] : PrintBarCode: isStop==false\n", __LINE__);
                return Answer(OPOS_SUCCESS);
            }
            m_Renderer.m_BarCodeGroup.GetBarCodeCommand(out);
            // Closes the group, so that a later member without a first is refused by the builder.
            m_Renderer.m_BarCodeGroup.ClearBarCode();
        } else {
            out = std::move(call.command);
        }
    }
    TraceHexData("PrintBarCode", out.data(), out.size(), tr);
    result = SendRouter(station, extra, true, std::move(out));
    Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : PrintBarCode ResultCode=%ld\n", __LINE__, result);
    return Answer(result);
}

// Returns the command for the caller to place in its print data. `out` is emptied first and filled
// on success, but success can leave it empty: a group member before the last adds to the buffer
// and has nothing to return yet.
int32_t SO_PrinterDevice::MakeBCcmd(int32_t station, const BarCodeRecord& record, std::vector<uint8_t>& out)
{
    out.clear();
    BarCodeCall call;
    call.make = true;
    call.station = station;
    call.data = reinterpret_cast<const char*>(record.sData.data());
    call.length = static_cast<int32_t>(std::min<size_t>(record.sData.size(), INT32_MAX));
    call.symbology = record.lSymbology;
    call.height = record.lHeight;
    call.width = record.lWidth;
    call.alignment = record.lAlign;
    call.textPosition = record.lTextPos;
    // Held to the end of the method, also across the QR call, which differs from PrintBarCode.
    // With makeOnly set, that call does not reach SendRouter.
    CCritSecLock lock(&m_Renderer.m_RenderLock, __func__, __LINE__);
    int32_t result = BuildBarCode(call);
    if (result == OPOS_SUCCESS && call.qr)
        result = printQRbarcode(station, reinterpret_cast<const uint8_t*>(call.data), call.length, call.height,
                                call.width, call.alignment, call.textPosition, true, &call.command);
    else if (result == OPOS_SUCCESS && call.member) {
        m_Renderer.m_BarCodeGroup.AddBarCode(call.command);
        // The member's bytes are in the group buffer now. Leaving them here as well would print
        // that symbol a second time.
        call.command.clear();
        if (call.last) {
            m_Renderer.m_BarCodeGroup.GetBarCodeCommand(call.command);
            m_Renderer.m_BarCodeGroup.ClearBarCode();
        }
    }
    if (result == OPOS_SUCCESS)
        out = std::move(call.command);
    // ResultCode holds the data conversion's result only (CheckStation leaves its own there)
    ResultCode = call.conversionResult;
    Trace(Tr(), T_Dev_prt, 100, "-Dev_Ptr        [%9d] : MakeBCcmd ret=%ld\n", __LINE__, result);
    return result;
}

// Both callers hold the rendering lock. The string is built from a range and not from a C string,
// because commands contain zero bytes that would cut it short.
void SO_PrinterDevice::StoreBarCodeLine(const std::vector<uint8_t>& command, int32_t width)
{
    CAttributeText text;
    text.AppendString(std::string(command.begin(), command.end()));
    text.isBCLine = true;
    text.bcWidth = BarCodeLineWidth(width);
    m_Renderer.m_myRotatePrintStore.AddToCurrentLine(text, 0, text.Length(), true);
}

// ---- QR codes

int32_t SO_PrinterDevice::printQRbarcode(int32_t station, const uint8_t* data, int32_t length, int32_t height,
                                         int32_t width, int32_t alignment, int32_t textPosition, bool makeOnly,
                                         std::vector<uint8_t>* out)
{
    // Checks the model, station, text position, data and size in turn, builds the command, then
    // stores it, returns it or sends it. Each exit goes through `done`, which traces the result
    // and passes it on.
    COposTrace* tr = Tr();
    const int32_t type = m_myPrinter_type;
    auto done = [&](int32_t result) {
        Trace(tr, T_Dev_prt, 100, "-Dev_Ptr        [%9d] : printQRbarcode m_ResultCode=%ld\n", __LINE__, result);
        return result;
    };
    if (!PrinterTypeHas(type, PrinterCap::kQrCode)) {
        Trace(tr, T_Dev_prt, 100, " Dev_Ptr        [%9d] : printQRbarcode: Model(%ld) does not support QR Code m_ResultCode=%ld\n",
              __LINE__, type, OPOS_E_ILLEGAL);
        return done(OPOS_E_ILLEGAL);
    }
    if (station == kStationSlip) {
        Trace(tr, T_Dev_prt, 100, " Dev_Ptr        [%9d] : No QR Code support on slip\n", __LINE__);
        return done(OPOS_E_ILLEGAL);
    }
    if (textPosition != PTR_BC_TEXT_NONE) {
        Trace(tr, T_Dev_prt, 100, " Dev_Ptr        [%9d] : printQRbarcode: Parameter:TextPosition\n", __LINE__);
        return done(OPOS_E_ILLEGAL);
    }
    const size_t n = length > 0 && data != nullptr ? static_cast<size_t>(length) : 0;
    // With character set 932, the Japanese Shift-JIS code page, the data is classed as Kanji
    // without looking at it; otherwise its bytes decide. The class matters because it determines
    // how many modules the data needs.
    const int32_t dataClass = CharacterSet.load() == 932 ? qr::kKanji : qr::GetBarCodeDataClass(data, n);
    const int32_t level = m_QRBarcodeErrorCorrectionLevel;
    // QR codes have four error correction levels, here 0 to 3. Another setting gives -1 and is
    // refused together with data that fits no symbol. That test also keeps `mods` from being 0 in
    // the division below.
    const int32_t mods = level >= 0 && level <= 3 ? qr::GetQRModules(dataClass, n, -1, level) : -1;
    if (mods <= 0) {
        Trace(tr, T_Dev_prt, 100, " Dev_Ptr        [%9d] : printQRbarcode: QR Code: mods=%ld\n", __LINE__, mods);
        return done(OPOS_E_ILLEGAL);
    }
    const int32_t dots = MapModeToDots(width, true);
    if (dots > QrPageWidthDots()) {
        Trace(tr, T_Dev_prt, 100, " Dev_Ptr        [%9d] : printQRbarcode: Over size width\n", __LINE__);
        return done(OPOS_E_ILLEGAL);
    }
    // Whole dots per module, remainder dropped. Example: 110 dots for 25 modules give 4, so the
    // symbol is 100 dots wide; 60 dots give 2 and are refused.
    const int32_t modSize = dots / mods;
    if (modSize < 3 || modSize > 16) {
        Trace(tr, T_Dev_prt, 100, " Dev_Ptr        [%9d] : printQRbarcode: modSize error=%ld\n", __LINE__, modSize);
        return done(OPOS_E_ILLEGAL);
    }
    // A QR code is square, so both sizes must agree. They are compared in the application's units,
    // before conversion.
    if (height != width) {
        Trace(tr, T_Dev_prt, 100, " Dev_Ptr        [%9d] : Height|width dimension error QR Code\n", __LINE__);
        return done(OPOS_E_ILLEGAL);
    }
    const int32_t align = AlignmentByte(alignment);
    if (align < 0) {
        Trace(tr, T_Dev_prt, 100, " Dev_Ptr        [%9d] : printQRbarcode, PrintBarCode:Parameter:Alignment = %ld\n",
              __LINE__, alignment);
        return done(OPOS_E_ILLEGAL);
    }
    std::vector<uint8_t> cmd = qr::BuildCommand(static_cast<uint8_t>(align), modSize, level, data, n);
    // The length in the command counts 3 parameter bytes plus the data, split into high and low
    // byte. Example: 300 data bytes give 303, so ph = 1 and pl = 47.
    Trace(tr, T_Dev_prt, 500, " Dev_Ptr        [%9d] : printQRbarcode k=%ld, ph=%d, pl=%d(%02x)\n", __LINE__,
          static_cast<long>(n + 3), static_cast<int>((n + 3) / 256), static_cast<int>((n + 3) % 256),
          static_cast<int>((n + 3) % 256));
    // Tested before makeOnly: with the store on, MakeBCcmd also has its QR code stored and gets
    // success with an empty command.
    if (RotationStoreOn()) {
        // MakeBCcmd already holds this lock when it comes here, so the lock has to let the same
        // thread enter again. PrintBarCode arrives without it.
        CCritSecLock lock(&m_Renderer.m_RenderLock, __func__, __LINE__);
        StoreBarCodeLine(cmd, width);
        Trace(tr, T_Dev_prt, 500, " Dev_Ptr        [%9d] : printQRbarcode: RotatePrintStore.Add\n", __LINE__);
        return done(OPOS_SUCCESS);
    }
    if (makeOnly) {
        if (out != nullptr)
            *out = std::move(cmd);
        return done(OPOS_SUCCESS);
    }
    return done(SendRouter(station, kQrExtraMs, true, std::move(cmd)));
}

// ---- what the barcodes read of rotated printing and page mode

bool SO_PrinterDevice::BarCodeRotationOn() const
{
    return m_bBarcodeRotation.load() != 0;
}

bool SO_PrinterDevice::RotationStoreOn() const
{
    return m_bRotationStore.load() != 0;
}

int32_t SO_PrinterDevice::QrPageWidthDots() const
{
    return PrintableWidthInDots(m_myPrinter_type);
}

int32_t SO_PrinterDevice::BarCodeLineWidth(int32_t width) const
{
    // A width beyond 32 bits stays at the limit and does not wrap to a wrong or negative line
    // width.
    return static_cast<int32_t>(std::clamp<int64_t>(MapModeToDotsByDpi(width), INT32_MIN, INT32_MAX));
}
