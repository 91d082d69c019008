// The printer's trace texts as a technician reads them: each action runs against the simulator with
// a trace file configured, and the file must then hold the action's texts word for word.
#include "tests/barcode/barcode_support.h"
#include "tests/bitmaps/bitmap_fixture.h"
#include "tests/support/isolate.h"

#include "DevPrt/BitmapDownload.h"
#include "DevPrt/PrtPropertyIndex.h"
#include "core/opos.h"
#include "core/trace.h"
#include "platform/bstr.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

using Action = std::function<void(SO_PrinterDevice&, sim::Simulator&)>;

struct Row {
    const char* what;
    Action action;
    std::vector<std::string> texts;        // each must be in the trace file
    std::vector<std::string> absent = {}; // none of these may be
};

int32_t BarCode(SO_PrinterDevice& p, const std::string& data, int32_t symbology, int32_t station = kStationReceipt)
{
    return p.PrintBarCode(station, data.data(), static_cast<int32_t>(data.size()), symbology, 50, 2, -1, -11);
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class PrinterTraceTexts : public bmptest::BitmapSim {
protected:
    // Runs `row` on a printer of `type` ready for bar codes and bitmaps, with a trace file of its own.
    void Run(int32_t type, const Row& row, int index)
    {
        SCOPED_TRACE(row.what);
        Ready(type);
        bctest::SetUpForBarcodes(printer, type);
        printer.CapRecBitmap = 1;
        printer.m_myBegInsertion = 0; // what a row before may have left
        printer.BinaryConversion = 0;
        const std::string windowsName = "C:\\texts" + std::to_string(index) + ".log";
        const std::string path = krvtest::TestDir() + "/drives/c/texts" + std::to_string(index) + ".log";
        auto trace = std::make_shared<COposTrace>();
        TraceConfigValues v;
        v.level = "2000";
        v.fileName = windowsName;
        v.debugView = "0";
        ASSERT_EQ(trace->Configure("POSPrinter", "Printer1", v), 0);
        printer.m_pTrace = trace;
        row.action(printer, sim);
        printer.m_pTrace = nullptr;
        trace.reset(); // closes the file
        const std::string text = ReadAll(path);
        ASSERT_FALSE(text.empty()) << path;
        for (const std::string& t : row.texts)
            EXPECT_NE(text.find(t), std::string::npos) << "missing: " << t;
        for (const std::string& t : row.absent)
            EXPECT_EQ(text.find(t), std::string::npos) << "unexpected: " << t;
    }
};

// CheckStation, the bar code's data conversion and its type-3 Code 128 form.
TEST_F(PrinterTraceTexts, TextPrintingAndBarCodes)
{
    const std::pair<int32_t, Row> rows[] = {
        {0,
         {"the receipt while the slip is selected",
          [](SO_PrinterDevice& p, sim::Simulator&) {
              p.m_myStation = kStationSlip;
              EXPECT_EQ(BarCode(p, "01234567890", 101), OPOS_E_ILLEGAL);
          },
          {"CheckStation: Has receipt, Station not receipt, m_myBegInsertion is false",
           "CheckStation: PTR_S_RECEIPT returning illegal"}}},
        {0,
         {"no receipt station, a document being inserted",
          [](SO_PrinterDevice& p, sim::Simulator&) {
              p.CapRecPresent = 0;
              p.m_myBegInsertion = true;
              EXPECT_EQ(BarCode(p, "01234567890", 101), OPOS_E_ILLEGAL);
          },
          {"CheckStation: No receipt, Station is receipt, m_myBegInsertion is true",
           "CheckStation: PTR_S_RECEIPT returning illegal"}}},
        {0,
         {"bar code data that does not convert",
          [](SO_PrinterDevice& p, sim::Simulator&) {
              p.BinaryConversion = 1; // nibbles: 'Z' is none
              EXPECT_NE(BarCode(p, "Z1", 101), OPOS_SUCCESS);
          },
          {"PrintBarCode:BinaryConversion - Data Invalid-"},
          {"PrintBarCode: BinaryConversion"}}},
        {3,
         {"Code 128 on printer type 3",
          [](SO_PrinterDevice& p, sim::Simulator&) { EXPECT_EQ(BarCode(p, "{C1234", 110), OPOS_SUCCESS); },
          {"PrintBarCode: Code128_Flag == TRUE"}}},
        {0,
         {"the first bar code of a group",
          [](SO_PrinterDevice& p, sim::Simulator&) {
              p.m_bISZQ7X = 1;
              EXPECT_EQ(BarCode(p, "012345678901", 0x2000 + 605), OPOS_SUCCESS);
              p.m_bISZQ7X = 0;
          },
          // its settings, which the group's command begins with
          {"Length of temp=12", "Initial T_String -- [1b][61][00][1d][77][02][1d][68][32][1d][48][00]"}}},
        {0,
         {"Code 128 on another type",
          [](SO_PrinterDevice& p, sim::Simulator&) { EXPECT_EQ(BarCode(p, "{C1234", 110), OPOS_SUCCESS); },
          {},
          {"Code128_Flag"}}},
    };
    int index = 0;
    for (const auto& [type, row] : rows)
        Run(type, row, index++);
}

// The receipt's line characters on printer type 7: a value of no format is traced, a value whose
// format needs another native column count is refused without the trace.
TEST_F(PrinterTraceTexts, RecLineCharsOnType7)
{
    const Row rows[] = {
        {"a value of no type-7 format",
         [](SO_PrinterDevice& p, sim::Simulator&) {
             p.RecLineCharsList = "44";
             p.SetPropertyNumber(prtidx::kRecLineChars, 44);
             EXPECT_EQ(p.ResultCode.load(), OPOS_E_ILLEGAL);
         },
         {"Dev_Ptr : RecLineChars: Value: ILLEGAL -"}},
        {"a format of another native count",
         [](SO_PrinterDevice& p, sim::Simulator&) {
             p.m_ReceiptLineChars = 33;
             p.RecLineCharsList = "42";
             p.SetPropertyNumber(prtidx::kRecLineChars, 42);
             EXPECT_EQ(p.ResultCode.load(), OPOS_E_ILLEGAL);
         },
         {},
         {"RecLineChars: Value: ILLEGAL"}},
    };
    int index = 0;
    for (const Row& row : rows)
        Run(7, row, index++);
}

// Bitmaps: the download image names its station and its conversion's steps and result, a memory
// bitmap's string is traced at level 2000.
TEST_F(PrinterTraceTexts, Bitmaps)
{
    const std::string logo = krvtest::WriteFile("logo.bmp", bmptest::OneBit(40, 20));
    const std::string twoBits = krvtest::WriteFile(
        "two.bmp", krvtest::MakeBmp({.width = 16, .height = 8, .bits = 2, .table = {bmptest::kBlack, bmptest::kWhite, bmptest::kWhite, bmptest::kBlack}}));
    const Row rows[] = {
        {"SetBitmap",
         [&](SO_PrinterDevice& p, sim::Simulator&) {
             EXPECT_EQ(p.SetBitmap(5, kStationReceipt, logo.c_str(), PTR_BM_ASIS, -1), OPOS_SUCCESS);
         },
         {"ReadBMPFormat: Station: 2, File: " + logo + ", Width: -11, ", "] : convertDIBFile widthInDots:-11\r\n",
          "] : convertDIBFile: ResultCode=0\r\n"},
         {"as is - Unexpected error."}},
        // at a width the picture is converted twice: to the width, then as it is
        {"SetBitmap at a width",
         [&](SO_PrinterDevice& p, sim::Simulator&) {
             p.MapMode = 1;
             EXPECT_EQ(p.SetBitmap(6, kStationReceipt, logo.c_str(), 32, -1), OPOS_SUCCESS);
         },
         {"] : convertDIBFile widthInDots:32\r\n", "] : convertDIBFile widthInDots:-11\r\n",
          "] : convertDIBFile: ResultCode=0\r\n"}},
        {"SetBitmap of a picture of 2 bits a pixel",
         [&](SO_PrinterDevice& p, sim::Simulator&) {
             EXPECT_NE(p.SetBitmap(7, kStationReceipt, twoBits.c_str(), PTR_BM_ASIS, -1), OPOS_SUCCESS);
         },
         {"] : convertDIBFile widthInDots:-11\r\n", "] : as is - Unexpected error.\r\n",
          "] : convertDIBFile: ResultCode=0\r\n"}},
        {"PrintMemoryBitmap",
         [](SO_PrinterDevice& p, sim::Simulator&) {
             const std::vector<uint8_t> bmp = bmptest::OneBit(16, 16);
             const std::u16string text(bmp.begin(), bmp.end());
             plat::BSTR data = plat::BstrAlloc(text);
             EXPECT_EQ(p.PrintMemoryBitmap(kStationReceipt, data, 1, PTR_BM_ASIS, -1), OPOS_SUCCESS);
             plat::BstrFree(data);
         },
         // the string as passed ("B", "M" as wide characters), then the image bytes
         {" 42,  00,  4D,  00,", " 42,  4D,"}},
    };
    int index = 0;
    for (const Row& row : rows)
        Run(11, row, index++);
}

} // namespace
