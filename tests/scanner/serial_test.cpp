// The check scanner's requests on the printer's link, end to end: the scan command is written and
// its 14-byte reply read; in single-channel mode the image follows the reply on the same link.
#include "tests/scanner/scanner_fixture.h"

#include "platform/kernel_object.h"

#include <algorithm>

namespace chktest {
namespace {

const std::vector<uint8_t> kScanCommand = {0x1D, 0xB8, 0x01, 0x03, 0x00};
const std::vector<uint8_t> kCancelScan = {0x1D, 0x03, 0x02};

bool Contains(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle)
{
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

class SerialScanTest : public ScannerTest {
protected:
    // Single-channel mode, client role (no image connection is made), MICR beside the scanner.
    void ReadySingle()
    {
        WriteScanner({{"CheckScannerIsSingleChannel", "1"}});
        ASSERT_EQ(micr.Open("MICR1"), OPOS_SUCCESS);
        ASSERT_EQ(micr.ClaimDevice(3000), OPOS_SUCCESS);
        micr.SetPropertyNumber("DeviceEnabled", 1);
        micr.SetPropertyNumber("DataEventEnabled", 1);
        Ready(false);
        onStatus = [this](int32_t data) {
            if (data == 11) {
                EXPECT_EQ(scanner.RetrieveImage(-1), OPOS_SUCCESS);
            }
        };
    }
};

// The image comes over the printer's link after the scan reply: ImageData gives it byte for byte,
// its MICR text reaches the MICR's DataEvent; no image connection is made. Twice, the second image
// replacing the first.
TEST_F(SerialScanTest, ImageOverTheLinkWithItsMICRText)
{
    ReadySingle();
    for (int document = 0; document < 2; ++document) {
        SCOPED_TRACE(document);
        ClearEvents();
        sim.ClearLog();
        const std::vector<uint8_t> image = ScanImage(1700 + static_cast<uint32_t>(document), 5000 + 3000 * document);
        sim.Update([&](sim::PrinterState& s) { s.micr.scanImage = image; });
        Insert();
        ASSERT_TRUE(PumpUntil([&] { return Count("data") == 1 && Count("micr data") == 1; })) << Events().size();
        EXPECT_EQ(Events().front().kind, "status");
        EXPECT_EQ(Events().front().a, 11);
        EXPECT_EQ(ImageBytes(), image);
        EXPECT_EQ(scanner.GetPropertyNumber("DocumentWidth"), static_cast<int32_t>((1700 + document) * 1000 / 200));
        EXPECT_EQ(micr.GetPropertyString("TransitNumber"), u"123456789");
        EXPECT_TRUE(Contains(sim.Received(), kScanCommand));
        micr.SetPropertyNumber("DataEventEnabled", 1);
        EXPECT_EQ(scanner.BeginRemoval(5000), OPOS_SUCCESS);
        EXPECT_EQ(scanner.EndRemoval(), OPOS_SUCCESS);
        scanner.SetPropertyNumber("DataEventEnabled", 1);
    }
    EXPECT_EQ(peer.Connections(), 0u);
}

// What a scan that does not bring an image gives: the status update 11, then RetrieveImage's
// ErrorEvent with the scan's codes; no DataEvent, and nothing for the MICR.
TEST_F(SerialScanTest, ScansWithoutAnImage)
{
    struct Case {
        const char* name;
        std::function<void(sim::PrinterState&)> script;
        int32_t rc, rcx;
        bool cancelSent; // 1D 03 02 follows the reply
    };
    const std::vector<Case> cases = {
        {"status 1: the scanner refused", [](sim::PrinterState& s) { s.micr.scanStatus = 1; }, 114, 3, true},
        {"silent scanner", [](sim::PrinterState& s) { s.micr.scanSilent = true; }, 111, 0, false},
        {"transfer cut short",
         [](sim::PrinterState& s) {
             s.micr.scanImage = ScanImage();
             s.micr.scanTransfer = static_cast<int64_t>(s.micr.scanImage.size()) + 100;
         },
         111, 0, false},
        {"transfer below 14 bytes", [](sim::PrinterState& s) { s.micr.scanImage = {1, 2, 3, 4, 5}; }, 111, 0, false},
    };
    ReadySingle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearEvents();
        sim.ClearLog();
        sim.Update([&](sim::PrinterState& s) {
            s.micr.scanStatus = 0;
            s.micr.scanSilent = false;
            s.micr.scanTransfer = -1;
            s.micr.scanImage.clear();
            c.script(s);
        });
        Insert();
        ASSERT_TRUE(PumpUntil([&] { return Count("status") == 1 && Count("error") >= 1; })) << Events().size();
        // RetrieveImage's error waits for the next DataEventEnabled when the scan raised one of its
        // own before; the answer 12 clears the input.
        scanner.SetPropertyNumber("DataEventEnabled", 1);
        EXPECT_TRUE(PumpUntil([&] { return scanner.State() == OPOS_S_IDLE && scanner.GetPropertyNumber("DataCount") == 0; }));
        for (const Event& e : Events()) {
            if (e.kind != "error")
                continue;
            EXPECT_EQ(e.a, c.rc);
            EXPECT_EQ(e.b, c.rcx);
            EXPECT_EQ(e.locus, 2);
        }
        EXPECT_EQ(Count("data"), 0u);
        EXPECT_EQ(Count("micr data"), 0u);
        if (c.cancelSent)
            EXPECT_TRUE(PumpUntil([&] { return Contains(sim.Received(), kCancelScan); }));
        else
            EXPECT_FALSE(Contains(sim.Received(), kCancelScan));
        EXPECT_EQ(scanner.BeginRemoval(5000), OPOS_SUCCESS);
        EXPECT_EQ(scanner.EndRemoval(), OPOS_SUCCESS);
        scanner.SetPropertyNumber("DataEventEnabled", 1);
    }
    // The link is clean afterwards: a good scan brings its image.
    ClearEvents();
    const std::vector<uint8_t> image = ScanImage();
    sim.Update([&](sim::PrinterState& s) {
        s.micr.scanSilent = false;
        s.micr.scanStatus = 0;
        s.micr.scanTransfer = -1;
        s.micr.scanImage = image;
    });
    Insert();
    ASSERT_TRUE(PumpUntil([&] { return Count("data") == 1; }));
    EXPECT_EQ(ImageBytes(), image);
}

// The port held by someone else when the request thread runs the scan: the thread ends (no status
// update comes, the scan's block is not run), and the next enable brings a fresh one.
TEST_F(SerialScanTest, APortHeldElsewhereEndsTheRequestThread)
{
    ReadySingle();
    // The test's thread holds the port's mutex; the scanner's own calls from this thread re-enter it,
    // its request thread cannot have it.
    auto mutex = plat::NamedMutex::Create("KRVOPOS_CommMC5");
    ASSERT_TRUE(mutex);
    ASSERT_EQ(mutex->Wait(1000), plat::WaitResult::kAcquired);
    const std::vector<uint8_t> image = ScanImage();
    sim.Update([&](sim::PrinterState& s) { s.micr.scanImage = image; });
    Insert();
    PumpUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(Count("status"), 0u);
    EXPECT_FALSE(Contains(sim.Received(), kScanCommand));
    mutex->Release();
    // Once the thread has ended a scan is refused instead of being queued for nobody.
    EXPECT_TRUE(PumpUntil([&] { return scanner.EndInsertion() == OPOS_E_FAILURE; }));
    EXPECT_EQ(scanner.BeginRemoval(5000), OPOS_SUCCESS);
    EXPECT_EQ(scanner.EndRemoval(), OPOS_SUCCESS);

    scanner.SetPropertyNumber("DeviceEnabled", 0);
    scanner.SetPropertyNumber("DeviceEnabled", 1);
    scanner.SetPropertyNumber("DataEventEnabled", 1);
    ASSERT_EQ(scanner.ResultCode(), OPOS_SUCCESS);
    Insert();
    ASSERT_TRUE(PumpUntil([&] { return Count("data") == 1; }));
    EXPECT_EQ(ImageBytes(), image);
}

} // namespace
} // namespace chktest
