#include "platform/thread.h"

#include <system_error>
#include <unistd.h>

namespace plat {

namespace {
std::atomic<int32_t> g_detachedRunning{0};
} // namespace

uint32_t CurrentThreadId()
{
    return static_cast<uint32_t>(gettid());
}

int32_t DetachedThreadsRunning()
{
    return g_detachedRunning.load();
}

Thread::~Thread()
{
    RequestStop();
    Join(m_thread.joinable() ? kDestroyJoinMs : 0); // a thread already given up on is not waited for again
}

bool Thread::Create(Body body)
{
    if (Running())
        return false;
    if (m_thread.joinable())
        m_thread.join(); // ended, never joined
    auto control = std::make_shared<ThreadControl>();
    try {
        m_thread = std::thread([control, body = std::move(body)]() mutable {
            control->m_tid.store(CurrentThreadId(), std::memory_order_release);
            control->m_latch.Wait(kWaitForever);
            if (!control->m_cancelled.load(std::memory_order_acquire))
                body(*control);
            body = nullptr; // the captures go here, on this thread
            if (control->m_detached.exchange(2) == 1)
                g_detachedRunning.fetch_sub(1);
            control->m_ended.Set();
        });
    } catch (const std::system_error&) {
        return false;
    }
    m_control = std::move(control);
    return true;
}

void Thread::Start()
{
    if (m_control)
        m_control->m_latch.Set();
}

void Thread::RequestStop()
{
    if (m_control)
        m_control->m_stop.Set();
}

bool Thread::Join(int32_t ms)
{
    if (!m_control)
        return true;
    if (!m_control->m_latch.Wait(0)) { // never started: let it end without its body
        m_control->m_cancelled.store(true, std::memory_order_release);
        m_control->m_stop.Set();
        m_control->m_latch.Set();
    }
    const bool self = Id() != 0 && Id() == CurrentThreadId(); // the owner goes on its own thread
    if (self || !m_control->m_ended.Wait(ms)) {
        int owned = 0;
        if (m_control->m_detached.compare_exchange_strong(owned, 1))
            g_detachedRunning.fetch_add(1);
        if (m_thread.joinable())
            m_thread.detach(); // it keeps its control and captures until it ends
        return false;
    }
    if (m_thread.joinable())
        m_thread.join();
    return true;
}

bool Thread::Running() const
{
    return m_control && !m_control->m_ended.Wait(0);
}

uint32_t Thread::Id() const
{
    return m_control ? m_control->m_tid.load(std::memory_order_acquire) : 0;
}

} // namespace plat
