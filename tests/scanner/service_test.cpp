// The check scanner service without a device: DirectIO by state, the property rules, ImageData's
// forms and capacity, RetrieveImage's answers and the input queue's holds.
#include "devices/DevChk/SO_ScannerDevice.h"
#include "core/opos.h"
#include "platform/debug_output.h"
#include "tests/codec/tiff_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Puts an SO_ScannerDevice straight into a state by writing its members, instead of going through
// open, claim and enable, and checks what its entry points answer there. The tests read the
// outcome from ResultCode, from State or from the output arguments. SetCurrentImage plants the
// image that the size and ImageData getters work from, and SetScanResult plants the scan outcome
// that RetrieveImage answers from. The enumerators must stay in this order, because Put and the
// DirectIO test compare them with >= and < and loop over them as integers.
enum StateIndex { kClosed, kOpen, kClaimed, kEnabled };

// Sets all three members on each call, so a service can be moved back as well as forward: kEnabled
// gives idle, 1, 1 and a later kClaimed gives idle, 1, 0.
void Put(SO_ScannerDevice& s, StateIndex state)
{
    s.State = state == kClosed ? OPOS_S_CLOSED : OPOS_S_IDLE;
    s.Claimed = state >= kClaimed ? 1 : 0;
    s.DeviceEnabled = state == kEnabled ? 1 : 0;
}

// Every command of the table, the list commands and 0x707F in the four states, with the capacities
// that matter for the texts (0, short, exact).
TEST(ScannerService, DirectIOByStateAndCapacity)
{
    // The capacity goes in as the length argument; result, dataOut, text and length are what must
    // come back once the device is claimed. An empty text means the buffer is not compared.
    struct Case {
        int32_t command;
        int32_t data;
        int32_t capacity;
        int32_t result; // open and claimed (DeviceEnabled is not needed)
        int32_t dataOut;
        std::string text;
        int32_t length;
    };
    // A short buffer gives 111 but still reports the length needed: "Debug Tiff features" has 19
    // characters, so capacity 18 fails with length 19 and capacity 19 succeeds. For command 400
    // the data 400 appears in the text as hexadecimal 00000190.
    const std::vector<Case> cases = {
        {-1, 0, 0, 0, 12, "", 0},
        {-2, 10, 19, 0, 400, "Debug Tiff features", 19},
        {-2, 10, 18, 111, 400, "", 19},
        {-2, 10, 0, 111, 400, "", 19},
        {-2, -1, 30, 106, -1, "", 30},
        {-2, 12, 30, 106, 12, "", 30},
        {0, 5, 0, 0, 5, "", 0},
        {1, 5, 0, 0, 5, "", 0},
        {2, 5, 0, 0, 5, "", 0},
        {3, 5, 9, 0, 5, "", 9},
        {300, 6, 0, 0, 6, "", 0},
        {300, 4, 0, 106, 4, "", 0},
        {301, 1, 0, 0, 1, "", 0},
        {302, 5, 0, 0, 5, "", 0},
        {303, 5, 7, 0, 5, "", 7},
        {304, 5, 0, 0, 5, "", 0},
        {305, 3, 0, 0, 3, "", 0},
        {401, 5, 0, 0, 5, "", 0},
        {400, 0, 21, 0, 400, "KRV_CHK_TIFF=00000190", 21},
        {400, 0, 20, 111, 400, "", 21},
        {0x707F, 5, 0, 0, 5, "", 0},
    };
    std::vector<std::string> debug;
    plat::SetDebugCapture([&](std::string_view t) { debug.emplace_back(t); });
    for (const Case& c : cases) {
        for (int state = kClosed; state <= kEnabled; ++state) {
            SCOPED_TRACE(testing::Message() << "command " << c.command << " data " << c.data << " capacity "
                                            << c.capacity << " state " << state);
            // A fresh service for each combination, so that what one command changes cannot affect
            // the next row.
            SO_ScannerDevice s(nullptr);
            Put(s, static_cast<StateIndex>(state));
            int32_t data = c.data;
            // Command 303 gets seven bytes, 02 00 03 00 41 42 43. The literal is split before ABC
            // because those letters are hex digits and would be taken into the \x00 escape, and
            // the explicit size keeps the zero bytes. Command 3 counts the terminator: eight
            // characters and a zero make 9. The other buffers have one byte more than the
            // capacity, so there is storage even at capacity 0.
            std::string text = c.command == 303 ? std::string("\x02\x00\x03\x00" "ABC", 7)
                               : c.command == 3 ? std::string("10.0.0.9\0", 9)
                                                : std::string(static_cast<size_t>(c.capacity) + 1, '#');
            int32_t length = c.capacity;
            debug.clear();
            const int32_t rc = s.DirectIO(c.command, &data, text.data(), &length);
            // The state is judged before the command: closed gives 101 and unclaimed 103 even for
            // rows whose own result is 106 or 111.
            const int32_t expected = state == kClosed ? 101 : state == kOpen ? 103 : c.result;
            EXPECT_EQ(rc, expected);
            EXPECT_EQ(s.ResultCode.load(), expected);
            if (state < kClaimed) {
                EXPECT_EQ(data, c.data);
                EXPECT_TRUE(debug.empty());
                continue;
            }
            EXPECT_EQ(data, c.dataOut);
            EXPECT_EQ(length, c.length);
            EXPECT_EQ(text.substr(0, c.text.size()), c.text);
            if (c.command == 303) {
                // Only the three bytes after the first four are shown, as hex: ABC becomes
                // [41][42][43].
                ASSERT_EQ(debug.size(), 1u);
                EXPECT_EQ(debug[0], "DirectIO--Response: [41][42][43]\n");
            } else {
                EXPECT_TRUE(debug.empty());
            }
        }
    }
    plat::SetDebugCapture(nullptr);
}

std::vector<uint8_t> WideImage(uint32_t width)
{
    // A TIFF directory with just ImageWidth (256) and ImageLength (257), both of type SHORT with
    // one value; the height is fixed at 600 and there is no pixel data.
    tifftest::TiffBuilder b;
    b.AddDirectory({{256, 3, 1, width}, {257, 3, 1, 600}});
    return b.bytes;
}

// The current image as a data event leaves it (the queue's record).
void SetCurrentImage(SO_ScannerDevice& s, std::vector<uint8_t> bytes)
{
    // The image belongs to the queue's data, so it is replaced under the queue's own lock.
    std::lock_guard g(s.m_Events.Lock());
    s.m_ChkData.m_pImageData = std::move(bytes);
}

TEST(ScannerService, DocumentSizeByMapMode)
{
    SO_ScannerDevice s(nullptr);
    Put(s, kClaimed);
    // Without an image the width is 0 in all four modes; v starts at -1 so that a getter that
    // writes nothing is noticed.
    for (const auto& [mode, width] : std::vector<std::pair<int32_t, int32_t>>{{3, 0}, {2, 0}, {4, 0}, {1, 0}}) {
        s.SetPropertyNumber(22009, mode);
        int32_t v = -1;
        s.GetPropertyNumber(22005, &v);
        EXPECT_EQ(v, width) << "no image, MapMode " << mode;
    }
    SetCurrentImage(s, WideImage(1700));
    // 1700 dots at 200 per inch are 8.5 inches: 8500 thousandths of an inch, 12240 twips (8.5 *
    // 1440), 21590 hundredths of a millimetre (8.5 * 2540), or 1700 plain dots.
    for (const auto& [mode, width] : std::vector<std::pair<int32_t, int32_t>>{{3, 8500}, {2, 12240}, {4, 21590}, {1, 1700}}) {
        s.SetPropertyNumber(22009, mode);
        EXPECT_EQ(s.ResultCode.load(), 0);
        int32_t v = -1;
        s.GetPropertyNumber(22005, &v);
        EXPECT_EQ(v, width) << "MapMode " << mode;
    }
    // The loop ended in MapMode 1, so the height comes back in dots, unscaled.
    int32_t h = 0;
    s.GetPropertyNumber(22004, &h);
    EXPECT_EQ(h, 600);
}

TEST(ScannerService, ImageDataFormsAndCapacity)
{
    SO_ScannerDevice s(nullptr);
    Put(s, kClaimed);
    const std::vector<uint8_t> bytes = {0x00, 0x7F, 0x80, 0xFF};
    SetCurrentImage(s, bytes);
    EXPECT_TRUE(s.IsBinaryProperty(1022002));
    EXPECT_FALSE(s.IsBinaryProperty(1022004));
    // Conversion 1 writes each half byte as '0' plus its value, so 0x7F gives '7' and '?' (0x30 +
    // 15). Conversion 2 writes three decimal digits a byte. Four bytes thus take 4, 8 or 12
    // characters.
    const struct {
        int32_t conversion;
        std::string text;
    } forms[] = {{0, std::string("\x00\x7F\x80\xFF", 4)}, {1, "007?80??"}, {2, "000127128255"}};
    for (const auto& f : forms) {
        SCOPED_TRACE(f.conversion);
        s.SetPropertyNumber(PIDX_BinaryConversion, f.conversion);
        const int32_t size = s.GetPropertyDataLength(1022002, 400);
        EXPECT_EQ(size, static_cast<int32_t>(f.text.size()));
        std::string buffer(static_cast<size_t>(size) + 1, '#');
        int32_t length = size;
        s.GetPropertyString(1022002, buffer.data(), &length);
        EXPECT_EQ(s.ResultCode.load(), 0);
        EXPECT_EQ(length, size);
        EXPECT_EQ(buffer.substr(0, static_cast<size_t>(size)), f.text);
        // The image grew between the size question and the read: 106, nothing written.
        std::string shortBuffer(static_cast<size_t>(size), '#');
        length = size - 1;
        s.GetPropertyString(1022002, shortBuffer.data(), &length);
        EXPECT_EQ(s.ResultCode.load(), OPOS_E_ILLEGAL);
        EXPECT_EQ(shortBuffer, std::string(static_cast<size_t>(size), '#'));
    }
    // The zeroed buffer is longer than the answer, so the string compare finds a terminator.
    char quality[8] = {};
    int32_t length = sizeof quality;
    s.GetPropertyString(1022004, quality, &length);
    EXPECT_STREQ(quality, "200");
}

// The setters: read-only 106, the scanner's own rules, the others by enable.
TEST(ScannerService, SetterRules)
{
    struct Case {
        int32_t index;
        int32_t value;
        int32_t disabled; // result while claimed and disabled
        int32_t enabled;
    };
    // A pair 105, 0 is a property that needs the device enabled; 106, 106 is refused by index or
    // value whatever the state, as with index 11, which takes 2 but not 3.
    const std::vector<Case> cases = {
        {1, 1, 106, 106},     {6, 0, 106, 106},     {7, 0, 106, 106},   {8, 0, 106, 106},
        {9, 2, 106, 106},     {10, 1, 0, 0},        {11, 2, 0, 0},      {11, 3, 106, 106},
        {22001, 2, 0, 0},     {22001, 1, 106, 106}, {22001, 3, 106, 106}, {22001, 0, 106, 106},
        {22002, 1, 0, 0},     {22009, 7, 0, 0},     {22009, 2, 0, 0},   {22011, 300, 0, 0},
        {22011, 200, 0, 0},   {22003, 1, 105, 0},   {22012, 1, 105, 0}, {22501, 1, 105, 0},
        {12, 1, 105, 0},      {501, 1, 105, 0},     {504, 1, 106, 106}, {600, 1, 106, 106},
    };
    for (const Case& c : cases) {
        for (const StateIndex state : {kClaimed, kEnabled}) {
            SCOPED_TRACE(testing::Message() << c.index << " = " << c.value << " state " << state);
            SO_ScannerDevice s(nullptr);
            Put(s, state);
            // 22001 = 2 depends on this capability; the same value is refused further down with
            // CapColor 1.
            s.CapColor = 2;
            s.SetPropertyNumber(c.index, c.value);
            EXPECT_EQ(s.ResultCode.load(), state == kEnabled ? c.enabled : c.disabled);
        }
    }
    SO_ScannerDevice s(nullptr);
    Put(s, kClaimed);
    s.CapColor = 1;
    s.SetPropertyNumber(22001, 2);
    EXPECT_EQ(s.ResultCode.load(), 106) << "grey scale without the capability";
    // Both setters report success in the table above, yet the values are not taken: 7 reads back
    // as 3 and 300 as 200.
    s.SetPropertyNumber(22009, 7);
    s.SetPropertyNumber(22011, 300);
    int32_t mode = 0, quality = 0;
    s.GetPropertyNumber(22009, &mode);
    s.GetPropertyNumber(22011, &quality);
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(quality, 200);
    s.CapConcurrentMICR = 0;
    s.SetPropertyNumber(22002, 1);
    // Starts at 1 so that the 0 must come from the getter: without the capability the 1 set before
    // is not kept.
    int32_t concurrent = 1;
    s.GetPropertyNumber(22002, &concurrent);
    EXPECT_EQ(concurrent, 0);
    // Closed: 101 and nothing else.
    Put(s, kClosed);
    s.SetPropertyNumber(10, 1);
    EXPECT_EQ(s.ResultCode.load(), 101);
}

TEST(ScannerService, RetrieveImageAnswers)
{
    SO_ScannerDevice s(nullptr);
    Put(s, kEnabled);
    EXPECT_EQ(s.RetrieveImage(0), OPOS_E_ILLEGAL) << "crop areas are not supported";
    EXPECT_EQ(s.RetrieveImage(-1), OPOS_E_ILLEGAL) << "no image has arrived yet";
    // With a scan error recorded, the call that was just refused succeeds, and the failure shows
    // in State instead of in the return value.
    s.SetScanResult({111, 0, 2, 12});
    EXPECT_EQ(s.RetrieveImage(-1), OPOS_SUCCESS) << "the scan error goes into the queue";
    EXPECT_EQ(s.State.load(), OPOS_S_ERROR);
    s.m_Events.SetEnable(0, 0);
    s.ClearInput();
    EXPECT_EQ(s.State.load(), OPOS_S_IDLE);
    Put(s, kClaimed);
    int32_t v = -1;
    s.GetPropertyNumber(22008, &v);
    EXPECT_EQ(v, 0) << "ImageMemoryStatus while claimed";
}

// The scan reply's routine on a block: the table's result lands in the service's scan result; a
// wrong header throws, status 1 throws 114.
TEST(ScannerService, ScanResponseRoutine)
{
    SO_ScannerDevice s(nullptr);
    CRequestBlock block;
    block.owner = &s;
    block.sequence.header.assign(kChkScanHeader, kChkScanHeader + 3);
    block.reply = {0x1D, 0x49, 0xB8, 7, 0, 0x60, 0, 0, 0, 0, 0, 0, 0, 0};
    // Four distinct values, so that a routine that fills in only part of the result is caught.
    s.SetScanResult({1, 2, 3, 4});
    SO_ScannerDevice::ScanResponse(block);
    EXPECT_EQ(s.ScanResult(), (ChkScanResult{114, 49, 0, 0}));
    block.reply[3] = 8;
    SO_ScannerDevice::ScanResponse(block);
    EXPECT_EQ(s.ScanResult(), (ChkScanResult{114, 49, 0, 0})) << "status 8 leaves it";
    // The result is stored before the throw, so it can still be read after the int is caught.
    block.reply[3] = 1;
    EXPECT_THROW(SO_ScannerDevice::ScanResponse(block), int);
    EXPECT_EQ(s.ScanResult(), (ChkScanResult{114, 3, 0, 0}));
    // The third header byte no longer matches 0xB8; this failure is a CChkException, not the int
    // that a bad status throws.
    block.reply[2] = 0xBA;
    EXPECT_THROW(SO_ScannerDevice::ScanResponse(block), CChkException);
}

} // namespace
