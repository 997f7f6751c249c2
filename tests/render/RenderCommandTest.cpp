// The render command end to end: the built tessaron-render binary run on
// small generated files, loading the built bundle through lilv.
//
// TESSARON_RENDER (the binary) and RENDER_WORK_DIR (a scratch folder in the
// build tree) come from CMake; CTest points LV2_PATH at the build's bundles.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Audio {
    int rate = 0;
    int channels = 0;
    int format = 0;
    std::vector<float> samples;   // interleaved
    std::int64_t frames() const { return static_cast<std::int64_t>(samples.size()) / channels; }
    float at(std::int64_t frame, int channel) const {
        return samples[static_cast<std::size_t>(frame * channels + channel)];
    }
};

std::string workDir() {
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(t->test_suite_name()) + "." + t->name();
    for (char& c : name)
        if (c == '/') c = '_';
    const std::string dir = std::string(RENDER_WORK_DIR) + "/" + name;
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
    return dir;
}

void writeAudio(const std::string& path, const Audio& a) {
    SF_INFO info{};
    info.samplerate = a.rate;
    info.channels = a.channels;
    info.format = a.format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_writef_float(f, a.samples.data(), a.frames());
    sf_close(f);
}

Audio readAudio(const std::string& path) {
    Audio a;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return a;
    a.rate = info.samplerate;
    a.channels = info.channels;
    a.format = info.format;
    a.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, a.samples.data(), info.frames);
    sf_close(f);
    return a;
}

// 100 ms: a 10 ms seeded noise burst at half scale on every channel
// (different noise per channel), then silence.
Audio burst(int rate, int channels, int format, double seconds = 0.1) {
    Audio a{rate, channels, format, {}};
    const auto frames = static_cast<std::size_t>(std::lround(seconds * rate));
    a.samples.assign(frames * static_cast<std::size_t>(channels), 0.0f);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    const auto burstFrames = static_cast<std::size_t>(rate / 100);
    for (std::size_t i = 0; i < burstFrames && i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            a.samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                u(rng);
    return a;
}

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs tessaron-render with `args` (each shell-quoted) in `dir`.
Outcome render(const std::string& dir, const std::vector<std::string>& args) {
    std::string cmd = "cd '" + dir + "' && '" TESSARON_RENDER "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " > '" + dir + "/.stdout' 2> '" + dir + "/.stderr' < /dev/null";
    const int raw = std::system(cmd.c_str());
    Outcome r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir + "/.stdout"),
              slurp(dir + "/.stderr")};
    return r;
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Files in `dir` whose name starts with '.' apart from the captured streams:
// the render command's temporary files.
std::vector<std::string> leftovers(const std::string& dir) {
    std::vector<std::string> found;
    DIR* d = opendir(dir.c_str());
    if (!d) return found;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n[0] == '.' && n != "." && n != ".." && n != ".stdout" && n != ".stderr")
            found.push_back(n);
    }
    closedir(d);
    return found;
}

// ---------------------------------------------------------------------------
// Formats and rates: output keeps rate and sample format, is stereo, and is
// exactly the input plus the requested tail.

struct FormatCase {
    const char* name;
    int channels;
    int rate;
    int subtype;
};
std::ostream& operator<<(std::ostream& os, const FormatCase& c) {
    return os << c.name;
}

class RenderFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(RenderFormats, KeepsRateAndSampleFormatAndAppendsTail) {
    const FormatCase& c = GetParam();
    const std::string dir = workDir();
    const Audio in = burst(c.rate, c.channels, SF_FORMAT_WAV | c.subtype);
    writeAudio(dir + "/in.wav", in);

    const Outcome r = render(dir, {"in.wav", "out.wav", "--tail", "0.25"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Audio out = readAudio(dir + "/out.wav");
    EXPECT_EQ(out.rate, c.rate);
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.format & SF_FORMAT_SUBMASK, c.subtype);
    EXPECT_EQ(out.frames(), in.frames() + std::lround(0.25 * c.rate));
    // Summary: one line naming frames, peak and speed.
    EXPECT_NE(r.out.find(std::to_string(out.frames()) + " frames"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("dBFS"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("real time"), std::string::npos) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;   // no progress bar without a terminal
    EXPECT_TRUE(leftovers(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(ByFile, RenderFormats,
                         ::testing::Values(FormatCase{"mono44k1pcm16", 1, 44100, SF_FORMAT_PCM_16},
                                           FormatCase{"stereo44k1pcm24", 2, 44100,
                                                      SF_FORMAT_PCM_24},
                                           FormatCase{"mono48kfloat", 1, 48000, SF_FORMAT_FLOAT},
                                           FormatCase{"stereo48kpcm16", 2, 48000, SF_FORMAT_PCM_16},
                                           FormatCase{"mono96kpcm24", 1, 96000, SF_FORMAT_PCM_24},
                                           FormatCase{"stereo96kfloat", 2, 96000, SF_FORMAT_FLOAT}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(RenderFormats, FormatOptionAndExtensionChooseTheContainer) {
    const std::string dir = workDir();
    writeAudio(dir + "/in.wav", burst(48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    // FLAC has no float samples: the nearest that fits, 24-bit, with a note.
    Outcome r = render(dir, {"in.wav", "out.flac", "--tail", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    Audio out = readAudio(dir + "/out.flac");
    EXPECT_EQ(out.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    EXPECT_NE(r.err.find("note:"), std::string::npos);
    // --format wins over the extension; --sample-format over the input's.
    r = render(
        dir, {"in.wav", "out.data", "--format", "aiff", "--sample-format", "pcm16", "--tail", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    out = readAudio(dir + "/out.data");
    EXPECT_EQ(out.format, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
}

// On a terminal (script(1) provides one) a bar is drawn on stderr and wiped
// before the summary; the format cases above show it stays away from a pipe.
TEST(RenderFormats, ProgressBarOnATerminal) {
    if (std::system("command -v script > /dev/null") != 0) GTEST_SKIP() << "no script(1)";
    const std::string dir = workDir();
    writeAudio(dir + "/in.wav", burst(48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    const std::string cmd = "cd '" + dir + "' && script -qec \"'" TESSARON_RENDER
                            "' in.wav out.wav --tail 1 --block 16\" /dev/null > tty.txt 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string screen = slurp(dir + "/tty.txt");
    const std::size_t bar = screen.find("\r[");
    const std::size_t cleared = screen.find("\r\033[K");
    const std::size_t summary = screen.find("real time");
    ASSERT_NE(bar, std::string::npos) << screen;
    EXPECT_NE(screen.find("%", bar), std::string::npos) << screen;
    ASSERT_NE(cleared, std::string::npos) << screen;   // the bar is wiped before the summary
    ASSERT_NE(summary, std::string::npos) << screen;
    EXPECT_LT(bar, cleared);
    EXPECT_LT(cleared, summary);
}

// ---------------------------------------------------------------------------
// The tail: --tail auto stops where the plug-in's silence gate would idle.

TEST(RenderTail, AutoEndsWhenEverythingHasBeenSilentForTheGateTail) {
    const std::string dir = workDir();
    const Audio in = burst(48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeAudio(dir + "/in.wav", in);
    const Outcome r = render(dir, {"in.wav", "out.wav", "--set", "wet=0"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Audio out = readAudio(dir + "/out.wav");
    // Gate tail at the defaults: 0.29821783 s, 14315 frames at 48 kHz.
    constexpr std::int64_t GateFrames = 14315;
    ASSERT_GT(out.frames(), in.frames() + GateFrames);
    auto loud = [&](std::int64_t i) {
        return std::fabs(out.at(i, 0)) > 1e-4f || std::fabs(out.at(i, 1)) > 1e-4f;
    };
    for (std::int64_t i = out.frames() - GateFrames; i < out.frames(); ++i)
        ASSERT_FALSE(loud(i)) << "frame " << i << " of " << out.frames();
    EXPECT_TRUE(loud(out.frames() - GateFrames - 1)) << "the render ran past the gate's silence";
    EXPECT_GT(out.frames() - in.frames(), GateFrames + 4800)
        << "a 3 s decay rings longer than 0.1 s";
}

// The plug-in's gate, once idle, passes the (silent) input through: exact
// zeros, where the decaying tail below the threshold was still non-zero. With
// one-frame host buffers it idles on the very frame its silent stretch
// completes, so the last non-zero frame of a long fixed-tail render is where
// the auto tail must end, and the two renders agree up to there.
TEST(RenderTail, AutoEndsExactlyWhereThePluginsGateIdles) {
    const std::string dir = workDir();
    writeAudio(dir + "/in.wav", burst(48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    const std::vector<std::string> controls = {"--set",     "wet=0", "--set",
                                               "decay=0.5", "--set", "predelay=50"};
    std::vector<std::string> autoArgs = {"in.wav", "auto.wav"},
                             fixedArgs = {"in.wav", "fixed.wav", "--tail", "3", "--block", "1"};
    autoArgs.insert(autoArgs.end(), controls.begin(), controls.end());
    fixedArgs.insert(fixedArgs.end(), controls.begin(), controls.end());
    ASSERT_EQ(render(dir, autoArgs).status, 0);
    ASSERT_EQ(render(dir, fixedArgs).status, 0);
    const Audio a = readAudio(dir + "/auto.wav"), f = readAudio(dir + "/fixed.wav");
    std::int64_t lastNonZero = -1;
    for (std::int64_t i = 0; i < f.frames(); ++i)
        if (f.at(i, 0) != 0.0f || f.at(i, 1) != 0.0f) lastNonZero = i;
    ASSERT_LT(lastNonZero + 1, f.frames()) << "the gate never idled within 3 s";
    EXPECT_EQ(a.frames(), lastNonZero + 1);
    ASSERT_LE(a.frames(), f.frames());
    EXPECT_TRUE(std::equal(a.samples.begin(), a.samples.end(), f.samples.begin()));
}

// A float file may hold a burst 80 dB above full scale; with a 30 s decay its
// tail needs far more than a minute to fall below 1e-4, so auto stops at 60 s.
TEST(RenderTail, AutoStopsAtSixtySeconds) {
    const std::string dir = workDir();
    Audio in = burst(16000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    for (float& v : in.samples) v *= 2e4f;
    writeAudio(dir + "/in.wav", in);
    const Outcome r = render(dir, {"in.wav", "out.wav", "--set", "decay=30", "--set",
                                   "damping=20000", "--set", "wet=6"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readAudio(dir + "/out.wav").frames(), in.frames() + 60 * 16000);
    EXPECT_NE(r.out.find("capped"), std::string::npos) << r.out;
}

TEST(RenderTail, ZeroTailGivesTheInputLength) {
    const std::string dir = workDir();
    const Audio in = burst(44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    writeAudio(dir + "/in.wav", in);
    ASSERT_EQ(render(dir, {"in.wav", "out.wav", "--tail", "0"}).status, 0);
    EXPECT_EQ(readAudio(dir + "/out.wav").frames(), in.frames());
}

// ---------------------------------------------------------------------------
// Controls: --set, -c, presets, and the stereo input mode.

// With the wet level at -60 dB (gain exactly 0) and dry at 0 dB (gain exactly
// 1) the output is the input, sample for sample, so it shows both that the
// value arrived and how the file's channels were mapped.
TEST(RenderControls, SetWetOffPassesTheInputThrough) {
    const std::string dir = workDir();
    const Audio mono = burst(48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const Audio stereo = burst(48000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeAudio(dir + "/mono.wav", mono);
    writeAudio(dir + "/stereo.wav", stereo);

    ASSERT_EQ(render(dir, {"mono.wav", "m.wav", "--set", "wet=-60", "--tail", "0"}).status, 0);
    ASSERT_EQ(render(dir, {"stereo.wav", "s.wav", "-c", "wet", "-60", "--tail", "0"}).status, 0);
    const Audio m = readAudio(dir + "/m.wav"), s = readAudio(dir + "/s.wav");
    ASSERT_EQ(m.frames(), mono.frames());
    ASSERT_EQ(s.frames(), stereo.frames());
    for (std::int64_t i = 0; i < mono.frames(); ++i) {
        ASSERT_EQ(m.at(i, 0), mono.at(i, 0)) << i;   // mono feeds both sides
        ASSERT_EQ(m.at(i, 1), mono.at(i, 0)) << i;
        ASSERT_EQ(s.at(i, 0), stereo.at(i, 0)) << i;   // stereo keeps its sides
        ASSERT_EQ(s.at(i, 1), stereo.at(i, 1)) << i;
    }
}

TEST(RenderControls, StereoFileUsesStereoInputUnlessInputIsSet) {
    const std::string dir = workDir();
    Audio leftOnly = burst(48000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    for (std::int64_t i = 0; i < leftOnly.frames(); ++i)
        leftOnly.samples[static_cast<std::size_t>(2 * i + 1)] = 0.0f;
    writeAudio(dir + "/in.wav", leftOnly);
    ASSERT_EQ(render(dir, {"in.wav", "auto.wav", "--set", "wet=-60", "--tail", "0"}).status, 0);
    ASSERT_EQ(
        render(dir, {"in.wav", "mono.wav", "--set", "wet=-60", "--set", "input=0", "--tail", "0"})
            .status,
        0);
    const Audio a = readAudio(dir + "/auto.wav"), m = readAudio(dir + "/mono.wav");
    for (std::int64_t i = 0; i < leftOnly.frames(); ++i) {
        ASSERT_EQ(a.at(i, 1), 0.0f) << i;                // input 1: right is the right input
        ASSERT_EQ(m.at(i, 1), leftOnly.at(i, 0)) << i;   // input 0: right copies the left
    }
}

TEST(RenderControls, PresetTakesEffectAndSetOverridesIt) {
    const std::string dir = workDir();
    const Audio in = burst(48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeAudio(dir + "/in.wav", in);
    // The send preset has no dry signal, and the wet path starts 16 frames
    // late, so the first 16 output frames are exact zeros under a loud input.
    Outcome r =
        render(dir, {"in.wav", "send.wav", "--preset", "Send Hall (100% wet)", "--tail", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Audio send = readAudio(dir + "/send.wav");
    for (std::int64_t i = 0; i < 16; ++i) ASSERT_EQ(send.at(i, 0), 0.0f) << i;
    float tailPeak = 0.0f;
    for (std::int64_t i = 16; i < send.frames(); ++i)
        tailPeak = std::max(tailPeak, std::fabs(send.at(i, 0)));
    EXPECT_GT(tailPeak, 1e-3f);
    // Found by its URI's last part too, case and punctuation ignored, and
    // --set wins: dry back to 0 dB and wet off gives the input again.
    r = render(dir, {"in.wav", "back.wav", "--preset", "sendhall", "--set", "dry=0", "--set",
                     "wet=-60", "--tail", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Audio back = readAudio(dir + "/back.wav");
    for (std::int64_t i = 0; i < in.frames(); ++i) ASSERT_EQ(back.at(i, 0), in.at(i, 0)) << i;
}

// Every shipped preset is listed through lilv, names only controls the
// plug-in has, stays inside their ranges (no clamping note) and makes sound.
TEST(RenderControls, EveryPresetLoadsThroughLilv) {
    const std::string dir = workDir();
    const Outcome list = render(dir, {"--list"});
    ASSERT_EQ(list.status, 0) << list.err;
    std::vector<std::string> uris;
    for (std::size_t at = list.out.find("<https://tessaron.org/lv2/presets#");
         at != std::string::npos; at = list.out.find("<https://tessaron.org/lv2/presets#", at + 1))
        uris.push_back(list.out.substr(at + 1, list.out.find('>', at) - at - 1));
    ASSERT_FALSE(uris.empty()) << list.out;
    for (const std::string& uri : uris) {
        const Outcome r =
            render(dir, {"--impulse-response", "ir.wav", "--length", "0.3", "--preset", uri});
        ASSERT_EQ(r.status, 0) << uri << ": " << r.err;
        EXPECT_TRUE(r.err.empty()) << uri << ": " << r.err;
        const Audio ir = readAudio(dir + "/ir.wav");
        float peak = 0.0f;
        for (float v : ir.samples) peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 1e-3f) << uri;
    }
}

TEST(RenderControls, AuxFileFeedsTheAuxInput) {
    const std::string dir = workDir();
    writeAudio(dir + "/silence.wav",
               Audio{48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, std::vector<float>(4800, 0.0f)});
    writeAudio(dir + "/aux.wav", burst(48000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    auto peakOf = [](const Audio& a) {
        float p = 0.0f;
        for (float v : a.samples) p = std::max(p, std::fabs(v));
        return p;
    };
    ASSERT_EQ(render(dir, {"silence.wav", "on.wav", "--aux", "aux.wav", "--set", "wet=0", "--tail",
                           "0.5"})
                  .status,
              0);
    ASSERT_EQ(render(dir, {"silence.wav", "off.wav", "--aux", "aux.wav", "--set", "wet=0", "--set",
                           "auxLevel=-60", "--tail", "0.5"})
                  .status,
              0);
    EXPECT_GT(peakOf(readAudio(dir + "/on.wav")), 1e-3f);
    EXPECT_EQ(peakOf(readAudio(dir + "/off.wav")), 0.0f);
}

// The host's buffer size must not change the file (the plug-in stages whole
// blocks; the command must carry the tail and the silence count across them).
TEST(RenderControls, BlockSizeDoesNotChangeTheOutput) {
    const std::string dir = workDir();
    writeAudio(dir + "/in.wav", burst(48000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    ASSERT_EQ(render(dir, {"in.wav", "a.wav", "--block", "7", "--set", "wet=0"}).status, 0);
    ASSERT_EQ(render(dir, {"in.wav", "b.wav", "--block", "4096", "--set", "wet=0"}).status, 0);
    const Audio a = readAudio(dir + "/a.wav"), b = readAudio(dir + "/b.wav");
    ASSERT_EQ(a.frames(), b.frames());
    EXPECT_TRUE(a.samples == b.samples);
}

// ---------------------------------------------------------------------------
// Errors: one line naming the problem, a non-zero exit, and no output file
// (nor a temporary one) left behind.

struct ErrorCase {
    const char* name;
    std::vector<std::string>
        args;   // run in a folder holding in.wav, aux44.wav, three.wav, text.wav
    const char* message;
    const char* output;   // the file that must not appear
};
std::ostream& operator<<(std::ostream& os, const ErrorCase& c) {
    return os << c.name;
}

class RenderErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RenderErrors, OneLineNonZeroExitNoOutput) {
    const ErrorCase& c = GetParam();
    const std::string dir = workDir();
    writeAudio(dir + "/in.wav", burst(48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    writeAudio(dir + "/aux44.wav", burst(44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    writeAudio(dir + "/three.wav", burst(48000, 3, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    std::ofstream(dir + "/text.wav") << "this is not audio\n";
    std::system(("mkdir -p '" + dir + "/folder.wav'").c_str());

    const Outcome r = render(dir, c.args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("tessaron-render: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(exists(dir + "/" + c.output));
    EXPECT_TRUE(leftovers(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(
    ByCase, RenderErrors,
    ::testing::Values(
        ErrorCase{"missingInput",
                  {"nope.wav", "out.wav"},
                  "cannot read 'nope.wav': No such file",
                  "out.wav"},
        ErrorCase{"notAudio", {"text.wav", "out.wav"}, "not an audio format", "out.wav"},
        ErrorCase{"inputIsFolder", {"folder.wav", "out.wav"}, "it is a folder", "out.wav"},
        ErrorCase{"unknownFormat",
                  {"in.wav", "out.wav", "--format", "xyz"},
                  "unsupported format 'xyz'",
                  "out.wav"},
        ErrorCase{"sampleFormatNotInContainer",
                  {"in.wav", "out.flac", "--sample-format", "float"},
                  "float samples cannot go into",
                  "out.flac"},
        ErrorCase{"unknownControl",
                  {"in.wav", "out.wav", "--set", "nosuch=1"},
                  "unknown control 'nosuch'",
                  "out.wav"},
        ErrorCase{"unknownPreset",
                  {"in.wav", "out.wav", "--preset", "Nope"},
                  "unknown preset 'Nope'",
                  "out.wav"},
        ErrorCase{"valueNotANumber",
                  {"in.wav", "out.wav", "--set", "decay=abc"},
                  "value 'abc' for control 'decay' is not a number",
                  "out.wav"},
        ErrorCase{"valueNotFinite",
                  {"in.wav", "out.wav", "--set", "decay=nan"},
                  "is not a number",
                  "out.wav"},
        ErrorCase{"unwritableFolder",
                  {"in.wav", "missing/out.wav"},
                  "cannot write 'missing/out.wav'",
                  "missing/out.wav"},
        ErrorCase{"outputIsFolder",
                  {"in.wav", "folder.wav"},
                  "cannot write 'folder.wav': it is a folder",
                  "folder.wav/x"},
        ErrorCase{
            "threeChannels", {"three.wav", "out.wav"}, "cannot map the 3 channels", "out.wav"},
        ErrorCase{"threeChannelAux",
                  {"in.wav", "out.wav", "--aux", "three.wav"},
                  "cannot map the 3 channels",
                  "out.wav"},
        ErrorCase{"auxRateDiffers",
                  {"in.wav", "out.wav", "--aux", "aux44.wav"},
                  "is at 44100 Hz but the input is at 48000 Hz",
                  "out.wav"},
        ErrorCase{"noBundleThere",
                  {"in.wav", "out.wav", "--bundle", "nowhere"},
                  "no LV2 bundle there",
                  "out.wav"},
        ErrorCase{"pluginNotFound",
                  {"in.wav", "out.wav", "--plugin", "urn:nobody:nothing"},
                  "plug-in <urn:nobody:nothing> not found",
                  "out.wav"},
        ErrorCase{"tailNotANumber",
                  {"in.wav", "out.wav", "--tail", "long"},
                  "'long' is not a number",
                  "out.wav"}),
    [](const auto& p) { return std::string(p.param.name); });

// An interrupted render removes its temporary file and leaves no output.
TEST(RenderErrors, InterruptLeavesNothingBehind) {
    const std::string dir = workDir();
    writeAudio(dir + "/in.wav", burst(48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(99);
        std::freopen("/dev/null", "w", stdout);
        std::freopen((dir + "/.stderr").c_str(), "w", stderr);
        // An hour of tail: far longer than the test waits.
        execl(TESSARON_RENDER, TESSARON_RENDER, "in.wav", "out.wav", "--tail", "3600",
              static_cast<char*>(nullptr));
        _exit(98);
    }
    // Wait for the temporary file to appear, then interrupt.
    for (int i = 0; i < 200 && leftovers(dir).empty(); ++i) usleep(20000);
    EXPECT_FALSE(leftovers(dir).empty()) << "no temporary file seen";
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(slurp(dir + "/.stderr").find("interrupted"), std::string::npos);
    EXPECT_FALSE(exists(dir + "/out.wav"));
    EXPECT_TRUE(leftovers(dir).empty());
}

// ---------------------------------------------------------------------------
// Impulse response and demo.

TEST(RenderImpulse, WetOnlyFloatResponseOfTheRequestedLength) {
    const std::string dir = workDir();
    const Outcome r = render(dir, {"--impulse-response", "ir.wav", "--rate", "44100", "--length",
                                   "1", "--set", "decay=0.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Audio ir = readAudio(dir + "/ir.wav");
    EXPECT_EQ(ir.rate, 44100);
    EXPECT_EQ(ir.channels, 2);
    EXPECT_EQ(ir.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(ir.frames(), 44100);
    // Dry off: nothing before the wet path's 16-frame delay.
    for (std::int64_t i = 0; i < 16; ++i) ASSERT_EQ(ir.at(i, 0), 0.0f) << i;
    // A 0.5 s decay falls 60 dB in 0.5 s; after the onset delay (predelay,
    // diffusers, line lengths: about 70 ms) the second half-second still
    // lies more than 40 dB below the first.
    double early = 0.0, late = 0.0;
    for (std::int64_t i = 0; i < ir.frames(); ++i) {
        const double v = static_cast<double>(ir.at(i, 0));
        const double e = v * v;
        (i < 22050 ? early : late) += e;
    }
    EXPECT_GT(early, 1e-4);
    EXPECT_LT(late, early * 1e-4);
}

TEST(RenderDemo, WritesDryWetPictureAndPrintsTheRt60Table) {
    const std::string dir = workDir();
    const Outcome r = render(dir, {"--demo", "demo"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Audio dry = readAudio(dir + "/demo/dry.wav"), wet = readAudio(dir + "/demo/wet.wav");
    EXPECT_EQ(dry.channels, 1);
    EXPECT_EQ(wet.channels, 2);
    EXPECT_GT(wet.frames(), dry.frames());
    EXPECT_TRUE(exists(dir + "/demo/impulse-response.wav"));
    EXPECT_TRUE(exists(dir + "/demo/presets/concert-hall.wav"));
    std::ifstream png(dir + "/demo/impulse-response.png", std::ios::binary);
    char magic[4] = {};
    png.read(magic, 4);
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
    EXPECT_NE(r.out.find("RT60 T30"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("broadband"), std::string::npos) << r.out;
}

}   // namespace
