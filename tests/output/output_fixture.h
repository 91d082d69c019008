// The printer's output path against the simulator: a printer set up as an open, claim and enable
// would leave it (all three stations present, the receipt selected, the default CommTimeout), with
// the calls of its output seam recorded.
#pragma once

#include "tests/status/printer_fixture.h"

#include "sim/commands.h"

#include <string>
#include <vector>

namespace outputtest {

using Bytes = std::vector<uint8_t>;
using Probe = SO_PrinterDevice::OutputProbe;

constexpr int32_t kDefaultCommTimeout = 10000;

// `n` bytes of print text `c`.
inline Bytes Text(size_t n, char c)
{
    return Bytes(n, static_cast<uint8_t>(c));
}

inline void ReadyToPrint(SO_PrinterDevice& p)
{
    p.CapRecPresent = 1;
    p.CapJrnPresent = 1;
    p.CapSlpPresent = 1;
    p.m_myStation = kStationReceipt;
    p.m_CommTimeout = kDefaultCommTimeout;
}

// Records what the output seam sees.
inline void RecordProbe(SO_PrinterDevice& p, std::vector<Probe>& calls)
{
    p.Hooks().output = [&calls](const Probe& c) { calls.push_back(c); };
}

// A decoded exchange in short: "text 4000" for print text, the command's name otherwise.
inline std::vector<std::string> Summary(const Bytes& exchange)
{
    std::vector<std::string> out;
    for (const auto& item : sim::DecodeAll(exchange)) {
        if (item.kind == sim::DecodedItem::Kind::Text)
            out.push_back("text " + std::to_string(item.bytes.size()));
        else if (item.kind == sim::DecodedItem::Kind::Command)
            out.emplace_back(item.spec->name);
        else
            out.push_back(sim::Describe(item));
    }
    return out;
}

class OutputSim : public statustest::PrinterSim {
protected:
    void Open(bool tcp)
    {
        statustest::PrinterSim::Open(tcp);
        ReadyToPrint(printer);
        RecordProbe(printer, calls);
    }
    // Every exchange the simulator saw, decoded in short. The real-time requests with which a
    // completion wait probes a printer that is slow to answer (a loaded machine) are left out, and
    // so are exchanges that held nothing else.
    std::vector<std::vector<std::string>> Exchanges()
    {
        std::vector<std::vector<std::string>> out;
        for (const auto& e : sim.ReceivedPerExchange()) {
            std::vector<std::string> items = Summary(e);
            std::erase(items, "real-time status request");
            if (!items.empty())
                out.push_back(std::move(items));
        }
        return out;
    }

    std::vector<Probe> calls;
};

} // namespace outputtest
