/*
 * Runs Code128Parse over a table of strings and checks what it hands back: the return code, the
 * data pointer and length, and the output vector. Each row builds a parser from a symbology and a
 * flag word, feeds it one input and compares the values left behind, including the partial ones
 * after a refusal. Two more tests cover how symbology and flags select the method, and how the
 * buffer filled by PrependByte goes on into Parse. The vector must outlive the pointer throughout,
 * because data may end up pointing into it.
 */
#include "DevPrt/code128_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/debug_output.h"

namespace {

enum class Call { Parse, Auto };

// One row of the notation table. Result 0 means the input was accepted and 106 that it was
// refused; values is compared in both cases, so a refusal also pins down how far the parser got.
struct Case
{
    int32_t symbology;
    uint32_t flags; // bits 0-1 Code128Parse, bit 2 Code128Parse18
    Call call;
    std::string input;
    int32_t result;
    std::vector<int> values; // what data/length hold afterwards
};

constexpr int32_t kParsed = 123; // Code 128 with parsing: method 1, or 2 with flag bit 2
constexpr uint32_t M1 = 0;
// The low two bits stay 0 in both constants because symbology 123 ignores them: flags 3 still
// gives method 1 in the method test below.
constexpr uint32_t M2 = 4;

// Widens a string to the int form used by the values field. Going through unsigned char keeps
// bytes from 0x80 up positive, so 0x80 becomes 128 and matches the uint8_t data, where a signed
// char would give -128.
std::vector<int> Bytes(const std::string& s)
{
    std::vector<int> v;
    for (unsigned char ch : s)
        v.push_back(ch);
    return v;
}

// Set B values are the character code minus 32: for {BAb the start gives 104, A gives 65 - 32 = 33
// and b gives 98 - 32 = 66. Set A does the same for codes 32 to 95 and, under method 2, adds 64 to
// a control character, so 0x01 becomes 65. Set C takes digits in pairs, and an odd run spends its
// first digit alone: 12345 becomes 1, 23, 45.
TEST(Code128Parse, NotationTable)
{
    // A refused Parse leaves one of two things. Without a usable start the input itself stays in
    // data, as for AB; after a start the values made so far remain, as 105, 1 for {C1A, where A
    // has no value in set C.
    const Case cases[] = {
        // start
        {kParsed, M1, Call::Parse, "{A", 0, {103}},
        {kParsed, M1, Call::Parse, "g", 0, {103}},
        {kParsed, M1, Call::Parse, "{BAb", 0, {104, 33, 66}},
        {kParsed, M1, Call::Parse, "hAb", 0, {104, 33, 66}},
        {kParsed, M1, Call::Parse, "", 106, Bytes("")},
        {kParsed, M1, Call::Parse, "{", 106, Bytes("{")},
        {kParsed, M1, Call::Parse, "{D12", 106, Bytes("{D12")},
        {kParsed, M1, Call::Parse, "AB", 106, Bytes("AB")},
        {kParsed, M1, Call::Parse, "j1", 106, Bytes("j1")},
        // code set C: pairs, and a single leading digit for an odd run
        {kParsed, M1, Call::Parse, "{C1234", 0, {105, 12, 34}},
        {kParsed, M1, Call::Parse, "{C123", 0, {105, 1, 23}},
        {kParsed, M1, Call::Parse, "i12345", 0, {105, 1, 23, 45}},
        {kParsed, M1, Call::Parse, "{C1A", 106, {105, 1}},
        {kParsed, M1, Call::Parse, "{C12{A", 0, {105, 12, 101}},
        {kParsed, M1, Call::Parse, "{C12{AX", 0, {105, 12, 101, 56}},
        {kParsed, M1, Call::Parse, "{C12{Ax", 106, {105, 12, 101}},
        {kParsed, M1, Call::Parse, "{A{C", 0, {103, 99}},
        {kParsed, M1, Call::Parse, "{A{C345", 0, {103, 99, 3, 45}},
        {kParsed, M1, Call::Parse, "{A{CA", 106, {103, 99}},
        {kParsed, M1, Call::Parse, "{B{C{112", 0, {104, 99, 102, 12}},
        // FNC1
        {kParsed, M1, Call::Parse, "{A{1", 0, {103, 102}},
        {kParsed, M1, Call::Parse, "{C12{1", 0, {105, 12, 102}},
        {kParsed, M1, Call::Parse, "{C12{15", 0, {105, 12, 102, 5}},
        {kParsed, M1, Call::Parse, "{C{1A", 106, {105, 102}},
        {kParsed, M1, Call::Parse, "{C{1{B", 0, {105, 102, 100}},
        {kParsed, M1, Call::Parse, "{A{1A", 0, {103, 102, 33}},
        // every sequence of the table
        {kParsed, M1, Call::Parse, "{A{2{3{4{B", 0, {103, 97, 96, 101, 100}},
        {kParsed, M1, Call::Parse, "{B{2{3{4{A", 0, {104, 97, 96, 100, 101}},
        {kParsed, M1, Call::Parse, "{A{C{B{S{D{{", 0, {103, 99, 100, 98, 95, 91}},
        {kParsed, M1, Call::Parse, "{A{D", 0, {103, 95}},
        {kParsed, M1, Call::Parse, "{C{A", 0, {105, 101}},
        {kParsed, M1, Call::Parse, "{C{B", 0, {105, 100}},
        {kParsed, M1, Call::Parse, "{C12{B{2", 0, {105, 12, 100, 97}},
        // the dashes of the table
        {kParsed, M1, Call::Parse, "{C{2", 106, {105}},
        {kParsed, M1, Call::Parse, "{C{3", 106, {105}},
        {kParsed, M1, Call::Parse, "{C{4", 106, {105}},
        {kParsed, M1, Call::Parse, "{C{C", 106, {105}},
        {kParsed, M1, Call::Parse, "{C{S", 106, {105}},
        {kParsed, M1, Call::Parse, "{C{D", 106, {105}},
        {kParsed, M1, Call::Parse, "{C{{", 106, {105}},
        {kParsed, M1, Call::Parse, "{A{A", 106, {103}},
        {kParsed, M1, Call::Parse, "{B{B", 106, {104}},
        {kParsed, M1, Call::Parse, "{B{Z", 106, {104}},
        {kParsed, M1, Call::Parse, "{B12{", 106, {104, 17, 18}},
        // method 1: data characters
        {kParsed, M1, Call::Parse, std::string("{A\x01", 3), 106, {103}},
        {kParsed, M1, Call::Parse, "{A_ ", 0, {103, 63, 0}},
        {kParsed, M1, Call::Parse, "{A`", 106, {103}},
        {kParsed, M1, Call::Parse, "{A\x7F", 106, {103}},
        {kParsed, M1, Call::Parse, "{B`\x7F", 0, {104, 64, 95}},
        {kParsed, M1, Call::Parse, "{BA\x80", 106, {104, 33}},
        {kParsed, M1, Call::Parse, "{B\x86", 106, {104}},
        {kParsed, M1, Call::Parse, "{B\xFF", 106, {104}},
        {kParsed, M1, Call::Parse, "{A{S`", 106, {103, 98}}, // method 1 has no shift
        // method 2: shift-aware
        {kParsed, M2, Call::Parse, std::string("{A\x01", 3), 0, {103, 65}},
        {kParsed, M2, Call::Parse, std::string("{B{S\x01x", 6), 0, {104, 98, 65, 88}},
        {kParsed, M2, Call::Parse, "{A{D", 106, {103}},
        {kParsed, M2, Call::Parse, "{A{S{D", 0, {103, 98, 95}},
        {kParsed, M2, Call::Parse, "{B{D", 0, {104, 95}},
        {kParsed, M2, Call::Parse, "{A_`", 106, {103, 63}},
        {kParsed, M2, Call::Parse, "{A{S`", 0, {103, 98, 64}},
        {kParsed, M2, Call::Parse, std::string("{A{S\x01", 5), 106, {103, 98}},
        {kParsed, M2, Call::Parse, std::string("{B\x01", 3), 106, {104}},
        {kParsed, M2, Call::Parse, "{B{S`", 106, {104, 98}},
        {kParsed, M2, Call::Parse, "{B{S_\x7F", 0, {104, 98, 63, 95}},
        {kParsed, M2, Call::Parse, std::string("{B{S\x01\x01", 6), 106, {104, 98, 65}},
        {kParsed, M2, Call::Parse, std::string("{B{S{{\x01", 7), 0, {104, 98, 91, 65}},
        {kParsed, M2, Call::Parse, std::string("{B{S{1\x01", 7), 106, {104, 98, 102}},
        {kParsed, M2, Call::Parse, "{B\x80", 106, {104}},
        // symbology 110: the printer's Code128Parse value picks the method; 0 and 3 pass through
        {110, 0, Call::Parse, "{A{Z\x80", 0, Bytes("{A{Z\x80")},
        {110, 3, Call::Parse, "{A{Z\x80", 0, Bytes("{A{Z\x80")},
        {110, 4, Call::Parse, "{A{Z\x80", 0, Bytes("{A{Z\x80")},
        {110, 1, Call::Parse, std::string("{A\x01", 3), 106, {103}},
        {110, 2, Call::Parse, std::string("{A\x01", 3), 0, {103, 65}},
        // the copy check
        {110, 0, Call::Auto, "AB\rC", 106, Bytes("AB")},
        {110, 0, Call::Auto, "AB\x80{C", 0, Bytes("AB\x80{C")},
        {110, 0, Call::Auto, "", 0, {}},
    };
    for (const auto& c : cases) {
        Code128Parse parser(c.symbology, c.flags, nullptr);
        const uint8_t* data = reinterpret_cast<const uint8_t*>(c.input.data());
        int32_t length = static_cast<int32_t>(c.input.size());
        // Declared outside the call because data may point into this vector afterwards; it has to
        // live until the comparisons below are done.
        std::vector<uint8_t> output;
        const int32_t rc = c.call == Call::Parse ? parser.Parse(data, length, output)
                                                 : parser.AutoParseCode128(data, length, output);
        // Copies from whichever buffer data now names, the input or the output, so one comparison
        // serves accepted, refused and passed-through rows.
        const std::vector<int> got(data, data + length);
        EXPECT_EQ(rc, c.result) << "input \"" << c.input << "\" flags " << c.flags;
        EXPECT_EQ(got, c.values) << "input \"" << c.input << "\" flags " << c.flags;
        // once the value buffer exists data points at it; before that nothing is touched
        if (output.empty() && !c.input.empty()) {
            EXPECT_EQ(data, reinterpret_cast<const uint8_t*>(c.input.data())) << c.input;
        } else if (!output.empty()) {
            EXPECT_EQ(data, output.data()) << c.input;
        }
    }
}

// For symbology 110 the low two bits are the method, with 3 treated like 0; flags 7 therefore
// gives 0, since bit 2 is ignored. For the other symbologies here only bit 2 counts, so 120 with
// flags 5 gives method 2.
TEST(Code128Parse, MethodFromSymbologyAndFlags)
{
    std::string debug;
    // The callback holds a reference to the local string, so the capture must be cleared before
    // that string goes out of scope.
    plat::SetDebugCapture([&](std::string_view t) { debug += t; });
    struct
    {
        int32_t symbology;
        uint32_t flags;
        int32_t method;
    } cases[] = {{110, 0, 0}, {110, 1, 1}, {110, 2, 2}, {110, 3, 0}, {110, 7, 0},
                 {123, 0, 1}, {123, 3, 1}, {123, 4, 2}, {120, 5, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(Code128Parse(c.symbology, c.flags, nullptr).Method(), c.method)
            << c.symbology << "/" << c.flags;
    plat::SetDebugCapture({});
    std::string expected;
    // Four of the nine constructions write this line, as many as there are rows with a symbology
    // other than 110.
    for (int i = 0; i < 4; ++i)
        expected += ">> Code128Parse::Code128Parse 3\n";
    EXPECT_EQ(debug, expected);
}

// 0x69 is the letter i, the one-byte form of the set C start, so 12{A becomes i12{A and parses to
// start 105, pair 12 and the switch to set A, 101.
TEST(Code128Parse, PrependedStartFeedsTheParser)
{
    const std::string text = "12{A";
    const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    std::vector<uint8_t> buffer;
    Code128Parse::PrependByte(0x69, data, length, buffer);
    // Fatal on failure, because the next line reads length bytes from data.
    ASSERT_EQ(length, 5);
    EXPECT_EQ(std::string(data, data + length), "i12{A");

    // the parser reads from the buffer it replaces
    Code128Parse parser(kParsed, 0, nullptr);
    // The same vector is both source and destination here: Parse has to finish reading the input
    // before it replaces the buffer contents.
    EXPECT_EQ(parser.Parse(data, length, buffer), 0);
    EXPECT_EQ(std::vector<int>(data, data + length), (std::vector<int>{105, 12, 101}));
    EXPECT_EQ(data, buffer.data());
}

} // namespace
