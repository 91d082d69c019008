// The sharing of a picture's rows among threads: every item once, no more threads than allowed, a
// small picture on the caller's thread alone, a failed range seen by the caller.
#include "DevPrt/parallel_rows.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <algorithm>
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
        size_t expectedThreads;
    };
    const Case cases[] = {
        {1, 2000, 576, 1},                      // one thread asked
        {3, 2000, 576, 3},                      // unequal ranges
        {4, 2000, 576, 4},                      // the most
        {4, 250, 576, 1},                       // under the floor: the caller alone
        {4, 3, kPixelsPerPictureThread * 2, 3}, // fewer items than threads
        {2, 0, 576, 1},                         // nothing to do
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.count << " items");
        const Threads chosen(c.threads);
        const int32_t workers = plat::WorkersRunning();
        std::vector<int> seen(c.count, 0);
        std::mutex lock;
        std::set<uint32_t> ids;
        EXPECT_TRUE(ForPictureRanges(c.count, c.pixelsPerItem, [&](uint32_t first, uint32_t end) {
            std::lock_guard g(lock);
            ids.insert(plat::CurrentThreadId());
            for (uint32_t i = first; i < end; ++i)
                ++seen[i];
            return true;
        }));
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<std::ptrdiff_t>(c.count));
        EXPECT_EQ(ids.size(), c.expectedThreads);
        if (c.expectedThreads == 1) {
            EXPECT_EQ(*ids.begin(), plat::CurrentThreadId());
        }
        EXPECT_EQ(plat::WorkersRunning(), workers); // every thread joined
    }
}

TEST(PictureRanges, AFailedRangeFailsTheWhole)
{
    const Threads chosen(3);
    for (uint32_t failing = 0; failing < 3; ++failing) {
        const uint32_t count = 3000;
        const uint32_t bad = count * failing / 3; // the first item of range `failing`
        EXPECT_FALSE(ForPictureRanges(count, 576, [&](uint32_t first, uint32_t end) {
            return !(first <= bad && bad < end);
        })) << failing;
    }
}

} // namespace
