// The MICR as an application reaches it: libkrv.so registered in the test's store, Printer1 on the
// simulator's pseudo-terminal (COM5, channel 0), MICR1 using it, both through their control
// objects, events pumped on the test's thread.
#pragma once

#include "opos/devices.h"
#include "platform/clock.h"
#include "platform/inproc.h"
#include "platform/msgqueue.h"
#include "platform/registry.h"
#include "sim/simulator.h"
#include "tests/support/pump.h"
#include "tests/support/registry_entries.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace micrtest {

namespace reg = plat::reg;

// Sets up a simulated printer and a MICR that uses it, and gives tests the steps to run a cheque
// read and judge its outcome. SetUp registers the library and writes both device entries before a
// test opens anything; Ready then opens, claims and enables, and ChequeIn changes the simulator's
// state. Events reach the handlers while PumpUntil dispatches messages, and are stored under a
// mutex for the test to read. The commands the simulator received are checked separately, by order
// or by count.
inline const std::string kLibrary =
    std::filesystem::absolute(std::string(KRV_BINARY_DIR) + "/libkrv.so").string();
constexpr char kServiceRoot[] = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\";
constexpr char kLine[] = ")123456789) 12345678( 1234"; // t123456789t 12345678o 1234
// Counted from zero, so COM5 is 4 here, while AddPty in SetUp takes 5 for the same port.
constexpr int32_t kPortIndex = 4;                    // COM5

using krvtest::ReadDeviceValue;
using krvtest::WriteDeviceAs;

// Dispatches the test thread's messages until `done` holds; false after `ms` without it.
inline bool PumpUntil(const std::function<bool()>& done, int ms = 20000)
{
    return krvtest::PumpUntil(done, std::chrono::milliseconds(ms));
}

struct Event {
    std::string kind; // "data" or "error"
    // These stay 0 for a data event, which is recorded with its kind alone.
    int32_t rc = 0, rcx = 0, locus = 0;
};

class MicrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(sim.AddPty(5).empty());
        // A fatal assertion inside a helper returns from that helper only; this wrapper makes
        // SetUp stop as well.
        ASSERT_NO_FATAL_FAILURE(krvtest::RegisterLibraryOnce(kLibrary));
        WriteDeviceAs("POSPrinter", "Printer1", "KRV_OPOS.POSPrinter",
                   {{"Protocol", "DTR"}, {"Port", "COM5"}, {"Baudrate", "9600"}, {"Parity", "NONE"},
                    {"CheckedForScanner", "1"}, {"HasScanner", "0"}, {"USBAccept", "0"}});
        WriteMicr({});
        micr.SetEventHandlers({
            [this](int32_t) {
                // Recorded before onData runs, so a handler that enables events again already
                // finds this one counted.
                Record({"data"});
                if (onData)
                    onData();
            },
            nullptr,
            [this](int32_t rc, int32_t rcx, int32_t locus, int32_t& response) {
                Record({"error", rc, rcx, locus});
                if (onError)
                    onError();
                // Read after onError has run, so onError can still choose the answer to this very
                // event.
                response = errorAnswer;
            },
            nullptr,
            nullptr,
        });
    }

    void TearDown() override
    {
        micr.Close();
        printer.Close();
        // The condition never holds, so this pumps for the full 10 ms. Messages left over are
        // dispatched while the members used by the handlers still exist.
        PumpUntil([] { return false; }, 10);
    }

    void WriteMicr(std::initializer_list<std::pair<const char*, std::string>> extra)
    {
        WriteDeviceAs("MICR", "MICR1", "KRV_OPOS.MICR",
                   {{"Uses", "POSPrinter\\Printer1"}, {"CheckedForScanner", "1"}, {"HasScanner", "0"},
                    {"USBAccept", "0"}});
        reg::HKey key = 0;
        ASSERT_EQ(reg::OpenKey(reg::kLocalMachine, std::string(kServiceRoot) + "MICR\\MICR1", &key), reg::kOk);
        // Written after the base values, so a pair with the same name replaces one: {"HasScanner",
        // "1"} turns the "0" above into "1".
        for (const auto& [value, text] : extra)
            reg::SetString(key, value, text);
        reg::CloseKey(key);
    }

    // The MICR opened, claimed and enabled (the printer too when asked).
    void Ready(bool withPrinter = false)
    {
        if (withPrinter) {
            ASSERT_EQ(printer.Open("Printer1"), OPOS_SUCCESS);
            ASSERT_EQ(printer.Claim(2000), OPOS_SUCCESS);
        }
        ASSERT_EQ(micr.Open("MICR1"), OPOS_SUCCESS);
        ASSERT_EQ(micr.Claim(2000), OPOS_SUCCESS);
        micr.SetPropertyNumber("DeviceEnabled", 1);
        // Enabling is a property write, so its outcome is taken from ResultCode. A failed
        // assertion here returns from Ready only, not from the test that called it.
        ASSERT_EQ(micr.ResultCode(), OPOS_SUCCESS);
    }

    // A cheque in the slip path now, read with `status` and `line`.
    void ChequeIn(uint8_t status = 0, std::string line = kLine)
    {
        // The reader's read mode is not touched, so a Silent or HalfWay set earlier stays in force
        // until a test sets Full again.
        sim.Update([&](sim::PrinterState& s) {
            s.micr.chequeIn = true;
            s.slipSensor1 = s.slipSensor2 = true;
            s.micr.status = status;
            s.micr.line = line;
        });
    }

    void Record(Event e)
    {
        std::lock_guard g(mu);
        events.push_back(e);
    }
    std::vector<Event> Events()
    {
        std::lock_guard g(mu);
        // Returns a copy, so a test can look through it without holding the lock while further
        // events are recorded.
        return events;
    }
    size_t EventCount()
    {
        std::lock_guard g(mu);
        return events.size();
    }

    // The commands received, as hex, without the status requests.
    std::vector<std::string> Wire()
    {
        std::vector<std::string> out;
        for (const sim::CommandRecord& r : sim.Commands()) {
            // Checked first, because the command's spec is used only for items of this kind.
            if (r.item.kind != sim::DecodedItem::Kind::Command)
                continue;
            const std::string_view n = r.item.spec->name;
            if (n == "printer status" || n == "real-time status request" || n == "real-time status")
                continue;
            out.push_back(sim::Hex(r.item.bytes));
        }
        return out;
    }
    // True when `wanted` appear in this order in `all`.
    static bool InOrder(const std::vector<std::string>& all, const std::vector<std::string>& wanted)
    {
        // Index of the next wanted entry; other commands may lie in between. With wanted 1C, 0C
        // and received 1C, 18, 0C it goes 0, 1, 1, 2 and the result is true. An empty wanted list
        // gives true.
        size_t at = 0;
        for (const auto& w : all)
            if (at < wanted.size() && w == wanted[at])
                ++at;
        return at == wanted.size();
    }
    size_t Count(std::string_view name)
    {
        size_t n = 0;
        for (const sim::CommandRecord& r : sim.Commands())
            if (r.item.kind == sim::DecodedItem::Kind::Command && r.item.spec->name == name)
                ++n;
        return n;
    }

    // Declared before the control objects, so it is destroyed after them and the port outlives its
    // users.
    sim::Simulator sim;
    opos::PosPrinter printer;
    opos::Micr micr;
    std::mutex mu;
    std::vector<Event> events;
    int32_t errorAnswer = 12;
    std::function<void()> onData;
    std::function<void()> onError;
};

} // namespace micrtest
