#include "sim/commands.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

// 1D 2A x y: a downloaded image of x times y times 8 bytes.
bool ImageLength(std::span<const uint8_t> p, size_t& n)
{
    n = size_t{8} * p[0] * p[1];
    return true;
}

// 1B 26 y c1 c2: characters c1 to c2; with y 0 twelve bytes each, else each a column count x and
// y times x bytes.
Measure DefineCharacters(std::span<const uint8_t> body, size_t& length)
{
    const uint8_t y = body[0], c1 = body[1], c2 = body[2];
    if (c2 < c1)
        return Measure::Refused;
    const size_t count = size_t{c2} - c1 + 1;
    if (y == 0) {
        length = 3 + 12 * count;
        return Measure::Complete;
    }
    size_t at = 3;
    for (size_t k = 0; k < count; ++k) {
        if (at >= body.size())
            return Measure::NeedMore;
        at += 1 + size_t{y} * body[at];
    }
    length = at;
    return Measure::Complete;
}

// 1D 6B m: m 0-6 data up to a 00 byte; m 41-4F a count n and n bytes; m FF the group markers
// FF 01 (open) and FF 00 (close).
Measure Barcode(std::span<const uint8_t> body, size_t& length)
{
    const uint8_t m = body[0];
    if (m <= 6) {
        for (size_t k = 1; k < body.size(); ++k) {
            if (body[k] == 0) {
                length = k + 1;
                return Measure::Complete;
            }
        }
        return body.size() > kMaxCommandData ? Measure::Refused : Measure::NeedMore;
    }
    if (m == 0xFF) {
        if (body.size() < 2)
            return Measure::NeedMore;
        if (body[1] > 1)
            return Measure::Refused;
        length = 2;
        return Measure::Complete;
    }
    if (m < 0x41 || m > 0x4F)
        return Measure::Refused;
    if (body.size() < 2)
        return Measure::NeedMore;
    length = 2 + size_t{body[1]};
    return Measure::Complete;
}

// 1D 28 6B pL pH: a QR code function with pL + 256 pH bytes.
bool QrLength(std::span<const uint8_t> p, size_t& n)
{
    n = size_t{p[0]} + 256 * size_t{p[1]};
    return true;
}

// 1D 56 m: m 00, 01, 30, 31 alone; 41, 42, 61, 62 with a feed n.
Measure Cut(std::span<const uint8_t> body, size_t& length)
{
    switch (body[0]) {
    case 0x00:
    case 0x01:
    case 0x30:
    case 0x31: length = 1; return Measure::Complete;
    case 0x41:
    case 0x42:
    case 0x61:
    case 0x62: length = 2; return Measure::Complete;
    default: return Measure::Refused;
    }
}

// Data up to the status request 1D 72 04 that closes a user-data write.
Measure UpToStatusRequest(std::span<const uint8_t> body, size_t& length)
{
    for (size_t k = 0; k + 3 <= body.size(); ++k) {
        if (body[k] == 0x1D && body[k + 1] == 0x72 && body[k + 2] == 0x04) {
            length = k;
            return Measure::Complete;
        }
    }
    return body.size() > kMaxCommandData ? Measure::Refused : Measure::NeedMore;
}

// Every printer type's commands.
constexpr CommandSpec kCommon[] = {
    {"initialize printer", {0x1B, 0x40}, 2, 0},
    {"printer status", {0x1B, 0x76}, 2, 0},
    {"print mode", {0x1B, 0x21}, 2, 1},
    {"alignment", {0x1B, 0x61}, 2, 1},
    {"select station", {0x1B, 0x63, 0x30}, 3, 1},
    {"slip wait", {0x1B, 0x66}, 2, 2},
    {"slip flip", {0x1B, 0x77}, 2, 1},
    {"real-time status", {0x10, 0x04}, 2, 1},
    {"select slip", {0x1C}, 1, 0},
    {"select receipt", {0x1E}, 1, 0},
    {"eject slip", {0x0C}, 1, 0},
    {"open slip jaws", {0x1B, 0x71}, 2, 0},
    {"slip position", {0x1D, 0x14}, 2, 2},
    {"feed lines", {0x1B, 0x64}, 2, 1},
    {"claim probe", {0x04}, 1, 0},
    {"logo table", {0x1D, 0x9C}, 2, 2},
    {"real-time status request", {0x1D, 0x04}, 2, 1},
    {"completion wait option", {0x1F, 0x03, 0x56}, 3, 1},
    {"accept in error", {0x1F, 0x03, 0x5B}, 3, 1},
    {"printer configuration", {0x1F, 0x03, 0x70}, 3, 1},
    {"automatic status", {0x1D, 0x61}, 2, 1},
    {"clear error", {0x1D, 0x03}, 2, 1},
    {"cancel", {0x18}, 1, 0},
    {"standard mode", {0x1B, 0x53}, 2, 0},
    {"model information", {0x1D, 0x49, 0x40, 0x27}, 4, 0},
    // text attributes and character sets
    {"underline", {0x1B, 0x2D}, 2, 1},
    {"italic", {0x1B, 0x49}, 2, 1},
    {"colour", {0x1B, 0x72}, 2, 1},
    {"reverse", {0x1D, 0x42}, 2, 1},
    {"script", {0x1F, 0x05}, 2, 1},
    {"character size", {0x1D, 0x21}, 2, 1},
    {"shading", {0x1D, 0x86}, 2, 1},
    {"strike-through", {0x1D, 0x8D}, 2, 2},
    {"letter quality", {0x1B, 0x55}, 2, 1},
    {"line spacing", {0x1B, 0x33}, 2, 1},
    {"double-byte", {0x1D, 0xF0}, 2, 2},
    {"user characters", {0x1B, 0x25}, 2, 1},
    {"code table", {0x1B, 0x74}, 2, 1},
    {"international set", {0x1B, 0x52}, 2, 1},
    {"define characters", {0x1B, 0x26}, 2, 3, nullptr, DefineCharacters},
    // images, barcodes
    {"define image", {0x1D, 0x2A}, 2, 2, ImageLength},
    {"print image", {0x1D, 0x2F}, 2, 1},
    {"flash image", {0x1D, 0x23}, 2, 1},
    {"image height", {0x1D, 0x5C}, 2, 2},
    {"barcode width", {0x1D, 0x77}, 2, 1},
    {"barcode", {0x1D, 0x6B}, 2, 1, nullptr, Barcode},
    // paper
    {"partial cut", {0x1B, 0x6D}, 2, 0},
    {"full cut", {0x1B, 0x69}, 2, 0},
    {"cut with feed", {0x1D, 0x56}, 2, 1, nullptr, Cut},
    {"feed dots", {0x1B, 0x4A}, 2, 1},
    {"reverse feed", {0x1B, 0x65}, 2, 1},
    {"slip column", {0x1B, 0x14}, 2, 1},
    // MICR and check scanner
    {"drawer pulse", {0x1B, 0x70}, 2, 3},
    {"micr resume", {0x10, 0x05}, 2, 1},
    {"micr fitted", {0x1D, 0x49, 0x02}, 3, 0},
    {"scanner eject", {0x1D, 0xBA}, 2, 1},
    {"scanner scan", {0x1D, 0xB8}, 2, 3},
    {"scanner status", {0x1D, 0xB7}, 2, 0},
    // DirectIO: user data, flash, options (remote diagnostics: DiagnosticsCommands; the file downloads
    // 1D 22 31 and 1D 22 32 read as "image memory" below, the file as what its bytes are)
    {"write user data", {0x1B, 0x27}, 2, 2, nullptr, UpToStatusRequest},
    {"read user data", {0x1B, 0x34}, 2, 2},
    {"transmit status 4", {0x1D, 0x72, 0x04}, 3, 0},
    {"erase flash images", {0x1D, 0x40, 0x31, 0x1D}, 4, 1},
    {"flash 1D 40 32", {0x1D, 0x40, 0x32}, 3, 0},
    {"paper form", {0x1D, 0x81}, 2, 4},
    {"logo with percentage", {0x1D, 0x8B}, 2, 3},
    {"logo pair", {0x1D, 0x8C}, 2, 2},
    // barcode settings and QR codes
    {"barcode height", {0x1D, 0x68}, 2, 1},
    {"barcode text position", {0x1D, 0x48}, 2, 1},
    {"barcode ratio", {0x1D, 0x67}, 2, 1},
    {"barcode check digit", {0x1D, 0x63}, 2, 1},
    {"qr code", {0x1D, 0x28, 0x6B}, 3, 2, QrLength},
    // the printer ignores a NUL; the service ends its counted barcodes (1D 6B 48-4B n) with one
    {"nul", {0x00}, 1, 0},
    // enabling and the property setters
    {"stop on paper low", {0x1B, 0x63, 0x34}, 3, 1},
};

// Page mode (0C prints the page and leaves it, 18 deletes its data) and rotated printing.
constexpr CommandSpec kPageAndRotation[] = {
    {"page mode", {0x1B, 0x4C}, 2, 0},
    {"print area", {0x1B, 0x57}, 2, 8},
    {"print direction", {0x1B, 0x54}, 2, 1},
    // the horizontal position is 1B 24, "absolute position" of the bitmap group
    {"vertical position", {0x1D, 0x24}, 2, 2},
    {"rotate 90", {0x1B, 0x56}, 2, 1},
    {"rotate left", {0x1B, 0x12}, 2, 0},
    {"upside down", {0x1B, 0x7B}, 2, 1},
};

// Remote diagnostics 1D 49 40 s, one entry per sub-command s the printer knows (the model return
// 27 is "model information" above); a write carries the item's value.
const std::vector<CommandSpec>& DiagnosticsCommands()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (int s = 0; s < 256; ++s) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "remote diagnostics %02X", s);
            n.emplace_back(buf);
        }
        return n;
    }();
    static const std::vector<CommandSpec> table = [] {
        std::vector<CommandSpec> t;
        for (int s = 0; s < 256; ++s) {
            const uint8_t sub = static_cast<uint8_t>(s);
            const DiagOperation op = DiagnosticsOperation(sub);
            if (op == DiagOperation::None || sub == 0x27)
                continue;
            const bool write = op == DiagOperation::Write;
            t.push_back({names[sub], {0x1D, 0x49, 0x40, sub}, 4,
                         static_cast<uint8_t>(write ? DiagnosticsValueLength(sub) : 0)});
        }
        return t;
    }();
    return table;
}

// ---- bitmaps and stored images
// 1B 2A m nL nH: nL + 256 nH columns; a column is as high as the station's print head, 24 dots (3
// bytes) in the modes 32 and 33 of the receipts, 8 dots or fewer (1 byte) in the slips' modes.
bool BitImageLength(std::span<const uint8_t> p, size_t& n)
{
    const size_t columns = size_t{p[1]} + 256 * size_t{p[2]};
    n = columns * ((p[0] & 0x20) ? 3 : 1);
    return true;
}

// 1D 84 02 xB yB: two planes of xB bytes for each of yB x 8 rows.
bool ColourImageLength(std::span<const uint8_t> p, size_t& n)
{
    if (p[0] != 0x02)
        return false;
    n = size_t{2} * 8 * p[1] * p[2];
    return true;
}

// 1D 82: one row of the receipt's 576 dots.
constexpr size_t kColourRasterRowBytes = 72;
bool ColourRowLength(std::span<const uint8_t>, size_t& n)
{
    n = kColourRasterRowBytes;
    return true;
}

constexpr CommandSpec kBitmaps[] = {
    {"bit image", {0x1B, 0x2A}, 2, 3, BitImageLength},
    {"absolute position", {0x1B, 0x24}, 2, 2},
    {"image memory", {0x1D, 0x22}, 2, 1},
    {"define colour image", {0x1D, 0x84}, 2, 3, ColourImageLength},
};
// The colour printers' raster rows.
constexpr CommandSpec kColourRaster[] = {{"colour raster", {0x1D, 0x82}, 2, 0, ColourRowLength}};

// Bold with an on/off parameter (types 2, 6-12, 43, 44) or as two commands.
constexpr CommandSpec kBoldParam[] = {{"bold", {0x1B, 0x47}, 2, 1}};
constexpr CommandSpec kBoldPair[] = {{"bold on", {0x1B, 0x47}, 2, 0}, {"bold off", {0x1B, 0x48}, 2, 0}};
// The one-byte knife commands of types 0, 1, 4, 5.
constexpr CommandSpec kByteCuts[] = {{"partial cut (1A)", {0x1A}, 1, 0}, {"full cut (19)", {0x19}, 1, 0}};
// The slip's line spacing on the slip printers other than type 7.
constexpr CommandSpec kSlipSpacing[] = {{"slip line spacing", {0x16}, 1, 1}};

bool IsOneOf(int v, std::initializer_list<int> set)
{
    return std::find(set.begin(), set.end(), v) != set.end();
}

std::vector<CommandSpec> BuildTable(int type)
{
    std::vector<CommandSpec> t(std::begin(kCommon), std::end(kCommon));
    auto add = [&t](std::span<const CommandSpec> more) { t.insert(t.end(), more.begin(), more.end()); };
    add(IsOneOf(type, {2, 6, 7, 8, 9, 10, 11, 12, 43, 44}) ? std::span<const CommandSpec>(kBoldParam)
                                                            : std::span<const CommandSpec>(kBoldPair));
    if (IsOneOf(type, {0, 1, 4, 5}))
        add(kByteCuts);
    if (IsOneOf(type, {1, 4, 5, 6, 9, 10, 11, 12, 43, 44}))
        add(kSlipSpacing);
    add(kBitmaps);
    if (IsOneOf(type, {11, 12, 43, 44}))
        add(kColourRaster);
    add(kPageAndRotation);
    add(DiagnosticsCommands());
    return t;
}

// The printer types (0-12, 43, 44); any other number decodes as the default type.
size_t TypeIndex(int type)
{
    if (type >= 0 && type <= 12)
        return static_cast<size_t>(type);
    if (type == 43)
        return 13;
    if (type == 44)
        return 14;
    return static_cast<size_t>(kDefaultPrinterType);
}

const std::array<std::vector<CommandSpec>, 15>& Tables()
{
    static const std::array<std::vector<CommandSpec>, 15> tables = [] {
        std::array<std::vector<CommandSpec>, 15> out;
        const int types[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 43, 44};
        for (int type : types)
            out[TypeIndex(type)] = BuildTable(type);
        return out;
    }();
    return tables;
}

bool IsText(uint8_t b)
{
    return b >= 0x20 || b == 0x0A || b == 0x0D || b == 0x09;
}

void AppendText(std::vector<DecodedItem>& out, DecodedItem::Kind kind, uint64_t offset, uint8_t b)
{
    if (!out.empty() && out.back().kind == kind && out.back().offset + out.back().bytes.size() == offset) {
        out.back().bytes.push_back(b);
        return;
    }
    DecodedItem item;
    item.kind = kind;
    item.offset = offset;
    item.bytes.push_back(b);
    out.push_back(std::move(item));
}

// What the configuration commands the service sends at claim and enable mean.
std::string Meaning(const DecodedItem& item)
{
    const std::string_view name = item.spec->name;
    const uint8_t p = item.params.empty() ? 0 : item.params[0];
    if (name == "printer configuration" && p == 0x40)
        return ": unsolicited status set-up";
    if (name == "printer configuration" && p == 0x85)
        return ": ACK/NAK for clear buffer, real-time commands in interrupt";
    if (name == "accept in error" && p == 0x81)
        return ": commands accepted while in error";
    if (name == "completion wait option")
        return p ? ": on" : ": off";
    return {};
}

} // namespace

DiagOperation DiagnosticsOperation(uint8_t sub)
{
    // Items by their base (a multiple of 4): the operations at base + 0 to 3 they take.
    struct Item {
        uint8_t first, last; // bases
        const char* ops;     // W write, V write with verification, C clear, R return; '-' none
    };
    static constexpr Item kItems[] = {
        {0x20, 0x20, "WV-R"}, {0x24, 0x24, "WV-R"}, {0x28, 0x34, "---R"}, {0x80, 0x90, "WVCR"},
        {0x94, 0x94, "---R"}, {0xA0, 0xA0, "---R"}, {0xA4, 0xAC, "WVCR"}, {0xB0, 0xB0, "---R"},
        {0xB4, 0xB4, "WVCR"}, {0xB8, 0xC0, "W-CR"}, {0xC4, 0xE8, "WVCR"},
    };
    const uint8_t base = static_cast<uint8_t>(sub & 0xFC);
    for (const Item& i : kItems) {
        if (base < i.first || base > i.last)
            continue;
        switch (i.ops[sub & 3]) {
        case 'W':
        case 'V': return DiagOperation::Write;
        case 'C': return DiagOperation::Clear;
        case 'R': return DiagOperation::Return;
        default: return DiagOperation::None;
        }
    }
    return DiagOperation::None;
}

size_t DiagnosticsValueLength(uint8_t sub)
{
    switch (sub | 3) {
    case 0x23: return 10;
    case 0x27: return 15;
    case 0x2B:
    case 0x33: return 12;
    case 0x2F:
    case 0x37:
    case 0x97:
    case 0xA3: return 4;
    default: return 8;
    }
}

std::span<const CommandSpec> PrinterCommands(int printerType)
{
    return Tables()[TypeIndex(printerType)];
}

std::span<const CommandSpec> PrinterCommands()
{
    return PrinterCommands(kDefaultPrinterType);
}

const CommandSpec* FindCommand(std::string_view name, std::span<const CommandSpec> table)
{
    for (const auto& c : table)
        if (c.name == name)
            return &c;
    return nullptr;
}

CommandDecoder::CommandDecoder(std::span<const CommandSpec> table) : m_table(table)
{
    for (const auto& c : m_table)
        m_starts[c.prefix[0]] = true;
}

size_t CommandDecoder::Match(size_t at, const CommandSpec*& spec, bool& refused) const
{
    refused = false;
    const size_t avail = m_pending.size() - at;
    const uint8_t* p = m_pending.data() + at;
    spec = nullptr;
    if (!m_starts[*p])
        return SIZE_MAX;
    bool couldStart = false;
    for (const auto& c : m_table) {
        const size_t cmp = std::min<size_t>(avail, c.prefixLen);
        if (!std::equal(p, p + cmp, c.prefix.begin()))
            continue;
        if (cmp < c.prefixLen) {
            couldStart = true; // the prefix is not complete yet
            continue;
        }
        spec = &c;
        const size_t fixed = size_t{c.prefixLen} + c.params;
        if (avail < fixed)
            return 0;
        if (c.measure != nullptr) {
            size_t body = 0;
            switch (c.measure(std::span<const uint8_t>(p + c.prefixLen, avail - c.prefixLen), body)) {
            case Measure::NeedMore: return 0;
            case Measure::Refused: refused = true; return SIZE_MAX;
            case Measure::Complete: break;
            }
            if (body < c.params || body - c.params > kMaxCommandData) {
                refused = true;
                return SIZE_MAX;
            }
            return avail < c.prefixLen + body ? 0 : c.prefixLen + body;
        }
        size_t data = 0;
        if (c.dataLength != nullptr &&
            (!c.dataLength(std::span<const uint8_t>(p + c.prefixLen, c.params), data) || data > kMaxCommandData)) {
            refused = true;
            return SIZE_MAX;
        }
        return avail < fixed + data ? 0 : fixed + data;
    }
    spec = nullptr;
    return couldStart ? 0 : SIZE_MAX;
}

void CommandDecoder::Feed(std::span<const uint8_t> bytes, std::vector<DecodedItem>& out)
{
    m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
    size_t at = 0;
    while (at < m_pending.size()) {
        const uint64_t offset = m_pendingOffset + at;
        const uint8_t b = m_pending[at];
        const CommandSpec* spec = nullptr;
        bool refused = false;
        const size_t len = Match(at, spec, refused);
        if (len == 0)
            break; // wait for the rest
        if (len == SIZE_MAX) {
            AppendText(out, IsText(b) && !refused ? DecodedItem::Kind::Text : DecodedItem::Kind::Unknown, offset, b);
            ++at;
            continue;
        }
        DecodedItem item;
        item.kind = DecodedItem::Kind::Command;
        item.spec = spec;
        item.offset = offset;
        const auto first = m_pending.begin() + static_cast<std::ptrdiff_t>(at);
        item.bytes.assign(first, first + static_cast<std::ptrdiff_t>(len));
        const size_t fixed = size_t{spec->prefixLen} + spec->params;
        item.params.assign(item.bytes.begin() + spec->prefixLen, item.bytes.begin() + static_cast<std::ptrdiff_t>(fixed));
        item.data.assign(item.bytes.begin() + static_cast<std::ptrdiff_t>(fixed), item.bytes.end());
        out.push_back(std::move(item));
        at += len;
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(at));
    m_pendingOffset += at;
}

void CommandDecoder::Finish(std::vector<DecodedItem>& out)
{
    if (m_pending.empty())
        return;
    DecodedItem item;
    item.kind = DecodedItem::Kind::CutShort;
    bool refused = false;
    Match(0, item.spec, refused);
    item.offset = m_pendingOffset;
    item.bytes = std::move(m_pending);
    m_pendingOffset += item.bytes.size();
    m_pending.clear();
    out.push_back(std::move(item));
}

std::vector<DecodedItem> DecodeAll(std::span<const uint8_t> bytes, std::span<const CommandSpec> table)
{
    CommandDecoder decoder(table);
    std::vector<DecodedItem> items;
    decoder.Feed(bytes, items);
    decoder.Finish(items);
    return items;
}

std::string Hex(std::span<const uint8_t> bytes)
{
    std::string s;
    s.reserve(bytes.size() * 3);
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i == 0 ? "%02X" : " %02X", bytes[i]);
        s += buf;
    }
    return s;
}

std::string Describe(const DecodedItem& item)
{
    switch (item.kind) {
    case DecodedItem::Kind::Command: {
        std::string s = Hex(item.bytes.size() > 16 ? std::span(item.bytes).first(16) : std::span(item.bytes));
        if (item.bytes.size() > 16)
            s += " ...";
        s += "  ";
        s += item.spec->name;
        if (!item.params.empty())
            s += " (" + Hex(item.params) + ")";
        s += Meaning(item);
        if (!item.data.empty())
            s += " [" + std::to_string(item.data.size()) + " data bytes]";
        return s;
    }
    case DecodedItem::Kind::Text: {
        std::string s = "text \"";
        for (uint8_t b : item.bytes) {
            if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
                s += static_cast<char>(b);
            } else {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02X", b);
                s += buf;
            }
        }
        return s + "\"";
    }
    case DecodedItem::Kind::Unknown: return Hex(item.bytes) + "  ?? cannot place";
    case DecodedItem::Kind::CutShort:
        return Hex(item.bytes) + "  cut short" + (item.spec ? " (" + std::string(item.spec->name) + ")" : std::string());
    }
    return {};
}

} // namespace sim
