// The rendering state of the printer: its lock, the line buffer, the reset of the state and the
// attribute commands between characters.
#include "DevPrt/SO_PrinterDevice.h"

#include "DevPrt/PrtHelpers.h"

#include "DevPrt/CharSets.h"
#include "comm/buffers.h"

// Turns attributed text into printer bytes, sending a command only where an attribute changes.
// EmitAttributedLine walks a line, passes each character's attribute word and the one before it to
// Attribute2EscapeSeq, and puts the character's byte after whatever commands that yields. The two
// ChangeCharacterSet overloads collect the printer's settings for AppendCharacterSetCommands, one
// for raw bytes and one for attributed text. All of them append to the caller's buffer and send
// nothing themselves.
void SO_PrinterDevice::Attribute2EscapeSeq(uint32_t current, uint32_t previous, std::vector<uint8_t>& out) const
{
    if (current == previous)
        return;
    // XOR leaves a 1 for each attribute that differs, whether it goes on or off; the on() test
    // then picks the direction.
    const uint32_t changed = current ^ previous;
    const int32_t type = m_myPrinter_type;
    auto on = [&](uint32_t bit) { return (current & bit) != 0; };
    auto byStation = [](int32_t station, const std::atomic<int32_t>& rec, const std::atomic<int32_t>& slp,
                        const std::atomic<int32_t>& jrn) {
        switch (station) {
        case kStationReceipt: return rec.load() != 0;
        case kStationSlip: return slp.load() != 0;
        case kStationJournal: return jrn.load() != 0;
        default: return false;
        }
    };
    // Bold is checked against the capabilities of m_myStation, italic and colour against those of
    // m_myPrintStation, so the two stations must not be merged into one variable.
    const int32_t selected = m_myStation.load();
    const int32_t printing = m_myPrintStation.load();

    if ((changed & attr::kBold) && byStation(selected, CapRecBold, CapSlpBold, CapJrnBold)) {
        // Types with kBoldOnOff take one command with a 1 or 0 argument; the others take two
        // separate commands without an argument, so a stray third byte would print as text.
        if (PrinterTypeHas(type, PrinterCap::kBoldOnOff))
            out.insert(out.end(), {0x1B, 0x47, static_cast<uint8_t>(on(attr::kBold) ? 1 : 0)});
        else
            out.insert(out.end(), {0x1B, static_cast<uint8_t>(on(attr::kBold) ? 0x47 : 0x48)});
    }
    if (changed & attr::kUnderline)
        out.insert(out.end(), {0x1B, 0x2D, static_cast<uint8_t>(on(attr::kUnderline) ? 0x31 : 0x30)});
    if (changed & attr::kDoubleUnderline)
        out.insert(out.end(), {0x1B, 0x2D, static_cast<uint8_t>(on(attr::kDoubleUnderline) ? 0x32 : 0x30)});
    if ((changed & attr::kItalic) && byStation(printing, CapRecItalic, CapSlpItalic, CapJrnItalic))
        out.insert(out.end(), {0x1B, 0x49, static_cast<uint8_t>(on(attr::kItalic) ? 0x31 : 0x30)});
    if ((changed & attr::kAltColour) && byStation(printing, CapRec2Color, CapSlp2Color, CapJrn2Color)) {
        const uint8_t colour = PrinterTypeHas(type, PrinterCap::kTwoColour) ? 0x02 : 0x01;
        out.insert(out.end(), {0x1B, 0x72, static_cast<uint8_t>(on(attr::kAltColour) ? colour : 0x00)});
    }
    if ((changed & attr::kReverse) && PrinterTypeHas(type, PrinterCap::kExtendedCommands))
        out.insert(out.end(), {0x1D, 0x42, static_cast<uint8_t>(on(attr::kReverse) ? 1 : 0)});
    if ((changed & attr::kSubscript) && m_bSubscriptSupported)
        out.insert(out.end(), {0x1F, 0x05, static_cast<uint8_t>(on(attr::kSubscript) ? 1 : 0)});
    if ((changed & attr::kSuperscript) && m_bSuperscriptSupported)
        out.insert(out.end(), {0x1F, 0x05, static_cast<uint8_t>(on(attr::kSuperscript) ? 2 : 0)});
    // shading, sizes, scales and strike-through: the translation sends their commands itself
}

void SO_PrinterDevice::EmitAttributedLine(const CAttributeText& line, std::vector<uint8_t>& out) const
{
    // Each line starts from no attributes and the call after the loop goes back to none, so lines
    // don't depend on each other. A bold "AB" on a kBoldOnOff printer whose station can print bold
    // gives 1B 47 01 41 42 1B 47 00; an empty line gives no bytes.
    uint32_t previous = 0;
    for (size_t i = 0; i < line.Length(); ++i) {
        const uint32_t word = line.WordAt(i);
        Attribute2EscapeSeq(word, previous, out);
        out.push_back(line.GetByteAt(i));
        previous = word;
    }
    Attribute2EscapeSeq(0, previous, out);
}

void SO_PrinterDevice::ChangeCharacterSet(int32_t characterSet, int32_t printerType, std::vector<uint8_t>& out,
                                          bool iszq7x) const
{
    CharSetPrinter p;
    p.printerType = printerType;
    p.iszq7x = iszq7x;
    p.torvane = m_bTorvanePlatform.load() != 0;
    p.tbLargeSize = m_tbLargeSize;
    p.recLineChars = RecLineChars.load();
    AppendCharacterSetCommands(characterSet, p, out, m_pTrace.get());
}

void SO_PrinterDevice::ChangeCharacterSet(int32_t characterSet, int32_t printerType, CAttributeText& out,
                                          bool iszq7x) const
{
    // The commands are built as plain bytes first because the other overload writes only to a byte
    // vector, then they join the text in one append.
    std::vector<uint8_t> bytes;
    ChangeCharacterSet(characterSet, printerType, bytes, iszq7x);
    out.AppendBytes(bytes.data(), bytes.size());
}
