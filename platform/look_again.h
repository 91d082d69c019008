// A file that is judged by a look (fstatat, without following a link) and then opened is used only
// when the open found the file looked at. A file renamed into its place between the two is not a
// reason to refuse: a rename over the file is how the store's writers replace the store (and how an
// install replaces a library), so the look and the open are simply made again, within a bound, until
// the open finds what the look judged. The same pause and bound serve a writer that waits for the
// store's lock, which another process holds for as long as one write takes.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

namespace plat {

// How long a look and an open go on while the file keeps being replaced between them (a writer
// of the store waits as long for the lock).
inline constexpr std::chrono::seconds kLookAgainBound{10};

// The tries of one look and open (or one wait for a lock): the first at once, each later one after a
// pause of 500 µs, until the bound has passed. Real time: the other side is another process.
class Tries
{
  public:
    explicit Tries(std::chrono::milliseconds bound = kLookAgainBound)
        : m_end(std::chrono::steady_clock::now() + bound)
    {
    }
    // Pauses before the next try; false (at once) when the bound has passed.
    bool Again();

  private:
    std::chrono::steady_clock::time_point m_end;
};

namespace detail {

// For tests: a step run between every look at a file and its open (the store, a library, a folder
// of a walked path), with the file's path; null (the default) for none. A test puts there what
// another process would have raced to put, so that the race is certain.
using BetweenLookAndOpenStep = void (*)(const std::string& path);
void SetBetweenLookAndOpen(BetweenLookAndOpenStep step);

extern std::atomic<BetweenLookAndOpenStep> g_betweenLookAndOpen;

} // namespace detail

// Runs the tests' step (detail::SetBetweenLookAndOpen) for `path`; nothing else.
inline void BetweenLookAndOpen(const std::string& path)
{
    if (const detail::BetweenLookAndOpenStep step = detail::g_betweenLookAndOpen.load(std::memory_order_relaxed))
        step(path);
}

} // namespace plat
