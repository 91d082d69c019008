// A printer with the extended command set (type 12 on the Torvane platform, all three stations)
// talking to the simulator, claimed and enabled as the open would leave it, and a DirectIO call with
// a text buffer of its own.
#pragma once

#include "DevPrt/PrtDirectIO.h"
#include "tests/status/printer_fixture.h"
#include "tests/support/wait.h"

#include <chrono>
#include <string>
#include <vector>

namespace diotest {

using Bytes = std::vector<uint8_t>;

inline Bytes B(std::string_view s)
{
    return Bytes(s.begin(), s.end());
}

inline Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Outcome {
    int32_t result;
    int32_t data;
    std::string text; // the whole buffer afterwards
    int32_t length;
};

class DirectIOSim : public statustest::PrinterSim {
protected:
    void SetUp() override
    {
        Open(false);
        printer.m_myPrinter_type = 12;
        printer.m_bTorvanePlatform = 1;
        printer.CapSlpPresent = 1;
        printer.CapRecPresent = 1;
        printer.CapJrnPresent = 1;
    }

    // DirectIO with a buffer of max(`length`, text size) bytes holding `text`.
    Outcome Call(int32_t command, int32_t data, const std::string& text, int32_t length)
    {
        std::string buffer = text;
        if (buffer.size() < static_cast<size_t>(std::max(length, 0)))
            buffer.resize(static_cast<size_t>(length), '\0');
        int32_t d = data, n = length;
        const int32_t rc = printer.DirectIO(command, &d, buffer.data(), &n);
        return {rc, d, buffer, n};
    }
    Outcome Call(int32_t command, int32_t data, const std::string& text = "")
    {
        return Call(command, data, text, static_cast<int32_t>(text.size()));
    }

    // Waits until the simulator holds `count` bytes, then answers all of them.
    Bytes ReceivedAtLeast(size_t count)
    {
        sim.WaitForReceived(count, std::chrono::seconds(10));
        return sim.Received();
    }
};

} // namespace diotest
