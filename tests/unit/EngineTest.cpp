#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/ReverbEngine.h"

namespace {

struct EngineDeleter {
    void operator()(ReverbEngine* e) const { ReverbEngine::destroy(e); }
};
using EnginePtr = std::unique_ptr<ReverbEngine, EngineDeleter>;

EnginePtr build(float rateHz, std::uint64_t seed = 0x5465737361726F6EULL) {
    return EnginePtr(ReverbEngine::create(seed, rateHz));
}

// The instance's defaults pushed onto a fresh engine: size 12, spread 3, bulge 0.6.
EnginePtr buildWithDefaults(float rateHz) {
    EnginePtr e = build(rateHz);
    e->sizeMin = 12.0f;
    e->sizeMax = 36.0f;
    e->bulge = 0.6f;
    e->layoutDirty = true;
    e->applyLayout();
    return e;
}

std::vector<std::uint64_t> lengths(const ReverbEngine& e) { return {e.lineLength, e.lineLength + LineCount}; }

}  // namespace

struct SizeCase {
    const char* name;
    float rateHz;
    std::uint64_t tapSpread, minLine, maxLine, ring, fade, predelayRing, diffuserCapacity;
    float vibratoDepth;
    std::uint64_t vibratoCentre, vibratoBuffer;
};
std::ostream& operator<<(std::ostream& os, const SizeCase& c) { return os << c.name; }

class BufferSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(BufferSizes, FollowTheRate) {
    const SizeCase& c = GetParam();
    EnginePtr e = build(c.rateHz);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tapSpread, c.tapSpread);
    EXPECT_EQ(e->minLineLength, c.minLine);
    EXPECT_EQ(e->maxLineLength, c.maxLine);
    EXPECT_EQ(e->ringLength, c.ring);
    EXPECT_EQ(e->fadeLengthSetting, c.fade);
    EXPECT_EQ(e->predelayRingLength, c.predelayRing);
    for (const auto& d : e->diffusers) EXPECT_EQ(d.capacity, c.diffuserCapacity);
    for (const auto& v : e->vibrato) {
        EXPECT_EQ(v.maxDepth, c.vibratoDepth);
        EXPECT_EQ(v.centreDelay, c.vibratoCentre);
        EXPECT_EQ(v.bufferLength, c.vibratoBuffer);
    }
}

INSTANTIATE_TEST_SUITE_P(ByHand, BufferSizes,
                         ::testing::Values(
                             // round(44100 * 0.00033) = 15; 22050 rounds up to 22064; 8836 -> 8848.
                             SizeCase{"r44100", 44100.0f, 15, 48, 22050, 22064, 2208, 8848, 2205, 164.0f, 166, 512},
                             SizeCase{"r48000", 48000.0f, 16, 49, 24000, 24000, 2400, 9616, 2400, 178.0f, 180, 512},
                             SizeCase{"r96000", 96000.0f, 32, 65, 48000, 48000, 4800, 19216, 4800, 356.0f, 358, 1024}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Engine, ConstructionState) {
    EnginePtr e = build(48000.0f);
    // Predelay: 9616 / 8 = 1202 samples; read position 9616 - 1202.
    EXPECT_EQ(e->predelaySamples, 1202u);
    EXPECT_EQ(e->predelayReadPos, 8414u);
    // Diffusers: first pass installed (shape 0.6 over 100..1000), second pass
    // (shape 0.4) requested as glides on the four that move.
    const std::uint64_t installed[6] = {101, 127, 211, 379, 641, 1009};
    const std::uint64_t pending[6] = {0, 157, 283, 479, 719, 0};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(e->diffusers[k].delay, installed[k]) << k;
        EXPECT_EQ(e->diffusers[k].writeIndex, installed[k]) << k;
        EXPECT_EQ(e->diffusers[k].readIndex, 0u) << k;
        EXPECT_EQ(e->diffusers[k].pendingDelay, pending[k]) << k;
        EXPECT_EQ(e->diffusers[k].queuedDelay, 0u) << k;
    }
    // Processors on the six shortest lines; vibrato latency on lines 4 and 5.
    EXPECT_EQ(e->processors[0], &e->lowpass[0]);
    EXPECT_EQ(e->processors[1], &e->lowpass[1]);
    EXPECT_EQ(e->processors[2], &e->highpass[0]);
    EXPECT_EQ(e->processors[3], &e->highpass[1]);
    EXPECT_EQ(e->processors[4], &e->vibrato[0]);
    EXPECT_EQ(e->processors[5], &e->vibrato[1]);
    for (std::size_t j = 6; j < LineCount; ++j) EXPECT_EQ(e->processors[j], nullptr);
    EXPECT_EQ(e->lineLatency[4], 180u);
    EXPECT_EQ(e->lineLatency[5], 180u);
    EXPECT_EQ(e->vibrato[0].startPhase, 0.0);
    EXPECT_EQ(e->vibrato[1].startPhase, 0.25);
    EXPECT_EQ(e->vibrato[1].phase, 0.0);
}

TEST(Engine, TapOffsetsReproducibleAndOneSided) {
    EnginePtr a = build(48000.0f, 42);
    EnginePtr b = build(48000.0f, 42);
    EnginePtr other = build(48000.0f, 43);
    bool differs = false;
    for (std::size_t j = 0; j < LineCount; ++j) {
        EXPECT_EQ(a->tapOffsetA[j], b->tapOffsetA[j]);
        EXPECT_EQ(a->tapOffsetB[j], b->tapOffsetB[j]);
        EXPECT_TRUE(a->tapOffsetA[j] == 0 || a->tapOffsetB[j] == 0) << j;
        EXPECT_GE(a->tapOffsetA[j], 0);
        EXPECT_GE(a->tapOffsetB[j], 0);
        EXPECT_LE(a->tapOffsetA[j], 16);
        EXPECT_LE(a->tapOffsetB[j], 16);
        differs |= a->tapOffsetA[j] != other->tapOffsetA[j] || a->tapOffsetB[j] != other->tapOffsetB[j];
    }
    EXPECT_TRUE(differs);
}

TEST(Layout, PrimeSearchAndCurve) {
    EXPECT_EQ(nextPrimeBounded(1728), 1733u);  // 1729 = 7 13 19, 1731 = 3 577
    EXPECT_EQ(nextPrimeBounded(11), 11u);
    EXPECT_EQ(nextPrimeBounded(24), 29u);
    EXPECT_EQ(nextPrimeBounded(1000000001), 1000000001u);
    EXPECT_EQ(nextPrimeBounded(3), 3u);
    EXPECT_EQ(lengthCurve(0.0f, 0.6f), 0.0f);
    EXPECT_EQ(lengthCurve(1.0f, 0.6f), 1.0f);
    EXPECT_EQ(lengthCurve(0.5f, 0.0f), 0.5f);
    EXPECT_NEAR(lengthCurve(0.5f, 1.0f), 0.0625f, 1e-7f);          // 0.5^4
    EXPECT_NEAR(lengthCurve(0.5f, -1.0f), 1.0f - 0.0625f, 1e-7f);  // mirrored
}

struct LayoutCase {
    const char* name;
    float rateHz;
    std::vector<std::uint64_t> lengths;
};
std::ostream& operator<<(std::ostream& os, const LayoutCase& c) { return os << c.name; }
class DefaultRoom : public ::testing::TestWithParam<LayoutCase> {};

// Size 12, spread 3, bulge 0.6: 12 m is 1728.17 samples at 48 kHz, 1587.76
// at 44.1 kHz. At 44.1 kHz the curve gives the first two lines the same
// prime, and the duplicate pass moves the second to the next one.
TEST_P(DefaultRoom, LineLengths) {
    EnginePtr e = buildWithDefaults(GetParam().rateHz);
    EXPECT_EQ(lengths(*e), GetParam().lengths);
}

INSTANTIATE_TEST_SUITE_P(ByHand, DefaultRoom,
                         ::testing::Values(LayoutCase{"r48000",
                                                      48000.0f,
                                                      {1733, 1741, 1777, 1823, 1901, 2011, 2153, 2333, 2543, 2797, 3089,
                                                       3433, 3803, 4217, 4679, 5189}},
                                           LayoutCase{"r44100",
                                                      44100.0f,
                                                      {1597, 1601, 1619, 1667, 1741, 1847, 1979, 2141, 2339, 2579, 2843,
                                                       3163, 3491, 3877, 4297, 4783}}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Layout, SmallestRoomAndShortVibratoLines) {
    EnginePtr e = build(48000.0f);
    e->sizeMin = 1.0f;
    e->sizeMax = 1.0f;
    e->layoutDirty = true;
    e->applyLayout();
    const std::vector<std::uint64_t> expected = {149, 151, 157, 163, 167, 173, 179, 181,
                                                 191, 193, 197, 199, 211, 223, 227, 229};
    EXPECT_EQ(lengths(*e), expected);
    // 167 - 32 and 173 - 32 leave no room for the 180-sample vibrato latency:
    // the loop tap sits tapSpread + 1 = 17 samples behind the write position.
    EXPECT_EQ(e->ringDelay[4], 17u);
    EXPECT_EQ(e->ringDelay[5], 17u);
    EXPECT_EQ(e->ringDelay[6], 179u - 32u);
}

TEST(Layout, NegativeBulgeEndsOnTheLargestRoom) {
    EnginePtr e = build(48000.0f);
    e->sizeMin = 10.0f;
    e->sizeMax = 20.0f;
    e->bulge = -1.0f;
    e->uniqueLengths = false;  // look at the curve alone, before the duplicate pass
    std::uint64_t raw[LineCount];
    e->computeLayout(raw);
    // 20 m * 144.0144 samples/m = 2880.29 -> 2880 -> next prime 2887.
    EXPECT_EQ(raw[15], 2887u);
    EXPECT_EQ(raw[0], 1447u);  // 10 m: 1440.14 -> 1440 -> 1447
}

TEST(Layout, LineGainAndRt60Law) {
    EnginePtr e = build(48000.0f);
    e->decayMs = 3000.0f;
    // 0.25 * 0.001^(4800 / (48000 * 3)) = 0.25 * 10^(-0.1) = 0.198582 (-2 dB, scaled).
    EXPECT_NEAR(e->lineGainFor(4800), 0.198582f, 2e-6f);
}

namespace {

// Runs blocks of input through the engine, collecting left and right.
struct Runner {
    ReverbEngine& e;
    std::vector<float> left, right;
    void block(const float* in) {
        float l[16] = {}, r[16] = {};
        e.processBlock(in, l, r);
        left.insert(left.end(), l, l + 16);
        right.insert(right.end(), r, r + 16);
    }
    void silence(int blocks) {
        const float zero[16] = {};
        for (int b = 0; b < blocks; ++b) block(zero);
    }
};

}  // namespace

TEST(ProcessBlock, SilenceFromRestGivesExactZerosAndAddsIntoOutputs) {
    EnginePtr e = buildWithDefaults(48000.0f);
    const float zero[16] = {};
    float l[16], r[16];
    for (int i = 0; i < 16; ++i) l[i] = r[i] = static_cast<float>(i);
    for (int b = 0; b < 50; ++b) e->processBlock(zero, l, r);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(l[i], static_cast<float>(i));
        EXPECT_EQ(r[i], static_cast<float>(i));
    }
}

// Call c reads each line's loop tap over ring positions 16 c - ringDelay
// onwards, so the impulse written at position 0 by call 0 is read in call
// floor(ringDelay / 16), at index ringDelay mod 16.
TEST(ProcessBlock, FeedbackEntersTwoCallsAfterTheFirstLoopTap) {
    EnginePtr e = build(48000.0f);
    e->sizeMin = e->sizeMax = 1.0f;  // short lines: 149 .. 229 samples
    e->layoutDirty = true;
    e->applyLayout();
    for (auto* p : e->processors)
        if (p) p->reset();
    float impulse[16] = {1.0f};
    Runner run{*e, {}, {}};
    run.block(impulse);
    int firstTap = -1, tapIndex = -1, firstFeedback = -1, feedbackIndex = -1;
    for (int call = 1; call < 20; ++call) {
        const std::uint64_t written = e->writePos;  // where this call writes the line inputs
        run.silence(1);
        const std::size_t justRead = 1 - e->loopTapIndex;  // the half filled by this call
        for (int k = 0; k < 16; ++k) {
            if (firstTap < 0 && e->loopTaps[justRead][6][k] != 0.0f) {
                firstTap = call;
                tapIndex = k;
            }
            for (std::size_t j = 0; j < LineCount; ++j) {
                if (firstFeedback < 0 && e->rings[j][written + static_cast<std::uint64_t>(k)] != 0.0f) {
                    firstFeedback = call;
                    feedbackIndex = k;
                }
            }
        }
    }
    // Line 6 (179 samples, no processor): ring delay 179 - 32 = 147, read in
    // call 9 (144 + 3).
    EXPECT_EQ(firstTap, 9);
    EXPECT_EQ(tapIndex, 3);
    // The first line to read it is line 0 (149 samples, ring delay 117, a
    // low-pass that passes (1 - a) x at once): call 7, index 5. The next call
    // mixes it, the one after writes it into the lines: call 9, index 5, that
    // is ring position 149, line 0's length.
    EXPECT_EQ(firstFeedback, 9);
    EXPECT_EQ(feedbackIndex, 5);
}

namespace {

// Sylvester's Hadamard matrix of order 16: H[i][j] = (-1)^popcount(i & j).
float sylvester(std::size_t i, std::size_t j) { return std::popcount(i & j) % 2 == 0 ? 1.0f : -1.0f; }

}  // namespace

// A unit impulse in one line's loop tap comes out of the mix as that line's
// row of the unnormalised Hadamard matrix: +-1 in every line, 16 times the
// energy, nothing in the other samples of the block. Silent input and gains
// at rest make each line input -gain * feedback.
TEST(Network, OneLoopTapMixesIntoItsSylvesterRow) {
    for (std::size_t j = 0; j < LineCount; ++j) {
        EnginePtr e = buildWithDefaults(48000.0f);
        e->loopTaps[e->loopTapIndex][j][5] = 1.0f;  // the half the next call mixes, then refills
        const std::uint64_t written = e->writePos;
        const float zero[16] = {};
        float l[16] = {}, r[16] = {};
        e->processBlock(zero, l, r);
        double energy = 0.0;
        for (std::size_t i = 0; i < LineCount; ++i) {
            ASSERT_EQ(e->prevGain[i], e->gain[i]);
            for (std::size_t k = 0; k < BlockSize; ++k) {
                const float feedback = -e->rings[i][written + k] / e->gain[i];
                EXPECT_EQ(feedback, k == 5 ? sylvester(i, j) : 0.0f)
                    << "tap " << j << ", line " << i << ", sample " << k;
                energy += static_cast<double>(feedback) * static_cast<double>(feedback);
            }
        }
        EXPECT_EQ(energy, 16.0) << "tap " << j;
    }
}

// A sample written into one line at the default room (48 kHz, modulation
// depth 0, the engine's placeholder filters) passes the line's two output
// taps unprocessed, after the ring delay (length - 32, minus the vibrato's
// 180-sample latency on lines 4 and 5) less each tap's offset, and comes back
// into every line's input exactly the line's length after it was written: as
// the line's Hadamard column times each receiving line's gain, subtracted.
// The vibrato at depth 0 is a whole-sample delay, so it returns the sample
// unchanged; the four filter lines change its value, not its time.
TEST(Network, WrittenSampleReturnsAfterTheLineLength) {
    constexpr std::uint64_t At = 16 + 7;  // written as if by the second call
    for (std::size_t j = 0; j < LineCount; ++j) {
        EnginePtr e = buildWithDefaults(48000.0f);
        Runner run{*e, {}, {}};
        run.silence(2);
        e->rings[j][At] = 1.0f;
        std::uint64_t returned = 0;
        float back[LineCount] = {};
        while (returned == 0 && run.left.size() < 8000) {
            const std::uint64_t written = e->writePos;
            run.silence(1);
            for (std::uint64_t k = 0; k < BlockSize && returned == 0; ++k) {
                for (std::size_t i = 0; i < LineCount; ++i) {
                    back[i] = e->rings[i][written + k];
                    if (back[i] != 0.0f) returned = written + k;
                }
            }
        }
        const std::uint64_t length = e->lineLength[j];
        EXPECT_EQ(returned, At + length) << "line " << j;
        if (j >= 4) {
            for (std::size_t i = 0; i < LineCount; ++i)
                EXPECT_EQ(back[i], -e->gain[i] * sylvester(i, j)) << "line " << j << " into line " << i;
        }
        const std::uint64_t latency = (j == 4 || j == 5) ? 180 : 0;
        const std::uint64_t ringDelay = length - 32 - latency;
        const std::uint64_t tapA = At + ringDelay - static_cast<std::uint64_t>(e->tapOffsetA[j]);
        const std::uint64_t tapB = At + ringDelay - static_cast<std::uint64_t>(e->tapOffsetB[j]);
        ASSERT_GT(run.left.size(), std::max(tapA, tapB));
        for (std::uint64_t t = 0; t < run.left.size(); ++t) {
            ASSERT_EQ(run.left[t], t == tapA ? 1.0f : 0.0f) << "line " << j << ", left tap, sample " << t;
            ASSERT_EQ(run.right[t], t == tapB ? 1.0f : 0.0f) << "line " << j << ", right tap, sample " << t;
        }
    }
}

TEST(ProcessBlock, OutputTapsNearTheWritePositionSeeThisCall) {
    EnginePtr e = build(48000.0f);
    // A line whose output tap lies 10 samples behind the write position
    // returns, in the same call, samples written in that call.
    e->ringDelay[7] = 10;
    e->readPos[7] = (e->writePos + e->ringLength - 10) % e->ringLength;
    e->tapAPos[7] = e->readPos[7];
    e->tapBPos[7] = e->readPos[7];
    for (std::size_t j = 0; j < LineCount; ++j) {
        if (j == 7) continue;
        e->tapAPos[j] = e->tapBPos[j] = e->readPos[j] = e->ringLength / 2;  // far away, silent
    }
    float input[16];
    for (int k = 0; k < 16; ++k) input[k] = static_cast<float>(k + 1);
    float l[16] = {}, r[16] = {};
    e->processBlock(input, l, r);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(l[k], k >= 10 ? static_cast<float>(k - 9) : 0.0f) << k;
}

TEST(ProcessBlock, MirrorServesReadsAcrossTheRingEnd) {
    EnginePtr e = buildWithDefaults(48000.0f);
    Runner run{*e, {}, {}};
    // Write a ramp through one full lap of the ring, so the mirror holds the
    // first block of the lap.
    const std::uint64_t calls = e->ringLength / 16;
    float block[16];
    for (std::uint64_t c = 0; c < calls; ++c) {
        for (int k = 0; k < 16; ++k) block[k] = static_cast<float>(c * 16 + static_cast<std::uint64_t>(k) + 1);
        run.block(block);
        if (c == 0) {
            for (int k = 0; k < 16; ++k)
                ASSERT_EQ(e->rings[9][e->ringLength + static_cast<std::size_t>(k)], e->rings[9][k]);
        }
    }
    EXPECT_EQ(e->writePos, 0u);
    // A read at ringLength - 5 returns the ring's last 5 samples then its first 11.
    const float* ring = e->rings[9];
    const float* read = ring + (e->ringLength - 5);
    for (int k = 0; k < 16; ++k) {
        const std::uint64_t pos = (e->ringLength - 5 + static_cast<std::uint64_t>(k)) % e->ringLength;
        EXPECT_EQ(read[k], ring[pos]) << k;
    }
}

TEST(ProcessBlock, SixteenSampleCrossfadeFinishesInOneCall) {
    EnginePtr e = buildWithDefaults(48000.0f);
    e->fadeLengthSetting = 16;
    Runner run{*e, {}, {}};
    run.silence(1);  // now smoothChanges is set: layout changes crossfade
    e->sizeMin = 14.0f;
    e->sizeMax = 30.0f;
    e->layoutDirty = true;
    e->decayMs = 2000.0f;
    run.silence(1);
    EXPECT_TRUE(e->fadeActive);
    EXPECT_TRUE(e->fadeDone);
    EXPECT_FALSE(e->gainCrossfade);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(e->fadeFraction[k], static_cast<float>(k + 1) / 16.0f);
    for (std::size_t j = 0; j < LineCount; ++j) {
        EXPECT_EQ(e->gain[j], e->newGain[j]);
        EXPECT_EQ(e->oldLineLength[j], e->lineLength[j]);
    }
    run.silence(1);
    EXPECT_FALSE(e->fadeActive);
    EXPECT_FALSE(e->fadeDone);
    for (bool f : e->lineFading) EXPECT_FALSE(f);
}

TEST(ProcessBlock, ChangeDuringCrossfadeWaitsForItsEnd) {
    EnginePtr e = buildWithDefaults(48000.0f);
    Runner run{*e, {}, {}};
    run.silence(1);
    e->sizeMin = 14.0f;
    e->sizeMax = 30.0f;
    e->layoutDirty = true;
    run.silence(1);
    ASSERT_TRUE(e->fadeActive);
    const auto during = lengths(*e);
    e->sizeMin = 20.0f;  // arrives while the 2400-sample crossfade runs
    e->layoutDirty = true;
    const std::uint64_t callsLeft = e->fadeLength / 16 - 1;
    run.silence(static_cast<int>(callsLeft));
    EXPECT_TRUE(e->fadeDone);
    EXPECT_TRUE(e->layoutDirty);
    EXPECT_EQ(lengths(*e), during);
    run.silence(1);  // installed by the first call after the done state
    EXPECT_FALSE(e->layoutDirty);
    EXPECT_NE(lengths(*e), during);
    EXPECT_TRUE(e->fadeActive);
    EXPECT_FALSE(e->fadeDone);
}

TEST(ProcessBlock, TooSmallAChangeMovesNothing) {
    EnginePtr e = buildWithDefaults(48000.0f);
    Runner run{*e, {}, {}};
    run.silence(1);
    const auto before = lengths(*e);
    e->sizeMin = 12.0001f;
    e->layoutDirty = true;
    run.silence(1);
    EXPECT_EQ(lengths(*e), before);
    EXPECT_FALSE(e->fadeActive);
    EXPECT_FALSE(e->gainCrossfade);
}

TEST(ProcessBlock, RunsAtEveryRate) {
    for (float rate : {8000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f}) {
        EnginePtr e = buildWithDefaults(rate);
        ASSERT_TRUE(e) << rate;
        e->decayMs = 3000.0f;
        for (std::size_t j = 0; j < LineCount; ++j) e->gain[j] = e->prevGain[j] = e->lineGainFor(e->lineLength[j]);
        Runner run{*e, {}, {}};
        float impulse[16] = {1.0f};
        run.block(impulse);
        run.silence(static_cast<int>(rate / 16.0f));  // one second
        double energy = 0.0;
        for (float x : run.left) {
            ASSERT_TRUE(std::isfinite(x));
            energy += static_cast<double>(x) * static_cast<double>(x);
        }
        EXPECT_GT(energy, 0.0) << rate;
    }
}
