// Worker threads that their owner creates held, stores, starts, stops and joins with a bound.
//
// Contract:
// - Create makes the thread held at a start latch: the body runs only after Start, so the owner can
//   store the Thread (and anything the body reads) first. Once started, the body always runs (a
//   stop requested meanwhile is for the body to see); a thread joined or destroyed without Start
//   ends without running its body.
// - Each thread has a manual-reset stop event. RequestStop sets it; the body's Sleep returns early
//   on it, and the body watches it in its own waits (StopEvent() as one of WaitAny's events) and by
//   StopRequested(). Nothing ever kills a thread.
// - Join waits up to a bound (clock milliseconds, negative = no limit; under a ManualClock only the
//   test's Advance ends it). A thread that overruns it is detached and left to end by itself (it is
//   counted by DetachedThreadsRunning until it ends); Join answers false and may be called again
//   later. A thread that joins itself (its owner destroyed on it) is detached at once.
// - The body, and everything it captured, is destroyed on the thread itself when the body returns.
//   Share a context with the thread by capturing a shared_ptr: the context then lives until the
//   later of owner and thread lets go, so a thread that outlives its owner never touches freed
//   memory. The ThreadControl the body receives lives as long as the thread too.
// - The body must not throw.
#pragma once

#include "platform/event.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace plat {

// The system's id of the calling thread (gettid).
uint32_t CurrentThreadId();

// Threads that overran their owner's bounded join and still run, their code and captures in use: a
// library must not be unloaded while there are any.
int32_t DetachedThreadsRunning();

// What owner and thread share; the body receives it.
class ThreadControl
{
  public:
    Event& StopEvent() { return m_stop; }
    bool StopRequested() { return m_stop.Wait(0); }
    // Sleeps `ms` clock milliseconds; false when the stop event ended the sleep early (or was set).
    bool Sleep(int32_t ms) { return !m_stop.Wait(ms); }

  private:
    friend class Thread;
    Event m_stop{Event::kManualReset};
    Event m_latch{Event::kManualReset};
    Event m_ended{Event::kManualReset};
    std::atomic<uint32_t> m_tid{0};
    std::atomic<bool> m_cancelled{false}; // joined before it was started
    std::atomic<int> m_detached{0};       // 0 owned, 1 given up on by its owner (counted), 2 ended
};

class Thread
{
  public:
    using Body = std::function<void(ThreadControl&)>;

    // The bound the destructor joins with when the owner did not join.
    static constexpr int32_t kDestroyJoinMs = 5000;

    Thread() = default;
    // Requests stop and joins with kDestroyJoinMs (not at all when an earlier Join gave up on it).
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Creates the thread held at its latch. False when a thread of this object is still running or
    // none could be created.
    bool Create(Body body);
    // Releases the latch (the body begins).
    void Start();
    void RequestStop();
    // True when the thread has ended (or none was created); false when it still ran after `ms`.
    // Releases a thread never started, with its stop requested, so that it ends without its body.
    bool Join(int32_t ms);

    // Created and not yet ended.
    bool Running() const;
    // The thread's system id; 0 before it first ran.
    uint32_t Id() const;
    // The shared control, e.g. for the stop event (null before Create).
    std::shared_ptr<ThreadControl> Control() const { return m_control; }

  private:
    std::shared_ptr<ThreadControl> m_control;
    std::thread m_thread;
};

} // namespace plat
