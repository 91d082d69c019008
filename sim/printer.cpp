/*
 * Keeps the printer's state in step with decoded commands and builds the bytes it answers. Respond
 * is the full path for one item: ApplyCommand changes the state first, then the cheque commands
 * are handled on the spot and the others go to ReplyTo, so an answer reflects its own command.
 * Commands are matched by the name in their spec, so a name changed there loses its effect or
 * answer here without an error.
 */
#include "sim/printer.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace sim {

namespace {
constexpr uint8_t kRealTimeBase = 0x12;
// Lets through 0x04, 0x08, 0x20 and 0x40 only, so stray error bits cannot set 0x01 or 0x80 in a
// real-time byte.
constexpr uint8_t kErrorMask = 0x6C;

bool ApplyDiagnostics(PrinterState& s, uint8_t sub, const std::vector<uint8_t>& value)
{
    // The low two bits select the operation and the rest the item, so 0x24, 0x25 and 0x26 all lead
    // to the key 0x27, the item's return sub-command.
    const uint8_t item = static_cast<uint8_t>(sub | 3);
    std::string text;
    switch (DiagnosticsOperation(sub)) {
    case DiagOperation::Write: text.assign(value.begin(), value.end()); break;
    case DiagOperation::Clear: text.assign(DiagnosticsValueLength(sub), '0'); break;
    default: return false;
    }
    // The model text lives inside the ready-made reply, after the sub-command byte at index 0, so
    // the copy starts at index 1.
    if (item == 0x27)
        std::copy(text.begin(), text.end(), s.modelInfo.begin() + 1);
    else
        s.memory[item] = text;
    return true;
}
} // namespace

std::string PrinterState::DiagnosticsValue(uint8_t sub) const
{
    const uint8_t item = static_cast<uint8_t>(sub | 3);
    // Leaves out the leading sub-command and the closing 0D, which the model reply carries but a
    // plain value does not.
    if (item == 0x27)
        return std::string(modelInfo.begin() + 1, modelInfo.end() - 1);
    const auto it = memory.find(item);
    return it != memory.end() ? it->second : std::string(DiagnosticsValueLength(sub), '0');
}

bool Offline(const PrinterState& s)
{
    return s.offline || s.coverOpen || s.paperEmpty;
}

bool HeldBack(const PrinterState& s)
{
    // Only the receipt station counts, and being switched offline alone does not hold the receipt
    // back, unlike in Offline.
    return s.station == 2 && (s.paperEmpty || s.coverOpen);
}

bool PrintsOnPaper(const DecodedItem& item)
{
    if (item.kind == DecodedItem::Kind::Text)
        return true;
    if (item.kind != DecodedItem::Kind::Command)
        return false;
    // Names are compared whole, so a new command that prints or moves paper has to be added here
    // to count.
    static constexpr std::string_view kPrinting[] = {
        "barcode",    "qr code",    "bit image",   "print image",  "colour raster", "flash image",
        "logo pair",  "logo with percentage",      "feed dots",    "feed lines",    "reverse feed",
        "cut with feed", "full cut", "full cut (19)", "partial cut", "partial cut (1A)"};
    return std::find(std::begin(kPrinting), std::end(kPrinting), item.spec->name) != std::end(kPrinting);
}

bool IsCompletionRequest(const DecodedItem& item)
{
    return item.kind == DecodedItem::Kind::Command && std::string_view(item.spec->name) == "printer status";
}

uint8_t StatusByte(const PrinterState& s)
{
    // Bit 0x80 follows the offline switch alone: an open cover by itself gives 0x02, while
    // RealTimeByte and StatusBlock report it as offline too.
    return static_cast<uint8_t>((s.nearEnd ? 0x01 : 0) | (s.coverOpen ? 0x02 : 0) | (s.paperEmpty ? 0x04 : 0) |
                                (s.slipSensor1 ? 0x20 : 0) | (s.slipSensor2 ? 0x40 : 0) | (s.offline ? 0x80 : 0));
}

uint8_t RealTimeByte(const PrinterState& s, uint8_t n)
{
    // An n outside 1 to 5 is answered with this bare base. With n 1 and an open cover the result
    // is 0x12 | 0x08 = 0x1A.
    uint8_t b = kRealTimeBase;
    switch (n) {
    case 1: b |= static_cast<uint8_t>((Offline(s) ? 0x08 : 0) | (s.drawerSensor ? 0x04 : 0)); break;
    case 2:
        b |= static_cast<uint8_t>((s.coverOpen ? 0x04 : 0) | (s.paperEmpty ? 0x20 : 0) |
                                  ((s.errorBits & kErrorMask) ? 0x40 : 0));
        break;
    case 3: b |= s.errorBits & kErrorMask; break;
    case 4: b |= static_cast<uint8_t>((s.nearEnd ? 0x0C : 0) | (s.paperEmpty ? 0x60 : 0)); break;
    // The sensor bits are inverted here: they are set while a sensor sees no slip, so an empty
    // slip path reads 0x12 | 0x60 = 0x72.
    case 5: b |= static_cast<uint8_t>((s.slipSensor2 ? 0 : 0x40) | (s.slipSensor1 ? 0 : 0x20)); break;
    default: break;
    }
    return b;
}

std::array<uint8_t, 4> StatusBlock(const PrinterState& s)
{
    // Sensor 1 decides first: while it is clear both bits are set, whatever sensor 2 says. 0x40
    // alone means that only sensor 2 is clear.
    uint8_t slip = 0;
    if (!s.slipSensor1)
        slip = 0x60;
    else if (!s.slipSensor2)
        slip = 0x40;
    // A default state gives 10 00 60 00; opening the cover turns byte 0 into 0x10 | 0x08 | 0x20 =
    // 0x38.
    return {static_cast<uint8_t>(0x10 | (s.drawerSensor ? 0x04 : 0) | (Offline(s) ? 0x08 : 0) | (s.coverOpen ? 0x20 : 0)),
            0,
            static_cast<uint8_t>((s.paperEmpty ? 0x0C : 0) | (s.nearEnd ? 0x03 : 0) | slip),
            static_cast<uint8_t>((s.errorBits & 0x40) ? 0x40 : 0)};
}

bool ApplyCommand(PrinterState& s, const DecodedItem& item)
{
    if (item.kind != DecodedItem::Kind::Command)
        return false;
    // Parameters are read with at(), so an item with too few of them throws instead of changing
    // the state with a stray value. A diagnostics return also ends in false, since it changes
    // nothing.
    const std::string_view name = item.spec->name;
    if (name == "automatic status")
        s.automaticStatus = item.params.at(0) != 0;
    else if (name == "select slip")
        s.station = 4;
    else if (name == "select receipt")
        s.station = 2;
    else if (name == "select station")
        s.station = item.params.at(0);
    else if (name == "code table")
        s.codeTable = item.params.at(0);
    else if (name == "stop on paper low")
        s.stopOnPaperLow = item.params.at(0);
    else if (name == "write user data")
        s.userData[item.params.at(0) + 256u * item.params.at(1)] = item.data;
    else if (name.starts_with("remote diagnostics"))
        return ApplyDiagnostics(s, item.bytes.at(3), item.params);
    else
        return false;
    return true;
}

std::vector<uint8_t> ScannerStatus(const PrinterState& s)
{
    if (s.micr.scannerSilent)
        return {};
    std::vector<uint8_t> reply(10, 0);
    reply[5] = static_cast<uint8_t>((s.slipSensor1 ? 0x20 : 0) | (s.slipSensor2 ? 0x40 : 0) |
                                    (s.micr.scannerTop ? 0x02 : 0) | (s.coverOpen ? 0x08 : 0));
    return reply;
}

std::vector<uint8_t> ScannerScanReply(const PrinterState& s)
{
    const MicrReader& m = s.micr;
    if (m.scanSilent)
        return {};
    const std::vector<uint8_t> status = ScannerStatus(s);
    // A scripted scanTransfer can announce a size other than what follows, for testing a short or
    // long transfer; the image bytes are sent in full either way. A count of 300 goes out as 2C 01
    // 00 00.
    const auto count = static_cast<uint32_t>(m.scanTransfer >= 0 ? m.scanTransfer : static_cast<int64_t>(m.scanImage.size()));
    // ScannerStatus is empty while the scanner is silent, so the sensor byte then falls back to 0.
    std::vector<uint8_t> reply{0x1D, 0x49, 0xB8, m.scanStatus, 0, status.size() > 5 ? status[5] : uint8_t{0}, 0, 0, 0, 0,
                               static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                               static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
    reply.insert(reply.end(), m.scanImage.begin(), m.scanImage.end());
    return reply;
}

std::vector<uint8_t> LogoTableReply(const std::vector<LogoRecord>& logos, size_t keep)
{
    constexpr size_t kRecord = 35;
    std::vector<uint8_t> reply;
    reply.push_back(static_cast<uint8_t>(logos.size()));
    for (const LogoRecord& l : logos) {
        uint8_t r[kRecord] = {};
        r[0] = l.number;
        r[7] = static_cast<uint8_t>(l.height);
        r[8] = static_cast<uint8_t>(l.height >> 8);
        r[9] = static_cast<uint8_t>(l.width);
        r[10] = static_cast<uint8_t>(l.width >> 8);
        reply.insert(reply.end(), r, r + kRecord);
    }
    // The cut may fall inside a record: two logos make 1 + 2 * 35 = 71 bytes, and a keep of 40
    // leaves the count, the first record and 4 bytes of the second. The count byte still says 2.
    if (keep < reply.size())
        reply.resize(keep);
    return reply;
}

std::vector<uint8_t> ReplyTo(const PrinterState& s, const DecodedItem& item)
{
    if (item.kind != DecodedItem::Kind::Command)
        return {};
    const std::string_view name = item.spec->name;
    if (name == "printer status" && s.statusSilent)
        return {};
    // The reader's two bits are added only here, so the real-time status below never shows them.
    if (name == "printer status")
        return {static_cast<uint8_t>(StatusByte(s) | (s.micr.healthFailure ? 0x08 : 0) | (s.micr.busy ? 0x10 : 0))};
    if (name == "real-time status")
        return {StatusByte(s)};
    if (name == "micr fitted")
        return {s.micr.fitted};
    if (name == "scanner status")
        return ScannerStatus(s);
    if (name == "scanner eject")
        return std::vector<uint8_t>(s.micr.scannerEject.begin(), s.micr.scannerEject.end());
    if (name == "scanner scan")
        return ScannerScanReply(s);
    if (name == "real-time status request")
        return {RealTimeByte(s, item.params.at(0))};
    // modelInfo already holds the sub-command and the closing 0D, so it goes out as it is.
    if (name == "model information")
        return s.modelSilent ? std::vector<uint8_t>{} : std::vector<uint8_t>(s.modelInfo.begin(), s.modelInfo.end());
    if (name.starts_with("remote diagnostics")) {
        const uint8_t sub = item.bytes.at(3);
        // Writes and clears are silent; their effect was made by ApplyCommand.
        if (DiagnosticsOperation(sub) != DiagOperation::Return)
            return {};
        const std::string value = s.DiagnosticsValue(sub);
        std::vector<uint8_t> reply{sub};
        reply.insert(reply.end(), value.begin(), value.end());
        reply.push_back(0x0D);
        return reply;
    }
    if (name == "read user data") {
        // The same address formula as in ApplyCommand, and the two must stay equal: parameters
        // 0x10 and 0x02 give 16 + 512 = 528. The lookup uses find so that reading does not create
        // a record.
        const auto it = s.userData.find(item.params.at(0) + 256u * item.params.at(1));
        std::vector<uint8_t> reply = it != s.userData.end() ? it->second : std::vector<uint8_t>{};
        reply.push_back(0x0D);
        return reply;
    }
    if (name == "printer configuration" && item.params.at(0) == 0x40)
        return {StatusByte(s)}; // the unsolicited status set-up is acknowledged with one byte
    if (name == "transmit status 4")
        return {s.statusFour};
    if (name == "erase flash images" || name == "flash 1D 40 32")
        return {0x0D};
    return {};
}

std::vector<uint8_t> Respond(PrinterState& s, const DecodedItem& item)
{
    // Has to come before the answer is built. Its result is not needed, because a command without
    // an effect may still have an answer.
    ApplyCommand(s, item);
    if (item.kind != DecodedItem::Kind::Command)
        return {};
    const std::string_view name = item.spec->name;
    MicrReader& m = s.micr;
    const auto line = [&] {
        std::vector<uint8_t> out(m.line.begin(), m.line.end());
        out.push_back(0x0D);
        return out;
    };
    if (name == "slip flip") {
        if (!m.chequeIn || m.read == MicrReader::Read::Silent)
            return {};
        std::vector<uint8_t> reply{m.status};
        // Tested before the status, so a half-way read never waits for a resume, even with status
        // 3. The min keeps a halfWay beyond the line's end from reading past it.
        if (m.read == MicrReader::Read::HalfWay) {
            reply.insert(reply.end(), m.line.begin(), m.line.begin() + static_cast<std::ptrdiff_t>(std::min(m.halfWay, m.line.size())));
            return reply;
        }
        if (m.status == 3) {
            m.awaitingResume = true;
            return reply;
        }
        // Status 3 has returned above, so 0, 1 and 2 bring the line at once and 4 or more is
        // answered by the status byte alone.
        if (m.status < 4) {
            const auto l = line();
            reply.insert(reply.end(), l.begin(), l.end());
        }
        return reply;
    }
    if (name == "micr resume") {
        if (!m.awaitingResume)
            return {};
        // Cleared before answering, so one read of status 3 releases its line once and a second
        // resume gets nothing.
        m.awaitingResume = false;
        return line();
    }
    return ReplyTo(s, item);
}

} // namespace sim
