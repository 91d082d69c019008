/*
 * Paces repeated tries against a steady-clock deadline; the deadline is tested before the pause,
 * so the last try can begin slightly after the bound has passed.
 */
#include "platform/look_again.h"

#include <thread>

namespace plat {

namespace {

constexpr std::chrono::microseconds kPause(500);

} // namespace

bool Tries::Again()
{
    if (std::chrono::steady_clock::now() >= m_end)
        return false;
    std::this_thread::sleep_for(kPause);
    return true;
}

namespace detail {

std::atomic<BetweenLookAndOpenStep> g_betweenLookAndOpen{nullptr};

void SetBetweenLookAndOpen(BetweenLookAndOpenStep step)
{
    g_betweenLookAndOpen.store(step, std::memory_order_relaxed);
}

} // namespace detail

} // namespace plat
