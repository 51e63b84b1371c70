#pragma once
#include <algorithm>
#include <cstddef>
#include <vector>

namespace tandril::test {

// The median and the 99th percentile of latency samples, in the samples' unit; zeros for none.
struct Percentiles {
    double p50 = 0;
    double p99 = 0;
};

inline Percentiles percentiles(std::vector<double> samples) {
    if (samples.empty()) return {};
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) {
        return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * static_cast<double>(samples.size())))];
    };
    return {at(0.50), at(0.99)};
}

}  // namespace tandril::test
