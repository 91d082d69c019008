// Percentiles of latency samples for the benchmark counters.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// The q-quantile (0..1) of nanosecond samples, in microseconds; 0 without samples. Reorders `v`.
inline double Percentile(std::vector<int64_t>& v, double q)
{
    if (v.empty())
        return 0;
    const size_t k = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return static_cast<double>(v[k]) / 1000.0;
}
