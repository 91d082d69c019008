// Folds a log's repetitions: a line, or a group of up to kMaxPeriod lines, that comes again and
// again (an enabled drawer's polls, a status request every second) is shown once, followed by one
// line that counts the repetitions when something else comes (or on Flush).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace sim {

class LogFolder {
public:
    static constexpr size_t kMaxPeriod = 4;

    // One entry: `key` is what repeats (the line without its time stamp), `line` what is shown.
    // Returns the lines to show now, in order.
    std::vector<std::string> Add(const std::string& key, const std::string& line, uint64_t us);
    // The count of a repetition in progress (nothing when there is none).
    std::vector<std::string> Flush();
    // A repetition is being counted (or entries are held while it is not yet clear whether one is).
    bool Holding() const { return !m_cycle.empty(); }
    // The time of the last entry added.
    uint64_t LastUs() const { return m_lastAddUs; }

private:
    struct Entry {
        std::string key;
        std::string line;
        uint64_t us;
    };
    std::deque<Entry> m_shown;       // the last lines shown (kMaxPeriod of them)
    std::vector<Entry> m_cycle;      // the group being repeated
    size_t m_pos = 0;                // the next expected entry of the group
    size_t m_repeats = 0;            // whole groups swallowed
    std::vector<Entry> m_partial;    // entries of an incomplete group swallowed
    uint64_t m_lastUs = 0;
    uint64_t m_lastAddUs = 0;
};

} // namespace sim
