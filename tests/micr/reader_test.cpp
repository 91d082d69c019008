// The reader's byte stream: status byte, code line in reader symbols, CR; what each answer becomes.
#include "devices/micr_reader.h"
#include "core/opos.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds hand-made answers to the MICR code line parser and compares the outcome, the two result
// codes and the filled record. Bytes take two routes: Read passes them one at a time to a
// CMICRLineReader, as a serial port delivers them, while ScannerTexts hands a whole text to
// ReadMICRText. Both routes treat the first byte as a status and the rest as the line, but they
// differ on high statuses and on a missing CR. The allowPartial and ownCodes flags decide how a
// status turns into data or an error.
constexpr char kLine[] = ")123456789) 12345678( 1234"; // t123456789t 12345678o 1234
// Default-constructed and given to both routes, so the tests add no check format of their own.
const CheckFormatMap kNoFormats;

// In raw, null skips the comparison, while "" demands that no line character was stored.
struct Row {
    const char* name;
    std::vector<uint8_t> bytes; // what the reader sent (status byte first)
    bool ended;                 // the stream ended here (no more bytes: a time-out for the reader)
    int32_t allowPartial;
    int32_t ownCodes;
    bool data;
    int32_t rc;
    int32_t rcx;
    const char* raw; // RawData afterwards (null: not checked)
};

// Builds one answer in wire order: Answer(1, "12") gives 01 31 32 0D. With cr false the last byte
// is left out, which imitates a line that breaks off.
std::vector<uint8_t> Answer(uint8_t status, const std::string& line, bool cr = true)
{
    std::vector<uint8_t> b;
    b.reserve(line.size() + 2);
    b.push_back(status);
    b.insert(b.end(), line.begin(), line.end());
    if (cr)
        b.push_back(0x0D);
    return b;
}

// Feeds the bytes as the read thread does; a stream that stops before Done is a failed read.
MicrOutcome Read(const Row& r, CMICRData& record, std::vector<CMICRLineReader::Next>* steps = nullptr)
{
    CMICRLineReader reader(record, kNoFormats, CMICRLineReader::Source::Reader);
    bool done = false;
    for (uint8_t b : r.bytes) {
        const auto next = reader.Feed(b);
        if (steps)
            steps->push_back(next);
        // Bytes after Done are never fed, so a status that ends the read at once leaves RawData
        // empty although the row holds a full line.
        if (next == CMICRLineReader::Next::Done) {
            done = true;
            break;
        }
    }
    // Running out of bytes is the only way here with done still false; Fail must come before
    // Outcome so that the cut-off read is counted.
    if (!done)
        reader.Fail();
    return reader.Outcome(r.allowPartial != 0, r.ownCodes != 0);
}

TEST(MicrReader, StatusTableAndLines)
{
    // Lengths on both sides of the limit: 256 characters still fit, and the 257th makes the read
    // fail.
    const std::string l255(255, '1'), l256(256, '2'), l257(257, '3');
    // With ownCodes the result is 111 and the extended code is the status itself, or -1 when the
    // read failed under a good or missing status. Without it the result is 114 with a code from
    // 203 up, or -1. A bad status outranks a later failure: status 2 without CR still answers 204,
    // and status 1 with 257 characters still answers 1.
    const Row rows[] = {
        {"good read", Answer(0, kLine), true, 0, 0, true, 0, 0, "t123456789t 12345678o 1234"},
        {"good read, own codes", Answer(0, kLine), true, 0, 1, true, 0, 0, nullptr},
        {"partial, not allowed", Answer(1, kLine), true, 0, 0, false, 114, 203, nullptr},
        {"partial, own codes", Answer(1, kLine), true, 0, 1, false, 111, 1, nullptr},
        {"partial, allowed", Answer(1, kLine), true, 1, 0, true, 0, 0, nullptr},
        {"status 2", Answer(2, kLine), true, 1, 0, false, 114, 204, nullptr},
        {"status 2, own codes", Answer(2, kLine), true, 0, 1, false, 111, 2, nullptr},
        {"status 3 reads on", Answer(3, kLine), true, 1, 0, false, 114, 206, "t123456789t 12345678o 1234"},
        {"status 3, own codes", Answer(3, kLine), true, 0, 1, false, 111, 3, nullptr},
        {"status 4 stops", Answer(4, kLine), true, 1, 0, false, 114, 204, ""},
        {"status 4, own codes", Answer(4, kLine), true, 0, 1, false, 111, 4, ""},
        {"status 5 as 4", Answer(5, kLine), true, 0, 0, false, 114, 204, ""},
        {"status FF as 4, own codes", Answer(0xFF, kLine), true, 0, 1, false, 111, 4, ""},
        {"nothing came", {}, true, 0, 0, false, 114, -1, ""},
        {"nothing came, own codes", {}, true, 0, 1, false, 111, -1, ""},
        {"no CR after a good status", Answer(0, kLine, false), true, 0, 0, false, 114, -1, nullptr},
        {"no CR after status 2", Answer(2, kLine, false), true, 0, 0, false, 114, 204, nullptr},
        {"255 characters", Answer(0, l255), true, 0, 0, true, 0, 0, nullptr},
        {"256 characters", Answer(0, l256), true, 0, 0, true, 0, 0, nullptr},
        {"257 characters fail", Answer(0, l257), true, 0, 0, false, 114, -1, nullptr},
        {"257 characters, partial allowed", Answer(1, l257), true, 1, 1, false, 111, 1, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh record for each row, so text left by an earlier row cannot satisfy a later
        // check.
        CMICRData record;
        const MicrOutcome o = Read(r, record);
        EXPECT_EQ(o.data, r.data);
        EXPECT_EQ(o.resultCode, r.rc);
        EXPECT_EQ(o.resultCodeExtended, r.rcx);
        if (r.raw) {
            EXPECT_STREQ(record.RawData, r.raw);
        }
        // strnlen stops at the end of the array, so a missing terminator cannot lead this check
        // into other memory.
        EXPECT_LE(strnlen(record.RawData, sizeof record.RawData), CMICRData::kRawDataChars);
    }
}

TEST(MicrReader, FieldsOfAGoodLineAndTheLongestLine)
{
    CMICRData record;
    // Read takes only the bytes and the two flags from a row; the expected values in these inline
    // rows just fill the struct and are not compared.
    Read({"", Answer(0, kLine), true, 0, 0, true, 0, 0, nullptr}, record);
    EXPECT_STREQ(record.TransitNumber, "123456789");
    EXPECT_STREQ(record.AccountNumber, "12345678");
    EXPECT_STREQ(record.SerialNumber, "1234");
    // The bank number is cut out of the transit number: digits four to eight of 123456789 are
    // 45678.
    EXPECT_STREQ(record.BankNumber, "45678");
    EXPECT_EQ(record.CheckType, 1);

    // every symbol is mapped by its unsigned value; the others stand for themselves
    CMICRData all;
    // 0xC0 is negative where char is signed, so using it unconverted as a table index would reach
    // before the table.
    Read({"", Answer(0, "&'()a\xC0"), true, 0, 0, true, 0, 0, nullptr}, all);
    EXPECT_STREQ(all.RawData, "a-ota\xC0");

    CMICRData full;
    const std::string l256(256, '7');
    EXPECT_TRUE(Read({"", Answer(0, l256), true, 0, 0, true, 0, 0, nullptr}, full).data);
    EXPECT_EQ(std::string(full.RawData), l256) << "256 characters fill the line and stay terminated";
}

TEST(MicrReader, Status3AsksTheReaderToGoOnAndStatus4StopsAtOnce)
{
    CMICRData record;
    std::vector<CMICRLineReader::Next> steps;
    Read({"", Answer(3, "1"), true, 0, 0, false, 0, 0, nullptr}, record, &steps);
    // ASSERT rather than EXPECT, because the indexing below would run past the vector if fewer
    // steps came back.
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0], CMICRLineReader::Next::Resume);
    EXPECT_EQ(steps[1], CMICRLineReader::Next::More);
    EXPECT_EQ(steps[2], CMICRLineReader::Next::Done);

    // Read appends to steps, so the three answers of the first stream must go before the second is
    // counted.
    steps.clear();
    Read({"", Answer(4, "1"), true, 0, 0, false, 0, 0, nullptr}, record, &steps);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0], CMICRLineReader::Next::Done);
}

// A check scanner's text: the whole answer at once; a status above 4 is an error of its own (-1),
// a text without CR keeps its characters unparsed.
TEST(MicrReader, ScannerTexts)
{
    // A null raw or transit is not compared; an empty transit states that the field must have
    // stayed blank.
    struct T {
        const char* name;
        std::string text;
        int32_t allowPartial, ownCodes;
        bool data;
        int32_t rc, rcx;
        const char* raw;
        const char* transit;
    };
    // The zero status is built with a count, since a literal starting with '\0' would convert to
    // an empty string.
    const std::string good = std::string(1, '\0') + kLine + "\r";
    const T rows[] = {
        {"good", good, 0, 0, true, 0, 0, "t123456789t 12345678o 1234", "123456789"},
        {"without CR", std::string(1, '\0') + kLine, 0, 0, true, 0, 0, "t123456789t 12345678o 1234", ""},
        {"status 4", std::string(1, '\4') + kLine + "\r", 0, 0, false, 114, 204, nullptr, nullptr},
        {"status 5", std::string(1, '\5') + kLine + "\r", 0, 1, false, 111, -1, nullptr, nullptr},
        {"status 1 allowed", std::string(1, '\1') + kLine + "\r", 1, 0, true, 0, 0, nullptr, nullptr},
        {"empty", "", 0, 0, false, 114, -1, "", nullptr},
        {"257 characters", std::string(1, '\0') + std::string(257, '1') + "\r", 0, 0, false, 114, -1, nullptr, nullptr},
        {"256 characters", std::string(1, '\0') + std::string(256, '1') + "\r", 0, 0, true, 0, 0, nullptr, nullptr},
    };
    for (const T& r : rows) {
        SCOPED_TRACE(r.name);
        CMICRData record;
        // The length is passed along because a good text begins with a zero byte, which would end
        // a C string at once.
        const MicrOutcome o = ReadMICRText(record, kNoFormats, reinterpret_cast<const uint8_t*>(r.text.data()), r.text.size(),
                                           r.allowPartial != 0, r.ownCodes != 0);
        EXPECT_EQ(o.data, r.data);
        EXPECT_EQ(o.resultCode, r.rc);
        EXPECT_EQ(o.resultCodeExtended, r.rcx);
        if (r.raw) {
            EXPECT_STREQ(record.RawData, r.raw);
        }
        if (r.transit) {
            EXPECT_STREQ(record.TransitNumber, r.transit);
        }
    }
}

} // namespace
