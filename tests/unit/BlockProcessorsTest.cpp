#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "blocks/BlockFilters.h"
#include "blocks/BlockVibrato.h"

using ts::BlockHighpass;
using ts::BlockLowpass;
using ts::BlockVibrato;

static_assert(std::is_abstract_v<ts::BlockProcessorBase<16>>, "the base cannot be instantiated");

TEST(BlockLowpass, PoleAndUnityDcGain) {
    BlockLowpass<16> lp;
    lp.sampleRate = 48000.0f;
    lp.setCutoff(3000.0f);
    EXPECT_NEAR(lp.pole, 0.675232f, 1e-6f);  // exp(-2 pi 3000 / 48000) = exp(-0.392699)
    float block[16];
    for (int b = 0; b < 20; ++b) {
        for (float& x : block) x = 1.0f;
        lp.process(block);
    }
    EXPECT_NEAR(block[15], 1.0f, 1e-6f);
    // One sample by hand from rest: y = x + a (0 - x) = (1 - a) x.
    lp.reset();
    block[0] = 1.0f;
    lp.process(block);
    EXPECT_NEAR(block[0], 0.324768f, 1e-6f);  // 1 - 0.675232
}

TEST(BlockLowpass, SilenceAfterResetAndDecayFromHistory) {
    BlockLowpass<16> lp;
    lp.sampleRate = 48000.0f;
    lp.setCutoff(1000.0f);
    float block[16] = {};
    lp.state = 0.5f;
    lp.process(block);
    EXPECT_NEAR(block[0], 0.438653f, 1e-6f);  // 0.5 a, a = exp(-2 pi 1000 / 48000) = 0.877306
    for (int i = 1; i < 16; ++i) EXPECT_LT(block[i], block[i - 1]);
    lp.reset();
    for (float& x : block) x = 0.0f;
    lp.process(block);
    for (float x : block) EXPECT_EQ(x, 0.0f);
}

TEST(BlockHighpass, BlocksDcPassesNyquist) {
    BlockHighpass<16> hp;
    hp.sampleRate = 48000.0f;
    hp.setCutoff(20.0f);
    EXPECT_NEAR(hp.pole, 0.997385f, 1e-6f);       // exp(-2 pi 20 / 48000)
    EXPECT_NEAR(hp.inputGain, 0.998693f, 1e-6f);  // (1 + a) / 2: unity at Nyquist
    float block[16];
    for (int b = 0; b < 3000; ++b) {
        for (float& x : block) x = 1.0f;
        hp.process(block);
    }
    EXPECT_LT(std::fabs(block[15]), 1e-4f);  // DC 80 dB down: a filter figure, not the gate's threshold
    hp.reset();
    for (int b = 0; b < 3000; ++b) {
        for (int i = 0; i < 16; ++i) block[i] = (i % 2 == 0) ? 1.0f : -1.0f;
        hp.process(block);
    }
    EXPECT_NEAR(std::fabs(block[15]), 1.0f, 1e-3f);
    // First sample by hand from rest: g (x - 0) + a 0 = g x.
    hp.reset();
    block[0] = 0.25f;
    hp.process(block);
    EXPECT_NEAR(block[0], 0.249673f, 1e-6f);  // 0.25 * 0.998693
}

TEST(BlockVibrato, ConstructionAndDepthTargets) {
    BlockVibrato<16> v;
    ASSERT_TRUE(v.init(48000.0f, 0.25));
    EXPECT_EQ(v.maxDepth, 178.0f);
    EXPECT_EQ(v.centreDelay, 180u);
    EXPECT_EQ(v.bufferLength, 512u);
    EXPECT_EQ(v.depthTarget, 0.0f);
    // (2^(4/1200) - 1) * 48000 / (2 pi 0.5) = 35.34 samples.
    v.setDepthCents(4.0f);
    EXPECT_NEAR(v.depthTarget, 35.34f, 0.01f);
    v.setDepthCents(20.0f);
    EXPECT_NEAR(v.depthTarget, 177.5f, 0.1f);
    EXPECT_LE(v.depthTarget, v.maxDepth);
    v.setDepthCents(-3.0f);
    EXPECT_EQ(v.depthCents, 0.0f);
    EXPECT_EQ(v.depthTarget, 0.0f);
    BlockVibrato<16> big;
    ASSERT_TRUE(big.init(96000.0f, 0.0));
    EXPECT_EQ(big.maxDepth, 356.0f);
    EXPECT_EQ(big.bufferLength, 1024u);
}

TEST(BlockVibrato, ZeroDepthIsAFixedDelayOfTheCentre) {
    BlockVibrato<16> v;
    ASSERT_TRUE(v.init(48000.0f, 0.0));
    v.reset();
    // D = 180 gives k = 179, eta = 0: y[n] = x[n - 180].
    float block[16];
    std::vector<float> out;
    for (int b = 0; b < 20; ++b) {
        for (int i = 0; i < 16; ++i) block[i] = (b == 0 && i == 0) ? 1.0f : 0.0f;
        v.process(block);
        out.insert(out.end(), block, block + 16);
    }
    for (std::size_t n = 0; n < out.size(); ++n) EXPECT_EQ(out[n], n == 180 ? 1.0f : 0.0f) << n;
}

TEST(BlockVibrato, DepthReachesTargetOnLastSampleAndPhaseWraps) {
    BlockVibrato<16> v;
    ASSERT_TRUE(v.init(48000.0f, 0.25));
    v.reset();
    EXPECT_EQ(v.phase, 0.25);
    v.setDepthCents(10.0f);
    float block[16] = {};
    v.process(block);
    EXPECT_EQ(v.depth, v.depthTarget);
    const int blocks = 10000;
    for (int b = 1; b < blocks; ++b) v.process(block);
    const double expected = std::fmod(0.25 + blocks * 16 * (0.5 / 48000.0), 1.0);
    EXPECT_GE(v.phase, 0.0);
    EXPECT_LT(v.phase, 1.0);
    EXPECT_NEAR(v.phase, expected, 1e-9);
    for (float x : block) EXPECT_EQ(x, 0.0f);  // silence in, silence out
}

// The swing in force is the requested one: a ramp read through the moving
// delay comes out as the ramp delayed by D(n) = 180 + depth sin(2 pi 0.5 n /
// 48000), and over one 2-second period of the oscillator D spans twice the
// depth: 4 cents at 0.5 Hz is (2^(4/1200) - 1) * 48000 / pi = 35.34 samples.
TEST(BlockVibrato, RampShowsTheRequestedSwing) {
    BlockVibrato<16> v;
    ASSERT_TRUE(v.init(48000.0f, 0.0));
    v.setDepthCents(4.0f);
    v.reset();
    float lo = 1e9f, hi = -1e9f;
    for (std::uint64_t b = 0; b < 6016; ++b) {  // 96256 samples: one period after the first 256
        float block[16];
        for (std::uint64_t i = 0; i < 16; ++i) block[i] = static_cast<float>(b * 16 + i);
        v.process(block);
        if (b < 16) continue;
        for (std::uint64_t i = 0; i < 16; ++i) {
            const float delay = static_cast<float>(b * 16 + i) - block[i];
            lo = std::min(lo, delay);
            hi = std::max(hi, delay);
        }
    }
    EXPECT_NEAR((hi + lo) * 0.5f, 180.0f, 0.1f);
    EXPECT_NEAR((hi - lo) * 0.5f, 35.34f, 0.02f * 35.34f);
}

// The two vibratos run side by side (the engine's kernel) give every bit
// that each gives run on its own, at any rate the plug-in accepts: also at
// low rates, where a block is long against the ring, while the depth glides
// and the two oscillators differ in rate and phase.
TEST(BlockVibrato, SideBySideIsBitForBitOneAtATime) {
    for (const float rate : {1000.0f, 8000.0f, 44100.0f, 48000.0f, 192000.0f, 1.0e6f}) {
        SCOPED_TRACE(rate);
        BlockVibrato<16> pair[2], alone[2];
        for (int v = 0; v < 2; ++v) {
            ASSERT_TRUE(pair[v].init(rate, 0.25 * v));
            ASSERT_TRUE(alone[v].init(rate, 0.25 * v));
        }
        for (BlockVibrato<16>* v : {&pair[1], &alone[1]}) v->setRate(0.37f);
        for (auto* set : {pair, alone}) {
            for (int v = 0; v < 2; ++v) set[v].reset();
        }
        const float cents[] = {20.0f, 0.0f, 5.0f, 1000.0f, 12.5f};
        std::uint32_t seed = 11;
        for (int b = 0; b < 3000; ++b) {
            if (b % 37 == 0) {
                for (auto* set : {pair, alone}) {
                    for (int v = 0; v < 2; ++v) set[v].setDepthCents(cents[(b / 37 + v) % 5]);
                }
            }
            float x[2][16], y[2][16];
            for (auto& row : x) {
                for (float& s : row) {
                    seed = seed * 1664525u + 1013904223u;
                    s = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
                }
            }
            std::copy(&x[0][0], &x[0][0] + 32, &y[0][0]);
            ts::vibratoBlocks(pair[0], x[0], pair[1], x[1]);
            alone[0].process(y[0]);
            alone[1].process(y[1]);
            for (int v = 0; v < 2; ++v) {
                for (int i = 0; i < 16; ++i)
                    ASSERT_EQ(x[v][i], y[v][i]) << "block " << b << " vibrato " << v << " sample " << i;
            }
        }
        for (int v = 0; v < 2; ++v) {
            EXPECT_EQ(pair[v].writeIndex, alone[v].writeIndex);
            EXPECT_EQ(pair[v].allpassState, alone[v].allpassState);
            EXPECT_EQ(pair[v].depth, alone[v].depth);
            EXPECT_EQ(pair[v].phase, alone[v].phase);
        }
    }
}
