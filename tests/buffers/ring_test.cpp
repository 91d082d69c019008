/*
 * Drives CCircularBuffer through its stores, its reads and its full and empty edges, then against
 * a std::deque model, and last from two threads at once. Together the checks fix the contract: at
 * most 4096 bytes are held, a bulk write keeps what fits and returns that count, and the
 * single-byte calls throw a numbered CBufferError when there is no room or nothing to take. Byte
 * patterns with known values let each read be checked for order as well as length.
 */
#include "comm/buffers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace {

// The values wrap at 256 because iota counts in uint8_t: element 255 is 255, and element 256 is 0
// again.
std::vector<uint8_t> Sequence(size_t n, uint8_t first = 0)
{
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

// A normal return gives 0, so an expected 1 or 2 also proves that something was thrown. An
// exception of another type passes through and fails the test.
int32_t ErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const CBufferError& e) {
        return e.Number();
    }
    return 0;
}

TEST(CircularBuffer, KeepsTheFirst4096BytesInOrderAndDropsTheRest)
{
    CCircularBuffer ring;
    const auto in = Sequence(5000);
    EXPECT_EQ(ring.Write(in.data(), 5000), 4096u);
    EXPECT_EQ(ring.GetCount(), 4096u);
    EXPECT_EQ(ring.Write(in.data(), 1), 0u);
    std::vector<uint8_t> out(10000);
    EXPECT_EQ(ring.Read(out.data(), 10000), 4096u);
    EXPECT_TRUE(std::equal(in.begin(), in.begin() + 4096, out.begin()));
    EXPECT_EQ(ring.GetCount(), 0u);
}

TEST(CircularBuffer, EmptyAndFullEdges)
{
    CCircularBuffer ring;
    uint8_t buf[8] = {};
    uint32_t got = 77;
    EXPECT_EQ(ring.ReadLocked(buf, 8, got), 0u);
    EXPECT_EQ(got, 77u); // left alone on an empty ring
    EXPECT_EQ(ErrorOf([&] { ring.GetByte(); }), 2);

    ring.PutByte(0xA5);
    EXPECT_EQ(ring.ReadLocked(buf, 8, got), 1u);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(buf[0], 0xA5);

    // A byte has already passed through the ring, so this shows that the full 4096 are available
    // after use and not only on a new ring.
    const auto fill = Sequence(4096);
    ASSERT_EQ(ring.Write(fill.data(), 4096), 4096u);
    EXPECT_EQ(ErrorOf([&] { ring.PutByte(1); }), 1);
    EXPECT_EQ(ring.GetByte(), 0); // the ring is unchanged by the failed store
    // 4095 bytes are still stored here, the oldest being 1. Had Clear kept them, the last GetByte
    // of this test would give 1 instead of 0.
    ring.Clear();
    EXPECT_EQ(ring.GetCount(), 0u);
    EXPECT_EQ(ErrorOf([&] { ring.GetByte(); }), 2);
    EXPECT_EQ(ring.Write(fill.data(), 3), 3u);
    EXPECT_EQ(ring.GetByte(), 0);
}

// Random chunks of 1..4096 bytes, written and read in random order, against a deque.
TEST(CircularBuffer, BehavesLikeABoundedQueue)
{
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<uint32_t> len(1, 4096), op(0, 9);
    CCircularBuffer ring;
    std::deque<uint8_t> model;
    std::vector<uint8_t> buf(4096);
    uint8_t next = 0;
    for (int step = 0; step < 3000; ++step) {
        const uint32_t n = len(rng), kind = op(rng);
        // Of ten draws four write, four read, one takes a byte and one puts a byte. The last two
        // are skipped when they would throw, and only the count is then compared.
        if (kind < 4) {
            for (uint32_t i = 0; i < n; ++i)
                buf[i] = next++;
            const uint32_t expect = std::min<uint32_t>(n, 4096 - static_cast<uint32_t>(model.size()));
            ASSERT_EQ(ring.Write(buf.data(), n), expect) << "step " << step;
            model.insert(model.end(), buf.begin(), buf.begin() + expect);
            // Takes back the values that were dropped, so the stream goes on without a gap: with
            // 4000 bytes held and n = 300, 96 are stored and next goes back by 204.
            next = static_cast<uint8_t>(next - (n - expect));
        } else if (kind < 8) {
            uint32_t got = 0xDEAD;
            const uint32_t expect = std::min<uint32_t>(n, static_cast<uint32_t>(model.size()));
            ASSERT_EQ(ring.ReadLocked(buf.data(), n, got), expect) << "step " << step;
            ASSERT_EQ(got, expect ? expect : 0xDEADu);
            ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + expect, model.begin())) << "step " << step;
            model.erase(model.begin(), model.begin() + expect);
        } else if (kind == 8 && !model.empty()) {
            ASSERT_EQ(ring.GetByte(), model.front());
            model.pop_front();
        } else if (kind == 9 && model.size() < 4096) {
            ring.PutByte(next);
            model.push_back(next++);
        }
        ASSERT_EQ(ring.GetCount(), model.size()) << "step " << step;
    }
}

// The receive thread writes while the port's reader takes bytes under the ring's mutex, both ways.
TEST(CircularBuffer, WriterAndLockedReaderOnTwoThreads)
{
    constexpr size_t kTotal = 1 << 20;
    CCircularBuffer ring;
    // Both loops also stop at this deadline, so lost bytes end in a failed expectation and not in
    // a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::thread writer([&] {
        std::mt19937 rng(7);
        std::uniform_int_distribution<uint32_t> len(1, 700);
        std::vector<uint8_t> chunk(700);
        size_t sent = 0;
        while (sent < kTotal && std::chrono::steady_clock::now() < deadline) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(len(rng), kTotal - sent));
            for (uint32_t i = 0; i < n; ++i)
                chunk[i] = static_cast<uint8_t>((sent + i) % 251);
            const uint32_t stored = ring.Write(chunk.data(), n); // the surplus is dropped: send it again
            sent += stored;
            if (stored < n)
                std::this_thread::yield();
        }
    });

    size_t received = 0, mismatches = 0;
    std::vector<uint8_t> buf(1000);
    while (received < kTotal && std::chrono::steady_clock::now() < deadline) {
        uint32_t got = 0;
        if (received % 2 == 0) {
            ring.ReadLocked(buf.data(), 1000, got);
        } else {
            ring.Lock();
            got = ring.Read(buf.data(), 333);
            // GetByte throws on an empty ring, hence the check.
            if (ring.GetCount() > 0) // the mutex is re-entrant
                buf[got++] = ring.GetByte();
            ring.Unlock();
        }
        for (uint32_t i = 0; i < got; ++i)
            mismatches += buf[i] != static_cast<uint8_t>((received + i) % 251);
        received += got;
        if (got == 0)
            std::this_thread::yield();
    }
    // The writer uses this function's locals by reference, and destroying a joinable std::thread
    // ends the process.
    writer.join();
    EXPECT_EQ(received, kTotal);
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(ring.GetCount(), 0u);
}

} // namespace
