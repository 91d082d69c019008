// The simulator log's folding of repeated lines and groups of lines.
#include <gtest/gtest.h>

#include "sim/log_folder.h"

namespace {

// Every letter is one log line, serving as both its key and its text.
std::vector<std::string> Fold(const std::string& keys)
{
    sim::LogFolder f;
    std::vector<std::string> out;
    uint64_t us = 0;
    for (char k : keys) {
        // Line n is stamped n seconds, which gives the times expected below: the last `a` of
        // `xaaaa` is the fifth line, hence 5.000000.
        us += 1000000;
        const auto lines = f.Add(std::string(1, k), std::string(1, k), us);
        out.insert(out.end(), lines.begin(), lines.end());
    }
    // A count can still grow with the next line, so what is held comes out only here.
    const auto rest = f.Flush();
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

} // namespace

TEST(LogFolder, FoldsRepeatsAndKeepsEverythingElse)
{
    struct Case {
        const char* keys;
        std::vector<std::string> lines;
    } cases[] = {
        {"abc", {"a", "b", "c"}},
        {"xaaaa", {"x", "a", "             ... the line above 3 more times (until 5.000000)"}},
        {"ababab", {"a", "b", "             ... 2 lines above 2 more times (until 6.000000)"}},
        // a group broken half-way: the part held is shown after the count
        {"ababa", {"a", "b", "             ... 2 lines above 1 more time (until 4.000000)", "a"}},
        {"abac", {"a", "b", "a", "c"}},
        {"aaab", {"a", "             ... the line above 2 more times (until 3.000000)", "b"}},
    };
    // In `abac` the second `a` might begin a repeat of `ab`; `c` breaks it before one is complete,
    // so no count appears.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        EXPECT_EQ(Fold(c.keys), c.lines);
    }
}
