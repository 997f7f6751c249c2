// Tessaron Wide's own control ports (22 on) through its LV2 boundary: a
// port left unconnected, connected to null or holding NaN reads as its
// default, a value out of range as the nearest end of it; what each control
// measurably does; smoothing; stability of the decay multipliers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "plugin/wide/WidePortTable.h"
#include "tests/support/Acoustics.h"
#include "tests/support/LilvHost.h"

using namespace ts::test;

namespace {

constexpr double Rate = 48000.0;

// A second of noise bursts, so every part of the wet path is busy.
StereoIn programme() {
    StereoIn in(48000);
    in.left = noise(in.frames(), 0.5f, 11);
    in.right = noise(in.frames(), 0.5f, 12);
    for (std::size_t i = 12000; i < 30000; ++i) in.left[i] = in.right[i] = 0.0f;
    return in;
}

// The wet output with every Wide port as `wire` leaves it.
template <typename Wire>
StereoOut wet(Wire wire) {
    LilvHost host(Rate);
    EXPECT_TRUE(host.ok());
    host.control("dry") = -60.0f;
    host.control("wet") = 0.0f;
    wire(host);
    host.activate();
    return host.process(programme(), 256);
}

void expectSameBits(const StereoOut& a, const StereoOut& b) {
    EXPECT_EQ(firstDifference(a.left, b.left), a.left.size());
    EXPECT_EQ(firstDifference(a.right, b.right), a.right.size());
}

}  // namespace

TEST(WidePorts, UnconnectedNullAndNanReadAsDefaults) {
    ASSERT_EQ(LilvBundle::get().portCount(), WidePortCount);
    const StereoOut reference = wet([](LilvHost&) {});
    expectSameBits(wet([](LilvHost& h) {
                       for (const WidePortSpec& row : WidePortTable) h.connect(row.port, nullptr);
                   }),
                   reference);
    static float nan = std::numeric_limits<float>::quiet_NaN();
    expectSameBits(wet([](LilvHost& h) {
                       for (const WidePortSpec& row : WidePortTable) h.connect(row.port, &nan);
                   }),
                   reference);
}

// Each port beyond either end of its range sounds as at that end (a few
// rows stand for all: the polling is one loop over the table).
TEST(WidePorts, OutOfRangeClampsToTheRange) {
    for (const WidePortSpec& row : WidePortTable) {
        SCOPED_TRACE(row.symbol);
        for (const bool high : {false, true}) {
            const float end = high ? row.maximum : row.minimum;
            const float beyond = high ? std::numeric_limits<float>::infinity() : -1.0e30f;
            expectSameBits(wet([&](LilvHost& h) { h.control(row.symbol) = beyond; }),
                           wet([&](LilvHost& h) { h.control(row.symbol) = end; }));
        }
    }
}

// ---------------------------------------------------------------------------
// What each new control measurably does. A row names the control, the
// setting, the figure and its bound; the figure builds its own instances
// (impulse on the left input in mono mode, dry off, wet 0 dB, every other
// control at its default unless the row says otherwise).

namespace {

constexpr double Pi = 3.14159265358979323846;

using Configure = std::function<void(LilvHost&)>;

LilvHost* fresh(std::unique_ptr<LilvHost>& holder, double rate, const Configure& configure) {
    holder = std::make_unique<LilvHost>(rate, 4096);
    LilvHost& h = *holder;
    EXPECT_TRUE(h.ok());
    h.control("input") = 0.0f;
    h.control("dry") = -60.0f;
    h.control("wet") = 0.0f;
    configure(h);
    h.activate();
    return holder.get();
}

StereoOut impulseResponse(double rate, double seconds, const Configure& configure) {
    std::unique_ptr<LilvHost> holder;
    LilvHost* h = fresh(holder, rate, configure);
    StereoIn in(static_cast<std::size_t>(seconds * rate));
    in.left[0] = 1.0f;
    return h->process(in, 4096u);
}

double t30(const StereoOut& ir, double bandHz, double rate) {
    return schroederT30({octaveBand(ir.left, bandHz, rate), octaveBand(ir.right, bandHz, rate)}, rate);
}

// T30 of one octave over the decay setting.
double decayRatio(double decay, double bandHz, double seconds, const Configure& configure) {
    const StereoOut ir = impulseResponse(48000.0, seconds, [&](LilvHost& h) {
        h.control("decay") = static_cast<float>(decay);
        configure(h);
    });
    return t30(ir, bandHz, 48000.0) / decay;
}

// The largest |T30 / decay - 1| over the octaves 63 Hz .. 8 kHz.
double worstOctave(const Configure& configure) {
    const StereoOut ir = impulseResponse(48000.0, 5.0, [&](LilvHost& h) {
        h.control("decay") = 2.0f;
        configure(h);
    });
    double worst = 0.0;
    for (double band = 62.5; band <= 8001.0; band *= 2.0)
        worst = std::max(worst, std::fabs(t30(ir, band, 48000.0) / 2.0 - 1.0));
    return worst;
}

// Least-squares gain of `part` against `reference`, both channels.
double gainAgainst(const StereoOut& part, const StereoOut& reference) {
    double xy = 0.0, yy = 0.0;
    auto d = [](float v) { return static_cast<double>(v); };
    for (std::size_t i = 0; i < part.left.size(); ++i) {
        xy += d(part.left[i]) * d(reference.left[i]) + d(part.right[i]) * d(reference.right[i]);
        yy += d(reference.left[i]) * d(reference.left[i]) + d(reference.right[i]) * d(reference.right[i]);
    }
    return xy / yy;
}

// The gain of one part (the other Off) at `db` against the same part at 0 dB.
double partGain(const char* control, const char* other, float db) {
    auto part = [&](float level) {
        return impulseResponse(48000.0, 1.0, [&](LilvHost& h) {
            h.control(other) = -60.0f;
            h.control(control) = level;
        });
    };
    return gainAgainst(part(db), part(0.0f));
}

// The largest |early-only + late-only - full| over the full response's peak.
double partsSumError() {
    const StereoOut full = impulseResponse(48000.0, 1.0, [](LilvHost&) {});
    const StereoOut early = impulseResponse(48000.0, 1.0, [](LilvHost& h) { h.control("lateLevel") = -60.0f; });
    const StereoOut late = impulseResponse(48000.0, 1.0, [](LilvHost& h) { h.control("earlyLevel") = -60.0f; });
    double peak = 0.0, error = 0.0;
    auto d = [](float v) { return static_cast<double>(v); };
    for (std::size_t i = 0; i < full.left.size(); ++i) {
        peak = std::max({peak, std::fabs(double(full.left[i])), std::fabs(double(full.right[i]))});
        error = std::max({error, std::fabs(d(early.left[i]) + d(late.left[i]) - d(full.left[i])),
                          std::fabs(d(early.right[i]) + d(late.right[i]) - d(full.right[i]))});
    }
    return error / peak;
}

// Spectral spread of the wet output around 1 kHz for a steady 1 kHz tone,
// Hz: the RMS rate of change of its complex envelope over its RMS (the
// second moment of its spectrum about 1 kHz). For a tone frequency-
// modulated by a peak deviation d this is d / sqrt 2 whatever the rate, and
// a time-invariant path adds nothing. Measured over 10 s after 2 s, a whole
// cycle of the slowest vibrato, at decay 0.2 s: the tone is heard after
// about one pass through a modulated line (passes that recirculate add
// their deviations as coherently as the rate is slow).
double toneSpreadHz(float modRate) {
    constexpr double rate = 24000.0;
    const std::size_t start = 2 * 24000, n = 12 * 24000;
    std::unique_ptr<LilvHost> holder;
    LilvHost* h = fresh(holder, rate, [&](LilvHost& x) {
        x.control("modRate") = modRate;
        x.control("decay") = 0.2f;
    });
    StereoIn in(n);
    for (std::size_t i = 0; i < n; ++i)
        in.left[i] = static_cast<float>(0.25 * std::sin(2.0 * Pi * 1000.0 * double(i) / rate));
    const StereoOut out = h->process(in, 4096u);
    // Envelope: mixed down by 1 kHz, averaged over 5 ms (nulls at multiples
    // of 200 Hz, so the image at 2 kHz is gone).
    const std::size_t box = 120;
    double moved = 0.0, power = 0.0;
    for (const auto* ch : {&out.left, &out.right}) {
        std::vector<std::complex<double>> mixed(n);
        for (std::size_t i = 0; i < n; ++i)
            mixed[i] = double((*ch)[i]) * std::polar(1.0, -2.0 * Pi * 1000.0 * double(i) / rate);
        std::complex<double> sum = 0.0, previous = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            sum += mixed[i];
            if (i >= box) sum -= mixed[i - box];
            if (i < start) {
                previous = sum;
                continue;
            }
            moved += std::norm(sum - previous);
            power += std::norm(sum);
            previous = sum;
        }
    }
    return std::sqrt(moved / power) * rate / (2.0 * Pi);
}

double toneSpreadRatio(float modRate) {
    static const double atDefault = toneSpreadHz(0.5f);
    return toneSpreadHz(modRate) / atDefault;
}

// |H(f)| of the wet filters: the wet impulse response with the filter over
// the one without (the filter is linear and after the network, so the ratio
// of the two spectra is its response), a 0.4 s decay so both are whole.
struct WetResponse {
    double rate;
    std::vector<float> with, without;

    WetResponse(double rateHz, const char* control, float hz) : rate(rateHz) {
        auto ir = [&](bool filtered) {
            return impulseResponse(rate, 1.0, [&](LilvHost& h) {
                h.control("decay") = 0.4f;
                if (filtered) h.control(control) = hz;
            });
        };
        with = ir(true).left;
        without = ir(false).left;
    }

    static double magnitude(const std::vector<float>& x, double f, double rate) {
        const std::complex<double> step = std::polar(1.0, -2.0 * Pi * f / rate);
        std::complex<double> w = 1.0, sum = 0.0;
        for (float v : x) {
            sum += double(v) * w;
            w *= step;
        }
        return std::abs(sum);
    }
    double gain(double f) const { return magnitude(with, f, rate) / magnitude(without, f, rate); }

    // The frequency where the gain crosses 1 / sqrt 2, by bisection between
    // lo and hi (the gain rising with f for a high-pass).
    double corner(double lo, double hi, bool highPass) const {
        for (int k = 0; k < 24; ++k) {
            const double mid = std::sqrt(lo * hi);
            ((gain(mid) < std::sqrt(0.5)) == highPass ? lo : hi) = mid;
        }
        return std::sqrt(lo * hi);
    }
};

double cornerRatio(double rate, const char* control, float setting) {
    const double hz = setting;
    const bool highPass = std::string(control) == "wetLowCut";
    const WetResponse r(rate, control, setting);
    return r.corner(hz / 4.0, std::min(hz * 4.0, 0.49 * rate), highPass) / hz;
}

double attenuationDb(double rate, const char* control, float hz, double at) {
    return 20.0 * std::log10(WetResponse(rate, control, hz).gain(at));
}

struct Row {
    const char* control;
    float setting;
    const char* figure;
    std::function<double()> measure;
    double lo, hi;
};
std::ostream& operator<<(std::ostream& os, const Row& r) { return os << r.control << " " << r.setting; }

// The crossovers are first-order shelves, at lowCut / 1.5 and 5 x damping
// (engine/wide/WideNetwork.h): an octave band takes the multiplier's decay
// about two octaves beyond the shelf's corner, so the rows measure there
// (63 Hz at lowCut 500 Hz, 8 kHz at damping 500 Hz).
Configure lowCut500 = [](LilvHost& h) { h.control("lowCut") = 500.0f; };

// clang-format off
const Row Rows[] = {
    {"bassMult", 2.0f, "T30(63 Hz) / decay, lowCut 500 Hz, decay 2 s",
     [] { return decayRatio(2.0, 62.5, 8.0, [](LilvHost& h) { lowCut500(h); h.control("bassMult") = 2.0f; }); }, 1.7, 2.3},
    // The undiffused stereo early part adds a little early energy at 63 Hz,
    // which the 3 s fit reads as 0.231 (0.197 before it): the bound is the
    // default's decay / 5 within 20 %.
    {"bassMult", 0.2f, "T30(63 Hz) / decay, lowCut 500 Hz, decay 2 s (the default: decay / 5)",
     [] { return decayRatio(2.0, 62.5, 3.0, lowCut500); }, 0.16, 0.24},
    {"bassMult", 4.0f, "T30(63 Hz), s, lowCut 500 Hz, decay 20 s (no band decays longer than 30 s)",
     [] { return 20.0 * decayRatio(20.0, 62.5, 24.0, [](LilvHost& h) { lowCut500(h); h.control("bassMult") = 4.0f; }); }, 25.5, 34.5},
    {"trebleMult", 0.5f, "T30(8 kHz) / decay, damping 500 Hz, decay 2 s",
     [] { return decayRatio(2.0, 8000.0, 4.0, [](LilvHost& h) { h.control("damping") = 500.0f; h.control("trebleMult") = 0.5f; }); },
     0.425, 0.575},
    {"trebleMult", 1.5f, "T30(8 kHz) / decay, damping 500 Hz, decay 2 s",
     [] { return decayRatio(2.0, 8000.0, 6.0, [](LilvHost& h) { h.control("damping") = 500.0f; h.control("trebleMult") = 1.5f; }); },
     1.275, 1.725},
    {"trebleMult", 1.0f, "largest |T30 / decay - 1| of the octaves 63 Hz .. 8 kHz, bassMult 1 too, decay 2 s",
     [] { return worstOctave([](LilvHost& h) { h.control("bassMult") = 1.0f; h.control("trebleMult") = 1.0f; }); }, 0.0, 0.10},
    {"earlyLevel", -6.0f, "gain of the early part against 0 dB (late Off)", [] { return partGain("earlyLevel", "lateLevel", -6.0f); }, 0.5008, 0.5016},
    {"lateLevel", -6.0f, "gain of the late part against 0 dB (early Off)", [] { return partGain("lateLevel", "earlyLevel", -6.0f); }, 0.5008, 0.5016},
    {"earlyLevel", -60.0f, "|early Off + late Off - full| / full peak", partsSumError, 0.0, 1e-4},
    {"modRate", 0.1f, "1 kHz tone's spectral spread over the default rate's", [] { return toneSpreadRatio(0.1f); }, 0.75, 1.25},
    // Faster than the default, recirculating passes add their deviations
    // less coherently, and the late part now outweighs the early one (loop
    // output 1.1, early taps 0.7 / 0.35): measured 0.68 at 2 Hz and 0.65 at
    // 5 Hz (0.88 and 0.87 with the quieter loop before). A swing that did
    // not follow the rate would give 4 and 10.
    {"modRate", 2.0f, "1 kHz tone's spectral spread over the default rate's", [] { return toneSpreadRatio(2.0f); }, 0.55, 1.25},
    {"modRate", 5.0f, "1 kHz tone's spectral spread over the default rate's", [] { return toneSpreadRatio(5.0f); }, 0.55, 1.25},
    {"wetLowCut", 100.0f, "-3 dB frequency / setting at 44.1 kHz", [] { return cornerRatio(44100.0, "wetLowCut", 100.0f); }, 0.95, 1.05},
    {"wetLowCut", 1000.0f, "-3 dB frequency / setting at 192 kHz", [] { return cornerRatio(192000.0, "wetLowCut", 1000.0f); }, 0.95, 1.05},
    {"wetLowCut", 1000.0f, "gain two octaves below, dB at 48 kHz (12 dB/octave: -24)", [] { return attenuationDb(48000.0, "wetLowCut", 1000.0f, 250.0); }, -25.0, -23.0},
    {"wetHighCut", 1000.0f, "-3 dB frequency / setting at 96 kHz", [] { return cornerRatio(96000.0, "wetHighCut", 1000.0f); }, 0.95, 1.05},
    {"wetHighCut", 15000.0f, "-3 dB frequency / setting at 44.1 kHz", [] { return cornerRatio(44100.0, "wetHighCut", 15000.0f); }, 0.95, 1.05},
    {"wetHighCut", 4000.0f, "gain two octaves above, dB at 48 kHz (12 dB/octave or steeper: bilinear, a zero at Nyquist)", [] { return attenuationDb(48000.0, "wetHighCut", 4000.0f, 16000.0); }, -40.0, -23.0},
};
// clang-format on

class WideControlEffect : public ::testing::TestWithParam<Row> {};

}  // namespace

TEST_P(WideControlEffect, MeasuredOnFreshInstances) {
    const Row& row = GetParam();
    const double v = row.measure();
    std::printf("[ figures  ] %s %g: %s %.6g\n", row.control, static_cast<double>(row.setting), row.figure, v);
    EXPECT_TRUE(v >= row.lo && v <= row.hi) << row.control << " " << row.setting << ": " << row.figure << " " << v
                                            << ", expected " << row.lo << " .. " << row.hi;
}

INSTANTIATE_TEST_SUITE_P(WideControls, WideControlEffect, ::testing::ValuesIn(Rows), [](const auto& p) {
    std::string name = std::string(p.param.control) + "_" + std::to_string(p.index);
    return name;
});

// ---------------------------------------------------------------------------
// Smoothing. A steady 1 kHz tone (0.25 peak, faded in over 200 ms, dry off,
// wet 0 dB, decay 1 s) through the reverb, a control moved once the tail of
// the onset has gone, host cycles of 256 frames. Junk
// is the output's energy outside 250 .. 3500 Hz (8th-order Butterworth
// filters, which take the tone itself down by 87 dB or more) against its
// whole energy, in a window over the move: what a click, or a zipper of
// block-rate steps (3 kHz at 48 kHz: sidebands from 4 kHz on), would put
// there.

namespace {

constexpr double ToneRate = 48000.0;

// Q of the four sections of an 8th-order Butterworth filter.
constexpr double EighthOrderQ[] = {0.5097956, 0.6013449, 0.8999762, 2.5629154};

double junkDb(const StereoOut& out, std::size_t from, std::size_t to) {
    double junk = 0.0, total = 0.0;
    for (const auto* ch : {&out.left, &out.right}) {
        Biquad low[4], high[4];
        for (int k = 0; k < 4; ++k) {
            low[k] = Biquad::pass(false, 250.0, EighthOrderQ[k], ToneRate);
            high[k] = Biquad::pass(true, 3500.0, EighthOrderQ[k], ToneRate);
        }
        for (std::size_t i = 0; i < to; ++i) {
            double l = (*ch)[i], h = (*ch)[i];
            for (int k = 0; k < 4; ++k) {
                l = low[k].process(l);
                h = high[k].process(h);
            }
            if (i < from) continue;
            junk += l * l + h * h;
            total += static_cast<double>((*ch)[i]) * static_cast<double>((*ch)[i]);
        }
    }
    return 10.0 * std::log10(junk / total);
}

// The tone through an instance set up by `configure`, `move(host, t)` called
// before each cycle with the cycle's start time in seconds.
StereoOut toneWhile(const Configure& configure, const std::function<void(LilvHost&, double)>& move, double seconds) {
    std::unique_ptr<LilvHost> holder;
    LilvHost* h = fresh(holder, ToneRate, [&](LilvHost& x) {
        x.control("decay") = 1.0f;
        configure(x);
    });
    const auto n = static_cast<std::size_t>(seconds * ToneRate);
    StereoOut out;
    out.left.resize(n);
    out.right.resize(n);
    for (std::size_t at = 0; at < n; at += 256) {
        const std::size_t cycle = std::min<std::size_t>(256, n - at);
        move(*h, static_cast<double>(at) / ToneRate);
        for (std::size_t i = 0; i < cycle; ++i) {
            const double t = double(at + i) / ToneRate;
            const double fade = t < 0.2 ? 0.5 - 0.5 * std::cos(Pi * t / 0.2) : 1.0;
            h->buffer(InLeft)[i] = static_cast<float>(0.25 * fade * std::sin(2.0 * Pi * 1000.0 * t));
            h->buffer(InRight)[i] = h->buffer(InLeft)[i];
            h->buffer(InAux)[i] = 0.0f;
        }
        h->run(static_cast<std::uint32_t>(cycle));
        std::copy_n(h->buffer(OutLeft), cycle, out.left.begin() + static_cast<std::ptrdiff_t>(at));
        std::copy_n(h->buffer(OutRight), cycle, out.right.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return out;
}

double rmsDb(const StereoOut& out, std::size_t from, std::size_t to) {
    double e = 0.0;
    for (std::size_t i = from; i < to; ++i)
        e += static_cast<double>(out.left[i] * out.left[i]) + static_cast<double>(out.right[i] * out.right[i]);
    return 10.0 * std::log10(e / static_cast<double>(to - from));
}

struct SmoothingRow {
    const char* control;
    Configure base;  // where the control is heard on the tone
    float from, to;  // the ramp's ends and the step
    bool logarithmic;
};
std::ostream& operator<<(std::ostream& os, const SmoothingRow& r) { return os << r.control; }

const SmoothingRow SmoothingRows[] = {
    {"bassMult", [](LilvHost& h) { h.control("lowCut") = 500.0f; }, 0.2f, 4.0f, true},
    {"trebleMult", [](LilvHost& h) { h.control("damping") = 200.0f; }, 0.1f, 1.5f, true},
    {"earlyLevel", [](LilvHost&) {}, 0.0f, -20.0f, false},
    {"lateLevel", [](LilvHost&) {}, 0.0f, -20.0f, false},
    {"modRate", [](LilvHost& h) { h.control("modDepth") = 20.0f; }, 0.1f, 5.0f, true},
    {"wetLowCut", [](LilvHost&) {}, 20.0f, 1000.0f, true},
    {"wetHighCut", [](LilvHost&) {}, 20000.0f, 1000.0f, true},
};

class WideSmoothing : public ::testing::TestWithParam<SmoothingRow> {};

}  // namespace

// A 1 s ramp from one end to the other (one value a cycle, as a host
// automates) leaves at most -60 dB of junk.
TEST_P(WideSmoothing, RampLeavesNoJunk) {
    const SmoothingRow& row = GetParam();
    const auto ramp = [&](LilvHost& h, double t) {
        const double x = std::clamp(t - 1.0, 0.0, 1.0);
        const double from = row.from, to = row.to;
        h.control(row.control) =
            static_cast<float>(row.logarithmic ? from * std::pow(to / from, x) : from + (to - from) * x);
    };
    const StereoOut out = toneWhile(
        [&](LilvHost& h) {
            row.base(h);
            h.control(row.control) = row.from;
        },
        ramp, 2.5);
    const double junk = junkDb(out, static_cast<std::size_t>(1.0 * ToneRate), static_cast<std::size_t>(2.5 * ToneRate));
    std::printf("[ figures  ] %s ramp %g -> %g in 1 s: junk %.1f dB\n", row.control, double(row.from), double(row.to),
                junk);
    EXPECT_LE(junk, -60.0) << row.control;
}

// A step makes about as little junk as a 20 ms glide of the wet level by
// the same change of the output level: within 8 dB of it, where both lie
// some 85 dB down (the block-rate glides' piecewise-linear steps against a
// glide that moves every sample). The widest gap is trebleMult's step,
// which with the loud late part moves the level by +11.7 dB: junk -80.0 dB
// against the glide's -86.9 dB (+4.6 dB and -82.3 dB with the quieter loop
// before, within 6 dB then).
TEST_P(WideSmoothing, StepNoWorseThanAGainGlide) {
    const SmoothingRow& row = GetParam();
    const auto at = [](double s) { return static_cast<std::size_t>(s * ToneRate); };
    const StereoOut stepped = toneWhile(
        [&](LilvHost& h) {
            row.base(h);
            h.control(row.control) = row.from;
        },
        [&](LilvHost& h, double t) { h.control(row.control) = t >= 1.5 ? row.to : row.from; }, 3.0);
    const double change = rmsDb(stepped, at(2.5), at(3.0)) - rmsDb(stepped, at(1.0), at(1.5));
    const StereoOut glided = toneWhile(
        [&](LilvHost& h) {
            row.base(h);
            h.control(row.control) = row.from;
        },
        [&](LilvHost& h, double t) { h.control("wet") = t >= 1.5 ? static_cast<float>(change) : 0.0f; }, 3.0);
    const double junk = junkDb(stepped, at(1.4), at(2.0));
    const double reference = junkDb(glided, at(1.4), at(2.0));
    std::printf("[ figures  ] %s step %g -> %g: level %+.1f dB, junk %.1f dB (wet glide %.1f dB)\n", row.control,
                double(row.from), double(row.to), change, junk, reference);
    EXPECT_LE(junk, reference + 8.0) << row.control;
}

INSTANTIATE_TEST_SUITE_P(WideControls, WideSmoothing, ::testing::ValuesIn(SmoothingRows),
                         [](const auto& p) { return std::string(p.param.control); });

// The controls after the network (levels, wet filters) leave nothing
// behind: once moved back to their defaults and settled, the output has the
// bits of an instance that never moved them.
TEST(WideControls, OutputControlsBackAtTheirDefaultsLeaveTheBits) {
    const StereoOut still = toneWhile([](LilvHost&) {}, [](LilvHost&, double) {}, 3.0);
    const StereoOut moved = toneWhile([](LilvHost&) {},
                                      [](LilvHost& h, double t) {
                                          const bool away = t > 0.2 && t < 0.6;
                                          h.control("earlyLevel") = away ? -12.0f : 0.0f;
                                          h.control("lateLevel") = away ? 3.0f : 0.0f;
                                          h.control("wetLowCut") = away ? 400.0f : 20.0f;
                                          h.control("wetHighCut") = away ? 3000.0f : 20000.0f;
                                      },
                                      3.0);
    // The filters fade out in 100 ms glides, which end exactly in 1.6 s.
    const auto settled = static_cast<std::size_t>(2.4 * ToneRate);
    EXPECT_LT(firstDifference(still.left, moved.left), static_cast<std::size_t>(0.6 * ToneRate));
    const std::vector<float> tailStill(still.left.begin() + settled, still.left.end());
    const std::vector<float> tailMoved(moved.left.begin() + settled, moved.left.end());
    EXPECT_EQ(firstDifference(tailStill, tailMoved), tailStill.size());
    const std::vector<float> rightStill(still.right.begin() + settled, still.right.end());
    const std::vector<float> rightMoved(moved.right.begin() + settled, moved.right.end());
    EXPECT_EQ(firstDifference(rightStill, rightMoved), rightStill.size());
}

// ---------------------------------------------------------------------------
// The decay multipliers at their four corners, against every other room
// control at either end of its range (one at a time) and the modulation
// rate's ends, at 8 kHz, 48 kHz and 384 kHz: a quarter second of noise, then
// silence. The output stays finite and bounded, and its tail falls in the
// octaves at 63 Hz and at a sixth of the rate (a band whose loop gain
// reached 1 would hold or grow; the slowest band allowed, 30 s, falls by
// 4 dB from the half second after 0.5 s to the one after 2.5 s, the bound
// 1 dB, clear of the beating of the few modes in the 63 Hz octave).

namespace {

class WideMultiplierStability : public ::testing::TestWithParam<double> {};

}  // namespace

TEST_P(WideMultiplierStability, FiniteBoundedAndDecaying) {
    const double rate = GetParam();
    struct End {
        const char* control;
        float value;
    };
    std::vector<End> ends = {{"decay", 0.0f}};  // the decay setting alone (no other control moved)
    for (const char* c : {"decay", "size", "predelay", "diffusion", "diffuserSize", "spread", "bulge", "damping",
                          "lowCut", "modDepth", "width", "modRate"}) {
        const std::uint32_t port = LilvBundle::get().portIndex(c);
        ends.push_back({c, LilvBundle::get().minimum()[port]});
        ends.push_back({c, LilvBundle::get().maximum()[port]});
    }
    const auto n = static_cast<std::size_t>(3.0 * rate);
    const auto second = static_cast<std::size_t>(rate);
    StereoIn in(n);
    const auto burst = static_cast<std::size_t>(0.25 * rate);
    const std::vector<float> noiseL = noise(burst, 0.5f, 3), noiseR = noise(burst, 0.5f, 4);
    std::copy(noiseL.begin(), noiseL.end(), in.left.begin());
    std::copy(noiseR.begin(), noiseR.end(), in.right.begin());
    // The sanitizer stage (TESSARON_RELIABILITY_SCALE below 1) looks for
    // memory faults, not for a loop gain of 1: it takes every n-th end.
    const char* scaleText = std::getenv("TESSARON_RELIABILITY_SCALE");
    const double scale = scaleText != nullptr ? std::atof(scaleText) : 1.0;
    const std::size_t stride = scale > 0.0 && scale < 1.0 ? static_cast<std::size_t>(std::lround(1.0 / scale)) : 1;
    for (const float bass : {0.2f, 4.0f}) {
        for (const float treble : {0.1f, 1.5f}) {
            for (std::size_t k = 0; k < ends.size(); k += stride) {
                const End& end = ends[k];
                SCOPED_TRACE(::testing::Message() << "bassMult " << bass << " trebleMult " << treble << " "
                                                  << end.control << " " << end.value << " at " << rate << " Hz");
                LilvHost host(rate, 4096);
                ASSERT_TRUE(host.ok());
                host.control("dry") = -60.0f;
                host.control("wet") = 6.0f;
                host.control("input") = 1.0f;
                host.control("decay") = 30.0f;  // the longest: the multipliers' worst case
                if (end.value != 0.0f || std::string(end.control) != "decay") host.control(end.control) = end.value;
                host.control("bassMult") = bass;
                host.control("trebleMult") = treble;
                host.activate();
                const StereoOut out = host.process(in, 4096u);
                double peak = 0.0;
                bool finite = true;
                for (std::size_t i = 0; i < n; ++i) {
                    const double e = static_cast<double>(out.left[i] * out.left[i]) +
                                     static_cast<double>(out.right[i] * out.right[i]);
                    finite = finite && std::isfinite(e);
                    peak = std::max(peak, e);
                }
                ASSERT_TRUE(finite);
                EXPECT_LT(peak, 100.0 * 100.0);
                // Each end of the spectrum on its own: the bands beyond the
                // corners are the multipliers' (a broad measure would hide a
                // slowly growing bass under a falling middle).
                for (const double band : {62.5, rate / 6.0}) {
                    const std::vector<double> l = octaveBand(out.left, band, rate),
                                              r = octaveBand(out.right, band, rate);
                    double early = 0.0, late = 0.0;
                    for (std::size_t i = second / 2; i < second; ++i) early += l[i] * l[i] + r[i] * r[i];
                    for (std::size_t i = n - second / 2; i < n; ++i) late += l[i] * l[i] + r[i] * r[i];
                    EXPECT_LE(late, 0.8 * early) << "octave at " << band << " Hz";
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(WideControls, WideMultiplierStability, ::testing::Values(8000.0, 48000.0, 384000.0),
                         [](const auto& p) { return std::to_string(static_cast<int>(p.param)) + "Hz"; });
