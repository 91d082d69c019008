// The sizing and data rules of the linear barcodes: module counts, module widths, length limits and
// the data each symbology takes, as tables per step, with the edge cases that decide them.
#include "DevPrt/BarcodeRules.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace barcode;

namespace {

using Bytes = std::vector<uint8_t>;

// Each character becomes one byte. A literal reaches this through std::string and so ends at its
// first zero byte, which is why rows holding a 0 or values such as 105 are written as Bytes{...}
// instead.
Bytes B(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// The way back, so that failure messages show readable digits and an expanded code can be compared
// with the string it came from.
std::string S(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

// Pins the module count together with the verdict. ITF shows how a fraction ends up: six digits at
// ratio 2.5 give 8 x 6 + 4 + 4.5 = 56.5, and 56 is expected. Code 39 counts its "*" ends even
// where the data lacks them, so "ABC" is five characters: 12 x 5 + 4 = 64.
TEST(BarcodeRules, ModuleCounts)
{
    // The symbology is a plain int32_t, which lets a row hold a number that is no symbology. For a
    // refusal, modules is -1 and the loop derives the expected result code from that sign.
    struct Row {
        int32_t symbology;
        Bytes data;
        double ratio;
        int32_t modules; // -1 refused
    };
    // For Code 128 the start and each value take 11 modules, the check character 11 more and the
    // stop 13: {105, 12, 34} gives 33 + 11 + 13 = 57. Codabar adds one gap between neighbouring
    // characters, hence the last + 4 for five characters and + 3 for four.
    const Row rows[] = {
        {PTR_BCS_UPCA, B("01234567890"), 2.0, 95},
        {PTR_BCS_EAN13, B("012345678901"), 2.0, 95},
        {PTR_BCS_UPCE, B("123456"), 2.0, 51},
        {PTR_BCS_EAN8, B("1234567"), 2.0, 67},
        {PTR_BCS_ITF, B("123456"), 2.0, 50},        // (2R + 3) n + 4 + t(R + 2)
        {PTR_BCS_ITF, B("123456"), 2.5, 56},        // 8 x 6 + 4 + t(4.5)
        {PTR_BCS_Codabar, B("A123B"), 2.0, 51},     // 10 + 9 + 9 + 9 + 10 + 4
        {PTR_BCS_Codabar, B("A1:B"), 3.0, 13 + 9 + 13 + 13 + 3}, // ':' counts as a wide character
        {PTR_BCS_Codabar, B("A1xB"), 2.0, -1},      // no such Codabar character
        {PTR_BCS_Code39, B("*ABC*"), 2.0, 64},      // (3R + 6) 5 + 5 - 1
        {PTR_BCS_Code39, B("ABC"), 2.0, 64},        // both ends get a "*"
        {PTR_BCS_Code39, B("*ABC"), 2.0, 64},      // the missing end is counted
        {PTR_BCS_Code93, B("ABC"), 2.0, 64},
        {PTR_BCS_Code128, Bytes{105, 12, 34}, 2.0, 57},
        {PTR_BCS_EAN128, Bytes{105, 102, 12}, 2.0, 57},
        {PTR_BCS_PDF417, B("ab"), 2.0, 103},
        {PTR_BCS_PDF417, B("abcd"), 2.0, 120},
        {105, B("1"), 2.0, -1},              // not a symbology of the printer
        // empty data: the rules would read its ends
        {PTR_BCS_Codabar, Bytes{}, 2.0, -1},
        {PTR_BCS_Code39, Bytes{}, 2.0, -1},
        {PTR_BCS_Code128, Bytes{}, 2.0, -1},
    };
    for (const Row& r : rows) {
        // A new verdict for each row, so that a refusal can't carry over into the row after it.
        Verdict v;
        EXPECT_EQ(ModuleCount(r.symbology, r.data, r.ratio, v), r.modules) << r.symbology << " " << S(r.data);
        // Count and verdict have to agree: -1 goes with result 106, and a real count with 0.
        EXPECT_EQ(v.result, r.modules < 0 ? 106 : 0);
    }
}

// Pins three linked results of SizeSymbol. pixels, the "P" of the row names, follows W / modules
// with the fraction dropped: 300 / 57 gives 5. symbolWidth is modules x moduleWidth, so 57 x 3 =
// 171, but the UPC-A rows expect 0 there.
TEST(BarcodeRules, ModuleWidthAndSymbolWidth)
{
    struct Row {
        const char* what;
        int32_t symbology, modules;
        size_t n;
        int32_t W, w, type;
        bool oldReceipt;
        int32_t pixels, mw;
        int64_t S;
    };
    // The caps differ by symbology. For Code 128, 600 / 57 gives 10 and P itself is cut to 5; for
    // UPC-A, 570 / 95 stays 6 and the limit falls on the module width instead, 4 in group A and 5
    // in group C. A w of 1 is raised to 2 on type 0 but kept on types 3 and 11. When w equals P at
    // 6, the result is 3, not the 4 that w 5 gives.
    const Row rows[] = {
        {"UPC-A W 190", PTR_BCS_UPCA, 95, 11, 190, 190, 0, true, 2, 2, 0},
        {"Code 128 W 300 w 300", PTR_BCS_Code128, 57, 3, 300, 300, 0, true, 5, 5, 285},
        {"Code 128 W 300 w 3", PTR_BCS_Code128, 57, 3, 300, 3, 0, true, 5, 3, 171},
        {"Code 128 P capped at 5", PTR_BCS_Code128, 57, 3, 600, 600, 0, true, 5, 5, 285},
        {"w 1 on type 0, P 4", PTR_BCS_UPCA, 95, 11, 380, 1, 0, true, 4, 2, 0},
        {"w 1 on type 11, P 4", PTR_BCS_UPCA, 95, 11, 380, 1, 11, false, 4, 1, 0},
        {"w 1 on type 3, P 2", PTR_BCS_UPCA, 95, 11, 190, 1, 3, false, 2, 1, 0},
        {"w 1 on type 0, P 2", PTR_BCS_UPCA, 95, 11, 190, 1, 0, true, 2, 2, 0},
        {"P 3 w 3 (w = P)", PTR_BCS_UPCA, 95, 11, 285, 3, 0, true, 3, 3, 0},
        {"P 6, w 5, group A", PTR_BCS_UPCA, 95, 11, 570, 5, 0, true, 6, 4, 0},
        {"P 6, w 5, group C", PTR_BCS_UPCA, 95, 11, 570, 5, 11, false, 6, 5, 0},
        {"P 6, w 1, group C", PTR_BCS_UPCA, 95, 11, 570, 1, 11, false, 6, 1, 0},
        {"P 6, w 6 (w = P)", PTR_BCS_UPCA, 95, 11, 570, 6, 0, true, 6, 3, 0},
        {"P 7, w 700, group A", PTR_BCS_UPCA, 95, 11, 700, 700, 0, true, 7, 4, 0},
        {"P 7, w 700, group C", PTR_BCS_UPCA, 95, 11, 700, 700, 11, false, 7, 5, 0},
        {"Codabar 11 chars, old receipt", PTR_BCS_Codabar, 100, 11, 500, 500, 1, true, 3, 3, 300},
        {"Codabar 11 chars, new receipt", PTR_BCS_Codabar, 100, 11, 500, 500, 11, false, 5, 5, 500},
        {"W 0 after conversion", PTR_BCS_UPCA, 95, 11, 0, 2, 0, true, 0, 2, 0},
    };
    for (const Row& r : rows) {
        const Sizing s = SizeSymbol(r.symbology, r.modules, r.n, r.W, r.w, r.type, r.oldReceipt);
        EXPECT_EQ(s.pixels, r.pixels) << r.what;
        EXPECT_EQ(s.moduleWidth, r.mw) << r.what;
        EXPECT_EQ(s.symbolWidth, r.S) << r.what;
        // A floor that holds whatever a row expects: even with W 0, where pixels is 0, the module
        // width must not drop below 1.
        EXPECT_GE(s.moduleWidth, 1) << r.what;
    }
}

// Pins the longest data allowed for a symbology, printer type and module width. A limit of 100 is
// what comes back when no listed combination applies, as for type 44, for Code 93 or for a width
// missing from the group's list.
TEST(BarcodeRules, LengthLimits)
{
    // The first five members share one type, so two swapped values in a row still compile. ratio
    // is a code of 0, 1 or 2 here, not the ratio itself as in ModuleCounts.
    struct Row {
        int32_t symbology, type, mw, ratio, textPosition;
        bool receipt, incl;
        int32_t limit;
    };
    // Pairs of rows differ in one input to show that it counts. Text below takes ITF on type 3
    // from 80 down to 44, and Code 128 on type 0 gains one character, 18 to 19, when incl is set.
    // Leaving the receipt lifts the ITF limit on type 11 to 100, while Code 128 on the same type
    // keeps its 8.
    const Row rows[] = {
        {PTR_BCS_ITF, 0, 2, 0, PTR_BC_TEXT_NONE, true, false, 30},
        {PTR_BCS_ITF, 3, 2, 0, PTR_BC_TEXT_NONE, true, false, 80},
        {PTR_BCS_ITF, 3, 2, 0, PTR_BC_TEXT_BELOW, true, false, 44},
        {PTR_BCS_ITF, 3, 3, 1, PTR_BC_TEXT_BELOW, true, false, 30},
        {PTR_BCS_ITF, 3, 4, 2, PTR_BC_TEXT_NONE, true, false, 10},
        {PTR_BCS_ITF, 11, 1, 0, PTR_BC_TEXT_NONE, true, false, 40},
        {PTR_BCS_ITF, 11, 5, 0, PTR_BC_TEXT_NONE, true, false, 14},
        {PTR_BCS_ITF, 44, 5, 0, PTR_BC_TEXT_NONE, true, false, 100}, // not type 44
        {PTR_BCS_ITF, 11, 2, 0, PTR_BC_TEXT_NONE, false, false, 100}, // group C: receipt only
        {PTR_BCS_ITF, 7, 4, 0, PTR_BC_TEXT_NONE, true, false, 12},
        {PTR_BCS_Codabar, 3, 2, 1, PTR_BC_TEXT_NONE, true, false, 47},
        {PTR_BCS_Codabar, 3, 2, 1, PTR_BC_TEXT_ABOVE, true, false, 44},
        {PTR_BCS_Codabar, 9, 5, 0, PTR_BC_TEXT_NONE, true, false, 11},
        {PTR_BCS_Code39, 0, 2, 0, PTR_BC_TEXT_NONE, true, false, 17},
        {PTR_BCS_Code39, 3, 3, 2, PTR_BC_TEXT_NONE, true, false, 10},
        {PTR_BCS_Code39, 7, 3, 0, PTR_BC_TEXT_NONE, true, false, 10},
        {PTR_BCS_Code128, 0, 2, 0, PTR_BC_TEXT_NONE, true, true, 19},
        {PTR_BCS_Code128, 0, 2, 0, PTR_BC_TEXT_NONE, true, false, 18},
        {PTR_BCS_Code128, 3, 3, 0, PTR_BC_TEXT_NONE, true, false, 38},
        {PTR_BCS_Code128, 3, 3, 0, PTR_BC_TEXT_BELOW, true, false, 23},
        {PTR_BCS_Code128, 11, 5, 0, PTR_BC_TEXT_NONE, false, false, 8}, // any station
        {PTR_BCS_EAN128, 44, 2, 0, PTR_BC_TEXT_NONE, true, false, 100},
        {PTR_BCS_EAN128, 43, 2, 0, PTR_BC_TEXT_NONE, true, false, 24},
        {PTR_BCS_Code128, 0, 5, 0, PTR_BC_TEXT_NONE, true, false, 100}, // width not listed
        {PTR_BCS_Code93, 0, 2, 0, PTR_BC_TEXT_NONE, true, false, 100},
        {PTR_BCS_Code39, 8, 2, 0, PTR_BC_TEXT_NONE, true, false, 100}, // a type of no group
    };
    for (const Row& r : rows) {
        LimitInput in;
        in.symbology = r.symbology;
        in.printerType = r.type;
        in.moduleWidth = r.mw;
        in.ratioCode = r.ratio;
        in.textPosition = r.textPosition;
        in.receiptSelected = r.receipt;
        in.code128CheckIncl = r.incl;
        // Text position, receipt and incl are not in the message. Rows that differ only in those
        // are told apart by the expected limit.
        EXPECT_EQ(LengthLimit(in), r.limit) << r.symbology << " type " << r.type << " mw " << r.mw;
    }
}

// Runs CheckData on one row at a time. Accepted data must come out as the exact bytes to send,
// with the check digit flag; refused data must give 106 and the exact trace text.
TEST(BarcodeRules, DataRules)
{
    // The defaults make the trailing members optional: limit 100 is above the length of all the
    // data here, and S 0 is never too wide. A refused row that needs a type or a limit has to
    // write {} for sent first, to reach them.
    struct Row {
        const char* what;
        int32_t symbology;
        Bytes data;
        const char* trace; // nullptr: accepted
        Bytes sent = {};
        int32_t type = 0;
        int32_t limit = 100;
        bool checkDigit = false;
        int64_t S = 0;
        bool start106 = false;
    };
    // These two traces are shared by many rows. The others are spelled out in their rows because
    // the text differs in detail, such as "Illegal_Characters" with an underscore for a Code 128
    // value above 102.
    const char* tooMany = "Parameter:ToomanyCharacters";
    const char* illegal = "Parameter:IllegalCharacters";
    // Seven UPC-E digits are six plus a check digit: "0123456" splits into 012345 and 6 and
    // expands to 0 01234 0000 5 6. Odd ITF data is measured twice: "12345" fits a limit of 5, but
    // its padded form has 6 digits and gets a trace of its own. On type 3, Code 128 starts 104 and
    // 105 become 0x88 and 0x89, and set C values become two characters, '0' plus tens and '0' plus
    // units, so 101 turns into ':' and '1'.
    const Row rows[] = {
        {"UPC-A 11", PTR_BCS_UPCA, B("01234567890"), nullptr, B("01234567890")},
        {"UPC-A 10 is traced as too many", PTR_BCS_UPCA, B("0123456789"), tooMany},
        {"UPC-A letter", PTR_BCS_UPCA, B("0123456789A"), illegal},
        {"UPC-E six digits expand", PTR_BCS_UPCE, B("123456"), nullptr, B("01234500006")},
        {"UPC-E seven digits expand", PTR_BCS_UPCE, B("0123456"), nullptr, B("001234000056")},
        {"UPC-E eight digits", PTR_BCS_UPCE, B("01234565"), nullptr, B("012345000065")},
        {"UPC-E eight without the 0", PTR_BCS_UPCE, B("11234565"), tooMany},
        {"UPC-E X6 3 needs X3 from 3", PTR_BCS_UPCE, B("122453"), illegal},
        {"UPC-E X6 3", PTR_BCS_UPCE, B("124453"), nullptr, B("01240000045")},
        {"UPC-E 11 digits suppressible", PTR_BCS_UPCE, B("01234500006"), nullptr, B("01234500006")},
        {"UPC-E 11 digits not suppressible", PTR_BCS_UPCE, B("01234500016"), illegal},
        {"UPC-E 11 digits not starting 0", PTR_BCS_UPCE, B("11234500006"), tooMany},
        {"UPC-E length 9", PTR_BCS_UPCE, B("012345678"), tooMany},
        {"EAN-13 12 digits on type 3", PTR_BCS_EAN13, B("012345678901"), nullptr, B("012345678901"), 3, 100, true},
        {"EAN-13 13 digits on type 3", PTR_BCS_EAN13, B("0123456789012"), nullptr, B("0123456789012"), 3, 100, false},
        {"EAN-13 12 digits on type 0", PTR_BCS_EAN13, B("012345678901"), nullptr, B("012345678901"), 0, 100, false},
        {"EAN-8 7 digits on type 3", PTR_BCS_EAN8, B("0123456"), nullptr, B("0123456"), 3, 100, true},
        {"EAN-8 9 digits", PTR_BCS_EAN8, B("012345678"), tooMany},
        {"ITF odd is padded", PTR_BCS_ITF, B("12345"), nullptr, B("012345"), 0, 30},
        {"ITF at the limit", PTR_BCS_ITF, B("123456"), nullptr, B("123456"), 0, 6},
        {"ITF over the limit", PTR_BCS_ITF, B("1234567"), tooMany, {}, 0, 6},
        {"ITF odd, padding over the limit", PTR_BCS_ITF, B("12345"), "Parameter:OddNumberCharacters", {}, 0, 5},
        {"ITF letter", PTR_BCS_ITF, B("12A4"), illegal},
        {"Codabar", PTR_BCS_Codabar, B("A12-3$B"), nullptr, B("A12-3$B")},
        {"Codabar bad end", PTR_BCS_Codabar, B("A123E"), illegal},
        {"Codabar inner start character", PTR_BCS_Codabar, B("A1C3B"), illegal},
        {"Codabar over the limit", PTR_BCS_Codabar, B("A1234B"), tooMany, {}, 0, 5},
        {"Codabar type 7 wider than twice the line", PTR_BCS_Codabar, B("A1B"), tooMany, {}, 7, 100, false, 1025},
        {"Code 39 both ends *, at L", PTR_BCS_Code39, B("*ABC*"), nullptr, B("*ABC*"), 0, 5},
        {"Code 39 no ends, L - 2", PTR_BCS_Code39, B("ABC"), nullptr, B("ABC"), 0, 5},
        {"Code 39 no ends, over L - 2", PTR_BCS_Code39, B("ABCD"), tooMany, {}, 0, 5},
        {"Code 39 one end, L - 1", PTR_BCS_Code39, B("*ABCD"), nullptr, B("*ABCD"), 0, 6},
        {"Code 39 inner *", PTR_BCS_Code39, B("A*B"), tooMany},
        {"Code 39 lower case", PTR_BCS_Code39, B("abc"), illegal},
        {"Code 39 blanks and signs", PTR_BCS_Code39, B("A B-%.$/+\t"), nullptr, B("A B-%.$/+\t")},
        {"Code 93 takes the Code 39 set", PTR_BCS_Code93, B("AB-1"), nullptr, B("AB-1")},
        {"Code 93 inner *", PTR_BCS_Code93, B("A*B"), tooMany},
        {"Code 128 values", PTR_BCS_Code128, Bytes{105, 12, 34}, nullptr, Bytes{105, 12, 34}},
        {"Code 128 without a start", PTR_BCS_Code128, Bytes{'A', 12}, "Parameter:IllegalCharacters - 1"},
        {"Code 128 value above 102", PTR_BCS_Code128, Bytes{104, 103}, "Parameter:Illegal_Characters"},
        {"Code 128 wider than the line", PTR_BCS_Code128, Bytes{105, 12}, tooMany, {}, 0, 100, false, 513},
        {"Code 128 over L", PTR_BCS_Code128, Bytes{105, 1, 2, 3}, tooMany, {}, 0, 3},
        {"Code 128 type 3 converted", PTR_BCS_Code128, Bytes{105, 12, 34}, nullptr, Bytes{0x89, '1', '2', '3', '4'}, 3},
        {"Code 128 type 3 code set B", PTR_BCS_Code128, Bytes{104, 33, 66}, nullptr, Bytes{0x88, 33, 66}, 3},
        {"Code 128 type 3 value 101 in set C", PTR_BCS_Code128, Bytes{105, 101}, nullptr, Bytes{0x89, ':', '1'}, 3},
        {"Code 128 printer start, text", PTR_BCS_Code128, B("AB"), nullptr, B("AB"), 0, 100, false, 0, true},
        {"Code 128 printer start on type 3, text unchanged", PTR_BCS_Code128, B("AB"), nullptr, B("AB"), 3, 100, false, 0, true},
        {"Code 128 printer start on type 3, start value", PTR_BCS_Code128, Bytes{105, 12}, nullptr, Bytes{0x89, '1', '2'}, 3, 100, false, 0, true},
        {"EAN-128 with FNC1", PTR_BCS_EAN128, Bytes{105, 102, 12}, nullptr, Bytes{105, 102, 12}},
        {"EAN-128 without FNC1", PTR_BCS_EAN128, Bytes{105, 12}, "Parameter:Missing Character FNC1"},
        {"EAN-128 start alone", PTR_BCS_EAN128, Bytes{105}, "Parameter:Missing Character FNC1"},
        {"EAN-128 without a start", PTR_BCS_EAN128, Bytes{1, 102}, illegal},
        {"PDF417 anything", PTR_BCS_PDF417, Bytes{0, 1, 255}, nullptr, Bytes{0, 1, 255}},
        {"empty data", PTR_BCS_ITF, Bytes{}, "Parameter:NoData"},
    };
    for (const Row& r : rows) {
        DataInput in;
        in.symbology = r.symbology;
        in.printerType = r.type;
        in.limit = r.limit;
        in.symbolWidth = r.S;
        // The fixed line width behind the two S rows: 513 is one dot over the line for Code 128,
        // and 1025 one over twice the line for Codabar on type 7.
        in.lineWidthDots = 512;
        in.defaultStart106 = r.start106;
        DataOutput out;
        const Verdict v = CheckData(in, r.data, out);
        if (r.trace == nullptr) {
            EXPECT_TRUE(v.ok()) << r.what << ": " << (v.trace ? v.trace : "");
            EXPECT_EQ(out.send, r.sent) << r.what;
            EXPECT_EQ(out.checkDigitOn, r.checkDigit) << r.what;
        } else {
            // What a refusal leaves in out is not checked, so callers can't rely on it.
            EXPECT_EQ(v.result, 106) << r.what;
            EXPECT_STREQ(v.trace, r.trace) << r.what;
        }
    }
}

// The UPC-E form of a zero-suppressible UPC-A (number system 0), written from the GS1 rule directly.
std::string CompressUpcA(const std::string& a)
{
    // a[0] is the number system and a[1] to a[5] the maker's digits. a[6] and a[7] are not read,
    // because they are 0 in a suppressible code. The string must have at least 11 digits.
    const char m1 = a[1], m2 = a[2], m3 = a[3], m4 = a[4], m5 = a[5];
    const char p3 = a[8], p4 = a[9], p5 = a[10];
    std::string e;
    // The order matters: each branch relies on the maker digits tested before it being 0.
    // 01234500006 has m5 = 5 and gives 123456, 01240000045 has m5 and m4 at 0 and m3 = 4 and gives
    // 124453, and 01210000345 has m3 = 1 and gives 123451.
    if (m5 != '0')
        e = {m1, m2, m3, m4, m5, p5};
    else if (m4 != '0')
        e = {m1, m2, m3, m4, p5, '4'};
    else if (m3 <= '2')
        e = {m1, m2, p3, p4, p5, m3};
    else
        e = {m1, m2, m3, p4, p5, '3'};
    // A twelfth digit is the check digit and is carried over unchanged, making the seven-digit
    // form that ExpandUpcE also accepts.
    return a.size() == 12 ? e + a[11] : e;
}

// Round trip: random UPC-A codes are compressed by the independent CompressUpcA and expanded by
// ExpandUpcE, which must restore the same digits, check digit included.
TEST(BarcodeRules, SuppressibleUpcACompressedAndExpandedGivesItself)
{
    // The fixed seed repeats the same engine values on each run, though the distributions may map
    // them differently between standard libraries.
    std::mt19937 rng(16);
    std::uniform_int_distribution<int> digit(0, 9), zeros(0, 9);
    int seen = 0;
    // Ends at 2000 suppressible codes or after 20000 attempts, so a filter that rejects too much
    // can't keep the loop running.
    for (int k = 0; k < 20000 && seen < 2000; ++k) {
        std::string a = "0";
        for (int i = 1; i < 11; ++i)
            a += static_cast<char>('0' + digit(rng));
        // make suppressible forms common: zero a run of the product digits
        const int from = 6, to = 6 + zeros(rng) % 5;
        // to lies between 6 and 10, so up to four of the five product digits are cleared and the
        // last, a[10], stays random; it carries information in the short form. The maker digits
        // stay random too, so the branches after the first are reached when m5 happens to be 0.
        for (int i = from; i < to; ++i)
            a[static_cast<size_t>(i)] = '0';
        // Odd rounds have twelve digits and even rounds eleven, which covers both lengths. The
        // added digit is random, so the round trip does not depend on a correct check digit.
        if (k % 2)
            a += static_cast<char>('0' + digit(rng)); // with a check digit
        const Bytes upcA = B(a);
        // CompressUpcA drops digits without testing them, so a code that isn't suppressible would
        // lose information and fail the comparison for no fault of ExpandUpcE.
        if (!IsZeroSuppressible(upcA))
            continue;
        ++seen;
        Bytes expanded;
        ASSERT_TRUE(ExpandUpcE(B(CompressUpcA(a)), expanded)) << a;
        EXPECT_EQ(S(expanded), a);
    }
    // Without this, an IsZeroSuppressible that refused everything would let the test pass with
    // nothing compared. It is a loose lower bound, since the exact number depends on the random
    // digits.
    EXPECT_GT(seen, 500);
}

} // namespace
