// Every control moved while sound plays, as a host automates it (one new
// value per cycle): the output stays finite and bounded and has no clicks.
//
// The click detector. The inputs are band-limited noise: 32 sines of random
// phase at random frequencies between 100 and 300 Hz. Everything the plug-in
// does to them is linear filtering (delays, all-passes, one-pole filters, a
// slow vibrato of at most 20 cents) with gains that move slowly, so its output
// stays band-limited to about B = 300 Hz. By Bernstein's inequality a signal
// band-limited to B changes by at most 2 pi B / fs times its peak from one
// sample to the next: 0.039 of the peak at 48 kHz. The delay crossfades add at
// most 2 / fadeLength of the peak per sample (0.008 for the shortest, 256-sample
// diffuser fade). A step above twice Bernstein's bound, 0.079 of the local
// peak (the largest magnitude within about 10 ms, over which the sweeps change
// the level by well under 1 dB), is therefore not the signal's own: a delay
// tap that jumps, or a gain that steps, produces one. A single line out of
// sixteen jumping already gives a step of about a quarter of the peak.
#include "tests/support/LilvHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <ostream>
#include <random>
#include <string>

using namespace ts::test;

namespace {

constexpr double Rate = 48000.0;
constexpr std::uint32_t CycleFrames = 256;
constexpr double BandHz = 300.0;
constexpr double Pi = 3.14159265358979323846;
// Twice Bernstein's bound on the step per sample, as a fraction of the peak.
const float StepFraction = static_cast<float>(2.0 * 2.0 * Pi * BandHz / Rate);
// The detector ignores steps below this: numerical dust, far below hearing.
constexpr float StepFloor = 1e-6f;
// A stable network driven by inputs of peak 0.5 stays far below this even at
// decay 30 s, wet +6 dB and aux +12 dB; a runaway loop grows past it quickly.
constexpr float OutputBound = 100.0f;
constexpr std::size_t PeakWindow = 480;  // 10 ms; the local peak spans 3 windows

std::vector<float> bandLimitedNoise(std::size_t frames, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> freq(100.0, BandHz), phase(0.0, 2.0 * Pi);
    constexpr int Partials = 32;
    std::vector<double> f(Partials), p(Partials);
    for (int k = 0; k < Partials; ++k) {
        f[k] = freq(rng);
        p[k] = phase(rng);
    }
    std::vector<float> s(frames);
    const double fadeIn = 0.05 * Rate;  // raised cosine: no step at the start
    for (std::size_t i = 0; i < frames; ++i) {
        double v = 0.0;
        for (int k = 0; k < Partials; ++k) v += std::sin(2.0 * Pi * f[k] * static_cast<double>(i) / Rate + p[k]);
        v *= 0.5 / std::sqrt(static_cast<double>(Partials)) * 0.5;  // rms about 0.18, peak about 0.5
        if (static_cast<double>(i) < fadeIn) v *= 0.5 - 0.5 * std::cos(Pi * static_cast<double>(i) / fadeIn);
        s[i] = static_cast<float>(std::clamp(v, -0.5, 0.5));
    }
    return s;
}

StereoIn sweepInput(std::size_t frames) {
    StereoIn in(frames);
    in.left = bandLimitedNoise(frames, 1);
    in.right = bandLimitedNoise(frames, 2);
    in.aux = bandLimitedNoise(frames, 3);
    return in;
}

struct ClickReport {
    bool ok = true;
    std::string message;
};

// Checks samples from `from` on for finiteness, the bound and steps above the
// detector's threshold; on failure writes the neighbourhood of the worst step
// to `<name>.csv` in the working directory (the build tree under ctest).
ClickReport checkOutput(const StereoOut& out, std::size_t from, const std::string& name) {
    ClickReport report;
    for (const std::vector<float>* ch : {&out.left, &out.right}) {
        const std::vector<float>& y = *ch;
        const char* side = ch == &out.left ? "left" : "right";
        std::vector<float> windowPeak(y.size() / PeakWindow + 1, 0.0f);
        for (std::size_t i = 0; i < y.size(); ++i) {
            if (!std::isfinite(y[i]) || std::fabs(y[i]) > OutputBound) {
                report.ok = false;
                report.message += std::string(side) + ": sample " + std::to_string(i) + " = " + std::to_string(y[i]) +
                                  " is not finite or out of bounds\n";
                return report;
            }
            windowPeak[i / PeakWindow] = std::max(windowPeak[i / PeakWindow], std::fabs(y[i]));
        }
        float worstRatio = 0.0f;
        std::size_t worstAt = 0;
        float worstStep = 0.0f, worstThreshold = 0.0f;
        for (std::size_t i = std::max<std::size_t>(from, 1); i < y.size(); ++i) {
            const std::size_t w = i / PeakWindow;
            float local = windowPeak[w];
            if (w > 0) local = std::max(local, windowPeak[w - 1]);
            if (w + 1 < windowPeak.size()) local = std::max(local, windowPeak[w + 1]);
            const float threshold = StepFraction * local + StepFloor;
            const float step = std::fabs(y[i] - y[i - 1]);
            if (step / threshold > worstRatio) {
                worstRatio = step / threshold;
                worstAt = i;
                worstStep = step;
                worstThreshold = threshold;
            }
        }
        if (worstRatio > 1.0f) {
            report.ok = false;
            report.message += std::string(side) + ": step " + std::to_string(worstStep) + " at sample " +
                              std::to_string(worstAt) + " above the threshold " + std::to_string(worstThreshold) + "\n";
            std::ofstream csv(name + ".csv");
            csv << "sample,left,right\n";
            const std::size_t lo = worstAt > 2000 ? worstAt - 2000 : 0, hi = std::min(y.size(), worstAt + 2000);
            for (std::size_t i = lo; i < hi; ++i) csv << i << ',' << out.left[i] << ',' << out.right[i] << '\n';
        }
    }
    return report;
}

// Renders `in` in cycles, calling `automate(host, cycleStartFrame)` before
// each cycle to set the controls.
template <typename Automate>
StereoOut automatedRender(LilvHost& host, const StereoIn& in, Automate automate) {
    StereoOut out{std::vector<float>(in.frames()), std::vector<float>(in.frames())};
    for (std::size_t pos = 0; pos < in.frames(); pos += CycleFrames) {
        const std::size_t n = std::min<std::size_t>(CycleFrames, in.frames() - pos);
        automate(host, pos);
        std::copy_n(in.left.begin() + static_cast<std::ptrdiff_t>(pos), n, host.buffer(InLeft));
        std::copy_n(in.right.begin() + static_cast<std::ptrdiff_t>(pos), n, host.buffer(InRight));
        std::copy_n(in.aux.begin() + static_cast<std::ptrdiff_t>(pos), n, host.buffer(InAux));
        host.run(static_cast<std::uint32_t>(n));
        std::copy_n(host.buffer(OutLeft), n, out.left.begin() + static_cast<std::ptrdiff_t>(pos));
        std::copy_n(host.buffer(OutRight), n, out.right.begin() + static_cast<std::ptrdiff_t>(pos));
    }
    return out;
}

class SweepOne : public ::testing::TestWithParam<std::uint32_t> {};

}  // namespace

// One control from its minimum to its maximum over 2 s, after 1 s at its
// minimum (all taps then carry signal) and before 0.25 s at its maximum. Dry
// is at -60 dB, so the output is the wet signal alone, except while dry
// itself is swept.
TEST_P(SweepOne, MinimumToMaximumWithoutClicks) {
    const std::uint32_t row = GetParam();
    const std::uint32_t port = FirstControlPort + row;
    const float lo = LilvBundle::get().minimum()[port], hi = LilvBundle::get().maximum()[port];
    const auto preroll = static_cast<std::size_t>(1.0 * Rate), sweep = static_cast<std::size_t>(2.0 * Rate),
               hold = static_cast<std::size_t>(0.25 * Rate);
    const StereoIn in = sweepInput(preroll + sweep + hold);

    LilvHost host(Rate);
    ASSERT_TRUE(host.ok());
    host.control("dry") = -60.0f;
    host.control(row) = lo;
    host.activate();
    const StereoOut out = automatedRender(host, in, [&](LilvHost& h, std::size_t pos) {
        const double t =
            pos < preroll ? 0.0 : std::min(1.0, static_cast<double>(pos - preroll) / static_cast<double>(sweep));
        h.control(row) = lo + (hi - lo) * static_cast<float>(t);
    });
    const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(
        LilvBundle::get().plugin(), lilv_plugin_get_port_by_index(LilvBundle::get().plugin(), port)));
    const ClickReport r = checkOutput(out, preroll, "sweep_" + symbol);
    EXPECT_TRUE(r.ok) << symbol << " " << lo << " -> " << hi << ":\n" << r.message;
}

INSTANTIATE_TEST_SUITE_P(Controls, SweepOne, ::testing::Range(0u, ControlCount), [](const auto& p) {
    const LilvPlugin* plugin = LilvBundle::get().plugin();
    if (plugin == nullptr) return std::string("row") + std::to_string(p.param);
    return std::string(lilv_node_as_string(
        lilv_port_get_symbol(plugin, lilv_plugin_get_port_by_index(plugin, FirstControlPort + p.param))));
});

// All seventeen controls together on a seeded random walk for 4 s: each cycle
// moves every continuous control by up to 2 % of its range, and a mode control
// jumps to a random mode about every 0.5 s.
TEST(SweepAll, RandomWalkWithoutClicks) {
    const auto preroll = static_cast<std::size_t>(1.0 * Rate), walk = static_cast<std::size_t>(4.0 * Rate);
    const StereoIn in = sweepInput(preroll + walk);
    const auto& minimum = LilvBundle::get().minimum();
    const auto& maximum = LilvBundle::get().maximum();

    LilvHost host(Rate);
    ASSERT_TRUE(host.ok());
    host.activate();
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> step(-0.02f, 0.02f);
    std::uniform_int_distribution<int> modeJump(0, 94);                            // 1 in 94 cycles of 256: about 0.5 s
    const auto isMode = [](std::uint32_t row) { return row >= 13 && row != 15; };  // input, feed, auxInto
    const StereoOut out = automatedRender(host, in, [&](LilvHost& h, std::size_t pos) {
        if (pos < preroll) return;
        for (std::uint32_t row = 0; row < ControlCount; ++row) {
            const float lo = minimum[FirstControlPort + row], hi = maximum[FirstControlPort + row];
            if (isMode(row)) {
                if (modeJump(rng) == 0)
                    h.control(row) = static_cast<float>(
                        std::uniform_int_distribution<int>(static_cast<int>(lo), static_cast<int>(hi))(rng));
            } else {
                h.control(row) = std::clamp(h.control(row) + step(rng) * (hi - lo), lo, hi);
            }
        }
    });
    const ClickReport r = checkOutput(out, preroll, "sweep_all");
    EXPECT_TRUE(r.ok) << r.message;
}
