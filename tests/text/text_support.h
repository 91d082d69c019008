// Helpers of the text rendering tests: a printer set up for rendering without a port, byte strings
// written as hexadecimal, and decoding an output whole with the simulator's tables of a printer type.
#pragma once

#include "DevPrt/SO_PrinterDevice.h"
#include "core/opos.h"
#include "sim/commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace texttest {

using Bytes = std::vector<uint8_t>;

// "1B 47 'ab' 0A": hexadecimal bytes, and text between single quotes.
inline Bytes H(const std::string& s)
{
    Bytes out;
    for (size_t i = 0; i < s.size();) {
        if (s[i] == ' ') {
            ++i;
        } else if (s[i] == '\'') {
            const size_t end = s.find('\'', i + 1);
            out.insert(out.end(), s.begin() + static_cast<std::ptrdiff_t>(i + 1),
                       s.begin() + static_cast<std::ptrdiff_t>(end));
            i = end + 1;
        } else {
            out.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
            i += 2;
        }
    }
    return out;
}

// Print data as the application writes it, "ESC" standing for 1B.
inline Bytes D(const std::string& s)
{
    Bytes out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s.compare(i, 3, "ESC") == 0) {
            out.push_back(0x1B);
            i += 2;
        } else {
            out.push_back(static_cast<uint8_t>(s[i]));
        }
    }
    return out;
}

// PrintNormal with print data written as for D.
inline int32_t Normal(SO_PrinterDevice& p, int32_t station, const std::string& data)
{
    const Bytes d = D(data);
    return p.PrintNormal(station, reinterpret_cast<const char*>(d.data()), static_cast<int32_t>(d.size()));
}

// A printer of `type` as an open, claim and enable leave it, with every capability the text needs,
// the receipt selected, character set 437 already selected and nothing pending.
inline void SetUpForText(SO_PrinterDevice& p, int32_t type)
{
    p.m_myPrinter_type = type;
    p.State = OPOS_S_IDLE;
    p.Claimed = 1;
    p.DeviceEnabled = 1;
    for (auto* cap : {&p.CapRecPresent, &p.CapSlpPresent, &p.CapJrnPresent, &p.CapRecBold, &p.CapSlpBold,
                      &p.CapJrnBold, &p.CapRecItalic, &p.CapRecUnderline, &p.CapSlpUnderline, &p.CapRec2Color,
                      &p.CapRecDwide, &p.CapRecDhigh, &p.CapRecDwideDhigh, &p.CapRecPapercut})
        *cap = 1;
    p.m_bSubscriptSupported = 1;
    p.m_bSuperscriptSupported = 1;
    p.m_myStation = kStationReceipt;
    p.m_myPrintStation = kStationReceipt;
    p.CharacterSet = 437;
    p.m_Renderer.m_myRegCharSet = 437;
    p.RecLineChars = 44;
    p.m_ReceiptLineChars = 44;
    p.m_Renderer.m_AppliedRecLineChars = 44;
    p.SlpLineChars = 66;
    p.RecLinesToPaperCut = 5;
    p.MapMode = 1;
    p.m_BestFitCP1252 = 1;
    p.m_tbLargeSize = 1;
    p.ReceiptModel().BasicPrinterUnitsPerDot = 1;
    p.SlipModel().BasicPrinterUnitsPerDot = 1;
    p.JournalModel().BasicPrinterUnitsPerDot = 1;
}

// Every item of `bytes` as a printer of `type` reads it; "" when all of it decodes into commands and
// text, else a description of the first item that does not.
inline std::string DecodesWhole(const Bytes& bytes, int32_t type)
{
    for (const auto& item : sim::DecodeAll(bytes, sim::PrinterCommands(type)))
        if (item.kind == sim::DecodedItem::Kind::Unknown || item.kind == sim::DecodedItem::Kind::CutShort)
            return sim::Describe(item);
    return {};
}

// Every command and text run of `received`, in short, as a printer of `type` reads them; the status
// and completion requests of the output path are left out.
inline std::vector<std::string> ReceivedAs(const Bytes& received, int32_t type)
{
    std::vector<std::string> out;
    for (const auto& item : sim::DecodeAll(received, sim::PrinterCommands(type))) {
        if (item.kind == sim::DecodedItem::Kind::Command) {
            const std::string name(item.spec->name);
            if (name == "real-time status request" || name == "printer status" || name == "completion wait option")
                continue;
            out.push_back(sim::Hex(item.bytes));
        } else if (item.kind == sim::DecodedItem::Kind::Text) {
            out.push_back("'" + std::string(item.bytes.begin(), item.bytes.end()) + "'");
        } else {
            out.push_back(sim::Describe(item));
        }
    }
    return out;
}

} // namespace texttest
