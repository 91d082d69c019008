// The barcode commands: {printer type, MapMode, request, printer state} -> {result, bytes} for every
// symbology, the unit conversions, the service-printed text, rotation, groups, QR codes, the checks
// in their order, and what a refusal leaves behind. MakeBCcmd gives the bytes; what PrintBarCode
// delivers is in delivery_test.cpp.
#include "tests/barcode/barcode_support.h"

#include "core/opos.h"

#include <functional>

using namespace bctest;
using texttest::H;

namespace {

// Brings the readable notation of the rows into the spelling that Make returns, so that comparing
// two strings compares bytes: H turns the text into bytes, quoted parts such as 'ABC' standing for
// their characters (41 42 43), and sim::Hex writes them out just as Make does.
std::string X(const std::string& hex)
{
    return sim::Hex(H(hex));
}

// The selection commands of the character set the printer uses after a service-printed text line.
std::string CharSetHex(SO_PrinterDevice& p)
{
    Bytes cs;
    // The printer itself is asked, with its present character set and type, so the rows need no
    // copy of commands that differ by type. The bytes land in a local buffer, apart from the
    // output under test.
    p.ChangeCharacterSet(p.CharacterSet.load(), p.m_myPrinter_type, cs, p.m_bISZQ7X != 0);
    return sim::Hex(cs);
}

// Puts expected hex together from pieces with one blank between them, the spacing sim::Hex uses; a
// stray blank would make equal bytes compare as different.
std::string Join(std::initializer_list<std::string> parts)
{
    std::string s;
    for (const std::string& part : parts) {
        // An empty piece, such as a CharSetHex that yields no bytes, is dropped together with its
        // separator, so it leaves no double blank.
        if (part.empty())
            continue;
        if (!s.empty())
            s += ' ';
        s += part;
    }
    return s;
}

// One case of the table. Whatever a row leaves out keeps its default, here and in Request: type 0,
// height 50, width 2, alignment -1, text position -11, the receipt, and success as the result. The
// fields must be named in the order of their declaration, as designated initializers require.
struct Row {
    const char* what;
    int32_t type = 0;
    Request request;
    // Runs after SetUpForBarcodes and before Make, so it may override what the set-up chose; null
    // leaves the printer as set up.
    std::function<void(SO_PrinterDevice&)> state = nullptr;
    int32_t result = OPOS_SUCCESS;
    // A function rather than a string because some answers depend on the printer: the rows with a
    // service-printed text line insert CharSetHex(p). It is called once Make has returned.
    std::function<std::string(SO_PrinterDevice&)> bytes = nullptr; // expected hex on success
    // Looks at what the call left in the printer, such as m_merkRotate or ResultCodeExtended,
    // whether the request succeeded or was refused.
    std::function<void(SO_PrinterDevice&)> after = nullptr;
    bool decode = true; // the rotation commands belong to rotated printing's rows of the decoder
};

// Makes request data from raw symbol values. The string is built from a begin and end pair, so a
// value of 0 is kept as a byte and does not end the data.
std::string Values(std::initializer_list<int> v)
{
    Bytes b;
    for (int x : v)
        b.push_back(static_cast<uint8_t>(x));
    return std::string(b.begin(), b.end());
}

// 24 Code 128 values starting in code set C: the printer types 6, 9-12, 43, 44 leave their text to
// the service.
const std::string kLongSetC = [] {
    // 0x69 (105) is the start value of code set C and 102 is FNC1 in Code 128; both count towards
    // the 24 values.
    std::string s = Values({0x69, 102});
    // Values 1 to 22 stand for the digit pairs 01 to 22. Together with the two in front that makes
    // 24 bytes, the length byte 18 in the row that sends them.
    for (int i = 1; i <= 22; ++i)
        s += static_cast<char>(i);
    return s;
}();

// Each row gets a printer of its own, so their order does not matter. In the first row alignment
// -2 gives 1B 61 01, 190 dots over the 95 modules of a UPC-A symbol give 1D 77 02, height 80 gives
// 1D 68 50 and text position -13 gives 1D 48 02. Type 11 takes six eighths of the height: 80
// becomes 60 (3C) and 50 becomes 37 (25), the fraction dropped. In the rows on the order of checks
// two things are wrong at once, and the result tells which was tested first.
const Row kRows[] = {
    // one per symbology
    {.what = "UPC-A, the example", .type = 0,
     .request = {.symbology = 101, .data = "012345678905", .height = 80, .width = 190, .alignment = -2, .textPosition = -13},
     .bytes = [](auto&) { return X("1B 61 01 1D 77 02 1D 68 50 1D 48 02 1D 6B 00 '012345678905' 00 1B 61 00"); }},
    {.what = "UPC-E six digits go expanded", .type = 1, .request = {.symbology = 102, .data = "123456"},
     .bytes = [](auto&) { return X("1B 61 00 1D 77 02 1D 68 32 1D 48 00 1D 6B 01 '01234500006' 00 1B 61 00"); }},
    {.what = "EAN-8", .request = {.symbology = 103, .data = "1234567", .textPosition = -12},
     .bytes = [](auto&) { return X("1B 61 00 1D 77 02 1D 68 32 1D 48 01 1D 6B 03 '1234567' 00 1B 61 00"); }},
    {.what = "EAN-13 12 digits on type 3: check digit on", .type = 3, .request = {.symbology = 104, .data = "012345678901"},
     .bytes = [](auto&) { return X("1B 61 00 1D 67 02 1D 77 02 1D 68 32 1D 48 00 1D 63 01 1D 6B 02 '012345678901' 00 1B 61 00"); }},
    {.what = "EAN-13 13 digits on type 3", .type = 3, .request = {.symbology = 104, .data = "0123456789012"},
     .state = [](auto& p) { p.m_BarCodeRatio = 1; },
     .bytes = [](auto&) { return X("1B 61 00 1D 67 01 1D 77 02 1D 68 32 1D 48 00 1D 6B 02 '0123456789012' 00 1B 61 00"); }},
    {.what = "ITF odd length gets a 0", .request = {.symbology = 106, .data = "12345"},
     .bytes = [](auto&) { return X("1B 61 00 1D 77 02 1D 68 32 1D 48 00 1D 6B 05 '012345' 00 1B 61 00"); }},
    {.what = "Codabar", .request = {.symbology = 107, .data = "A123B"},
     .bytes = [](auto&) { return X("1B 61 00 1D 77 02 1D 68 32 1D 48 00 1D 6B 06 'A123B' 00 1B 61 00"); }},
    {.what = "Code 39", .request = {.symbology = 108, .data = "*ABC*"},
     .bytes = [](auto&) { return X("1B 61 00 1D 77 02 1D 68 32 1D 48 00 1D 6B 04 '*ABC*' 00 1B 61 00"); }},
    {.what = "Code 93 on type 11 (height 6/8)", .type = 11, .request = {.symbology = 109, .data = "ABC"},
     .bytes = [](auto&) { return X("1B 61 00 1D 77 02 1D 68 25 1D 48 00 1D 6B 48 03 'ABC' 00 1B 61 00"); }},
    {.what = "Code 128 parsed to values", .type = 11, .request = {.symbology = 110, .data = "{C1234", .height = 80},
     .bytes = [](auto&) { return X("1B 61 00 1D 77 02 1D 68 3C 1D 48 00 1D 6B 49 03 69 0C 22 00 1B 61 00"); }},
    {.what = "Code 128 on type 3 converted", .type = 3, .request = {.symbology = 110, .data = "{C1234"},
     .bytes = [](auto&) { return X("1B 61 00 1D 67 02 1D 77 02 1D 68 32 1D 48 00 1D 6B 49 05 89 '1234' 00 1B 61 00"); }},
    {.what = "Code 128 with the printer's start (106)", .type = 11, .request = {.symbology = 110, .data = "AB12"},
     .state = [](auto& p) { p.m_Code128DefaultStart = 106; },
     .bytes = [](auto&) { return X("1B 61 00 1D 77 02 1D 68 25 1D 48 00 1D 6B 4A 04 'AB12' 00 1B 61 00"); }},
    {.what = "Code 128 default start 104 put in front", .type = 11, .request = {.symbology = 110, .data = "ABC"},
     .state = [](auto& p) { p.m_Code128DefaultStart = 104; },
     .bytes = [](auto&) { return X("1B 61 00 1D 77 02 1D 68 25 1D 48 00 1D 6B 49 04 68 21 22 23 00 1B 61 00"); }},
    {.what = "Code 128 parsed (123)", .type = 11, .request = {.symbology = 123, .data = "{A12"},
     .state = [](auto& p) { p.m_Code128Parse = 0; },
     .bytes = [](auto&) { return X("1B 61 00 1D 77 02 1D 68 25 1D 48 00 1D 6B 49 03 67 11 12 00 1B 61 00"); }},
    {.what = "EAN-128 values", .type = 11, .request = {.symbology = 120, .data = Values({0x69, 102, 12})},
     .bytes = [](auto&) { return X("1B 61 00 1D 77 02 1D 68 25 1D 48 00 1D 6B 49 03 69 66 0C 00 1B 61 00"); }},
    {.what = "PDF417", .type = 11, .request = {.symbology = 201, .data = "abc"},
     .bytes = [](auto&) { return X("1B 61 00 1D 77 02 1D 68 25 1D 48 00 1D 6B 4B 03 'abc' 00 1B 61 00"); }},

    // unit conversions by printer type and MapMode
    {.what = "twips on type 0", .request = {.symbology = 101, .data = "01234567890", .height = 1440, .width = 2880},
     .state = [](auto& p) { p.MapMode = 2; },
     .bytes = [](auto&) { return X("1B 61 00 1D 77 03 1D 68 98 1D 48 00 1D 6B 00 '01234567890' 00 1B 61 00"); }},
    {.what = "twips on type 11: widths by 203.4", .type = 11,
     .request = {.symbology = 101, .data = "01234567890", .height = 1440, .width = 2880},
     .state = [](auto& p) { p.MapMode = 2; },
     .bytes = [](auto&) { return X("1B 61 00 1D 77 04 1D 68 98 1D 48 00 1D 6B 00 '01234567890' 00 1B 61 00"); }},
    {.what = "1/1000 inch on type 0", .request = {.symbology = 101, .data = "01234567890", .height = 500, .width = 2000},
     .state = [](auto& p) { p.MapMode = 3; },
     .bytes = [](auto&) { return X("1B 61 00 1D 77 03 1D 68 4C 1D 48 00 1D 6B 00 '01234567890' 00 1B 61 00"); }},
    {.what = "1/100 mm on type 3", .type = 3, .request = {.symbology = 101, .data = "01234567890", .height = 1000, .width = 2500},
     .state = [](auto& p) { p.MapMode = 4; },
     .bytes = [](auto&) { return X("1B 61 00 1D 67 02 1D 77 02 1D 68 50 1D 48 00 1D 6B 00 '01234567890' 00 1B 61 00"); }},
    {.what = "1/100 mm on type 11", .type = 11, .request = {.symbology = 101, .data = "01234567890", .height = 1000, .width = 5000},
     .state = [](auto& p) { p.MapMode = 4; },
     .bytes = [](auto&) { return X("1B 61 00 1D 77 04 1D 68 3C 1D 48 00 1D 6B 00 '01234567890' 00 1B 61 00"); }},
    {.what = "unknown MapMode", .request = {.symbology = 101, .data = "01234567890"},
     .state = [](auto& p) { p.MapMode = 5; }, .result = OPOS_E_ILLEGAL},
    {.what = "height 255", .request = {.symbology = 101, .data = "01234567890", .height = 255},
     .bytes = [](auto&) { return X("1B 61 00 1D 77 02 1D 68 FF 1D 48 00 1D 6B 00 '01234567890' 00 1B 61 00"); }},
    {.what = "height 256", .request = {.symbology = 101, .data = "01234567890", .height = 256}, .result = OPOS_E_ILLEGAL},
    {.what = "height 0", .request = {.symbology = 101, .data = "01234567890", .height = 0}, .result = OPOS_E_ILLEGAL},
    {.what = "width 0", .request = {.symbology = 101, .data = "01234567890", .width = 0}, .result = OPOS_E_ILLEGAL},
    {.what = "negative width", .type = 11, .request = {.symbology = 106, .data = "1234", .width = -3}, .result = OPOS_E_ILLEGAL},
    {.what = "alignment 0", .request = {.symbology = 101, .data = "01234567890", .alignment = 0}, .result = OPOS_E_ILLEGAL},
    {.what = "text position -14", .request = {.symbology = 101, .data = "01234567890", .textPosition = -14}, .result = OPOS_E_ILLEGAL},
    {.what = "unknown symbology", .request = {.symbology = 105, .data = "1234"}, .result = OPOS_E_ILLEGAL},
    {.what = "group bits without ISZQ7X", .request = {.symbology = 0x2000 + 104, .data = "012345678901"}, .result = OPOS_E_ILLEGAL},
    {.what = "empty Codabar", .request = {.symbology = 107, .data = ""}, .result = OPOS_E_ILLEGAL},
    {.what = "Code 93 not supported", .type = 11, .request = {.symbology = 109, .data = "ABC"},
     .state = [](auto& p) { p.m_bCode93 = 0; }, .result = OPOS_E_ILLEGAL},
    {.what = "PDF417 on the slip of type 9", .type = 9, .request = {.symbology = 201, .data = "abc", .station = kStationSlip},
     .state = [](auto& p) { p.m_myStation = kStationSlip; }, .result = OPOS_E_ILLEGAL},
    {.what = "length byte would wrap", .type = 11, .request = {.symbology = 109, .data = std::string(256, 'A')},
     .result = OPOS_E_ILLEGAL},

    // the text the service prints itself
    {.what = "24 values in code set C on type 11, text below", .type = 11,
     .request = {.symbology = 120, .data = kLongSetC, .height = 80, .alignment = -2, .textPosition = -13},
     .bytes = [](auto& p) {
         // The text line is worked out from the same values as the symbol, so a change to
         // kLongSetC carries over to both.
         std::string digits;
         // Starts at 1 because the start value 0x69 selects the code set and has no text of its
         // own.
         for (size_t i = 1; i < kLongSetC.size(); ++i) {
             const auto v = static_cast<uint8_t>(kLongSetC[i]);
             // Two characters per value: 12 gives '1' and '2', and 5 gives '0' and '5', so the
             // leading zero of a pair is kept. The value 102 gives ':' and '2', since '0' + 10 is
             // the character ':'.
             digits += static_cast<char>('0' + v / 10);
             digits += static_cast<char>('0' + v % 10);
         }
         // Position -13 asks for text below, yet 1D 48 00 keeps the printer's own text off because
         // the service prints it. After the symbol's closing 00 come the small font (1B 21 01),
         // the alignment again, code table 0, the digits and a line feed; then font, character set
         // and left alignment are put back so that later print data is not affected.
         return Join({X("1B 61 01 1D 77 02 1D 68 3C 1D 48 00 1D 6B 49 18"), HexOf(kLongSetC),
                      X("00 1B 21 01 1B 61 01 1B 74 00"), HexOf(digits), X("0A 1B 21 00"), CharSetHex(p), X("1B 61 00")});
     }},
    {.what = "Code 93 with Code93ssSuppress, text above, right", .type = 11,
     .request = {.symbology = 109, .data = "ABC", .alignment = -3, .textPosition = -12},
     .state = [](auto& p) { p.m_Code93ssSuppress = 1; },
     .bytes = [](auto& p) {
         // With the text above, the whole line with its line feed precedes 1D 6B, and the
         // alignment (1B 61 02 for -3) is sent once more between the line and the symbol. The text
         // carries three blanks after the data, while the symbol's length byte counts only the 3
         // data characters.
         return Join({X("1B 61 02 1D 77 02 1D 68 25 1D 48 00 1B 21 01 1B 61 02 1B 74 00 'ABC   ' 0A 1B 21 00"), CharSetHex(p),
                      X("1B 61 02 1D 6B 48 03 'ABC' 00 1B 61 00")});
     }},
    {.what = "Code 93 with Code93ssSuppress: control bytes stay in the symbol, blanks in the text line", .type = 11,
     .request = {.symbology = 109, .data = "A\tB\n\v\f\rC", .alignment = -3, .textPosition = -13},
     .state = [](auto& p) { p.m_Code93ssSuppress = 1; },
     .bytes = [](auto& p) {
         // The symbol keeps all 8 bytes, as its length byte 08 says. In the text each control byte
         // becomes one blank, so line feed, vertical tab, form feed and carriage return make the
         // four blanks between B and C; sent as they are, they would move the paper or break the
         // line. Three blanks end the text here too.
         return Join({X("1B 61 02 1D 77 02 1D 68 25 1D 48 00 1D 6B 48 08 'A' 09 'B' 0A 0B 0C 0D 'C' 00"),
                      X("1B 21 01 1B 61 02 1B 74 00 'A B    C   ' 0A 1B 21 00"), CharSetHex(p), X("1B 61 00")});
     }},
    {.what = "ITF of 34 on type 3, text above", .type = 3,
     .request = {.symbology = 106, .data = "0123456789012345678901234567890123", .textPosition = -12},
     .state = [](auto& p) { p.m_BarCodeRatio = 0; },
     .bytes = [](auto& p) {
         return Join({X("1B 61 00 1D 67 00 1D 77 02 1D 68 32 1D 48 00 1B 61 01 1B 74 00"),
                      HexOf("123456789012345678901234567890123"), X("0A 1B 21 00"), CharSetHex(p),
                      X("1B 61 00 1D 6B 05 '0123456789012345678901234567890123' 00 1B 61 00")});
     }},
    {.what = "ITF of 33 on type 3, text below: both texts", .type = 3,
     .request = {.symbology = 106, .data = "123456789012345678901234567890123", .textPosition = -13},
     .state = [](auto& p) { p.m_BarCodeRatio = 0; },
     .bytes = [](auto& p) {
         // The 33 digits are made even with a 0 in front, so the symbol has 34. Here 1D 48 02
         // leaves the printer's own text on, and the service's line follows the symbol as well.
         // That line is '0' followed by the data from its second digit on, 33 characters in all,
         // which is why it is built from two pieces.
         return Join({X("1B 61 00 1D 67 00 1D 77 02 1D 68 32 1D 48 02 1D 6B 05 '0123456789012345678901234567890123' 00"),
                      X("1B 61 01 1B 74 00 '0'"), HexOf("23456789012345678901234567890123"), X("0A 1B 21 00"),
                      CharSetHex(p), X("1B 61 00")});
     }},

    // rotation of barcodes
    {.what = "RotateSpecial 258 on type 11", .type = 11,
     .request = {.symbology = 101, .data = "01234567890", .alignment = -2},
     .state = [](auto& p) { p.RotateSpecial = 258; },
     .bytes = [](auto&) { return X("1B 61 01 1B 12 1D 77 02 1D 68 25 1D 48 00 1D 6B 00 '01234567890' 00 1B 61 00 0A 1B 12 10"); },
     .after = [](auto& p) { EXPECT_EQ(p.m_merkRotate.load(), 0); }, .decode = false},
    {.what = "RotateSpecial 257 on type 11", .type = 11, .request = {.symbology = 101, .data = "01234567890"},
     .state = [](auto& p) { p.RotateSpecial = 257; },
     .bytes = [](auto&) { return X("1B 61 00 1B 56 01 1D 77 02 1D 68 25 1D 48 00 1D 6B 00 '01234567890' 00 1B 61 00 0A 1B 56 00"); }, .decode = false},
    {.what = "RotateSpecial 259 on type 11", .type = 11, .request = {.symbology = 101, .data = "01234567890"},
     .state = [](auto& p) { p.RotateSpecial = 259; },
     .bytes = [](auto&) { return X("1B 61 00 1B 7B 01 1D 77 02 1D 68 25 1D 48 00 1D 6B 00 '01234567890' 00 1B 61 00 0A 1B 7B 00"); }, .decode = false},
    {.what = "RotateSpecial on type 0 does nothing", .request = {.symbology = 101, .data = "01234567890"},
     .state = [](auto& p) { p.RotateSpecial = 257; },
     .bytes = [](auto&) { return X("1B 61 00 1D 77 02 1D 68 32 1D 48 00 1D 6B 00 '01234567890' 00 1B 61 00"); }},
    {.what = "a refusal after the rotation keeps the rotation state", .type = 11,
     .request = {.symbology = 101, .data = "0123456789", .alignment = -2},
     .state = [](auto& p) { p.RotateSpecial = 257; }, .result = OPOS_E_ILLEGAL,
     .after = [](auto& p) { EXPECT_EQ(p.m_merkRotate.load(), 0); }},
    {.what = "height refused after the rotation", .type = 11, .request = {.symbology = 101, .data = "01234567890", .height = 0},
     .state = [](auto& p) { p.RotateSpecial = 258; }, .result = OPOS_E_ILLEGAL,
     .after = [](auto& p) { EXPECT_EQ(p.m_merkRotate.load(), 0); }},
    {.what = "rotated printing without barcode rotation", .type = 11, .request = {.symbology = 101, .data = "01234567890"},
     .state = [](auto& p) { p.m_merkRotate = 1; }, .result = OPOS_E_ILLEGAL,
     .after = [](auto& p) { EXPECT_EQ(p.m_merkRotate.load(), 1); }},
    {.what = "RotateSpecial 257 with the slip selected", .type = 11, .request = {.symbology = 101, .data = "01234567890"},
     .state = [](auto& p) { p.RotateSpecial = 257; p.m_myStation = kStationSlip; }, .result = OPOS_E_ILLEGAL},

    // the checks in their order: the first failing one answers
    {.what = "closed before width 0", .request = {.symbology = 101, .data = "01234567890", .width = 0},
     .state = [](auto& p) { p.State = OPOS_S_CLOSED; }, .result = OPOS_E_CLOSED,
     .after = [](auto& p) { EXPECT_EQ(p.ResultCode.load(), OPOS_SUCCESS); }}, // the conversion's result
    {.what = "not claimed before a bad alignment", .request = {.symbology = 101, .data = "01234567890", .alignment = 0},
     .state = [](auto& p) { p.Claimed = 0; }, .result = OPOS_E_NOTCLAIMED},
    {.what = "not enabled before the cover", .request = {.symbology = 101, .data = "01234567890"},
     .state = [](auto& p) { p.DeviceEnabled = 0; p.m_CoverOpen = 1; }, .result = OPOS_E_DISABLED},
    {.what = "cover open before width 0", .request = {.symbology = 101, .data = "01234567890", .width = 0},
     .state = [](auto& p) { p.m_CoverOpen = 1; }, .result = OPOS_E_EXTENDED,
     .after = [](auto& p) { EXPECT_EQ(p.ResultCodeExtended.load(), OPOS_EPTR_COVER_OPEN); }},
    {.what = "receipt empty refuses the slip too (MakeBCcmd)", .request = {.symbology = 101, .data = "01234567890", .station = kStationSlip},
     .state = [](auto& p) { p.m_RecEmpty = 1; }, .result = OPOS_E_EXTENDED,
     .after = [](auto& p) { EXPECT_EQ(p.ResultCodeExtended.load(), OPOS_EPTR_REC_EMPTY); }},
    {.what = "offline in asynchronous mode", .request = {.symbology = 101, .data = "01234567890"},
     .state = [](auto& p) { p.m_AsyncMode = 1; p.m_myOfflineFlag = 1; }, .result = OPOS_E_OFFLINE},
    {.what = "insertion before the rotation test", .request = {.symbology = 101, .data = "01234567890"},
     .state = [](auto& p) { p.m_myBegInsertion = 1; p.m_merkRotate = 1; }, .result = OPOS_E_ILLEGAL},
    {.what = "the slip needs CapSlpBarCode", .request = {.symbology = 101, .data = "01234567890", .station = kStationSlip},
     .state = [](auto& p) { p.CapSlpBarCode = 0; }, .result = OPOS_E_ILLEGAL},
    {.what = "a bad data conversion before the state", .request = {.symbology = 101, .data = "0x"},
     .state = [](auto& p) { p.BinaryConversion = 1; p.State = OPOS_S_CLOSED; }, .result = OPOS_E_ILLEGAL,
     .after = [](auto& p) { EXPECT_EQ(p.ResultCode.load(), OPOS_E_ILLEGAL); }},

    // QR codes
    {.what = "QR, the 20-digit example", .type = 11,
     .request = {.symbology = 204, .data = "12345678901234567890", .height = 168, .width = 168, .alignment = -2},
     .bytes = [](auto&) {
         // Twenty digits fit version 1, which is 21 modules wide, so the module size is 168 / 21 =
         // 8 (31 43 08). The commands follow in the order model, module size, error correction
         // level, data, print. The length 17 00 is 23, low byte first: the 20 digits and the three
         // bytes 31 50 30.
         return X("1B 61 01 1D 28 6B 04 00 31 41 32 00 1D 28 6B 03 00 31 43 08 1D 28 6B 03 00 31 45 30 "
                  "1D 28 6B 17 00 31 50 30 '12345678901234567890' 1D 28 6B 03 00 31 51 48 1B 61 00");
     }},
    {.what = "QR, 42 digits need version 2", .type = 11,
     .request = {.symbology = 204, .data = std::string(42, '1'), .height = 168, .width = 168},
     .bytes = [](auto&) {
         // At level L version 1 holds 41 digits, so one more needs version 2 with 25 modules: 168
         // / 25 is 6.72, and the module size is cut down to 6. The length 2D is 42 + 3 = 45.
         return Join({X("1B 61 00 1D 28 6B 04 00 31 41 32 00 1D 28 6B 03 00 31 43 06 1D 28 6B 03 00 31 45 30 "
                        "1D 28 6B 2D 00 31 50 30"),
                      HexOf(std::string(42, '1')), X("1D 28 6B 03 00 31 51 48 1B 61 00")});
     }},
    {.what = "QR, lower case is sized as bytes", .type = 43,
     .request = {.symbology = 204, .data = "abcdefghijklmnopqrst", .height = 100, .width = 100},
     .bytes = [](auto&) {
         // Lower case letters are outside QR's alphanumeric set, so the data counts as 20 bytes.
         // Version 1 holds 17 of those at level L, hence 25 modules and a module size of 100 / 25
         // = 4.
         return Join({X("1B 61 00 1D 28 6B 04 00 31 41 32 00 1D 28 6B 03 00 31 43 04 1D 28 6B 03 00 31 45 30 "
                        "1D 28 6B 17 00 31 50 30 'abcdefghijklmnopqrst' 1D 28 6B 03 00 31 51 48 1B 61 00")});
     }},
    {.what = "QR, 7090 digits", .type = 11, .request = {.symbology = 204, .data = std::string(7090, '1'), .height = 500, .width = 500},
     .result = OPOS_E_ILLEGAL},
    {.what = "QR, width 40: module 1", .type = 11, .request = {.symbology = 204, .data = "1", .height = 40, .width = 40},
     .result = OPOS_E_ILLEGAL},
    {.what = "QR, width 336: module 16", .type = 11, .request = {.symbology = 204, .data = "1", .height = 336, .width = 336},
     .bytes = [](auto&) {
         // 336 / 21 = 16 (10 in hexadecimal) is the largest module size accepted: the next row,
         // 357 / 21 = 17, is refused, as is 40 / 21 = 1 in the row before. The length 04 is one
         // digit and three bytes.
         return X("1B 61 00 1D 28 6B 04 00 31 41 32 00 1D 28 6B 03 00 31 43 10 1D 28 6B 03 00 31 45 30 "
                  "1D 28 6B 04 00 31 50 30 '1' 1D 28 6B 03 00 31 51 48 1B 61 00");
     }},
    {.what = "QR, width 357: module 17", .type = 11, .request = {.symbology = 204, .data = "1", .height = 357, .width = 357},
     .result = OPOS_E_ILLEGAL},
    {.what = "QR, wider than the page", .type = 11, .request = {.symbology = 204, .data = std::string(1000, '1'), .height = 600, .width = 600},
     .result = OPOS_E_ILLEGAL},
    {.what = "QR, height differs", .type = 11, .request = {.symbology = 204, .data = "1", .height = 100, .width = 120},
     .result = OPOS_E_ILLEGAL},
    {.what = "QR, text below", .type = 11, .request = {.symbology = 204, .data = "1", .height = 168, .width = 168, .textPosition = -13},
     .result = OPOS_E_ILLEGAL},
    {.what = "QR, type 0", .request = {.symbology = 204, .data = "1", .height = 168, .width = 168}, .result = OPOS_E_ILLEGAL},
    {.what = "QR, slip", .type = 11, .request = {.symbology = 204, .data = "1", .height = 168, .width = 168, .station = kStationSlip},
     .result = OPOS_E_ILLEGAL},
    {.what = "QR, level 4", .type = 11, .request = {.symbology = 204, .data = "1", .height = 168, .width = 168},
     .state = [](auto& p) { p.m_QRBarcodeErrorCorrectionLevel = 4; }, .result = OPOS_E_ILLEGAL},
    {.what = "QR, level 3", .type = 44, .request = {.symbology = 204, .data = "1", .height = 168, .width = 168, .alignment = -3},
     .state = [](auto& p) { p.m_QRBarcodeErrorCorrectionLevel = 3; },
     .bytes = [](auto&) {
         // The level is sent as the digit 30 plus m_QRBarcodeErrorCorrectionLevel, so level 3 goes
         // out as 33; the row before shows 4 being refused.
         return X("1B 61 02 1D 28 6B 04 00 31 41 32 00 1D 28 6B 03 00 31 43 08 1D 28 6B 03 00 31 45 33 "
                  "1D 28 6B 04 00 31 50 30 '1' 1D 28 6B 03 00 31 51 48 1B 61 00");
     }},
    {.what = "QR, not claimed", .type = 11, .request = {.symbology = 204, .data = "1", .height = 168, .width = 168},
     .state = [](auto& p) { p.Claimed = 0; }, .result = OPOS_E_NOTCLAIMED},
    {.what = "QR, not enabled", .type = 11, .request = {.symbology = 204, .data = "1", .height = 168, .width = 168},
     .state = [](auto& p) { p.DeviceEnabled = 0; }, .result = OPOS_E_DISABLED},
    {.what = "QR, alignment 0", .type = 11, .request = {.symbology = 204, .data = "1", .height = 168, .width = 168, .alignment = 0},
     .result = OPOS_E_ILLEGAL},
};

// Runs each row on a fresh printer: set up, apply the row's state, call Make, compare result and
// bytes, then look at what stayed behind.
TEST(BarcodeCommands, Table)
{
    for (const Row& r : kRows) {
        // Puts the row's name into each failure message, which would otherwise point only at the
        // shared checks below.
        SCOPED_TRACE(r.what);
        // Built anew inside the loop, so a rotation state, a result code or a cleared capability
        // from one row cannot reach the next.
        SO_PrinterDevice p{nullptr};
        SetUpForBarcodes(p, r.type);
        if (r.state)
            r.state(p);
        // -1 is no row's expected result, so a result that was not filled in shows up as a
        // failure.
        int32_t rc = -1;
        const std::string got = Make(p, r.request, &rc);
        EXPECT_EQ(rc, r.result);
        // A successful row that gives no bytes would have only its result compared.
        if (r.result == OPOS_SUCCESS && r.bytes) {
            // The expected bytes are fetched from the printer after Make has run on it, so
            // CharSetHex sees the state the call left.
            EXPECT_EQ(got, r.bytes(p));
            if (r.decode) {
                // A second check of the same bytes, independent of the row's expected text: the
                // decoder for this printer type must account for the whole command, and an empty
                // answer means it did.
                EXPECT_EQ(texttest::DecodesWhole(H(got), r.type), "");
            }
        } else if (r.result != OPOS_SUCCESS) {
            // A refusal hands back nothing at all, not even the commands that come ahead of the
            // failing step, such as alignment or rotation.
            EXPECT_EQ(got, "");
        }
        // This runs for refusals too. Several rows rely on it: a height of 0 refused after the
        // rotation must leave m_merkRotate at 0, and rotated printing that was already on must
        // stay at 1.
        if (r.after)
            r.after(p);
    }
}

// DirectIO 20643 lifts the printer's data-length limits: data one table refuses as too long is
// accepted once the option is set, and refused again when it is cleared.
TEST(BarcodeCommands, TheLengthOptionLiftsTheLengthLimit)
{
    // Each row is over its limit once the start and stop characters are counted: "*", 14 letters
    // and "*" make 16 against 15, and "A", 30 digits and "B" make 32 against 28. The ITF data has
    // 32 digits, an even number, so no 0 is put in front of it.
    const struct {
        const char* what;
        int32_t type;
        int32_t symbology;
        std::string data;
    } rows[] = {
        {"Code 39, limit 17", 0, 108, "*" + std::string(20, 'A') + "*"},
        {"ITF, limit 30", 0, 106, std::string(32, '1')},
        {"Codabar on the receipt of type 11, limit 28", 11, 107, "A" + std::string(30, '2') + "B"},
        {"Code 39 on type 7, limit 15", 7, 108, "*" + std::string(14, 'B') + "*"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        SO_PrinterDevice p{nullptr};
        SetUpForBarcodes(p, r.type);
        const Request request{.symbology = r.symbology, .data = r.data, .width = 2};
        int32_t rc = -1;
        // First the refusal with the option untouched; without it, the later success would not
        // show that the option made the difference.
        EXPECT_EQ(Make(p, request, &rc), "");
        EXPECT_EQ(rc, OPOS_E_ILLEGAL);
        int32_t option = 1;
        // The value is passed by pointer: 1 lifts the limits, 0 brings them back. ASSERT stops the
        // test here, since the checks after it mean nothing if the option was not set.
        ASSERT_EQ(p.DirectIO(20643, &option, nullptr, nullptr), OPOS_SUCCESS);
        const std::string command = Make(p, request, &rc);
        EXPECT_EQ(rc, OPOS_SUCCESS);
        // Only the data is searched for, in one unbroken piece, which shows that it was neither
        // cut nor altered; the commands around it differ by type and symbology and are the table's
        // concern.
        EXPECT_NE(command.find(HexOf(r.data)), std::string::npos) << command;
        option = 0;
        ASSERT_EQ(p.DirectIO(20643, &option, nullptr, nullptr), OPOS_SUCCESS);
        Make(p, request, &rc);
        // The same request on the same printer is refused again, so the earlier success left
        // nothing that keeps the limits lifted.
        EXPECT_EQ(rc, OPOS_E_ILLEGAL);
    }
}

// Follows a group through its life on one printer: 0x2000 added to the symbology opens it, 0x4000
// closes and sends it, and members between carry neither. The member code 605 is EAN-13's 104 plus
// 501, as 702 further down is PDF417's 201 plus 501. The steps build on each other, so their order
// matters.
TEST(BarcodeCommands, GroupSendsOneCommandAtTheLastMember)
{
    SO_PrinterDevice p{nullptr};
    SetUpForBarcodes(p, 11);
    // Needed for groups: the table has a row in which the group bits are refused without it.
    p.m_bISZQ7X = 1;
    const std::string ean = "012345678901";
    int32_t rc = -1;
    // Success with no bytes: the member is held in the printer's group until the last one arrives.
    EXPECT_EQ(Make(p, {.symbology = 0x2000 + 605, .data = ean, .alignment = -2}, &rc), "");
    EXPECT_EQ(rc, OPOS_SUCCESS);
    EXPECT_EQ(Make(p, {.symbology = 605, .data = ean, .width = 4}, &rc), "");
    EXPECT_EQ(rc, OPOS_SUCCESS);
    // Inside a group a member is just its symbol command, without alignment, width, height or text
    // position of its own.
    const std::string bc = X("1D 6B 02 '012345678901' 00");
    // The whole group lies between 1D 6B FF 01 and 1D 6B FF 00, with one set of settings for its
    // three symbols. The alignment is the first member's: -2 gives 1B 61 01, although this last
    // request asks for -1.
    EXPECT_EQ(Make(p, {.symbology = 0x4000 + 605, .data = ean}, &rc),
              Join({X("1D 6B FF 01 1B 61 01 1D 77 02 1D 68 25 1D 48 00"), bc, bc, bc, X("1D 6B FF 00 1B 61 00")}));
    EXPECT_EQ(rc, OPOS_SUCCESS);
    EXPECT_FALSE(p.m_Renderer.m_BarCodeGroup.IsOpen()); // emptied once sent

    // a member without an open group is refused and leaves nothing behind
    EXPECT_EQ(Make(p, {.symbology = 605, .data = ean}, &rc), "");
    EXPECT_EQ(rc, OPOS_E_ILLEGAL);
    // The closing bit alone does not open a group either, so it is refused like a plain member.
    EXPECT_EQ(Make(p, {.symbology = 0x4000 + 605, .data = ean}, &rc), "");
    EXPECT_EQ(rc, OPOS_E_ILLEGAL);
    EXPECT_FALSE(p.m_Renderer.m_BarCodeGroup.IsOpen());

    // a PDF417 member, and a member whose data fails, leave the open group as it was
    EXPECT_EQ(Make(p, {.symbology = 0x2000 + 605, .data = ean}, &rc), "");
    // A copy, not a reference, so that the comparison after the two refusals is with the bytes as
    // they were before them.
    const Bytes open = p.m_Renderer.m_BarCodeGroup.Buffer();
    // PDF417 data that is itself fine: it is the kind of symbol that is refused here, since
    // SetUpForBarcodes has switched PDF417 on.
    Make(p, {.symbology = 702, .data = "abc"}, &rc);
    EXPECT_EQ(rc, OPOS_E_ILLEGAL);
    // Two digits are too few for EAN-13, so this member fails on its data while the group is open.
    Make(p, {.symbology = 605, .data = "12"}, &rc);
    EXPECT_EQ(rc, OPOS_E_ILLEGAL);
    EXPECT_EQ(p.m_Renderer.m_BarCodeGroup.Buffer(), open);

    // the first of a new group drops what an unfinished one left
    Make(p, {.symbology = 0x2000 + 0x4000 + 605, .data = ean}, &rc);
    // Both bits in one request open and close a group of a single member, so no group is open
    // afterwards, although the one begun above was still waiting for its last member.
    EXPECT_EQ(rc, OPOS_SUCCESS);
    EXPECT_FALSE(p.m_Renderer.m_BarCodeGroup.IsOpen());
}

// The group under construction belongs to each printer's own renderer. Were it shared, b's member
// would join the group that a has opened, and a's output would contain it.
TEST(BarcodeCommands, GroupsOfTwoPrintersStayApart)
{
    SO_PrinterDevice a{nullptr}, b{nullptr};
    for (SO_PrinterDevice* p : {&a, &b}) {
        SetUpForBarcodes(*p, 11);
        p->m_bISZQ7X = 1;
    }
    int32_t rc = -1;
    Make(a, {.symbology = 0x2000 + 605, .data = "012345678901"}, &rc);
    EXPECT_EQ(rc, OPOS_SUCCESS);
    Make(b, {.symbology = 605, .data = "012345678901"}, &rc);
    EXPECT_EQ(rc, OPOS_E_ILLEGAL); // b has no open group
    const std::string last = Make(a, {.symbology = 0x4000 + 605, .data = "999999999999"}, &rc);
    EXPECT_EQ(rc, OPOS_SUCCESS);
    // Only a's two members are in the output, so b's refused request neither added to a's group
    // nor closed it.
    EXPECT_EQ(last, Join({X("1D 6B FF 01 1B 61 00 1D 77 02 1D 68 25 1D 48 00 1D 6B 02 '012345678901' 00"),
                          X("1D 6B 02 '999999999999' 00 1D 6B FF 00 1B 61 00")}));
}

// Checks the parser of the barcode sequence by itself: letters s, h, w, a, t each with a number,
// then d, the data and a closing e.
TEST(BarcodeSequence, Parse)
{
    // Hides the table's Row inside this test. `want` is filled in the record's order, symbology,
    // alignment, height, width, text position, data, which is not the order of the letters in the
    // text.
    struct Row {
        std::string text;
        // The length the print data claims for the sequence, which may differ from the bytes that
        // are there.
        size_t announced; // 0: the text's length
        bool valid;
        BarCodeRecord want = {};
    };
    // The data ends at the last e, so "dxee" yields "xe" and "de" yields empty data, still a valid
    // sequence. The first text has 23 characters; announced as 22 it no longer ends on its e and
    // is refused. A missing number or swapped letters are refused too, and so is 99999999999,
    // which does not fit 32 bits, while -2147483648 just does.
    const Row rows[] = {
        {"s110h50w2a-2t-11d{A123e", 0, true, {110, -2, 50, 2, -11, {'{', 'A', '1', '2', '3'}}},
        {"s204h168w168a-1t-11d12345e", 0, true, {204, -1, 168, 168, -11, {'1', '2', '3', '4', '5'}}},
        {"s101h80w2a-1t-11de", 0, true, {101, -1, 80, 2, -11, {}}},
        {"s101h80w2a-1t-11dxee", 0, true, {101, -1, 80, 2, -11, {'x', 'e'}}},
        {"s110h50w2a-2t-11d{A123e", 22, false},
        {"s110h50w2a-2t-11d{A123", 0, false},
        {"h50s110w2a-2t-11d1e", 0, false},
        {"s110h50w2a-2t-11", 0, false},
        {"sh50w2a-2t-11d1e", 0, false},
        {"s110h50w2a-t-11d1e", 0, false},
        {"s99999999999h50w2a-2t-11d1e", 0, false},
        {"s-2147483648h50w2a-2t-11d1e", 0, true, {INT32_MIN, -2, 50, 2, -11, {'1'}}},
        {"e", 0, false},
        {"", 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        BarCodeRecord got;
        // The text goes in as bytes with its length, as print data does; an announced value of 0
        // in the row is replaced by the true size, so the row with the empty text announces 0.
        const bool valid = ParseBarCodeSequence(reinterpret_cast<const uint8_t*>(r.text.data()), r.text.size(),
                                                r.announced ? r.announced : r.text.size(), got);
        EXPECT_EQ(valid, r.valid);
        // The fields are compared only when a record was both produced and expected; what `got`
        // holds after a refusal is not laid down here.
        if (valid && r.valid) {
            EXPECT_EQ(got.lSymbology, r.want.lSymbology);
            EXPECT_EQ(got.lAlign, r.want.lAlign);
            EXPECT_EQ(got.lHeight, r.want.lHeight);
            EXPECT_EQ(got.lWidth, r.want.lWidth);
            EXPECT_EQ(got.lTextPos, r.want.lTextPos);
            EXPECT_EQ(got.sData, r.want.sData);
        }
    }
}

// Takes the same sequence through ChangeESC, embedded in a line of text, to show that the symbol
// lands between the text before and after it.
TEST(BarcodeSequence, InPrintData)
{
    SO_PrinterDevice p{nullptr};
    SetUpForBarcodes(p, 0);
    const std::string seq = "s101h80w2a-2t-13d01234567890e";
    // The escape announces the sequence's length from s up to and including e, 29 here; taking it
    // from seq.size() keeps the two in step when the sequence is edited.
    const Bytes data = texttest::D("ab ESC|" + std::to_string(seq.size()) + "R" + seq + "cd\n");
    Bytes out;
    int32_t extra = 0;
    ASSERT_EQ(p.ChangeESC(kStationReceipt, data.data(), data.size(), out, extra), OPOS_SUCCESS);
    const std::string hex = sim::Hex(out);
    // The same bytes MakeBCcmd gives for such a request: alignment -2 is 01, height 80 is 50 and
    // text position -13 is 02.
    const std::string barcode = X("1B 61 01 1D 77 02 1D 68 50 1D 48 02 1D 6B 00 '01234567890' 00 1B 61 00");
    EXPECT_NE(hex.find(barcode), std::string::npos) << hex;
    // This and the next check compare positions in the hex text, which mean something only because
    // the check before them has made sure the barcode was found.
    EXPECT_LT(hex.find(HexOf("ab")), hex.find(barcode));
    EXPECT_GT(hex.find(HexOf("cd")), hex.find(barcode));

    // a sequence that does not parse, or a barcode that is refused, is left out and the line goes on
    for (const std::string bad : {"s101h80w2a-2t-13d0123e", "s101h80x2a-2t-13d01234567890e"}) {
        // The first sequence parses, but 4 digits are too few for UPC-A; the second has x where w
        // belongs and does not parse. Both announce their true length, so the length is not what
        // fails.
        const Bytes d = texttest::D("ab ESC|" + std::to_string(bad.size()) + "R" + bad + "cd\n");
        // Empties what the previous call left, so that the search for 1D 6B looks at this line's
        // output alone.
        out.clear();
        // The call as a whole still succeeds: a barcode that cannot be printed is no reason to
        // refuse the text around it.
        ASSERT_EQ(p.ChangeESC(kStationReceipt, d.data(), d.size(), out, extra), OPOS_SUCCESS);
        EXPECT_EQ(sim::Hex(out).find("1D 6B"), std::string::npos);
        // The text after the sequence is still there, so the announced bytes were skipped and
        // reading went on behind them.
        EXPECT_NE(sim::Hex(out).find(HexOf("cd")), std::string::npos);
    }
}

} // namespace
