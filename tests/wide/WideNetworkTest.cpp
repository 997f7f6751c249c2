// The Wide network's own parts, linked directly: the absorption shelves
// against their analytic gain law, the output sign rows, the early
// all-passes and taps, the DC blocker, the cubic vibrato read, the two
// vibratos' rates and phases, and the retiring of a line crossfade (for
// both networks, which share it).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/ReverbEngine.h"
#include "engine/wide/WideNetwork.h"

namespace {

constexpr double Pi = 3.141592653589793;

struct EngineDeleter {
    void operator()(ReverbEngine* e) const { ReverbEngine::destroy(e); }
};
using EnginePtr = std::unique_ptr<ReverbEngine, EngineDeleter>;

// An engine with the instance's default room (size 12, spread 3, bulge 0.6)
// and, withNetwork, the Wide network on it, at rest.
struct WideRig {
    EnginePtr e;
    std::unique_ptr<wide::WideNetwork> n = std::make_unique<wide::WideNetwork>();
    bool ok = false;

    explicit WideRig(float rateHz, bool withNetwork = true)
        : e(ReverbEngine::create(0x5465737361726F6EULL, rateHz, withNetwork)) {
        if (!e) return;
        e->sizeMin = 12.0f;
        e->sizeMax = 36.0f;
        e->bulge = 0.6f;
        e->layoutDirty = true;
        e->applyLayout();
        ok = !withNetwork || n->init(*e);
        if (withNetwork && ok) n->reset(*e);
    }
};

// One-pole section y = b0 x + b1 x1 + negA1 y1 at angular frequency w (rad/sample).
double sectionGain(float b0, float b1, float negA1, double w) {
    const std::complex<double> z1 = std::polar(1.0, -w);
    return std::abs((static_cast<double>(b0) + static_cast<double>(b1) * z1) / (1.0 - static_cast<double>(negA1) * z1));
}

}  // namespace

// Each shelf's gain beyond its corner is G = g^4, g being the line's
// mid-band gain per pass (60 dB in `decay` seconds), floored at 1e-4: so a
// band beyond a corner decays five times as fast. The high shelf passes DC
// at 1 and Nyquist at G, the low shelf DC at G and Nyquist at 1; each is
// sqrt(G) at its corner: 5 x damping for the high shelf (6 kHz here, where
// its bilinear transform is matched), lowCut / 1.5 for the low one.
TEST(WideAbsorption, ShelvesFollowTheGainLaw) {
    struct Case {
        float rateHz, decaySeconds;
    };
    const Case cases[] = {{48000.0f, 3.0f}, {44100.0f, 0.5f}, {96000.0f, 20.0f}, {48000.0f, 0.1f}};
    for (const Case& c : cases) {
        WideRig rig(c.rateHz);
        ASSERT_TRUE(rig.ok);
        wide::WideNetwork& n = *rig.n;
        n.decaySeconds = c.decaySeconds;
        n.dampingHz = 1200.0f;
        n.lowCutHz = 45.0f;
        n.updateAbsorption(*rig.e);
        const double fs = c.rateHz;
        const double highCorner = 2.0 * Pi * 6000.0 / fs;
        const double lowCorner = 2.0 * Pi * 30.0 / fs;
        bool floored = false;
        for (std::size_t j = 0; j < LineCount; ++j) {
            SCOPED_TRACE(::testing::Message() << c.rateHz << " Hz, decay " << c.decaySeconds << " s, line " << j);
            const double seconds = static_cast<double>(rig.e->lineLength[j]) / fs;
            const double midBand = std::pow(10.0, -3.0 * seconds / static_cast<double>(c.decaySeconds));
            const double shelf = std::max(std::pow(midBand, 4.0), 1e-4);
            floored = floored || shelf == 1e-4;
            const double tolerance = 2e-4 * std::sqrt(shelf) + 1e-7;
            EXPECT_NEAR(sectionGain(n.hsB0[j], n.hsB1[j], n.hsNegA1[j], 0.0), 1.0, 1e-5);
            EXPECT_NEAR(sectionGain(n.hsB0[j], n.hsB1[j], n.hsNegA1[j], Pi), shelf, tolerance);
            EXPECT_NEAR(sectionGain(n.hsB0[j], n.hsB1[j], n.hsNegA1[j], highCorner), std::sqrt(shelf), tolerance);
            EXPECT_NEAR(sectionGain(n.lsB0[j], n.lsB1[j], n.lsNegA1[j], 0.0), shelf, tolerance);
            EXPECT_NEAR(sectionGain(n.lsB0[j], n.lsB1[j], n.lsNegA1[j], Pi), 1.0, 1e-5);
            EXPECT_NEAR(sectionGain(n.lsB0[j], n.lsB1[j], n.lsNegA1[j], lowCorner), std::sqrt(shelf), tolerance);
        }
        // At 0.1 s the long lines reach the floor.
        EXPECT_EQ(floored, c.decaySeconds < 0.2f);
    }
}

// Each output row has eight +1 and eight -1 (no DC, and nothing common to
// all lines, reaches an output), the rows are orthogonal (the outputs are
// uncorrelated for uncorrelated lines), and neither is a Hadamard row: H
// times a row has entries 0, +-4 and +-8 only.
TEST(WideOutput, SignRowsBalancedOrthogonalAndOffTheHadamardRows) {
    double dot = 0.0;
    for (const float* row : {wide::SignL, wide::SignR}) {
        double sum = 0.0;
        for (std::size_t j = 0; j < LineCount; ++j) {
            EXPECT_EQ(std::fabs(row[j]), 1.0f) << j;
            sum += static_cast<double>(row[j]);
        }
        EXPECT_EQ(sum, 0.0);
        for (std::size_t i = 0; i < LineCount; ++i) {
            double h = 0.0;
            for (std::size_t j = 0; j < LineCount; ++j)
                h += (std::popcount(i & j) % 2 == 0 ? 1.0 : -1.0) * static_cast<double>(row[j]);
            EXPECT_TRUE(h == 0.0 || std::fabs(h) == 4.0 || std::fabs(h) == 8.0) << "Hadamard row " << i << ": " << h;
        }
    }
    for (std::size_t j = 0; j < LineCount; ++j) dot += static_cast<double>(wide::SignL[j] * wide::SignR[j]);
    EXPECT_EQ(dot, 0.0);
}

// The early part is true stereo: each early feed (the left one in
// earlyFeed, the right one in earlyFeedR) passes its own four Schroeder
// all-passes (gain 0.6, delays 23, 37, 53 and 79 samples at 48 kHz, scaled
// with the rate, at least one block), then reaches its own output through
// two taps per line: tap A at gain 0.7 after 0.3 .. 8 ms, tap B at gain 0.35
// after 4 .. 20 ms, each set of 16 delays spread evenly over its span, each
// tap with its line's output sign for that side. An impulse of a different
// size and time on each feed shows that neither side leaks into the other.
// The lines carry nothing (silent input).
TEST(WideEarlyTaps, GainsDelaysAndSigns) {
    for (float rateHz : {48000.0f, 96000.0f}) {
        SCOPED_TRACE(rateHz);
        WideRig rig(rateHz);
        ASSERT_TRUE(rig.ok);
        wide::WideNetwork& n = *rig.n;
        const double fs = rateHz;

        std::vector<std::uint64_t> a(n.earlyDelayA, n.earlyDelayA + LineCount);
        std::vector<std::uint64_t> b(n.earlyDelayB, n.earlyDelayB + LineCount);
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        for (std::size_t i = 0; i < LineCount; ++i) {
            const double f = static_cast<double>(i) / 15.0;
            EXPECT_EQ(a[i], static_cast<std::uint64_t>(std::lround(fs * (0.0003 + 0.0077 * f)))) << "A " << i;
            EXPECT_EQ(b[i], static_cast<std::uint64_t>(std::lround(fs * (0.004 + 0.016 * f)))) << "B " << i;
        }

        // Each side's feed: an impulse of `size` at sample `at`.
        struct Feed {
            std::size_t at;
            double size;
            const float* sign;
        };
        const Feed feeds[2] = {{0, 1.0, wide::SignL}, {5, -0.5, wide::SignR}};
        const std::size_t frames = static_cast<std::size_t>(b.back()) + 512;
        std::vector<double> expect[2];
        for (std::size_t side = 0; side < 2; ++side) {
            // The all-passes' impulse response: v = x + g v[n - d], y = v[n - d] - g v.
            std::vector<double> h(frames);
            h[feeds[side].at] = feeds[side].size;
            for (double delay48k : {23.0, 37.0, 53.0, 79.0}) {
                const auto d =
                    std::max<std::size_t>(static_cast<std::size_t>(std::lround(delay48k * fs / 48000.0)), BlockSize);
                std::vector<double> v(frames), y(frames);
                for (std::size_t t = 0; t < frames; ++t) {
                    const double vd = t >= d ? v[t - d] : 0.0;
                    v[t] = h[t] + 0.6 * vd;
                    y[t] = vd - 0.6 * v[t];
                }
                h = y;
            }
            expect[side].assign(frames, 0.0);
            for (std::size_t j = 0; j < LineCount; ++j) {
                for (auto [delay, gain] : {std::pair{n.earlyDelayA[j], 0.7}, std::pair{n.earlyDelayB[j], 0.35}}) {
                    for (std::size_t t = delay; t < frames; ++t)
                        expect[side][t] += static_cast<double>(feeds[side].sign[j]) * gain * h[t - delay];
                }
            }
        }

        std::vector<float> out[2];
        const float zero[BlockSize] = {};
        for (std::size_t t = 0; t < frames; t += BlockSize) {
            std::fill(n.earlyFeed, n.earlyFeed + BlockSize, 0.0f);
            std::fill(n.earlyFeedR, n.earlyFeedR + BlockSize, 0.0f);
            if (t == 0) {
                n.earlyFeed[feeds[0].at] = static_cast<float>(feeds[0].size);
                n.earlyFeedR[feeds[1].at] = static_cast<float>(feeds[1].size);
            }
            float l[BlockSize] = {}, r[BlockSize] = {};
            n.processBlock(*rig.e, zero, l, r);
            out[0].insert(out[0].end(), l, l + BlockSize);
            out[1].insert(out[1].end(), r, r + BlockSize);
        }
        for (std::size_t side = 0; side < 2; ++side) {
            double energy = 0.0;
            for (std::size_t t = 0; t < frames; ++t) {
                ASSERT_NEAR(out[side][t], expect[side][t], 1e-6) << (side == 0 ? "left" : "right") << ", sample " << t;
                energy += expect[side][t] * expect[side][t];
            }
            EXPECT_GT(energy, 0.1 * feeds[side].size * feeds[side].size);
        }
    }
}

// The DC blocker is a first-order high-pass with its pole at
// exp(-2 pi 15 Hz / fs) and unit gain at Nyquist: a unit step gives
// (1 + p) / 2 p^n at sample n.
TEST(WideDcBlocker, StepResponseOfTheFifteenHertzCorner) {
    for (float rateHz : {22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f}) {
        SCOPED_TRACE(rateHz);
        WideRig rig(rateHz);
        ASSERT_TRUE(rig.ok);
        const double p = std::exp(-2.0 * Pi * 15.0 / static_cast<double>(rateHz));
        float step[BlockSize];
        std::fill(step, step + BlockSize, 1.0f);
        for (std::size_t block = 1; block <= 64; ++block) {
            float l[BlockSize] = {}, r[BlockSize] = {};
            rig.n->processBlock(*rig.e, step, l, r);
            if (block % 16 != 1) continue;
            const double expected = (1.0 + p) * 0.5 * std::pow(p, static_cast<double>(16 * block - 1));
            EXPECT_NEAR(rig.n->dcY1, expected, 1e-4 * expected) << "after block " << block;
        }
    }
}

// The cubic read at a fixed fractional delay d = n + f (the oscillator held
// at its peak) against the Catmull-Rom weights of f applied to the samples
// n - 1 .. n + 2 behind the newest one.
TEST(WideVibrato, CubicReadIsCatmullRom) {
    // Fractions exactly representable beside the centre delay.
    for (float fraction : {0.0f, 0.125f, 0.5f, 0.6875f, 0.96875f}) {
        SCOPED_TRACE(fraction);
        ts::BlockVibrato<BlockSize> v;
        ASSERT_TRUE(v.init(48000.0f, 0.25));
        v.setRate(0.0f);  // no rotation: sin stays at 1
        v.reset();
        v.depth = v.depthTarget = 3.0f + fraction;
        const std::size_t whole = v.centreDelay + 3;
        const double f = fraction;
        const double w[4] = {(-f + 2 * f * f - f * f * f) / 2, (2 - 5 * f * f + 3 * f * f * f) / 2,
                             (f + 4 * f * f - 3 * f * f * f) / 2, (f * f * f - f * f) / 2};

        std::vector<float> x(1024), y;
        std::uint32_t state = 12345;
        for (float& s : x) {
            state = state * 1664525u + 1013904223u;
            s = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
        }
        for (std::size_t t = 0; t < x.size(); t += BlockSize) {
            float block[BlockSize];
            std::copy(x.begin() + static_cast<std::ptrdiff_t>(t),
                      x.begin() + static_cast<std::ptrdiff_t>(t + BlockSize), block);
            wide::vibratoBlockCubic(v, block);
            y.insert(y.end(), block, block + BlockSize);
        }
        for (std::size_t t = whole + 2; t < x.size(); ++t) {
            double expected = 0.0;
            for (std::size_t i = 0; i < 4; ++i) expected += w[i] * static_cast<double>(x[t - whole + 1 - i]);
            ASSERT_NEAR(y[t], expected, 1e-6) << "sample " << t;
        }
    }
}

// A ramp through each vibrato line of the Wide network shows its delay:
// centre + depth sin(2 pi (phase + rate t)), with vibrato A at 0.5 Hz from
// phase 0 and vibrato B at 0.79 Hz from half a cycle, over 1.5 s.
TEST(WideVibrato, RatesAndStartPhases) {
    struct Row {
        std::size_t vibrato;
        double rateHz, phase;
    };
    for (const Row& row : {Row{0, 0.5, 0.0}, Row{1, 0.79, 0.5}}) {
        for (float rateHz : {44100.0f, 96000.0f}) {
            SCOPED_TRACE(::testing::Message() << "vibrato " << row.vibrato << " at " << rateHz << " Hz");
            WideRig rig(rateHz);
            ASSERT_TRUE(rig.ok);
            ts::BlockVibrato<BlockSize>& v = rig.e->vibrato[row.vibrato];
            v.setDepthCents(10.0f);
            v.reset();
            const double depth = v.depth, centre = static_cast<double>(v.centreDelay);
            ASSERT_GT(depth, 20.0);
            const std::size_t frames =
                static_cast<std::size_t>(1.5 * static_cast<double>(rateHz)) / BlockSize * BlockSize;
            const float half = static_cast<float>(frames / 2);  // a ramp centred on 0 keeps its rounding small
            double worst = 0.0;
            for (std::size_t t = 0; t < frames; t += BlockSize) {
                float block[BlockSize];
                for (std::size_t k = 0; k < BlockSize; ++k) block[k] = static_cast<float>(t + k) - half;
                wide::vibratoBlockCubic(v, block);
                for (std::size_t k = 0; k < BlockSize; ++k) {
                    const double n = static_cast<double>(t + k);
                    if (n < centre + depth + 4.0) continue;
                    const double delay = n - (static_cast<double>(block[k]) + static_cast<double>(half));
                    const double expected =
                        centre +
                        depth * std::sin(2.0 * Pi * (row.phase + row.rateHz * n / static_cast<double>(rateHz)));
                    worst = std::max(worst, std::fabs(delay - expected));
                }
            }
            EXPECT_LT(worst, 0.1);
        }
    }
}

// A line crossfade runs its span in weights that rise to 1, and the block
// after its last one retires it: no line fading, the crossfade idle. The
// same for both networks.
TEST(LineCrossfade, RetiresAfterItsLastBlockInBothNetworks) {
    for (bool wideNetwork : {false, true}) {
        SCOPED_TRACE(wideNetwork ? "Wide network" : "classic network");
        WideRig rig(48000.0f, wideNetwork);
        ASSERT_TRUE(rig.ok);
        ReverbEngine& e = *rig.e;
        const float zero[BlockSize] = {};
        const auto block = [&] {
            float l[BlockSize] = {}, r[BlockSize] = {};
            if (wideNetwork) {
                rig.n->processBlock(e, zero, l, r);
            } else {
                e.processBlock(zero, l, r);
            }
        };
        block();  // a block since rest: layout changes crossfade
        e.sizeMin = 14.0f;
        e.sizeMax = 30.0f;
        e.layoutDirty = true;
        block();
        ASSERT_TRUE(e.fadeActive);
        ASSERT_TRUE(std::any_of(e.lineFading, e.lineFading + LineCount, [](bool f) { return f; }));
        for (std::size_t calls = 1; calls < e.fadeLength / BlockSize; ++calls) {
            EXPECT_FALSE(e.fadeDone) << calls;
            block();
        }
        EXPECT_TRUE(e.fadeActive);
        EXPECT_TRUE(e.fadeDone);
        EXPECT_EQ(e.fadeFraction[BlockSize - 1], 1.0f);
        block();
        EXPECT_FALSE(e.fadeActive);
        EXPECT_FALSE(e.fadeDone);
        for (std::size_t j = 0; j < LineCount; ++j) EXPECT_FALSE(e.lineFading[j]) << "line " << j;
    }
}
