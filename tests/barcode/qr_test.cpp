// QR code sizing: the data classes, the capacity table (its examples, its order, and every entry
// against an independent encoder, Debian's libqrencode, when the tests are built with it) and the
// smallest version for a data length.
#include "DevPrt/QrCode.h"

#include <gtest/gtest.h>

#include <string>

#ifdef KRV_HAVE_QRENCODE
#include <qrencode.h>
#endif

namespace {

// Checks how QR data is classified, how many characters each version holds, which symbol size is
// chosen and which printer bytes result. The steps build on each other: the data class and error
// correction level select capacities, and the first version with enough room gives the module
// count. Classes 1 to 4 and levels 0 to 3 index the capacities throughout. With libqrencode the
// whole table is compared with real encodings; without it, fixed examples and ordering rules
// remain.
int32_t Class(const std::string& s)
{
    return qr::GetBarCodeDataClass(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST(QrSizing, DataClasses)
{
    // Classification is narrower than QR's own alphanumeric set: a hyphen or a space already makes
    // the data kByte. Empty data has no class and gives -1. The string with 0xC4 is built with an
    // explicit length and covers a byte above the ASCII range.
    const std::pair<std::string, int32_t> rows[] = {
        {"12", qr::kNumeric},     {"A1", qr::kAlphanumeric}, {"A-1", qr::kByte},
        {"a1", qr::kByte}, // QR's alphanumeric mode has no lower case
        {"ABC", qr::kAlphanumeric}, {"", -1},                {std::string("1\xC4", 2), qr::kByte},
        {"12 3", qr::kByte},
    };
    for (const auto& [data, cls] : rows)
        EXPECT_EQ(Class(data), cls) << data;
}

TEST(QrSizing, CapacityExamplesAndOrder)
{
    // level L, version 1 and 40; level H, version 1
    const int32_t l1[] = {41, 25, 17, 10}, l40[] = {7089, 4296, 2953, 1817}, h1[] = {17, 10, 7, 4};
    for (int32_t c = 1; c <= 4; ++c) {
        EXPECT_EQ(qr::Capacity(c, 0, 1), l1[c - 1]);
        EXPECT_EQ(qr::Capacity(c, 0, 40), l40[c - 1]);
        EXPECT_EQ(qr::Capacity(c, 3, 1), h1[c - 1]);
    }
    for (int32_t c = 1; c <= 4; ++c)
        for (int32_t level = 0; level <= 3; ++level)
            for (int32_t v = 1; v <= 40; ++v) {
                // Growth must be strict in every direction: more room with each version, less with
                // each higher level and less with each higher class number. A swapped or mistyped
                // entry usually breaks one of these even where no example covers it.
                if (v > 1) {
                    EXPECT_GT(qr::Capacity(c, level, v), qr::Capacity(c, level, v - 1)) << c << level << v;
                }
                if (level > 0) {
                    EXPECT_LT(qr::Capacity(c, level, v), qr::Capacity(c, level - 1, v)) << c << level << v;
                }
                if (c > 1) {
                    EXPECT_LT(qr::Capacity(c, level, v), qr::Capacity(c - 1, level, v)) << c << level << v;
                }
            }
    // Class 0, level 4 and version 41 lie just outside the table and must give 0.
    EXPECT_EQ(qr::Capacity(0, 0, 1), 0);
    EXPECT_EQ(qr::Capacity(1, 4, 1), 0);
    EXPECT_EQ(qr::Capacity(1, 0, 41), 0);
}

TEST(QrSizing, SmallestVersion)
{
    struct Row {
        int32_t cls;
        size_t n;
        int32_t level, modules;
    };
    // Version v is 17 + 4v modules wide, so 21, 25 and 177 stand for versions 1, 2 and 40. The
    // rows sit on the edges: 41 digits fit version 1 at level 0 and 42 need version 2, while at
    // level 3 the step comes between 17 and 18. Too much data, an unknown level or an unknown
    // class gives -1, but zero bytes still get the smallest symbol.
    const Row rows[] = {
        {qr::kNumeric, 20, 0, 21}, {qr::kNumeric, 41, 0, 21},   {qr::kNumeric, 42, 0, 25},
        {qr::kNumeric, 7089, 0, 177}, {qr::kNumeric, 7090, 0, -1}, {qr::kNumeric, 17, 3, 21},
        {qr::kNumeric, 18, 3, 25}, {qr::kByte, 0, 0, 21},       {qr::kNumeric, 1, 4, -1},
        {-1, 1, 0, -1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(qr::GetQRModules(r.cls, r.n, -1, r.level), r.modules) << r.cls << " " << r.n << " " << r.level;
}

TEST(QrSizing, CommandBytes)
{
    const std::string digits = "12345678901234567890";
    const std::vector<uint8_t> cmd =
        qr::BuildCommand(1, 8, 0, reinterpret_cast<const uint8_t*>(digits.data()), digits.size());
    // Module size 8 ends the 31 43 command and level 0 is sent as the digit 0x30 in 31 45. The
    // store command's length is low byte first: 0x17 is 23, the three bytes 31 50 30 plus 20
    // digits.
    std::vector<uint8_t> want = {0x1B, 0x61, 0x01, 0x1D, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x41, 0x32, 0x00,
                                 0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x43, 0x08, 0x1D, 0x28, 0x6B, 0x03,
                                 0x00, 0x31, 0x45, 0x30, 0x1D, 0x28, 0x6B, 0x17, 0x00, 0x31, 0x50, 0x30};
    want.insert(want.end(), digits.begin(), digits.end());
    // The print command, 31 51, comes after the data has been stored, and left alignment is
    // restored last.
    for (uint8_t b : {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x48, 0x1B, 0x61, 0x00})
        want.push_back(b);
    EXPECT_EQ(cmd, want);
}

#ifdef KRV_HAVE_QRENCODE
// The version libqrencode chooses for `n` characters of the mode at least at `version`; 0 when the
// data does not fit any version.
int EncodedVersion(int cls, int n, int version, QRecLevel level)
{
    std::string data;
    QRcode* code = nullptr;
    // The fill character decides the mode: digits encode as numeric, an upper case Q needs
    // alphanumeric, and a lower case q fits neither and needs bytes. The final 1 keeps the string
    // case-sensitive.
    switch (cls) {
    case qr::kNumeric:
        data.assign(static_cast<size_t>(n), '7');
        code = QRcode_encodeString(data.c_str(), version, level, QR_MODE_8, 1);
        break;
    case qr::kAlphanumeric:
        data.assign(static_cast<size_t>(n), 'Q');
        code = QRcode_encodeString(data.c_str(), version, level, QR_MODE_8, 1);
        break;
    case qr::kByte:
        data.assign(static_cast<size_t>(n), 'q');
        code = QRcode_encodeData(n, reinterpret_cast<const unsigned char*>(data.data()), version, level);
        break;
    default:
        for (int i = 0; i < n; ++i)
            data += "\x88\x9F"; // one Kanji in Shift JIS
        code = QRcode_encodeString(data.c_str(), version, level, QR_MODE_KANJI, 1);
        break;
    }
    if (code == nullptr)
        return 0;
    // The version is copied out first because QRcode_free releases the symbol, which belongs to
    // the caller.
    const int v = code->version;
    QRcode_free(code);
    return v;
}

TEST(QrSizing, CapacityTableMatchesLibqrencode)
{
    const QRecLevel levels[] = {QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_Q, QR_ECLEVEL_H};
    for (int level = 0; level <= 3; ++level)
        for (int cls = 1; cls <= 4; ++cls)
            for (int v = 1; v <= 40; ++v) {
                // Each entry is tested from both sides: cap characters must stay at version v, and
                // one more must need a larger version. For numeric data at level L, 41 gives
                // version 1 and 42 gives version 2.
                const int cap = qr::Capacity(cls, level, v);
                EXPECT_EQ(EncodedVersion(cls, cap, v, levels[level]), v) << "class " << cls << " level " << level << " v" << v;
                const int bigger = EncodedVersion(cls, cap + 1, v, levels[level]);
                EXPECT_TRUE(bigger == 0 || bigger > v) << "class " << cls << " level " << level << " v" << v;
                // No version follows 40, so one character too many must fail to encode at all.
                if (v == 40) {
                    EXPECT_EQ(bigger, 0);
                }
            }
}
#else
TEST(QrSizing, CapacityTableMatchesLibqrencode)
{
    // The test keeps its name in this build and is reported as skipped, so the absent comparison
    // stays visible in the results.
    GTEST_SKIP() << "built without libqrencode (scripts/test installs libqrencode-dev)";
}
#endif

} // namespace
