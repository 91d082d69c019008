// The stages of a large picture whose rows are independent (the 8-bit mapping, the dither, the
// bands) share their rows among a few threads. What a range makes must not depend on where the
// ranges are cut, so the result is the same with any number of threads.
#pragma once

#include <cstdint>
#include <functional>

// At most this many threads, the caller's included, work on one stage.
constexpr uint32_t kMaxPictureThreads = 4;
// The least work of each thread, in pixels: a smaller picture stays on the caller's thread.
constexpr uint64_t kPixelsPerPictureThread = uint64_t{1} << 18;

// The threads a stage may use: kMaxPictureThreads, no more than the processors this thread may run
// on, or what SetPictureThreads chose (0: back to that).
uint32_t PictureThreads();
void SetPictureThreads(uint32_t threads);

// Runs work(first, end) over the items [0, count) in consecutive ranges, one a thread, with as many
// threads as PictureThreads() and the work (count x pixelsPerItem) allow; every thread has ended
// when it returns. `work` must not throw: it answers false when it failed. True when every range
// succeeded. A thread that cannot be made leaves its range to the caller's thread.
bool ForPictureRanges(uint32_t count, uint64_t pixelsPerItem,
                      const std::function<bool(uint32_t, uint32_t)>& work);
