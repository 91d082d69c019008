// The USB stream splitter: the cases of the receive thread, and a randomized check that the data
// and the status blocks together are the input, in order, however the stream is cut into reads.
#include "comm/usb_status.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using Bytes = std::vector<uint8_t>;

// Feeds the reads in turn; the data, and the blocks as one list.
struct Split {
    Bytes data;
    std::vector<AsbBlock> blocks;
};

Split SplitReads(const std::vector<Bytes>& reads, bool usm = true)
{
    UsbStreamSplitter s;
    Split out;
    for (const auto& r : reads) {
        std::vector<UsbStreamSplitter::Block> blocks;
        s.Feed(r, usm, out.data, blocks);
        for (const auto& b : blocks)
            out.blocks.push_back(b.bytes);
    }
    return out;
}

TEST(UsbSplitter, CasesOfTheReceiveThread)
{
    struct Case {
        const char* what;
        std::vector<Bytes> reads;
        bool usm;
        Bytes data;
        std::vector<AsbBlock> blocks;
    };
    const Case cases[] = {
        {"a block alone", {{0x14, 0x00, 0x00, 0x0F}}, true, {}, {{0x14, 0x00, 0x00, 0x0F}}},
        {"plain data", {{0x41, 0x42, 0x43}}, true, {0x41, 0x42, 0x43}, {}},
        {"abandoned across reads", {{0x14, 0x00}, {0x90}}, true, {0x14, 0x00, 0x90}, {}},
        {"abandoned in one read", {{0x14, 0x00, 0x90}}, true, {0x14, 0x00, 0x90}, {}},
        {"the aborting byte is data even when it could open a block",
         {{0x14, 0x00, 0x14, 0x00, 0x00, 0x00}}, true, {0x14, 0x00, 0x14, 0x00, 0x00, 0x00}, {}},
        {"a block cut into single bytes", {{0x10}, {0x00}, {0x00}, {0x00}}, true, {}, {{0x10, 0, 0, 0}}},
        {"data around a block", {{0x41, 0x30, 0x00, 0x0C, 0x40, 0x42}}, true, {0x41, 0x42}, {{0x30, 0x00, 0x0C, 0x40}}},
        {"monitoring off: everything is data", {{0x14, 0x00, 0x00, 0x0F}}, false, {0x14, 0x00, 0x00, 0x0F}, {}},
        {"two blocks back to back", {{0x14, 0, 0, 0, 0x10, 0, 0, 0}}, true, {}, {{0x14, 0, 0, 0}, {0x10, 0, 0, 0}}},
        {"a reply shaped like a block start is held back", {{0x14}}, true, {}, {}},
        {"real-time replies are data", {{0x12, 0x16}}, true, {0x12, 0x16}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Split s = SplitReads(c.reads, c.usm);
        EXPECT_EQ(s.data, c.data);
        EXPECT_EQ(s.blocks, c.blocks);
    }
}

TEST(UsbSplitter, HeldBytesStayUntilTheNextRead)
{
    UsbStreamSplitter s;
    Bytes data;
    std::vector<UsbStreamSplitter::Block> blocks;
    s.Feed(Bytes{0x41, 0x14, 0x00}, true, data, blocks);
    EXPECT_EQ(data, Bytes{0x41});
    EXPECT_EQ(s.Held(), 2u);
    // monitoring switched off: the held bytes are handed on first
    s.Feed(Bytes{0x42}, false, data, blocks);
    EXPECT_EQ(data, (Bytes{0x41, 0x14, 0x00, 0x42}));
    EXPECT_EQ(s.Held(), 0u);
    EXPECT_TRUE(blocks.empty());
}

TEST(UsbSplitter, AFullReadOfDataGoesWhole)
{
    Bytes read(64, 0x41);
    read[0] = 0x14; // a block in the first 32 bytes, data after it
    for (int i = 1; i < 4; ++i)
        read[i] = 0x00;
    const Split s = SplitReads({read});
    EXPECT_EQ(s.blocks.size(), 1u);
    EXPECT_EQ(s.data, Bytes(60, 0x41));
}

// Random streams of data and blocks cut at random points: the data plus the blocks, each block at
// the place the splitter reports, give back the input.
TEST(UsbSplitter, DataAndBlocksAreTheInputInOrderForAnyChunking)
{
    std::mt19937 rng(20240611);
    for (int round = 0; round < 2000; ++round) {
        Bytes input;
        const int pieces = std::uniform_int_distribution<int>(1, 40)(rng);
        for (int p = 0; p < pieces; ++p) {
            switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
            case 0: { // a valid block
                input.push_back(static_cast<uint8_t>(0x10 | (rng() & 0x6C)));
                for (int k = 0; k < 3; ++k)
                    input.push_back(static_cast<uint8_t>(rng() & 0x6F));
                break;
            }
            case 1: // the start of one, cut short
                input.push_back(0x14);
                input.push_back(static_cast<uint8_t>(rng() & 0x0F));
                break;
            default: { // any bytes
                const int n = std::uniform_int_distribution<int>(1, 20)(rng);
                for (int k = 0; k < n; ++k)
                    input.push_back(static_cast<uint8_t>(rng()));
            }
            }
        }
        const bool usm = (round % 5) != 0;
        UsbStreamSplitter s;
        Bytes rebuilt;
        size_t blocks = 0;
        for (size_t at = 0; at < input.size();) {
            const size_t n = std::min<size_t>(input.size() - at, std::uniform_int_distribution<size_t>(1, 64)(rng));
            Bytes data;
            std::vector<UsbStreamSplitter::Block> found;
            s.Feed(std::span<const uint8_t>(input.data() + at, n), usm, data, found);
            ASSERT_LE(data.size(), n + 3);
            size_t taken = 0;
            for (const auto& b : found) {
                ASSERT_LE(b.dataBefore, data.size());
                ASSERT_GE(b.dataBefore, taken);
                rebuilt.insert(rebuilt.end(), data.begin() + taken, data.begin() + b.dataBefore);
                rebuilt.insert(rebuilt.end(), b.bytes.begin(), b.bytes.end());
                taken = b.dataBefore;
                EXPECT_TRUE(IsValidAsb(b.bytes.data()));
                ++blocks;
            }
            rebuilt.insert(rebuilt.end(), data.begin() + taken, data.end());
            at += n;
        }
        // what is still held is the tail of the input
        ASSERT_EQ(rebuilt.size() + s.Held(), input.size());
        ASSERT_TRUE(std::equal(rebuilt.begin(), rebuilt.end(), input.begin())) << "round " << round;
        if (!usm) {
            EXPECT_EQ(blocks, 0u);
        }
    }
}

} // namespace
