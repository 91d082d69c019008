// The thread that owns the hidden window: it makes the window, then sleeps in poll() on its queue's
// descriptor and pumps when woken, so that the events of the benchmarks reach their control object.
#pragma once

#include "core/event_queue.h"
#include "platform/msgqueue.h"

#include <poll.h>

#include <atomic>
#include <thread>

class EventOwner
{
  public:
    EventOwner()
    {
        m_thread = std::thread([this] {
            CreateEventWindow();
            const int fd = plat::QueueFd();
            m_ready = true;
            m_ready.notify_one();
            while (!m_stop.load()) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 100) > 0)
                    MessagePump();
            }
            MessagePump();
            DestroyEventWindow();
        });
        m_ready.wait(false);
    }
    ~EventOwner()
    {
        m_stop = true;
        m_thread.join();
    }
    EventOwner(const EventOwner&) = delete;
    EventOwner& operator=(const EventOwner&) = delete;

  private:
    std::thread m_thread;
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_stop{false};
};
