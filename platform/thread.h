// Workers: the one kind of thread the library runs. Its owner creates it held, stores it, starts it,
// stops it and waits for its end; the owner cannot go while it runs.
//
// Contract:
// - Create makes the thread held at a start latch: the body runs only after Start, so the owner can
//   store the Worker (and anything the body reads) first. Once started, the body always runs (a
//   stop requested meanwhile is for the body to see); a worker stopped or destroyed without Start
//   ends without running its body.
// - Each worker has a manual-reset stop event. RequestStop sets it; the body's Sleep returns early
//   on it, the body watches it in its own waits (StopEvent() as one of WaitAny's events, or
//   StopRequested()), and the waits below the body that cannot be handed it find it through
//   CurrentWorker() (the port's waits, a socket's). Nothing ever kills a thread.
// - One stop policy: Stop requests the stop and waits until the thread has ended, however long that
//   takes; every wait of a body ends on its stop or by a bound, so this ends. While it waits it calls
//   the caller's `eachSlice` (every kStopSliceMs of real time): there the owner lets go of the waits
//   that the stop event cannot reach, such as a wait for the application's answer on this very
//   thread. The destructor stops, so an owner that holds its workers by value is never destroyed
//   while one of them runs (stop them first thing in the owner's destructor: its members go after).
// - Join(ms) only looks for the end with a bound (clock milliseconds, negative = no limit); a
//   thread still running stays owned and is stopped again later.
// - On the worker's own thread (its owner destroyed by its body) a stop cannot wait: it requests the
//   stop and the thread is given up to end by itself (counted by DetachedThreadsRunning). Abandon
//   gives up a thread in the same way; only a body that holds everything it uses by shared_ptr (the
//   port's reader) may be abandoned.
// - The body, and everything it captured, is destroyed on the thread itself when the body returns.
// - A body that throws ends its own worker, not the process: the exception is written to the
//   debugger output and the worker ends as if the body had returned (bodies are still written not
//   to throw: what the body held is not tidied beyond its destructors).
#pragma once

#include "platform/event.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace plat {

// The system's id of the calling thread (gettid).
uint32_t CurrentThreadId();

// Timed waits and sleeps of the calling thread end as close to their time as the system allows,
// rather than up to the default timer slack (50 us) later: for a thread whose pauses lie on the
// path of output, where every late wake adds to each job.
void TightenTimerSlack();

// Threads given up by their owner (abandoned, or their owner gone on them) that still run, their
// code and captures in use: a library must not be unloaded while there are any.
int32_t DetachedThreadsRunning();

// Workers created and not yet ended, in the whole process.
int32_t WorkersRunning();

// What owner and thread share; the body receives it.
class ThreadControl
{
  public:
    Event& StopEvent() { return m_stop; }
    bool StopRequested() { return m_stop.Wait(0); }
    // Sleeps `ms` clock milliseconds; false when the stop event ended the sleep early (or was set).
    bool Sleep(int32_t ms) { return !m_stop.Wait(ms); }
    // Sleeps until the clock reads `endMs`; false when the stop event ended the sleep early.
    bool SleepUntil(uint64_t endMs) { return WaitAnyUntil({&m_stop}, endMs) != 0; }

  private:
    friend class Worker;
    Event m_stop{Event::kManualReset};
    Event m_latch{Event::kManualReset};
    Event m_ended{Event::kManualReset}; // for waits on the clock
    std::mutex m_endLock;               // for waits in real time
    std::condition_variable m_endCv;
    bool m_endFlag = false;
    std::atomic<uint32_t> m_tid{0};
    std::atomic<bool> m_cancelled{false}; // stopped before it was started
    std::atomic<int> m_detached{0};       // 0 owned, 1 given up by its owner (counted), 2 ended
};

// The control of the worker the calling thread runs, or null on a thread that is no worker.
ThreadControl* CurrentWorker();
// Pauses `ms`; on a worker the pause ends early when its stop is asked. True when it ended so.
bool PauseUnlessStopped(int32_t ms);

class Worker
{
  public:
    using Body = std::function<void(ThreadControl&)>;
    using Slice = std::function<void()>;

    // Real time between the looks of a stop (and the calls of its `eachSlice`).
    static constexpr int32_t kStopSliceMs = 10;

    Worker() = default;
    // Stops (no slice action): waits until the thread has ended.
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Creates the thread held at its latch. False when a thread of this worker still runs or none
    // could be created.
    bool Create(Body body);
    // Releases the latch (the body begins).
    void Start();
    void RequestStop();
    // Requests the stop and waits until the thread has ended (see above); true once it has ended
    // (or none was created), false only on the worker's own thread.
    bool Stop(const Slice& eachSlice = {});
    // True when the thread has ended (or none was created); false when it still ran after `ms`.
    // A thread never started is released with its stop requested, so that it ends without its body.
    bool Join(int32_t ms);
    // Gives up the thread with its stop requested (see above).
    void Abandon();

    // Created and not yet ended.
    bool Running() const;
    // The thread's system id; 0 before it first ran.
    uint32_t Id() const;
    // The shared control, e.g. for the stop event (null before Create).
    std::shared_ptr<ThreadControl> Control() const;

  private:
    std::shared_ptr<ThreadControl> Current() const;
    // Lets a thread never started go without its body.
    static void Uncork(ThreadControl& control);
    // Joins the std::thread of `control` once it has ended, or gives it up.
    void Finish(const std::shared_ptr<ThreadControl>& control, bool giveUp);

    mutable std::mutex m_lock; // m_control, m_thread
    std::shared_ptr<ThreadControl> m_control;
    std::thread m_thread;
};

} // namespace plat
