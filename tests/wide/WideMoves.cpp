// Room-geometry moves of the Wide voicing on a steady 1 kHz tone, through its
// LV2 boundary: a `size` step and 1 s ramps of `spread` and `diffuserSize`
// leave no junk beside the tone. The loop taps of a moved layout lie far
// apart in phase; a 50 ms linear crossfade between them and shelves that
// jumped to the new lengths left -24 dB (size step) and -31 dB (spread), and
// diffusers that glided their delays -20 dB. A retuned diffuser chain heard
// before its all-passes have filled leaves their missing echoes as clicks
// (-37 dB with a 0.1 s warm-up).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

#include "tests/support/LilvHost.h"

using namespace ts::test;

namespace {

constexpr double Rate = 48000.0;
constexpr std::size_t Chunk = 480;  // 10 ms: the host's automation step
constexpr std::size_t Frame = 4096;
constexpr std::size_t Hop = 1024;

struct Move {
    const char* symbol;
    double from, to;
    double rampSeconds;  // 0: a step
    double junkBoundDb;
};

// In-place radix-2 FFT (a power-of-two length).
void fft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2.0 * M_PI / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1.0;
            for (std::size_t k = 0; k < len / 2; ++k, wk *= w) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// The worst Blackman-Harris frame of x from `from` on: energy more than
// 100 Hz from the tone re the frame's energy, dB.
double worstJunkDb(const std::vector<float>& x, std::size_t from) {
    std::vector<double> window(Frame);
    for (std::size_t i = 0; i < Frame; ++i) {
        const double p = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(Frame - 1);
        window[i] = 0.35875 - 0.48829 * std::cos(p) + 0.14128 * std::cos(2 * p) - 0.01168 * std::cos(3 * p);
    }
    double worst = -INFINITY;
    std::vector<std::complex<double>> a(Frame);
    for (std::size_t s = from; s + Frame <= x.size(); s += Hop) {
        for (std::size_t i = 0; i < Frame; ++i) a[i] = window[i] * static_cast<double>(x[s + i]);
        fft(a);
        double far = 0.0, total = 0.0;
        for (std::size_t k = 0; k <= Frame / 2; ++k) {
            const double e = std::norm(a[k]);
            total += e;
            if (std::fabs(static_cast<double>(k) * Rate / Frame - 1000.0) > 100.0) far += e;
        }
        worst = std::max(worst, 10.0 * std::log10(far / total));
    }
    return worst;
}

// The 1 kHz tone at 0.25, faded in over 0.1 s (raised cosine): an abrupt
// start excites the whole tail, still -30 dB at the move.
float tone(std::size_t i) {
    const double t = static_cast<double>(i) / Rate;
    const double fade = t < 0.1 ? 0.5 - 0.5 * std::cos(M_PI * t / 0.1) : 1.0;
    return static_cast<float>(0.25 * fade * std::sin(2.0 * M_PI * 1000.0 * t));
}

}  // namespace

// The tone settles for 1.5 s (far from the tail's end, but a steady 1 kHz
// sine at the output), then the control moves, sent every 10 ms as a host
// automates it; junk is measured from 0.1 s before the move to 1 s after its
// end, on both channels.
TEST(WideMoves, GeometryMovesLeaveNoJunkOnASteadyTone) {
    for (const Move m : {Move{"size", 12.0, 20.0, 0.0, -50.0}, Move{"spread", 3.0, 1.0, 1.0, -40.0},
                         Move{"diffuserSize", 1.3, 2.6, 1.0, -40.0}}) {
        const std::size_t settle = 150 * Chunk;
        const std::size_t ramp = static_cast<std::size_t>(std::lround(m.rampSeconds * Rate / Chunk));
        const std::size_t frames = settle + (ramp + 100) * Chunk;
        LilvHost host(Rate);
        ASSERT_TRUE(host.ok());
        host.control("dry") = -60.0f;
        host.control("wet") = 0.0f;
        host.control(m.symbol) = static_cast<float>(m.from);
        host.activate();
        StereoOut out;
        for (std::size_t c = 0; c * Chunk < frames; ++c) {
            const std::size_t at = c * Chunk;
            if (at >= settle) {
                const double k =
                    ramp == 0
                        ? 1.0
                        : std::min(1.0, static_cast<double>((at - settle) / Chunk + 1) / static_cast<double>(ramp));
                host.control(m.symbol) = static_cast<float>(m.from + (m.to - m.from) * k);
            }
            StereoIn in(Chunk);
            for (std::size_t i = 0; i < Chunk; ++i) in.left[i] = in.right[i] = tone(at + i);
            const StereoOut o = host.process(in, 64);
            out.left.insert(out.left.end(), o.left.begin(), o.left.end());
            out.right.insert(out.right.end(), o.right.begin(), o.right.end());
        }
        const std::size_t from = settle - static_cast<std::size_t>(0.1 * Rate);
        for (const std::vector<float>* channel : {&out.left, &out.right})
            EXPECT_LE(worstJunkDb(*channel, from), m.junkBoundDb) << m.symbol << (channel == &out.left ? " L" : " R");
    }
}
