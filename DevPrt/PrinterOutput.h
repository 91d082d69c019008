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

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class CPrinterOutput {
public:
    CPrinterOutput();

    // ---- the queue
    CPrintDataList m_readySendList;  // jobs waiting for the asynchronous send
    CPrintDataList m_waitStatusList; // written, completion pending
    CPrintDataList m_doneStatusList; // completed since m_readySendList last ran empty
    std::shared_ptr<plat::Event> m_myHAsyncEvent; // wakes AsyncSend
    // An output clear's hand-over: a new generation drops every job taken before it; AsyncSend
    // acknowledges it once it dropped its own.
    std::mutex m_clearLock; // generation and the requeueing of taken jobs; before m_deferredEventLock and the list locks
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
