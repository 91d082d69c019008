// Code-line parsing into the MICR fields and the property reads of those fields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "devices/micr_data.h"

namespace {

struct ParseCase {
    const char* line;
    const char* transit;
    const char* bank;
    const char* account;
    const char* serial;
    const char* amount;
    const char* epc;
    long checkType;
};

CMICRData Parsed(const std::string& line, const CheckFormatMap& formats = {})
{
    CMICRData d;
    d.SetRawData(line.data(), line.size());
    ParseMICRLine(d, formats);
    return d;
}

std::string Cat(std::initializer_list<std::string> parts)
{
    std::string s;
    for (const std::string& p : parts)
        s += p;
    return s;
}

// Every text field is terminated inside its own storage.
void ExpectTerminated(const CMICRData& d)
{
    EXPECT_LT(strnlen(d.RawData, sizeof d.RawData), sizeof d.RawData);
    EXPECT_LT(strnlen(d.AccountNumber, sizeof d.AccountNumber), sizeof d.AccountNumber);
    EXPECT_LT(strnlen(d.Amount, sizeof d.Amount), sizeof d.Amount);
    EXPECT_LT(strnlen(d.BankNumber, sizeof d.BankNumber), sizeof d.BankNumber);
    EXPECT_LT(strnlen(d.EPC, sizeof d.EPC), sizeof d.EPC);
    EXPECT_LT(strnlen(d.SerialNumber, sizeof d.SerialNumber), sizeof d.SerialNumber);
    EXPECT_LT(strnlen(d.TransitNumber, sizeof d.TransitNumber), sizeof d.TransitNumber);
}

const ParseCase kParseCases[] = {
    // no layout: the account up to the on-us symbol, the serial after it
    {"t123456789t 12345678o 1234", "123456789", "45678", "12345678", "1234", "", "", 1},
    // no layout, business cheque: serial between the first two on-us symbols, EPC before the transit
    {"o001234o 5t123456789t 1234567890o", "123456789", "45678", "1234567890", "001234", "", "5", 2},
    // layout B: the serial leads the line; the EPC is the blank before the transit
    {"1234o t123456789t 5678o", "123456789", "45678", "5678", "1234", "", " ", 2},
    // layout A, and A with serial and account exchanged because the serial is the longer
    {"t123456789t1234o56789012o", "123456789", "45678", "56789012", "1234", "", "", 1},
    {"t123456789t123456789o12o", "123456789", "45678", "123456789", "12", "", "", 1},
    // layout A without a serial before the on-us field: the text after the last on-us symbol
    {"t123456789too 4321a", "123456789", "45678", "", "4321", "", "", 1},
    // layout C and layout D
    {"t123456789t 1234 5678901o", "123456789", "45678", "5678901", "1234", "", "", 1},
    {"t123456789t 1234-567890o", "123456789", "45678", "567890", "1234", "", "", 1},
    // layout D without a blank before the dash: the serial is the text from the second transit symbol
    {"t123456789t1234-567890o", "123456789", "45678", "567890", "1234", "", "", 1},
    // the amount field
    {"t123456789t 12345678o a0000012345a", "123456789", "45678", "12345678", "", "0000012345", "", 1},
    // a dash in the transit number makes a personal cheque; the bank keeps the dash until read
    {"o001234o t12345-678t 1234567o", "12345-678", "45-67", "1234567", "001234", "", " ", 1},
    // a short serial taken from the front of the account number, up to its dash
    {"t123456789t 12345-678o 9", "123456789", "45678", "678", "12345", "", "", 1},
    // a short transit number gives no bank number
    {"t1234t 5678o 999", "1234", "", "5678", "999", "", "", 1},
    // no symbol at all, an empty line, an upper-case line (the symbols are case-sensitive)
    {"0123456789 42", "", "", "", "", "", "", 1},
    {"", "", "", "", "", "", "", 1},
    {"T123456789T 0123?5678O", "", "", "", "", "", "", 1},
    // nothing but symbols
    {"tao-", "", "", "a", "-", "", "", 1},
    {"ttaaoo--", "", "", "aa", "", "", "", 1},
};

TEST(MicrParse, CodeLineTable)
{
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(std::string("line '") + c.line + "'");
        CMICRData d = Parsed(c.line);
        EXPECT_STREQ(d.RawData, c.line);
        EXPECT_STREQ(d.TransitNumber, c.transit);
        EXPECT_STREQ(d.BankNumber, c.bank);
        EXPECT_STREQ(d.AccountNumber, c.account);
        EXPECT_STREQ(d.SerialNumber, c.serial);
        EXPECT_STREQ(d.Amount, c.amount);
        EXPECT_STREQ(d.EPC, c.epc);
        EXPECT_EQ(d.CheckType, c.checkType);
        EXPECT_EQ(d.CountryCode, 99);
        ExpectTerminated(d);
    }
}

TEST(MicrParse, LayoutTests)
{
    struct {
        const char* line;
        long a, b, c, d;
    } cases[] = {
        {"t123456789t1234o56789012o", 15, -1, -1, -1},
        {"1234o t123456789t 5678o", -1, 6, -1, -1},
        {"t123456789t 1234 5678901o", -1, -1, 12, -1},
        {"t123456789t 1234-567890o", -1, -1, -1, 11},
        {"t123456789t 12345678o 1234", -1, -1, -1, -1},
        {"o1t2t3o", -1, -1, -1, -1}, // B needs the on-us symbol after the line's first character
        {"", -1, -1, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(MatchLayoutA(c.line), c.a);
        EXPECT_EQ(MatchLayoutB(c.line), c.b);
        EXPECT_EQ(MatchLayoutC(c.line), c.c);
        EXPECT_EQ(MatchLayoutD(c.line), c.d);
    }
}

TEST(MicrParse, ChequeFormatsReplaceTheFieldsTheyName)
{
    const char* line = "t123456789t 12345678o 1234";
    struct {
        const char* format;
        const char* account;
        const char* serial;
    } cases[] = {
        {"XAAAAXXXXXXSS", "1234", "12"},
        {"xaaaaQxxxxxxss", "1234", "12"}, // lower case works alike; other letters use no character
        {"XXXXXXXXXXXXXSS", "12345678", "34"}, // no 'A': the account stays
        {"XAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "12345678o 1234", "1234"}, // the line ends first
        {"", "12345678", "1234"}, // an empty template is not used
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        CMICRData d = Parsed(line, {{"123456789", c.format}});
        EXPECT_STREQ(d.AccountNumber, c.account);
        EXPECT_STREQ(d.SerialNumber, c.serial);
        EXPECT_STREQ(d.TransitNumber, "123456789");
    }
    // the transit number must match exactly
    CMICRData other = Parsed(line, {{"12345678", "XAAAAXXXXXXSS"}, {"123456789 ", "XAAAAXXXXXXSS"}});
    EXPECT_STREQ(other.AccountNumber, "12345678");
}

TEST(MicrParse, FieldsStayWithinTheirSizes)
{
    const std::string digits(300, '1');
    struct {
        std::string line;
        bool withFormat;
        size_t account, serial, transit;
    } cases[] = {
        // layout C with a serial of 100 digits: cut to 31
        {Cat({"t1t ", digits.substr(0, 100), " 5o"}), false, 1, 31, 1},
        // layout D with an account of 200 digits: cut to 127
        {Cat({"t1t 2-", digits.substr(0, 200), "o"}), false, 127, 0, 1},
        // transit and account through the field copy: at most 126 characters
        {Cat({"t", digits.substr(0, 200), "t ", digits.substr(0, 40), "o"}), false, 40, 0, 126},
        {Cat({"t1t ", digits.substr(0, 200), "o"}), false, 125, 0, 1},
        // a template that appends more than the fields hold (127 and 31, then the blank is trimmed)
        {Cat({"t1t ", std::string(200, '7')}), true, 126, 31, 1},
    };
    CheckFormatMap formats{{"1", std::string(160, 'A') + std::string(60, 'S')}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        CMICRData d = Parsed(c.line, c.withFormat ? formats : CheckFormatMap{});
        ExpectTerminated(d);
        EXPECT_EQ(std::strlen(d.AccountNumber), c.account);
        EXPECT_EQ(std::strlen(d.SerialNumber), c.serial);
        EXPECT_EQ(std::strlen(d.TransitNumber), c.transit);
    }
}

TEST(MicrParse, LongestLinesKeepTheirTerminator)
{
    for (size_t length : {255u, 256u}) {
        SCOPED_TRACE(length);
        std::string line = "t123456789t " + std::string(length - 13, '1') + "o";
        CMICRData d = Parsed(line);
        ExpectTerminated(d);
        EXPECT_EQ(std::strlen(d.RawData), length);
        EXPECT_STREQ(d.TransitNumber, "123456789");
        EXPECT_EQ(std::string(d.AccountNumber), std::string(125, '1'));
    }
    // the reading path stores character by character: a full field without terminator still parses
    CMICRData full;
    std::string line = "t123456789t " + std::string(243, '1') + "o";
    std::memcpy(full.RawData, line.data(), CMICRData::kRawDataChars);
    full.RawData[CMICRData::kRawDataChars] = 'Z';
    ParseMICRLine(full, {});
    ExpectTerminated(full);
    EXPECT_EQ(std::strlen(full.RawData), 256u);
    EXPECT_EQ(std::string(full.AccountNumber), std::string(125, '1'));
    // a longer line is cut to the field
    CMICRData cut = Parsed(std::string(300, '5'));
    EXPECT_EQ(std::strlen(cut.RawData), CMICRData::kRawDataChars);
}

TEST(MicrParse, NewRecordIsClear)
{
    CMICRData d;
    EXPECT_STREQ(d.RawData, "");
    EXPECT_STREQ(d.AccountNumber, "");
    EXPECT_EQ(d.CheckType, 99);
    EXPECT_EQ(d.CountryCode, 99);
    d = Parsed("t123456789t 12345678o 1234");
    d.Clear();
    EXPECT_STREQ(d.TransitNumber, "");
    EXPECT_STREQ(d.SerialNumber, "");
    EXPECT_EQ(d.CheckType, 99);
}

TEST(MicrFields, ExtractTrimAndDigits)
{
    char field[8];
    std::strcpy(field, "keep");
    EXPECT_EQ(ExtractMICRField(field, sizeof field, "12t345", 't', 'o'), 0); // no closing symbol
    EXPECT_STREQ(field, "keep");
    EXPECT_EQ(ExtractMICRField(field, sizeof field, "12345o", 't', 'o'), 0); // no opening symbol
    EXPECT_STREQ(field, "keep");
    // different symbols: the text starts after a second opening symbol when there is one
    EXPECT_EQ(ExtractMICRField(field, sizeof field, "t1t23o4", 't', 'o'), 1);
    EXPECT_STREQ(field, "23");
    EXPECT_EQ(ExtractMICRField(field, sizeof field, "t123o4", 't', 'o'), 1);
    EXPECT_STREQ(field, "123");
    // the same symbol: the text between its first two occurrences; at most size - 2 characters
    EXPECT_EQ(ExtractMICRField(field, sizeof field, "xa123456789a", 'a', 'a'), 1);
    EXPECT_STREQ(field, "123456");
    EXPECT_EQ(ExtractMICRField(field, sizeof field, "aa", 'a', 'a'), 1);
    EXPECT_STREQ(field, "");

    struct {
        const char* in;
        const char* out;
    } trims[] = {{"  a b  ", "a b"}, {"   ", ""}, {"", ""}, {"x", "x"}, {" x", "x"}, {"x ", "x"}};
    for (const auto& t : trims) {
        char text[16];
        std::strcpy(text, t.in);
        TrimBlanks(text);
        EXPECT_STREQ(text, t.out) << "'" << t.in << "'";
    }

    char digits[16] = {};
    const char* src = "12-3a4 5";
    *DigitsOnly(digits, src, 5) = '\0';
    EXPECT_STREQ(digits, "123");
    *DigitsOnly(digits, src, 100) = '\0'; // stops at the terminator
    EXPECT_STREQ(digits, "12345");
}

TEST(MicrFields, PropertyReadsAreDigitsOnlyAndIdempotent)
{
    CMICRData d = Parsed("o001234o t12345-678t 12-34567o");
    struct {
        long index;
        const char* value;
    } reads[] = {
        {PIDXMicr_AccountNumber, "1234567"},
        {PIDXMicr_Amount, ""},
        {PIDXMicr_BankNumber, "4567"},
        {PIDXMicr_EPC, " "},
        {PIDXMicr_RawData, "o001234o t12345-678t 12-34567o"},
        {PIDXMicr_SerialNumber, "001234"},
        {PIDXMicr_TransitNumber, "12345678"},
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto& r : reads) {
            SCOPED_TRACE(r.index);
            char buffer[300];
            long length = sizeof buffer;
            ASSERT_TRUE(d.GetPropertyString(r.index, buffer, &length, nullptr));
            EXPECT_STREQ(buffer, r.value);
            EXPECT_EQ(length, static_cast<long>(std::strlen(r.value) + 1));
        }
    }
    // the reads rewrote the digit fields; the raw line keeps its symbols
    EXPECT_STREQ(d.TransitNumber, "12345678");
    EXPECT_STREQ(d.BankNumber, "4567");
    EXPECT_STREQ(d.RawData, "o001234o t12345-678t 12-34567o");

    // the text is cut to the buffer's length minus one
    char small[5] = "????";
    long length = sizeof small;
    ASSERT_TRUE(d.GetPropertyString(PIDXMicr_TransitNumber, small, &length, nullptr));
    EXPECT_STREQ(small, "1234");
    EXPECT_EQ(length, 5);
    length = 0;
    ASSERT_TRUE(d.GetPropertyString(PIDXMicr_TransitNumber, small, &length, nullptr));
    EXPECT_EQ(length, 0);
    EXPECT_STREQ(small, "1234");

    length = sizeof small;
    EXPECT_FALSE(d.GetPropertyString(1006008, small, &length, nullptr));
    EXPECT_FALSE(d.GetPropertyString(1000001, small, &length, nullptr));
}

} // namespace
