/*
 * Checks how a byte stream is cut into blocks of fixed size and how those blocks wait in a queue.
 * Add returns the blocks that its data completed and keeps the rest, and FinishBlock hands out
 * that rest padded with zeros and starts over. The queue takes ownership of each block pushed and
 * gives them back oldest first. The data are running numbers, so a lost, doubled or misplaced byte
 * shows up in the comparison.
 */
#include "comm/buffers.h"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <vector>

namespace {

std::vector<uint8_t> Sequence(size_t n, uint8_t first)
{
    std::vector<uint8_t> v(n);
    // The values wrap from 255 to 0, so the 1000-byte case repeats itself every 256 bytes. As that
    // is no multiple of the block size of 100, swapped blocks still differ.
    std::iota(v.begin(), v.end(), first);
    return v;
}

// A failed ASSERT leaves this helper only; the calling test goes on.
void ExpectBytes(const uint8_t* block, size_t from, const std::vector<uint8_t>& want)
{
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(block[from + i], want[i]) << "byte " << from + i;
}

TEST(MakeBlock, CutsTheStreamIntoBlocksAndZeroesTheLastOnesTail)
{
    CMakeBlock maker(100);
    const auto a = Sequence(60, 1), b = Sequence(60, 61);
    EXPECT_TRUE(maker.Add(a.data(), 60).empty());
    EXPECT_EQ(maker.Fill(), 60);

    auto done = maker.Add(b.data(), 60);
    // 40 of the second 60 bytes complete the first block, and the other 20 begin the next.
    ASSERT_EQ(done.size(), 1u);
    ExpectBytes(done[0].get(), 0, Sequence(100, 1));
    EXPECT_EQ(maker.Fill(), 20);
    EXPECT_EQ(maker.Free(), 80);

    EXPECT_TRUE(maker.Add(b.data(), 0).empty());
    EXPECT_TRUE(maker.Add(b.data(), -5).empty());

    auto last = maker.FinishBlock();
    ExpectBytes(last.get(), 0, Sequence(20, 101));
    ExpectBytes(last.get(), 20, std::vector<uint8_t>(80, 0));

    // After the last block was handed out, the collector starts afresh.
    EXPECT_EQ(maker.Fill(), 0);
    EXPECT_TRUE(maker.Add(a.data(), 10).empty());
    ExpectBytes(maker.FinishBlock().get(), 0, Sequence(10, 1));
    // With nothing collected there is still a block, all zeros and not null.
    auto empty = maker.FinishBlock();
    ExpectBytes(empty.get(), 0, std::vector<uint8_t>(100, 0));
}

TEST(MakeBlock, LongDataFillsSeveralBlocksInOrderWithoutOverflow)
{
    struct Case {
        int32_t before, len;
        size_t blocks;
        int32_t fillAfter;
    } cases[] = {
        {0, 100, 1, 0},   // exactly one block: a fresh empty one follows
        {0, 350, 3, 50},
        {99, 1, 1, 0},
        {99, 302, 4, 1},  // more than free + block size
        {0, 1000, 10, 0},
    };
    for (const auto& c : cases) {
        CMakeBlock maker(100);
        const auto head = Sequence(static_cast<size_t>(c.before), 0);
        const auto data = Sequence(static_cast<size_t>(c.len), static_cast<uint8_t>(c.before));
        maker.Add(head.data(), c.before);
        auto done = maker.Add(data.data(), c.len);
        ASSERT_EQ(done.size(), c.blocks) << c.before << "+" << c.len;
        EXPECT_EQ(maker.Fill(), c.fillAfter) << c.before << "+" << c.len;
        std::vector<uint8_t> stream;
        for (auto& block : done)
            stream.insert(stream.end(), block.get(), block.get() + 100);
        auto tail = maker.FinishBlock();
        // Takes just the bytes that were filled; the rest of the last block is padding and not
        // part of the stream.
        stream.insert(stream.end(), tail.get(), tail.get() + c.fillAfter);
        EXPECT_EQ(stream, Sequence(static_cast<size_t>(c.before + c.len), 0)) << c.before << "+" << c.len;
    }
}

TEST(MakeBlock, RefusesABlockSizeBelowOne)
{
    EXPECT_THROW(CMakeBlock(0), std::invalid_argument);
    EXPECT_THROW(CMakeBlock(-1), std::invalid_argument);
    CMakeBlock one(1);
    const uint8_t three[3] = {7, 8, 9};
    // At size 1 each byte completes a block.
    EXPECT_EQ(one.Add(three, 3).size(), 3u);
}

// The image thread's way: blocks go through the queue and come out in order; what is left is freed.
TEST(DataMove, QueuesBlocksOldestFirst)
{
    CDataMove queue;
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_EQ(queue.PopFront(), nullptr);
    queue.SetTag(0xC0FFEE);
    EXPECT_EQ(queue.GetTag(), 0xC0FFEEu);

    CMakeBlock maker(4);
    const auto data = Sequence(10, 0);
    // Ten bytes in blocks of 4 give 0 to 3 and 4 to 7 here; 8 and 9 follow from FinishBlock as the
    // third block.
    for (auto& block : maker.Add(data.data(), 10))
        queue.Push(std::move(block));
    queue.Push(maker.FinishBlock());
    EXPECT_EQ(queue.GetCount(), 3u);
    EXPECT_EQ(queue.PopFront()[0], 0);
    EXPECT_EQ(queue.PopFront()[0], 4);
    queue.Push(maker.FinishBlock());
    // Two blocks are waiting here, the one with 8 and 9 and the empty one just pushed.
    queue.FreeAll();
    EXPECT_TRUE(queue.IsEmpty());
    queue.Push(maker.FinishBlock()); // freed with the queue
}

} // namespace
