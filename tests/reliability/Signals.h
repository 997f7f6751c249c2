// Test signals and measurements shared by the reliability tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tests/reliability/Scenarios.h"

namespace rel {

// TESSARON_RELIABILITY_SCALE in (0, 1]: fraction of the random cases to run
// (the sanitizer stage runs fewer). Counts scaled by it stay at least 1.
inline double reliabilityScale() {
    const char* s = std::getenv("TESSARON_RELIABILITY_SCALE");
    const double v = s ? std::atof(s) : 1.0;
    return v > 0.0 && v <= 1.0 ? v : 1.0;
}
inline int scaled(int count) { return std::max(1, static_cast<int>(std::lround(count * reliabilityScale()))); }

// Full-scale input kinds of the stability grid.
enum class InputKind { Noise, Dc, Square, Impulses, Denormals };

inline const char* inputName(InputKind k) {
    switch (k) {
        case InputKind::Noise: return "noise";
        case InputKind::Dc: return "dc";
        case InputKind::Square: return "square";
        case InputKind::Impulses: return "impulses";
        default: return "denormals";
    }
}
inline std::ostream& operator<<(std::ostream& os, InputKind k) { return os << inputName(k); }

// Sample i of channel c (0 left, 1 right, 2 aux) of an input kind at rateHz:
// white noise at 0 dBFS peak, DC at +1 / -1 / +1, a 0 dBFS square of 110 Hz
// (aux 55 Hz), 0 dBFS impulses every 100 ms, subnormal noise.
inline float inputSample(InputKind k, std::size_t i, int c, double rateHz, Rng& rng) {
    switch (k) {
        case InputKind::Noise: return rng.bipolar();
        case InputKind::Dc: return c == 1 ? -1.0f : 1.0f;
        case InputKind::Square: {
            const double hz = c == 2 ? 55.0 : 110.0;
            const double phase = std::fmod(static_cast<double>(i) * hz / rateHz, 1.0);
            return (phase < 0.5) == (c != 1) ? 1.0f : -1.0f;
        }
        case InputKind::Impulses: {
            const std::size_t period = static_cast<std::size_t>(rateHz * 0.1);
            return i % period == static_cast<std::size_t>(c) * 7 ? 1.0f : 0.0f;
        }
        default: return rng.bipolar() * 1.0e-38f;  // below FLT_MIN: subnormal
    }
}

inline bool allFinite(const float* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(x[i])) return false;
    return true;
}

inline float peakOf(const float* x, std::size_t n) {
    float p = 0.0f;
    for (std::size_t i = 0; i < n; ++i) p = std::max(p, std::fabs(x[i]));
    return p;
}

inline double toDb(double linear) { return 20.0 * std::log10(std::max(linear, 1e-30)); }

// Bitwise equality of two float sequences; index of the first difference, or
// -1 when equal (NaN payloads included).
inline long firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return static_cast<long>(i);
    return -1;
}

}  // namespace rel
