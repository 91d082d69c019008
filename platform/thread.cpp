/*
 * Runs each worker as a std::thread that shares a ThreadControl with its owner. The thread stores
 * its id, waits at the latch, runs the body unless it was cancelled and drops the captures; then
 * it signals its end by condition variable for Stop and by event for the other calls. Stop, Join
 * and Abandon copy the control, do their waiting without m_lock and hand the copy to Finish, which
 * joins or detaches under that lock.
 */
#include "platform/thread.h"

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/format.h"

#include <chrono>
#include <exception>
#include <string>
#include <system_error>
#include <sys/prctl.h>
#include <unistd.h>

namespace plat {

namespace {
std::atomic<int32_t> g_detachedRunning{0};
std::atomic<int32_t> g_workersRunning{0};
// Set while the body runs and its captures are destroyed; the control it points to is kept alive
// by the thread's own shared_ptr.
thread_local ThreadControl* t_current = nullptr;

// Runs a worker's body. An exception that leaves it ends this worker, not the process: it is
// written to the debugger output, and the worker ends as if its body had returned.
void RunBody(const Worker::Body& body, ThreadControl& control)
{
    std::string what;
    try {
        body(control);
        return;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "an exception of unknown type";
    }
    OutputDebugText(PrintableFormat("{%9u} worker thread ended by an exception: %s\n", CurrentThreadId(), what));
}
} // namespace

uint32_t CurrentThreadId()
{
    return static_cast<uint32_t>(gettid());
}

void TightenTimerSlack()
{
    constexpr unsigned long kSlackNs = 1000;
    (void)prctl(PR_SET_TIMERSLACK, kSlackNs, 0UL, 0UL, 0UL); // without it waits keep the default slack
}

int32_t DetachedThreadsRunning()
{
    return g_detachedRunning.load();
}

int32_t WorkersRunning()
{
    return g_workersRunning.load();
}

ThreadControl* CurrentWorker()
{
    return t_current;
}

bool PauseUnlessStopped(int32_t ms)
{
    if (ThreadControl* worker = CurrentWorker())
        return worker->StopEvent().Wait(ms);
    SleepMs(static_cast<uint32_t>(ms));
    return false;
}

Worker::~Worker()
{
    // Leaves m_thread joined or detached; destroying a joinable std::thread would end the process.
    Stop();
}

bool Worker::Create(Body body)
{
    std::lock_guard g(m_lock);
    if (m_control && !m_control->m_ended.Wait(0))
        return false;
    if (m_thread.joinable())
        m_thread.join(); // ended, never joined
    auto control = std::make_shared<ThreadControl>();
    g_workersRunning.fetch_add(1);
    try {
        m_thread = std::thread([control, body = std::move(body)]() mutable {
            // Stored before the latch wait, so that Id() can answer for a thread that is still
            // held.
            control->m_tid.store(CurrentThreadId(), std::memory_order_release);
            control->m_latch.Wait(kWaitForever);
            t_current = control.get();
            if (!control->m_cancelled.load(std::memory_order_acquire))
                RunBody(body, *control);
            // Done while t_current is still set and the thread still counted, so a captured
            // object's destructor can find the stop event through CurrentWorker().
            body = nullptr; // the captures go here, on this thread
            t_current = nullptr;
            // Pairs with the 0 to 1 exchange in Finish. If the owner gave up first, this reads 1
            // and takes its count off; if the thread comes first, the state is 2, the owner's
            // exchange fails and nothing is counted.
            if (control->m_detached.exchange(2) == 1)
                g_detachedRunning.fetch_sub(1);
            g_workersRunning.fetch_sub(1);
            {
                std::lock_guard e(control->m_endLock);
                control->m_endFlag = true;
            }
            control->m_endCv.notify_all();
            control->m_ended.Set();
        });
    } catch (const std::system_error&) {
        g_workersRunning.fetch_sub(1);
        return false;
    }
    m_control = std::move(control);
    return true;
}

std::shared_ptr<ThreadControl> Worker::Current() const
{
    // The copy keeps the control alive for the caller even if Finish resets m_control meanwhile.
    std::lock_guard g(m_lock);
    return m_control;
}

void Worker::Start()
{
    if (const auto control = Current())
        control->m_latch.Set();
}

void Worker::RequestStop()
{
    if (const auto control = Current())
        control->m_stop.Set();
}

void Worker::Uncork(ThreadControl& control)
{
    if (control.m_latch.Wait(0))
        return;
    // Must precede the latch: the thread reads m_cancelled once, right after its wait, and would
    // otherwise run the body.
    control.m_cancelled.store(true, std::memory_order_release);
    control.m_stop.Set();
    control.m_latch.Set();
}

void Worker::Finish(const std::shared_ptr<ThreadControl>& control, bool giveUp)
{
    std::lock_guard g(m_lock);
    if (m_control != control || !m_thread.joinable())
        return; // finished by another stop, or a new thread since
    if (giveUp) {
        int owned = 0;
        if (control->m_detached.compare_exchange_strong(owned, 1))
            g_detachedRunning.fetch_add(1);
        m_thread.detach(); // it keeps its control and captures until it ends
        m_control.reset();
        return;
    }
    // Short although m_lock is held: callers come here only after the thread has signalled its
    // end, with the body and its captures gone.
    m_thread.join();
}

bool Worker::Stop(const Slice& eachSlice)
{
    const auto control = Current();
    if (!control)
        return true;
    control->m_stop.Set();
    Uncork(*control);
    if (control->m_tid.load(std::memory_order_acquire) == CurrentThreadId()) {
        Finish(control, true); // the owner goes on its own thread: nobody can wait for it
        return false;
    }
    std::unique_lock lock(control->m_endLock);
    for (;;) {
        if (control->m_endFlag)
            break;
        if (eachSlice) {
            // Let go during the slice, so that the thread can set m_endFlag meanwhile; the wait
            // below tests the flag before it sleeps.
            lock.unlock();
            eachSlice();
            lock.lock();
        }
        control->m_endCv.wait_for(lock, std::chrono::milliseconds(kStopSliceMs), [&] { return control->m_endFlag; });
    }
    lock.unlock();
    Finish(control, false);
    return true;
}

bool Worker::Join(int32_t ms)
{
    const auto control = Current();
    if (!control)
        return true;
    // A started thread is not asked to stop here, only waited for.
    Uncork(*control);
    if (control->m_tid.load(std::memory_order_acquire) == CurrentThreadId() || !control->m_ended.Wait(ms))
        return false;
    Finish(control, false);
    return true;
}

void Worker::Abandon()
{
    const auto control = Current();
    if (!control)
        return;
    control->m_stop.Set();
    Uncork(*control);
    // A thread that has already ended is joined instead, and so never counted as detached.
    Finish(control, !control->m_ended.Wait(0));
}

bool Worker::Running() const
{
    const auto control = Current();
    return control && !control->m_ended.Wait(0);
}

uint32_t Worker::Id() const
{
    const auto control = Current();
    return control ? control->m_tid.load(std::memory_order_acquire) : 0;
}

std::shared_ptr<ThreadControl> Worker::Control() const
{
    return Current();
}

} // namespace plat
