// The simulator's command decoder on arbitrary bytes: the items tile the input, commands have the
// length their entry gives, the chunking of the input changes nothing but where text runs split.
// The printer answers nothing to text, a short reply to a command of a fixed state (a status byte, a
// status block, its model record, a diagnostics value, an eject answer), and its replies stay bounded
// while the commands change its state in order (stored user data and logos grow with the input).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "fuzz/check.h"
#include "sim/commands.h"
#include "sim/printer.h"

namespace {

bool LengthByte(std::span<const uint8_t> p, size_t& n)
{
    n = p[0];
    return true;
}

bool LengthLE16Bounded(std::span<const uint8_t> p, size_t& n)
{
    n = static_cast<size_t>(p[0] | (p[1] << 8));
    return n != 0xFFFF;
}

// The printer's table and two variable-length entries.
const sim::CommandSpec kWithData[] = {
    {"printer status", {0x1B, 0x76}, 2, 0},
    {"real-time status request", {0x1D, 0x04}, 2, 1},
    {"counted", {0x1D, 0x28}, 2, 1, LengthByte},
    {"block", {0x1D, 0x76, 0x30}, 3, 2, LengthLE16Bounded},
};

// The longest reply of a fixed state (the model record, a diagnostics value with its sub-command
// and CR, the scanner's status block) and the longest logo table a state can hold.
constexpr size_t kShortReply = 32;
constexpr size_t kLogoTableReply = 1 + 255 * 35;

using fuzzcheck::Check;

// Decodes `in` in chunks whose sizes come from `cuts`; joins text and unknown runs.
std::vector<sim::DecodedItem> Decode(std::span<const sim::CommandSpec> table, std::span<const uint8_t> in,
                                     std::span<const uint8_t> cuts)
{
    sim::CommandDecoder dec(table);
    std::vector<sim::DecodedItem> out;
    size_t at = 0, c = 0;
    while (at < in.size()) {
        const size_t len = cuts.empty() ? in.size() : std::min<size_t>(in.size() - at, 1 + cuts[c++ % cuts.size()] % 16);
        dec.Feed(in.subspan(at, len), out);
        at += len;
    }
    dec.Finish(out);
    Check(dec.Pending() == 0);
    std::vector<sim::DecodedItem> joined;
    for (auto& it : out) {
        const bool run = it.kind == sim::DecodedItem::Kind::Text || it.kind == sim::DecodedItem::Kind::Unknown;
        if (run && !joined.empty() && joined.back().kind == it.kind)
            joined.back().bytes.insert(joined.back().bytes.end(), it.bytes.begin(), it.bytes.end());
        else
            joined.push_back(std::move(it));
    }
    return joined;
}

void CheckTable(std::span<const sim::CommandSpec> table, std::span<const uint8_t> in, std::span<const uint8_t> cuts)
{
    const auto whole = Decode(table, in, {});
    const auto pieces = Decode(table, in, cuts);
    Check(whole.size() == pieces.size());
    uint64_t offset = 0;
    const sim::PrinterState state{.coverOpen = true, .errorBits = 0x40};
    for (size_t i = 0; i < whole.size(); ++i) {
        const auto& a = whole[i];
        Check(a.kind == pieces[i].kind && a.bytes == pieces[i].bytes && a.offset == pieces[i].offset);
        Check(a.offset == offset && !a.bytes.empty());
        Check(a.offset + a.bytes.size() <= in.size());
        Check(std::equal(a.bytes.begin(), a.bytes.end(), in.begin() + static_cast<std::ptrdiff_t>(a.offset)));
        offset += a.bytes.size();
        if (a.kind == sim::DecodedItem::Kind::Command) {
            Check(a.spec != nullptr && a.params.size() == a.spec->params);
            Check(a.bytes.size() == a.spec->prefixLen + a.params.size() + a.data.size());
            Check(a.data.size() <= sim::kMaxCommandData);
        }
        const auto reply = sim::ReplyTo(state, a);
        Check(a.kind == sim::DecodedItem::Kind::Command || reply.empty());
        Check(reply.size() <= kShortReply);
        (void)sim::Describe(a);
    }
    Check(offset == in.size());

    // the commands applied in order, as the simulator does
    sim::PrinterState live;
    for (const auto& a : whole) {
        const auto reply = sim::Respond(live, a);
        Check(a.kind == sim::DecodedItem::Kind::Command || reply.empty());
        Check(reply.size() <= kShortReply + kLogoTableReply + in.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // the first byte says how many of the following bytes set the chunk sizes
    const size_t ncuts = std::min<size_t>(data[0] % 8, size - 1);
    const std::span<const uint8_t> cuts(data + 1, ncuts);
    const std::span<const uint8_t> in(data + 1 + ncuts, size - 1 - ncuts);
    CheckTable(sim::PrinterCommands(), in, cuts);
    CheckTable(kWithData, in, cuts);
    return 0;
}
