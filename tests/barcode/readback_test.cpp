// An independent check of symbology and data: the command the service builds is decoded as the
// printer reads it, the symbol it describes is drawn with zint and read back with zbarimg, and what
// is read must be what the application meant (check digits, UPC-E zero suppression, ITF padding,
// Code 128 values). Skipped when zint or zbarimg is missing (scripts/test installs both).
#include "tests/barcode/barcode_support.h"

#include "core/opos.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

using namespace bctest;

namespace {

bool OnPath(const char* tool)
{
    const char* path = std::getenv("PATH");
    std::string rest = path != nullptr ? path : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= rest.size()) {
        const size_t end = rest.find(':', at);
        const std::string dir = rest.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return false;
}

// What zbarimg reads from the symbol zint draws of `data` as zint's symbology `zintType`.
std::string DrawAndRead(int zintType, const std::string& data, const std::filesystem::path& dir)
{
    static int n = 0;
    const std::string file = (dir / ("symbol" + std::to_string(++n) + ".png")).string();
    const std::string draw = "zint -b " + std::to_string(zintType) + " -o '" + file + "' -d '" + data + "' >/dev/null 2>&1";
    if (std::system(draw.c_str()) != 0)
        return "zint refused: " + data;
    const std::string read = "zbarimg -q --raw '" + file + "' 2>/dev/null";
    FILE* pipe = popen(read.c_str(), "r");
    if (pipe == nullptr)
        return "no zbarimg";
    std::string out;
    char buf[256];
    while (size_t got = fread(buf, 1, sizeof buf, pipe))
        out.append(buf, got);
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// zint's symbologies.
constexpr int kZintC25Inter = 3, kZintCode39 = 8, kZintEanx = 13, kZintCodabar = 18, kZintCode128 = 20,
              kZintCode93 = 25, kZintUpcA = 34, kZintUpcE = 37, kZintQr = 58;

// The symbol a decoded command describes, as zint's symbology and data; false when the bytes hold
// no barcode.
bool SymbolOf(const Bytes& command, int type, int& zintType, std::string& data)
{
    for (const auto& item : sim::DecodeAll(command, sim::PrinterCommands(type))) {
        if (item.kind != sim::DecodedItem::Kind::Command)
            continue;
        const std::string_view name = item.spec->name;
        if (name == "qr code" && item.data.size() >= 3 && item.data[0] == 0x31 && item.data[1] == 0x50) {
            // 1D 28 6B pL pH 31 50 30 and the data
            zintType = kZintQr;
            data.assign(item.data.begin() + 3, item.data.end());
            return true;
        }
        if (name != "barcode")
            continue;
        const uint8_t m = item.params[0];
        if (m == 0xFF)
            continue; // a group marker
        const bool counted = m >= 0x41;
        const size_t first = counted ? 1 : 0;
        const size_t count = counted ? item.data[0] : item.data.size() - 1; // the 00 ends it
        const Bytes payload(item.data.begin() + static_cast<std::ptrdiff_t>(first),
                            item.data.begin() + static_cast<std::ptrdiff_t>(first + count));
        data.assign(payload.begin(), payload.end());
        switch (m) {
        case 0x00:
        case 0x01: zintType = kZintUpcA; return true; // UPC-E is sent in its UPC-A form
        case 0x02:
        case 0x03: zintType = kZintEanx; return true;
        case 0x04:
            zintType = kZintCode39;
            if (!data.empty() && data.front() == '*')
                data.erase(0, 1);
            if (!data.empty() && data.back() == '*')
                data.pop_back();
            return true;
        case 0x05: zintType = kZintC25Inter; return true;
        case 0x06: zintType = kZintCodabar; return true;
        case 0x48: zintType = kZintCode93; return true;
        case 0x49: {
            // Code 128 values: code set A or B characters are the value plus 32, code set C pairs
            zintType = kZintCode128;
            data.clear();
            if (payload.empty())
                return false;
            for (size_t i = 1; i < payload.size(); ++i) {
                if (payload[0] == 0x69) {
                    data += static_cast<char>('0' + payload[i] / 10);
                    data += static_cast<char>('0' + payload[i] % 10);
                } else {
                    data += static_cast<char>(payload[i] + 32);
                }
            }
            return true;
        }
        default: return false;
        }
    }
    return false;
}

TEST(BarcodeReadBack, SymbolsReadAsTheDataMeant)
{
    if (!OnPath("zint") || !OnPath("zbarimg"))
        GTEST_SKIP() << "zint or zbarimg missing (Debian's zint and zbar-tools; scripts/test installs them)";
    const char* root = std::getenv("KRV_TEST_ROOT");
    const std::filesystem::path dir =
        std::filesystem::path(root != nullptr ? root : std::filesystem::temp_directory_path().string()) /
        ("barcode-readback-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);

    struct Row {
        int32_t type;
        int32_t symbology;
        const char* data;
        const char* read; // what the symbol must read as ("" for a UPC-E: zint's own UPC-E of the data)
        int32_t size = 0; // a two-dimensional symbol's height and width; 0: the request's own
    };
    const Row rows[] = {
        {0, 101, "01234567890", "0012345678905"},        // check digit added by the printer
        {0, 101, "012345678905", "0012345678905"},
        {0, 102, "123456", ""},                          // zero suppression
        {0, 102, "124453", ""},
        {0, 102, "125673", ""},
        {0, 102, "123452", ""},
        {0, 102, "01234565", ""},
        {0, 102, "01234500006", "0012345000065"},
        {0, 103, "1234567", "12345670"},
        {0, 104, "012345678901", "0123456789012"},
        {3, 104, "400638133393", "4006381333931"},
        {0, 106, "12345", "012345"},                     // padded to even length
        {0, 106, "1234567890", "1234567890"},
        {0, 107, "A40156B", "A40156B"},
        {0, 108, "*CODE39*", "CODE39"},
        {0, 108, "AB-12", "AB-12"},
        {11, 109, "CODE-93", "CODE-93"},
        {11, 110, "{BHello", "Hello"},
        {11, 110, "{C123456", "123456"},
        {11, 123, "{A12AB", "12AB"},
        {11, 204, "12345678901234567890", "12345678901234567890", 168},
        {11, 204, "Receipt 42, thank you", "Receipt 42, thank you", 250},
    };
    for (const Row& r : rows) {
        Request request{.symbology = r.symbology, .data = r.data};
        if (r.size > 0)
            request.height = request.width = r.size;
        SCOPED_TRACE(std::to_string(request.symbology) + " " + request.data);
        SO_PrinterDevice p{nullptr};
        SetUpForBarcodes(p, r.type);
        int32_t rc = -1;
        const std::string hex = Make(p, request, &rc);
        ASSERT_EQ(rc, OPOS_SUCCESS);
        int zintType = 0;
        std::string data;
        ASSERT_TRUE(SymbolOf(texttest::H(hex), r.type, zintType, data)) << hex;
        const std::string want =
            *r.read == '\0' ? DrawAndRead(kZintUpcE, request.data, dir) : std::string(r.read);
        EXPECT_FALSE(want.empty());
        EXPECT_EQ(DrawAndRead(zintType, data, dir), want) << "sent: " << data;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace
