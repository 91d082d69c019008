// The check scanner's pure units: the image assembler, the DirectIO table, the reply decoders and
// the ImageData forms.
#include "devices/DevChk/chk_directio.h"
#include "devices/DevChk/chk_image.h"
#include "devices/DevChk/chk_receive.h"
#include "devices/DevChk/chk_reply.h"
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Each test feeds hand-made bytes or commands to one scanner helper and compares everything that
// comes back: the result, the out parameters and the untouched remainder of the buffer. Stream
// makes the numbered bytes that the assembler and receive tests push in and expect back in order.
// Most checks run as tables or nested loops, with a message naming the case that failed. The
// settings and tag tests keep one settings object across several calls, so their steps depend on
// order. The receive test is the one that needs real sockets and elapsed time.
std::vector<uint8_t> Stream(size_t n)
{
    std::vector<uint8_t> s(n);
    // Plain i * 7 repeats every 256 bytes, so all 4096-byte blocks would look alike and a swapped
    // or lost block could pass. The i / 251 term shifts the pattern: byte 0 is 0 while byte 4096
    // is 16.
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return s;
}

enum class Chunks { OneByte, Block, Random };

TEST(ChkImageAssembler, EveryBlockSizeLengthRoleAndChunking)
{
    // The fixed seed gives the same random chunk sizes on every run, so a failing case can be
    // repeated.
    std::mt19937 rng(21);
    for (const int32_t b : {14, 576, 4096}) {
        const size_t B = static_cast<size_t>(b);
        // The lengths sit on both sides of the 14-byte header and of the block size, and include
        // exact multiples, where an off-by-one in the block count would show.
        for (const size_t length : {size_t{0}, size_t{10}, size_t{13}, size_t{14}, size_t{15}, B - 1, B, 3 * B,
                                    3 * B + 1, size_t{1} << 20}) {
            const std::vector<uint8_t> stream = Stream(length);
            for (const bool server : {false, true}) {
                for (const Chunks chunks : {Chunks::OneByte, Chunks::Block, Chunks::Random}) {
                    SCOPED_TRACE(testing::Message() << "B=" << b << " length=" << length << " server=" << server
                                                    << " chunks=" << static_cast<int>(chunks));
                    CChkImageAssembler a(b, server);
                    size_t at = 0;
                    while (at < length) {
                        // A random chunk has 1 to 2 * B bytes, so it can end inside a block or run
                        // across a block boundary.
                        size_t n = chunks == Chunks::OneByte ? 1
                                   : chunks == Chunks::Block ? B
                                                             : 1 + rng() % (2 * B);
                        // The last chunk is cut to what is left of the stream. A length of 0 skips
                        // the loop altogether, so Finish is also tried with no Add before it.
                        n = std::min(n, length - at);
                        ASSERT_TRUE(a.Add(stream.data() + at, n));
                        at += n;
                    }
                    const CChkImageAssembler::Image img = a.Finish();
                    // The count is one more than the number of full blocks, even when nothing is
                    // left over: with B = 14, a stream of 42 bytes counts 4 blocks and an empty
                    // one counts 1.
                    EXPECT_EQ(img.blocks, length / B + 1);
                    EXPECT_EQ(img.streamLength, length);
                    // A server stream too short for its header yields an error result and no
                    // image. The remaining checks read the image and must be skipped. At exactly
                    // the header size there is an image, but it has no bytes.
                    if (server && length < kChkHeaderSize) {
                        EXPECT_FALSE(img.bytes.has_value());
                        EXPECT_EQ(img.scan, (ChkScanResult{111, 0, 2, 12}));
                        continue;
                    }
                    ASSERT_TRUE(img.bytes.has_value());
                    EXPECT_EQ(img.scan, ChkScanResult{});
                    // In the server role the header is taken off the front, so the image starts
                    // that many bytes into the stream. In the client role every byte belongs to
                    // the image.
                    const size_t skip = server ? kChkHeaderSize : 0;
                    ASSERT_EQ(img.bytes->size(), length - skip);
                    EXPECT_TRUE(std::equal(img.bytes->begin(), img.bytes->end(), stream.begin() + skip));
                    if (server) {
                        EXPECT_EQ(0, std::memcmp(img.header.first.data(), stream.data(), 8));
                        EXPECT_EQ(0, std::memcmp(img.header.second.data(), stream.data() + 8, 4));
                        EXPECT_EQ(0, std::memcmp(img.header.third.data(), stream.data() + 12, 2));
                    }
                }
            }
        }
    }
}

TEST(ChkImageAssembler, BlockSizeOutOfRangeTakesTheDefault)
{
    // Both ends of the range are legal: 14 and 1 << 20 are kept, while their neighbours 13 and (1
    // << 20) + 1 fall back to 576.
    for (const auto& [configured, expected] : std::vector<std::pair<int32_t, int32_t>>{
             {0, 576}, {-5, 576}, {13, 576}, {14, 14}, {4096, 4096}, {1 << 20, 1 << 20}, {(1 << 20) + 1, 576}}) {
        EXPECT_EQ(CChkImageAssembler(configured, true).BlockSize(), expected) << configured;
    }
}

TEST(ChkImageAssembler, AnImageAboveSixteenMiBEndsTheConnection)
{
    for (const bool server : {false, true}) {
        CChkImageAssembler a(4096, server);
        std::vector<uint8_t> chunk(1 << 20, 0x5A);
        for (int i = 0; i < 16; ++i)
            ASSERT_TRUE(a.Add(chunk.data(), chunk.size()));
        // The header does not count towards the limit, so a server stream may hold 16 MiB plus the
        // header before the next byte is refused.
        if (server) {
            ASSERT_TRUE(a.Add(chunk.data(), kChkHeaderSize));
        }
        EXPECT_FALSE(a.Add(chunk.data(), 1)) << server;
    }
}

TEST(ChkImageText, ThreeFormsOfTheSameBytes)
{
    const uint8_t bytes[] = {0x00, 0x7F, 0x80, 0xFF};
    // Form 1 writes each half byte as '0' plus its value, so 0x7F becomes "7?" because '0' + 15 is
    // '?'. Form 2 writes three decimal digits, so 0x7F becomes "127". The raw form needs an
    // explicit length of 4 because it begins with a zero byte.
    for (const auto& [conversion, expected] : std::vector<std::pair<int32_t, std::string>>{
             {0, std::string("\x00\x7F\x80\xFF", 4)}, {1, "007?80??"}, {2, "000127128255"}}) {
        // The buffer takes its size from the length function, so a wrong length fails the
        // comparison too, and an unwritten place shows as '#'.
        std::string out(ChkImageTextLength(sizeof bytes, conversion), '#');
        ChkImageText(bytes, sizeof bytes, conversion, out.data());
        EXPECT_EQ(out, expected) << conversion;
    }
}

// ---------------------------------------------------------------- DirectIO

struct DirectIOCase {
    int32_t command;
    int32_t data;
    std::string text;  // the text going in
    int32_t capacity;  // its capacity
    int32_t result;
    int32_t dataOut;
    std::string textOut; // the first textOut.size() bytes written
    // The length is set to what the text needs even when it does not fit: 20 for "Document entry
    // point" with a capacity of 5.
    int32_t lengthOut;
};

TEST(ChkDirectIO, TheTable)
{
    // A capacity equal to the text length is enough, as the rows with 20 characters show; one less
    // gives 111 and writes nothing. A value outside a command's range gives 106 and leaves data
    // and length as they were. In the 400 rows, 00000190 is 400 in hexadecimal.
    const std::vector<DirectIOCase> cases = {
        {-1, 0, "", 0, 0, 12, "", 0},
        {-2, 0, "", 40, 0, 0, "DirectIO NO OP", 14},
        {-2, 1, "", 40, 0, 3, "IP Address", 10},
        {-2, 2, "", 40, 0, 1, "Application is client", 21},
        {-2, 3, "", 40, 0, 2, "Application is server", 21},
        {-2, 4, "", 40, 0, 300, "Document entry point", 20},
        {-2, 4, "", 5, 111, 300, "", 20},
        {-2, 4, "", 0, 111, 300, "", 20},
        {-2, 4, "", 20, 0, 300, "Document entry point", 20},
        {-2, 5, "", 40, 0, 301, "Sides to transmit", 17},
        {-2, 6, "", 40, 0, 302, "Set Image Format", 16},
        {-2, 7, "", 40, 0, 303, "Set Tiff Tag", 12},
        {-2, 8, "", 40, 0, 304, "Get Tiff Tag", 12},
        {-2, 9, "", 40, 0, 401, "Set Image Rotation", 18},
        {-2, 10, "", 40, 0, 400, "Debug Tiff features", 19},
        {-2, 11, "", 40, 0, 305, "Set document eject path", 23},
        {-2, -1, "", 40, 106, -1, "", 40},
        {-2, 12, "", 40, 106, 12, "", 40},
        {400, 0, "", 40, 0, 400, "KRV_CHK_TIFF=00000190", 21},
        {400, 0, "", 20, 111, 400, "", 21},
        {400, 0, "", 0, 111, 400, "", 21},
        {300, 6, "", 0, 0, 6, "", 0},
        {300, 4, "", 0, 106, 4, "", 0},
        {300, 0, "", 0, 106, 0, "", 0},
        {301, 2, "", 0, 0, 2, "", 0},
        {301, 3, "", 0, 106, 3, "", 0},
        {305, 0, "", 0, 0, 0, "", 0},
        {305, 4, "", 0, 106, 4, "", 0},
        {0, 7, "", 0, 0, 7, "", 0},
        {302, 7, "", 0, 0, 7, "", 0},
        {304, 7, "", 0, 0, 7, "", 0},
        {401, 7, "", 0, 0, 7, "", 0},
        {0x707F, 7, "", 0, 0, 7, "", 0},
        {1, 0, "", 0, 0, 0, "", 0},
        {2, 0, "", 0, 0, 0, "", 0},
    };
    for (const DirectIOCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "command " << c.command << " data " << c.data << " capacity " << c.capacity);
        // Fresh settings for each row keep one command from influencing the next.
        ChkDirectIOSettings s;
        int32_t data = c.data;
        // At least one '#' is present even for capacity 0, so a write into a buffer declared empty
        // would be noticed.
        std::string buffer(static_cast<size_t>(std::max(c.capacity, 1)), '#');
        int32_t length = c.capacity;
        const ChkDirectIOOutcome o = ChkDirectIO(c.command, &data, buffer.data(), &length, s);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(data, c.dataOut);
        EXPECT_EQ(length, c.lengthOut);
        EXPECT_EQ(buffer.substr(0, c.textOut.size()), c.textOut);
        // When the text fills the buffer exactly there is no byte behind it to look at.
        if (c.textOut.size() < buffer.size()) {
            EXPECT_EQ(buffer[c.textOut.size()], '#'); // no terminator, nothing more
        }
    }
}

TEST(ChkDirectIO, SettingsChangeOnlyWithLegalValues)
{
    ChkDirectIOSettings s;
    int32_t data = 6;
    ChkDirectIO(300, &data, nullptr, nullptr, s);
    data = 2;
    ChkDirectIO(301, &data, nullptr, nullptr, s);
    data = 1;
    ChkDirectIO(305, &data, nullptr, nullptr, s);
    EXPECT_EQ(s.entryPoint, 6);
    EXPECT_EQ(s.sides, 2);
    EXPECT_EQ(s.ejectPath, 1);
    // 9 is outside the range of all three commands, so each must refuse it and keep the value set
    // above.
    data = 9;
    for (const int32_t command : {300, 301, 305})
        EXPECT_EQ(ChkDirectIO(command, &data, nullptr, nullptr, s).result, 106);
    EXPECT_EQ(s.entryPoint, 6);
    EXPECT_EQ(s.sides, 2);
    EXPECT_EQ(s.ejectPath, 1);

    EXPECT_EQ(ChkDirectIO(2, &data, nullptr, nullptr, s).trace, "CheckScanner.DirectIO: Server\n");
    EXPECT_EQ(s.isServer, 1);
    EXPECT_EQ(ChkDirectIO(1, &data, nullptr, nullptr, s).trace, "CheckScanner.DirectIO: Client\n");
    EXPECT_EQ(s.isServer, 0);

    std::string address = "10.1.2.3";
    int32_t length = static_cast<int32_t>(address.size());
    ChkDirectIO(3, &data, address.data(), &length, s);
    EXPECT_EQ(s.address, "10.1.2.3");
    EXPECT_TRUE(s.addressNamed) << "an address the application names";
    // A name longer than 256 characters is cut to its first 256, not refused.
    std::string longName(600, 'h');
    length = static_cast<int32_t>(longName.size());
    ChkDirectIO(3, &data, longName.data(), &length, s);
    EXPECT_EQ(s.address, std::string(256, 'h'));
    // The length alone decides: the pointer still leads to 600 characters, yet the address counts
    // as not named.
    length = 0;
    ChkDirectIO(3, &data, longName.data(), &length, s);
    EXPECT_FALSE(s.addressNamed) << "an empty address names no peer";
}

// The receive's second descriptor (the listening socket while only the scanner is taken): its
// readiness runs `ready` on the receiving thread, is no byte of the connection, and neither ends
// the connection early nor keeps its idle time-out from ending it; the connection's bytes still
// make the image.
TEST(ChkReceive, TheSideDescriptorIsWatchedApart)
{
    int data[2];
    int side[2];
    ASSERT_TRUE(plat::SocketPair(data));
    ASSERT_TRUE(plat::SocketPair(side));
    const uint8_t knock = 1;
    ASSERT_EQ(plat::Send(side[1], &knock, 1, 1000), 1); // readable from now on: `ready` takes nothing
    int calls = 0;
    // Both callbacks count into the same variable. The first asks to go on every time; the second
    // says yes on calls 1 and 2 and no on call 3.
    const ChkSideWatch always{side[0], [&] { return ++calls > 0; }};
    const ChkSideWatch thrice{side[0], [&] { return ++calls < 3; }};
    // The order matters: the count is reset on each pass, and the check after the loop reads what
    // the second watch left behind.
    for (const ChkSideWatch* watch : {&always, &thrice}) {
        calls = 0;
        CChkImageAssembler idle(576, false);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ReceiveImageStream(data[0], idle, nullptr, 20, 200, nullptr, *watch), ChkReceiveEnd::Idle);
        // (the time-out counts whole milliseconds of the service's clock)
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190)) << "ended early";
        EXPECT_GT(calls, 0);
    }
    EXPECT_EQ(calls, 3) << "watched until `ready` said no more";

    const std::vector<uint8_t> bytes = Stream(1000);
    ASSERT_EQ(plat::Send(data[1], bytes.data(), bytes.size(), 1000), static_cast<long>(bytes.size()));
    // Closing the sending end marks the end of the stream behind the 1000 bytes, which is what
    // turns the result from Idle into Complete.
    plat::CloseSocket(data[1]);
    CChkImageAssembler image(576, false);
    EXPECT_EQ(ReceiveImageStream(data[0], image, nullptr, 20, 200, nullptr, always), ChkReceiveEnd::Complete);
    const CChkImageAssembler::Image done = image.Finish();
    ASSERT_TRUE(done.bytes);
    EXPECT_EQ(*done.bytes, bytes);
    // data[1] is closed already; closing its number again could hit a descriptor opened since.
    for (const int fd : {data[0], side[0], side[1]})
        plat::CloseSocket(fd);
}

TEST(ChkDirectIO, TagRecordListing)
{
    ChkDirectIOSettings s;
    // A record has two leading bytes, a two-byte count with the low byte first, then the text. The
    // literals are split before "ABC" and "AB" because those letters are hex digits and would join
    // the escape. The explicit lengths keep the zero bytes.
    const struct {
        std::string record;
        int32_t capacity;
        std::string line;
    } cases[] = {
        {std::string("\x02\x00\x03\x00" "ABC", 7), 7, "DirectIO--Response: [41][42][43]\n"},
        // The count says more than the text holds: the text's bytes only.
        {std::string("\x02\x00\xFF\x00" "AB", 6), 6, "DirectIO--Response: [41][42]\n"},
        {std::string("\x02\x00", 2), 2, "DirectIO--Response: \n"},
    };
    for (const auto& c : cases) {
        std::string text = c.record;
        int32_t length = c.capacity;
        int32_t data = 0;
        const ChkDirectIOOutcome o = ChkDirectIO(303, &data, text.data(), &length, s);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.debugLine, c.line);
    }
    // A long record lists 506 bytes at the most.
    std::string text(4 + 1024, 'A');
    // The count becomes 65535, more than the 1024 bytes present, so the listing's own limit is
    // what ends it.
    text[2] = '\xFF';
    text[3] = '\xFF';
    int32_t length = static_cast<int32_t>(text.size());
    const ChkDirectIOOutcome o = ChkDirectIO(303, nullptr, text.data(), &length, s);
    // Each listed byte takes four characters, such as "[41]", and the line ends with a newline: 20
    // + 2024 + 1 = 2045.
    EXPECT_EQ(o.debugLine.size(), std::string("DirectIO--Response: ").size() + 506 * 4 + 1);
}

// ---------------------------------------------------------------- replies

TEST(ChkReply, ScanReplyAndStatusAnswer)
{
    // Multi-byte values arrive low byte first: 0x34, 0x12 reads as 0x1234, and the last four bytes
    // as 0x01020304.
    const uint8_t reply[14] = {0x1D, 0x49, 0xB8, 7, 4, 0x62, 0x34, 0x12, 0x78, 0x56, 0x04, 0x03, 0x02, 0x01};
    ChkDeviceStatus st;
    ASSERT_TRUE(DecodeScanReply(reply, 14, kChkScanHeader, st));
    EXPECT_EQ(st.status, 7);
    EXPECT_EQ(st.stored, 4);
    EXPECT_EQ(st.sensor, 0x62);
    EXPECT_EQ(st.first, 0x1234);
    EXPECT_EQ(st.second, 0x5678);
    EXPECT_EQ(st.transfer, 0x01020304u);
    EXPECT_FALSE(DecodeScanReply(reply, 13, kChkScanHeader, st));
    EXPECT_FALSE(DecodeScanReply(reply, 14, kChkEjectHeader, st));

    const uint8_t answer[10] = {0x11, 0, 0, 0x33, 0x44, 0x60, 0x01, 0x00, 0x02, 0x00};
    ASSERT_TRUE(DecodeStatusAnswer(answer, 10, st));
    EXPECT_EQ(st.status, 0x11);
    EXPECT_EQ(st.byte3, 0x33);
    EXPECT_EQ(st.stored, 0x44);
    EXPECT_EQ(st.sensor, 0x60);
    EXPECT_EQ(st.first, 1);
    EXPECT_EQ(st.second, 2);
    // The answer must be exactly 10 bytes; a longer one is refused just like a shorter one.
    for (const size_t n : {size_t{0}, size_t{9}, size_t{11}})
        EXPECT_FALSE(DecodeStatusAnswer(answer, n, st)) << n;
}

TEST(ChkReply, ScanResponseTable)
{
    // Four different non-zero values make it visible which fields a status overwrites and which it
    // keeps.
    const ChkScanResult before{5, 6, 7, 8};
    // Status 7 clears the last two fields, while 4 and 255 set the same first two but keep 7 and
    // 8. For status 1 the failure is reported through a flag, not a C++ exception.
    const struct {
        uint8_t status;
        ChkScanResult after;
        bool thrown;
    } cases[] = {
        {0, {0, 0, 0, 0}, false},     {1, {114, 3, 0, 0}, true},    {2, before, false},
        {8, before, false},           {9, before, false},           {10, before, false},
        {16, before, false},          {17, before, false},          {19, before, false},
        {7, {114, 49, 0, 0}, false},  {4, {114, 49, 7, 8}, false},  {255, {114, 49, 7, 8}, false},
    };
    for (const auto& c : cases) {
        uint8_t reply[14] = {0x1D, 0x49, 0xB8, c.status};
        ChkDeviceStatus st;
        const ChkScanStatusOutcome o = ChkScanResponse(reply, 14, kChkScanHeader, st, before);
        EXPECT_EQ(o.scan, c.after) << int(c.status);
        EXPECT_EQ(o.thrown114, c.thrown) << int(c.status);
    }
    // The third byte differs from the expected header, and this case does raise an exception.
    uint8_t wrong[14] = {0x1D, 0x49, 0xBA};
    ChkDeviceStatus st;
    try {
        ChkScanResponse(wrong, 14, kChkScanHeader, st, before);
        ADD_FAILURE() << "no exception";
    } catch (const CChkException& e) {
        EXPECT_STREQ(e.what(), "ScanResponse: Not a response header");
        EXPECT_EQ(e.ResultCode(), 111);
    }
    EXPECT_EQ(std::strlen(CChkException(std::string(300, 'x')).what()), 128u);
}

TEST(ChkReply, SensorByte)
{
    // Entry 3 needs both bits of 0x60, so 0x20 alone is not enough; entry 2 looks at 0x02. Entry 1
    // is not satisfied by 0x02 alone, but is by 0x6A, which holds 0x60, 0x08 and 0x02. Bit 0x08
    // means an open cover and does not stop the path from counting as empty.
    const struct {
        uint8_t sensor;
        int32_t entry;
        bool present;
        bool empty;
        bool cover;
    } cases[] = {
        {0x00, 3, false, true, false}, {0x60, 3, true, false, false}, {0x60, 2, false, false, false},
        {0x02, 2, true, false, false}, {0x02, 1, false, false, false}, {0x20, 3, false, false, false},
        {0x08, 3, false, true, true},  {0x6A, 1, true, false, true},   {0x80, 3, false, true, false},
    };
    for (const auto& c : cases) {
        // 96 is 0x60, the mask for entry 3, and 2 is the mask for entry 2.
        EXPECT_EQ(ChkDocumentPresent(c.sensor, c.entry, 96, 2), c.present) << int(c.sensor) << " " << c.entry;
        EXPECT_EQ(ChkPathEmpty(c.sensor), c.empty) << int(c.sensor);
        EXPECT_EQ(ChkCoverOpen(c.sensor), c.cover) << int(c.sensor);
    }
}

} // namespace
