// Every rate from 8 kHz to 384 kHz builds a working reverb; rates that cannot
// be built (non-positive, non-finite, above 1 MHz) make instantiate return
// null, through the module's own descriptor, without crashing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/reliability/Signals.h"
#include "tests/support/LilvHost.h"

namespace {

using ts::test::LilvBundle;
using ts::test::LilvHost;

// The name becomes the last part of the test's name, where GoogleTest accepts only letters, digits
// and underscores and wants no duplicates; hence "minusZero" rather than "-0".
struct RateCase {
    const char* name;
    double rateHz;
};
std::ostream& operator<<(std::ostream& os, const RateCase& c) { return os << c.name; }

class SupportedRate : public ::testing::TestWithParam<RateCase> {};

// 0.2 s of noise, then silence: a finite, audible wet signal while it plays,
// a tail after it, and a fall to silence within the default decay's time.
TEST_P(SupportedRate, ProducesAFiniteDecayingTail) {
    const double rate = GetParam().rateHz;
    // 1024 is also the larger of the two block sizes given to process below.
    LilvHost host(rate, 1024);
    ASSERT_TRUE(host.ok()) << "instantiate returned null at " << rate << " Hz";
    // Dry is turned down so that the levels measured below are those of the wet path.
    host.control(rel::Dry) = -60.0f;
    host.control(rel::Wet) = 0.0f;
    host.activate();
    // 8 s in all: at 48 kHz 384000 frames, of which the first 9600 carry noise.
    const auto frames = static_cast<std::size_t>(rate * 8.0);
    ts::test::StereoIn in(frames);
    const std::size_t burst = static_cast<std::size_t>(rate * 0.2);
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    rel::Rng rng(42);
    for (std::size_t i = 0; i < burst; ++i) in.left[i] = in.right[i] = 0.5f * rng.bipolar();
    const ts::test::StereoOut out = host.process(in, {1024u, 333u});
    // Has to stop the test on a mismatch, because the checks below read the buffers through
    // offsets computed from frames.
    ASSERT_EQ(out.left.size(), frames);
    // Comes before the level checks: NaN compares false with everything, so a peak search could
    // pass over it.
    ASSERT_TRUE(rel::allFinite(out.left.data(), frames) && rel::allFinite(out.right.data(), frames));
    const std::size_t after = burst + static_cast<std::size_t>(rate * 0.3);
    // The window runs from 0.2 s to 0.5 s, frames 9600 to 24000 at 48 kHz, where the input is
    // already silent; any level here is the reverb's own.
    EXPECT_GT(rel::peakOf(out.left.data() + burst, after - burst), 1e-3f) << "no tail after the burst";
    // Default decay 3 s: from about 0 dBFS, -100 dBFS is reached after
    // 5 s plus the input section's 0.3 s.
    const std::size_t late = burst + static_cast<std::size_t>(rate * 6.5);
    // The last 1.3 s are measured, from 6.7 s to 8 s. 1e-5 is -100 dBFS, since 20 log10(1e-5) =
    // -100.
    EXPECT_LT(rel::peakOf(out.left.data() + late, frames - late), 1e-5f) << "tail still above -100 dBFS 6.5 s on";
}

INSTANTIATE_TEST_SUITE_P(Rates, SupportedRate,
                         ::testing::Values(RateCase{"r8000", 8000.0}, RateCase{"r11025", 11025.0},
                                           RateCase{"r16000", 16000.0}, RateCase{"r22050", 22050.0},
                                           RateCase{"r32000", 32000.0}, RateCase{"r44100", 44100.0},
                                           RateCase{"r48000", 48000.0}, RateCase{"r88200", 88200.0},
                                           RateCase{"r96000", 96000.0}, RateCase{"r176400", 176400.0},
                                           RateCase{"r192000", 192000.0}, RateCase{"r352800", 352800.0},
                                           RateCase{"r384000", 384000.0}),
                         [](const auto& p) { return std::string(p.param.name); });

class RejectedRate : public ::testing::TestWithParam<RateCase> {};

// Calls the descriptor directly instead of through LilvHost, so the check sees the very pointer
// that instantiate returns.
TEST_P(RejectedRate, InstantiateReturnsNull) {
    LV2_Descriptor_Function entry = LilvBundle::get().descriptorFunction();
    ASSERT_NE(entry, nullptr);
    const LV2_Descriptor* d = entry(0);
    ASSERT_NE(d, nullptr);
    const LV2_Feature* const features[] = {nullptr};
    LV2_Handle h = d->instantiate(d, GetParam().rateHz, LilvBundle::get().bundleDir().c_str(), features);
    // EXPECT rather than ASSERT, so that an instance built against expectation still reaches
    // cleanup below.
    EXPECT_EQ(h, nullptr) << "instance built at " << GetParam().rateHz << " Hz";
    if (h != nullptr) d->cleanup(h);
}

// The cases fail in different ways: -0.0 equals 0 though its sign bit is set, NaN is false in any
// ordered comparison and so slips past a plain range test, and 1e300 is a finite double but beyond
// float's range of about 3.4e38.
INSTANTIATE_TEST_SUITE_P(Rates, RejectedRate,
                         ::testing::Values(RateCase{"zero", 0.0}, RateCase{"minusZero", -0.0},
                                           RateCase{"negative", -48000.0},
                                           RateCase{"nan", std::numeric_limits<double>::quiet_NaN()},
                                           RateCase{"plusInf", std::numeric_limits<double>::infinity()},
                                           RateCase{"minusInf", -std::numeric_limits<double>::infinity()},
                                           RateCase{"above1MHz", 1.5e6}, RateCase{"tera", 1e12},
                                           RateCase{"maxDouble", std::numeric_limits<double>::max()},
                                           RateCase{"floatOverflow", 1e300}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
