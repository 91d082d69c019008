// Bitmap printing, stored bitmaps and logos against the simulator: the bytes the printer receives,
// decoded as its type reads them, and the picture they put on paper rebuilt and compared with the
// picture that went in.
#include "DevPrt/BitmapDownload.h"
#include "sim/raster.h"
#include "tests/bitmaps/bitmap_fixture.h"

#include <functional>

using namespace outputtest;
using krvtest::MakeBmp;
using krvtest::WriteFile;
using namespace bmptest;

namespace {

// The picture is black and white through its palette alone: ink is index 3, paper is index 5, and
// the fourteen unused entries are white too. A reader that goes by the index and not by the
// colour, say by taking every nonzero index as ink, gets a solid block.
std::vector<uint8_t> BlackWhite4(int32_t w, int32_t h)
{
    std::vector<RgbQuad> table(16, kWhite);
    table[3] = kBlack;
    return MakeBmp({.width = w, .height = h, .bits = 4, .table = table,
                    .pixel = [](int32_t x, int32_t y) { return Ink(x, y) ? 3u : 5u; }});
}

// One print and what must come of it. The defaults stand for success on type 1 with no command
// received, so a row names just what differs, and a refusal row also demands that nothing was
// printed. The extended code counts only together with OPOS_E_EXTENDED.
struct Row {
    const char* what;
    int32_t type = 1;
    std::function<void(SO_PrinterDevice&)> state = nullptr;
    std::function<int32_t(SO_PrinterDevice&)> call;
    int32_t result = OPOS_SUCCESS;
    int32_t extended = 0;
    std::vector<std::string> received = {};
};

// Goes through a real file, because PrintBitmap takes a path. The default name is reused from row
// to row, each call writing its own picture before it prints.
int32_t PrintFile(SO_PrinterDevice& p, const std::vector<uint8_t>& bmp, int32_t station, int32_t width,
                  int32_t alignment, const char* name = "picture.bmp")
{
    const std::string path = WriteFile(name, bmp);
    return p.PrintBitmap(station, path.c_str(), width, alignment);
}

int32_t PrintMemory(SO_PrinterDevice& p, const std::vector<uint8_t>& bmp, int32_t type, int32_t width,
                    int32_t alignment)
{
    // One byte of the picture becomes one 16-bit character. The source is unsigned, so 0xFF turns
    // into 0x00FF; from signed chars it would be sign-extended to 0xFFFF.
    std::u16string text(bmp.begin(), bmp.end());
    plat::BSTR data = plat::BstrAlloc(text);
    const int32_t rc = p.PrintMemoryBitmap(kStationReceipt, data, type, width, alignment);
    // The string stays the caller's: it is freed here whatever the print returned, so the result
    // is saved first.
    plat::BstrFree(data);
    return rc;
}

// dots at columns 0, 4 and 9 of one row: blank runs of 3 and 4 columns
bool Runs(int32_t x, int32_t)
{
    return x == 0 || x == 4 || x == 9;
}

// The two bytes after 1B 2A 21 are the column count, low byte first: 3A 02 is 0x023A, 570. In the
// first row columns 0 to 4 go as one piece of 5, then 1B 24 09 00 moves to column 9 for a piece of
// 1. Without that command columns 0 to 9 go as one piece, 0A 00. A left-aligned band ends at its
// last dot, while a centred one keeps the full width, since a shortened band would be centred
// elsewhere. The feed of 18 is 24 dots, the height of one band.
const Row kRows[] = {
    {.what = "a band of 24 dots cut by a blank run of 4 columns, not by one of 3", .type = 11,
     .state = [](auto& p) { p.ReceiptModel().CmdSetAbsStartPos = {0x1B, 0x24}; },
     .call = [](auto& p) { return PrintFile(p, OneBit(10, 1, Runs), kStationReceipt, PTR_BM_ASIS, -1); },
     .received = {"1B 2A 21 05 00 ..", "1B 24 09 00", "1B 2A 21 01 00 ..", "'\n'"}},
    {.what = "without an absolute position the band runs from column 0 to its last dot", .type = 11,
     .call = [](auto& p) { return PrintFile(p, OneBit(16, 1, Runs), kStationReceipt, PTR_BM_ASIS, -1); },
     .received = {"1B 2A 21 0A 00 ..", "'\n'"}},
    {.what = "a blank band: no columns, the feed",
     .call = [](auto& p) { return PrintFile(p, OneBit(8, 30, [](int32_t, int32_t y) { return y < 24; }), kStationReceipt, PTR_BM_ASIS, -1); },
     .received = {"1B 2A 21 08 00 ..", "1B 4A 18", "1B 2A 21 00 00", "1B 4A 18"}},
    {.what = "a centred blank band keeps its width",
     .call = [](auto& p) { return PrintFile(p, OneBit(8, 2, [](int32_t, int32_t) { return false; }), kStationReceipt, PTR_BM_ASIS, -2); },
     .received = {"1B 61 01", "1B 2A 21 08 00 ..", "1B 4A 18", "1B 61 00"}},
    {.what = "570 dots right-aligned on type 1 print left-aligned",
     .call = [](auto& p) { return PrintFile(p, OneBit(570, 1, [](int32_t x, int32_t) { return x == 569; }), kStationReceipt, PTR_BM_ASIS, -3); },
     .received = {"1B 2A 21 3A 02 ..", "1B 4A 18"}},
    {.what = "a letter-quality change comes first",
     .state = [](auto& p) { p.m_Renderer.m_RecLQChanged = 1; p.RecLetterQuality = 1; },
     .call = [](auto& p) { return PrintFile(p, OneBit(1, 1), kStationReceipt, PTR_BM_ASIS, -1); },
     .received = {"1B 55 01", "1B 2A 21 01 00 ..", "1B 4A 18"}},
    {.what = "wider than the station", .call = [](auto& p) { return PrintFile(p, OneBit(577, 1), kStationReceipt, PTR_BM_ASIS, -1); },
     .result = OPOS_E_EXTENDED, .extended = OPOS_EPTR_TOOBIG},
    {.what = "a position beyond the station",
     .call = [](auto& p) { return PrintFile(p, OneBit(100, 1), kStationReceipt, 100, 500); }, .result = OPOS_E_ILLEGAL},
    {.what = "a black-and-white 4-bit picture on a monochrome type",
     .call = [](auto& p) { return PrintFile(p, BlackWhite4(9, 2), kStationReceipt, PTR_BM_ASIS, -1); }, .result = OPOS_E_ILLEGAL},
    {.what = "a black-and-white 4-bit picture as colour raster, centred", .type = 12,
     .call = [](auto& p) { return PrintFile(p, BlackWhite4(9, 2), kStationReceipt, PTR_BM_ASIS, -2); },
     .received = std::vector<std::string>(8, "1D 82 ..")},
    {.what = "a missing file", .call = [](auto& p) { return p.PrintBitmap(kStationReceipt, "/nonexistent/a.bmp", PTR_BM_ASIS, -1); },
     .result = OPOS_E_ILLEGAL},
    {.what = "no file name", .call = [](auto& p) { return p.PrintBitmap(kStationReceipt, "", PTR_BM_ASIS, -1); },
     .result = OPOS_E_ILLEGAL},
    {.what = "alignment -4", .call = [](auto& p) { return PrintFile(p, OneBit(8, 1), kStationReceipt, PTR_BM_ASIS, -4); },
     .result = OPOS_E_ILLEGAL},
    {.what = "width 0", .call = [](auto& p) { return PrintFile(p, OneBit(8, 1), kStationReceipt, 0, -1); },
     .result = OPOS_E_ILLEGAL},
    {.what = "rotated printing", .state = [](auto& p) { p.m_merkRotate = 1; },
     .call = [](auto& p) { return PrintFile(p, OneBit(8, 1), kStationReceipt, PTR_BM_ASIS, -1); }, .result = OPOS_E_ILLEGAL},
    {.what = "cover open", .state = [](auto& p) { p.m_CoverOpen = 1; },
     .call = [](auto& p) { return PrintFile(p, OneBit(8, 1), kStationReceipt, PTR_BM_ASIS, -1); },
     .result = OPOS_E_EXTENDED, .extended = OPOS_EPTR_COVER_OPEN},
    {.what = "receipt empty", .state = [](auto& p) { p.m_RecEmpty = 1; p.m_CoverOpen = 1; },
     .call = [](auto& p) { return PrintFile(p, OneBit(8, 1), kStationReceipt, PTR_BM_ASIS, -1); },
     .result = OPOS_E_EXTENDED, .extended = OPOS_EPTR_REC_EMPTY},
    {.what = "asynchronous mode does not look at cover and paper",
     .state = [](auto& p) { p.m_AsyncMode = 1; p.m_CoverOpen = 1; p.m_RecEmpty = 1; },
     .call = [](auto& p) {
         const int32_t rc = PrintFile(p, OneBit(8, 1), kStationReceipt, PTR_BM_ASIS, -1);
         // The job has to be waiting in the list: with success returned and nothing received, this
         // is what shows that the print was queued and not dropped.
         EXPECT_FALSE(p.m_output.m_readySendList.IsEmpty());
         // Taken out again so that the queued job does not outlive its row.
         p.m_output.m_readySendList.Clear();
         return rc;
     }},
    {.what = "memory bitmap of type 2", .call = [](auto& p) { return PrintMemory(p, OneBit(8, 1), 2, PTR_BM_ASIS, -1); },
     .result = OPOS_E_EXTENDED, .extended = OPOS_EPTR_BADFORMAT},
    {.what = "memory bitmap, empty", .call = [](auto& p) { return PrintMemory(p, {}, 1, PTR_BM_ASIS, -1); },
     .result = OPOS_E_ILLEGAL},
    {.what = "memory bitmap", .call = [](auto& p) { return PrintMemory(p, OneBit(3, 1), 1, PTR_BM_ASIS, -1); },
     .received = {"1B 2A 21 01 00 ..", "1B 4A 18"}},
    {.what = "memory bitmap that is no BMP", .call = [](auto& p) { return PrintMemory(p, {'B', 'X', 1, 2, 3}, 1, PTR_BM_ASIS, -1); },
     .result = OPOS_E_ILLEGAL},
};

using BitmapPrint = bmptest::BitmapSim;

TEST_F(BitmapPrint, Table)
{
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        Ready(r.type);
        // The row's state goes on top of what Ready set up, so it has to come after it and before
        // the call.
        if (r.state)
            r.state(printer);
        const int32_t rc = r.call(printer);
        EXPECT_EQ(rc, r.result);
        // The result is given twice, as return value and as property, and both must agree.
        EXPECT_EQ(printer.ResultCode.load(), r.result);
        if (r.result == OPOS_E_EXTENDED) {
            EXPECT_EQ(printer.ResultCodeExtended.load(), r.extended);
        }
        std::vector<std::string> received = Commands(sim.Received(), r.type);
        // Status requests are dropped wherever they occur, so the table says nothing about their
        // number or place.
        std::erase(received, "1B 76");
        EXPECT_EQ(received, r.received);
        // The row for rotated printing sets this. Left at 1, it would have the rows after it
        // refused as well.
        printer.m_merkRotate = 0;
    }
}

// A picture of 50 rows needs three bands of 24 dots, so the paper moves 72 dots and the last 22
// rows stay blank. C8 is the full width of 200 in each band, and one pair of justification
// commands encloses all three.
TEST_F(BitmapPrint, CentredLogoArrivesAsItWentIn)
{
    Ready(1);
    ASSERT_EQ(PrintFile(printer, OneBit(200, 50), kStationReceipt, PTR_BM_ASIS, -2), OPOS_SUCCESS);
    std::vector<std::string> received = Commands(sim.Received(), 1);
    std::erase(received, "1B 76");
    EXPECT_EQ(received,
              (std::vector<std::string>{"1B 61 01", "1B 2A 21 C8 00 ..", "1B 4A 18", "1B 2A 21 C8 00 ..", "1B 4A 18",
                                        "1B 2A 21 C8 00 ..", "1B 4A 18", "1B 61 00"}));
    const sim::RasterPage page = sim::RebuildPrint(sim.Received(), {.printerType = 1});
    EXPECT_EQ(page.Height(), 72);
    // Centred on 576 dots, the picture starts at (576 - 200) / 2 = 188. The two checks after this
    // one make sure that the margin on its left and the rest of the third band hold no stray dot.
    EXPECT_EQ(page.Region(188, 0, 200, 50), Expected(200, 50));
    EXPECT_EQ(page.Region(0, 0, 188, 72), std::vector<std::string>(72, std::string(188, '0')));
    EXPECT_EQ(page.Region(188, 50, 200, 22), std::vector<std::string>(22, std::string(200, '0')));
}

TEST_F(BitmapPrint, ColourRasterAndSegmentsRebuild)
{
    // the colour raster of a black-and-white 4-bit picture, right-aligned on type 12
    Ready(12);
    ASSERT_EQ(PrintFile(printer, BlackWhite4(37, 11), kStationReceipt, PTR_BM_ASIS, -3), OPOS_SUCCESS);
    sim::RasterPage page = sim::RebuildPrint(sim.Received(), {.printerType = 12});
    EXPECT_EQ(page.Height(), 16);
    // The raster is sent in whole bytes, so 37 columns become 40 and the right-aligned picture
    // starts at 576 - 40 = 536, not at 539. In the same way 11 rows come out as 16.
    EXPECT_EQ(page.Region(576 - 40, 0, 37, 11), Expected(37, 11));
    // bands split at blank runs, placed by the absolute position
    Ready(11);
    printer.ReceiptModel().CmdSetAbsStartPos = {0x1B, 0x24};
    // Lone columns 23 apart and a solid block from 101 to 109. The narrowest gap, columns 110 to
    // 114, is 5 wide, above the 4 at which a band is cut, so each stroke is placed by its own
    // position command.
    auto sparse = [](int32_t x, int32_t y) { return (x % 23 == 0 && y % 3 == 0) || (x > 100 && x < 110); };
    ASSERT_EQ(PrintFile(printer, OneBit(300, 40, sparse), kStationReceipt, PTR_BM_ASIS, 20), OPOS_SUCCESS);
    page = sim::RebuildPrint(sim.Received(), {.printerType = 11});
    // 40 rows take two bands, hence 48 to look at. The whole width of 576 is compared, so a piece
    // set down at a wrong column shows up both where it is missing and where it landed.
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 576; ++x)
            ASSERT_EQ(page.Dot(x, y), x >= 20 && x < 320 && y < 40 && sparse(x - 20, y)) << x << "," << y;
}

TEST_F(BitmapPrint, ScaledByMapMode)
{
    // at MapMode 4 a width of 2540 (25.4 mm) is 203 dots at the receipt's 203 dpi
    Ready(11);
    printer.MapMode = 4;
    ASSERT_EQ(PrintFile(printer, OneBit(100, 10), kStationReceipt, 2540, -1), OPOS_SUCCESS);
    const sim::RasterPage page = sim::RebuildPrint(sim.Received(), {.printerType = 11});
    // Finds the rightmost dot on the page. It stays 0 on a blank page, which then fails the lower
    // bound.
    int32_t right = 0;
    for (int32_t x = 0; x < 576; ++x)
        for (int32_t y = 0; y < page.Height(); ++y)
            if (page.Dot(x, y))
                right = std::max(right, x);
    // The pattern need not have ink in its last column, so the edge is given as a range. Unscaled,
    // the 100 columns would end at 99 at the latest; scaled, no dot may reach column 203.
    EXPECT_GE(right, 190);
    EXPECT_LT(right, 203);
}

} // namespace
