// Two devices of one process, each through its control object, the way an application holds them:
// Printer1 on the simulator's pseudo-terminal and Drawer1 on the printer's drawer port. Closing one
// of them takes the pending delivery requests off the application's queue, whatever device they
// name; the other device's queued events still arrive, without a further call to it.
#include "core/opos.h"
#include "opos/constants.h"
#include "opos/devices.h"
#include "platform/msgqueue.h"
#include "platform/registry.h"
#include "sim/simulator.h"
#include "tests/support/isolate.h"
#include "tests/support/pump.h"
#include "tests/support/registry_entries.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using krvtest::PumpUntil;
using krvtest::WaitUntil;

const std::string kLibrary = std::filesystem::absolute(std::string(KRV_BINARY_DIR) + "/libkrv.so").string();
const std::string kKrvreg = std::string(KRV_BINARY_DIR) + "/krvreg";

class TwoDevices : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(sim.AddPty(5).empty());
        sim.SetState({.drawerSensor = false});
        krvtest::WriteDevice("POSPrinter", "Printer1",
                             {{"Protocol", "DTR"}, {"Port", "COM5"}, {"Baudrate", "9600"}, {"Parity", "NONE"},
                              {"PrinterType", "9"}, {"CommReadTotalTimeoutConstant", "2000"}});
        krvtest::WriteDevice("CashDrawer", "Drawer1", {{"Uses", "POSPrinter\\Printer1"}});
        ASSERT_EQ(std::system((kKrvreg + " " + kLibrary + " >/dev/null 2>&1").c_str()), 0);
        plat::reg::ReloadStorePath();
        opos::EventHandlers p;
        p.outputCompleteEvent = [this](int32_t id) { completed.push_back(id); };
        printer.SetEventHandlers(p);
        opos::EventHandlers d;
        d.statusUpdateEvent = [this](int32_t data) { drawerStatus.push_back(data); };
        drawer.SetEventHandlers(d);
        ASSERT_EQ(printer.Open("Printer1"), OPOS_SUCCESS);
        ASSERT_EQ(drawer.Open("Drawer1"), OPOS_SUCCESS);
    }
    void TearDown() override
    {
        drawer.Close();
        printer.Close();
    }

    // Delivers what waits now, so that the next delivery request on the queue is the test's.
    static void DeliverWhatWaits()
    {
        ASSERT_TRUE(PumpUntil([] { return plat::PendingMessages() == 0; }));
    }

    // Once the other device's event is queued and its delivery request waits (nothing is pumped),
    // the application closes `closing`; the event in `seen` then arrives without a further call.
    static void CloseWhileTheOthersEventWaits(opos::ControlObject& closing, const std::vector<int32_t>& seen,
                                              const std::vector<int32_t>& expected)
    {
        ASSERT_TRUE(WaitUntil([] { return plat::PendingMessages() > 0; }, 20s));
        ASSERT_TRUE(seen.empty());
        EXPECT_EQ(closing.Close(), OPOS_SUCCESS);
        EXPECT_TRUE(PumpUntil([&] { return !seen.empty(); }, 5s))
            << "the event waits for a delivery request of its device that never comes";
        EXPECT_EQ(seen, expected);
    }

    sim::Simulator sim;
    opos::PosPrinter printer;
    opos::CashDrawer drawer;
    std::vector<int32_t> completed;
    std::vector<int32_t> drawerStatus;
};

// The printer's OutputCompleteEvent is queued (its delivery request waits on the queue) when the
// application closes the drawer.
TEST_F(TwoDevices, ThePrintersOutputCompleteArrivesAfterTheDrawerCloses)
{
    ASSERT_EQ(printer.ClaimDevice(5000), OPOS_SUCCESS);
    printer.SetPropertyNumber("DeviceEnabled", 1);
    ASSERT_EQ(printer.GetPropertyNumber("DeviceEnabled"), 1);
    printer.SetPropertyNumber("AsyncMode", 1);
    DeliverWhatWaits();

    ASSERT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"ONE LINE\n"), OPOS_SUCCESS);
    const int32_t id = printer.GetPropertyNumber("OutputID");
    CloseWhileTheOthersEventWaits(drawer, completed, {id});
}

// The drawer's status event (opened) is queued when the application closes the printer.
TEST_F(TwoDevices, TheDrawersStatusEventArrivesAfterThePrinterCloses)
{
    ASSERT_EQ(drawer.ClaimDevice(1000), OPOS_SUCCESS);
    drawer.SetPropertyNumber("DeviceEnabled", 1);
    ASSERT_EQ(drawer.GetPropertyNumber("DeviceEnabled"), 1);
    DeliverWhatWaits();
    drawerStatus.clear();

    sim.SetState({.drawerSensor = true}); // the drawer's poll sees it open
    CloseWhileTheOthersEventWaits(printer, drawerStatus, {CASH_SUE_DRAWEROPEN});
}

} // namespace
