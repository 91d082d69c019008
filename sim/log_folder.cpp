/*
 * Passes log lines through until an entry's key equals one among the last few shown, then swallows
 * entries for as long as they follow that cycle. Add does the matching; Flush ends a cycle with a
 * count line and any half-finished group. A log's owner has to call Flush at the end, or the last
 * repetitions stay unreported.
 */
#include "sim/log_folder.h"

#include <cstdio>

namespace sim {

std::vector<std::string> LogFolder::Flush()
{
    std::vector<std::string> out;
    if (!m_cycle.empty() && m_repeats > 0) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "             ... %s %zu more time%s (until %.6f)",
                      m_cycle.size() == 1 ? "the line above" : (std::to_string(m_cycle.size()) + " lines above").c_str(),
                      m_repeats, m_repeats == 1 ? "" : "s", static_cast<double>(m_lastUs) / 1e6);
        out.push_back(buf);
    }
    // These entries belong to no counted group, so they are shown after the count: A B A B A X
    // gives A, B, the count of 1, A, X.
    for (const Entry& e : m_partial) {
        out.push_back(e.line);
        m_shown.push_back(e);
    }
    while (m_shown.size() > kMaxPeriod)
        m_shown.pop_front();
    m_cycle.clear();
    m_partial.clear();
    m_pos = 0;
    m_repeats = 0;
    return out;
}

std::vector<std::string> LogFolder::Add(const std::string& key, const std::string& line, uint64_t us)
{
    m_lastAddUs = us;
    if (!m_cycle.empty()) {
        if (m_cycle[m_pos].key == key) {
            m_partial.push_back({key, line, us});
            if (++m_pos == m_cycle.size()) {
                m_pos = 0;
                ++m_repeats;
                m_partial.clear();
                m_lastUs = us;
            }
            return {};
        }
        std::vector<std::string> out = Flush();
        // Flush emptied m_cycle, so this call searches the history afresh and cannot come back
        // here.
        std::vector<std::string> more = Add(key, line, us);
        out.insert(out.end(), more.begin(), more.end());
        return out;
    }
    // a new repetition: the entry equals the one `period` back, and the group before it is whole
    for (size_t period = 1; period <= kMaxPeriod && period <= m_shown.size(); ++period) {
        if (m_shown[m_shown.size() - period].key != key)
            continue;
        m_cycle.assign(m_shown.end() - static_cast<std::ptrdiff_t>(period), m_shown.end());
        m_pos = 0;
        m_repeats = 0;
        m_partial.clear();
        // m_cycle[0] now has this key, so the call takes the matching branch and swallows the
        // entry.
        return Add(key, line, us);
    }
    m_shown.push_back({key, line, us});
    if (m_shown.size() > kMaxPeriod)
        m_shown.pop_front();
    return {line};
}

} // namespace sim
