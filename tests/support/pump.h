// Pumping the test thread's message queue (the control objects deliver their events on it).
#pragma once

#include "platform/msgqueue.h"

#include <poll.h>

#include <chrono>
#include <functional>

namespace krvtest {

// Dispatches the test thread's messages until `done` holds; false after `limit` without it.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        plat::Msg msg;
        while (plat::PeekMessage(&msg, {}, plat::Peek::Remove))
            plat::DispatchMessage(msg);
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        pollfd fd{plat::QueueFd(), POLLIN, 0};
        poll(&fd, 1, 5);
    }
}

} // namespace krvtest
