// Waiting in tests for something another thread does, never without a bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace krvtest {

// Polls `done` every millisecond until it holds or `limit` has passed; its last answer.
template <class Done>
bool WaitUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A test's background loop (a load generator, a clock driver) paces itself by waiting for the stop
// with a bound: Pause(d) returns false at once when Stop was called, else after d.
class StopSignal {
public:
    void Stop()
    {
        {
            std::lock_guard g(m_lock);
            m_stopped = true;
        }
        m_cv.notify_all();
    }
    bool Stopped()
    {
        std::lock_guard g(m_lock);
        return m_stopped;
    }
    // True when `pause` passed without a stop.
    bool Pause(std::chrono::milliseconds pause)
    {
        std::unique_lock g(m_lock);
        return !m_cv.wait_for(g, pause, [this] { return m_stopped; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_stopped = false;
};

} // namespace krvtest
