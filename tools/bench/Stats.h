// Order statistics of per-round figures.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

// The q-quantile (0 <= q <= 1) with linear interpolation between the two
// nearest order statistics; 0 for an empty sample.
inline double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const double pos = q * static_cast<double>(v.size() - 1);
    const auto lo = static_cast<std::size_t>(pos);
    const std::size_t hi = std::min(lo + 1, v.size() - 1);
    const double frac = pos - static_cast<double>(lo);
    return v[lo] + (v[hi] - v[lo]) * frac;
}

inline double median(const std::vector<double>& v) { return quantile(v, 0.5); }

}  // namespace bench
