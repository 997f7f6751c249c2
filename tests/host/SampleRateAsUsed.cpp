// instantiate decides on the sample rate as the instance will use it, the
// single-precision value: a double that rounds to 0 Hz is refused, and the
// 1 MHz limit applies to the rounded value.
#include "tests/support/LilvHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

using namespace ts::test;

namespace {

struct RateCase {
    const char* name;
    double rateHz;
    bool accepted;
};
std::ostream& operator<<(std::ostream& os, const RateCase& c) { return os << c.name; }

class RateAsUsed : public ::testing::TestWithParam<RateCase> {};

}  // namespace

// An accepted rate gives a working instance: finite output from noise.
TEST_P(RateAsUsed, InstantiateJudgesTheFloat) {
    const RateCase& c = GetParam();
    LilvHost host(c.rateHz, 4096);
    ASSERT_EQ(host.ok(), c.accepted) << c.rateHz << " Hz";
    if (!c.accepted) return;
    host.activate();
    StereoIn in(16384);
    in.left = noise(in.frames(), 0.5f, 5);
    in.right = noise(in.frames(), 0.5f, 6);
    const StereoOut out = host.process(in, 4096);
    for (std::size_t i = 0; i < in.frames(); ++i) {
        ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, RateAsUsed,
    ::testing::Values(RateCase{"underflow1e300", 1e-300, false}, RateCase{"underflow1e50", 1e-50, false},
                      RateCase{"belowHalfSmallestFloat", 5e-46, false},
                      RateCase{"smallestFloat", 1.4e-45, true},  // a subnormal float, positive
                      RateCase{"limit", 1.0e6, true},
                      RateCase{"nextDoubleRoundsToLimit", std::nextafter(1.0e6, 2.0e6), true},
                      RateCase{"roundsToLimit", 1000000.03, true},       // float spacing there is 0.0625
                      RateCase{"roundsAboveLimit", 1000000.04, false}),  // becomes 1000000.0625
    [](const auto& p) { return std::string(p.param.name); });
