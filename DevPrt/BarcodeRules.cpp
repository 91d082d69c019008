/*
 * Holds the arithmetic that turns a barcode request into printer parameters, and the checks that
 * refuse data before it is sent. ModuleCount gives the symbol's module count. SizeSymbol divides
 * the width in dots by it to get the module width and the printed width. LengthLimit looks up the
 * longest data for that module width, and CheckData takes both the limit and the printed width
 * before it builds the bytes to send. The functions share no state, so the caller carries each
 * result into the next call in that order.
 */
#include "DevPrt/BarcodeRules.h"

#include "comm/printer_types.h"

#include <algorithm>
#include <cstring>

namespace barcode {

namespace {

// Also the trace for a wrong fixed length, a UPC-E number system other than 0 and a star inside
// Code 39 data.
constexpr const char* kTooMany = "Parameter:ToomanyCharacters";
constexpr const char* kIllegal = "Parameter:IllegalCharacters";

Verdict Refuse(const char* trace)
{
    return Verdict{106, trace};
}

bool IsDigit(uint8_t b)
{
    return b >= '0' && b <= '9';
}

bool AllDigits(const std::vector<uint8_t>& d)
{
    return std::all_of(d.begin(), d.end(), IsDigit);
}

// strchr also finds the terminating zero of the set, so a zero data byte has to be ruled out
// first.
bool In(uint8_t b, const char* set)
{
    return b != 0 && std::strchr(set, b) != nullptr;
}

// The characters of Code 39 (and Code 93 as this printer takes it).
bool IsCode39Char(uint8_t b)
{
    return IsDigit(b) || (b >= 'A' && b <= 'Z') || b == ' ' || (b >= '\t' && b <= '\r') || In(b, "-%.$/+*");
}

bool IsStartValue(uint8_t b)
{
    // 103, 104 and 105 are the Code 128 values for a start in code set A, B and C.
    return b >= 0x67 && b <= 0x69;
}

// Picks the entry for module widths 2, 3, 4 (a), or 1/2, 3, 4, 5 (c); 100 for any other width.
int32_t ByWidth3(int32_t mw, int32_t w2, int32_t w3, int32_t w4)
{
    return mw == 2 ? w2 : mw == 3 ? w3 : mw == 4 ? w4 : 100;
}

int32_t ByWidthC(int32_t mw, int32_t w12, int32_t w3, int32_t w4, int32_t w5)
{
    // Width 1 shares the entry of width 2 here, whereas ByWidth3 gives 100 for it.
    return (mw == 1 || mw == 2) ? w12 : mw == 3 ? w3 : mw == 4 ? w4 : mw == 5 ? w5 : 100;
}

int32_t ByRatio(int32_t r, int32_t r0, int32_t r1, int32_t r2)
{
    return r == 0 ? r0 : r == 1 ? r1 : r == 2 ? r2 : 100;
}

} // namespace

Group GroupOf(int32_t type)
{
    return PrinterTypeValuesOf(type).barcodeGroup;
}

int32_t CommandByte(int32_t symbology, bool defaultStart106)
{
    switch (symbology) {
    case PTR_BCS_UPCA: return 0x00;
    case PTR_BCS_UPCE: return 0x01;
    case PTR_BCS_EAN13: return 0x02;
    case PTR_BCS_EAN8: return 0x03;
    case PTR_BCS_Code39: return 0x04;
    case PTR_BCS_ITF: return 0x05;
    case PTR_BCS_Codabar: return 0x06;
    case PTR_BCS_Code93: return 0x48;
    // Plain Code 128 can leave the encoding to the printer. EAN-128 stays with 49 because its data
    // must bring its own start value and FNC1.
    case PTR_BCS_Code128: return defaultStart106 ? 0x4A : 0x49;
    case PTR_BCS_EAN128: return 0x49;
    case PTR_BCS_PDF417: return 0x4B;
    default: return -1;
    }
}

bool HasLengthByte(int32_t m)
{
    return m >= 0x48 && m <= 0x4B;
}

int32_t ModuleCount(int32_t symbology, const std::vector<uint8_t>& data, double ratio, Verdict& verdict)
{
    verdict = {};
    const auto n = static_cast<int64_t>(data.size());
    if (n == 0) {
        // every rule below reads the data's ends or first byte
        verdict = Refuse("Parameter:NoData");
        return -1;
    }
    int64_t m = 0;
    switch (symbology) {
    // These symbols have a fixed size whatever the data length, which CheckData tests later. 95 is
    // two guards of 3, a centre of 5 and twelve digits of 7 modules.
    case PTR_BCS_UPCA:
    case PTR_BCS_EAN13: m = 95; break;
    case PTR_BCS_UPCE: m = 51; break;
    case PTR_BCS_EAN8: m = 67; break;
    // Each digit has two wide and three narrow elements, the start four narrow ones, the stop one
    // wide and two narrow. Ten digits at ratio 2.5 give 80 + 4 + 4 = 88, the stop's 4.5 being cut
    // to 4.
    case PTR_BCS_ITF: m = static_cast<int64_t>((2 * ratio + 3) * static_cast<double>(n) + 4 + static_cast<int64_t>(ratio + 2)); break;
    case PTR_BCS_Codabar: {
        for (uint8_t b : data) {
            // These characters have three wide and four narrow elements; the others count 9 at
            // every ratio. The sum is cut to a whole number after each one: A12B at ratio 2.5 runs
            // 11, 20, 29, 40, and the three gaps below make it 43.
            if (In(b, "ABCD.:/+"))
                m = static_cast<int64_t>(static_cast<double>(m) + 3 * ratio + 4);
            else if (IsDigit(b) || b == '-' || b == '$')
                m += 9;
            else {
                verdict = Refuse(kIllegal);
                return -1;
            }
        }
        m += n - 1;
        break;
    }
    case PTR_BCS_Code39: {
        // Start and stop stars that the data lacks still take room in the symbol. ABC at ratio 3
        // counts as five characters of 15 modules plus four gaps, 79 in all.
        const int64_t ends = (data.front() != '*' ? 1 : 0) + (data.back() != '*' ? 1 : 0);
        const int64_t nn = n + ends;
        m = static_cast<int64_t>((3 * ratio + 6) * static_cast<double>(nn) + static_cast<double>(nn) - 1);
        break;
    }
    // 37 is the start, two check characters and the stop at 9 modules each, plus the closing bar.
    case PTR_BCS_Code93: m = 9 * n + 37; break;
    case PTR_BCS_Code128:
    // The added 1 is the check character and 13 the stop. A start value and ten more values give
    // 11 * 12 + 13 = 145.
    case PTR_BCS_EAN128: m = 11 * (n + 1) + 13; break;
    // A codeword is 17 modules wide, and 69 covers the start, the stop and both row indicators.
    // The width stops growing at three columns, 120 modules.
    case PTR_BCS_PDF417: m = n <= 3 ? 17 * n + 69 : 120; break;
    default: verdict = Refuse("Parameter:Symbology"); return -1;
    }
    // The sum is kept in 64 bits so that very long data saturates here instead of wrapping to a
    // small or negative count.
    return static_cast<int32_t>(std::min<int64_t>(m, INT32_MAX));
}

Sizing SizeSymbol(int32_t symbology, int32_t modules, size_t dataLength, int32_t widthDots, int32_t widthArg,
                  int32_t printerType, bool oldReceipt)
{
    Sizing s;
    s.modules = modules;
    // Rounded down, so the symbol never exceeds the width: 576 dots for 145 modules give 3. A
    // module count of 0 or -1 gives 0 and avoids the division.
    int32_t p = modules > 0 ? std::max(widthDots, 0) / modules : 0;
    const bool code128 = symbology == PTR_BCS_Code128 || symbology == PTR_BCS_EAN128;
    if (code128)
        p = std::min(p, 5);
    else if (symbology == PTR_BCS_Codabar)
        p = (dataLength == 11 && p > 3 && oldReceipt) ? 3 : std::min(p, 5);
    const bool measured = code128 || symbology == PTR_BCS_Codabar;
    if (measured)
        s.symbolWidth = int64_t{p} * modules;
    s.pixels = p;

    const bool ext = GroupOf(printerType) == Group::C;
    const int32_t w = widthArg;
    int32_t mw;
    // A width argument up to 5 is taken as a module width in its own right. A larger one, or one
    // equal to P, leaves the choice to P in the other branch.
    if (w <= 5 && w != p) {
        if (p <= 3)
            mw = (w >= 2 || printerType == 3) ? w : 2;
        else if (p <= 5)
            mw = (w >= 2 || ext) ? w : 2;
        else if (w >= 2 && w <= 4)
            mw = w;
        else if (w == 5)
            mw = ext ? 5 : 4;
        else
            mw = ext ? w : 2;
        // S follows the width asked for, not P, so CheckData can see that it does not fit: 200
        // modules at width 3 make 600 dots even when P is 2.
        if (measured)
            s.symbolWidth = int64_t{modules} * w;
    } else {
        // P of 0 or 1 still prints at width 2. An EAN-13 of 95 modules in 576 dots has P 6, which
        // becomes 5 for group C and 4 for the others, unless the argument is 6 too, which gives 3.
        if (p <= 2)
            mw = 2;
        else if (p <= 5)
            mw = p;
        else
            mw = w == p ? 3 : ext ? 5 : 4;
    }
    // Type 3 and group C pass a small width argument through, so 0 or a negative one is raised to
    // 1 here.
    s.moduleWidth = std::max(mw, 1);
    return s;
}

// Picks by symbology, then printer group, then module width. A combination outside the tables
// gives 100, which CheckData still compares like a real limit where it uses one.
int32_t LengthLimit(const LimitInput& in)
{
    const Group g = GroupOf(in.printerType);
    const int32_t mw = in.moduleWidth;
    const int32_t r = in.ratioCode;
    const bool noText = in.textPosition == PTR_BC_TEXT_NONE;
    const bool rec = in.receiptSelected;
    const bool t44 = in.printerType == 44;
    switch (in.symbology) {
    case PTR_BCS_ITF:
        switch (g) {
        case Group::A: return ByWidth3(mw, 30, 20, 14);
        case Group::Type3:
            // Text under or over the bars holds the first two ratios at 44 characters; without
            // text the narrower ratios allow more.
            if (mw == 2)
                return ByRatio(r, noText ? 80 : 44, noText ? 62 : 44, 32);
            if (mw == 3)
                return ByRatio(r, noText ? 40 : 38, 30, 16);
            if (mw == 4)
                return ByRatio(r, 26, 20, 10);
            return 100;
        // Group C limits the data only while the receipt is selected, and type 44 has no entry for
        // width 5.
        case Group::C: return !rec ? 100 : (mw == 5 && t44) ? 100 : ByWidthC(mw, 40, 26, 20, 14);
        case Group::Type7: return ByWidth3(mw, 26, 16, 12);
        default: return 100;
        }
    case PTR_BCS_Codabar:
        switch (g) {
        case Group::A: return ByWidth3(mw, 21, 14, 10);
        case Group::Type3:
            if (mw == 2)
                return ByRatio(r, noText ? 57 : 44, noText ? 47 : 44, 25);
            if (mw == 3)
                return ByRatio(r, 28, 23, 12);
            if (mw == 4)
                return ByRatio(r, 18, 15, 8);
            return 100;
        case Group::C: return rec ? ByWidthC(mw, 28, 19, 14, 11) : 100;
        case Group::Type7: return ByWidth3(mw, 19, 13, 9);
        default: return 100;
        }
    case PTR_BCS_Code39:
        switch (g) {
        case Group::A: return ByWidth3(mw, 17, 11, 9);
        case Group::Type3:
            if (mw == 2)
                return ByRatio(r, 44, 36, 20);
            if (mw == 3)
                return ByRatio(r, 23, 18, 10);
            if (mw == 4)
                return ByRatio(r, 15, 12, 7);
            return 100;
        case Group::C: return rec ? ByWidthC(mw, 22, 15, 11, 9) : 100;
        case Group::Type7: return ByWidth3(mw, 15, 10, 7);
        default: return 100;
        }
    case PTR_BCS_Code128:
    case PTR_BCS_EAN128: {
        const bool incl = in.code128CheckIncl;
        switch (g) {
        // With the check character included, each limit is one higher.
        case Group::A: return ByWidth3(mw, incl ? 19 : 18, incl ? 12 : 11, incl ? 9 : 8);
        case Group::Type3: return ByWidth3(mw, noText ? 51 : 24, noText ? 38 : 23, noText ? 32 : 20);
        case Group::C:
            if (in.symbology == PTR_BCS_EAN128 && t44)
                return 100;
            // Written out because width 1 has no limit here, unlike in ByWidthC.
            return mw == 2 ? 24 : mw == 3 ? 15 : mw == 4 ? 10 : mw == 5 ? 8 : 100;
        case Group::Type7: return ByWidth3(mw, 17, 10, 7);
        default: return 100;
        }
    }
    // UPC, EAN, Code 93 and PDF417 end here; CheckData does not read the limit for them.
    default: return 100;
    }
}

// Expects digits, which CheckData has tested. Neither the number system a[0] nor a twelfth check
// digit influences the answer.
bool IsZeroSuppressible(const std::vector<uint8_t>& a)
{
    if (a.size() != 11 && a.size() != 12)
        return false;
    auto zeros = [&a](size_t from, size_t to) {
        for (size_t i = from; i <= to; ++i)
            if (a[i] != '0')
                return false;
        return true;
    };
    // a[1..5] manufacturer M1..M5, a[6..10] product P1..P5
    const uint8_t m3 = a[3], m4 = a[4], m5 = a[5];
    // The last UPC-E digit stands for the product number itself here, so it must be 5 to 9, as in
    // 01234500006.
    if (m5 != '0')
        return zeros(6, 9) && a[10] >= '5' && a[10] <= '9';
    if (m4 != '0')
        return zeros(6, 9);
    // With M4 and M5 zero, M3 decides how many product digits are free: three for 0 to 2, as in
    // 01200000345, and two above that, as in 01230000045.
    if (m3 <= '2')
        return zeros(6, 7);
    return zeros(6, 8);
}

bool ExpandUpcE(const std::vector<uint8_t>& e, std::vector<uint8_t>& a)
{
    size_t first = 0;
    if (e.size() == 8)
        first = 1; // the number system "0" before the six digits
    else if (e.size() != 6 && e.size() != 7)
        return false;
    // Slot 0 is a filler so that the indexes match the digit names X1 to X6.
    const char x[7] = {0, char(e[first]), char(e[first + 1]), char(e[first + 2]), char(e[first + 3]),
                       char(e[first + 4]), char(e[first + 5])}; // x[1]..x[6]
    std::string out = "0";
    switch (x[6]) {
    // X6 returns to the manufacturer number as its third digit: 123450 becomes 01200000345.
    case '0':
    case '1':
    case '2': out += {(x[1]), (x[2]), (x[6]), '0', '0', '0', '0', (x[3]), (x[4]), (x[5])}; break;
    case '3':
        // Such a number belongs to the forms ending in 0 to 2. IsZeroSuppressible would accept the
        // expansion, so it has to be refused here.
        if (x[3] < '3')
            return false;
        out += {(x[1]), (x[2]), (x[3]), '0', '0', '0', '0', '0', (x[4]), (x[5])};
        break;
    case '4': out += {(x[1]), (x[2]), (x[3]), (x[4]), '0', '0', '0', '0', '0', (x[5])}; break;
    // X6 of 5 to 9 is the last product digit: 123456 becomes 01234500006.
    default: out += {(x[1]), (x[2]), (x[3]), (x[4]), (x[5]), '0', '0', '0', '0', (x[6])}; break;
    }
    if (e.size() > 6)
        out += char(e.back()); // the check digit
    a.assign(out.begin(), out.end());
    return true;
}

std::vector<uint8_t> ConvertCode128ForType3(const std::vector<uint8_t>& v)
{
    if (v.empty() || !IsStartValue(v[0]))
        return v;
    std::vector<uint8_t> out;
    out.reserve(2 * v.size());
    out.push_back(static_cast<uint8_t>(v[0] + 0x20));
    // Decided once from the start value and applied to all that follows; the value 45 after a set
    // C start is sent as 0x34 0x35.
    const bool setC = v[0] == 0x69;
    for (size_t i = 1; i < v.size(); ++i) {
        if (setC) {
            out.push_back(static_cast<uint8_t>(v[i] / 10 + 0x30));
            out.push_back(static_cast<uint8_t>(v[i] % 10 + 0x30));
        } else {
            out.push_back(v[i]);
        }
    }
    return out;
}

Verdict CheckData(const DataInput& in, const std::vector<uint8_t>& d, DataOutput& out)
{
    // Cleared first, and filled only after the last check of a symbology, so a refusal leaves
    // nothing to send.
    out = {};
    const size_t n = d.size();
    const int64_t limit = in.limit;
    if (n == 0)
        return Refuse("Parameter:NoData");
    switch (in.symbology) {
    case PTR_BCS_UPCA:
        if (n != 11 && n != 12)
            return Refuse(kTooMany);
        if (!AllDigits(d))
            return Refuse(kIllegal);
        out.send = d;
        return {};
    case PTR_BCS_UPCE: {
        if (n != 6 && n != 7 && n != 8 && n != 11 && n != 12)
            return Refuse(kTooMany);
        if (!AllDigits(d))
            return Refuse(kIllegal);
        // Only these lengths carry the number system in front; with 6 or 7 digits d[0] is already
        // X1.
        if ((n == 8 || n == 11 || n == 12) && d[0] != '0')
            return Refuse(kTooMany);
        if (n >= 11) {
            if (!IsZeroSuppressible(d))
                return Refuse(kIllegal);
            out.send = d;
            return {};
        }
        std::vector<uint8_t> a;
        // The expansion has 11 digits, or 12 when a check digit was given, and goes through the
        // same test as data given in UPC-A form.
        if (!ExpandUpcE(d, a) || !IsZeroSuppressible(a))
            return Refuse(kIllegal);
        out.send = std::move(a);
        return {};
    }
    case PTR_BCS_EAN8:
    case PTR_BCS_EAN13: {
        const size_t shortLen = in.symbology == PTR_BCS_EAN8 ? 7 : 12;
        if (n != shortLen && n != shortLen + 1)
            return Refuse(kTooMany);
        if (!AllDigits(d))
            return Refuse(kIllegal);
        // Type 3 is asked for the check digit only when the data comes without one.
        out.checkDigitOn = in.printerType == 3 && n == shortLen;
        out.send = d;
        return {};
    }
    case PTR_BCS_ITF:
        if (static_cast<int64_t>(n) > limit)
            return Refuse(kTooMany);
        // The leading zero added below needs room too. This matters for an odd limit: 15 digits at
        // limit 15 would go out as 16.
        if (n % 2 == 1 && static_cast<int64_t>(n) + 1 > limit)
            return Refuse("Parameter:OddNumberCharacters");
        if (!AllDigits(d))
            return Refuse(kIllegal);
        if (n % 2 == 1)
            out.send.push_back('0');
        out.send.insert(out.send.end(), d.begin(), d.end());
        return {};
    case PTR_BCS_Codabar: {
        auto isEnd = [](uint8_t b) { return b >= 'A' && b <= 'D'; };
        if (!isEnd(d.front()) || !isEnd(d.back()))
            return Refuse(kIllegal);
        // Types with this capability accept a symbol up to twice the line width; for others
        // Codabar has no width test here.
        if (PrinterTypeHas(in.printerType, PrinterCap::kJournal) && in.symbolWidth > 2 * int64_t{in.lineWidthDots})
            return Refuse(kTooMany);
        if (static_cast<int64_t>(n) > limit)
            return Refuse(kTooMany);
        for (size_t i = 1; i + 1 < n; ++i)
            if (isEnd(d[i]) || !(IsDigit(d[i]) || In(d[i], "-:.$/+")))
                return Refuse(kIllegal);
        out.send = d;
        return {};
    }
    case PTR_BCS_Code39: {
        const bool first = d.front() == '*', last = d.back() == '*';
        // The limit counts both stars, so each missing one takes a place: a limit of 17 leaves 15
        // characters for data without stars.
        const int64_t allowed = limit - (first ? 0 : 1) - (last ? 0 : 1);
        if (static_cast<int64_t>(n) > allowed)
            return Refuse(kTooMany);
        // Code 39 shares the character rules below; Code 93 enters there directly and has no
        // length check.
        [[fallthrough]];
    }
    case PTR_BCS_Code93:
        for (size_t i = 1; i + 1 < n; ++i)
            if (d[i] == '*')
                return Refuse(kTooMany);
        if (!std::all_of(d.begin(), d.end(), IsCode39Char))
            return Refuse(kIllegal);
        out.send = d;
        return {};
    case PTR_BCS_Code128:
    case PTR_BCS_EAN128: {
        const bool ean = in.symbology == PTR_BCS_EAN128;
        if (ean || !in.defaultStart106) {
            if (!IsStartValue(d[0]))
                return Refuse(ean ? kIllegal : "Parameter:IllegalCharacters - 1");
        }
        // The length test comes first because d[1] does not exist for a lone start value.
        if (ean && (n < 2 || d[1] != 102))
            return Refuse("Parameter:Missing Character FNC1");
        if (PrinterTypeHas(in.printerType, PrinterCap::kJournal)) {
            if (in.symbolWidth > 2 * int64_t{in.lineWidthDots})
                return Refuse(kTooMany);
        } else if (in.symbolWidth > in.lineWidthDots && !in.code128CheckIncl) {
            // Other types must fit on one line, but this test is dropped when the check character
            // is included.
            return Refuse(kTooMany);
        }
        if (static_cast<int64_t>(n) > limit)
            return Refuse(kTooMany);
        // Begins at 1 because a start value, 103 to 105, is allowed only in front; later in the
        // data it is refused along with the stop.
        for (size_t i = 1; i < n; ++i)
            if (d[i] > 102)
                return Refuse("Parameter:Illegal_Characters");
        // Converted after the checks, so the limit counts values and not the longer form that is
        // sent.
        if (in.printerType == 3)
            out.send = ConvertCode128ForType3(d);
        else
            out.send = d;
        return {};
    }
    case PTR_BCS_PDF417: out.send = d; return {};
    default: return Refuse("Parameter:Symbology");
    }
}

} // namespace barcode
