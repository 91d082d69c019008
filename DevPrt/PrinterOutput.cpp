/*
 * Moves print jobs between the ready, waiting and done lists and tracks the threads that work
 * them. TakeNext hands out a job with the current clear generation; passed back to Written,
 * Requeue or Answer, that number lets them keep the job only if no clear has raised it since.
 * After a clear, WaitAcknowledged blocks until AcknowledgeClear has caught up, AsyncSend ends or
 * the time runs out. PrepareEvents readies the events for a new run and RequestStop asks the
 * threads to end it.
 */
#include "DevPrt/PrinterOutput.h"

#include "platform/clock.h"

#include <algorithm>

CPrinterOutput::CPrinterOutput()
{
    // The events of the printer's threads exist as long as the printer: any thread may signal them
    // at any time, and a thread that ends late never waits on a freed one.
    for (auto* e : {&m_myHAsyncEvent, &m_AsyncThreadExitedEvent, &m_WatchDogEnableEvent, &m_WatchDogDisableEvent,
                    &m_CommHangEvent, &m_WatchDogRetryEvent, &m_WatchDogClearEvent})
        *e = std::make_shared<plat::Event>(plat::Event::kAutoReset);
}

// The jobs of a list, taken out in order.
static std::vector<CPrintData> TakeAll(CPrintDataList& list)
{
    std::vector<CPrintData> jobs;
    CPrintData job;
    while (list.PopFront(job))
        jobs.push_back(std::move(job));
    return jobs;
}

bool CPrinterOutput::Wake()
{
    const std::shared_ptr<plat::Event> wake = m_myHAsyncEvent;
    if (!wake)
        return false;
    wake->Set();
    return true;
}

// Job and generation are read under one lock, so no clear fits between them: a clear from 4 to 5
// either empties the list first or finds the job already stamped 4, and Requeue then refuses it.
bool CPrinterOutput::TakeNext(CPrintData& job, uint32_t& generation)
{
    std::lock_guard clear(m_clearLock);
    if (!m_readySendList.PopFront(job))
        return false;
    generation = m_clearGeneration.load();
    return true;
}

bool CPrinterOutput::Requeue(uint32_t generation, std::vector<CPrintData> jobs)
{
    std::lock_guard clear(m_clearLock);
    if (m_clearGeneration.load() != generation)
        return false; // an output clear came after these jobs were taken: they go
    // Pushed last to first: jobs A, B ahead of a queued C go in as B, then A, giving A, B, C.
    for (auto it = jobs.rbegin(); it != jobs.rend(); ++it)
        m_readySendList.PushFront(std::move(*it));
    return true;
}

bool CPrinterOutput::RequeueDocument(uint32_t generation)
{
    // Done jobs were written before the waiting ones, so they are taken first. Both lists are
    // emptied even if Requeue then refuses the jobs.
    std::vector<CPrintData> jobs = TakeAll(m_doneStatusList);
    for (CPrintData& job : jobs)
        job.SetId(0);
    std::vector<CPrintData> waiting = TakeAll(m_waitStatusList);
    for (CPrintData& job : waiting)
        jobs.push_back(std::move(job));
    return Requeue(generation, std::move(jobs));
}

void CPrinterOutput::Written(uint32_t generation, CPrintData job)
{
    std::lock_guard clear(m_clearLock);
    if (m_clearGeneration.load() == generation)
        m_waitStatusList.PushBack(std::move(job));
}

void CPrinterOutput::Answer(uint32_t generation, bool retry, CPrintData* job, bool dropOldest)
{
    std::lock_guard clear(m_clearLock);
    if (!retry) {
        m_waitStatusList.Clear();
        m_readySendList.Clear();
    } else if (m_clearGeneration.load() == generation) {
        // Back in front, in their order: the jobs written whose completion is open, then this one.
        // Jobs already reported complete are not printed again.
        if (dropOldest)
            m_waitStatusList.DropFront();
        // With W1, W2 waiting, J given and R ready, J goes in first, then W2 and W1, giving W1,
        // W2, J, R; dropOldest leaves out W1.
        if (job)
            m_readySendList.PushFront(std::move(*job));
        std::vector<CPrintData> waiting = TakeAll(m_waitStatusList);
        for (auto it = waiting.rbegin(); it != waiting.rend(); ++it)
            m_readySendList.PushFront(std::move(*it));
    }
}

void CPrinterOutput::DropQueued()
{
    std::lock_guard clear(m_clearLock);
    m_waitStatusList.Clear();
    m_readySendList.Clear();
}

void CPrinterOutput::DropAll()
{
    std::lock_guard clear(m_clearLock);
    m_readySendList.Clear();
    m_waitStatusList.Clear();
    m_doneStatusList.Clear();
}

void CPrinterOutput::AcknowledgeClear()
{
    const uint32_t generation = m_clearGeneration.load();
    if (m_clearAcknowledged.exchange(generation) != generation)
        m_clearAckEvent.Set();
}

bool CPrinterOutput::WaitAcknowledged(uint32_t generation, int32_t boundMs)
{
    plat::Clock& clock = plat::GetClock();
    const uint64_t end = clock.NowMs() + static_cast<uint64_t>(boundMs);
    // The signed difference survives wrap-around: acknowledged 1 against generation 0xFFFFFFFF
    // gives 2, so it is not behind.
    auto behind = [&] { return static_cast<int32_t>(m_clearAcknowledged.load() - generation) < 0; };
    while (m_myAsyncRunning.load() && behind()) {
        const uint64_t now = clock.NowMs();
        // Slices of at most 50 ms let the loop notice that AsyncSend ended without acknowledging;
        // a bound of 120 ms waits about 50, 50 and 20.
        if (now >= end || !m_clearAckEvent.Wait(static_cast<int32_t>(std::min<uint64_t>(end - now, 50))))
            if (clock.NowMs() >= end)
                break;
    }
    return !(m_myAsyncRunning.load() && behind());
}

CPrinterOutput::ThreadsAlive CPrinterOutput::Alive() const
{
    ThreadsAlive alive;
    alive.asyncSend = m_myHAsync.Running();
    alive.deviceTimer = m_myHTimer.Running();
    alive.watchdog = m_hWatchDogThread.Running();
    return alive;
}

bool CPrinterOutput::AnyRunning() const
{
    return m_myHTimer.Running() || m_myHAsync.Running() || m_hWatchDogThread.Running();
}

// The wake event is made if missing but not reset, so a wake already signalled for AsyncSend
// survives into the new run.
void CPrinterOutput::PrepareEvents()
{
    for (auto* e : {&m_myHAsyncEvent, &m_AsyncThreadExitedEvent, &m_WatchDogEnableEvent, &m_WatchDogDisableEvent,
                    &m_CommHangEvent, &m_WatchDogRetryEvent, &m_WatchDogClearEvent})
        if (!*e)
            *e = std::make_shared<plat::Event>(plat::Event::kAutoReset);
    // stale signals of an earlier run
    for (auto* e : {&m_AsyncThreadExitedEvent, &m_WatchDogEnableEvent, &m_WatchDogDisableEvent, &m_CommHangEvent,
                    &m_WatchDogRetryEvent, &m_WatchDogClearEvent})
        (*e)->Reset();
}

void CPrinterOutput::RequestStop()
{
    TimerFlag = 0;
    m_myAsyncSndAct = 0;
    for (plat::Worker* t : Workers())
        t->RequestStop();
}
