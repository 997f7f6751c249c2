// What each control measurably does, one row per control, through the real
// host at 48 kHz: two or three settings on fresh instances, one measured
// quantity, its expected value or range for each setting (the hand-measured
// figures are in docs/controls-measured.md).
//
// Unless a row says otherwise the input is a unit impulse at sample 0 on the
// left input, in mono input mode (the impulse feeds the reverb in full), dry
// -60 dB (exactly silent), wet 0 dB, every other control at its default.
// Known times at these settings: the wet path runs 16 samples behind the
// dry path; the earliest output tap lies 1674 samples behind the line input
// (line 4: 1901 - 32 of loop pipeline - 180 of vibrato latency - 15 of tap
// offset); predelay 20 ms is 960 samples; at diffusion 0 the six diffusers
// are plain delays, 2018 samples in all at diffuser size 1.3.
#include "tests/support/Acoustics.h"
#include "tests/support/LilvHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

using namespace ts::test;

namespace {

constexpr double Rate = 48000.0;
constexpr std::uint32_t Cycle = 4096;

std::size_t frames(double seconds) { return static_cast<std::size_t>(seconds * Rate); }

StereoOut impulseResponse(LilvHost& host, double seconds) {
    StereoIn in(frames(seconds));
    in.left[0] = 1.0f;
    return host.process(in, Cycle);
}

double t30(LilvHost& host, double bandHz, double seconds) {
    const StereoOut ir = impulseResponse(host, seconds);
    return schroederT30({octaveBand(ir.left, bandHz, Rate), octaveBand(ir.right, bandHz, Rate)}, Rate);
}

double t30At1k(LilvHost& host) { return t30(host, 1000.0, 4.0); }
double t30At4k(LilvHost& host) { return t30(host, 4000.0, 4.0); }
double t30At63(LilvHost& host) { return t30(host, 63.0, 4.0); }

// First nonzero output sample of either channel.
double onset(const StereoOut& out) {
    return static_cast<double>(std::min(firstAbove(out.left), firstAbove(out.right)));
}
double impulseOnset(LilvHost& host) { return onset(impulseResponse(host, 0.25)); }
double auxImpulseOnset(LilvHost& host) {
    StereoIn in(frames(0.25));
    in.aux[0] = 1.0f;
    return onset(host.process(in, Cycle));
}

double echoDensity95Ms(LilvHost& host) { return 1000.0 * echoDensityTime(impulseResponse(host, 0.6).left, Rate, 0.95); }

// Arrival times of the first 16 discrete echoes on the right channel (one
// direct output tap per line, 0.25 each; the first recirculation is 16 times
// weaker), counted from the line input: diffusion 0 and predelay 0 leave the
// wet block and the 2018 samples of diffuser delay before it.
std::vector<double> firstEchoes(LilvHost& host) {
    const StereoOut ir = impulseResponse(host, 0.25);
    std::vector<double> at;
    for (std::size_t i = 0; i < ir.right.size() && at.size() < 16; ++i)
        if (std::fabs(ir.right[i]) > 0.15f) at.push_back(static_cast<double>(i) - 16.0 - 2018.0);
    return at;
}
double echoSpan(LilvHost& host) {
    const std::vector<double> at = firstEchoes(host);
    return at.size() == 16 ? at.back() - at.front() : std::nan("");
}
double echoMedian(LilvHost& host) {
    const std::vector<double> at = firstEchoes(host);
    return at.size() == 16 ? (at[7] + at[8]) / 2.0 : std::nan("");
}

// An impulse of 0.5 on both inputs: the gain to the left output at sample 0,
// where no wet signal can be.
double dryGain(LilvHost& host) {
    StereoIn in(64);
    in.left[0] = in.right[0] = 0.5f;
    return static_cast<double>(host.process(in, 64u).left[0]) / 0.5;
}

double energyDb(const StereoOut& out) {
    double e = 0.0;
    for (const auto* ch : {&out.left, &out.right})
        for (float x : *ch) e += static_cast<double>(x) * static_cast<double>(x);
    return 10.0 * std::log10(e);
}
double wetEnergyDb(LilvHost& host) { return energyDb(impulseResponse(host, 1.0)); }
double auxEnergyDb(LilvHost& host) {
    StereoIn in(frames(1.0));
    in.aux[0] = 0.5f;
    return energyDb(host.process(in, Cycle));
}

// A 1 kHz sine of 0.25 on both inputs for 4 s: of the wet output's energy in
// the last 2 s (Hann window), the part outside 1000 +- 2 Hz, in dB. A linear,
// time-invariant reverb leaves only the window's own leakage there.
double sidebandDb(LilvHost& host) {
    const std::size_t n = frames(4.0), start = frames(2.0), m = n - start;
    StereoIn in(n);
    for (std::size_t i = 0; i < n; ++i)
        in.left[i] = in.right[i] =
            0.25f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / Rate));
    const StereoOut out = host.process(in, Cycle);
    double total = 0.0, carrier = 0.0;
    for (const auto* ch : {&out.left, &out.right}) {
        std::vector<double> x(m);
        for (std::size_t i = 0; i < m; ++i) {
            const double w =
                0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(m));
            x[i] = w * static_cast<double>((*ch)[start + i]);
            total += x[i] * x[i];
        }
        // Parseval: the energy of bins k and m - k is 2 |X_k|^2 / m.
        const double binHz = Rate / static_cast<double>(m);
        for (int k = static_cast<int>(std::ceil(998.0 / binHz)); k <= static_cast<int>(std::floor(1002.0 / binHz));
             ++k) {
            double re = 0.0, im = 0.0;
            const double step = 2.0 * std::numbers::pi * k / static_cast<double>(m);
            for (std::size_t i = 0; i < m; ++i) {
                re += x[i] * std::cos(step * static_cast<double>(i));
                im -= x[i] * std::sin(step * static_cast<double>(i));
            }
            carrier += 2.0 * (re * re + im * im) / static_cast<double>(m);
        }
    }
    return 10.0 * std::log10(std::max(total - carrier, 1e-30) / total);
}

// Correlation coefficient of the wet channels of the impulse response.
double correlation(LilvHost& host) {
    const StereoOut ir = impulseResponse(host, 1.0);
    double lr = 0.0, ll = 0.0, rr = 0.0;
    for (std::size_t i = 16; i < ir.left.size(); ++i) {
        const auto l = static_cast<double>(ir.left[i]), r = static_cast<double>(ir.right[i]);
        lr += l * r;
        ll += l * l;
        rr += r * r;
    }
    return lr / std::sqrt(ll * rr);
}

// Noise on the right input only, dry 0 dB: the gain from the right input to
// the right output over the first block, before any wet signal (NaN when it
// is not one gain for all 16 samples).
double rightToRightGain(LilvHost& host) {
    StereoIn in(64);
    in.right = noise(64, 0.5f, 3);
    const StereoOut out = host.process(in, 64u);
    const double g = static_cast<double>(out.right[0]) / static_cast<double>(in.right[0]);
    for (std::size_t i = 1; i < 16; ++i)
        if (static_cast<double>(out.right[i]) != g * static_cast<double>(in.right[i])) return std::nan("");
    return g;
}

// Noise on the left input only for 0.5 s: RMS of the right output, which
// then carries only the reverb of what was fed.
double rightRms(LilvHost& host) {
    StereoIn in(frames(0.5));
    in.left = noise(in.frames(), 0.5f, 4);
    const StereoOut out = host.process(in, Cycle);
    double e = 0.0;
    for (float x : out.right) e += static_cast<double>(x) * static_cast<double>(x);
    return std::sqrt(e / static_cast<double>(out.right.size()));
}

using Configure = void (*)(LilvHost&);
using Measure = double (*)(LilvHost&);

void nothingElse(LilvHost&) {}
void flatTone(LilvHost& h) {
    h.control("damping") = 20000.0f;
    h.control("lowCut") = 10.0f;
    h.control("modDepth") = 0.0f;
}
void plainDelays(LilvHost& h) {
    h.control("diffusion") = 0.0f;
    h.control("predelay") = 0.0f;
}
void noDiffusion(LilvHost& h) { h.control("diffusion") = 0.0f; }
void dryDefault(LilvHost& h) {
    h.control("dry") = 0.0f;
    h.control("wet") = -30.0f;
}
void stereoInput(LilvHost& h) { h.control("input") = 1.0f; }

// How a setting's measured value is compared with its range: as it is, less
// the first setting's value, or divided by it.
enum class Against { Itself, DifferenceFromFirst, RatioToFirst };

struct Expect {
    float setting;
    Against against;
    double lo, hi;
};

struct EffectRow {
    const char* control;
    const char* quantity;
    Configure base;
    Measure measure;
    std::vector<Expect> expect;
};
std::ostream& operator<<(std::ostream& os, const EffectRow& r) { return os << r.control; }

constexpr double Any = std::numeric_limits<double>::infinity();
constexpr Against Itself = Against::Itself;
constexpr Against Minus = Against::DifferenceFromFirst;
constexpr Against Over = Against::RatioToFirst;

// The expected figures. Ranges from theory where there is one: the line
// lengths come from size x 144.0144 samples per metre (1728.17 at 12 m) and
// the bulge curve at the middle line, t = 1/2; 10^(dB / 20) for the gains;
// the diffuser delays are the six increasing primes of the layout (at size
// 0.3: 43 53 61 79 101 131; at 5: 727 809 1013 1319 1697 2161). Measured
// figures (reverberation times, echo density, correlation, sidebands) get
// ranges that part the settings clearly.
// clang-format off
const EffectRow Rows[] = {
    {"decay", "T30 of the 1 kHz octave, s (damping, low cut and modulation off)", flatTone, t30At1k,
     {{1.0f, Itself, 0.95, 1.05}, {2.5f, Itself, 2.375, 2.625}}},
    {"dry", "gain from the input to the output at sample 0", nothingElse, dryGain,
     {{0.0f, Itself, 1.0, 1.0}, {-20.0f, Itself, 0.1 - 1e-7, 0.1 + 1e-7}, {6.0f, Itself, 1.9952621, 1.9952625}}},
    {"wet", "energy of the impulse response, dB against wet 0 dB", nothingElse, wetEnergyDb,
     {{0.0f, Itself, -Any, Any}, {-20.0f, Minus, -20.001, -19.999}, {6.0f, Minus, 5.999, 6.001}}},
    {"size", "first output sample, samples", nothingElse, impulseOnset,
     // 976 (wet block and predelay) + the shortest line's ring delay less a tap
     // offset: L - 32 - (0 or 180 of vibrato latency) - (0 .. 16), L about
     // size x 144.0144 (5760.6 at 40 m); at size 1 the shortest lines hold
     // 17 .. 117 samples of ring delay.
     {{1.0f, Itself, 976.0 + 1.0, 976.0 + 117.0}, {12.0f, Itself, 2650.0, 2650.0},
      {40.0f, Itself, 976.0 + 5760.0 - 228.0, 976.0 + 5760.0}}},
    {"predelay", "first output sample, samples", nothingElse, impulseOnset,
     // To the nearest sample: 0.99 ms is 47.52 samples, 48.
     {{0.0f, Itself, 1690.0, 1690.0}, {0.99f, Minus, 48.0, 48.0}, {100.0f, Minus, 4800.0, 4800.0}}},
    {"diffusion", "time to echo density 0.95, ms", nothingElse, echoDensity95Ms,
     {{0.0f, Itself, 250.0, 500.0}, {60.0f, Itself, 100.0, 200.0}, {100.0f, Itself, 40.0, 95.0}}},
    {"diffuserSize", "first output sample at diffusion 0 and predelay 0, samples", plainDelays, impulseOnset,
     {{0.3f, Itself, 1690.0 + 468.0, 1690.0 + 468.0}, {1.3f, Itself, 1690.0 + 2018.0, 1690.0 + 2018.0},
      {5.0f, Itself, 1690.0 + 7726.0, 1690.0 + 7726.0}}},
    {"spread", "span of the first 16 line echoes, samples", plainDelays, echoSpan,
     // (spread - 1) x 1728 samples between the shortest and the longest line.
     {{1.0f, Itself, 0.0, 400.0}, {3.0f, Itself, 3456.0 * 0.98, 3456.0 * 1.02},
      {4.0f, Itself, 5184.0 * 0.98, 5184.0 * 1.02}}},
    {"bulge", "median arrival of the first 16 line echoes, samples", plainDelays, echoMedian,
     // 144.0144 x (12 + 24 c) - 32 with c = 1 - 0.5^4, 0.5, 0.5^4 at bulge -1, 0, 1.
     {{-1.0f, Itself, 4936.0 * 0.98, 4936.0 * 1.02}, {0.0f, Itself, 3424.0 * 0.98, 3424.0 * 1.02},
      {1.0f, Itself, 1912.0 * 0.98, 1912.0 * 1.02}}},
    {"damping", "T30 of the 4 kHz octave, s", nothingElse, t30At4k,
     {{20000.0f, Itself, 2.7, 3.2}, {1000.0f, Itself, 1.8, 2.4}}},
    {"lowCut", "T30 of the 63 Hz octave, s", nothingElse, t30At63,
     {{10.0f, Itself, 2.8, 3.2}, {500.0f, Over, 0.8, 0.95}}},
    {"modDepth", "energy outside 1000 +- 2 Hz for a 1 kHz sine, dB", nothingElse, sidebandDb,
     {{0.0f, Itself, -Any, -50.0}, {4.0f, Itself, -14.0, -5.0}, {20.0f, Itself, -4.0, 0.0}}},
    {"width", "correlation of the wet channels", nothingElse, correlation,
     {{0.0f, Itself, 1.0 - 1e-12, 1.0 + 1e-12}, {100.0f, Itself, -0.1, 0.3}, {150.0f, Itself, -0.5, -0.15}}},
    {"input", "gain from the right input to the right output, first block, dry 0 dB", dryDefault, rightToRightGain,
     {{0.0f, Itself, 0.0, 0.0}, {1.0f, Itself, 1.0, 1.0}}},
    {"feed", "RMS of the right output, left input only, stereo input, against feed 1", stereoInput, rightRms,
     {{1.0f, Itself, 1e-3, Any}, {0.0f, Over, 0.5, 0.5}, {2.0f, Itself, 0.0, 0.0}}},
    {"auxLevel", "energy for an impulse on the aux input, dB against 0 dB", nothingElse, auxEnergyDb,
     {{0.0f, Itself, -Any, Any}, {-20.0f, Minus, -20.001, -19.999}, {12.0f, Minus, 11.999, 12.001}}},
    {"auxInto", "first output sample for an impulse on the aux input, diffusion 0, samples", noDiffusion,
     auxImpulseOnset,
     {{0.0f, Itself, 1690.0 + 2018.0 + 960.0, 1690.0 + 2018.0 + 960.0},
      {1.0f, Itself, 1690.0 + 2018.0, 1690.0 + 2018.0},
      {2.0f, Itself, 1690.0, 1690.0}}},
};
// clang-format on

class ControlEffect : public ::testing::TestWithParam<EffectRow> {};

}  // namespace

TEST_P(ControlEffect, MeasuredOnFreshInstances) {
    const EffectRow& row = GetParam();
    std::vector<double> measured;
    for (const Expect& e : row.expect) {
        LilvHost host(Rate, Cycle);
        ASSERT_TRUE(host.ok());
        host.control("input") = 0.0f;
        host.control("dry") = -60.0f;
        host.control("wet") = 0.0f;
        row.base(host);
        host.control(row.control) = e.setting;
        host.activate();
        measured.push_back(row.measure(host));
    }
    for (std::size_t k = 0; k < row.expect.size(); ++k) {
        const Expect& e = row.expect[k];
        const double v = e.against == Against::Itself                ? measured[k]
                         : e.against == Against::DifferenceFromFirst ? measured[k] - measured[0]
                                                                     : measured[k] / measured[0];
        EXPECT_TRUE(v >= e.lo && v <= e.hi) << row.control << " " << e.setting << ": " << row.quantity << " "
                                            << (e.against == Against::Itself                ? ""
                                                : e.against == Against::DifferenceFromFirst ? "(less the first) "
                                                                                            : "(over the first) ")
                                            << v << ", expected " << e.lo << " .. " << e.hi;
        std::printf("[ figures  ] %s %g: %s %.6g\n", row.control, static_cast<double>(e.setting), row.quantity,
                    measured[k]);
    }
}

INSTANTIATE_TEST_SUITE_P(Controls, ControlEffect, ::testing::ValuesIn(Rows),
                         [](const auto& p) { return std::string(p.param.control); });

// A control moved while sound runs glides as a one-pole of 20 ms: with DC on
// the inputs and the wet path silent (-60 dB), dry 0 -> -60 dB (gain 1 ->
// exactly 0) leaves exp(-(k + 1) / 960) at sample k, so the output falls to
// 1/e at sample 959 or 960 (the pole rounded to single precision).
TEST(ControlChange, DryGlidesWithA20MsTimeConstant) {
    LilvHost host(Rate, Cycle);
    ASSERT_TRUE(host.ok());
    host.control("wet") = -60.0f;
    host.activate();
    StereoIn dc(256);
    std::fill(dc.left.begin(), dc.left.end(), 1.0f);
    std::fill(dc.right.begin(), dc.right.end(), 1.0f);
    ASSERT_EQ(host.process(dc, 256u).left.back(), 1.0f);
    host.control("dry") = -60.0f;
    StereoIn longer(frames(0.1));
    std::fill(longer.left.begin(), longer.left.end(), 1.0f);
    std::fill(longer.right.begin(), longer.right.end(), 1.0f);
    const StereoOut out = host.process(longer, Cycle);
    std::size_t crossing = 0;
    while (crossing < out.left.size() && static_cast<double>(out.left[crossing]) > std::exp(-1.0)) ++crossing;
    EXPECT_GE(crossing, 958u);
    EXPECT_LE(crossing, 962u);
    EXPECT_NEAR(out.left[4799], std::exp(-5.0), 0.01 * std::exp(-5.0));
}

// A decay moved while sound runs ends on the loop gains of one set before
// activation: after the glide, the 1 kHz T30 of an impulse response equals
// that of a fresh instance set to the new decay. Both get the same input:
// 0.5 s of quiet noise (the glide runs while the gate stays awake), 1 s of
// silence, the impulse.
TEST(ControlChange, DecayMovedWhileRunningMatchesAFreshInstance) {
    const auto measure = [](bool moved) {
        LilvHost host(Rate, Cycle);
        EXPECT_TRUE(host.ok());
        host.control("input") = 0.0f;
        host.control("dry") = -60.0f;
        host.control("wet") = 0.0f;
        flatTone(host);
        host.control("decay") = moved ? 3.0f : 1.0f;
        host.activate();
        host.control("decay") = 1.0f;
        const std::size_t start = frames(1.5);
        StereoIn in(start + frames(3.0));
        const std::vector<float> quiet = noise(frames(0.5), 1e-3f, 5);
        std::copy(quiet.begin(), quiet.end(), in.left.begin());
        in.left[start] = 1.0f;
        StereoOut out = host.process(in, Cycle);
        out.left.erase(out.left.begin(), out.left.begin() + static_cast<std::ptrdiff_t>(start));
        out.right.erase(out.right.begin(), out.right.begin() + static_cast<std::ptrdiff_t>(start));
        return schroederT30({octaveBand(out.left, 1000.0, Rate), octaveBand(out.right, 1000.0, Rate)}, Rate);
    };
    const double fresh = measure(false), moved = measure(true);
    EXPECT_NEAR(fresh, 1.0, 0.05);
    EXPECT_NEAR(moved / fresh, 1.0, 0.01)
        << "T30 " << moved << " s after moving the decay, " << fresh << " s when set first";
}
