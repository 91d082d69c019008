// A printer at work against the simulator: set up as an open, claim and enable leave it (receipt
// selected, asynchronous mode), connected to a recording control object whose events the test's
// thread delivers by pumping, with its threads started and stopped by the test. Jobs print the digit
// of their number, so what reached the printer reads as a string of job numbers.
#pragma once

#include "tests/events/event_fixture.h"
#include "tests/output/output_fixture.h"
#include "tests/support/wait.h"

#include "DevPrt/SO_PrinterDevice.h"
#include "comm/channel_kinds.h"
#include "comm/shared_port.h"
#include "com/OleSO_DeviceCommon.h"
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace thrtest {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using evtest::Call;

// The byte that a job prints: '1' for job 1 and so on.
inline Bytes JobBytes(int job, size_t n = 6)
{
    return Bytes(n, static_cast<uint8_t>('0' + job));
}

// The calls of a kind, as "name a" strings ("SOOutputComplete 3", "SOStatusUpdate 11", "SOError 114/201").
inline std::vector<std::string> Named(const std::vector<Call>& calls)
{
    std::vector<std::string> out;
    for (const Call& c : calls) {
        if (c.name == "SOOutputComplete")
            out.push_back("OC " + std::to_string(c.a));
        else if (c.name == "SOStatusUpdate")
            out.push_back("SUE " + std::to_string(c.a));
        else if (c.name == "SOError")
            out.push_back("ERR " + std::to_string(c.a) + "/" + std::to_string(c.b));
        else
            out.push_back(c.name);
    }
    return out;
}

// Advances a manual clock in the background by `step` ms per real millisecond.
class Ticker {
public:
    Ticker(plat::ManualClock& clock, uint64_t step) : m_thread([this, &clock, step] {
        do
            clock.Advance(step);
        while (m_stop.Pause(1ms));
    })
    {
    }
    ~Ticker()
    {
        m_stop.Stop();
        m_thread.join();
    }

private:
    krvtest::StopSignal m_stop;
    std::thread m_thread;
};

class PrinterAtWork : public outputtest::OutputSim {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CreateEventWindow());
        Open(false);
        // a reply that comes late on a loaded machine still counts
        printer.m_CommTimeouts = plat::COMMTIMEOUTS{0, 10, 2000, 1, 5000};
        printer.m_AsyncMode = 1;
        printer.CapSlpEmptySensor = 1;
        printer.m_WatchTicks = 0;
        printer.SlpLinesNearEndToEnd = 4;
        printer.m_iSlpLinesRemaining = 4; // as enabling leaves it
        printer.m_SlipPaperStatusBits = 0x60; // the configuration's default
        dispatch = evtest::MakeDispatch(control);
        ole.Init(&printer, nullptr, nullptr);
        ASSERT_EQ(ole.Connect(dispatch.Get()), 0);
        printer.m_pOleDevice = &ole;
        sim.OnCommand([this](const sim::CommandRecord& r) {
            std::function<void(const sim::CommandRecord&)> hook;
            {
                // a run of one digit is one job written; any command ends the run
                std::lock_guard lock(textLock);
                hook = onCommand;
                if (r.item.kind != sim::DecodedItem::Kind::Text) {
                    lastDigit = 0;
                } else {
                    for (uint8_t b : r.item.bytes) {
                        if (b >= '1' && b <= '9' && b != lastDigit)
                            printed.push_back(static_cast<char>(b));
                        lastDigit = b;
                    }
                }
            }
            if (hook)
                hook(r);
        });
    }
    void TearDown() override
    {
        printer.StopPrinterThreads();
        printer.m_pOleDevice = nullptr;
        ole.Disconnect();
        MessagePump();
        DestroyEventWindow();
        sim.OnCommand(nullptr);
        outputtest::OutputSim::TearDown();
    }

    // The jobs that reached the printer, by number, in order (one digit per job written).
    std::string Printed()
    {
        std::lock_guard lock(textLock);
        return printed;
    }
    // Queues job `n` (it reports its completion when `complete`), as a print method does: its call
    // begins with ResultCode 0 (the queueing answers what the call left there).
    void Queue(int n, bool complete = true, int32_t station = kStationReceipt, size_t size = 6)
    {
        printer.ResultCode = OPOS_SUCCESS;
        ASSERT_EQ(printer.SendRouter(station, 0, complete, JobBytes(n, size)), OPOS_SUCCESS);
    }
    bool PumpUntil(const std::function<bool()>& done, int ms = 20000) { return evtest::PumpUntil(done, ms); }
    std::vector<std::string> Events() { return Named(control.Calls()); }
    // The cover opens or closes as a status poll sees it: the real-time status is read and its
    // changes are raised.
    void CoverSeenByAPoll(bool open)
    {
        sim.Update([open](sim::PrinterState& s) { s.coverOpen = open; });
        int32_t extended = 0;
        bool rt = true;
        uint8_t other = 0;
        printer.GetRTStatusOmitDTR(&extended, &rt, &other, true);
        printer.SetFireEvent(0);
    }
    // Pumps until `n` calls arrived.
    bool PumpCalls(size_t n, int ms = 20000)
    {
        return PumpUntil([&] { return control.Count() >= n; }, ms);
    }
    OPOS_SharedComPort* Port() { return GetSharedComPort(statustest::kChannel); }
    // The printer's channel becomes the simulator's USB printing-class stand-in in `dir` (the test
    // ends with UndoUsb).
    void OverUsb(const std::string& dir)
    {
        printer.CloseCom(statustest::kChannel);
        const std::string root = sim.AddUsbStandIn(dir, 0x0000, 0x0a07);
        ASSERT_FALSE(root.empty());
        setenv("KRV_SYSFS_ROOT", root.c_str(), 1);
        g_UsbType = 1;
        printer.m_PortNumber = kUsbPortNumber;
        printer.m_flowProtocol = kProtocolUSB;
        ASSERT_EQ(printer.OpenCom(statustest::kChannel), 1);
        ASSERT_TRUE(krvtest::WaitUntil([&] { return Port() && Port()->PCLSPowerStatus.load(); })) << "the reader runs";
    }
    static void UndoUsb()
    {
        unsetenv("KRV_SYSFS_ROOT");
        g_UsbType = 0;
    }

    evtest::FakeControl control;
    plat::ComPtr<plat::IDispatch> dispatch;
    OleSO_DeviceCommon ole;
    // Runs on the simulator's thread for every command (set it with OnCommand).
    void OnCommand(std::function<void(const sim::CommandRecord&)> f)
    {
        std::lock_guard lock(textLock);
        onCommand = std::move(f);
    }
    std::function<void(const sim::CommandRecord&)> onCommand;
    std::mutex textLock;
    std::string printed;
    uint8_t lastDigit = 0;
};

} // namespace thrtest
