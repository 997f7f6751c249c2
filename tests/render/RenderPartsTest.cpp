// The render command's decision functions, without running the command:
// the size limit of 32-bit containers, the channel map, decimal numbers, and
// the writer's guard against a header that would wrap.
#include "CommandLine.h"
#include "OutputFile.h"
#include "Render.h"
#include "SizeLimit.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace render;

// ---------------------------------------------------------------------------
// Size: 32-bit containers hold at most 2^32 - 64 Ki = 4294901760 data bytes.

struct SizeCase {
    // Becomes the suffix of the generated test name through the lambda at the end of the
    // instantiation, so it must be unique within the suite and hold just letters, digits and
    // underscores; GoogleTest rejects a space or a hyphen.
    const char* name;
    int format;
    int channels;
    std::uint64_t frames;
    SizeAction action;
    // Checked for all three actions: Keep and Refuse rows expect the input format back unchanged,
    // while a switch replaces the container bits and keeps the sample encoding.
    int writtenFormat;
};
// GoogleTest finds this through the argument's namespace and prints the case name when a test
// fails, instead of a dump of the struct's bytes.
std::ostream& operator<<(std::ostream& os, const SizeCase& c) { return os << c.name; }

class SizeDecisions : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeDecisions, SwitchRefuseOrKeep) {
    const SizeCase& c = GetParam();
    const SizeDecision d = decideForSize(c.format, c.channels, c.frames);
    EXPECT_EQ(d.action, c.action);
    EXPECT_EQ(d.format, c.writtenFormat);
}

constexpr int Wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int WavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

// The rows sit close to the limit where they can. One frame past it, 1073725441 x 4 = 4294901764
// bytes, is 4 too many. 50 minutes of stereo float at 48 kHz is 144000000 frames x 8 = 1152000000
// bytes and stays WAV. The mono float AU row is 2^30 x 4 = 4294967296 bytes, 65536 over. WAV and
// WAVEX can move to RF64; AIFF and AU are refused instead.
INSTANTIATE_TEST_SUITE_P(
    ByFormat, SizeDecisions,
    ::testing::Values(
        // 4294901760 bytes / 4 bytes per stereo 16-bit frame = 1073725440 frames.
        SizeCase{"wavAtTheLimit", Wav16, 2, 1073725440, SizeAction::Keep, Wav16},
        SizeCase{"wavOneFramePast", Wav16, 2, 1073725441, SizeAction::SwitchToRf64, SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
        // 50 min at 192 kHz, stereo float: 4.6e9 bytes.
        SizeCase{"fiftyMinutes192kFloat", WavFloat, 2, 50ull * 60 * 192000, SizeAction::SwitchToRf64,
                 SF_FORMAT_RF64 | SF_FORMAT_FLOAT},
        SizeCase{"fiftyMinutes48kFloat", WavFloat, 2, 50ull * 60 * 48000, SizeAction::Keep, WavFloat},
        SizeCase{"wavexPast", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 2, 1ull << 31, SizeAction::SwitchToRf64,
                 SF_FORMAT_RF64 | SF_FORMAT_PCM_24},
        SizeCase{"aiffPast", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 1073725441, SizeAction::Refuse,
                 SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        SizeCase{"auPast", SF_FORMAT_AU | SF_FORMAT_FLOAT, 1, 1ull << 30, SizeAction::Refuse,
                 SF_FORMAT_AU | SF_FORMAT_FLOAT},
        SizeCase{"cafHasNoLimit", SF_FORMAT_CAF | SF_FORMAT_FLOAT, 2, 1ull << 40, SizeAction::Keep,
                 SF_FORMAT_CAF | SF_FORMAT_FLOAT},
        SizeCase{"w64HasNoLimit", SF_FORMAT_W64 | SF_FORMAT_FLOAT, 2, 1ull << 40, SizeAction::Keep,
                 SF_FORMAT_W64 | SF_FORMAT_FLOAT},
        SizeCase{"rf64HasNoLimit", SF_FORMAT_RF64 | SF_FORMAT_FLOAT, 2, 1ull << 40, SizeAction::Keep,
                 SF_FORMAT_RF64 | SF_FORMAT_FLOAT},
        SizeCase{"flacHasNoLimit", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 1ull << 40, SizeAction::Keep,
                 SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        // A lying header's frame count saturates instead of wrapping to a small size.
        SizeCase{"absurdFramesSaturate", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 8, UINT64_MAX / 4, SizeAction::SwitchToRf64,
                 SF_FORMAT_RF64 | SF_FORMAT_DOUBLE}),
    [](const auto& p) { return std::string(p.param.name); });

// The guard behind the decision: a render that outgrows its header's count
// (an input longer than its header said) fails instead of wrapping, and the
// temporary file goes.
TEST(OutputWriterGuard, AWriteThatWouldPassTheLimitFailsAndLeavesNothing) {
    const std::string dir = std::string(RENDER_WORK_DIR) + "/writer-guard";
    // An out.wav left by an earlier run would make the last check below fail, so the directory
    // starts empty. The quotes keep a path with spaces as one shell argument.
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
    const std::string path = dir + "/out.wav";
    OutputWriter w;
    std::string error;
    // 1000 bytes: 250 stereo 16-bit frames.
    ASSERT_TRUE(w.open(resolveOutput(path), Wav16, 2, 48000, error, 1000)) << error;
    // Interleaved samples, two per frame. Each write below starts again at the front of this
    // buffer, so it needs to cover just the largest single write, 200 frames.
    const std::vector<float> frames(2 * 250, 0.25f);
    // The count is in frames, and the limit applies to the bytes stored in the file, not to the
    // floats in memory: 200 x 4 = 800 of 1000, and the next 50 frames add the last 200.
    EXPECT_TRUE(w.write(frames.data(), 200, error)) << error;
    EXPECT_TRUE(w.write(frames.data(), 50, error)) << error;  // exactly at the limit
    // One more frame would make 1004 bytes.
    EXPECT_FALSE(w.write(frames.data(), 1, error));
    EXPECT_NE(error.find("use --format rf64"), std::string::npos) << error;
    // Taken before abandon(), so the later check does not depend on what the writer reports once
    // it has given up the file.
    const std::string temp = w.tempPath();
    struct stat st {};
    // stat returns 0 for a file that exists: the failed write leaves the temporary file in place,
    // and it is abandon() that removes it.
    EXPECT_EQ(stat(temp.c_str(), &st), 0);
    w.abandon();
    EXPECT_NE(stat(temp.c_str(), &st), 0);
    // The final path must not exist either, so a failed render cannot be mistaken for a finished
    // one.
    EXPECT_NE(stat(path.c_str(), &st), 0);
}

// ---------------------------------------------------------------------------
// Channels onto plug-in inputs (-1: the mix of all channels).

struct MapCase {
    const char* name;
    int fileChannels;
    std::size_t inputs;
    // One entry per plug-in input, in input order, holding the index of the file channel that
    // feeds it. An empty map means the shape has no mapping.
    std::vector<int> map;
};
std::ostream& operator<<(std::ostream& os, const MapCase& c) { return os << c.name; }

class ChannelMap : public ::testing::TestWithParam<MapCase> {};

TEST_P(ChannelMap, FileChannelsOntoInputs) {
    const MapCase& c = GetParam();
    // Compares whole vectors, so a wrong length fails as well as a wrong channel.
    EXPECT_EQ(channelMap(c.fileChannels, c.inputs), c.map);
}

// Mono feeds each input, and stereo repeats in turn: with four inputs, input 3 gets channel 3 % 2
// = 1. Stereo into one input is mixed, but six channels into one give an empty map, as do three
// into two.
INSTANTIATE_TEST_SUITE_P(ByShape, ChannelMap,
                         ::testing::Values(MapCase{"monoToOne", 1, 1, {0}}, MapCase{"monoToEvery", 1, 2, {0, 0}},
                                           MapCase{"monoToThree", 1, 3, {0, 0, 0}},
                                           MapCase{"stereoToOneIsTheMix", 2, 1, {-1}},
                                           MapCase{"stereoToLeftRight", 2, 2, {0, 1}},
                                           MapCase{"stereoToFourInTurn", 2, 4, {0, 1, 0, 1}},
                                           MapCase{"threeToThree", 3, 3, {0, 1, 2}}, MapCase{"threeToTwo", 3, 2, {}},
                                           MapCase{"sixToOne", 6, 1, {}}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Numbers on the command line are decimal only.

struct NumberCase {
    const char* name;
    const char* text;
    bool ok;
    // Compared just for accepted texts; the 0.0 in the rejected rows is a filler.
    double value;
};
std::ostream& operator<<(std::ostream& os, const NumberCase& c) { return os << c.name; }

class Decimal : public ::testing::TestWithParam<NumberCase> {};

TEST_P(Decimal, AcceptsPlainDecimalOnly) {
    const NumberCase& c = GetParam();
    // No accepted row expects -1, so a parser that returns true without storing a result is
    // caught.
    double v = -1.0;
    EXPECT_EQ(parseDecimal(c.text, v), c.ok) << c.text;
    if (c.ok) {
        // Exact equality works here because the expected values, such as 0.25 and 1000, have exact
        // binary forms.
        EXPECT_EQ(v, c.value);
    }
}

// strtod alone would take the hex, inf, nan and leading-space texts, and would stop early in "1s"
// and "1e" after reading 1. These rows therefore require a check of the text's form and of its
// end. "1e999" is well formed but beyond the range of a double, so it is rejected too.
INSTANTIATE_TEST_SUITE_P(
    ByText, Decimal,
    ::testing::Values(NumberCase{"integer", "16", true, 16.0}, NumberCase{"negative", "-0.5", true, -0.5},
                      NumberCase{"plus", "+3", true, 3.0}, NumberCase{"exponent", "1e3", true, 1000.0},
                      NumberCase{"trailingPoint", "2.", true, 2.0}, NumberCase{"leadingPoint", ".25", true, 0.25},
                      NumberCase{"hex", "0x10", false, 0.0}, NumberCase{"inf", "inf", false, 0.0},
                      NumberCase{"nan", "nan", false, 0.0}, NumberCase{"leadingSpace", " 1", false, 0.0},
                      NumberCase{"trailingText", "1s", false, 0.0}, NumberCase{"empty", "", false, 0.0},
                      NumberCase{"sign", "-", false, 0.0}, NumberCase{"bareExponent", "e3", false, 0.0},
                      NumberCase{"openExponent", "1e", false, 0.0}, NumberCase{"overflow", "1e999", false, 0.0}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
