// Rotated printing the way an application does it: krvreg registers libkrv.so, a PosPrinter control
// object opens a printer on the simulator's pseudo-terminal, claims and enables it, starts a
// 90-degree rotation, prints two lines and goes back to normal. A printer without page mode gets the
// lines transposed into a band; a printer with one (type 11) gets them as one turned page.
#include "core/opos.h"
#include "opos/devices.h"
#include "platform/registry.h"
#include "sim/commands.h"
#include "sim/simulator.h"
#include "tests/pagemode/rotation_grid.h"
#include "tests/support/registry_entries.h"
#include "tests/support/wait.h"
#include "tests/text/text_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::string kLibrary = std::filesystem::absolute(std::string(KRV_BINARY_DIR) + "/libkrv.so").string();
const std::string kKrvreg = std::string(KRV_BINARY_DIR) + "/krvreg";

// Every byte the simulator received, without the status requests.
std::vector<uint8_t> PrintedBytes(const std::vector<sim::CommandRecord>& records)
{
    std::vector<uint8_t> out;
    for (const sim::CommandRecord& r : records) {
        const sim::DecodedItem& it = r.item;
        if (it.kind == sim::DecodedItem::Kind::Command &&
            (it.spec->name == "printer status" || it.spec->name == "real-time status request" ||
             it.spec->name == "real-time status"))
            continue;
        out.insert(out.end(), it.bytes.begin(), it.bytes.end());
    }
    return out;
}

class RotatedEndToEnd : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        type = GetParam();
        sim.SetPrinterType(type);
        ASSERT_FALSE(sim.AddPty(5).empty());
        krvtest::WriteDevice("POSPrinter", "Printer1",
                             {{"Protocol", "DTR"}, {"Port", "COM5"}, {"Baudrate", "9600"}, {"Parity", "NONE"},
                              {"PrinterType", std::to_string(type)}});
        ASSERT_EQ(std::system((kKrvreg + " " + kLibrary + " >/dev/null 2>&1").c_str()), 0);
        plat::reg::ReloadStorePath();
        ASSERT_EQ(printer.Open("Printer1"), OPOS_SUCCESS);
        ASSERT_EQ(printer.ClaimDevice(1000), OPOS_SUCCESS);
        printer.SetPropertyNumber("DeviceEnabled", 1);
        ASSERT_EQ(printer.ResultCode(), OPOS_SUCCESS);
        ASSERT_TRUE(krvtest::WaitUntil([&] { return !PrintedBytes(sim.Commands()).empty(); }, 10s));
        sim.ClearLog();
    }
    void TearDown() override
    {
        EXPECT_EQ(printer.ReleaseDevice(), OPOS_SUCCESS);
        EXPECT_EQ(printer.Close(), OPOS_SUCCESS);
    }

    int type = 0;
    sim::Simulator sim;
    opos::PosPrinter printer;
};

TEST_P(RotatedEndToEnd, TwoLinesTurnedRight)
{
    ASSERT_EQ(printer.RotatePrint(2, 257), OPOS_SUCCESS);
    EXPECT_EQ(printer.PrintNormal(2, u"abc\n"), OPOS_SUCCESS);
    EXPECT_EQ(printer.PrintNormal(2, u"de\n"), OPOS_SUCCESS);
    EXPECT_TRUE(PrintedBytes(sim.Commands()).empty()) << "collected until the rotation ends";
    ASSERT_EQ(printer.RotatePrint(2, 1), OPOS_SUCCESS);
    const std::vector<uint8_t> got = PrintedBytes(sim.Commands());
    const std::string hex = sim::Hex(got);
    if (type == 11) {
        // one page turned to print from right to left, 3 characters (39 dots) deep; each line with
        // its feeds; printed with 0C; the alignment reset
        EXPECT_EQ(hex, "1B 4C 1B 57 00 00 00 00 40 02 27 00 1B 25 00 1B 74 08 1B 54 03 1B 21 00 "
                       "1B 25 00 1B 74 08 1B 21 00 1B 33 3B 61 62 63 1B 4A 1B 1B 4A 00 "
                       "1B 21 00 64 65 1B 4A 1B 1B 4A 00 "
                       "0C 1B 61 00");
    } else {
        // the start of the rotation; the commands of the text (character set, print mode, line
        // spacing) whole; the band of two rows printed column by column (the rows from the last);
        // the printer reset
        EXPECT_EQ(hex.rfind("0A 1B 56 01 1B 61 02", 0), 0u) << hex;
        EXPECT_EQ(rotatetest::ColumnLines(std::vector<uint8_t>(got.begin() + 7, got.end()), type),
                  (std::vector<std::string>{"da", "eb", " c", ""}))
            << hex;
        EXPECT_EQ(texttest::DecodesWhole(got, type), "") << hex;
        EXPECT_EQ(hex, "0A 1B 56 01 1B 61 02 "                          // start
                       "1B 25 00 1B 74 01 1B 21 00 1B 33 2F 1B 21 00 " // the text's commands, the font
                       "64 61 1B 4A 18 65 62 1B 4A 18 20 63 1B 4A 18 " // "da", "eb", " c"
                       "0A 1B 56 00 1B 61 00");                        // reset
    }
}

INSTANTIATE_TEST_SUITE_P(Types, RotatedEndToEnd, ::testing::Values(0, 11));

} // namespace
