// The simulator: command decoder, printer model, fault scripts, flow control and the transports.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/serial.h"
#include "platform/socket.h"
#include "sim/commands.h"
#include "sim/printer.h"
#include "sim/receipt.h"
#include "sim/simulator.h"
#include "tests/support/isolate.h"
#include "tests/support/wait.h"

using namespace std::chrono_literals;
using sim::DecodedItem;
using Kind = sim::DecodedItem::Kind;
using Bytes = std::vector<uint8_t>;

namespace {

// ---- decoder

struct Expected {
    // Mirrors the DecodedItem fields that ExpectItems compares. The data field is left out, but
    // data bytes still count because they are part of bytes.
    Kind kind;
    const char* name; // command name, or nullptr
    // nullptr stands for an item with no table entry, as with text and unknown bytes; a CutShort
    // item still has its entry's name.
    Bytes bytes;
    Bytes params;
};

// Feeds the input in pieces of chunk bytes, the last one shorter if need be, and collects all
// items in one list. chunk must not be 0, or the loop would not advance. The decoder comes by
// value, so each call works on its own copy.
std::vector<DecodedItem> DecodeAll(const Bytes& in, size_t chunk, sim::CommandDecoder dec = sim::CommandDecoder())
{
    std::vector<DecodedItem> out;
    for (size_t i = 0; i < in.size(); i += chunk)
        dec.Feed(std::span(in).subspan(i, std::min(chunk, in.size() - i)), out);
    // Whatever the decoder still holds at the end of the input comes out here as a CutShort item;
    // without this call a command missing its last bytes would be absent from the result.
    dec.Finish(out);
    return out;
}

// Compares item by item and also checks that the items leave no gap and no overlap: each offset
// must equal the sum of the sizes before it, starting from 0.
void ExpectItems(const std::vector<DecodedItem>& got, const std::vector<Expected>& want)
{
    // The loop indexes got by want's size, so a different count has to stop here. ASSERT leaves
    // only this helper; the calling test runs on.
    ASSERT_EQ(got.size(), want.size());
    uint64_t offset = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].kind, want[i].kind);
        // A missing spec and a nullptr name both become an empty string, so an item without an
        // entry matches only an expectation without a name.
        EXPECT_EQ(got[i].spec ? std::string(got[i].spec->name) : "", want[i].name ? want[i].name : "");
        EXPECT_EQ(got[i].bytes, want[i].bytes);
        EXPECT_EQ(got[i].params, want[i].params);
        EXPECT_EQ(got[i].offset, offset) << "items tile the stream";
        offset += got[i].bytes.size();
    }
}

TEST(CommandDecoder, SplitsTheStreamWhateverTheChunks)
{
    // After 1B 99 finds no entry, only the 1B is given up as unknown and decoding resumes at the
    // next byte. 99 is then text, whereas 07 01 form an unknown run.
    const Bytes stream = {0x1B, 0x40,                          // initialise
                          0x1B, 0x76,                          // status
                          0x1D, 0x04, 0x02,                    // real-time 2
                          'a',  'b',  0x0A,                    // text
                          0x1D, 0x04, 0x03, 0x1D, 0x04, 0x02,  // check flip: two requests
                          0x1F, 0x03, 0x56, 0x01, 0x1B, 0x76, 0x1F, 0x03, 0x56, 0x00,
                          0x1B, 0x66, 0x05, 0x06,              // two parameters
                          0x1B, 0x99,                          // ESC then a byte no entry has
                          0x07, 0x01,                          // control bytes
                          0x1D, 0x04};                         // cut short
    const std::vector<Expected> want = {
        {Kind::Command, "initialize printer", {0x1B, 0x40}, {}},
        {Kind::Command, "printer status", {0x1B, 0x76}, {}},
        {Kind::Command, "real-time status request", {0x1D, 0x04, 0x02}, {0x02}},
        {Kind::Text, nullptr, {'a', 'b', 0x0A}, {}},
        {Kind::Command, "real-time status request", {0x1D, 0x04, 0x03}, {0x03}},
        {Kind::Command, "real-time status request", {0x1D, 0x04, 0x02}, {0x02}},
        {Kind::Command, "completion wait option", {0x1F, 0x03, 0x56, 0x01}, {0x01}},
        {Kind::Command, "printer status", {0x1B, 0x76}, {}},
        {Kind::Command, "completion wait option", {0x1F, 0x03, 0x56, 0x00}, {0x00}},
        {Kind::Command, "slip wait", {0x1B, 0x66, 0x05, 0x06}, {0x05, 0x06}},
        {Kind::Unknown, nullptr, {0x1B}, {}},
        {Kind::Text, nullptr, {0x99}, {}},
        {Kind::Unknown, nullptr, {0x07, 0x01}, {}},
        {Kind::CutShort, "real-time status request", {0x1D, 0x04}, {}},
    };
    // A size of 1 breaks every command after each byte, 2 and 5 put the borders in varying places,
    // and the last feeds everything at once. All four must give the same items.
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{5}, stream.size()}) {
        SCOPED_TRACE(chunk);
        const auto got = DecodeAll(stream, chunk);
        // text and unknown runs may split at chunk borders; join neighbours before comparing
        std::vector<DecodedItem> joined;
        for (const auto& it : got) {
            // Only text and unknown runs are joined, since two equal commands in a row are
            // separate requests. The joined item keeps the offset of its first piece, so the
            // offset check in ExpectItems still holds.
            if (!joined.empty() && it.kind == joined.back().kind && (it.kind == Kind::Text || it.kind == Kind::Unknown))
                joined.back().bytes.insert(joined.back().bytes.end(), it.bytes.begin(), it.bytes.end());
            else
                joined.push_back(it);
        }
        ExpectItems(joined, want);
    }
}

TEST(CommandDecoder, TableKeepsItsRules)
{
    const auto table = sim::PrinterCommands();
    for (const auto& a : table) {
        SCOPED_TRACE(std::string(a.name));
        ASSERT_GT(a.prefixLen, 0);
        EXPECT_LT(a.Prefix()[0], 0x20) << "a command starts with a control byte";
        // Compares addresses, not contents: if two entries shared a name, the lookup could return
        // only one of them and the check would fail for the other.
        EXPECT_EQ(sim::FindCommand(a.name), &a) << "names are unique";
        for (const auto& b : table) {
            if (&a == &b)
                continue;
            // Comparing over the shorter length also catches one prefix being the start of
            // another. With entries 1B 40 and 1B 40 01, say, the decoder could not tell after two
            // bytes whether the command was complete.
            const size_t n = std::min(a.prefixLen, b.prefixLen);
            EXPECT_FALSE(std::equal(a.prefix.begin(), a.prefix.begin() + n, b.prefix.begin()))
                << "prefix of " << b.name;
        }
    }
}

// A length field in the parameters: 2 bytes little-endian
bool LengthLE16(std::span<const uint8_t> p, size_t& n)
{
    // Reads two bytes, so the entry using it must declare at least two parameters, as "block"
    // does. 03 00 gives 3 and 00 01 gives 256.
    n = p[0] | (p[1] << 8);
    return true;
}
// Reports that no length can be given and leaves n untouched.
bool Refuse(std::span<const uint8_t>, size_t&)
{
    return false;
}
// Succeeds, but with a length one above the limit, so the decoder's own bound has to reject it.
bool Huge(std::span<const uint8_t>, size_t& n)
{
    n = sim::kMaxCommandData + 1;
    return true;
}

TEST(CommandDecoder, VariableLengthCommandsAreBounded)
{
    const sim::CommandSpec table[] = {
        {"block", {0x1D, 0x28}, 2, 2, LengthLE16},
        {"refused", {0x1D, 0x29}, 2, 0, Refuse},
        {"huge", {0x1D, 0x2A}, 2, 0, Huge},
    };
    // 1D 28 03 00 takes x y z as its data. 1D 29 and 1D 2A each lose their first byte as unknown,
    // leaving 29 and 2A, which are ')' and '*', as text. The last block announces 5 data bytes but
    // only 'a' follows.
    const Bytes in = {0x1D, 0x28, 0x03, 0x00, 'x', 'y', 'z', 0x1D, 0x29, 0x1D, 0x2A, 0x1D, 0x28, 0x05, 0x00, 'a'};
    sim::CommandDecoder dec(table);
    std::vector<DecodedItem> out;
    dec.Feed(in, out);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0].kind, Kind::Command);
    EXPECT_EQ(out[0].params, (Bytes{0x03, 0x00}));
    EXPECT_EQ(out[0].data, (Bytes{'x', 'y', 'z'}));
    EXPECT_EQ(out[1].kind, Kind::Unknown) << "a length the entry refuses: the first byte cannot be placed";
    EXPECT_EQ(out[1].bytes, (Bytes{0x1D}));
    EXPECT_EQ(out[2].kind, Kind::Text);
    EXPECT_EQ(out[3].kind, Kind::Unknown) << "beyond the bound";
    EXPECT_EQ(out[4].kind, Kind::Text);
    // The held tail is 1D 28 05 00 'a', itself five bytes long. Finish turns exactly these into
    // the CutShort item checked below and leaves nothing pending.
    EXPECT_EQ(dec.Pending(), 5u) << "waits for the 5 data bytes";
    dec.Finish(out);
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[5].kind, Kind::CutShort);
    EXPECT_EQ(out[5].bytes.size(), 5u);
    EXPECT_EQ(dec.Pending(), 0u);
}

// ---- printer model

bool IsRealTimeByte(uint8_t b)
{
    // Bit 1 or bit 4 must be set, and bits 0 and 7 must not both be set. 0x12 passes; 0x00 fails
    // the first half and 0x93 the second.
    return (b & 0x12) != 0 && (b & 0x81) != 0x81;
}

TEST(PrinterModel, AnswersFromItsState)
{
    struct Case {
        const char* what;
        sim::PrinterState s;
        uint8_t status;
        // Request n is at index n - 1, as requests count from 1.
        uint8_t rt[5]; // requests 1..5
    };
    // The answers build on 0x12: an open cover adds 0x08 to request 1 and 0x04 to request 2. An
    // error adds 0x40 to request 2 and its own bits to request 3, but leaves the status byte
    // alone. The slip sensors work in opposite directions: sensor 2 sets 0x40 in the status byte
    // and clears it in request 5, turning 0x72 into 0x32.
    const Case cases[] = {
        {"ready", {}, 0x00, {0x12, 0x12, 0x12, 0x12, 0x72}},
        // an open cover and the paper end stop the printer: offline (request 1)
        {"cover open", {.coverOpen = true}, 0x02, {0x1A, 0x16, 0x12, 0x12, 0x72}},
        {"near end", {.nearEnd = true}, 0x01, {0x12, 0x12, 0x12, 0x1E, 0x72}},
        {"paper empty", {.paperEmpty = true}, 0x04, {0x1A, 0x32, 0x12, 0x72, 0x72}},
        {"offline", {.offline = true}, 0x80, {0x1A, 0x12, 0x12, 0x12, 0x72}},
        {"both slip sensors", {.slipSensor1 = true, .slipSensor2 = true}, 0x60, {0x12, 0x12, 0x12, 0x12, 0x12}},
        {"slip sensor 2", {.slipSensor2 = true}, 0x40, {0x12, 0x12, 0x12, 0x12, 0x32}},
        {"recoverable error", {.errorBits = 0x40}, 0x00, {0x12, 0x52, 0x52, 0x12, 0x72}},
        {"knife error", {.errorBits = 0x08}, 0x00, {0x12, 0x52, 0x1A, 0x12, 0x72}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sim::StatusByte(c.s), c.status);
        // Bit 4 tells the two kinds of answer apart: it is set in every real-time value of the
        // table and clear in every status value.
        EXPECT_EQ(sim::StatusByte(c.s) & 0x10, 0) << "a status reply never looks like a real-time byte";
        for (uint8_t n = 1; n <= 5; ++n) {
            EXPECT_EQ(sim::RealTimeByte(c.s, n), c.rt[n - 1]) << "request " << int(n);
            EXPECT_TRUE(IsRealTimeByte(sim::RealTimeByte(c.s, n)));
        }
    }
    // the answers through decoded commands
    sim::PrinterState s{.coverOpen = true};
    std::vector<DecodedItem> items;
    sim::CommandDecoder dec;
    // With the cover open, 1B 76 gives 0x02, 10 04 02 gives 0x02, 1D 04 02 gives 0x16 and 1F 03 70
    // 40 gives 0x02. So 10 04 02 is answered with the status value here, not with the real-time
    // byte for request 2.
    dec.Feed(Bytes{0x1B, 0x76, 0x10, 0x04, 0x02, 0x1D, 0x04, 0x02, 0x1F, 0x03, 0x70, 0x40, 0x1F, 0x03, 0x70, 0x85,
                   0x1F, 0x03, 0x5B, 0x81, 0x1B, 0x40, 'x'},
             items);
    Bytes replies;
    for (const auto& it : items) {
        const Bytes r = sim::ReplyTo(s, it);
        replies.insert(replies.end(), r.begin(), r.end());
    }
    EXPECT_EQ(replies, (Bytes{0x02, 0x02, 0x16, 0x02}))
        << "the status set-up (1F 03 70 40) has a one-byte answer; the other set-ups, initialise and text none";
}

// ---- the simulator over a socket pair

class SimPair : public ::testing::Test {
protected:
    // The fixture owns the host end of the pair and closes it in TearDown. A failed ASSERT here
    // keeps the test body from running with an invalid descriptor.
    void SetUp() override
    {
        host = simulator.AddSocketPair();
        ASSERT_GE(host, 0);
    }
    void TearDown() override { plat::CloseSocket(host); }

    void Write(const Bytes& b) { ASSERT_EQ(plat::Send(host, b.data(), b.size(), 1000), static_cast<long>(b.size())); }
    // What arrives within `window` of real time (or until `want` bytes came).
    Bytes ReadFor(std::chrono::milliseconds window, size_t want = SIZE_MAX)
    {
        // Collects until want bytes are there, the window ends or the connection does. Without
        // want it waits out the whole window, which is how the tests show that nothing more
        // arrives. One read can bring more than want if the bytes are already there, so surplus
        // bytes show up in the comparison.
        Bytes got;
        const auto end = std::chrono::steady_clock::now() + window;
        while (got.size() < want) {
            // The remaining time is worked out anew on each pass, so bytes trickling in cannot
            // stretch the window.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || plat::WaitReadable(host, static_cast<uint32_t>(left.count())) != 1)
                break;
            uint8_t buf[256];
            const long n = plat::Recv(host, buf, sizeof buf);
            if (n <= 0) {
                // Only a read of 0, the orderly end of the stream, counts as closed; an error sets
                // it to false, and a timeout leaves it as it was.
                closed = n == 0;
                break;
            }
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }

    sim::Simulator simulator;
    int host = -1;
    bool closed = false;
};

TEST_F(SimPair, AnswersAndLogsEveryByte)
{
    simulator.SetState({.nearEnd = true});
    Write({0x1B, 0x76});
    EXPECT_EQ(ReadFor(2s, 1), (Bytes{0x01}));
    Write({0x1D, 0x04, 0x03, 0x1D, 0x04, 0x02});
    // Near end shows only in the answer to request 4, so requests 3 and 2 both give the plain
    // 0x12.
    EXPECT_EQ(ReadFor(2s, 2), (Bytes{0x12, 0x12})) << "one byte per request";
    Write({'h', 'i'});
    // The text brings no answer to wait for, so the test waits for the fourth item before it looks
    // at the records.
    ASSERT_TRUE(simulator.WaitForCommands(4, 2s));
    EXPECT_EQ(simulator.Received(), (Bytes{0x1B, 0x76, 0x1D, 0x04, 0x03, 0x1D, 0x04, 0x02, 'h', 'i'}));
    const auto log = simulator.Log();
    uint64_t last = 0;
    // Counts the bytes sent to the host: one for the status and one for each of the two real-time
    // requests.
    size_t sent = 0;
    for (const auto& e : log) {
        // Equal times are allowed, as two entries may fall into the same microsecond.
        EXPECT_GE(e.us, last);
        last = e.us;
        sent += e.sent ? e.bytes.size() : 0;
    }
    EXPECT_EQ(sent, 3u);
    const auto cmds = simulator.Commands();
    ASSERT_EQ(cmds.size(), 4u);
    EXPECT_EQ(cmds[1].item.params, (Bytes{0x03}));
    EXPECT_EQ(cmds[3].item.kind, Kind::Text);
}

// While the receipt cannot print (paper out, cover open) what comes for it is recorded, not
// printed; commands that print nothing, the status requests among them, are not touched. The slip
// prints on.
TEST_F(SimPair, NothingPrintsOnTheReceiptWhileItsPaperIsOutOrItsCoverOpen)
{
    struct Case {
        const char* what;
        sim::PrinterState s;
        bool printed;
    };
    const Case cases[] = {
        {"paper ok", {}, true},
        {"paper out", {.paperEmpty = true}, false},
        {"cover open", {.coverOpen = true}, false},
        {"paper out, slip selected", {.paperEmpty = true, .station = 4}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        simulator.SetState(c.s);
        // The log is emptied for each case, so that the wait for 3 commands and the count below
        // cover this round only.
        simulator.ClearLog();
        Write({'h', 'i', '\n', 0x1B, 0x69, 0x1B, 0x76}); // text, a cut, a status request
        ASSERT_TRUE(simulator.WaitForCommands(3, 2s));
        // Takes the status answer off the socket so that it does not pile up into the next case.
        // Its value is not checked here.
        ReadFor(2s, 1);
        const auto cmds = simulator.Commands();
        ASSERT_EQ(cmds.size(), 3u);
        EXPECT_EQ(cmds[0].printed, c.printed) << "the text";
        EXPECT_EQ(cmds[1].printed, c.printed) << "the cut";
        EXPECT_TRUE(cmds[2].printed) << "the status request is answered as ever";
    }
    sim::Receipt receipt;
    // This is the library's sim::DecodeAll, not the helper above, which needs a chunk size.
    const auto items = sim::DecodeAll(Bytes{'h', 'i'});
    ASSERT_EQ(items.size(), 1u);
    receipt.AddNotPrinted(items[0]);
    EXPECT_EQ(receipt.Text(), "[not printed] text \"hi\"\n");
}

TEST_F(SimPair, FaultScripts)
{
    const Bytes status = {0x1B, 0x76};
    // Each of the five writes below uses up one fault in this order, so adding or moving a write
    // shifts the faults for all that follow.
    simulator.ScriptFaults({sim::Fault::Silence(), sim::Fault::Delay(150), sim::Fault::Garbage({0xEE, 0xFF}),
                            sim::Fault::Stray({0x55}), sim::Fault::Partial(1)});

    Write(status);
    EXPECT_TRUE(ReadFor(150ms).empty()) << "silence";

    Write(status);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadFor(2s, 1), (Bytes{0x00}));
    // The start time is read after Write returns, when the delay may already be running; the 10 ms
    // of slack allow for that.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 140ms) << "delay";

    Write(status);
    EXPECT_EQ(ReadFor(2s, 2), (Bytes{0xEE, 0xFF})) << "garbage instead of the answer";

    Write(status);
    EXPECT_EQ(ReadFor(2s, 2), (Bytes{0x55, 0x00})) << "stray byte before the answer";

    // Two requests normally give two bytes; Partial(1) lets only the first out. The read has no
    // byte count, so it waits long enough for a second one to show.
    Write({0x1D, 0x04, 0x03, 0x1D, 0x04, 0x02});
    EXPECT_EQ(ReadFor(150ms), (Bytes{0x12})) << "partial answer";

    EXPECT_EQ(simulator.FaultsLeft(), 0u);
    Write(status);
    EXPECT_EQ(ReadFor(2s, 1), (Bytes{0x00})) << "normal after the script";

    simulator.ScriptFaults({sim::Fault::Close()});
    Write(status);
    // The read ends as soon as the stream does, so the 2 s are only an upper limit.
    EXPECT_TRUE(ReadFor(2s).empty());
    EXPECT_TRUE(closed) << "the connection is closed instead of answering";
    EXPECT_EQ(simulator.Connections(), 0u);
}

TEST_F(SimPair, StopReadingBlocksTheHostsWrites)
{
    simulator.SetReading(false);
    plat::ScaledClock fast(20);
    // 4 MiB has to be more than the socket buffers hold; otherwise the send would finish although
    // nobody reads.
    Bytes big(4 << 20, 'x');
    long sent = 0;
    {
        // The inner block ends the scaled clock's use right after the send, so the wait further
        // down does not run under it.
        plat::ScopedClock scoped(fast);
        sent = plat::Send(host, big.data(), big.size(), 2000);
    }
    EXPECT_GT(sent, 0);
    EXPECT_LT(static_cast<size_t>(sent), big.size()) << "the write stalls until its bound";
    simulator.SetReading(true);
    // The result is not checked here: if the wait runs out, the comparison below fails and shows
    // both sizes.
    krvtest::WaitUntil([&] { return simulator.Received().size() >= static_cast<size_t>(sent); });
    EXPECT_EQ(simulator.Received().size(), static_cast<size_t>(sent)) << "reading again takes it all";
}

TEST_F(SimPair, FlowControlBothWays)
{
    simulator.SendXoff();
    EXPECT_EQ(ReadFor(2s, 1), (Bytes{0x13}));
    simulator.SendXon();
    EXPECT_EQ(ReadFor(2s, 1), (Bytes{0x11}));

    simulator.SetHonourFlowControl(true);
    // XOFF and the status request go out in one write, so the hold is in force before the request
    // is decoded.
    Write({0x13, 0x1B, 0x76});
    EXPECT_TRUE(ReadFor(150ms).empty()) << "held by our XOFF";
    // No new request is sent, so the byte that arrives is the held answer to the earlier 1B 76.
    Write({0x11});
    EXPECT_EQ(ReadFor(2s, 1), (Bytes{0x00})) << "released by XON";
}

TEST_F(SimPair, ReportsACommandCutShort)
{
    // 1D 04 lacks its parameter and the decoder would go on waiting for it; the time limit is what
    // ends the wait and yields the CutShort item. No answer follows.
    simulator.SetCutShortAfter(50ms);
    Write({0x1D, 0x04});
    ASSERT_TRUE(simulator.WaitForCommands(1, 2s));
    const auto cmds = simulator.Commands();
    EXPECT_EQ(cmds[0].item.kind, Kind::CutShort);
    EXPECT_EQ(cmds[0].item.bytes, (Bytes{0x1D, 0x04}));
    EXPECT_TRUE(ReadFor(50ms).empty());
}

// ---- the other transports

TEST(SimTransports, PseudoTerminalLinkedAsComPort)
{
    sim::Simulator simulator;
    simulator.SetState({.coverOpen = true});
    // The number given here is the one in the port name opened next, so the two must match.
    ASSERT_FALSE(simulator.AddPty(4).empty());
    auto port = plat::OpenSerialPort("COM4");
    ASSERT_NE(port, nullptr) << strerror(errno);
    port->SetTimeouts({0, 50, 1000, 1, 1000});
    uint32_t n = 0;
    const uint8_t req[] = {0x1D, 0x04, 0x02};
    ASSERT_TRUE(port->Write(req, 3, n));
    uint8_t answer = 0;
    ASSERT_TRUE(port->Read(&answer, 1, n));
    ASSERT_EQ(n, 1u);
    // 0x16 is the plain 0x12 plus 0x04 for the open cover, as in the printer model's table.
    EXPECT_EQ(answer, 0x16);

    simulator.SendXoff();
    ASSERT_TRUE(port->Read(&answer, 1, n));
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(answer, 0x13) << "XOFF reaches the port as a byte (no driver flow control)";
}

TEST(SimTransports, TcpListenerTakesReconnects)
{
    sim::Simulator simulator;
    const uint16_t port = simulator.ListenTcp();
    ASSERT_NE(port, 0);
    // The second round shows that closing the connections leaves the listener open for a new one
    // on the same port.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const int fd = plat::TcpSocket();
        ASSERT_EQ(plat::TcpConnect(fd, "127.0.0.1", port, 2000), 0);
        ASSERT_EQ(plat::Send(fd, "\x1b\x76", 2, 1000), 2);
        ASSERT_EQ(plat::WaitReadable(fd, 2000), 1);
        // Starts at 0xFF so that a read that fills nothing cannot pass for the expected 0x00.
        uint8_t b = 0xFF;
        EXPECT_EQ(plat::Recv(fd, &b, 1), 1);
        EXPECT_EQ(b, 0x00);
        simulator.CloseConnections();
        // The end of the stream also makes a socket readable; only the read of 0 bytes after it
        // tells it from data.
        ASSERT_EQ(plat::WaitReadable(fd, 2000), 1);
        EXPECT_EQ(plat::Recv(fd, &b, 1), 0) << "the simulator closed";
        plat::CloseSocket(fd);
    }
}

TEST(SimTransports, UsbStandInFoundThroughSysfs)
{
    sim::Simulator simulator;
    const std::string dir = krvtest::TestDir() + "/usbsim";
    const std::string root = simulator.AddUsbStandIn(dir, 0x1234, 0xABCD);
    ASSERT_FALSE(root.empty());
    setenv("KRV_SYSFS_ROOT", root.c_str(), 1);
    const auto found = plat::FindUsbPrinters();
    // The variable applies to the whole process. It is removed before the first check on the
    // result, so a failing ASSERT cannot leave it set for later tests.
    unsetenv("KRV_SYSFS_ROOT");
    ASSERT_EQ(found.size(), 1u);
    // The id is written in lower case, so 0xABCD becomes abcd.
    EXPECT_EQ(found[0].id, "vid_1234&pid_abcd");
    const int fd = plat::OpenUsbInterface(found[0].path + "\\PIPE01");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(plat::Send(fd, "\x1b\x76", 2, 1000), 2);
    ASSERT_EQ(plat::WaitReadable(fd, 2000), 1);
    uint8_t b = 0xFF;
    EXPECT_EQ(plat::Recv(fd, &b, 1), 1);
    EXPECT_EQ(b, 0x00);
    plat::CloseSocket(fd);
}

} // namespace

namespace {

TEST(CommandDecoder, EveryPrinterTypeKeepsTheRules)
{
    // The rules hold within one table, not across types: 1B 47 is "bold on" without a parameter
    // for type 0 and "bold" with one for type 7.
    for (int type : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 43, 44}) {
        SCOPED_TRACE(type);
        const auto table = sim::PrinterCommands(type);
        for (const auto& a : table) {
            // The table is passed along so that the search covers this type's entries; a hit in
            // another table would have a different address.
            EXPECT_EQ(sim::FindCommand(a.name, table), &a) << "names are unique";
            for (const auto& b : table) {
                if (&a == &b)
                    continue;
                const size_t n = std::min(a.prefixLen, b.prefixLen);
                EXPECT_FALSE(std::equal(a.prefix.begin(), a.prefix.begin() + n, b.prefix.begin())) << a.name;
            }
        }
    }
}

TEST(CommandDecoder, LengthsByTypeAndFromTheData)
{
    struct Case {
        int type;
        Bytes in;
        std::vector<Expected> want;
    };
    // For 1B 26 03 41 42 the range covers two characters. The first has 1 column and so 3 bytes,
    // the second 0 columns and none, so 'z' is text again. In the cut case the second announces 2
    // columns, or 6 bytes, and only one comes. For the barcode, 4A is the parameter and 02 counts
    // the characters that follow.
    const Case cases[] = {
        {0, {0x1B, 0x47, 'a', 0x1B, 0x48}, {{Kind::Command, "bold on", {0x1B, 0x47}, {}},
                                           {Kind::Text, nullptr, {'a'}, {}},
                                           {Kind::Command, "bold off", {0x1B, 0x48}, {}}}},
        {7, {0x1B, 0x47, 0x01, 'a'}, {{Kind::Command, "bold", {0x1B, 0x47, 0x01}, {0x01}},
                                      {Kind::Text, nullptr, {'a'}, {}}}},
        {0, {0x0A, 0x19}, {{Kind::Text, nullptr, {0x0A}, {}}, {Kind::Command, "full cut (19)", {0x19}, {}}}},
        {11, {0x19}, {{Kind::Unknown, nullptr, {0x19}, {}}}},
        // 1B 26 03: per character a column count x and 3x bytes
        {0, {0x1B, 0x26, 0x03, 0x41, 0x42, 0x01, 1, 2, 3, 0x00, 'z'},
         {{Kind::Command, "define characters", {0x1B, 0x26, 0x03, 0x41, 0x42, 0x01, 1, 2, 3, 0x00}, {0x03, 0x41, 0x42}},
          {Kind::Text, nullptr, {'z'}, {}}}},
        // cut short inside the data of the second character
        {0, {0x1B, 0x26, 0x03, 0x41, 0x42, 0x01, 1, 2, 3, 0x02, 1},
         {{Kind::CutShort, "define characters", {0x1B, 0x26, 0x03, 0x41, 0x42, 0x01, 1, 2, 3, 0x02, 1}, {}}}},
        {0, {0x1D, 0x6B, 0x4A, 0x02, '1', '2', 'x'},
         {{Kind::Command, "barcode", {0x1D, 0x6B, 0x4A, 0x02, '1', '2'}, {0x4A}}, {Kind::Text, nullptr, {'x'}, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sim::Hex(c.in));
        // The items are compared without joining, which works at chunk size 1 only because each
        // text or unknown run in these cases is one byte long. A longer run would need the joining
        // done in the first decoder test.
        for (size_t chunk : {size_t{1}, c.in.size()})
            ExpectItems(DecodeAll(c.in, chunk, sim::CommandDecoder(sim::PrinterCommands(c.type))), c.want);
    }
}

} // namespace
