// Stability over the whole parameter space: every control at each extreme and
// seeded random points, each driven by full-scale noise, DC, a square wave,
// 0 dBFS impulses and subnormal noise. The output stays finite and bounded;
// after the input stops it falls below -100 dBFS within the time the decay
// setting allows; the silence gate then idles, which shows as a sub-threshold
// input passing to the outputs bit for bit. Instances are independent and
// sessions reproducible.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/GateTail.h"
#include "tests/reliability/Signals.h"
#include "tests/support/LilvHost.h"

namespace {

using rel::InputKind;
using ts::test::LilvBundle;
using ts::test::LilvHost;

constexpr double RateHz = 48000.0;
constexpr std::uint32_t Cycle = 512;
// 1000 = +60 dBFS: far above anything a stable network reaches from 0 dBFS
// (the loudest settings peak near +40 dBFS with DC in), far below a blow-up.
constexpr float OutputBound = 1000.0f;
constexpr float MinusHundredDb = 1.0e-5f;
constexpr float SubThreshold = 0.5f * SilenceThreshold;  // silent for the gate, yet not zero

struct GridPoint {
    std::string name;
    std::array<float, rel::ControlCount> controls;
};
std::ostream& operator<<(std::ostream& os, const GridPoint& p) { return os << p.name; }

std::array<float, rel::ControlCount> declaredDefaults() {
    std::array<float, rel::ControlCount> c{};
    for (std::uint32_t i = 0; i < rel::ControlCount; ++i) c[i] = LilvBundle::get().defaults()[rel::FirstControl + i];
    return c;
}

std::vector<GridPoint> gridPoints() {
    std::vector<GridPoint> points;
    const LilvBundle& b = LilvBundle::get();
    if (b.plugin() == nullptr) return {GridPoint{"bundleMissing", {}}};
    static const char* const symbols[rel::ControlCount] = {
        "decay",   "dry",    "wet",      "size",  "predelay", "diffusion", "diffuserSize", "spread", "bulge",
        "damping", "lowCut", "modDepth", "width", "input",    "feed",      "auxLevel",     "auxInto"};
    for (std::uint32_t row = 0; row < rel::ControlCount; ++row) {
        for (int high = 0; high < 2; ++high) {
            GridPoint p{std::string(symbols[row]) + (high ? "Max" : "Min"), declaredDefaults()};
            p.controls[row] = high ? b.maximum()[rel::FirstControl + row] : b.minimum()[rel::FirstControl + row];
            points.push_back(p);
        }
    }
    rel::Rng rng(0x57ab1e00u);
    const int randomCount = rel::scaled(12);
    for (int k = 0; k < randomCount; ++k) {
        GridPoint p{"random" + std::to_string(k), {}};
        for (std::uint32_t row = 0; row < rel::ControlCount; ++row) {
            const float lo = b.minimum()[rel::FirstControl + row];
            const float hi = b.maximum()[rel::FirstControl + row];
            p.controls[row] = lo + static_cast<float>(rng.unit()) * (hi - lo);
        }
        points.push_back(p);
    }
    return points;
}

void applyControls(LilvHost& host, const std::array<float, rel::ControlCount>& c) {
    for (std::uint32_t row = 0; row < rel::ControlCount; ++row) host.control(row) = c[row];
}

class StabilityGrid : public ::testing::TestWithParam<std::tuple<GridPoint, InputKind>> {};

TEST_P(StabilityGrid, FiniteBoundedDecaysAndIdles) {
    const GridPoint& point = std::get<0>(GetParam());
    const InputKind kind = std::get<1>(GetParam());
    LilvHost host(RateHz, Cycle);
    ASSERT_TRUE(host.ok());
    applyControls(host, point.controls);
    host.activate();

    float* in[3] = {host.buffer(0), host.buffer(1), host.buffer(2)};
    float* out[2] = {host.buffer(3), host.buffer(4)};
    rel::Rng rng(0x1234u);
    float peak = 0.0f;
    std::size_t frame = 0;

    // Phase A: 0.3 s of full-scale input.
    const std::size_t driveFrames = static_cast<std::size_t>(RateHz * 0.3);
    for (; frame < driveFrames; frame += Cycle) {
        for (int c = 0; c < 3; ++c)
            for (std::uint32_t i = 0; i < Cycle; ++i) in[c][i] = rel::inputSample(kind, frame + i, c, RateHz, rng);
        host.run(Cycle);
        for (int c = 0; c < 2; ++c) {
            ASSERT_TRUE(rel::allFinite(out[c], Cycle)) << "non-finite output at frame " << frame;
            peak = std::max(peak, rel::peakOf(out[c], Cycle));
        }
        ASSERT_LE(peak, OutputBound) << "output beyond +60 dBFS by frame " << frame;
    }

    // Phase B: silence until the output has stayed below -100 dBFS for longer
    // than the gate's tail time. From the level at the stop, the tail falls
    // 60 dB per decay time; damping and low cut only make it faster. Allowed:
    // the input section's tail, plus the decay time per 60 dB from the peak
    // (plus 10 dB of margin) down to -100 dBFS, plus 15 %. The gate's tail
    // time is the plug-in's own formula.
    const double decay = host.control(rel::Decay);
    const double gateTail = gateTailSeconds(host.control(rel::Predelay), host.control(rel::DiffuserSize),
                                            host.control(rel::Size), host.control(rel::Spread));
    const double fallDb = std::max(-40.0, rel::toDb(peak)) + 100.0 + 10.0;
    const double allowedSeconds = gateTail + 0.1 + decay * fallDb / 60.0 * 1.15;
    const std::size_t stop = frame;  // first frame of silence
    const std::size_t quietNeeded = static_cast<std::size_t>((gateTail + 0.05) * RateHz);
    const std::size_t limit = stop + static_cast<std::size_t>((allowedSeconds + gateTail + 0.1) * RateHz);
    std::size_t lastLoud = stop;
    for (int c = 0; c < 3; ++c) std::fill(in[c], in[c] + Cycle, 0.0f);
    for (; frame < limit && frame - lastLoud < quietNeeded; frame += Cycle) {
        host.run(Cycle);
        for (int c = 0; c < 2; ++c) {
            ASSERT_TRUE(rel::allFinite(out[c], Cycle)) << "non-finite tail at frame " << frame;
            for (std::uint32_t i = 0; i < Cycle; ++i)
                if (std::fabs(out[c][i]) > MinusHundredDb) lastLoud = std::max(lastLoud, frame + i);
        }
    }
    const double tailSeconds = static_cast<double>(lastLoud - stop) / RateHz;
    ASSERT_LE(tailSeconds, allowedSeconds)
        << "tail above -100 dBFS for " << tailSeconds << " s after the input stopped; decay " << decay
        << " s and a peak of " << rel::toDb(peak) << " dBFS allow " << allowedSeconds << " s";
    ASSERT_GE(frame - lastLoud, quietNeeded) << "output never stayed below -100 dBFS";

    // Phase C: the gate is idle, so a silent but non-zero input is copied to
    // the outputs exactly; a running engine would add its wet signal and
    // scale the dry one.
    for (int c = 0; c < 3; ++c)
        for (std::uint32_t i = 0; i < Cycle; ++i) in[c][i] = SubThreshold * rng.bipolar();
    host.run(Cycle);
    for (int c = 0; c < 2; ++c)
        for (std::uint32_t i = 0; i < Cycle; ++i)
            ASSERT_EQ(out[c][i], in[c][i])
                << "gate not idle " << static_cast<double>(frame - lastLoud) / RateHz
                << " s after the tail fell below -100 dBFS (channel " << c << ", sample " << i << ")";
    RecordProperty("peakDbfs", std::to_string(rel::toDb(peak)));
    RecordProperty("tailSeconds", std::to_string(tailSeconds));
}

INSTANTIATE_TEST_SUITE_P(Grid, StabilityGrid,
                         ::testing::Combine(::testing::ValuesIn(gridPoints()),
                                            ::testing::Values(InputKind::Noise, InputKind::Dc, InputKind::Square,
                                                              InputKind::Impulses, InputKind::Denormals)),
                         [](const auto& p) {
                             return std::get<0>(p.param).name + "_" + rel::inputName(std::get<1>(p.param));
                         });

// Renders 1 s of seeded noise (0.5 s, then silence) through one instance in
// 256-frame cycles; `automate` moves wet and size half-way through.
struct Render {
    std::vector<float> left, right;
};

std::array<float, rel::ControlCount> randomSettings(rel::Rng& rng) {
    const LilvBundle& b = LilvBundle::get();
    std::array<float, rel::ControlCount> c{};
    for (std::uint32_t row = 0; row < rel::ControlCount; ++row) {
        const float lo = b.minimum()[rel::FirstControl + row];
        const float hi = b.maximum()[rel::FirstControl + row];
        c[row] = lo + static_cast<float>(rng.unit()) * (hi - lo);
    }
    c[rel::Decay] = std::min(c[rel::Decay], 8.0f);  // keep the tail inside the render
    c[rel::Wet] = std::max(c[rel::Wet], -20.0f);
    return c;
}

constexpr std::uint32_t InstanceCycle = 256;
constexpr std::size_t InstanceCycles = 188;  // 1.0 s at 48 kHz

void feed(float* in[3], std::size_t cycle, rel::Rng& rng) {
    const float a = cycle < InstanceCycles / 2 ? 0.5f : 0.0f;
    for (int c = 0; c < 3; ++c)
        for (std::uint32_t i = 0; i < InstanceCycle; ++i) in[c][i] = a == 0.0f ? 0.0f : a * rng.bipolar();
}

Render solo(const std::array<float, rel::ControlCount>& settings, std::uint64_t seed, bool automate) {
    LilvHost host(RateHz, InstanceCycle);
    Render r;
    if (!host.ok()) return r;
    applyControls(host, settings);
    host.activate();
    float* in[3] = {host.buffer(0), host.buffer(1), host.buffer(2)};
    rel::Rng rng(seed);
    for (std::size_t k = 0; k < InstanceCycles; ++k) {
        if (automate && k == InstanceCycles / 3) {
            host.control(rel::Wet) = 0.0f;
            host.control(rel::Size) = 30.0f;
            host.control(rel::Predelay) = 150.0f;
        }
        feed(in, k, rng);
        host.run(InstanceCycle);
        r.left.insert(r.left.end(), host.buffer(3), host.buffer(3) + InstanceCycle);
        r.right.insert(r.right.end(), host.buffer(4), host.buffer(4) + InstanceCycle);
    }
    return r;
}

// 32 instances with different settings, run cycle by cycle in turn in one
// process, each give exactly what the same instance gives alone.
TEST(Instances, ThirtyTwoAreIndependent) {
    constexpr int Count = 32;
    rel::Rng settingsRng(0x1dea5u);
    std::vector<std::array<float, rel::ControlCount>> settings(Count);
    for (auto& s : settings) s = randomSettings(settingsRng);

    std::vector<std::unique_ptr<LilvHost>> hosts;
    std::vector<rel::Rng> rngs;
    std::vector<Render> together(Count);
    for (int k = 0; k < Count; ++k) {
        hosts.push_back(std::make_unique<LilvHost>(RateHz, InstanceCycle));
        ASSERT_TRUE(hosts.back()->ok());
        applyControls(*hosts.back(), settings[static_cast<std::size_t>(k)]);
        hosts.back()->activate();
        rngs.emplace_back(1000u + static_cast<std::uint64_t>(k));
    }
    for (std::size_t cycle = 0; cycle < InstanceCycles; ++cycle) {
        for (int k = 0; k < Count; ++k) {
            LilvHost& h = *hosts[static_cast<std::size_t>(k)];
            float* in[3] = {h.buffer(0), h.buffer(1), h.buffer(2)};
            feed(in, cycle, rngs[static_cast<std::size_t>(k)]);
            h.run(InstanceCycle);
            Render& r = together[static_cast<std::size_t>(k)];
            r.left.insert(r.left.end(), h.buffer(3), h.buffer(3) + InstanceCycle);
            r.right.insert(r.right.end(), h.buffer(4), h.buffer(4) + InstanceCycle);
        }
    }
    hosts.clear();
    for (int k = 0; k < Count; ++k) {
        const Render alone = solo(settings[static_cast<std::size_t>(k)], 1000u + static_cast<std::uint64_t>(k), false);
        const Render& t = together[static_cast<std::size_t>(k)];
        EXPECT_EQ(rel::firstDifference(t.left, alone.left), -1) << "instance " << k << " left";
        EXPECT_EQ(rel::firstDifference(t.right, alone.right), -1) << "instance " << k << " right";
        EXPECT_GT(rel::peakOf(alone.left.data(), alone.left.size()), 0.0f) << "instance " << k << " silent";
    }
}

// The same session, with automation, twice in one process: bit-identical.
TEST(Instances, SessionsAreReproducible) {
    rel::Rng settingsRng(0xc0ffeeu);
    for (int k = 0; k < 4; ++k) {
        const auto s = randomSettings(settingsRng);
        const Render a = solo(s, 77u, true);
        const Render b = solo(s, 77u, true);
        ASSERT_FALSE(a.left.empty());
        EXPECT_EQ(rel::firstDifference(a.left, b.left), -1) << "session " << k;
        EXPECT_EQ(rel::firstDifference(a.right, b.right), -1) << "session " << k;
    }
}

}  // namespace
