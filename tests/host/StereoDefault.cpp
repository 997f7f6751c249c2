// A stereo track keeps its right channel at the declared defaults: the
// default input mode is Stereo, in the port data, in the parameter table and
// in the state an instance is built with (the input control left unconnected,
// so only the construction state can decide).
#include "tests/support/LilvHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "plugin/ParameterTable.h"

using namespace ts::test;

namespace {

struct DefaultCase {
    const char* name;
    bool connectInput;  // false: the input control stays unconnected
};
std::ostream& operator<<(std::ostream& os, const DefaultCase& c) { return os << c.name; }

class StereoDefault : public ::testing::TestWithParam<DefaultCase> {};

float peakOf(const std::vector<float>& x, std::size_t from, std::size_t to) {
    float p = 0.0f;
    for (std::size_t i = from; i < to; ++i) p = std::fmax(p, std::fabs(x[i]));
    return p;
}

}  // namespace

// Noise on the right input only, left silent. The first 16 output samples
// are dry only (the wet path starts a block late), so the right output is
// the right input there, bit for bit; later the left output carries the
// reverb of the right input.
TEST_P(StereoDefault, RightOnlySignalReachesBothPaths) {
    const std::uint32_t inputPort = LilvBundle::get().portIndex("input");
    ASSERT_EQ(LilvBundle::get().defaults()[inputPort], 1.0f);
    ASSERT_EQ(ParameterTable[inputPort - ::FirstControlPort].defaultValue, 1.0f);

    LilvHost host(48000.0);
    ASSERT_TRUE(host.ok());
    if (!GetParam().connectInput) host.connect(inputPort, nullptr);
    host.activate();
    StereoIn in(12000);
    in.right = noise(in.frames(), 0.5f, 77);
    const StereoOut out = host.process(in, 256);

    EXPECT_EQ(peakOf(out.left, 0, 16), 0.0f);
    const std::vector<float> head(out.right.begin(), out.right.begin() + 16);
    const std::vector<float> inHead(in.right.begin(), in.right.begin() + 16);
    EXPECT_EQ(firstDifference(head, inHead), 16u) << "the right input is not the right dry signal";
    // Wet at -30 dB: about 0.5 * 0.03; well above silence on both sides once
    // the predelay (960 samples) and the diffusers have passed.
    EXPECT_GT(peakOf(out.left, 4000, in.frames()), 1e-3f) << "no reverb of the right input on the left";
}

INSTANTIATE_TEST_SUITE_P(Ports, StereoDefault,
                         ::testing::Values(DefaultCase{"declaredDefault", true},
                                           DefaultCase{"constructionState", false}),
                         [](const auto& p) { return std::string(p.param.name); });
