// The render command end to end: the built tessaron-render binary run on
// small generated files, loading the built bundle through lilv.
//
// TESSARON_RENDER (the binary), RENDER_WORK_DIR (a scratch folder in the
// build tree), PROBE_BUNDLE (test plug-ins with other port layouts) and
// TESSARON_BUNDLE (the build's bundle) come from CMake; CTest points LV2_PATH
// at the build's bundles. Every special file (FIFO, link, socket, device
// node) is made inside the test's own scratch folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plugin/GateTail.h"

namespace {

struct Audio {
    int rate = 0;
    int channels = 0;
    int format = 0;
    std::vector<float> samples;  // interleaved
    std::int64_t frames() const { return channels ? static_cast<std::int64_t>(samples.size()) / channels : 0; }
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
    std::system(("chmod -R u+w '" + dir + "' 2>/dev/null; rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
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
    // A streamed WAV says "length unknown": read to the end of the data.
    std::vector<float> block(4096 * static_cast<std::size_t>(info.channels));
    sf_count_t n;
    while ((n = sf_readf_float(f, block.data(), 4096)) > 0)
        a.samples.insert(a.samples.end(), block.begin(),
                         block.begin() + static_cast<std::ptrdiff_t>(n * info.channels));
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
            a.samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = u(rng);
    return a;
}

float peakOf(const Audio& a) {
    float p = 0.0f;
    for (float v : a.samples) p = std::max(p, std::fabs(v));
    return p;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Outcome {
    int status;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

int statusOf(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

// Starts tessaron-render with `args` in `dir`: stdin empty unless `stdinFd`
// is given, stdout and stderr into dir/.stdout and dir/.stderr unless
// `stdoutFd` is given;
// `inChild` runs in the child just before exec (resource limits).
pid_t start(const std::string& dir, const std::vector<std::string>& args, int stdoutFd = -1,
            const std::function<void()>& inChild = {}, int stdinFd = -1) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(dir.c_str()) != 0) _exit(99);
    // An empty file as stdin unless `stdinFd`; nothing outside the scratch
    // folder is opened.
    const int in = stdinFd >= 0 ? stdinFd : ::open(".stdin", O_RDWR | O_CREAT | O_TRUNC, 0644);
    const int out = stdoutFd >= 0 ? stdoutFd : ::open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (inChild) inChild();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(TESSARON_RENDER));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(TESSARON_RENDER, argv.data());
    _exit(98);
}

Outcome finish(const std::string& dir, pid_t pid) {
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {}
    return {statusOf(raw), slurp(dir + "/.stdout"), slurp(dir + "/.stderr")};
}

Outcome render(const std::string& dir, const std::vector<std::string>& args,
               const std::function<void()>& inChild = {}) {
    return finish(dir, start(dir, args, -1, inChild));
}

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Files under `dir` (one level of subfolders) whose name starts with '.'
// apart from the captured streams: the render command's temporary files.
std::vector<std::string> leftovers(const std::string& dir, int depth = 1) {
    std::vector<std::string> found;
    DIR* d = opendir(dir.c_str());
    if (!d) return found;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        if (n[0] == '.' && n != ".stdout" && n != ".stderr" && n != ".stdin") found.push_back(dir + "/" + n);
        struct stat st {};
        if (depth > 0 && lstat((dir + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            auto inner = leftovers(dir + "/" + n, depth - 1);
            found.insert(found.end(), inner.begin(), inner.end());
        }
    }
    closedir(d);
    return found;
}

// Everything under `dir` (one level of subfolders): type, mode, size, link
// target and content of each entry, by relative name; the captured streams
// are left out. Two snapshots differ exactly where something was changed.
std::map<std::string, std::string> snapshot(const std::string& dir, const std::string& prefix = "") {
    std::map<std::string, std::string> entries;
    DIR* d = opendir(dir.c_str());
    if (!d) return entries;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == ".." || (prefix.empty() && (n == ".stdout" || n == ".stderr" || n == ".stdin"))) continue;
        const std::string path = dir + "/" + n;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) continue;
        std::ostringstream sig;
        sig << std::oct << st.st_mode << std::dec << " ino " << st.st_ino << " size " << st.st_size;
        if (S_ISLNK(st.st_mode)) {
            char target[4096] = {};
            const ssize_t len = readlink(path.c_str(), target, sizeof target - 1);
            sig << " -> " << std::string(target, len > 0 ? static_cast<std::size_t>(len) : 0);
        } else if (S_ISREG(st.st_mode)) {
            sig << " " << std::hash<std::string>{}(slurp(path));
        } else if (S_ISDIR(st.st_mode) && prefix.empty()) {
            for (const auto& [k, v] : snapshot(path, n + "/")) entries[k] = v;
        }
        entries[prefix + n] = sig.str();
    }
    closedir(d);
    return entries;
}

// Names whose entry differs between two snapshots (added, removed, changed).
std::vector<std::string> changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
    std::vector<std::string> names;
    for (const auto& [k, v] : before)
        if (!after.count(k) || after.at(k) != v) names.push_back(k);
    for (const auto& [k, v] : after)
        if (!before.count(k)) names.push_back(k);
    std::sort(names.begin(), names.end());
    return names;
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
std::ostream& operator<<(std::ostream& os, const FormatCase& c) { return os << c.name; }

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
    EXPECT_TRUE(r.err.empty()) << r.err;  // no progress bar without a terminal
    EXPECT_TRUE(leftovers(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(ByFile, RenderFormats,
                         ::testing::Values(FormatCase{"mono44k1pcm16", 1, 44100, SF_FORMAT_PCM_16},
                                           FormatCase{"stereo44k1pcm24", 2, 44100, SF_FORMAT_PCM_24},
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
    r = render(dir, {"in.wav", "out.data", "--format", "aiff", "--sample-format", "pcm16", "--tail", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    out = readAudio(dir + "/out.data");
    EXPECT_EQ(out.format, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
}

// A float file keeps what goes above full scale, and says so on one line;
// an integer file clips it, and says that.
TEST(RenderFormats, PeakAboveFullScaleGetsOneNote) {
    const std::string dir = workDir();
    Audio loud = burst(48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    for (float& v : loud.samples) v *= 3.0f;
    writeAudio(dir + "/in.wav", loud);
    Outcome r = render(dir, {"in.wav", "float.wav", "--set", "wet=-60", "--tail", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("above full scale; float samples keep it"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_GT(peakOf(readAudio(dir + "/float.wav")), 1.0f);
    r = render(dir, {"in.wav", "int.wav", "--set", "wet=-60", "--tail", "0", "--sample-format", "pcm16"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("was clipped at full scale"), std::string::npos) << r.err;
}

// On a terminal (script(1) provides one) a bar is drawn on stderr and wiped
// before the summary; the format cases above show it stays away from a pipe.
// The bar counts the tail: 0.1 s of input and a 20 s tail are not 100 %
// done when the input ends. (A long decay keeps the reverb busy and small
// host buffers slow it down, so the tail lasts several redraws.)
TEST(RenderFormats, ProgressBarOnATerminalCoversTheTail) {
    if (std::system("command -v script > /dev/null") != 0) GTEST_SKIP() << "no script(1)";
    const std::string dir = workDir();
    writeAudio(dir + "/in.wav", burst(48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    const std::string cmd = "cd '" + dir +
                            "' && script -qec \"'" TESSARON_RENDER
                            "' in.wav out.wav --tail 20 --block 4 --set decay=30\" typescript "
                            "> tty.txt 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string screen = slurp(dir + "/tty.txt");
    const std::size_t bar = screen.find("\r[");
    const std::size_t cleared = screen.find("\r\033[K");
    const std::size_t summary = screen.find("real time");
    ASSERT_NE(bar, std::string::npos) << screen;
    ASSERT_NE(cleared, std::string::npos) << screen;  // the bar is wiped before the summary
    ASSERT_NE(summary, std::string::npos) << screen;
    EXPECT_LT(bar, cleared);
    EXPECT_LT(cleared, summary);
    // Some redraw during the tail shows a share below 99 %.
    bool partialTail = false;
    for (std::size_t at = screen.find("\r["); at != std::string::npos && at < cleared;
         at = screen.find("\r[", at + 1)) {
        const std::string frame = screen.substr(at, screen.find('\r', at + 1) - at);
        const int percent = std::atoi(frame.c_str() + 2 + 30 + 2);
        if (frame.find("tail") != std::string::npos && percent < 99) partialTail = true;
    }
    EXPECT_TRUE(partialTail) << screen;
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
        return std::fabs(out.at(i, 0)) > SilenceThreshold || std::fabs(out.at(i, 1)) > SilenceThreshold;
    };
    for (std::int64_t i = out.frames() - GateFrames; i < out.frames(); ++i)
        ASSERT_FALSE(loud(i)) << "frame " << i << " of " << out.frames();
    EXPECT_TRUE(loud(out.frames() - GateFrames - 1)) << "the render ran past the gate's silence";
    EXPECT_GT(out.frames() - in.frames(), GateFrames + 4800) << "a 3 s decay rings longer than 0.1 s";
}

// The plug-in's gate, once idle, passes the (silent) input through: exact
// zeros, where the decaying tail below the threshold was still non-zero. With
// one-frame host buffers it idles on the very frame its silent stretch
// completes, so the last non-zero frame of a long fixed-tail render is where
// the auto tail must end, and the two renders agree up to there. Each voicing
// has its own gate time (Wide's counts its early taps): the command mirrors
// both.
class RenderTailByVoicing : public ::testing::TestWithParam<const char*> {};

TEST_P(RenderTailByVoicing, AutoEndsExactlyWhereThePluginsGateIdles) {
    const std::string dir = workDir();
    writeAudio(dir + "/in.wav", burst(48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    // A small room (size x spread 4 m) puts Wide's early-tap floor above the
    // classic geometry, so the two gate times differ.
    const std::vector<std::string> controls = {"--set", "wet=0",  "--set", "decay=0.5", "--set",     "predelay=50",
                                               "--set", "size=2", "--set", "spread=2",  "--voicing", GetParam()};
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

INSTANTIATE_TEST_SUITE_P(BothVoicings, RenderTailByVoicing, ::testing::Values("classic", "wide"),
                         [](const auto& p) { return std::string(p.param); });

// A float file may hold a burst 80 dB above full scale; with a 30 s decay its
// tail needs far more than a minute to fall below 1e-4, so auto stops at 60 s.
TEST(RenderTail, AutoStopsAtSixtySeconds) {
    const std::string dir = workDir();
    Audio in = burst(16000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    for (float& v : in.samples) v *= 2e4f;
    writeAudio(dir + "/in.wav", in);
    const Outcome r =
        render(dir, {"in.wav", "out.wav", "--set", "decay=30", "--set", "damping=20000", "--set", "wet=6"});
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
// Controls: --set, -c, labels, presets, and the stereo input mode.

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
        ASSERT_EQ(m.at(i, 0), mono.at(i, 0)) << i;  // mono feeds both sides
        ASSERT_EQ(m.at(i, 1), mono.at(i, 0)) << i;
        ASSERT_EQ(s.at(i, 0), stereo.at(i, 0)) << i;  // stereo keeps its sides
        ASSERT_EQ(s.at(i, 1), stereo.at(i, 1)) << i;
    }
}

// A stereo file gets the stereo input mode whatever the control's default;
// --set input=... (a number or its label) overrides that.
TEST(RenderControls, StereoFileUsesStereoInputUnlessInputIsSet) {
    const std::string dir = workDir();
    Audio leftOnly = burst(48000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    for (std::int64_t i = 0; i < leftOnly.frames(); ++i) leftOnly.samples[static_cast<std::size_t>(2 * i + 1)] = 0.0f;
    writeAudio(dir + "/in.wav", leftOnly);
    ASSERT_EQ(render(dir, {"in.wav", "auto.wav", "--set", "wet=-60", "--tail", "0"}).status, 0);
    for (const char* mono : {"input=0", "input=Mono (left input)", "input=mono-left-input"}) {
        const Outcome r = render(dir, {"in.wav", "mono.wav", "--set", "wet=-60", "--set", mono, "--tail", "0"});
        ASSERT_EQ(r.status, 0) << mono << ": " << r.err;
        const Audio a = readAudio(dir + "/auto.wav"), m = readAudio(dir + "/mono.wav");
        for (std::int64_t i = 0; i < leftOnly.frames(); ++i) {
            ASSERT_EQ(a.at(i, 1), 0.0f) << i;                              // stereo: right is the right input
            ASSERT_EQ(m.at(i, 1), leftOnly.at(i, 0)) << mono << " " << i;  // mono: a copy of the left
        }
    }
}

// Labels name the same values as the numbers: each pair of renders is
// bit-identical.
TEST(RenderControls, LabelsSetTheValuesTheyName) {
    const std::string dir = workDir();
    writeAudio(dir + "/in.wav", burst(48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    writeAudio(dir + "/aux.wav", burst(48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    const std::vector<std::pair<std::string, std::string>> pairs = {{"auxInto=After diffusers", "auxInto=2"},
                                                                    {"auxInto=after-predelay", "auxInto=1"},
                                                                    {"wet=Off", "wet=-60"},
                                                                    {"feed=RIGHT", "feed=2"}};
    for (const auto& [label, number] : pairs) {
        ASSERT_EQ(render(dir, {"in.wav", "a.wav", "--aux", "aux.wav", "--set", label, "--tail", "0.3"}).status, 0)
            << label;
        ASSERT_EQ(render(dir, {"in.wav", "b.wav", "--aux", "aux.wav", "--set", number, "--tail", "0.3"}).status, 0)
            << number;
        EXPECT_EQ(readAudio(dir + "/a.wav").samples, readAudio(dir + "/b.wav").samples) << label;
    }
}

TEST(RenderControls, PresetTakesEffectAndSetOverridesIt) {
    const std::string dir = workDir();
    const Audio in = burst(48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeAudio(dir + "/in.wav", in);
    // The send preset has no dry signal, and the wet path starts 16 frames
    // late, so the first 16 output frames are exact zeros under a loud input.
    Outcome r = render(dir, {"in.wav", "send.wav", "--preset", "Send Hall (100% wet)", "--tail", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Audio send = readAudio(dir + "/send.wav");
    for (std::int64_t i = 0; i < 16; ++i) ASSERT_EQ(send.at(i, 0), 0.0f) << i;
    float tailPeak = 0.0f;
    for (std::int64_t i = 16; i < send.frames(); ++i) tailPeak = std::max(tailPeak, std::fabs(send.at(i, 0)));
    EXPECT_GT(tailPeak, 1e-3f);
    // Found by its URI's last part too, case and punctuation ignored, and
    // --set wins: dry back to 0 dB and wet off gives the input again.
    r = render(dir,
               {"in.wav", "back.wav", "--preset", "sendhall", "--set", "dry=0", "--set", "wet=-60", "--tail", "0"});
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
    for (std::size_t at = list.out.find("<https://tessaron.org/lv2/presets#"); at != std::string::npos;
         at = list.out.find("<https://tessaron.org/lv2/presets#", at + 1))
        uris.push_back(list.out.substr(at + 1, list.out.find('>', at) - at - 1));
    ASSERT_FALSE(uris.empty()) << list.out;
    for (const std::string& uri : uris) {
        const Outcome r = render(dir, {"--impulse-response", "ir.wav", "--length", "0.3", "--preset", uri});
        ASSERT_EQ(r.status, 0) << uri << ": " << r.err;
        EXPECT_TRUE(r.err.empty()) << uri << ": " << r.err;
        EXPECT_GT(peakOf(readAudio(dir + "/ir.wav")), 1e-3f) << uri;
    }
}

TEST(RenderControls, AuxFileFeedsTheAuxInput) {
    const std::string dir = workDir();
    writeAudio(dir + "/silence.wav", Audio{48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, std::vector<float>(4800, 0.0f)});
    writeAudio(dir + "/aux.wav", burst(48000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    ASSERT_EQ(render(dir, {"silence.wav", "on.wav", "--aux", "aux.wav", "--set", "wet=0", "--tail", "0.5"}).status, 0);
    ASSERT_EQ(render(dir, {"silence.wav", "off.wav", "--aux", "aux.wav", "--set", "wet=0", "--set", "auxLevel=-60",
                           "--tail", "0.5"})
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
// Where OUT goes. Each case runs in a folder holding in.wav and aux.wav plus
// what its setup makes; afterwards exactly the entries in `changes` differ
// from before, and no temporary file is left anywhere.

struct OutCase {
    const char* name;
    std::function<void(const std::string& dir)> setup;
    std::vector<std::string> args;
    int status;
    const char* message;               // in stderr; "" for none
    std::vector<std::string> changes;  // entries (relative names) that may differ
    // Checks the result (the rendered audio, what stayed as it was).
    std::function<void(const std::string& dir)> check;
};
std::ostream& operator<<(std::ostream& os, const OutCase& c) { return os << c.name; }

// The render of in.wav with --tail 0.1: 0.1 s of input, 0.1 s of tail.
constexpr std::int64_t RenderedFrames = 9600;

void isRender(const std::string& path) {
    const Audio a = readAudio(path);
    EXPECT_EQ(a.channels, 2) << path;
    EXPECT_EQ(a.frames(), RenderedFrames) << path;
}

void symlinkTo(const std::string& target, const std::string& link) {
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}

void fileWith(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode;
}

class RenderOutputs : public ::testing::TestWithParam<OutCase> {};

TEST_P(RenderOutputs, WritesOnlyOutOrRefuses) {
    const OutCase& c = GetParam();
    const std::string dir = workDir();
    writeAudio(dir + "/in.wav", burst(48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    writeAudio(dir + "/aux.wav", burst(48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    if (c.setup) c.setup(dir);
    if (::testing::Test::IsSkipped()) return;
    const auto before = snapshot(dir);

    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--tail", "0.1"});
    const Outcome r = render(dir, args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (*c.message) {
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    std::vector<std::string> allowed = c.changes;
    std::sort(allowed.begin(), allowed.end());
    EXPECT_EQ(changed(before, snapshot(dir)), allowed);
    EXPECT_TRUE(leftovers(dir).empty());
    if (c.check) c.check(dir);
}

INSTANTIATE_TEST_SUITE_P(
    ByCase, RenderOutputs,
    ::testing::Values(
        OutCase{"newFile",
                {},
                {"in.wav", "out.wav"},
                0,
                "",
                {"out.wav"},
                [](const std::string& d) {
                    isRender(d + "/out.wav");
                    const mode_t mask = umask(0);
                    umask(mask);
                    EXPECT_EQ(modeOf(d + "/out.wav") & 0777, 0666 & ~mask);
                }},
        OutCase{"inEqualsOut", {}, {"in.wav", "in.wav"}, 2, "is the file 'in.wav'", {}, {}},
        OutCase{"inEqualsOutByAnotherName", {}, {"./in.wav", "in.wav"}, 2, "is the file", {}, {}},
        OutCase{"hardLinkToIn",
                [](const std::string& d) { ASSERT_EQ(link((d + "/in.wav").c_str(), (d + "/hard.wav").c_str()), 0); },
                {"in.wav", "hard.wav"},
                2,
                "is the file 'in.wav'",
                {},
                {}},
        OutCase{"symlinkToIn",
                [](const std::string& d) { symlinkTo("in.wav", d + "/link.wav"); },
                {"in.wav", "link.wav"},
                2,
                "is the file 'in.wav'",
                {},
                {}},
        OutCase{"outIsTheAuxFile", {}, {"in.wav", "aux.wav", "--aux", "aux.wav"}, 2, "is the file 'aux.wav'", {}, {}},
        // Through a link, the target is replaced (renamed into place in its own
        // folder) and the link stays a link.
        OutCase{"symlinkToAFile",
                [](const std::string& d) {
                    mkdir((d + "/elsewhere").c_str(), 0755);
                    fileWith(d + "/elsewhere/target.wav", "old", 0640);
                    symlinkTo("elsewhere/target.wav", d + "/link.wav");
                },
                {"in.wav", "link.wav"},
                0,
                "",
                {"elsewhere/target.wav"},
                [](const std::string& d) {
                    isRender(d + "/link.wav");
                    EXPECT_EQ(modeOf(d + "/elsewhere/target.wav") & 07777, 0640u);
                }},
        OutCase{"danglingSymlink",
                [](const std::string& d) { symlinkTo("made.wav", d + "/link.wav"); },
                {"in.wav", "link.wav"},
                0,
                "",
                {"made.wav"},
                [](const std::string& d) { isRender(d + "/made.wav"); }},
        OutCase{"symlinkLoop",
                [](const std::string& d) {
                    symlinkTo("b.wav", d + "/a.wav");
                    symlinkTo("a.wav", d + "/b.wav");
                },
                {"in.wav", "a.wav"},
                1,
                "too many levels of symbolic links",
                {},
                {}},
        OutCase{"readOnlyFile",
                [](const std::string& d) { fileWith(d + "/out.wav", "keep me", 0444); },
                {"in.wav", "out.wav"},
                1,
                "it is read-only",
                {},
                {}},
        OutCase{"replacedFileKeepsItsMode",
                [](const std::string& d) { fileWith(d + "/out.wav", "old", 0600); },
                {"in.wav", "out.wav"},
                0,
                "",
                {"out.wav"},
                [](const std::string& d) {
                    isRender(d + "/out.wav");
                    EXPECT_EQ(modeOf(d + "/out.wav") & 07777, 0600u);
                }},
        OutCase{"folder",
                [](const std::string& d) { mkdir((d + "/f.wav").c_str(), 0755); },
                {"in.wav", "f.wav"},
                1,
                "cannot write 'f.wav': it is a folder",
                {},
                {}},
        OutCase{"missingFolder",
                {},
                {"in.wav", "missing/out.wav"},
                1,
                "cannot write 'missing/out.wav': No such file",
                {},
                {}},
        OutCase{"socket",
                [](const std::string& d) {
                    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
                    sockaddr_un addr{};
                    addr.sun_family = AF_UNIX;
                    const std::string path = d + "/sock.wav";
                    if (path.size() >= sizeof addr.sun_path) GTEST_SKIP() << "path too long";
                    std::strcpy(addr.sun_path, path.c_str());
                    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
                    close(s);
                },
                {"in.wav", "sock.wav"},
                1,
                "it is a socket",
                {},
                {}},
        // A character device is streamed into, never replaced: a null device
        // node made in the scratch folder (root only) stays a device node.
        OutCase{"characterDevice",
                [](const std::string& d) {
                    if (mknod((d + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                        GTEST_SKIP() << "cannot make a device node here";
                    const int fd = ::open((d + "/null").c_str(), O_WRONLY);
                    if (fd < 0) GTEST_SKIP() << "device nodes cannot be opened here";
                    close(fd);
                },
                {"in.wav", "null"},
                0,
                "",
                {},
                [](const std::string& d) { EXPECT_TRUE(S_ISCHR(modeOf(d + "/null"))); }},
        // Standard output redirected to a regular file gets a complete header.
        OutCase{"standardOutputToAFile",
                {},
                {"in.wav", "-"},
                0,
                "real time",
                {},
                [](const std::string& d) { isRender(d + "/.stdout"); }},
        // A seekable standard output takes formats a pipe cannot (AIFF).
        OutCase{"aiffOnSeekableStandardOutput",
                {},
                {"in.wav", "-", "--format", "aiff"},
                0,
                "",
                {},
                [](const std::string& d) { isRender(d + "/.stdout"); }}),
    [](const auto& p) { return std::string(p.param.name); });

// A FIFO and a pipe are written straight through, in one pass; the WAV
// header then says "length unknown" (0xFFFFFFFF), as other streaming tools
// write it, and a reader gets every frame.
void checkStreamedWav(const std::string& bytes) {
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\xff'));
    const std::size_t data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    EXPECT_EQ(bytes.substr(data + 4, 4), std::string(4, '\xff'));
    // 16-bit stereo: 4 bytes a frame after the data chunk's header.
    EXPECT_EQ(static_cast<std::int64_t>(bytes.size() - data - 8), RenderedFrames * 4);
}

TEST(RenderStreams, FifoIsWrittenInOnePassAndStaysAFifo) {
    const std::string dir = workDir();
    writeAudio(dir + "/in.wav", burst(48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_EQ(mkfifo((dir + "/out.fifo").c_str(), 0644), 0);
    std::string received;
    std::thread reader([&] {
        std::ifstream f(dir + "/out.fifo", std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        received = s.str();
    });
    const Outcome r = render(dir, {"in.wav", "out.fifo", "--tail", "0.1", "--format", "wav"});
    reader.join();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(S_ISFIFO(modeOf(dir + "/out.fifo")));
    checkStreamedWav(received);
    EXPECT_TRUE(leftovers(dir).empty());
}

TEST(RenderStreams, PipeOnStandardOutput) {
    const std::string dir = workDir();
    writeAudio(dir + "/in.wav", burst(48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    for (const char* format : {"wav", "aiff"}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = start(dir, {"in.wav", "-", "--tail", "0.1", "--format", format}, fds[1]);
        close(fds[1]);
        std::string received;
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) received.append(buf, static_cast<std::size_t>(n));
        close(fds[0]);
        const Outcome r = finish(dir, pid);
        if (std::string(format) == "wav") {
            ASSERT_EQ(r.status, 0) << r.err;
            checkStreamedWav(received);
            // The summary moves to stderr, out of the audio's way.
            EXPECT_NE(r.err.find("real time"), std::string::npos) << r.err;
        } else {
            // AIFF rewrites its header at the end: no pipe can take that.
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find("cannot stream AIFF"), std::string::npos) << r.err;
            EXPECT_TRUE(received.empty());
        }
    }
}

// ---------------------------------------------------------------------------
// Errors: one line naming the problem, the exit status of its class (2 for
// the command line, 1 for a failure while working), and no output file (nor
// a temporary one) left behind.

struct ErrorCase {
    const char* name;
    std::vector<std::string> args;  // run in a folder holding in.wav, aux44.wav, three.wav, text.wav
    int status;
    const char* message;
};
std::ostream& operator<<(std::ostream& os, const ErrorCase& c) { return os << c.name; }

class RenderErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RenderErrors, OneLineClassStatusNoOutput) {
    const ErrorCase& c = GetParam();
    const std::string dir = workDir();
    writeAudio(dir + "/in.wav", burst(48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    writeAudio(dir + "/aux44.wav", burst(44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    writeAudio(dir + "/three.wav", burst(48000, 3, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    std::ofstream(dir + "/text.wav") << "this is not audio\n";
    const auto before = snapshot(dir);

    const Outcome r = render(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("tessaron-render: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(changed(before, snapshot(dir)), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    ByCase, RenderErrors,
    ::testing::Values(
        // Failures while working: 1.
        ErrorCase{"missingInput", {"nope.wav", "out.wav"}, 1, "cannot read 'nope.wav': No such file"},
        ErrorCase{"notAudio", {"text.wav", "out.wav"}, 1, "not an audio format"},
        ErrorCase{"threeChannels", {"three.wav", "out.wav"}, 1, "cannot map the 3 channels"},
        ErrorCase{"threeChannelAux", {"in.wav", "out.wav", "--aux", "three.wav"}, 1, "cannot map the 3 channels"},
        ErrorCase{"auxRateDiffers",
                  {"in.wav", "out.wav", "--aux", "aux44.wav"},
                  1,
                  "is at 44100 Hz but the input is at 48000 Hz"},
        ErrorCase{"pluginNotFound",
                  {"in.wav", "out.wav", "--plugin", "urn:nobody:nothing"},
                  1,
                  "plug-in <urn:nobody:nothing> not found"},
        // Command-line errors: 2.
        ErrorCase{"unknownOption", {"in.wav", "out.wav", "--bogus"}, 2, "--bogus"},
        ErrorCase{"noInput", {}, 2, "no input file given"},
        ErrorCase{"noOutput", {"in.wav"}, 2, "no output file given"},
        ErrorCase{"threeFiles", {"in.wav", "a.wav", "b.wav"}, 2, "b.wav"},
        ErrorCase{"missingValue", {"in.wav", "out.wav", "--tail"}, 2, "--tail"},
        ErrorCase{"atNegativeTime", {"in.wav", "out.wav", "--at", "-1", "decay=2"}, 2, "write --at TIME SYMBOL=VALUE"},
        ErrorCase{"atNoValue", {"in.wav", "out.wav", "--at", "1", "decay"}, 2, "write --at TIME SYMBOL=VALUE"},
        ErrorCase{
            "atUnknownControl", {"in.wav", "out.wav", "--at", "0.01", "nosuch=1"}, 2, "--at: unknown control 'nosuch'"},
        ErrorCase{"optionTwice", {"in.wav", "out.wav", "--tail", "1", "--tail", "2"}, 2, "--tail"},
        ErrorCase{"modesExclude", {"--list", "--demo"}, 2, "exclude each other"},
        ErrorCase{
            "rateOnAFileRender", {"in.wav", "out.wav", "--rate", "44100"}, 2, "--rate has no effect on a file render"},
        ErrorCase{"auxWithoutAFile",
                  {"--impulse-response", "ir.wav", "--aux", "in.wav"},
                  2,
                  "--aux applies to a file render"},
        ErrorCase{"tailOnImpulse", {"--impulse-response", "ir.wav", "--tail", "1"}, 2, "use --length"},
        ErrorCase{"hexTail", {"in.wav", "out.wav", "--tail", "0x10"}, 2, "'0x10' is not a number"},
        ErrorCase{"tailNotANumber", {"in.wav", "out.wav", "--tail", "long"}, 2, "'long' is not a number"},
        ErrorCase{"tailTooLong", {"in.wav", "out.wav", "--tail", "3601"}, 2, "from 0 to 3600"},
        ErrorCase{"blockNotWhole", {"in.wav", "out.wav", "--block", "16.5"}, 2, "a whole number of frames"},
        ErrorCase{"rateOutOfRange", {"--impulse-response", "ir.wav", "--rate", "7999"}, 2, "from 8000 to 768000"},
        ErrorCase{"unknownFormat", {"in.wav", "out.wav", "--format", "xyz"}, 2, "unsupported format 'xyz'"},
        ErrorCase{"sampleFormatNotInContainer",
                  {"in.wav", "out.flac", "--sample-format", "float"},
                  2,
                  "float samples cannot go into"},
        ErrorCase{"unknownControl", {"in.wav", "out.wav", "--set", "nosuch=1"}, 2, "unknown control 'nosuch'"},
        ErrorCase{"setWithoutValue", {"in.wav", "out.wav", "--set", "decay="}, 2, "write SYMBOL=VALUE"},
        ErrorCase{"unknownPreset", {"in.wav", "out.wav", "--preset", "Nope"}, 2, "unknown preset 'Nope'"},
        ErrorCase{"valueNotANumber",
                  {"in.wav", "out.wav", "--set", "decay=abc"},
                  2,
                  "value 'abc' for control 'decay' is not a number"},
        ErrorCase{"valueNotFinite", {"in.wav", "out.wav", "--set", "decay=nan"}, 2, "is not a number"},
        ErrorCase{"valueInHex", {"in.wav", "out.wav", "--set", "decay=0x2"}, 2, "is not a number"},
        ErrorCase{"unknownLabel",
                  {"in.wav", "out.wav", "--set", "input=Sterio"},
                  2,
                  "nor one of its labels (0 Mono (left input), 1 Stereo)"},
        ErrorCase{"fractionForAnEnumeration", {"in.wav", "out.wav", "--set", "auxInto=1.5"}, 2, "takes whole numbers"},
        ErrorCase{"noBundleThere", {"in.wav", "out.wav", "--bundle", "nowhere"}, 2, "no LV2 bundle there"}),
    [](const auto& p) { return std::string(p.param.name); });

// Every catchable signal that would end the command removes its temporary
// file first, says so on one line, and exits with 128 + the signal number.
class RenderSignals : public ::testing::TestWithParam<int> {};

TEST_P(RenderSignals, LeaveNothingBehind) {
    const int sig = GetParam();
    const std::string dir = workDir();
    writeAudio(dir + "/in.wav", burst(48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    // An hour of tail: far longer than the test waits.
    const pid_t pid = start(dir, {"in.wav", "out.wav", "--tail", "3600"});
    for (int i = 0; i < 500 && leftovers(dir).empty(); ++i) usleep(10000);
    EXPECT_FALSE(leftovers(dir).empty()) << "no temporary file seen";
    kill(pid, sig);
    const Outcome r = finish(dir, pid);
    EXPECT_EQ(r.status, 128 + sig) << r.err;
    EXPECT_NE(r.err.find(std::string("interrupted by SIG") + sigabbrev_np(sig)), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir + "/out.wav"));
    EXPECT_TRUE(leftovers(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(BySignal, RenderSignals,
                         ::testing::Values(SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM),
                         [](const auto& p) { return std::string(sigabbrev_np(p.param)); });

// ---------------------------------------------------------------------------
// Sizes and space: a render that may pass 4 GiB, a full disk, little memory.

// A FLAC file whose header promises 2^33 frames but holds 4800: libsndfile
// believes the header, so the render may exceed what WAV can describe.
void lyingFlac(const std::string& path) {
    writeAudio(path, burst(48000, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
    std::string bytes = slurp(path);
    // STREAMINFO from byte 8: the total sample count is the low 36 bits of
    // bytes 10..17 (file offsets 18..25), big-endian.
    std::uint64_t packed = 0;
    for (int i = 18; i < 26; ++i) packed = packed << 8 | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    packed = (packed & ~((1ull << 36) - 1)) | (1ull << 33);
    for (int i = 25; i >= 18; --i, packed >>= 8) bytes[static_cast<std::size_t>(i)] = static_cast<char>(packed & 0xff);
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(RenderSizes, MayPassFourGibSwitchesWavToRf64AndRefusesAiff) {
    const std::string dir = workDir();
    lyingFlac(dir + "/lie.flac");
    Outcome r = render(dir, {"lie.flac", "out.wav", "--tail", "0.1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("may grow past the 4 GiB that WAV files can describe: writing RF64"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("'lie.flac' ends early: read 4800 of the 8589934592 frames"), std::string::npos) << r.err;
    // It stayed under 4 GiB, so the RF64 file was turned back into a WAV
    // file; only that route writes WAVE_FORMAT_EXTENSIBLE (a plain WAV
    // render writes SF_FORMAT_WAV).
    const Audio out = readAudio(dir + "/out.wav");
    EXPECT_EQ(out.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAVEX);
    EXPECT_EQ(out.frames(), 4800 + 4800);
    // Explicit RF64 is a plain format choice; AIFF has no 64-bit form.
    r = render(dir, {"lie.flac", "out.rf64", "--tail", "0.1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readAudio(dir + "/out.rf64").format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    r = render(dir, {"lie.flac", "out.aiff", "--tail", "0.1"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("may grow past the 4 GiB that AIFF files can describe"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir + "/out.aiff"));
}

// A disk that fills up (a file-size limit of 64 KiB stands in for it): the
// write fails, the command says so and exits 1, the temporary file goes and
// the file already at OUT is untouched.
TEST(RenderSizes, FullDiskFailsCleanly) {
    const std::string dir = workDir();
    writeAudio(dir + "/in.wav", burst(48000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1.0));
    fileWith(dir + "/out.wav", "the previous render", 0644);
    const auto before = snapshot(dir);
    const Outcome r = render(dir, {"in.wav", "out.wav", "--tail", "1"}, [] {
        const rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write 'out.wav': "), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(changed(before, snapshot(dir)), std::vector<std::string>{});
    EXPECT_TRUE(leftovers(dir).empty());
}

// An hour's impulse response at 768 kHz is 11 GB of float samples: it is
// generated as it is written, so it runs in 2 GB of address space (it is
// stopped after a few megabytes; a SIGTERM then removes the partial file).
TEST(RenderSizes, HourLongImpulseResponseStreamsInLittleMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves far more than 2 GB of address space";
#endif
    const std::string dir = workDir();
    const pid_t pid = start(dir, {"--impulse-response", "ir.w64", "--rate", "768000", "--length", "3600"}, -1, [] {
        const rlimit limit{2ull << 30, 2ull << 30};
        setrlimit(RLIMIT_AS, &limit);
    });
    off_t size = 0;
    for (int i = 0; i < 1000 && size < (4 << 20); ++i) {
        usleep(10000);
        for (const std::string& f : leftovers(dir)) {
            struct stat st {};
            if (stat(f.c_str(), &st) == 0) size = st.st_size;
        }
        int raw;
        if (waitpid(pid, &raw, WNOHANG) == pid) FAIL() << "exited early: " << slurp(dir + "/.stderr");
    }
    EXPECT_GE(size, 4 << 20) << "the response did not grow";
    kill(pid, SIGTERM);
    const Outcome r = finish(dir, pid);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_TRUE(leftovers(dir).empty());
    EXPECT_FALSE(exists(dir + "/ir.w64"));
}

// ---------------------------------------------------------------------------
// Inputs that promise more than they hold are rendered, with one line saying
// how much was there.

TEST(RenderInputs, TruncatedAndHeaderOnlyFilesSayWhatWasRead) {
    const std::string dir = workDir();
    writeAudio(dir + "/full.wav", burst(48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0));
    const std::string whole = slurp(dir + "/full.wav");
    // 44-byte header, then 2 bytes a frame: keep 10000 frames, or none.
    std::ofstream(dir + "/cut.wav", std::ios::binary) << whole.substr(0, 44 + 2 * 10000);
    std::ofstream(dir + "/header.wav", std::ios::binary) << whole.substr(0, 44);
    struct Case {
        const char* file;
        const char* note;
        std::int64_t frames;
    };
    for (const Case& c : {Case{"cut.wav", "'cut.wav' ends early: read 10000 of the 48000 frames", 10000},
                          Case{"header.wav", "'header.wav' ends early: read 0 of the 48000 frames", 0}}) {
        const Outcome r = render(dir, {c.file, "out.wav", "--tail", "0.1"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(readAudio(dir + "/out.wav").frames(), c.frames + 4800) << c.file;
    }
    const Outcome whole48 = render(dir, {"full.wav", "out.wav", "--tail", "0"});
    EXPECT_TRUE(whole48.err.empty()) << whole48.err;
}

// ---------------------------------------------------------------------------
// Any LV2 plug-in (--plugin), through the test plug-ins in PROBE_BUNDLE.

std::vector<std::string> probe(const char* name, std::vector<std::string> args) {
    args.insert(args.end(), {"--bundle", PROBE_BUNDLE, "--plugin", std::string("urn:tessaron-test:") + name});
    return args;
}

// mono-sidechain: outL = gain x main input, outR = side chain, both 1000
// higher if a CV or atom port was wired wrongly.
TEST(RenderPlugins, MonoPluginGetsTheMixAndSideChainStaysSilent) {
    const std::string dir = workDir();
    const Audio stereo = burst(48000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeAudio(dir + "/stereo.wav", stereo);
    writeAudio(dir + "/aux.wav", burst(48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    Outcome r = render(dir, probe("mono-sidechain", {"stereo.wav", "out.wav", "--tail", "0"}));
    ASSERT_EQ(r.status, 0) << r.err;
    Audio out = readAudio(dir + "/out.wav");
    ASSERT_EQ(out.frames(), stereo.frames());
    for (std::int64_t i = 0; i < out.frames(); ++i) {
        ASSERT_EQ(out.at(i, 0), (stereo.at(i, 0) + stereo.at(i, 1)) / 2.0f) << i;
        ASSERT_EQ(out.at(i, 1), 0.0f) << i;  // side chain silent without --aux
    }
    // --aux feeds the side chain; a label sets the gain.
    r = render(dir, probe("mono-sidechain",
                          {"stereo.wav", "out.wav", "--tail", "0", "--aux", "aux.wav", "--set", "gain=half"}));
    ASSERT_EQ(r.status, 0) << r.err;
    out = readAudio(dir + "/out.wav");
    const Audio aux = readAudio(dir + "/aux.wav");
    for (std::int64_t i = 0; i < out.frames(); ++i) {
        ASSERT_EQ(out.at(i, 0), 0.5f * ((stereo.at(i, 0) + stereo.at(i, 1)) / 2.0f)) << i;
        ASSERT_EQ(out.at(i, 1), aux.at(i, 0)) << i;
    }
}

// --at changes a control on its exact frame, whatever the block size, also
// twice within one host cycle; a label names the value as with --set.
TEST(RenderPlugins, AtChangesAControlOnItsFrame) {
    const std::string dir = workDir();
    Audio in{48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, {}};
    for (int i = 0; i < 4800; ++i) in.samples.push_back(static_cast<float>(i % 97 + 1) / 128.0f);
    writeAudio(dir + "/in.wav", in);
    for (const char* block : {"512", "1", "4096"}) {
        const Outcome r =
            render(dir, probe("mono-sidechain", {"in.wav", "out.wav", "--tail", "0", "--block", block, "--at", "0.05",
                                                 "gain=half", "--at", "0.051", "gain=1"}));
        ASSERT_EQ(r.status, 0) << r.err;
        const Audio out = readAudio(dir + "/out.wav");
        ASSERT_EQ(out.frames(), in.frames());
        for (std::int64_t i = 0; i < out.frames(); ++i) {
            const float gain = i >= 2400 && i < 2448 ? 0.5f : 1.0f;  // 0.05 s and 0.051 s at 48 kHz
            ASSERT_EQ(out.at(i, 0), gain * in.at(i, 0)) << "block " << block << ", frame " << i;
        }
    }
}

// stereo-swapped declares right before left; designations decide. A mono
// file feeds both; the input outside the main group is an aux input.
TEST(RenderPlugins, DesignationsPlaceLeftAndRight) {
    const std::string dir = workDir();
    const Audio stereo = burst(48000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const Audio mono = burst(48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeAudio(dir + "/stereo.wav", stereo);
    writeAudio(dir + "/mono.wav", mono);
    ASSERT_EQ(render(dir, probe("stereo-swapped", {"stereo.wav", "s.wav", "--tail", "0"})).status, 0);
    ASSERT_EQ(render(dir, probe("stereo-swapped", {"mono.wav", "m.wav", "--tail", "0", "--aux", "mono.wav"})).status,
              0);
    const Audio s = readAudio(dir + "/s.wav"), m = readAudio(dir + "/m.wav");
    ASSERT_EQ(s.channels, 2);  // the monitor output outside the main group is not in the file
    for (std::int64_t i = 0; i < stereo.frames(); ++i) {
        ASSERT_EQ(s.at(i, 0), stereo.at(i, 0)) << i;       // outA = left
        ASSERT_EQ(s.at(i, 1), stereo.at(i, 1)) << i;       // outB = right
        ASSERT_EQ(m.at(i, 0), 2.0f * mono.at(i, 0)) << i;  // left + extra (the aux file)
        ASSERT_EQ(m.at(i, 1), mono.at(i, 0)) << i;
    }
    const Outcome list = render(dir, probe("stereo-swapped", {"--list"}));
    EXPECT_NE(list.out.find("main inputs left, right; side-chain inputs extra"), std::string::npos) << list.out;
}

// --tail auto with another plug-in: until everything has been silent for 1 s.
TEST(RenderPlugins, AutoTailEndsAfterOneSecondOfSilence) {
    const std::string dir = workDir();
    writeAudio(dir + "/in.wav", burst(48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    const Outcome r = render(dir, probe("stereo-swapped", {"in.wav", "out.wav"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const Audio out = readAudio(dir + "/out.wav");
    // The burst's last loud frame is below 480 (10 ms); 48000 silent frames follow it.
    std::int64_t last = -1;
    for (std::int64_t i = 0; i < out.frames(); ++i)
        if (std::fabs(out.at(i, 0)) > SilenceThreshold) last = i;
    EXPECT_EQ(out.frames(), last + 1 + 48000);
}

// A plug-in that needs the worker gets its responses back between runs,
// however the host cuts the cycles; one output channel makes a mono file.
TEST(RenderPlugins, WorkerRespondsBetweenRuns) {
    const std::string dir = workDir();
    const Audio in = burst(48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeAudio(dir + "/in.wav", in);
    for (const char* block : {"1", "512"}) {
        const Outcome r = render(dir, probe("worker", {"in.wav", "out.wav", "--tail", "0", "--block", block}));
        ASSERT_EQ(r.status, 0) << r.err;
        const Audio out = readAudio(dir + "/out.wav");
        ASSERT_EQ(out.channels, 1);
        EXPECT_EQ(out.samples, in.samples) << "block " << block;
    }
}

TEST(RenderPlugins, UnknownPortTypesAndFeaturesAreRefused) {
    const std::string dir = workDir();
    writeAudio(dir + "/in.wav", burst(48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    Outcome r = render(dir, probe("strange-port", {"in.wav", "out.wav"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("has port 'odd' of a type this host cannot connect"), std::string::npos) << r.err;
    r = render(dir, probe("needs-feature", {"in.wav", "out.wav"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("needs the host feature <urn:tessaron-test:no-such-feature>"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir + "/out.wav"));
}

// ---------------------------------------------------------------------------
// Everyday uses a new user tries: Tessaron Wide as the command's own plug-in,
// labels by their start, times as m:ss and past the end, '-' as the input,
// standard output opened on the input, the longest file names. Each case
// runs in a folder holding in.wav (0.1 s mono) and stereo.wav, with LV2_PATH
// naming an empty folder in it, so only the command's own bundle (found from
// where the command is) can serve; afterwards exactly `changes` differ.

constexpr const char* WideUri = "https://tessaron.org/lv2/tessaron-wide";

struct UseCase {
    const char* name;
    std::function<void(const std::string& dir)> setup;
    std::vector<std::string> args;
    const char* stdinFrom;   // file in the folder piped into standard input; "" for none
    const char* stdoutOnto;  // file in the folder opened read-write as standard output; "" for none
    int status;
    const char* message;  // in stderr; "" for none
    // Entries (relative names) the command may make or change; what `setup`
    // makes is there before.
    std::vector<std::string> changes;
    std::function<void(const std::string& dir, const Outcome& r)> check;
};
std::ostream& operator<<(std::ostream& os, const UseCase& c) { return os << c.name; }

class RenderUses : public ::testing::TestWithParam<UseCase> {};

// The command's own bundle only: LV2_PATH names an empty folder of the case.
void onlyOwnBundle() { setenv("LV2_PATH", "nothing-here", 1); }

TEST_P(RenderUses, BehaveAsAUserExpects) {
    const UseCase& c = GetParam();
    const std::string dir = workDir();
    writeAudio(dir + "/in.wav", burst(48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    writeAudio(dir + "/stereo.wav", burst(48000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    mkdir((dir + "/nothing-here").c_str(), 0755);
    if (c.setup) c.setup(dir);
    const auto before = snapshot(dir);

    int stdinFd = -1, feed = -1, stdoutFd = -1;
    if (*c.stdinFrom) {
        int fds[2];
        // Close-on-exec: the command must hold no write end of its own input.
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        stdinFd = fds[0];
        feed = fds[1];
    }
    if (*c.stdoutOnto) stdoutFd = ::open((dir + "/" + c.stdoutOnto).c_str(), O_RDWR | O_CLOEXEC);
    const pid_t pid = start(dir, c.args, stdoutFd, onlyOwnBundle, stdinFd);
    if (stdinFd >= 0) {
        close(stdinFd);
        const std::string bytes = slurp(dir + "/" + c.stdinFrom);
        signal(SIGPIPE, SIG_IGN);
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = write(feed, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        close(feed);
    }
    if (stdoutFd >= 0) close(stdoutFd);
    const Outcome r = finish(dir, pid);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (*c.message) {
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    if (c.status != 0) {
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    std::vector<std::string> allowed = c.changes;
    std::sort(allowed.begin(), allowed.end());
    EXPECT_EQ(changed(before, snapshot(dir)), allowed);
    EXPECT_TRUE(leftovers(dir).empty());
    if (c.check) c.check(dir, r);
}

// Both renders exist and hold the same samples.
void sameRender(const std::string& a, const std::string& b) {
    const Audio x = readAudio(a), y = readAudio(b);
    ASSERT_GT(x.frames(), 0) << a;
    EXPECT_EQ(x.channels, y.channels);
    EXPECT_EQ(x.samples, y.samples) << a << " and " << b;
}

// The same command run once more in the case's folder, for a reference render.
void renderAlso(const std::string& dir, const std::vector<std::string>& args) {
    const Outcome r = finish(dir, start(dir, args, -1, onlyOwnBundle));
    ASSERT_EQ(r.status, 0) << r.err;
}

// A check: out.wav is the render that `reference` (its output ref.wav) makes.
std::function<void(const std::string&, const Outcome&)> sameAs(std::vector<std::string> reference) {
    return [reference](const std::string& d, const Outcome&) {
        std::vector<std::string> args = reference;
        args.insert(args.begin() + 1, "ref.wav");
        renderAlso(d, args);
        sameRender(d + "/out.wav", d + "/ref.wav");
    };
}

// A check: ir.wav is Tessaron Wide's response at its defaults, wet only (no
// dry impulse at frame 0) and as long as its decay asks (0.02 + 1.5 x 3 +
// 0.5 s).
void isWideResponse(const std::string& d, const Outcome&) {
    const Audio ir = readAudio(d + "/ir.wav");
    ASSERT_EQ(ir.frames(), 240960);
    EXPECT_EQ(ir.at(0, 0), 0.0f);
    EXPECT_EQ(ir.at(0, 1), 0.0f);
    EXPECT_LT(peakOf(ir), 0.5f);
    EXPECT_GT(peakOf(ir), 1e-3f);
}

INSTANTIATE_TEST_SUITE_P(
    ByCase, RenderUses,
    ::testing::Values(
        // Tessaron Wide is found wherever the classic voicing is (here: the
        // build tree's bundle, from where the command is), by URI or --voicing.
        UseCase{"wideByUri",
                {},
                {"in.wav", "out.wav", "--plugin", WideUri, "--tail", "0.1"},
                "",
                "",
                0,
                "",
                {"out.wav"},
                [](const std::string& d, const Outcome&) { isRender(d + "/out.wav"); }},
        UseCase{"wideByVoicing",
                {},
                {"in.wav", "out.wav", "--voicing", "Wide", "--tail", "0.1"},
                "",
                "",
                0,
                "",
                {"out.wav"},
                [](const std::string& d, const Outcome&) {
                    renderAlso(d, {"in.wav", "uri.wav", "--plugin", WideUri, "--tail", "0.1"});
                    sameRender(d + "/out.wav", d + "/uri.wav");
                    renderAlso(d, {"in.wav", "classic.wav", "--voicing", "classic", "--tail", "0.1"});
                    EXPECT_NE(readAudio(d + "/out.wav").samples, readAudio(d + "/classic.wav").samples);
                }},
        UseCase{"unknownVoicing", {}, {"in.wav", "out.wav", "--voicing", "warm"}, "", "", 2, "is no voicing", {}, {}},
        UseCase{"voicingAndPluginExclude",
                {},
                {"in.wav", "out.wav", "--voicing", "wide", "--plugin", WideUri},
                "",
                "",
                2,
                "--voicing and --plugin exclude each other",
                {},
                {}},
        // Wide's impulse response: wet only, as long as its own decay asks.
        UseCase{"wideImpulseResponseIsWetOnly",
                {},
                {"--impulse-response", "ir.wav", "--voicing", "wide"},
                "",
                "",
                0,
                "",
                {"ir.wav"},
                isWideResponse},
        // The same through --bundle: the plug-in is known by its URI, not by
        // the way it was found.
        UseCase{"wideImpulseResponseThroughBundle",
                {},
                {"--impulse-response", "ir.wav", "--plugin", WideUri, "--bundle", TESSARON_BUNDLE},
                "",
                "",
                0,
                "",
                {"ir.wav"},
                isWideResponse},
        // --list and presets by name work for Wide as for the classic voicing.
        UseCase{
            "wideListAndPreset",
            {},
            {"--list", "--voicing", "wide"},
            "",
            "",
            0,
            "",
            {},
            [](const std::string& d, const Outcome& r) {
                EXPECT_NE(r.out.find(std::string("plug-in <") + WideUri + ">"), std::string::npos) << r.out;
                EXPECT_NE(r.out.find("#CathedralWide>"), std::string::npos) << r.out;
                renderAlso(d, {"in.wav", "named.wav", "--voicing", "wide", "--preset", "cathedral", "--tail", "0.1"});
                renderAlso(d, {"in.wav", "byuri.wav", "--voicing", "wide", "--preset",
                               "https://tessaron.org/lv2/presets#CathedralWide", "--tail", "0.1"});
                sameRender(d + "/named.wav", d + "/byuri.wav");
            }},
        // The demo of one chosen voicing: the dry phrase, Wide in wide/.
        UseCase{"demoOfWideAlone",
                {},
                {"--demo", "demo", "--voicing", "wide"},
                "",
                "",
                0,
                "",
                {"demo", "demo/dry.wav", "demo/wide"},
                [](const std::string& d, const Outcome&) {
                    EXPECT_TRUE(exists(d + "/demo/dry.wav"));
                    EXPECT_EQ(readAudio(d + "/demo/wide/wet.wav").channels, 2);
                    EXPECT_TRUE(exists(d + "/demo/wide/presets/cathedral.wav"));
                    EXPECT_TRUE(exists(d + "/demo/wide/impulse-response.png"));
                    EXPECT_FALSE(exists(d + "/demo/wet.wav"));
                }},
        // A label by its start or in another case, as the window takes it.
        UseCase{"labelByItsStart",
                {},
                {"stereo.wav", "out.wav", "--set", "input=Mono", "--tail", "0.1"},
                "",
                "",
                0,
                "",
                {"out.wav"},
                [](const std::string& d, const Outcome&) {
                    renderAlso(d, {"stereo.wav", "full.wav", "--set", "input=Mono (left input)", "--tail", "0.1"});
                    renderAlso(d, {"stereo.wav", "lower.wav", "--set", "input=mONO", "--tail", "0.1"});
                    renderAlso(d, {"stereo.wav", "stereo-in.wav", "--set", "input=st", "--tail", "0.1"});
                    sameRender(d + "/out.wav", d + "/full.wav");
                    sameRender(d + "/out.wav", d + "/lower.wav");
                    EXPECT_NE(readAudio(d + "/out.wav").samples, readAudio(d + "/stereo-in.wav").samples);
                }},
        UseCase{"ambiguousLabelStart",
                {},
                {"in.wav", "out.wav", "--set", "auxInto=after"},
                "",
                "",
                2,
                "could be 'After predelay', 'After diffusers'",
                {},
                {}},
        UseCase{"ambiguousLabelStartAt",
                {},
                {"in.wav", "out.wav", "--at", "0.05", "auxInto=After"},
                "",
                "",
                2,
                "could be 'After predelay', 'After diffusers'",
                {},
                {}},
        // A change after the input (and a fixed tail) would never be heard.
        UseCase{"atPastTheEnd",
                {},
                {"in.wav", "out.wav", "--at", "90", "wet=-10"},
                "",
                "",
                2,
                "--at 1:30.000: past the end of 'in.wav', which lasts 0.100 s",
                {},
                {}},
        UseCase{"atPastTheFixedTail",
                {},
                {"in.wav", "out.wav", "--at", "0.2", "wet=-10", "--tail", "0.1"},
                "",
                "",
                2,
                "with the --tail after it",
                {},
                {}},
        UseCase{"atWithinTheFixedTail",
                {},
                {"in.wav", "out.wav", "--at", "0.15", "wet=-60", "--tail", "0.1"},
                "",
                "",
                0,
                "",
                {"out.wav"},
                [](const std::string& d, const Outcome&) { isRender(d + "/out.wav"); }},
        // m:ss(.fff) is the same frame as the seconds it spells.
        UseCase{"atMinutesAndSeconds",
                [](const std::string& d) {
                    writeAudio(d + "/long.wav", burst(8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 62.0));
                },
                {"long.wav", "out.wav", "--at", "1:00.5", "wet=-60", "--at", "0:00.250", "decay=0.5", "--tail", "0"},
                "",
                "",
                0,
                "",
                {"out.wav"},
                [](const std::string& d, const Outcome& r) {
                    sameAs({"long.wav", "--at", "60.5", "wet=-60", "--at", "0.25", "decay=0.5", "--tail", "0"})(d, r);
                    renderAlso(d, {"long.wav", "none.wav", "--tail", "0"});
                    EXPECT_NE(readAudio(d + "/out.wav").samples, readAudio(d + "/none.wav").samples);
                }},
        UseCase{"atBadMinutes", {}, {"in.wav", "out.wav", "--at", "1:75", "wet=-10"}, "", "", 2, "m:ss", {}, {}},
        // '-' reads standard input: a pipe, in a format that needs seeking
        // (FLAC) and one that does not (WAV), the same render as the file.
        UseCase{"standardInputWav",
                {},
                {"-", "out.wav", "--tail", "0.1"},
                "in.wav",
                "",
                0,
                "",
                {"out.wav"},
                sameAs({"in.wav", "--tail", "0.1"})},
        UseCase{"standardInputFlac",
                [](const std::string& d) {
                    writeAudio(d + "/in.flac", burst(48000, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
                },
                {"-", "out.wav", "--tail", "0.1"},
                "in.flac",
                "",
                0,
                "",
                {"out.wav"},
                sameAs({"in.flac", "--tail", "0.1"})},
        UseCase{"standardInputNotAudio",
                [](const std::string& d) { std::ofstream(d + "/text.txt") << "not audio\n"; },
                {"-", "out.wav"},
                "text.txt",
                "",
                1,
                "cannot read standard input: not an audio format",
                {},
                {}},
        // Standard output opened on the input (`IN - 1<>IN`) is IN: refused,
        // IN untouched.
        UseCase{"standardOutputIsTheInput",
                {},
                {"in.wav", "-"},
                "",
                "in.wav",
                2,
                "OUT '-' (standard output) is the file 'in.wav'",
                {},
                {}},
        // The longest name a folder holds (255 bytes) renders: the temporary
        // file beside it gets a shortened name.
        UseCase{"outputNameOf255Bytes",
                {},
                {"in.wav", std::string(251, 'n') + ".wav", "--tail", "0.1"},
                "",
                "",
                0,
                "",
                {std::string(251, 'n') + ".wav"},
                [](const std::string& d, const Outcome&) { isRender(d + "/" + std::string(251, 'n') + ".wav"); }}),
    [](const auto& p) { return std::string(p.param.name); });

// Every name length from 248 to 255 bytes, each rendered and renamed into
// place (the temporary name used to be 8 bytes longer than OUT's).
TEST(RenderOutputs, LongestNamesRender) {
    const std::string dir = workDir();
    writeAudio(dir + "/in.wav", burst(48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    for (std::size_t length = 248; length <= 255; ++length) {
        const std::string name = std::string(length - 4, 'x') + ".wav";
        const Outcome r = render(dir, {"in.wav", name, "--tail", "0"});
        ASSERT_EQ(r.status, 0) << length << ": " << r.err;
        EXPECT_EQ(readAudio(dir + "/" + name).frames(), 4800) << length;
        EXPECT_TRUE(leftovers(dir).empty()) << length;
    }
}

// ---------------------------------------------------------------------------
// Impulse response and demo.

TEST(RenderImpulse, WetOnlyFloatResponseOfTheRequestedLength) {
    const std::string dir = workDir();
    const Outcome r =
        render(dir, {"--impulse-response", "ir.wav", "--rate", "44100", "--length", "1", "--set", "decay=0.5"});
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

// The response follows OUT's extension (or --format) like any render, and
// is the same whichever input mode is set: the impulse reaches both inputs.
TEST(RenderImpulse, FormatFollowsTheNameAndInputModeDoesNotMatter) {
    const std::string dir = workDir();
    Outcome r = render(dir, {"--impulse-response", "ir.flac", "--length", "0.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readAudio(dir + "/ir.flac").format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    ASSERT_EQ(
        render(dir, {"--impulse-response", "mono.wav", "--length", "0.5", "--set", "input=Mono (left input)"}).status,
        0);
    ASSERT_EQ(render(dir, {"--impulse-response", "stereo.wav", "--length", "0.5", "--set", "input=Stereo"}).status, 0);
    EXPECT_EQ(readAudio(dir + "/mono.wav").samples, readAudio(dir + "/stereo.wav").samples);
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
    // Tessaron Wide beside it, in wide/, its own render of the same phrase.
    const Audio wide = readAudio(dir + "/demo/wide/wet.wav");
    EXPECT_EQ(wide.channels, 2);
    EXPECT_NE(wide.samples, wet.samples);
    EXPECT_TRUE(exists(dir + "/demo/wide/impulse-response.png"));
    EXPECT_TRUE(exists(dir + "/demo/wide/presets/concert-hall.wav"));
    std::ifstream png(dir + "/demo/impulse-response.png", std::ios::binary);
    char magic[4] = {};
    png.read(magic, 4);
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
    EXPECT_NE(r.out.find("RT60 T30"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("broadband"), std::string::npos) << r.out;
}

}  // namespace
