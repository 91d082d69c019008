// CPrinterOutput: the printer's output queue and the life of the threads that work it. It owns the
// three send lists (ready, waiting for completion, done), the asynchronous send's wake event, the
// clear generation with its lock, and the three threads (AsyncSend, DeviceTimer, watchdog) with the
// events they wait on and what they have done so far. What the threads do with the port, the status
// and the events stays the printer's (DevPrt/PrtThreads.cpp); this unit holds what they share.
//
// Locks: m_clearLock comes before the printer's m_deferredEventLock and the list locks (each list has
// its own, taken for one step). Jobs move between the lists under m_clearLock whenever an output clear
// could meet them, so that no job queued before a clear is written after it. The events are made with
// the component and live as long as the printer; the printer stops its threads before it goes.
#pragma once

#include "DevPrt/PrintData.h"
#include "platform/event.h"
#include "platform/thread.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CPrinterOutput {
public:
    CPrinterOutput();

    // ---- the queue's operations
    // Wakes AsyncSend: false when there is no wake event.
    bool Wake();
    // Takes the next ready job and the clear generation it belongs to: false when none is ready.
    bool TakeNext(CPrintData& job, uint32_t& generation);
    // Requeues jobs at the front of the ready list, in their order, unless a clear came after
    // `generation`: false when they were dropped.
    bool Requeue(uint32_t generation, std::vector<CPrintData> jobs);
    // The jobs completed and written so far (a slip document) go back in front, in their order, unless
    // a clear came after `generation`; the completed ones lose their ids (they are not reported twice).
    bool RequeueDocument(uint32_t generation);
    // True when an output clear came after `generation`.
    bool ClearedSince(uint32_t generation) const { return m_clearGeneration.load() != generation; }
    // A job written: it waits for its completion, unless a clear came after `generation`.
    void Written(uint32_t generation, CPrintData job);
    // Completes the oldest written job: it moves to the done list and `complete(job)` runs in the same
    // step (under m_clearLock); nothing when no job waits.
    template <class Complete> void CompleteOldest(Complete&& complete)
    {
        std::lock_guard clear(m_clearLock);
        CPrintData done;
        if (m_waitStatusList.PopFront(done)) {
            complete(done);
            m_doneStatusList.PushBack(std::move(done));
        }
    }
    // The application's answer for the jobs of a pass taken in `generation`. `retry`: the written jobs
    // whose completion is open (without the oldest when `dropOldest`) and then `job`, when given, go
    // back in front, unless a clear came meanwhile; otherwise every queued and written job goes.
    void Answer(uint32_t generation, bool retry, CPrintData* job, bool dropOldest);
    // Drops the written and the queued jobs (an answer other than retry).
    void DropQueued();
    // Drops the jobs of every list.
    void DropAll();
    // Begins an output clear: a new generation, `also()` and every list emptied in one step under
    // m_clearLock. The new generation.
    template <class Also> uint32_t BeginClear(Also&& also)
    {
        std::lock_guard clear(m_clearLock);
        const uint32_t generation = ++m_clearGeneration;
        also();
        m_readySendList.Clear();
        m_waitStatusList.Clear();
        m_doneStatusList.Clear();
        return generation;
    }
    // Marks the current clear generation as acknowledged (AsyncSend holds no job taken before it).
    void AcknowledgeClear();
    // Waits until AsyncSend has acknowledged `generation` or no longer runs, at most `boundMs` on the
    // platform clock: true when it has (or does not run).
    bool WaitAcknowledged(uint32_t generation, int32_t boundMs);

    // ---- the threads' life
    struct ThreadsAlive {
        bool asyncSend = false, deviceTimer = false, watchdog = false;
    };
    ThreadsAlive Alive() const;
    // True while a thread of an earlier start still runs.
    bool AnyRunning() const;
    // Makes an event that is missing (let go by a test) again and resets the stale signals of an
    // earlier run.
    void PrepareEvents();
    // Tells every thread to stop: their flags off, their stop requested.
    void RequestStop();
    // The threads in the order they are stopped: DeviceTimer, AsyncSend, watchdog.
    std::array<plat::Worker*, 3> Workers() { return {&m_myHTimer, &m_myHAsync, &m_hWatchDogThread}; }

    // ---- the queue
    CPrintDataList m_readySendList;  // jobs waiting for the asynchronous send
    CPrintDataList m_waitStatusList; // written, completion pending
    CPrintDataList m_doneStatusList; // completed since m_readySendList last ran empty
    std::shared_ptr<plat::Event> m_myHAsyncEvent; // wakes AsyncSend
    // An output clear's hand-over: a new generation drops every job taken before it; AsyncSend
    // acknowledges it once it dropped its own. m_clearLock guards the generation and the requeueing of
    // taken jobs; it comes before m_deferredEventLock and the list locks.
    std::mutex m_clearLock;
    std::atomic<uint32_t> m_clearGeneration{0};
    std::atomic<uint32_t> m_clearAcknowledged{0};
    plat::Event m_clearAckEvent{plat::Event::kAutoReset}; // AsyncSend acknowledged a clear

    // ---- the threads
    plat::Worker m_myHAsync;
    plat::Worker m_myHTimer;
    plat::Worker m_hWatchDogThread;
    std::atomic<int32_t> m_myAsyncSndAct{0}; // AsyncSend may run
    std::atomic<int32_t> TimerFlag{0};       // DeviceTimer may run
    std::shared_ptr<plat::Event> m_AsyncThreadExitedEvent;
    std::shared_ptr<plat::Event> m_WatchDogEnableEvent;
    std::shared_ptr<plat::Event> m_WatchDogDisableEvent;
    std::shared_ptr<plat::Event> m_WatchDogRetryEvent; // the application's answers to a hang
    std::shared_ptr<plat::Event> m_WatchDogClearEvent;
    std::shared_ptr<plat::Event> m_CommHangEvent;
    // What the threads have done, for tests and the trace: steps of DeviceTimer's 250 ms sleep begun,
    // the watchdog's 100 ms passes, whether AsyncSend and DeviceTimer run.
    std::atomic<uint32_t> m_timerSteps{0};
    std::atomic<bool> m_timerInStep{false};
    std::atomic<uint64_t> m_timerStepEnd{0}; // clock time the current step ends
    std::atomic<uint32_t> m_watchdogPasses{0};
    std::atomic<bool> m_watchdogInPass{false};
    std::atomic<uint64_t> m_watchdogPassEnd{0};
    std::atomic<int32_t> m_myAsyncRunning{0};
    std::atomic<int32_t> m_myTimerRunning{0};
};
