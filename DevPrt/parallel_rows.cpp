#include "DevPrt/parallel_rows.h"

#include "platform/processors.h"
#include "platform/thread.h"

#include <algorithm>
#include <array>
#include <atomic>

namespace {

std::atomic<uint32_t> g_chosen{0};

} // namespace

uint32_t PictureThreads()
{
    const uint32_t chosen = g_chosen.load();
    if (chosen != 0)
        return chosen;
    static const uint32_t usable = std::min(plat::UsableProcessors(), kMaxPictureThreads);
    return usable;
}

void SetPictureThreads(uint32_t threads)
{
    g_chosen = std::min(threads, kMaxPictureThreads);
}

bool ForPictureRanges(uint32_t count, uint64_t pixelsPerItem,
                      const std::function<bool(uint32_t, uint32_t)>& work)
{
    const uint64_t byWork = std::max<uint64_t>(count * pixelsPerItem / kPixelsPerPictureThread, 1);
    const auto n = static_cast<uint32_t>(std::min<uint64_t>({PictureThreads(), byWork, std::max(count, 1u)}));
    if (n <= 1)
        return work(0, count);
    auto first = [&](uint32_t i) { return static_cast<uint32_t>(uint64_t{count} * i / n); };
    std::array<plat::Worker, kMaxPictureThreads - 1> workers;
    std::array<bool, kMaxPictureThreads - 1> started{};
    std::array<std::atomic<bool>, kMaxPictureThreads - 1> ok{};
    for (uint32_t i = 1; i < n; ++i) {
        std::atomic<bool>& result = ok[i - 1];
        const uint32_t b = first(i), e = first(i + 1);
        started[i - 1] =
            workers[i - 1].Create([&work, &result, b, e](plat::ThreadControl&) { result = work(b, e); });
        if (started[i - 1])
            workers[i - 1].Start();
    }
    bool all = work(first(0), first(1));
    for (uint32_t i = 1; i < n; ++i) {
        if (started[i - 1]) {
            workers[i - 1].Join(-1);
            all = ok[i - 1].load() && all;
        } else {
            all = work(first(i), first(i + 1)) && all;
        }
    }
    return all;
}
