#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/ReverbEngine.h"

namespace {

struct EngineDeleter {
    void operator()(ReverbEngine* e) const { ReverbEngine::destroy(e); }
};
using EnginePtr = std::unique_ptr<ReverbEngine, EngineDeleter>;

EnginePtr build(float rateHz) { return EnginePtr(ReverbEngine::create(1, rateHz)); }

// Puts every diffuser at rest on the delays of the stored range.
void installDiffusers(ReverbEngine& e) { e.installDiffuserDelays(); }

// Predelay with the instance's 48 kHz fade length, one block.
void predelayBlock(ReverbEngine& e, const float* in, float* out, bool& changed, float ms) {
    e.processPredelay(in, out, changed, ms, 48000.0f, 2400);
}

}  // namespace

TEST(DiffuserLayout, WorkedExampleAndTinySize) {
    EnginePtr e = build(48000.0f);
    // S = 62400: lo = 187, hi = 561; values 187 209 262 340 440 561.
    e->layoutDiffusers(1.3f, 48000.0f);
    EXPECT_EQ(e->diffuserLo, 187u);
    EXPECT_EQ(e->diffuserHi, 561u);
    std::uint64_t delays[DiffuserCount];
    e->diffuserDelays(delays);
    const std::uint64_t expected[6] = {191, 211, 263, 347, 443, 563};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(delays[i], expected[i]) << i;
    // Requests become pending, or queued behind a pending one.
    EXPECT_EQ(e->diffusers[0].pendingDelay, 191u);
    EXPECT_EQ(e->diffusers[1].pendingDelay, 157u);  // from construction, still pending
    EXPECT_EQ(e->diffusers[1].queuedDelay, 211u);

    // S below 111.1: lo = hi = 1, every value 1, primes from 11 up.
    e->layoutDiffusers(0.002f, 48000.0f);
    EXPECT_EQ(e->diffuserLo, 1u);
    EXPECT_EQ(e->diffuserHi, 1u);
    e->diffuserDelays(delays);
    const std::uint64_t tiny[6] = {11, 13, 17, 19, 23, 29};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(delays[i], tiny[i]) << i;
}

struct AllpassCase {
    const char* name;
    float coef;
    std::vector<std::pair<std::size_t, float>> response;  // nonzero samples; all others are 0
};
std::ostream& operator<<(std::ostream& os, const AllpassCase& c) { return os << c.name; }
class AllpassImpulse : public ::testing::TestWithParam<AllpassCase> {};

// (-g + z^-M) / (1 - g z^-M) with M = 101, an impulse at sample 3: -g at 3,
// then 1 - g^2, g (1 - g^2), g^2 (1 - g^2) ... every M samples. g = 0 is a
// pure delay. Every value here is exact in single precision.
TEST_P(AllpassImpulse, ResponseByHand) {
    EnginePtr e = build(48000.0f);
    installDiffusers(*e);
    auto& d = e->diffusers[0];
    ASSERT_EQ(d.delay, 101u);
    d.coef = GetParam().coef;
    std::vector<float> out;
    for (int b = 0; b < 20; ++b) {
        float block[16] = {};
        if (b == 0) block[3] = 1.0f;
        d.process(block);
        out.insert(out.end(), block, block + 16);
    }
    std::vector<float> expected(out.size(), 0.0f);
    for (const auto& [at, value] : GetParam().response) expected[at] = value;
    for (std::size_t n = 0; n < out.size(); ++n) EXPECT_EQ(out[n], expected[n]) << n;
}

INSTANTIATE_TEST_SUITE_P(
    ByHand, AllpassImpulse,
    ::testing::Values(AllpassCase{"g0", 0.0f, {{104, 1.0f}}},
                      AllpassCase{"g0p5", 0.5f, {{3, -0.5f}, {104, 0.75f}, {205, 0.375f}, {306, 0.1875f}}},
                      AllpassCase{"g0p75", 0.75f, {{3, -0.75f}, {104, 0.4375f}, {205, 0.328125f}, {306, 0.24609375f}}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Diffusers, SizeChangeFadesOverTwiceTheOldDelay) {
    EnginePtr e = build(48000.0f);
    e->layoutDiffusers(1.3f, 48000.0f);
    installDiffusers(*e);  // 191 211 263 347 443 563 at rest
    e->layoutDiffusers(2.6f, 48000.0f);
    const std::uint64_t fades[6] = {382, 422, 526, 694, 886, 1126};
    for (int i = 0; i < 6; ++i) {
        auto& d = e->diffusers[i];
        ASSERT_NE(d.pendingDelay, 0u);
        const std::uint64_t target = d.pendingDelay;
        float block[16] = {};
        d.process(block);
        EXPECT_EQ(d.delay, target);
        EXPECT_EQ(d.fadeRemaining, fades[i] - 16) << i;
        std::uint64_t samples = 16;
        while (d.fadeRemaining > 0) {
            d.process(block);
            samples += 16;
        }
        EXPECT_GE(samples, fades[i]);
        EXPECT_EQ(d.pendingDelay, 0u);
        EXPECT_EQ((d.writeIndex + d.capacity - d.readIndex) % d.capacity, target) << i;
    }
}

TEST(Predelay, ZeroPassesTheBlockUnchanged) {
    EnginePtr e = build(48000.0f);
    bool changed = true;
    float in[16] = {}, out[16];
    // The first blocks glide away from the construction delay; then the
    // delay is 0 and, since the write comes first, each block passes as it is.
    for (int b = 0; b < 200; ++b) predelayBlock(*e, in, out, changed, 0.0f);
    EXPECT_EQ(e->predelaySamples, 0u);
    for (int k = 0; k < 16; ++k) in[k] = static_cast<float>(k) * 0.25f;
    predelayBlock(*e, in, out, changed, 0.0f);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(out[k], in[k]);
}

TEST(Predelay, GlideFrom20To100MsAndAHeldSecondChange) {
    EnginePtr e = build(48000.0f);
    // Install 20 ms at once (960 samples), as the coefficient update does.
    e->predelaySamples = 960;
    e->predelayReadPos = (e->predelayRingLength - 960) % e->predelayRingLength;
    // Feed a ramp so every output sample names its age: value = sample index.
    std::uint64_t t = 0;
    float in[16], out[16];
    auto feed = [&](bool& changed, float ms) {
        for (int k = 0; k < 16; ++k) in[k] = static_cast<float>(t + static_cast<std::uint64_t>(k));
        predelayBlock(*e, in, out, changed, ms);
        t += 16;
    };
    bool changed = false;
    for (int b = 0; b < 400; ++b) feed(changed, 20.0f);
    EXPECT_EQ(out[15], static_cast<float>(t - 1 - 960));

    changed = true;
    int blocks = 0;
    feed(changed, 100.0f);
    ++blocks;
    EXPECT_FALSE(changed);
    EXPECT_EQ(e->predelaySamples, 4800u);
    // Weight of the new position after sample k of the first block: (k + 1) / 2400.
    for (int k = 0; k < 16; ++k) {
        const float now = static_cast<float>(t - 16 + static_cast<std::uint64_t>(k));
        const float o = now - 960.0f, n = now - 4800.0f;
        const float w = static_cast<float>(k + 1) * (1.0f / 2400.0f);
        EXPECT_EQ(out[k], o + w * (n - o)) << k;
    }
    // A second change in the middle of the glide waits for its last block.
    changed = true;
    while (!e->predelayFadeDone) {
        feed(changed, 50.0f);
        ++blocks;
        ASSERT_TRUE(changed || e->predelayFadeDone);
    }
    EXPECT_EQ(blocks, 150);
    EXPECT_TRUE(changed);
    EXPECT_EQ(out[15], static_cast<float>(t - 1 - 4800));
    feed(changed, 50.0f);  // retired and the held change starts
    EXPECT_FALSE(changed);
    EXPECT_EQ(e->predelaySamples, 2400u);
    EXPECT_TRUE(e->predelayFadeActive);
}

TEST(Diffusers, BlockFastPathEqualsPerSampleRule) {
    // Two copies of one diffuser at rest: one takes whole blocks (the fast
    // path wherever it applies), the other the per-sample rule throughout,
    // across ring wraps, a delay glide and a delay of less than a block.
    EnginePtr e = build(48000.0f);
    installDiffusers(*e);
    AllpassDiffuser& a = e->diffusers[2];
    a.coef = 0.45f;
    AllpassDiffuser b = a;
    std::vector<float> copy(a.buffer, a.buffer + a.capacity);
    b.buffer = copy.data();
    std::uint32_t seed = 12345;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    };
    for (int block = 0; block < 2000; ++block) {
        if (block == 700) a.pendingDelay = b.pendingDelay = 600;
        if (block == 1400) a.pendingDelay = b.pendingDelay = 9;  // below a block: per sample
        float x[16], y[16];
        for (int k = 0; k < 16; ++k) x[k] = y[k] = noise();
        a.process(x);
        b.processPerSample(y);
        for (int k = 0; k < 16; ++k) ASSERT_EQ(std::memcmp(&x[k], &y[k], sizeof(float)), 0) << block << ":" << k;
        ASSERT_EQ(a.readIndex, b.readIndex);
        ASSERT_EQ(a.writeIndex, b.writeIndex);
    }
    EXPECT_EQ(std::memcmp(a.buffer, b.buffer, sizeof(float) * a.capacity), 0);
}

TEST(Diffusers, ChainInRegistersEqualsPerSampleRule) {
    // The six in one pass (while all are ready for whole blocks) against
    // copies that run the per-sample rule one after another: across ring
    // wraps, a glide on one of them (the pass steps aside) and a coefficient
    // of -0, whose sign reaches the output through r - g x when r is -0.
    EnginePtr e = build(48000.0f);
    installDiffusers(*e);
    const float coefs[DiffuserCount] = {-0.0f, 0.75f, 0.625f, -0.5f, 0.7f, 0.45f};
    AllpassDiffuser copies[DiffuserCount];
    std::vector<float> rings[DiffuserCount];
    for (std::size_t i = 0; i < DiffuserCount; ++i) {
        e->diffusers[i].coef = coefs[i];
        copies[i] = e->diffusers[i];
        rings[i].assign(e->diffusers[i].buffer, e->diffusers[i].buffer + e->diffusers[i].capacity);
        copies[i].buffer = rings[i].data();
    }
    std::uint32_t seed = 777;
    for (int block = 0; block < 2000; ++block) {
        if (block == 900) e->diffusers[3].pendingDelay = copies[3].pendingDelay = 700;
        float x[16], y[16];
        for (int k = 0; k < 16; ++k) {
            seed = seed * 1664525u + 1013904223u;
            x[k] = y[k] = (seed >> 28) == 0 ? -0.0f : static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        }
        e->processDiffusers(x);
        for (auto& c : copies) c.processPerSample(y);
        for (int k = 0; k < 16; ++k) ASSERT_EQ(std::memcmp(&x[k], &y[k], sizeof(float)), 0) << block << ":" << k;
    }
    for (std::size_t i = 0; i < DiffuserCount; ++i) {
        const AllpassDiffuser& d = e->diffusers[i];
        EXPECT_EQ(d.readIndex, copies[i].readIndex) << i;
        EXPECT_EQ(d.writeIndex, copies[i].writeIndex) << i;
        EXPECT_EQ(std::memcmp(d.buffer, rings[i].data(), sizeof(float) * d.capacity), 0) << i;
    }
}
