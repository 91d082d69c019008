// A printer opened from its device entry on the simulator's pseudo-terminal (COM6, channel 0), with
// its trace captured: the claim, release and slip tests drive it as the application would.
#pragma once

#include "comm/shared_port.h"
#include "sim/simulator.h"
#include "tests/prtopen/open_fixture.h"

#include "platform/clock.h"
#include "platform/format.h"
#include "platform/kernel_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace claimtest {

using opentest::Key;
using opentest::P;

constexpr char kPort[] = "COM6";
constexpr unsigned kCom = 6;
constexpr int32_t kPortIndex = 5;         // COM6
constexpr char kClaimName[] = "KRV_OPOS_PRINTER_COM5";

inline std::string Entry(const std::string& name = "Printer1")
{
    return opentest::EntryPath("POSPrinter", name);
}

// Printer1 on COM6 of type `type`; the scanner question answered in the entry, so that the claim
// asks the printer nothing beyond its status.
inline void MakeEntry(int32_t type, const std::string& name = "Printer1")
{
    opentest::MakePrinterEntry(name, type, kPort);
    Key(Entry(name)).Text("CheckedForScanner", "1").Text("HasScanner", "0").Text("USBAccept", "0");
}

// True when the claim semaphore of COM6 is free (taken and given back at once).
inline bool ClaimIsFree()
{
    auto sem = plat::NamedSemaphore::Create(kClaimName, 1);
    if (!sem || sem->Wait(0) != plat::WaitResult::kAcquired)
        return false;
    sem->Release();
    return true;
}

inline int32_t PortOpenCount()
{
    OPOS_SharedComPort* port = GetSharedComPort(0);
    return port ? port->OpenCount() : -1;
}

// The commands the printer received, one line each, without its status and real-time requests
// (how many of those an exchange needs depends on how fast the printer answers).
inline std::vector<std::string> Commands(const sim::Simulator& sim)
{
    std::vector<std::string> out;
    for (const sim::CommandRecord& r : sim.Commands()) {
        const sim::DecodedItem& it = r.item;
        if (it.kind == sim::DecodedItem::Kind::Command &&
            (it.spec->name == "printer status" || it.spec->name == "real-time status request"))
            continue;
        out.push_back(sim::Hex(it.bytes));
    }
    return out;
}

inline size_t CountCommands(const sim::Simulator& sim, std::string_view name)
{
    size_t n = 0;
    for (const sim::CommandRecord& r : sim.Commands())
        if (r.item.kind == sim::DecodedItem::Kind::Command && r.item.spec->name == name)
            ++n;
    return n;
}

// The time-outs of the completion-status requests the trace shows, in order.
inline std::vector<long> CompletionWaits(const std::string& trace)
{
    std::vector<long> waits;
    constexpr std::string_view kHead = "GetCompletionStatus(";
    constexpr std::string_view kTail = ") from GetInitialStatus";
    for (size_t at = trace.find(kHead); at != std::string::npos; at = trace.find(kHead, at + 1)) {
        const size_t number = at + kHead.size();
        const size_t end = trace.find(')', number);
        if (end != std::string::npos && trace.compare(end, kTail.size(), kTail) == 0)
            waits.push_back(std::stol(trace.substr(number, end - number)));
    }
    return waits;
}

// A sibling service on the printer's channel with the printer's port settings, its channel opened
// (and `opened`, its flag of that, set).
inline void ShareChannel(const P& printer, SO_DeviceCommon& s, std::atomic<int32_t>* opened = nullptr)
{
    s.CommChannel = printer.CommChannel;
    s.m_PortNumber = printer.m_PortNumber;
    s.m_flowProtocol = printer.m_flowProtocol;
    s.m_Dcb = printer.m_Dcb;
    s.m_CommTimeouts = printer.m_CommTimeouts;
    ASSERT_EQ(s.OpenCom(s.CommChannel), 1);
    if (opened)
        *opened = 1;
}

// Another user of the port: a thread that takes the port's named mutex, sets `held`, runs `whileHeld`
// and lets the mutex go.
inline std::thread HoldPortMutex(std::atomic<bool>& held, std::function<void()> whileHeld)
{
    return std::thread([&held, whileHeld = std::move(whileHeld)] {
        auto mutex = plat::NamedMutex::Create(plat::Format("KRVOPOS_CommMC%u", static_cast<uint32_t>(kCom)));
        const bool got = mutex && mutex->Wait(5000) == plat::WaitResult::kAcquired;
        EXPECT_TRUE(got);
        held = true;
        if (!got)
            return;
        whileHeld();
        mutex->Release();
    });
}

// Milliseconds of the current clock.
inline uint64_t Now()
{
    return plat::GetClock().NowMs();
}

class ClaimTest : public opentest::OpenTest {
protected:
    void SetUp() override
    {
        OpenTest::SetUp();
        ASSERT_FALSE(sim.AddPty(kCom).empty());
    }
    void TearDown() override
    {
        for (auto& p : printers)
            p->Close();
        printers.clear();
        EXPECT_EQ(PortOpenCount(), 0) << "a use of the port is left";
        EXPECT_TRUE(ClaimIsFree()) << "the claim is left held";
        OpenTest::TearDown();
    }

    // A new printer of the entry, opened; closed by the fixture at the end.
    P* Open(const std::string& name = "Printer1")
    {
        printers.push_back(std::make_unique<P>(trace.Get()));
        P* p = printers.back().get();
        EXPECT_EQ(p->OpenService("POSPrinter", name.c_str()), OPOS_SUCCESS);
        return p;
    }
    // Opened, claimed and (as far as this build enables) enabled.
    P* Ready(const std::string& name = "Printer1")
    {
        P* p = Open(name);
        EXPECT_EQ(p->Claim(1000), OPOS_SUCCESS);
        p->DeviceEnabled = 1;
        p->SetEnableProperty();
        sim.ClearLog();
        trace.Clear();
        return p;
    }
    void SetSlip(bool sensor1, bool sensor2)
    {
        sim.Update([&](sim::PrinterState& s) {
            s.slipSensor1 = sensor1;
            s.slipSensor2 = sensor2;
        });
    }

    opentest::CapturedTrace trace;
    sim::Simulator sim;
    std::vector<std::unique_ptr<P>> printers;
};

} // namespace claimtest
