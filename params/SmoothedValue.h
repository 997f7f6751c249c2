// One-pole glide of a parameter towards its target.
#pragma once

#include <cmath>

//   sampleRate   Hz at which step() is called: the audio rate for per-sample
//                smoothers, the rate / 16 for block-rate ones
//   timeMs       smoothing time constant, milliseconds
//   coefficient  pole: exp(-1000 / (sampleRate * timeMs)), 0 when timeMs <= 0
//   target       value to glide to (written by the setters)
//   current      value in force
struct SmoothedValue {
    float sampleRate = 48000.0f;
    float timeMs = 0.0f;
    float coefficient = 0.0f;
    float target = 0.0f;
    float current = 0.0f;

    void setSampleRate(float rateHz) {
        sampleRate = rateHz;
        updateCoefficient();
    }

    void setTime(float ms) {
        timeMs = ms;
        updateCoefficient();
    }

    // Ends exactly on the target: when the next value no longer moves in
    // single precision, or when the distance has fallen below 1e-7.
    float step() {
        const float d = current - target;
        const float n = std::fma(d, coefficient, target);
        current = (n == current || std::fabs(d) < 1e-7f) ? target : n;
        return current;
    }

    void snap() { current = target; }
    bool settled() const { return current == target; }

private:
    // 999.99994 is 1 / 0.001 in single precision.
    void updateCoefficient() { coefficient = timeMs > 0.0f ? std::exp(-999.99994f / (sampleRate * timeMs)) : 0.0f; }
};
