// The sharing of a picture's rows among threads: every item once, no more threads than allowed, a
// small picture on the caller's thread alone, a failed chunk seen by the caller, stages at once.
#include "DevPrt/parallel_rows.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace {

struct Threads
{
    explicit Threads(uint32_t n) { SetPictureThreads(n); }
    ~Threads() { SetPictureThreads(0); }
};

TEST(PictureRanges, EveryItemOnceOnNoMoreThreadsThanAllowed)
{
    struct Case
    {
        uint32_t threads, count;
        uint64_t pixelsPerItem;
        size_t mostThreads;
    };
    const Case cases[] = {
        {1, 2000, 576, 1},                      // one thread asked
        {3, 2000, 576, 3},                      // unequal ranges
        {4, 2000, 576, 4},                      // the most
        {4, 250, 576, 1},                       // under the floor: the caller alone
        {4, 3, kPixelsPerPictureThread * 2, 3}, // fewer items than threads
        {2, 0, 576, 1},                         // nothing to do
    };
    for (int round = 0; round < 2; ++round) // the second round finds the helpers of the first
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.count << " items");
            const Threads chosen(c.threads);
            std::vector<int> seen(c.count, 0);
            std::mutex lock;
            std::map<uint32_t, uint32_t> threadOfPart;
            std::set<uint32_t> ids;
            std::atomic<int> inside{0};
            EXPECT_TRUE(ForPictureRanges(c.count, c.pixelsPerItem, [&](uint32_t first, uint32_t end, uint32_t part) {
                ++inside;
                std::lock_guard g(lock);
                EXPECT_LT(part, c.mostThreads);
                EXPECT_EQ(threadOfPart.emplace(part, plat::CurrentThreadId()).first->second, plat::CurrentThreadId())
                    << "a part on one thread";
                ids.insert(plat::CurrentThreadId());
                for (uint32_t i = first; i < end; ++i)
                    ++seen[i];
                --inside;
                return true;
            }));
            EXPECT_EQ(inside.load(), 0);
            EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<std::ptrdiff_t>(c.count));
            EXPECT_LE(ids.size(), c.mostThreads);
            EXPECT_EQ(ids.size(), threadOfPart.size()) << "a thread in one part";
            if (c.mostThreads == 1) {
                EXPECT_EQ(*ids.begin(), plat::CurrentThreadId());
            }
        }
}

// Stages inside the chunks of a stage (two printers at once): while the outer stage holds the
// helpers an inner one is done by its caller alone, later ones may have helpers; each does every
// item once, a part on one thread.
TEST(PictureRanges, StagesAtOnceEachDoEveryItemOnce)
{
    const Threads chosen(4);
    std::atomic<int> items{0}, partOnTwoThreads{0};
    std::atomic<bool> innerOk{true};
    EXPECT_TRUE(ForPictureRanges(16, kPixelsPerPictureThread, [&](uint32_t, uint32_t, uint32_t) {
        std::vector<int> seen(2000, 0);
        std::mutex lock;
        std::map<uint32_t, uint32_t> threadOfPart;
        innerOk = ForPictureRanges(2000, 576, [&](uint32_t first, uint32_t end, uint32_t part) {
                      std::lock_guard g(lock);
                      if (threadOfPart.emplace(part, plat::CurrentThreadId()).first->second != plat::CurrentThreadId())
                          ++partOnTwoThreads;
                      for (uint32_t i = first; i < end; ++i)
                          ++seen[i];
                      return true;
                  }) && innerOk;
        items += static_cast<int>(std::count(seen.begin(), seen.end(), 1));
        return true;
    }));
    EXPECT_TRUE(innerOk);
    EXPECT_EQ(items.load(), 16 * 2000);
    EXPECT_EQ(partOnTwoThreads.load(), 0);
}

TEST(PictureRanges, AFailedRangeFailsTheWhole)
{
    const Threads chosen(3);
    for (uint32_t failing = 0; failing < 3; ++failing) {
        const uint32_t count = 3000;
        const uint32_t bad = count * failing / 3; // the first item of range `failing`
        EXPECT_FALSE(ForPictureRanges(count, 576, [&](uint32_t first, uint32_t end, uint32_t) {
            return !(first <= bad && bad < end);
        })) << failing;
    }
}

} // namespace
