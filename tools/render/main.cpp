// tessaron-render: renders audio files through the plug-in, loaded with lilv
// exactly as a host loads it; also the built-in demo and impulse responses.
#include "AudioIo.h"
#include "Demo.h"
#include "PluginHost.h"
#include "Render.h"
#include "plugin/GateTail.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace render;

constexpr const char* Usage =
    "usage: tessaron-render IN OUT [options]          render a file, tail appended\n"
    "       tessaron-render --demo [OUTDIR] [options]  built-in demo (default out/demo)\n"
    "       tessaron-render --impulse-response OUT.wav [options]\n"
    "       tessaron-render --list                     controls and presets\n"
    "options:\n"
    "  --set SYMBOL=VALUE     set a control (repeatable; also -c SYMBOL VALUE)\n"
    "  --preset NAME          start from a preset (label or URI); --set overrides it\n"
    "  --aux FILE             feed FILE to the aux input (mono, or stereo summed)\n"
    "  --block N              host buffer size in frames, 1..65536 (default 512)\n"
    "  --tail SECONDS|auto    tail appended after the input (default auto)\n"
    "  --format NAME          output file format: wav flac ogg opus aiff caf w64 rf64 au mp3\n"
    "  --sample-format NAME   pcm16 pcm24 pcm32 float double (default: the input's)\n"
    "  --rate HZ              sample rate of --demo and --impulse-response (default 48000)\n"
    "  --length SECONDS|auto  length of --impulse-response (default auto)\n"
    "  --bundle DIR           load the plug-in from this bundle folder only\n"
    "  --plugin URI           drive another LV2 plug-in (for comparisons)\n"
    "  --at SECONDS SYMBOL=VALUE  change a control at that time of the render (repeatable)\n";

// Longest tail --tail auto appends, and the longest impulse response.
constexpr double MaxTailSeconds = 60.0;
// The impulse response is recorded from an impulse this much above full
// scale and divided by it again, so the plug-in's silence gate (which idles
// below 1e-4) cuts the recording only 140 dB below a unit impulse's response.
constexpr float ImpulseGain = 1000.0f;

struct Options {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> sets;   // symbol, value text
    struct TimedSet {
        double seconds;
        std::string symbol;
        double value;
    };
    std::vector<TimedSet> changes;   // --at
    std::optional<std::string> preset, aux, format, sampleFormat, bundle, demoDir, irPath;
    std::string pluginUri = TESSARON_URI;
    std::uint32_t block = 512;
    std::optional<double> tailSeconds;     // unset: auto
    std::optional<double> lengthSeconds;   // unset: auto
    int rate = 48000;
    bool demo = false, list = false;
};

struct Failure {
    std::string message;
    int status;   // 2: bad command line, 1: everything else
};

[[noreturn]] void fail(const std::string& message, int status = 1) {
    throw Failure{message, status};
}

bool parseNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return end && *end == '\0' && errno == 0 && std::isfinite(value);
}

double numberArg(const std::string& option, const std::string& text) {
    double v;
    if (!parseNumber(text, v)) fail(option + ": '" + text + "' is not a number", 2);
    return v;
}

std::optional<double> secondsOrAuto(const std::string& option, const std::string& text) {
    if (text == "auto") return std::nullopt;
    const double v = numberArg(option, text);
    if (v < 0.0 || v > 3600.0) fail(option + ": " + text + " is outside 0..3600 seconds", 2);
    return v;
}

Options parse(int argc, char** argv) {
    Options o;
    auto value = [&](int& i) -> std::string {
        if (i + 1 >= argc) fail(std::string(argv[i]) + " needs a value", 2);
        return argv[++i];
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(Usage, stdout);
            std::exit(0);
        } else if (a == "--version") {
            std::printf("tessaron-render %s\n", TESSARON_VERSION);
            std::exit(0);
        } else if (a == "--set") {
            const std::string kv = value(i);
            const std::size_t eq = kv.find('=');
            if (eq == std::string::npos || eq == 0)
                fail("--set " + kv + ": write SYMBOL=VALUE, e.g. --set decay=2.5", 2);
            o.sets.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
        } else if (a == "--at") {
            const double t = numberArg(a, value(i));
            const std::string kv = value(i);
            const std::size_t eq = kv.find('=');
            if (t < 0.0 || eq == std::string::npos || eq == 0)
                fail("--at: write --at SECONDS SYMBOL=VALUE, e.g. --at 1.5 size=20", 2);
            o.changes.push_back({t, kv.substr(0, eq), numberArg(a, kv.substr(eq + 1))});
        } else if (a == "-c") {
            const std::string symbol = value(i);
            o.sets.emplace_back(symbol, value(i));
        } else if (a == "--preset") {
            o.preset = value(i);
        } else if (a == "--aux") {
            o.aux = value(i);
        } else if (a == "--block") {
            const double b = numberArg(a, value(i));
            if (b < 1.0 || b > 65536.0 || b != std::floor(b))
                fail("--block: give a whole number of frames from 1 to 65536", 2);
            o.block = static_cast<std::uint32_t>(b);
        } else if (a == "--tail") {
            o.tailSeconds = secondsOrAuto(a, value(i));
        } else if (a == "--length") {
            o.lengthSeconds = secondsOrAuto(a, value(i));
        } else if (a == "--format") {
            o.format = value(i);
        } else if (a == "--sample-format") {
            o.sampleFormat = value(i);
        } else if (a == "--rate") {
            const double r = numberArg(a, value(i));
            if (r < 8000.0 || r > 768000.0 || r != std::floor(r))
                fail("--rate: give a whole number of hertz from 8000 to 768000", 2);
            o.rate = static_cast<int>(r);
        } else if (a == "--bundle") {
            o.bundle = value(i);
        } else if (a == "--plugin") {
            o.pluginUri = value(i);
        } else if (a == "--demo") {
            o.demo = true;
            if (i + 1 < argc && argv[i + 1][0] != '-') o.demoDir = argv[++i];
        } else if (a == "--impulse-response") {
            o.irPath = value(i);
        } else if (a == "--list") {
            o.list = true;
        } else if (a.size() > 1 && a[0] == '-') {
            fail("unknown option '" + a + "' (see --help)", 2);
        } else {
            o.positional.push_back(a);
        }
    }
    const int modes = (o.demo ? 1 : 0) + (o.irPath ? 1 : 0) + (o.list ? 1 : 0);
    if (modes > 1) fail("--demo, --impulse-response and --list exclude each other", 2);
    if (modes == 1 && !o.positional.empty())
        fail("unexpected argument '" + o.positional.front() + "'", 2);
    if (modes == 0 && o.positional.size() != 2) {
        if (o.positional.empty()) fail("no input file given (see --help)", 2);
        fail(o.positional.size() == 1 ? "no output file given (tessaron-render IN OUT)"
                                      : "too many files given (tessaron-render IN OUT)",
             2);
    }
    return o;
}

std::unique_ptr<PluginHost> openHost(const Options& o) {
    std::vector<std::string> fallbacks;
    bool searchPath = true;
    if (o.bundle) {
        if (access((*o.bundle + "/manifest.ttl").c_str(), R_OK) != 0)
            fail("--bundle " + *o.bundle + ": no LV2 bundle there (no readable manifest.ttl)", 2);
        fallbacks.push_back(*o.bundle);
        searchPath = false;
    } else if (o.pluginUri == TESSARON_URI) {
        // The bundle of the build tree this binary was built in.
        fallbacks.push_back(TESSARON_BUILD_BUNDLE_DIR);
    }
    HostError e;
    auto host = PluginHost::open(o.pluginUri, fallbacks, searchPath, e);
    if (!host) fail(e.message);
    return host;
}

// Preset first, then --set in command-line order, so --set wins.
void applyControls(PluginHost& host, const Options& o) {
    HostError e;
    if (o.preset) {
        if (!host.applyPreset(*o.preset, e)) fail(e.message);
        for (const ControlPort& c : host.controls())
            if (c.setByUser && (c.value < c.minimum || c.value > c.maximum))
                std::fprintf(stderr, "note: the preset sets %s=%g, outside %g..%g; the plug-in clamps it\n",
                             c.symbol.c_str(), static_cast<double>(c.value),
                             static_cast<double>(c.minimum), static_cast<double>(c.maximum));
    }
    for (const auto& [symbol, text] : o.sets) {
        if (!host.findControl(symbol)) {
            host.setControl(symbol, 0.0f, e);
            fail(e.message);
        }
        double v;
        if (!parseNumber(text, v))
            fail("value '" + text + "' for control '" + symbol + "' is not a number", 2);
        ControlPort* c = host.findControl(symbol);
        // Compared as the float the port will hold: 0.3 typed is the 0.3 minimum.
        const float asPort = static_cast<float>(v);
        if (asPort < c->minimum || asPort > c->maximum)
            std::fprintf(stderr, "note: %s=%s is outside %g..%g; the plug-in clamps it\n",
                         symbol.c_str(), text.c_str(), static_cast<double>(c->minimum),
                         static_cast<double>(c->maximum));
        host.setControl(symbol, asPort, e);
    }
}

bool userSet(const Options& o, const std::string& symbol) {
    for (const auto& kv : o.sets)
        if (kv.first == symbol) return true;
    return false;
}

// A control's value as the plug-in applies it: clamped to its range.
float clamped(PluginHost& host, const char* symbol, float fallback) {
    const ControlPort* c = host.findControl(symbol);
    if (!c) return fallback;
    return std::min(std::max(c->value, c->minimum), c->maximum);
}

// The silence gate's tail time for the controls as set, by the plug-in's own
// formula (0.29821783 s at the defaults).
double hostGateTailSeconds(PluginHost& host) {
    if (!host.findControl("predelay") || !host.findControl("size")) return 1.0;   // another plug-in
    const float predelayMs = clamped(host, "predelay", 20.0f);
    const float diffuserSize = clamped(host, "diffuserSize", 1.3f);
    return static_cast<double>(gateTailSeconds(predelayMs, diffuserSize, clamped(host, "size", 12.0f),
                                               clamped(host, "spread", 3.0f)));
}

TailRule tailRule(PluginHost& host, const Options& o, int rate) {
    TailRule t;
    if (o.tailSeconds) {
        t.untilSilent = false;
        t.fixedFrames = std::llround(*o.tailSeconds * rate);
    } else {
        t.untilSilent = true;
        t.silentFrames = static_cast<std::int64_t>(
            std::ceil(static_cast<float>(hostGateTailSeconds(host)) * static_cast<float>(rate)));
        t.maxFrames = std::llround(MaxTailSeconds * rate);
    }
    return t;
}

// The file format for OUT: --format, else OUT's extension, else the input's
// container; the sample format: --sample-format, else the container's own
// (Vorbis, Opus, MP3), else the input's, else the nearest one that fits.
int outputFormat(const Options& o, const std::string& outPath, int inputFormat, int channels,
                 int rate) {
    int major = inputFormat & SF_FORMAT_TYPEMASK;
    int subtype = inputFormat & SF_FORMAT_SUBMASK;
    const ContainerFormat* container = nullptr;
    if (o.format) {
        container = containerByName(*o.format);
        if (!container) {
            std::string known;
            for (const ContainerFormat& f : containerFormats()) {
                known += known.empty() ? "" : " ";
                known += f.name;
            }
            fail("unsupported format '" + *o.format + "' (formats: " + known + ")", 2);
        }
    } else {
        container = containerByExtension(outPath);
    }
    if (container) {
        major = container->major;
        if (container->subtype) subtype = container->subtype;
    }
    bool explicitSubtype = false;
    if (o.sampleFormat) {
        const SampleFormat* s = sampleFormatByName(*o.sampleFormat);
        if (!s)
            fail("unsupported sample format '" + *o.sampleFormat +
                     "' (sample formats: pcm16 pcm24 pcm32 float double)",
                 2);
        subtype = s->subtype;
        explicitSubtype = true;
    }
    SF_INFO probe{};
    probe.channels = channels;
    probe.samplerate = rate;
    probe.format = major | subtype;
    if (sf_format_check(&probe)) return major | subtype;
    if (explicitSubtype)
        fail("unsupported format: " + subtypeName(subtype) + " samples cannot go into '" + outPath +
             "'");
    const int fallback = chooseSubtype(major, 0, channels, rate);
    if (fallback == 0)
        fail("unsupported format: '" + outPath + "' cannot hold " + std::to_string(channels) +
             " channels at " + std::to_string(rate) + " Hz");
    if (subtype != 0)
        std::fprintf(stderr, "note: that file format cannot hold %s samples; writing %s\n",
                     subtypeName(subtype).c_str(), subtypeName(fallback).c_str());
    return major | fallback;
}

std::string summary(const std::string& path, const RenderStats& s, int rate, int channels,
                    int format) {
    const double inSeconds = static_cast<double>(s.inputFrames) / rate;
    const double tailSeconds = static_cast<double>(s.tailFrames) / rate;
    const double speed = s.wallSeconds > 0.0 ? (inSeconds + tailSeconds) / s.wallSeconds : 0.0;
    char line[512];
    std::snprintf(
        line, sizeof line,
        "%s: %lld frames (%.2f s + %.2f s tail%s) at %d Hz, %d ch %s, peak %s, %.0fx real time",
        path.c_str(), static_cast<long long>(s.inputFrames + s.tailFrames), inSeconds, tailSeconds,
        s.tailCapped ? ", capped" : "", rate, channels, subtypeName(format).c_str(),
        peakDbfs(s.peak).c_str(), speed);
    return line;
}

// One render of `source` to `outPath` with the controls already applied.
RenderStats renderTo(PluginHost& host, const Options& o, Source& source, Source* aux,
                     const std::string& outPath, int format, const TailRule& tail) {
    AtomicWriter writer;
    std::string error;
    const int channels = static_cast<int>(host.audioOutputCount());
    if (!writer.open(outPath, format, channels, source.rateHz(), error)) fail(error);
    HostError e;
    if (!host.start(source.rateHz(), o.block, e)) fail(e.message);
    for (const Options::TimedSet& c : o.changes)
        if (!host.scheduleChange(std::llround(c.seconds * source.rateHz()), c.symbol,
                                 static_cast<float>(c.value), e))
            fail(e.message);
    RenderStats stats;
    if (!renderStream(host, source, aux, writer, tail, o.block, isatty(STDERR_FILENO) == 1, stats,
                      error))
        fail(error);
    if (!writer.commit(error)) fail(error);
    const int subtype = format & SF_FORMAT_SUBMASK;
    if (stats.peak > 1.0f && subtype != SF_FORMAT_FLOAT && subtype != SF_FORMAT_DOUBLE)
        std::fprintf(stderr,
                     "note: %s peaks at %s and was clipped at full scale; lower the wet or dry "
                     "level, or write float samples (--sample-format float)\n",
                     outPath.c_str(), peakDbfs(stats.peak).c_str());
    return stats;
}

int renderFile(const Options& o) {
    const std::string& inPath = o.positional[0];
    const std::string& outPath = o.positional[1];
    FileSource in;
    std::string error;
    if (!in.open(inPath, error)) fail(error);
    if (in.channels() > 2)
        fail("cannot map the " + std::to_string(in.channels()) + " channels of '" + inPath +
             "' to the plug-in's inputs: give a mono or stereo file");
    std::unique_ptr<FileSource> aux;
    auto host = openHost(o);
    if (o.aux) {
        if (host->audioInputCount() < 3) fail("the plug-in has no aux input for --aux");
        aux = std::make_unique<FileSource>();
        if (!aux->open(*o.aux, error)) fail(error);
        if (aux->channels() > 2)
            fail("cannot map the " + std::to_string(aux->channels()) + " channels of '" + *o.aux +
                 "' to the aux input: give a mono or stereo file");
        if (aux->rateHz() != in.rateHz())
            fail("aux file '" + *o.aux + "' is at " + std::to_string(aux->rateHz()) +
                 " Hz but the input is at " + std::to_string(in.rateHz()) + " Hz");
    }
    applyControls(*host, o);
    // A stereo file feeds both inputs; the plug-in's "input" control then has
    // to take the right input (1) rather than copy the left one (0, mono).
    if (in.channels() == 2 && !userSet(o, "input")) {
        if (ControlPort* c = host->findControl("input"); c && !c->setByUser) c->value = 1.0f;
    }
    const int channels = static_cast<int>(host->audioOutputCount());
    const int format = outputFormat(o, outPath, in.format(), channels, in.rateHz());
    const RenderStats stats =
        renderTo(*host, o, in, aux.get(), outPath, format, tailRule(*host, o, in.rateHz()));
    std::printf("%s\n", summary(outPath, stats, in.rateHz(), channels, format).c_str());
    return 0;
}

// Renders the impulse response into `outPath` (32-bit float WAV): wet only
// (dry -60 dB, wet 0 dB) unless --set says otherwise, one impulse on the
// left input, which the default input mode also sends to the right side.
void renderImpulse(const Options& o, const std::string& outPath) {
    auto host = openHost(o);
    applyControls(*host, o);
    HostError e;
    if (!userSet(o, "dry") && host->findControl("dry")) host->setControl("dry", -60.0f, e);
    if (!userSet(o, "wet") && host->findControl("wet")) host->setControl("wet", 0.0f, e);
    const int rate = o.rate;
    double seconds = o.lengthSeconds.value_or(0.0);
    if (!o.lengthSeconds) {
        // Long enough for a 60 dB fall from the decay time with room to spare.
        seconds = 0.001 * static_cast<double>(clamped(*host, "predelay", 0.0f)) +
                  1.5 * static_cast<double>(clamped(*host, "decay", 2.0f)) + 0.5;
        seconds = std::min(seconds, MaxTailSeconds);
    }
    const auto frames = std::max<std::int64_t>(1, std::llround(seconds * rate));
    std::vector<float> impulse(static_cast<std::size_t>(frames), 0.0f);
    impulse[0] = ImpulseGain;
    MemorySource source(std::move(impulse), 1, rate);

    AtomicWriter writer;
    std::string error;
    const int channels = static_cast<int>(host->audioOutputCount());
    const int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    if (!writer.open(outPath, format, channels, rate, error)) fail(error);
    if (!host->start(rate, o.block, e)) fail(e.message);
    TailRule none;
    none.untilSilent = false;
    RenderStats stats;
    if (!renderStream(*host, source, nullptr, writer, none, o.block, isatty(STDERR_FILENO) == 1,
                      stats, error, 1.0f / ImpulseGain))
        fail(error);
    if (!writer.commit(error)) fail(error);
    std::printf("%s\n", summary(outPath, stats, rate, channels, format).c_str());
}

// Runs the impulse-response report on `wavPath`; its table goes to stdout.
// The interpreter and script are those of the source tree this binary was
// built from, unless TESSARON_PYTHON / TESSARON_IR_REPORT name others.
void runReport(const std::string& wavPath, const std::string& pngPath) {
    const char* pythonEnv = std::getenv("TESSARON_PYTHON");
    const char* scriptEnv = std::getenv("TESSARON_IR_REPORT");
    const std::string python = pythonEnv && *pythonEnv ? pythonEnv : TESSARON_PYTHON;
    const std::string script = scriptEnv && *scriptEnv ? scriptEnv : TESSARON_IR_REPORT;
    if (access(script.c_str(), R_OK) != 0)
        fail("cannot run the impulse-response report: '" + script +
             "' not found (set TESSARON_IR_REPORT)");
    std::vector<std::string> args = {python, script, wavPath, "--png", pngPath};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    pid_t pid;
    if (posix_spawnp(&pid, python.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        fail("cannot run the impulse-response report: cannot start '" + python + "'");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("the impulse-response report failed (" + python + " " + script + ")");
}

void makeFolder(const std::string& path) {
    std::string partial;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!partial.empty() && mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST)
                fail("cannot make folder '" + partial + "': " + std::strerror(errno));
        }
        if (i < path.size()) partial += path[i];
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        fail("'" + path + "' is not a folder");
}

std::string slug(const std::string& label) {
    std::string out;
    for (char ch : label) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c))
            out += static_cast<char>(std::tolower(c));
        else if (!out.empty() && out.back() != '-')
            out += '-';
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out.empty() ? "preset" : out;
}

// Writes 32-bit float WAV files: dry.wav, wet.wav (the defaults, or --preset
// and --set), one file per preset under presets/, impulse-response.wav and
// its .png; then prints the RT60 table.
int runDemo(const Options& o) {
    const std::string dir = o.demoDir.value_or("out/demo");
    makeFolder(dir);
    const int rate = o.rate;
    // Float samples: a preset at 0 dB wet (the send one) may peak above full
    // scale, and nothing is clipped that a listener could then turn down.
    const int wavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    std::vector<float> phrase = demoPhrase(rate);
    std::string error;
    if (!writeWhole(dir + "/dry.wav", wavFloat, phrase, 1, rate, error)) fail(error);
    std::printf("%s/dry.wav: the dry phrase, %.1f s mono\n", dir.c_str(),
                static_cast<double>(phrase.size()) / rate);

    {
        auto host = openHost(o);
        applyControls(*host, o);
        MemorySource source(phrase, 1, rate);
        const RenderStats s = renderTo(*host, o, source, nullptr, dir + "/wet.wav", wavFloat,
                                       tailRule(*host, o, rate));
        std::printf("%s\n", summary(dir + "/wet.wav", s, rate,
                                    static_cast<int>(host->audioOutputCount()), wavFloat)
                                .c_str());
    }
    std::vector<PresetInfo> presets = openHost(o)->presets();
    if (!presets.empty()) makeFolder(dir + "/presets");
    for (const PresetInfo& p : presets) {
        Options po = o;
        po.preset = p.uri;
        po.sets.clear();
        auto host = openHost(po);
        applyControls(*host, po);
        MemorySource source(phrase, 1, rate);
        const std::string path = dir + "/presets/" + slug(p.label) + ".wav";
        const RenderStats s =
            renderTo(*host, po, source, nullptr, path, wavFloat, tailRule(*host, po, rate));
        std::printf(
            "%s\n",
            summary(path, s, rate, static_cast<int>(host->audioOutputCount()), wavFloat).c_str());
    }

    renderImpulse(o, dir + "/impulse-response.wav");
    std::printf("\n");
    runReport(dir + "/impulse-response.wav", dir + "/impulse-response.png");
    return 0;
}

int listPlugin(const Options& o) {
    auto host = openHost(o);
    std::printf("plug-in <%s> from %s\n\ncontrols (symbol, range, default):\n", host->uri().c_str(),
                host->bundlePath().c_str());
    for (const ControlPort& c : host->controls())
        std::printf("  %-14s %9g .. %-9g default %-8g %s\n", c.symbol.c_str(),
                    static_cast<double>(c.minimum), static_cast<double>(c.maximum),
                    static_cast<double>(c.defaultValue), c.name.c_str());
    const std::vector<PresetInfo> presets = host->presets();
    std::printf("\npresets:%s\n", presets.empty() ? " none" : "");
    for (const PresetInfo& p : presets)
        std::printf("  %-20s <%s>\n", p.label.c_str(), p.uri.c_str());
    return 0;
}

void onSignal(int) {
    interrupted = 1;
}

}   // namespace

int main(int argc, char** argv) {
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    try {
        const Options o = parse(argc, argv);
        if (o.list) return listPlugin(o);
        if (o.demo) return runDemo(o);
        if (o.irPath) {
            renderImpulse(o, *o.irPath);
            return 0;
        }
        return renderFile(o);
    } catch (const Failure& f) {
        std::fprintf(stderr, "tessaron-render: %s\n", f.message.c_str());
        return f.status;
    }
}
