#include "sim/commands.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

constexpr CommandSpec kPrinterCommands[] = {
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
    {"automatic status", {0x1D, 0x61}, 2, 1},
    {"clear error", {0x1D, 0x03}, 2, 1},
    {"cancel", {0x18}, 1, 0},
    {"standard mode", {0x1B, 0x53}, 2, 0},
    {"model information", {0x1D, 0x49, 0x40, 0x27}, 4, 0},
    {"micr resume", {0x10, 0x05}, 2, 1},
    {"micr fitted", {0x1D, 0x49, 0x02}, 3, 0},
    {"scanner eject", {0x1D, 0xBA}, 2, 1},
};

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

} // namespace

std::span<const CommandSpec> PrinterCommands()
{
    return kPrinterCommands;
}

const CommandSpec* FindCommand(std::string_view name, std::span<const CommandSpec> table)
{
    for (const auto& c : table)
        if (c.name == name)
            return &c;
    return nullptr;
}

CommandDecoder::CommandDecoder(std::span<const CommandSpec> table) : m_table(table) {}

size_t CommandDecoder::Match(size_t at, const CommandSpec*& spec, bool& refused) const
{
    refused = false;
    const size_t avail = m_pending.size() - at;
    const uint8_t* p = m_pending.data() + at;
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
