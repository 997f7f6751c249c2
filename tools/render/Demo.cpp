#include "Demo.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>

namespace render {

namespace {

constexpr double TwoPi = 6.283185307179586;
constexpr double PhraseSeconds = 8.0;
constexpr double PeakLin = 0.5;  // -6 dBFS

class Phrase {
public:
    explicit Phrase(int rateHz) : rate_(rateHz), out_(static_cast<std::size_t>(PhraseSeconds * rateHz), 0.0) {}

    // Kick: a sine gliding from 150 Hz down to 50 Hz (40 ms time constant)
    // under a 180 ms amplitude decay.
    void kick(double atSeconds) {
        double phaseTurns = 0.0;
        each(atSeconds, 0.6, [&](double t) {
            phaseTurns += (50.0 + 100.0 * std::exp(-t / 0.04)) / rate_;
            return std::sin(TwoPi * phaseTurns) * std::exp(-t / 0.18);
        });
    }

    // Snare: white noise (80 ms decay) over a 190 Hz body (50 ms decay).
    void snare(double atSeconds) {
        each(atSeconds, 0.4, [&](double t) {
            return 0.6 * noise() * std::exp(-t / 0.08) + 0.4 * std::sin(TwoPi * 190.0 * t) * std::exp(-t / 0.05);
        });
    }

    // Hat: first difference of white noise (a crude high-pass), 20 ms decay.
    void hat(double atSeconds) {
        double previous = 0.0;
        each(atSeconds, 0.15, [&](double t) {
            const double n = noise();
            const double v = (n - previous) * 0.35 * std::exp(-t / 0.02);
            previous = n;
            return v;
        });
    }

    // Plucked string (Karplus-Strong): a noise burst one period long,
    // recirculated through a two-point average with loop gain 0.996.
    void pluck(double atSeconds, double frequencyHz, double seconds, double level) {
        const auto periodSamples = static_cast<std::size_t>(std::lround(rate_ / frequencyHz));
        std::vector<double> loop(periodSamples);
        for (double& v : loop) v = noise();
        std::size_t pos = 0;
        each(atSeconds, seconds, [&](double t) {
            const std::size_t next = (pos + 1) % periodSamples;
            const double v = loop[pos];
            loop[pos] = 0.996 * 0.5 * (loop[pos] + loop[next]);
            pos = next;
            const double fadeOut = std::min(1.0, (seconds - t) / 0.05);  // no click at the end
            return level * v * fadeOut;
        });
    }

    // One sample at full phrase level: the sharpest possible transient.
    void click(double atSeconds) { out_[index(atSeconds)] += 1.0; }

    std::vector<float> finish() {
        double peak = 0.0;
        for (double v : out_) peak = std::max(peak, std::fabs(v));
        std::vector<float> result(out_.size());
        for (std::size_t i = 0; i < out_.size(); ++i) result[i] = static_cast<float>(out_[i] * (PeakLin / peak));
        return result;
    }

private:
    std::size_t index(double seconds) const { return static_cast<std::size_t>(std::lround(seconds * rate_)); }

    template <class F>
    void each(double atSeconds, double seconds, F f) {
        const std::size_t start = index(atSeconds);
        const std::size_t end = std::min(out_.size(), start + index(seconds));
        for (std::size_t i = start; i < end; ++i) out_[i] += f(static_cast<double>(i - start) / rate_);
    }

    double noise() { return uniform_(rng_); }

    double rate_;
    std::vector<double> out_;
    std::mt19937 rng_{20260101u};
    std::uniform_real_distribution<double> uniform_{-1.0, 1.0};
};

}  // namespace

std::vector<float> demoPhrase(int rateHz) {
    Phrase p(rateHz);
    // Bar of drums, then a pause.
    p.kick(0.0);
    p.hat(0.25);
    p.snare(0.5);
    p.hat(0.75);
    p.kick(1.0);
    p.kick(1.25);
    p.snare(1.5);
    // Three plucked notes (A3, C#4, E4), then a pause.
    p.pluck(2.5, 220.0, 0.8, 0.7);
    p.pluck(3.0, 277.18, 0.8, 0.7);
    p.pluck(3.5, 329.63, 1.2, 0.7);
    // A lone click in silence: the reverb's own impulse response, by ear.
    p.click(5.2);
    // A strummed A major chord, 25 ms between strings.
    const double chordHz[] = {110.0, 164.81, 220.0, 277.18};
    for (int i = 0; i < 4; ++i) p.pluck(6.2 + 0.025 * i, chordHz[i], 1.6, 0.45);
    return p.finish();
}

}  // namespace render
