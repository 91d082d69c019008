// The stages of a large picture whose rows are independent (the 8-bit mapping, the dither, the
// bands) share their rows among a few threads. What a chunk makes must not depend on where the
// chunks are cut nor on which thread takes it, so the result is the same with any number of threads.
//
// The rows go out in small chunks from a shared counter, and the caller takes chunks too: a helper
// that the scheduler does not run claims nothing, and the caller does what it left, so a busy
// machine never makes a stage wait for a thread that is not running. The helpers are a few workers
// kept between stages and pictures (making threads costs more than a stage of a small picture
// saves); one idle for a second ends, and they end when the library goes.
#pragma once

#include <cstdint>
#include <functional>

// At most this many threads, the caller's included, work on one stage.
constexpr uint32_t kMaxPictureThreads = 4;
// The least work of each thread, in pixels: a smaller picture stays on the caller's thread.
constexpr uint64_t kPixelsPerPictureThread = uint64_t{1} << 18;
// The work of one chunk, in pixels (at least one item).
constexpr uint64_t kPixelsPerPictureChunk = uint64_t{1} << 15;

// The threads a stage may use: kMaxPictureThreads, no more than the processors this thread may run
// on, or what SetPictureThreads chose (0: back to that).
uint32_t PictureThreads();
void SetPictureThreads(uint32_t threads);

// work(first, end, part) for the items [first, end) of one chunk; `part` (below kMaxPictureThreads,
// 0 on the caller's thread) is the same for every chunk one thread takes in this call, and no two
// threads have the same part at once, so state kept per part needs no lock.
using PictureWork = std::function<bool(uint32_t first, uint32_t end, uint32_t part)>;

// Runs `work` over the items [0, count) in consecutive chunks, each once, on the caller's thread and
// as many helpers as PictureThreads() and the work (count x pixelsPerItem) allow; no chunk runs
// after it returns. `work` must not throw: it answers false when it failed, and the chunks not yet
// begun are then left out. True when every chunk succeeded. Without helpers (none could be made, or
// another picture has them) the caller does every chunk.
bool ForPictureRanges(uint32_t count, uint64_t pixelsPerItem, const PictureWork& work);
