// A platform clock whose sleeps pass at once: waits of minutes run in no time, and a hook sees each
// step (to end a condition after so many clock milliseconds). Install it with plat::ScopedClock.
#pragma once

#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace krvtest {

class JumpClock final : public plat::Clock {
public:
    uint64_t NowMs() override { return m_now.load(); }
    std::chrono::nanoseconds RealSlice(uint64_t ms) override
    {
        m_now += ms;
        if (onTick)
            onTick(m_now.load());
        return std::chrono::nanoseconds(0);
    }
    std::function<void(uint64_t)> onTick;

private:
    std::atomic<uint64_t> m_now{1000};
};

} // namespace krvtest
