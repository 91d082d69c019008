// A printer switched off and on again, met the way an application meets it: krvreg registers
// libkrv.so, a PosPrinter control object opens Printer1 (type 9 on the simulator's pseudo-terminal,
// the default power reporting) and claims and enables it. The simulated printer is switched off (it
// forgets the code table it was told to use, and its line is gone) and on again; the power watch
// reports 2002 and then 2001, and a line with accented characters prints from the code table of the
// application's character set again, not from the printer's power-on table.
#include "core/opos.h"
#include "opos/devices.h"
#include "platform/registry.h"
#include "sim/commands.h"
#include "sim/simulator.h"
#include "tests/support/isolate.h"
#include "tests/support/pump.h"
#include "tests/support/registry_entries.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::string kLibrary = std::filesystem::absolute(std::string(KRV_BINARY_DIR) + "/libkrv.so").string();
const std::string kKrvreg = std::string(KRV_BINARY_DIR) + "/krvreg";

constexpr int32_t kReceipt = 2;
constexpr unsigned kCom = 5;

class PowerCycle : public testing::Test {
protected:
    void SetUp() override
    {
        sim.SetPrinterType(9);
        ASSERT_FALSE(sim.AddPty(kCom).empty());
        krvtest::WriteDevice("POSPrinter", "Printer1",
                             {{"Protocol", "DTR"}, {"Port", "COM5"}, {"Baudrate", "9600"}, {"Parity", "NONE"},
                              {"PrinterType", "9"},
                              // an answer that comes late on a loaded machine still counts
                              {"CommReadTotalTimeoutConstant", "2000"}});
        ASSERT_EQ(std::system((kKrvreg + " " + kLibrary + " >/dev/null 2>&1").c_str()), 0);
        plat::reg::ReloadStorePath();
        // the code table each line with accented characters met at the printer
        sim.OnCommand([this](const sim::CommandRecord& r) {
            if (r.item.kind != sim::DecodedItem::Kind::Text ||
                std::none_of(r.item.bytes.begin(), r.item.bytes.end(), [](uint8_t b) { return b >= 0x80; }))
                return;
            const uint8_t table = sim.State().codeTable;
            std::lock_guard g(lock);
            tables.push_back(table);
        });
        ASSERT_EQ(printer.Open("Printer1"), OPOS_SUCCESS);
        ASSERT_EQ(printer.ClaimDevice(1000), OPOS_SUCCESS);
        printer.SetPropertyNumber("DeviceEnabled", 1);
        ASSERT_EQ(printer.GetPropertyNumber("DeviceEnabled"), 1);
    }
    void TearDown() override
    {
        sim.OnCommand(nullptr);
        printer.ReleaseDevice();
        printer.Close();
    }
    std::vector<uint8_t> Tables()
    {
        std::lock_guard g(lock);
        return tables;
    }
    // Prints the line synchronously; the code table it met at the printer.
    int PrintAccentedLine()
    {
        const size_t before = Tables().size();
        EXPECT_EQ(printer.PrintNormal(kReceipt, u"Cr\u00e8me br\u00fbl\u00e9e 4,50 \u20ac\n"), OPOS_SUCCESS);
        if (!krvtest::WaitUntil([&] { return Tables().size() > before; }))
            return -1;
        return Tables()[before];
    }
    bool PowerStateBecomes(int32_t state)
    {
        return krvtest::PumpUntil([&] { return printer.GetPropertyNumber("PowerState") == state; }, 30s);
    }

    sim::Simulator sim;
    opos::PosPrinter printer;
    std::mutex lock;
    std::vector<uint8_t> tables;
};

TEST_F(PowerCycle, AccentedTextPrintsFromTheRightCodeTableAfterThePrinterWasSwitchedOffAndOn)
{
    const int selected = PrintAccentedLine();
    ASSERT_GT(selected, 0) << "the application's character set has a code table of its own";

    sim.SetPowered(false);
    sim.Vanish();
    ASSERT_TRUE(PowerStateBecomes(OPOS_PS_OFF));
    ASSERT_FALSE(sim.AddPty(kCom).empty());
    sim.SetPowered(true);
    ASSERT_TRUE(PowerStateBecomes(OPOS_PS_ONLINE));

    // the power watch sets the printer up again once it is back
    EXPECT_TRUE(krvtest::WaitUntil([&] { return sim.State().codeTable == selected; }))
        << "code table " << int(sim.State().codeTable) << " after the printer came back";
    EXPECT_EQ(PrintAccentedLine(), selected);
}

} // namespace
