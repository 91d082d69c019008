// Waiting in tests for something another thread does, never without a bound.
#pragma once

#include <chrono>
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

} // namespace krvtest
