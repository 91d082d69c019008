// A rule of a fuzz target that does not hold: the target says which and aborts, so that the fuzzer
// keeps the input and its replay fails.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzzcheck {

inline void Check(bool ok, const char* what = "a rule of the target")
{
    if (!ok) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

} // namespace fuzzcheck
