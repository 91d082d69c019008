#include "DevPrt/parallel_rows.h"

#include "platform/event.h"
#include "platform/processors.h"
#include "platform/thread.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

std::atomic<uint32_t> g_chosen{0};

constexpr uint32_t kHelpers = kMaxPictureThreads - 1;
// A helper without work for this long (clock milliseconds) ends; the next large picture makes it anew.
constexpr int32_t kIdleMs = 1000;

struct Job
{
    const PictureWork* work;
    uint32_t count;
    uint32_t chunk; // items a chunk
    uint32_t parts; // threads that may take part, the caller's included
    std::atomic<uint32_t> next{0};
    std::atomic<bool> ok{true};
    uint32_t joined = 1; // parts given out, the caller's first; under the crew's lock
    uint32_t active = 0; // helpers taking chunks; under the crew's lock

    void TakeChunks(uint32_t part)
    {
        for (;;) {
            const uint32_t k = next.fetch_add(1, std::memory_order_relaxed);
            if (k >= (count + chunk - 1) / chunk || !ok.load(std::memory_order_relaxed))
                return;
            const uint32_t first = k * chunk;
            if (!(*work)(first, std::min(count - first, chunk) + first, part))
                ok.store(false, std::memory_order_relaxed);
        }
    }
};

// The helpers, one picture stage at a time. Lock order: m_lock alone (the work runs outside it).
class Crew
{
  public:
    // The job with the caller and up to job.parts - 1 helpers; false (nothing run) while another
    // thread's job has them.
    bool Run(Job& job)
    {
        {
            std::lock_guard g(m_lock);
            if (m_job != nullptr)
                return false;
            m_job = &job;
            for (uint32_t i = 0; i + 1 < job.parts; ++i)
                if (Ready(i))
                    m_wake[i].Set();
        }
        job.TakeChunks(0);
        std::unique_lock g(m_lock);
        m_job = nullptr; // a helper that wakes from here on finds nothing to join
        m_done.wait(g, [&job] { return job.active == 0; }); // the chunks under way: each ends
        return true;
    }

  private:
    // Helper i waits for its wake; false when it is not running and cannot be made.
    bool Ready(uint32_t i)
    {
        if (m_running[i])
            return true;
        if (!m_workers[i].Create([this, i](plat::ThreadControl& control) { Help(i, control); }))
            return false; // still ending after its idle time, or no thread to be had
        m_running[i] = true;
        m_workers[i].Start();
        return true;
    }

    void Help(uint32_t i, plat::ThreadControl& control)
    {
        for (;;) {
            const int woken = plat::WaitAny({&control.StopEvent(), &m_wake[i]}, kIdleMs);
            std::unique_lock g(m_lock);
            if (woken == 0 || (woken == plat::kWaitTimeout && m_job == nullptr)) {
                m_running[i] = false;
                return;
            }
            if (m_job == nullptr || m_job->joined >= m_job->parts)
                continue; // late: that job is over
            Job& job = *m_job;
            const uint32_t part = job.joined++;
            ++job.active;
            g.unlock();
            job.TakeChunks(part);
            g.lock();
            if (--job.active == 0)
                m_done.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_done; // a job's helpers have left it
    Job* m_job = nullptr;           // the job helpers may join, under m_lock
    std::array<bool, kHelpers> m_running{}; // under m_lock
    std::array<plat::Event, kHelpers> m_wake{plat::Event(plat::Event::kAutoReset), plat::Event(plat::Event::kAutoReset),
                                             plat::Event(plat::Event::kAutoReset)};
    std::array<plat::Worker, kHelpers> m_workers; // last: stopped and joined before the rest goes
};

Crew& TheCrew()
{
    static Crew crew;
    return crew;
}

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

bool ForPictureRanges(uint32_t count, uint64_t pixelsPerItem, const PictureWork& work)
{
    const uint64_t byWork = std::max<uint64_t>(count * pixelsPerItem / kPixelsPerPictureThread, 1);
    const auto n = static_cast<uint32_t>(std::min<uint64_t>({PictureThreads(), byWork, std::max(count, 1u)}));
    if (n <= 1)
        return work(0, count, 0);
    const auto chunk =
        static_cast<uint32_t>(std::clamp<uint64_t>(kPixelsPerPictureChunk / std::max<uint64_t>(pixelsPerItem, 1), 1,
                                                   count));
    Job job{&work, count, chunk, n};
    if (!TheCrew().Run(job))
        job.TakeChunks(0);
    return job.ok.load();
}
