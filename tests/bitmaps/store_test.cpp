// Stored bitmaps, the printer's image RAM and logos against the simulator.
#include "DevPrt/BitmapDownload.h"
#include "sim/raster.h"
#include "tests/bitmaps/bitmap_fixture.h"
#include "tests/support/jump_clock.h"
#include "tests/support/wait.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <unistd.h>

using namespace outputtest;
using krvtest::MakeBmp;
using krvtest::WriteFile;
using namespace bmptest;

namespace {

// The default size matters to the expected commands: 40 by 20 dots is downloaded as 1D 2A 08 03,
// which is 8 by 3 bytes or 64 by 24 dots. The 30 by 9 picture used further on gives 04 02, or 32
// by 16.
std::string Logo(const char* name = "logo.bmp", int32_t w = 40, int32_t h = 20)
{
    return WriteFile(name, OneBit(w, h));
}

int32_t Normal(SO_PrinterDevice& p, const std::string& data)
{
    // The length passed on is that of the converted bytes, not that of the text given.
    const texttest::Bytes d = texttest::D(data);
    return p.PrintNormal(kStationReceipt, reinterpret_cast<const char*>(d.data()), static_cast<int32_t>(d.size()));
}

class StoredBitmaps : public BitmapSim {
protected:
    // Decodes the log and then empties it, so each call returns what arrived since the one before.
    // A test that also needs the raw bytes has to copy them first.
    std::vector<std::string> Received(int32_t type)
    {
        std::vector<std::string> out = Commands(sim.Received(), type);
        sim.ClearLog();
        return out;
    }
};

TEST_F(StoredBitmaps, PrintFromImageRam)
{
    Ready(11);
    printer.m_improvedPrintBitmap = 1;
    const std::string file = Logo();
    ASSERT_EQ(printer.PrintBitmap(kStationReceipt, file.c_str(), PTR_BM_ASIS, -2), OPOS_SUCCESS);
    // Copied before Received empties the log, because the page is rebuilt from these bytes further
    // down.
    const std::vector<uint8_t> first = sim.Received();
    std::vector<std::string> got = Received(11);
    std::erase(got, "1B 76"); // the status requests of the print around the download
    EXPECT_EQ(got, (std::vector<std::string>{"1D 22 30", "1D 23 00", "1D 2A 08 03 ..", "1B 61 01", "1D 2F 00", "1B 61 00"}));
    const sim::RasterPage page = sim::RebuildPrint(first, {.printerType = 11});
    for (int32_t y = 0; y < 24; ++y)
        for (int32_t x = 0; x < 64; ++x)
            ASSERT_EQ(page.Dot((576 - 64) / 2 + x, y), x < 40 && y < 20 && Ink(x, y)) << x << "," << y;

    // the same file again: the printer holds the image
    ASSERT_EQ(printer.PrintBitmap(kStationReceipt, file.c_str(), PTR_BM_ASIS, -1), OPOS_SUCCESS);
    got = Received(11);
    std::erase(got, "1B 76");
    // Without 1D 2A no image data travels this time; the image is merely selected and printed.
    // Alignment -1 sends its 1B 61 00 ahead of the print, where the centred print needed it
    // afterwards to go back.
    EXPECT_EQ(got, (std::vector<std::string>{"1D 22 30", "1D 23 00", "1B 61 00", "1D 2F 00"}));

    // a download the printer does not confirm fails, and the retry sends the image again
    const std::string other = Logo("other.bmp", 30, 9);
    sim.Update([](sim::PrinterState& s) { s.statusSilent = true; });
    EXPECT_EQ(printer.PrintBitmapDownloadRAM(kStationReceipt, other, PTR_BM_ASIS, -1), OPOS_E_FAILURE);
    // The failed download must leave no record of an image. If one stayed, the retry would skip
    // the data and print something the printer may never have stored.
    EXPECT_TRUE(printer.DownloadImage(0).empty());
    sim.Update([](sim::PrinterState& s) { s.statusSilent = false; });
    sim.ClearLog();
    ASSERT_EQ(printer.PrintBitmapDownloadRAM(kStationReceipt, other, PTR_BM_ASIS, -1), OPOS_SUCCESS);
    // The status request is kept in this list because its place matters: it follows the image and
    // precedes the print, so the answer confirms the download before anything is printed from it.
    const std::vector<std::string> retry = {"1D 22 30", "1D 23 00", "1D 2A 04 02 ..", "1B 76", "1B 61 00", "1D 2F 00"};
    // the print commands get no answer: the simulator may still be reading them
    EXPECT_TRUE(krvtest::WaitUntil([&] { return Commands(sim.Received(), 11) == retry; }))
        << testing::PrintToString(Commands(sim.Received(), 11));

    // the printer came back from a power loss: its image RAM is sent again
    printer.PowerState = OPOS_PS_OFF_OFFLINE;
    printer.OnPowerStateChanged();
    printer.PowerState = OPOS_PS_ONLINE;
    printer.OnPowerStateChanged();
    EXPECT_TRUE(printer.DownloadImage(0).empty());
}

// A printer switched off and on again (2002 then 2001, as advanced power reporting sees it), or back
// from being offline, has lost its image RAM: the next print from it downloads the image again.
TEST_F(StoredBitmaps, BackFromAnyLossThePrinterGetsItsImageAgain)
{
    Ready(11);
    printer.m_improvedPrintBitmap = 1;
    const std::string file = Logo();
    // prints the logo from image RAM: true when the image was downloaded for it
    auto downloaded = [&] {
        // Emptied before the print, so that a download found in the log belongs to this print and
        // not to an earlier one.
        sim.ClearLog();
        EXPECT_EQ(printer.PrintBitmap(kStationReceipt, file.c_str(), PTR_BM_ASIS, -2), OPOS_SUCCESS);
        const std::vector<std::string> got = Commands(sim.Received(), 11);
        return std::find(got.begin(), got.end(), "1D 2A 08 03 ..") != got.end();
    };
    for (const int32_t loss : {OPOS_PS_OFF, OPOS_PS_OFFLINE, OPOS_PS_OFF_OFFLINE}) {
        SCOPED_TRACE(loss);
        // The result is ignored on purpose. In the first round this print downloads the image, in
        // later rounds the printer still holds it from the end of the round before; either way it
        // holds the image afterwards.
        downloaded();
        EXPECT_FALSE(downloaded()) << "the printer holds the image";
        printer.PowerState = loss;
        printer.OnPowerStateChanged();
        printer.PowerState = OPOS_PS_ONLINE;
        printer.OnPowerStateChanged();
        EXPECT_TRUE(downloaded()) << "the printer lost its image RAM";
    }
}

// Each refusal has to come before the first byte is sent. A missing file is OPOS_E_NOEXIST here,
// unlike the OPOS_E_ILLEGAL that PrintBitmap gives when it prints without the image RAM. The width
// 577 is one dot above the page width of 576 set for each case.
TEST_F(StoredBitmaps, RamDownloadRefusals)
{
    Ready(11);
    const std::string file = Logo();
    const std::string notBmp = WriteFile("logo.png", {1, 2, 3});
    // The extension is compared without regard to case, so this file has to be accepted and
    // downloaded.
    const std::string upper = Logo("LOGO.BMP");
    struct Case {
        const char* what;
        int32_t type;
        int32_t station;
        std::string file;
        int32_t width, alignment, result, extended;
    } cases[] = {
        {"type 2", 2, kStationReceipt, file, PTR_BM_ASIS, -1, OPOS_E_ILLEGAL, 0},
        {"slip", 11, kStationSlip, file, PTR_BM_ASIS, -1, OPOS_E_ILLEGAL, 0},
        {"no file name", 11, kStationReceipt, "", PTR_BM_ASIS, -1, OPOS_E_ILLEGAL, 0},
        {"alignment 0", 11, kStationReceipt, file, PTR_BM_ASIS, 0, OPOS_E_ILLEGAL, 0},
        {"missing file", 11, kStationReceipt, "/nonexistent/a.bmp", PTR_BM_ASIS, -1, OPOS_E_NOEXIST, 0},
        {"not .bmp", 11, kStationReceipt, notBmp, PTR_BM_ASIS, -1, OPOS_E_EXTENDED, OPOS_EPTR_BADFORMAT},
        {"width -5", 11, kStationReceipt, file, -5, -1, OPOS_E_ILLEGAL, 0},
        {"wider than the page", 11, kStationReceipt, file, 577, -1, OPOS_E_EXTENDED, OPOS_EPTR_TOOBIG},
        {"capital .BMP", 11, kStationReceipt, upper, PTR_BM_ASIS, -1, OPOS_SUCCESS, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Type and page width are set directly for each case, since the rows mix types 2 and 11.
        printer.m_myPrinter_type = c.type;
        printer.m_MaxStationPageWidth = 576;
        sim.ClearLog();
        EXPECT_EQ(printer.PrintBitmapDownloadRAM(c.station, c.file, c.width, c.alignment), c.result);
        if (c.result == OPOS_E_EXTENDED) {
            EXPECT_EQ(printer.ResultCodeExtended.load(), c.extended);
        }
        if (c.result != OPOS_SUCCESS) {
            EXPECT_TRUE(sim.Received().empty());
        }
    }
}

// With a transaction open the print is collected, in asynchronous mode it is queued, and in both
// cases PrintBitmap reports success before a byte has gone to the printer.
TEST_F(StoredBitmaps, RamJobsQueuedOrCollected)
{
    Ready(11);
    printer.m_improvedPrintBitmap = 1;
    const std::string file = Logo();
    printer.m_myTransControl = 1;
    printer.m_TransactionStation = kStationReceipt;
    EXPECT_EQ(printer.PrintBitmap(kStationReceipt, file.c_str(), PTR_BM_ASIS, -2), OPOS_SUCCESS);
    EXPECT_EQ(printer.m_TransactionMgr.Size(), 1u);
    EXPECT_TRUE(sim.Received().empty());
    // The collected job is thrown away here. No line of this test resets m_myTransControl, yet the
    // print that follows must land in m_readySendList and not in the transaction.
    printer.ClearOutputBuffers(true);

    printer.m_AsyncMode = 1;
    // Read before the print, because the queued job has to carry the next number, before + 1.
    const int32_t before = printer.OutputID.load();
    EXPECT_EQ(printer.PrintBitmap(kStationReceipt, file.c_str(), PTR_BM_ASIS, -2), OPOS_SUCCESS);
    CPrintData job;
    ASSERT_TRUE(printer.m_output.m_readySendList.PopFront(job));
    EXPECT_EQ(job.GetPrintClass(), PRINT_DATA_RAM_BITMAP);
    EXPECT_EQ(job.GetId(), before + 1);
    // The job carries the name of the picture file.
    EXPECT_EQ(job.GetFile(), file);
    EXPECT_TRUE(printer.m_output.m_readySendList.IsEmpty());
    EXPECT_TRUE(sim.Received().empty());
    printer.m_AsyncMode = 0;
}

// Type 2 takes bitmap numbers 1 and 2, kept at index number - 1, so bitmap 2 is found at [1].
// SetBitmap just stores the image; the first print that uses it sends it.
TEST_F(StoredBitmaps, SetBitmapOnTwoImageTypes)
{
    Ready(2);
    const std::string file = Logo();
    EXPECT_EQ(printer.SetBitmap(2, kStationReceipt, file.c_str(), PTR_BM_ASIS, -3), OPOS_SUCCESS);
    EXPECT_EQ(printer.m_Renderer.m_RamBitmapAlignment[1], -3);
    EXPECT_FALSE(printer.m_Renderer.m_RamBitmap[1].empty());
    EXPECT_TRUE(sim.Received().empty()) << "kept, not sent";
    // refused: nothing changes
    EXPECT_EQ(printer.SetBitmap(3, kStationReceipt, file.c_str(), PTR_BM_ASIS, -1), OPOS_E_ILLEGAL);
    EXPECT_EQ(printer.SetBitmap(1, kStationReceipt, "/nonexistent/a.bmp", PTR_BM_ASIS, -1), OPOS_E_NOEXIST);
    // Index 0 belongs to bitmap 1, whose file was missing, and index 1 to bitmap 2, which the
    // refused calls must leave as it was.
    EXPECT_EQ(printer.m_Renderer.m_RamBitmapAlignment[0], -1);
    EXPECT_EQ(printer.m_Renderer.m_RamBitmapAlignment[1], -3);
    EXPECT_TRUE(printer.m_Renderer.m_RamBitmap[0].empty());
    // printed from print data: the image goes once, then the printer prints what it holds
    ASSERT_EQ(Normal(printer, "ESC|2B"), OPOS_SUCCESS);
    // Received empties the log, so the second list further down holds the commands of the second
    // print alone.
    const std::vector<std::string> first = Received(2);
    EXPECT_NE(std::find(first.begin(), first.end(), "1D 2A 08 03 .."), first.end());
    ASSERT_EQ(Normal(printer, "ESC|2B"), OPOS_SUCCESS);
    const std::vector<std::string> second = Received(2);
    EXPECT_EQ(std::find(second.begin(), second.end(), "1D 2A 08 03 .."), second.end());
    // The alignment is not stored with the image in the printer: -3 has to go out as 1B 61 02 on
    // the second print too.
    EXPECT_NE(std::find(second.begin(), second.end(), "1B 61 02"), second.end());
}

// On type 11 SetBitmap sends the image at once, under the number given: 1D 23 05 for bitmap 5. The
// arrays are indexed by that same number, without the shift by one that type 2 has. The closing 1B
// 76 asks for the status, and its answer is what confirms the download.
TEST_F(StoredBitmaps, SetBitmapToFlash)
{
    Ready(11);
    const std::string file = Logo();
    EXPECT_EQ(printer.SetBitmap(5, kStationReceipt, file.c_str(), PTR_BM_ASIS, -3), OPOS_SUCCESS);
    EXPECT_EQ(Received(11), (std::vector<std::string>{"1D 22 49", "1D 23 05", "1D 2A 08 03 ..", "1B 76"}));
    EXPECT_EQ(printer.m_BitmapAlignment[5], 'R');
    // A loaded bitmap is marked with the character '1', while one that was never loaded holds the
    // number 0, not the character '0'. The check on bitmap 7 relies on that difference.
    EXPECT_EQ(printer.m_Renderer.m_BitmapLoaded[5], '1');
    EXPECT_EQ(printer.m_Renderer.m_BitmapStorage[5], 'F');
    // refusals change no alignment
    const char before = printer.m_BitmapAlignment[6];
    EXPECT_EQ(printer.SetBitmap(256, kStationReceipt, file.c_str(), PTR_BM_ASIS, -2), OPOS_E_ILLEGAL);
    EXPECT_EQ(printer.SetBitmap(6, kStationReceipt, "/nonexistent/a.bmp", PTR_BM_ASIS, -2), OPOS_E_NOEXIST);
    EXPECT_EQ(printer.m_BitmapAlignment[6], before);
    // no answer: 111, not loaded
    sim.Update([](sim::PrinterState& s) { s.statusSilent = true; });
    EXPECT_EQ(printer.SetBitmap(7, kStationReceipt, file.c_str(), PTR_BM_ASIS, -1), OPOS_E_FAILURE);
    EXPECT_EQ(printer.m_Renderer.m_BitmapLoaded[7], 0);
}

// A file name as the application gives it on Windows maps to the same file for every bitmap method
// (and for the download files of DirectIO 2250/2251): the drive folder, backslashes as '/'.
TEST_F(StoredBitmaps, WindowsFileNamesMapLikeTheDownloadFiles)
{
    Ready(11);
    // C:\logos\shop.bmp has to be found as drives/c/logos/shop.bmp under the test folder: the
    // drive letter becomes a lower-case folder name and the colon goes.
    std::filesystem::create_directories(krvtest::TestDir() + "/drives/c/logos");
    WriteFile("drives/c/logos/shop.bmp", OneBit(40, 20));
    const char* name = "C:\\logos\\shop.bmp";
    EXPECT_EQ(printer.SetBitmap(5, kStationReceipt, name, PTR_BM_ASIS, -1), OPOS_SUCCESS);
    EXPECT_EQ(printer.PrintBitmap(kStationReceipt, name, PTR_BM_ASIS, -1), OPOS_SUCCESS) << "classic";
    // From here on PrintBitmap takes the way through the image RAM, so the same name is mapped
    // once more on a different path.
    printer.m_improvedPrintBitmap = 1;
    EXPECT_EQ(printer.PrintBitmap(kStationReceipt, name, PTR_BM_ASIS, -1), OPOS_SUCCESS) << "through the image RAM";
    EXPECT_EQ(printer.SetBitmap(6, kStationReceipt, "C:\\logos\\none.bmp", PTR_BM_ASIS, -1), OPOS_E_NOEXIST);
}

TEST_F(StoredBitmaps, Logos)
{
    Ready(1);
    printer.CharacterSet = 999;
    // Logos are numbered 1 and 2, so 3 is refused.
    EXPECT_EQ(printer.SetLogo(3, "a", 1), OPOS_E_ILLEGAL);
    const char logo[] = "\xE9t\xE9\n";
    // The length 4 counts the two E9 bytes, the t and the line feed, without the closing zero.
    ASSERT_EQ(printer.SetLogo(1, logo, 4), OPOS_SUCCESS);
    EXPECT_TRUE(sim.Received().empty());
    ASSERT_EQ(Normal(printer, "ESC|tL"), OPOS_SUCCESS);
    const std::vector<uint8_t> viaLogo = sim.Received();
    sim.ClearLog();
    ASSERT_EQ(Normal(printer, logo), OPOS_SUCCESS);
    // The first print also carries the character set selection, 9 bytes that the second no longer
    // needs. That is why the two are compared from the end.
    const std::vector<uint8_t> text = sim.Received();
    // the character set selection was left for the first print, not taken by the logo's check
    EXPECT_EQ(viaLogo.size(), text.size() + 9);
    // Has to stop the test if it fails: with fewer bytes than text holds, the subtraction below
    // would point before the start of the vector.
    ASSERT_GE(viaLogo.size(), text.size());
    EXPECT_EQ(std::vector<uint8_t>(viaLogo.end() - static_cast<std::ptrdiff_t>(text.size()), viaLogo.end()), text)
        << "a logo prints as its text does";
    EXPECT_EQ(printer.SetLogo(2, "\x1B|bC", 4), OPOS_SUCCESS);
    // While this is set, even a plain one-letter logo is refused with OPOS_E_ILLEGAL.
    printer.m_myBegInsertion = 1;
    EXPECT_EQ(printer.SetLogo(2, "b", 1), OPOS_E_ILLEGAL);
    printer.m_myBegInsertion = 0;
}

TEST_F(StoredBitmaps, OverheatWait)
{
    // an overheat that clears after 5 s lets the print go on; one beyond 120 s ends the wait, and
    // only the download's variant then clears the extended result
    Ready(11);
    OPOS_SharedComPort* port = GetSharedComPort(statustest::kChannel);
    ASSERT_NE(port, nullptr);
    struct Case {
        uint64_t clearAfter;
        bool download;
        bool cleared;
        // 77 is the value put in before the wait, so finding it again means that the wait left it
        // alone, and 0 means that it was cleared.
        int32_t extended;
    } cases[] = {{5000, false, true, 0}, {200000, false, false, 77}, {200000, true, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.clearAfter << (c.download ? " download" : " print"));
        krvtest::JumpClock clock;
        const uint64_t start = clock.NowMs();
        // Runs on the clock's ticks and plays the printer cooling down. At 200000 ms it lies
        // beyond the limit of 120 s, so in those cases the wait gives up first.
        clock.onTick = [&](uint64_t now) {
            if (now - start >= c.clearAfter)
                port->m_bRecoverableError = false;
        };
        port->m_bRecoverableError = true;
        printer.ResultCodeExtended = 77;
        bool cleared = false;
        {
            // The jumping clock is in force for this one call, so minutes of waiting cost no real
            // time.
            plat::ScopedClock use(clock);
            cleared = printer.OverheatWait(c.download);
        }
        const uint64_t waited = clock.NowMs() - start;
        EXPECT_EQ(cleared, c.cleared);
        EXPECT_EQ(printer.ResultCodeExtended.load(), c.extended);
        if (c.cleared) {
            // Between 7000 and 8000 ms: 5 s of overheat, up to 1 s more, and a further 2 s in both
            // bounds.
            EXPECT_GE(waited, 5000u + 2000u);
            EXPECT_LE(waited, 6000u + 2000u);
        } else {
            EXPECT_GE(waited, 120000u);
            EXPECT_LE(waited, 122000u + 2000u);
        }
        // In the cases that time out the error is still set at this point, and the port outlives
        // the case.
        port->m_bRecoverableError = false;
    }
}

// The band bytes as hexadecimal rows, the closing justification job included, in a dump beside the
// trace file, judged as the trace file is; never beside the picture, whose folder is the
// application's (or anyone's): a link put at the old place leads nowhere, and without a trace file
// there is no dump.
TEST_F(StoredBitmaps, DebugLogAtTraceLevel1000GoesBesideTheTrace)
{
    namespace fs = std::filesystem;
    Ready(1);
    const std::string pictures = krvtest::TestDir() + "/pictures", logs = krvtest::TestDir() + "/logs";
    fs::create_directories(pictures);
    fs::create_directories(logs);
    const std::string file = pictures + "/logo.bmp";
    const std::vector<uint8_t> bmp = OneBit(3, 1);
    // The stream is a temporary, closed at the end of the statement, so the picture is complete on
    // disk before it is printed.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bmp.data()), std::streamsize(bmp.size()));
    std::ofstream(pictures + "/secret") << "not the printer's";
    // The link bears the name a dump beside the picture would have. Anything written through it
    // would end up in the file named secret, whose content is checked after each print.
    ASSERT_EQ(symlink((pictures + "/secret").c_str(), (file + "_w11_a2.txt").c_str()), 0);
    // The name is built from the trace file, the picture's file name, and width and alignment
    // without their signs: PTR_BM_ASIS is -11 and gives w11, alignment -2 gives a2.
    const std::string dump = logs + "/trace.log.logo.bmp_w11_a2.txt";
    // A row holds 16 bytes. The first has 8 bytes of commands and 8 of the picture's 9 data bytes
    // (3 columns of 3 bytes each); the ninth starts the second row. The closing 1B 61 00 is a job
    // of its own and so begins a new row.
    const char* kDump = "[HEX]\n1B 61 01 1B 2A 21 03 00 80 00 00 00 00 00 00 00 \n00 1B 4A 18 \n1B 61 00 \n";
    const struct
    {
        const char* what;
        std::string traceFile;
        bool dumped;
    } cases[] = {
        {"a trace file", logs + "/trace.log", true},
        {"no trace file (its folder is missing)", logs + "/missing/trace.log", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the dump of the case before, which would otherwise be taken for one written
        // without a trace file.
        fs::remove(dump);
        auto trace = std::make_shared<COposTrace>();
        TraceConfigValues values;
        values.level = "1000";
        values.fileName = c.traceFile;
        values.debugView = "2";
        ASSERT_EQ(trace->Configure("POSPrinter", "Printer1", values), 0);
        printer.m_pTrace = trace;
        ASSERT_EQ(printer.PrintBitmap(kStationReceipt, file.c_str(), PTR_BM_ASIS, -2), OPOS_SUCCESS);
        printer.m_pTrace = nullptr;
        // The dump must be closed when the print returns, so that reading it back finds all of it.
        EXPECT_FALSE(printer.m_BitmapDebugLog.IsOpen());
        if (c.dumped) {
            const std::vector<uint8_t> log = krvtest::ReadFile(dump);
            EXPECT_EQ(std::string(log.begin(), log.end()), kDump);
        } else {
            EXPECT_FALSE(fs::exists(dump));
            // The missing folder must not be created for the sake of a dump either.
            EXPECT_FALSE(fs::exists(logs + "/missing"));
        }
        const std::vector<uint8_t> secret = krvtest::ReadFile(pictures + "/secret");
        EXPECT_EQ(std::string(secret.begin(), secret.end()), "not the printer's");
        EXPECT_TRUE(fs::is_symlink(file + "_w11_a2.txt"));
        size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(pictures))
            ++entries;
        // The three entries are the picture, the file named secret and the link.
        EXPECT_EQ(entries, 3u) << "something was written beside the picture";
    }
}

// The same bad bytes give different codes by entry point. PrintBitmap and PrintMemoryBitmap answer
// OPOS_E_ILLEGAL, the RAM download OPOS_E_FAILURE, and SetBitmap OPOS_E_NOEXIST at the picture's
// own size but OPOS_E_FAILURE when a width is asked for.
TEST_F(StoredBitmaps, MalformedFilesThroughEveryEntryPoint)
{
    for (const Malformed& c : MalformedBmps()) {
        SCOPED_TRACE(c.what);
        const std::string file = WriteFile("bad.bmp", c.bytes);
        Ready(2);
        EXPECT_EQ(printer.PrintBitmap(kStationReceipt, file.c_str(), PTR_BM_ASIS, -1), OPOS_E_ILLEGAL);
        EXPECT_EQ(printer.SetBitmap(1, kStationReceipt, file.c_str(), PTR_BM_ASIS, -1), OPOS_E_NOEXIST);
        EXPECT_EQ(printer.SetBitmap(1, kStationReceipt, file.c_str(), 100, -1), OPOS_E_FAILURE);
        // Neither SetBitmap call may leave a partly read image behind, since a later print would
        // send it.
        EXPECT_TRUE(printer.m_Renderer.m_RamBitmap[0].empty());
        std::u16string text(c.bytes.begin(), c.bytes.end());
        plat::BSTR data = plat::BstrAlloc(text);
        EXPECT_EQ(printer.PrintMemoryBitmap(kStationReceipt, data, 1, PTR_BM_ASIS, -1), OPOS_E_ILLEGAL);
        plat::BstrFree(data);
        // The RAM download refuses type 2 before it looks at the file, so type 11 is needed to get
        // as far as the bad content.
        Ready(11);
        EXPECT_EQ(printer.PrintBitmapDownloadRAM(kStationReceipt, file, PTR_BM_ASIS, -1), OPOS_E_FAILURE);
        EXPECT_TRUE(sim.Received().empty()) << "nothing sent";
    }
}

} // namespace
