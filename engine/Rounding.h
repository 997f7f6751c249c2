// Float-to-count conversions named by their rounding. Negative values and
// NaN give 0; values beyond the u64 range saturate, so a nonsensical rate
// leads to a refused allocation rather than undefined behaviour.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

inline constexpr float CountLimit = 1.8446744e19f;  // 2^64

inline std::uint64_t truncCount(float x) {
    if (!(x > 0.0f)) return 0;
    if (x >= CountLimit) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

inline std::uint64_t roundCount(float x) { return truncCount(std::round(x)); }  // halves away from 0
inline std::uint64_t ceilCount(float x) { return truncCount(std::ceil(x)); }

inline std::uint64_t roundUp16(std::uint64_t n) { return (n + 15) / 16 * 16; }
