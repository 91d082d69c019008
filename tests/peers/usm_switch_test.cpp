// Switching the printer's automatic status reporting on a channel shared by several services: what
// reaches the printer (on the simulator), the per-channel count, and the dispatcher's life.
#include "tests/support/wait.h"
#include "comm/shared_port.h"
#include "platform/clock.h"
#include "sim/simulator.h"
#include "tests/peers/stand_in.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

const Bytes kOn = {0x1D, 0x61, 0xFD, 0x1B, 0x76};
const Bytes kOff = {0x1D, 0x61, 0x00, 0x1B, 0x76};
const Bytes kConfigure = {0x1F, 0x03, 0x70, 0x40};
const Bytes kAccept = {0x1F, 0x03, 0x5B, 0x81, 0x1F, 0x03, 0x70, 0x85};

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

class UsmSwitch : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_FALSE(simulator.AddPty(3).empty());
        for (StandIn* s : {&printer, &drawer}) {
            ConfigureCom3(*s, kProtocolXON);
            ASSERT_EQ(s->OpenCom(0), 1);
        }
        port = GetSharedComPort(0);
        ASSERT_NE(port, nullptr);
    }
    void TearDown() override
    {
        for (StandIn* s : {&printer, &drawer}) {
            s->CloseUSMThread(0);
            s->CloseCom(0);
        }
    }

    // Everything the printer received since the last call, once at least `atLeast` bytes came
    // (bounded, in real time: the simulator answers in real time whatever the test's clock).
    Bytes Received(size_t atLeast = 0)
    {
        krvtest::WaitUntil([&] { return simulator.Received().size() >= seen + atLeast; }, 10s);
        const Bytes all = simulator.Received();
        Bytes out(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())), all.end());
        seen = all.size();
        return out;
    }

    plat::ScaledClock clock{10}; // the exchanges' pauses and time-outs, ten times faster
    plat::ScopedClock scoped{clock};
    sim::Simulator simulator;
    StandIn printer{"POSPrinter", 0, "P"};
    StandIn drawer{"CashDrawer", 0, "P"};
    OPOS_SharedComPort* port = nullptr;
    size_t seen = 0;
};

// Printer and drawer both switch on: only the printer's call reaches the printer; the drawer's
// switch-off sends nothing; the printer's switch-off sends the sequence, twice, and the channel's
// dispatcher ends.
TEST_F(UsmSwitch, ReferenceCountOnTheWire)
{
    const struct Step {
        const char* what;
        StandIn UsmSwitch::*service;
        bool enable;
        bool result;
        int32_t count;
        Bytes wire;
    } steps[] = {
        {"printer on", &UsmSwitch::printer, true, true, 1, Join({kConfigure, kOn})},
        {"drawer on", &UsmSwitch::drawer, true, false, 2, {}},
        {"drawer off", &UsmSwitch::drawer, false, false, 1, {}},
        {"printer off", &UsmSwitch::printer, false, false, 0, Join({kOff, kOff})},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ((this->*step.service).EnableUSM(0, step.enable, false), step.result);
        EXPECT_EQ(SO_DeviceCommon::GetUSMRefCount(0), step.count);
        EXPECT_EQ(Received(step.wire.size()), step.wire);
    }
    EXPECT_EQ(printer.m_bUSMEnabled.load(), 0);
    EXPECT_FALSE(printer.m_hUSMThread);
    EXPECT_EQ(port->m_usmEvents[kUsmCover].load(), plat::kNoHandle);

    // Another service object of the process leaves the counts alone.
    StandIn another("MICR", 0, "P");
    EXPECT_EQ(SO_DeviceCommon::GetUSMRefCount(0), 0);
}

// With override the printer is switched whatever the count, and the count is left alone; the
// dispatcher runs until such a switch-off.
TEST_F(UsmSwitch, OverrideSwitchesWithoutCounting)
{
    EXPECT_TRUE(printer.EnableUSM(0, true, true));
    EXPECT_EQ(SO_DeviceCommon::GetUSMRefCount(0), 0);
    EXPECT_EQ(Received(9), Join({kConfigure, kOn}));
    ASSERT_TRUE(printer.m_hUSMThread);
    const auto thread = printer.m_hUSMThread;
    EXPECT_TRUE(thread->Running());

    EXPECT_TRUE(drawer.EnableUSM(0, true, false)); // count 0: this one reaches the printer too
    EXPECT_EQ(SO_DeviceCommon::GetUSMRefCount(0), 1);
    EXPECT_EQ(Received(9), Join({kConfigure, kOn}));
    EXPECT_TRUE(printer.EnableUSM(0, true, true)); // configured again, switched again
    EXPECT_EQ(Received(9), Join({kConfigure, kOn}));
    EXPECT_EQ(SO_DeviceCommon::GetUSMRefCount(0), 1);

    EXPECT_FALSE(printer.EnableUSM(0, false, true));
    EXPECT_EQ(Received(10), Join({kOff, kOff}));
    EXPECT_EQ(SO_DeviceCommon::GetUSMRefCount(0), 1);
    EXPECT_TRUE(thread->Running()) << "the drawer still counts";
    EXPECT_FALSE(drawer.EnableUSM(0, false, false));
    EXPECT_EQ(Received(10), Join({kOff, kOff}));
    EXPECT_FALSE(thread->Running());
}

// A printer that does not answer (the set-up, then both switch-ons) is not counted; the switch-on
// is tried twice.
TEST_F(UsmSwitch, ASilentPrinterIsNotCounted)
{
    simulator.ScriptFaults(std::vector<sim::Fault>(3, sim::Fault::Silence()));
    EXPECT_FALSE(printer.EnableUSM(0, true, false));
    EXPECT_EQ(SO_DeviceCommon::GetUSMRefCount(0), 0);
    EXPECT_EQ(Received(14), Join({kConfigure, kOn, kOn}));
    EXPECT_TRUE(printer.EnableUSM(0, true, false));
    EXPECT_EQ(SO_DeviceCommon::GetUSMRefCount(0), 1);
}

// The switches and the commands wait for the port's named mutex only so long; while another
// thread holds it nothing is sent. With the mutex free the accept commands go out.
TEST_F(UsmSwitch, NothingIsSentWhileAnotherThreadHoldsThePort)
{
    std::atomic<bool> held{false};
    krvtest::StopSignal done;
    std::thread holder([&] {
        ASSERT_EQ(drawer.LockCom(0, -1), 1);
        held = true;
        while (done.Pause(10s)) {
        }
        drawer.UnLockCom(0);
    });
    if (!krvtest::WaitUntil([&] { return held.load(); })) {
        done.Stop();
        holder.join();
        FAIL() << "the holder never took the port";
    }
    printer.ConfigureUSM(0);
    printer.SetUSBAccept(0);
    EXPECT_FALSE(printer.EnableUSM(0, true, false));
    EXPECT_FALSE(printer.ForceUSMEnabled(0, true));
    EXPECT_EQ(SO_DeviceCommon::GetUSMRefCount(0), 0);
    done.Stop();
    holder.join();
    std::this_thread::sleep_for(20ms); // nothing may follow the holder's release on its own
    EXPECT_EQ(Received(), Bytes{});

    printer.SetUSBAccept(0);
    EXPECT_EQ(Received(8), kAccept);
}

// ForceUSMEnabled switches the printer and the port's flags, never the count or the dispatcher.
TEST_F(UsmSwitch, ForceSwitchesWithoutCountOrDispatcher)
{
    // A switch-on that reads no answer in time is sent again: on the fixture's fast clock the read
    // lasts 500 ms of real time, which a loaded machine's simulator may overrun. Real time here.
    plat::SystemClock real;
    plat::ScopedClock scopedReal(real);
    port->m_bUSMError = true;
    EXPECT_TRUE(printer.ForceUSMEnabled(0, true));
    EXPECT_TRUE(port->USM_Enabled.load());
    EXPECT_FALSE(port->m_bUSMError.load());
    EXPECT_EQ(Received(5), kOn);
    EXPECT_FALSE(printer.ForceUSMEnabled(0, false)); // answered, but only a switch-on confirms
    EXPECT_FALSE(port->USM_Enabled.load());
    EXPECT_EQ(Received(10), Join({kOff, kOff}));
    EXPECT_EQ(SO_DeviceCommon::GetUSMRefCount(0), 0);
    EXPECT_FALSE(printer.m_hUSMThread);
}

// The channel's port closing ends the dispatcher and the count.
TEST_F(UsmSwitch, ThePortClosingEndsTheDispatcher)
{
    ASSERT_TRUE(printer.EnableUSM(0, true, false));
    const auto thread = printer.m_hUSMThread;
    ASSERT_TRUE(thread);
    drawer.CloseCom(0);
    EXPECT_TRUE(thread->Running()) << "the printer still has the port open";
    printer.CloseCom(0);
    EXPECT_FALSE(thread->Running());
    EXPECT_EQ(SO_DeviceCommon::GetUSMRefCount(0), 0);
    EXPECT_EQ(port->m_usmEvents[kUsmReceiptPaper].load(), plat::kNoHandle);
}

} // namespace
