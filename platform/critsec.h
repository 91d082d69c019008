// The library's critical section: a lock of one process that its holder may enter again, with the
// name and source line of the outermost holder kept for trace lines about a busy lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace plat {

class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    // Waits without limit; the holder may enter again and then leaves as often as it entered.
    void Enter(const char* holder = "", int32_t line = -1)
    {
        m_mutex.lock();
        Entered(holder, line);
    }

    // Enters only when no other thread holds the section.
    bool TryEnter(const char* holder = "", int32_t line = -1)
    {
        if (!m_mutex.try_lock())
            return false;
        Entered(holder, line);
        return true;
    }

    // Leaving a section the calling thread does not hold does nothing.
    void Leave()
    {
        if (!IsHeldByCurrentThread())
            return;
        if (--m_depth == 0) {
            m_holder.store("", std::memory_order_relaxed);
            m_line.store(-1, std::memory_order_relaxed);
            m_owner.store(std::thread::id(), std::memory_order_relaxed);
        }
        m_mutex.unlock();
    }

    bool IsHeldByCurrentThread() const
    {
        return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

    // The outermost holder ("" and -1 while the section is free); any thread may ask.
    const char* HolderName() const { return m_holder.load(std::memory_order_relaxed); }
    int32_t HolderLine() const { return m_line.load(std::memory_order_relaxed); }

private:
    void Entered(const char* holder, int32_t line)
    {
        if (m_depth++ == 0) {
            m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
            m_holder.store(holder ? holder : "", std::memory_order_relaxed);
            m_line.store(line, std::memory_order_relaxed);
        }
    }

    std::recursive_mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
    int m_depth = 0; // changed only by the holder
    std::atomic<const char*> m_holder{""};
    std::atomic<int32_t> m_line{-1};
};

} // namespace plat
