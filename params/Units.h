// Host units to the units the engine works in, single precision.
#pragma once

#include <cmath>

// -60 dB and below is silence, exactly 0 (not 0.001); otherwise 10^(db/20)
// with ln(10)/20 rounded to single precision.
inline float dbToGain(float db) { return db <= -60.0f ? 0.0f : std::exp(db * 0.115129255f); }

// Frequencies below 1 Hz count as 1 Hz (log2 0).
inline float hzToLog2(float hz) { return hz < 1.0f ? 0.0f : std::log2(hz); }

// Times below 10 ms count as 10 ms; -6.643856 is log2(0.01).
inline float secondsToLog2(float seconds) { return seconds < 0.01f ? -6.643856f : std::log2(seconds); }

// Mode switches: nearest integer, halves away from zero (0.5 -> 1, 1.5 -> 2),
// returned as a float so that any input, infinities included, compares safely.
inline float modeOf(float value) { return std::round(value); }

inline float diffusionToCoefficient(float percent) {
    if (percent < 0.0f) return 0.0f;
    if (percent > 100.0f) return 0.75f;
    return percent * 0.0075f;
}

inline float widthToFraction(float percent) { return percent < 0.0f ? 0.0f : percent * 0.01f; }
