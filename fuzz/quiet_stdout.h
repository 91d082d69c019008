// For a target whose code reports on standard output: the fuzzer's terminal stays quiet (a replay,
// which does not call this, shows the reports).
#pragma once

#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // should it fail, the reports go on standing in the fuzzer's output: noisy, not wrong
    if (!std::freopen("/dev/null", "w", stdout))
        std::perror("quiet standard output");
    return 0;
}
