// The check scanner as an application reaches it: libkrv.so registered in the test's store,
// Printer1 on the simulator's pseudo-terminal (COM5), Scanner1 and MICR1 using it, through their
// control objects; the image channel on loopback (the simulator's image peer). Events are pumped
// on the test's thread.
#pragma once

#include "comm/printer_station.h"
#include "opos/devices.h"
#include "platform/inproc.h"
#include "platform/registry.h"
#include "sim/image_peer.h"
#include "sim/simulator.h"
#include "tests/codec/tiff_test_support.h"
#include "tests/support/pump.h"
#include "tests/support/registry_entries.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace chktest {

using krvtest::PumpUntil;

inline const std::string kLibrary =
    std::filesystem::absolute(std::string(KRV_BINARY_DIR) + "/libkrv.so").string();
// The MICR text as the scanner's TIFF carries it (tag 65002): transit 123456789.
inline const std::string kMicrLine = ")123456789) 12345678( 1234"; // reader symbols: ) transit, ( on-us

// A scanned image: a TIFF of `width` x 800 pixels with the MICR text in tag 65002 and `padding`
// bytes of pixel data.
inline std::vector<uint8_t> ScanImage(uint32_t width = 1700, size_t padding = 3000, const std::string& micr = kMicrLine)
{
    tifftest::TiffBuilder b;
    std::string text = micr;
    text.push_back('\0');
    const uint32_t at = b.Append(text);
    std::vector<uint8_t> pixels(padding);
    for (size_t i = 0; i < padding; ++i)
        pixels[i] = static_cast<uint8_t>(i * 13);
    b.Append(pixels.data(), pixels.size());
    b.AddDirectory({{256, 3, 1, width}, {257, 3, 1, 800}, {65002, 2, static_cast<uint32_t>(text.size()), at}});
    return b.bytes;
}

struct Event {
    std::string kind; // "data", "error", "status"
    int32_t a = 0, b = 0, locus = 0;
    int32_t resultCode = 0, resultCodeExtended = 0; // the scanner's, read in the error's handler
};

class ScannerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(sim.AddPty(5).empty());
        ASSERT_NO_FATAL_FAILURE(krvtest::RegisterLibraryOnce(kLibrary));
        krvtest::WriteDevice("POSPrinter", "Printer1",
                   {{"Protocol", "DTR"}, {"Port", "COM5"}, {"Baudrate", "9600"}, {"Parity", "NONE"},
                    {"CheckedForScanner", "1"}, {"HasScanner", "1"}, {"USBAccept", "0"}});
        krvtest::WriteDevice("MICR", "MICR1",
                   {{"Uses", "POSPrinter\\Printer1"}, {"CheckedForScanner", "1"}, {"HasScanner", "1"},
                    {"USBAccept", "0"}});
        port = peer.Listen();
        ASSERT_NE(port, 0);
        WriteScanner({});
        scanner.SetEventHandlers({
            [this](int32_t status) { Record({"data", status}); },
            nullptr,
            [this](int32_t rc, int32_t rcx, int32_t locus, int32_t& response) {
                Record({"error", rc, rcx, locus, scanner.ResultCode(), scanner.ResultCodeExtended()});
                response = errorAnswer;
            },
            nullptr,
            [this](int32_t data) {
                Record({"status", data});
                if (onStatus)
                    onStatus(data);
            },
        });
        micr.SetEventHandlers({[this](int32_t) { Record({"micr data"}); }, nullptr,
                               [this](int32_t rc, int32_t rcx, int32_t locus, int32_t& response) {
                                   Record({"micr error", rc, rcx, locus});
                                   response = 12;
                               },
                               nullptr, nullptr});
        sim.Update([](sim::PrinterState& s) {
            s.micr.removeAfterMs = 100;
            s.micr.insertAfterMs = 100;
        });
    }

    void TearDown() override
    {
        scanner.Close();
        micr.Close();
        printer.Close();
        PumpUntil([] { return false; }, std::chrono::milliseconds(10));
    }

    void WriteScanner(const std::vector<std::pair<std::string, std::string>>& extra)
    {
        std::vector<std::pair<std::string, std::string>> values = {
            {"Uses", "POSPrinter\\Printer1"}, {"CheckScannerType", "43"}, {"CheckScannerPort", std::to_string(port)},
            {"ConnectionTimeout", "3000"}};
        values.insert(values.end(), extra.begin(), extra.end());
        krvtest::WriteDevice("CheckScanner", "Scanner1", values);
    }

    // Opened, claimed, in the role asked, enabled, data events on.
    void Ready(bool server)
    {
        ASSERT_EQ(scanner.Open("Scanner1"), OPOS_SUCCESS);
        ASSERT_EQ(scanner.ClaimDevice(3000), OPOS_SUCCESS);
        int32_t data = 0;
        std::u16string text;
        ASSERT_EQ(scanner.DirectIO(server ? 2 : 1, data, text), OPOS_SUCCESS);
        scanner.SetPropertyNumber("DeviceEnabled", 1);
        ASSERT_EQ(scanner.ResultCode(), OPOS_SUCCESS);
        scanner.SetPropertyNumber("DataEventEnabled", 1);
    }

    // A document into the slip path, through BeginInsertion and EndInsertion.
    void Insert()
    {
        sim.Update([](sim::PrinterState& s) { s.micr.chequeWaiting = true; });
        ASSERT_EQ(scanner.BeginInsertion(5000), OPOS_SUCCESS);
        EXPECT_EQ(GetStationSlot(4), kStationDocument);
        ASSERT_EQ(scanner.EndInsertion(), OPOS_SUCCESS);
    }

    void Record(Event e)
    {
        std::lock_guard g(mu);
        events.push_back(e);
    }
    std::vector<Event> Events()
    {
        std::lock_guard g(mu);
        return events;
    }
    size_t Count(const std::string& kind)
    {
        std::lock_guard g(mu);
        size_t n = 0;
        for (const Event& e : events)
            n += e.kind == kind;
        return n;
    }
    void ClearEvents()
    {
        std::lock_guard g(mu);
        events.clear();
    }

    // ImageData in nibble form, decoded.
    std::vector<uint8_t> ImageBytes()
    {
        scanner.SetPropertyNumber("BinaryConversion", 1);
        const std::u16string text = scanner.GetPropertyString("ImageData");
        scanner.SetPropertyNumber("BinaryConversion", 0);
        std::vector<uint8_t> out;
        for (size_t i = 0; i + 1 < text.size(); i += 2)
            out.push_back(static_cast<uint8_t>((text[i] - 0x30) << 4 | (text[i + 1] - 0x30)));
        return out;
    }

    sim::Simulator sim;
    sim::ImagePeer peer;
    uint16_t port = 0;
    opos::PosPrinter printer;
    opos::Micr micr;
    opos::CheckScanner scanner;
    std::mutex mu;
    std::vector<Event> events;
    int32_t errorAnswer = 12;
    std::function<void(int32_t)> onStatus;
};

} // namespace chktest
