// The MICR text of tag 65002 and the size tags of scanned TIFF images held in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "devices/tiff_directory.h"
#include "tests/codec/tiff_test_support.h"

namespace {

using tifftest::EntrySpec;
using tifftest::TiffBuilder;

// Twenty-two characters, so 23 with the NUL: that is the count the entries below pass. The '?' is
// at index 16, and the cases expect the leading flag byte to be 1 when a '?' is in the text that
// is read.
const std::string kLine = "T123456789T 0123?5678O";

// Two directories; the second holds the MICR text (count includes its NUL).
TiffBuilder TwoDirectoryImage(bool bigEndian, const std::string& text, uint32_t count)
{
    // Layout: header at 0, first directory at 8 (2 + 12 + 4 bytes, ending at 26), text at 26. With
    // a 23-byte text the second directory is aligned up to 50 and the image ends at 80. Several
    // cases count on these positions.
    TiffBuilder b(bigEndian);
    uint32_t first = b.AddDirectory({{256, 3, 1, 1700}});
    uint32_t at = b.Append(text.data(), text.size());
    uint32_t second = b.AddDirectory({{257, 4, 1, 800}, {TIFFTAG_MICR, 2, count, at}});
    // The link can be written only now, because the offset of the second directory is not known
    // when the first one is added.
    b.SetNext(first, second);
    return b;
}

// The bytes are copied out by length and not as a C string, because the result may hold a zero
// flag byte in front and a NUL at its end.
struct MicrResult {
    long length = 0;
    std::string bytes; // all `length` bytes of the text
};

// Runs GetMICRString on one image. It also checks that a buffer is handed out exactly when the
// length is not zero, so callers that expect no text need to look only at the length.
MicrResult ReadMicr(const std::vector<uint8_t>& image)
{
    std::unique_ptr<char[]> text;
    MicrResult r;
    GetMICRString(image.data(), image.size(), text, r.length, nullptr);
    EXPECT_EQ(r.length != 0, text != nullptr);
    if (text)
        r.bytes.assign(text.get(), static_cast<size_t>(r.length));
    return r;
}

// Builds the expected result: a flag byte of value 0 or 1 (not the digits), the characters, then a
// carriage return and a NUL if the text ended at a NUL. For kLine that is 1 + 22 + 2 = 25 bytes.
// The literal "\r\0" needs its explicit length 2, or the string would stop before the NUL.
std::string Expected(char flag, const std::string& chars, bool terminated = true)
{
    return std::string(1, flag) + chars + (terminated ? std::string("\r\0", 2) : std::string());
}

TEST(TiffMicr, CraftedImages)
{
    // Adding the character '\0' stores a real NUL in the string, which Append then writes because
    // it goes by size().
    std::string line0(kLine + '\0');
    std::string noQuery = "T123456789T 012345678O";
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        std::optional<std::string> text; // nullopt: no MICR text
    };
    std::vector<Case> cases;
    cases.push_back({"example", TwoDirectoryImage(false, line0, 23).bytes, Expected(1, kLine)});
    cases.push_back({"no query mark", TwoDirectoryImage(false, noQuery + '\0', 23).bytes, Expected(0, noQuery)});
    cases.push_back({"big-endian", TwoDirectoryImage(true, line0, 23).bytes, Expected(1, kLine)});
    {
        TiffBuilder b;
        b.AddDirectory({{256, 3, 1, 100}, {257, 3, 1, 200}});
        cases.push_back({"no tag", b.bytes, std::nullopt});
    }
    {
        TiffBuilder b = TwoDirectoryImage(false, line0, 23);
        // An offset of 0 means that no directory exists, even though both are still in the bytes.
        b.SetFirst(0);
        cases.push_back({"first directory 0", b.bytes, std::nullopt});
    }
    {
        // directory 1 -> 2 -> 1: ends, without finding anything
        TiffBuilder b;
        uint32_t first = b.AddDirectory({{256, 3, 1, 100}});
        uint32_t second = b.AddDirectory({{257, 3, 1, 200}}, first);
        // Closes the loop: the second directory already names the first as its next. A reader that
        // only follows links until it meets 0 would never return here.
        b.SetNext(first, second);
        cases.push_back({"cyclic chain", b.bytes, std::nullopt});
        // a directory that names itself as the next one
        TiffBuilder self;
        uint32_t d = self.AddDirectory({{256, 3, 1, 100}});
        self.SetNext(d, d);
        cases.push_back({"self loop", self.bytes, std::nullopt});
        // a loop behind the directory with the tag still finds it
        TiffBuilder found;
        uint32_t d1 = found.AddDirectory({{256, 3, 1, 100}});
        uint32_t at = found.Append(line0);
        uint32_t d2 = found.AddDirectory({{TIFFTAG_MICR, 2, 23, at}}, d1);
        // The tag is in the second directory, so the walk has to reach it before the repeated
        // offset ends the chain.
        found.SetNext(d1, d2);
        cases.push_back({"loop after the tag", found.bytes, Expected(1, kLine)});
    }
    {
        TiffBuilder b = TwoDirectoryImage(false, line0, 23);
        b.SetFirst(static_cast<uint32_t>(b.bytes.size()) + 100);
        cases.push_back({"directory past the end", b.bytes, std::nullopt});
        TiffBuilder straddle = TwoDirectoryImage(false, line0, 23);
        // The image is 80 bytes long, so the directory starts at 76, on the zero link of the
        // second one. Its entry count reads as 0, but its own link would take bytes 78 to 81, past
        // the end.
        straddle.SetFirst(static_cast<uint32_t>(straddle.bytes.size()) - 4);
        cases.push_back({"directory across the end", straddle.bytes, std::nullopt});
        TiffBuilder entries = TwoDirectoryImage(false, line0, 23);
        // bytes[4] is the low byte of the first directory offset, here 8. This works only for a
        // little-endian image whose first directory lies below 256.
        entries.Put16(entries.bytes[4], 0xFFFF); // first directory claims 65535 entries
        cases.push_back({"entry count past the end", entries.bytes, std::nullopt});
    }
    {
        TiffBuilder b;
        // The offset plus the count, 0x7FFFFFF0 + 23 = 0x80000007, no longer fits a signed 32-bit
        // number, so the bounds check must not be done in one.
        b.AddDirectory({{TIFFTAG_MICR, 2, 23, 0x7FFFFFF0}});
        cases.push_back({"text past the end", b.bytes, std::nullopt});
    }
    {
        // a count of 0xFFFFFFFF is bounded by the image: the text still ends at its NUL
        cases.push_back({"count 0xFFFFFFFF", TwoDirectoryImage(false, line0, 0xFFFFFFFF).bytes, Expected(1, kLine)});
        // ... and without a NUL it ends with the image, no carriage return
        TiffBuilder b;
        b.AddDirectory({{TIFFTAG_MICR, 2, 0xFFFFFFFF, 0}});
        uint32_t at = b.Append(std::string("t12t?"));
        // Points the entry at the text appended after the directory: 8 + 2 skips the entry count
        // and 8 more reach the value field, at 18. The text is at 26 and the image ends at 31,
        // which leaves five characters to read.
        b.Put32(b.bytes[4] + 2 + 8, at);
        cases.push_back({"count 0xFFFFFFFF, no NUL", b.bytes, Expected(1, "t12t?", false)});
    }
    {
        // without a NUL inside its count the text is read within the count
        cases.push_back({"no NUL", TwoDirectoryImage(false, kLine + "XYZ", 10).bytes,
                         Expected(0, kLine.substr(0, 10), false)});
        // a NUL before the end of the count ends the text there
        cases.push_back({"early NUL", TwoDirectoryImage(false, std::string("t1t\0zzzz", 8), 8).bytes,
                         Expected(0, "t1t")});
        // A count of 0 still gives a result: the flag byte alone, length 1. That differs from a
        // missing tag, where the length is 0.
        cases.push_back({"count 0", TwoDirectoryImage(false, line0, 0).bytes, Expected(0, "", false)});
    }
    {
        // a text of four bytes or less stands in the value field itself
        TiffBuilder b;
        uint32_t d = b.AddDirectory({{TIFFTAG_MICR, 2, 4, 0}});
        // Copied as raw bytes at offset 18, since characters in the field have no byte order.
        // Reading the field as an offset would point far outside this small image.
        std::memcpy(&b.bytes[d + 2 + 8], "1?3\0", 4);
        cases.push_back({"text in the field", b.bytes, Expected(1, "1?3")});
    }
    // The first directory offset is 8, which is exactly the size of the image, so not even an
    // entry count can be read.
    cases.push_back({"header only", std::vector<uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0}, std::nullopt});
    cases.push_back({"shorter than a header", std::vector<uint8_t>{'I', 'I', 42}, std::nullopt});
    cases.push_back({"empty", std::vector<uint8_t>{}, std::nullopt});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ReadMicr itself checks that no buffer came back when the length is 0, which is why the
        // branch without text compares just the length.
        MicrResult r = ReadMicr(c.image);
        if (!c.text) {
            EXPECT_EQ(r.length, 0);
            continue;
        }
        EXPECT_EQ(r.length, static_cast<long>(c.text->size()));
        EXPECT_EQ(r.bytes, *c.text);
    }
}

TEST(TiffMicr, LengthStaysAsTheCallerSetItWithoutTag)
{
    TiffBuilder b;
    b.AddDirectory({{256, 3, 1, 100}});
    std::unique_ptr<char[]> text;
    long length = 0;
    GetMICRString(b.bytes.data(), b.bytes.size(), text, length, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(text, nullptr);
    // A null image counts as one without the tag, whatever size comes with it; the size of 100
    // must not lead to a read.
    GetMICRString(nullptr, 100, text, length, nullptr);
    EXPECT_EQ(length, 0);
}

// The width must be decoded by the type of its entry. A big-endian SHORT 1700 (0x06A4) fills the
// first two bytes of the field, so read as a LONG it would be 0x06A40000. The value 70000 does not
// fit a SHORT and shows that a LONG is read in full.
TEST(TiffMicr, SizeTagsReadByFieldType)
{
    struct {
        const char* name;
        std::vector<uint8_t> image;
        bool found;
        uint32_t width;
    } cases[] = {
        {"SHORT, little-endian", [] { TiffBuilder b; b.AddDirectory({{256, 3, 1, 1700}}); return b.bytes; }(), true, 1700},
        {"SHORT, big-endian", [] { TiffBuilder b(true); b.AddDirectory({{256, 3, 1, 1700}}); return b.bytes; }(), true, 1700},
        {"LONG, big-endian", [] { TiffBuilder b(true); b.AddDirectory({{256, 4, 1, 70000}}); return b.bytes; }(), true, 70000},
        {"absent", [] { TiffBuilder b; b.AddDirectory({{257, 3, 1, 1700}}); return b.bytes; }(), false, 0},
        {"the last directory wins",
         [] {
             TiffBuilder b;
             uint32_t d1 = b.AddDirectory({{256, 3, 1, 100}});
             uint32_t d2 = b.AddDirectory({{256, 3, 1, 200}});
             // The width is the second entry here and a LONG, unlike in the two directories before
             // it. The walk goes on after a match, so 300 replaces 100 and 200.
             uint32_t d3 = b.AddDirectory({{257, 3, 1, 5}, {256, 4, 1, 300}});
             b.SetNext(d1, d2);
             b.SetNext(d2, d3);
             return b.bytes;
         }(),
         true, 300},
        {"a cyclic chain visits each directory once",
         [] {
             TiffBuilder b;
             uint32_t d1 = b.AddDirectory({{256, 3, 1, 100}});
             uint32_t d2 = b.AddDirectory({{256, 3, 1, 200}}, d1);
             // The walk reads 100, then 200, and stops when it would enter the first directory
             // again. A further visit would bring back 100.
             b.SetNext(d1, d2);
             return b.bytes;
         }(),
         true, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at 0 because the "absent" case expects the value to be 0 as well as the answer to
        // be false.
        uint32_t width = 0;
        EXPECT_EQ(GetTiffTagValue(c.image.data(), c.image.size(), TIFFTAG_ImageWidth, width, nullptr), c.found);
        EXPECT_EQ(width, c.width);
    }
}

TEST(TiffMicr, DirectoryReader)
{
    // Big-endian, so that a field read in the wrong order shows. The first directory is at 8 with
    // entries at 10 and 22 and its link at 34; the empty second one is at 38, and the image ends
    // at 44.
    TiffBuilder b(true);
    uint32_t d1 = b.AddDirectory({{256, 3, 1, 1700}, {257, 3, 1, 800}});
    uint32_t d2 = b.AddDirectory({});
    b.SetNext(d1, d2);
    CTiffDirectory tiff(b.bytes.data(), b.bytes.size());
    EXPECT_FALSE(tiff.IsLittleEndian());
    EXPECT_EQ(tiff.ByteOrder(), 0x4D4D);
    EXPECT_EQ(tiff.Version(), 42);
    EXPECT_EQ(tiff.FirstDirectory(), d1);
    EXPECT_EQ(tiff.NextDirectory(d1), d2);
    EXPECT_EQ(tiff.NextDirectory(d2), 0u);
    EXPECT_EQ(tiff.EntryAddress(d1, 0), d1 + 2);
    EXPECT_EQ(tiff.EntryAddress(d1, 1), d1 + 14);
    // The directory has entries 0 and 1, so an index equal to the count is out of range and gives
    // 0, which can't be the address of an entry.
    EXPECT_EQ(tiff.EntryAddress(d1, 2), 0u);
    CTiffDirectory::Entry e;
    // An ASSERT, because the checks below read the entry that Find fills in.
    ASSERT_TRUE(tiff.Find(257, d1, &e));
    EXPECT_EQ(e.type, 3);
    EXPECT_EQ(e.count, 1u);
    EXPECT_EQ(e.value, 800u << 16); // the whole field, as stored
    // Value applies the type: the SHORT is in the upper half of the big-endian field, so
    // 0x03200000 gives 800.
    EXPECT_EQ(tiff.Value(e), 800u);
    EXPECT_FALSE(tiff.Find(258, d1, &e));
    // An offset outside the image finds nothing, and its next directory below is 0, the same
    // answer as at the end of a chain.
    EXPECT_FALSE(tiff.Find(257, 100000, &e));
    EXPECT_EQ(tiff.NextDirectory(100000), 0u);
    bool ok = true;
    // Only two of the four bytes are left at this position, so the read reports failure through
    // ok.
    tiff.Read32(b.bytes.size() - 2, &ok);
    EXPECT_FALSE(ok);
}

// A TIFF written to a file and checked by an independent reader gives back its MICR text.
TEST(TiffMicr, TextOfAWrittenFile)
{
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "MM" : "II");
        TiffBuilder b = TwoDirectoryImage(bigEndian, kLine + '\0', 23);
        std::string path = tifftest::TempPath(bigEndian ? "micr_mm.tif" : "micr_ii.tif");
        tifftest::WriteFile(path, b.bytes);

        // This check comes before the tool is looked for, since GTEST_SKIP returns from the test
        // at once.
        MicrResult r = ReadMicr(tifftest::ReadFile(path));
        EXPECT_EQ(r.bytes, Expected(1, kLine));

        if (!tifftest::HaveTool("tiffdump"))
            GTEST_SKIP() << "tiffdump is not installed";
        tifftest::RunResult dump = tifftest::Run("tiffdump " + path);
        EXPECT_EQ(dump.status, 0);
        // The doubled backslash stands for the two characters \0, as the tool prints the NUL that
        // the count of 23 includes.
        EXPECT_NE(dump.output.find("65002 (0xfdea) ASCII (2) 23<" + kLine + "\\0>"), std::string::npos)
            << dump.output;
        EXPECT_NE(dump.output.find("ImageWidth (256) SHORT (3) 1<1700>"), std::string::npos) << dump.output;
    }
}

} // namespace
