#include "Commands.h"

#include "AudioIo.h"
#include "Demo.h"
#include "Failure.h"
#include "OutputFile.h"
#include "PluginHost.h"
#include "Render.h"
#include "SizeLimit.h"
#include "plugin/GateTail.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace render {

namespace {

// Longest tail --tail auto appends, and the longest auto impulse response.
constexpr double MaxTailSeconds = 60.0;
// --tail auto with another plug-in: the outputs must stay silent this long.
constexpr double OtherPluginSilenceSeconds = 1.0;
// Either voicing's impulse response is recorded from an impulse this much above
// full scale and divided by it again, so the plug-in's silence gate (which
// idles below 1e-4) cuts the recording only 140 dB below a unit impulse's
// response. Another plug-in gets a unit impulse: its own gain staging may
// not welcome +60 dB.
constexpr float TessaronImpulseGain = 1000.0f;

// The two plug-ins of this command's own bundle: the classic voicing and
// Tessaron Wide. Both get the wet-only impulse response, the gate-aware
// tail and the stereo input for a stereo file.
bool isOwnUri(const std::string& uri) { return uri == TESSARON_URI || uri == TESSARON_WIDE_URI; }
bool isOwnPlugin(const PluginHost& host) { return isOwnUri(host.uri()); }
bool isWide(const PluginHost& host) { return host.uri() == TESSARON_WIDE_URI; }

std::string executableFolder() {
    std::vector<char> buf(PATH_MAX + 1, '\0');
    const ssize_t n = readlink("/proc/self/exe", buf.data(), PATH_MAX);
    if (n <= 0) return ".";
    std::string path(buf.data(), static_cast<std::size_t>(n));
    return path.substr(0, path.find_last_of('/'));
}

std::string canonical(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return path;
    std::string out = resolved;
    std::free(resolved);
    return out;
}

// Where this command's own bundle is, in the order to try: the build tree's
// when the command runs from the build tree; else where the install rule put
// it for the prefix the command is installed in (<prefix>/bin/..):
// LV2_INSTALL_DIR as configured, else <prefix>/lib/lv2, then ~/.lv2 for a
// prefix under $HOME. <prefix>/lib/lv2 comes first there too, so a staged
// copy (DESTDIR) of a /usr/local install under a home folder finds its own
// bundle, not an older one in ~/.lv2.
std::vector<std::string> ownBundles() {
    std::string bundleName = TESSARON_BUILD_BUNDLE_DIR;
    while (!bundleName.empty() && bundleName.back() == '/') bundleName.pop_back();
    bundleName = bundleName.substr(bundleName.find_last_of('/') + 1);
    const std::string here = executableFolder();
    struct stat a {
    }, b{};
    if (stat(here.c_str(), &a) == 0 && stat(TESSARON_BUILD_BIN_DIR, &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino)
        return {TESSARON_BUILD_BUNDLE_DIR};
    const std::string prefix = canonical(here + "/" + TESSARON_PREFIX_FROM_BIN);
    const std::string configured = TESSARON_LV2_INSTALL_DIR;
    if (!configured.empty())
        return {(configured[0] == '/' ? configured : prefix + "/" + configured) + "/" + bundleName};
    std::vector<std::string> found = {prefix + "/lib/lv2/" + bundleName};
    const char* home = std::getenv("HOME");
    if (home && *home) {
        const std::string h = canonical(home);
        if (prefix == h || prefix.rfind(h + "/", 0) == 0) found.push_back(std::string(home) + "/.lv2/" + bundleName);
    }
    return found;
}

// --bundle: that bundle alone. Otherwise the command's own bundle first for
// its own two plug-ins, then LV2_PATH (or the system's default path).
std::unique_ptr<PluginHost> openHost(const Options& o) {
    std::vector<std::string> first;
    bool searchPath = true;
    if (o.bundle) {
        if (access((*o.bundle + "/manifest.ttl").c_str(), R_OK) != 0)
            fail("--bundle " + *o.bundle + ": no LV2 bundle there (no readable manifest.ttl)", ExitUsage);
        first.push_back(*o.bundle);
        searchPath = false;
    } else if (isOwnUri(o.pluginUri)) {
        first = ownBundles();
    }
    HostError e;
    auto host = PluginHost::open(o.pluginUri, first, searchPath, e);
    if (!host) fail(e.message);
    return host;
}

std::string foldedLabel(const std::string& s) {
    std::string out;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c)) out += static_cast<char>(std::tolower(c));
    }
    return out;
}

std::string describeLabels(const ControlPort& c) {
    std::string known;
    for (const auto& [label, value] : c.scalePoints) {
        char one[160];
        std::snprintf(one, sizeof one, "%s%g %s", known.empty() ? "" : ", ", static_cast<double>(value), label.c_str());
        known += one;
    }
    return known;
}

// The value `text` asks of control `c`: a decimal number, or one of the
// control's scale-point labels (letters and digits compared, case ignored).
float controlValue(const ControlPort& c, const std::string& text) {
    double v;
    if (parseDecimal(text, v)) {
        if (c.integer && v != std::floor(v))
            fail("control '" + c.symbol + "' takes whole numbers, not " + text +
                     (c.scalePoints.empty() ? "" : " (" + describeLabels(c) + ")"),
                 ExitUsage);
        return static_cast<float>(v);
    }
    // A label in full, else the start of one, as the window's field takes
    // it: "Mono" for "Mono (left input)". Two labels that start so are named.
    const std::string wanted = foldedLabel(text);
    if (!wanted.empty()) {
        std::vector<std::pair<std::string, float>> starting;
        for (const auto& [label, value] : c.scalePoints) {
            if (foldedLabel(label) == wanted) return value;
            if (foldedLabel(label).rfind(wanted, 0) == 0) starting.emplace_back(label, value);
        }
        if (starting.size() == 1) return starting[0].second;
        if (starting.size() > 1) {
            std::string names;
            for (const auto& [label, value] : starting) names += (names.empty() ? "'" : ", '") + label + "'";
            fail("value '" + text + "' for control '" + c.symbol + "' could be " + names + ": type more of the label",
                 ExitUsage);
        }
    }
    fail("value '" + text + "' for control '" + c.symbol + "' is not a number" +
             (c.scalePoints.empty() ? "" : " nor one of its labels (" + describeLabels(c) + ")"),
         ExitUsage);
}

// Preset first, then --set in command-line order, so --set wins.
void applyControls(PluginHost& host, const Options& o) {
    HostError e;
    if (o.preset) {
        if (!host.applyPreset(*o.preset, e)) fail(e.message, ExitUsage);
        for (const ControlPort& c : host.controls())
            if (c.setByUser && (c.value < c.minimum || c.value > c.maximum))
                std::fprintf(stderr, "note: the preset sets %s=%g, outside %g..%g; the plug-in clamps it\n",
                             c.symbol.c_str(), static_cast<double>(c.value), static_cast<double>(c.minimum),
                             static_cast<double>(c.maximum));
    }
    for (const auto& [symbol, text] : o.sets) {
        ControlPort* c = host.findControl(symbol);
        if (!c) {
            host.setControl(symbol, 0.0f, e);
            fail(e.message, ExitUsage);
        }
        // Compared as the float the port will hold: 0.3 typed is the 0.3 minimum.
        const float asPort = controlValue(*c, text);
        if (asPort < c->minimum || asPort > c->maximum)
            std::fprintf(stderr, "note: %s=%s is outside %g..%g; the plug-in clamps it\n", symbol.c_str(), text.c_str(),
                         static_cast<double>(c->minimum), static_cast<double>(c->maximum));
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

// Either voicing's "input" control takes both inputs for a stereo file, whatever
// its default, unless --set chose otherwise; a preset never sets it.
void stereoInputForStereoFile(PluginHost& host, const Options& o, int fileChannels) {
    if (!isOwnPlugin(host) || fileChannels != 2 || userSet(o, "input")) return;
    ControlPort* c = host.findControl("input");
    if (!c || c->setByUser) return;
    float stereo = 1.0f;
    for (const auto& [label, value] : c->scalePoints)
        if (foldedLabel(label) == "stereo") stereo = value;
    c->value = stereo;
}

TailRule tailRule(PluginHost& host, const Options& o, int rate) {
    TailRule t;
    if (o.tailSeconds) {
        t.untilSilent = false;
        t.fixedFrames = std::llround(*o.tailSeconds * rate);
        return t;
    }
    t.untilSilent = true;
    t.maxFrames = std::llround(MaxTailSeconds * rate);
    if (isOwnPlugin(host)) {
        // The silence gate's tail time for the controls as set, by the
        // plug-in's own formula (0.29821783 s at the defaults).
        const float gate = (isWide(host) ? wideGateTailSeconds : gateTailSeconds)(
            clamped(host, "predelay", 20.0f), clamped(host, "diffuserSize", 1.3f), clamped(host, "size", 12.0f),
            clamped(host, "spread", 3.0f));
        t.silentFrames = static_cast<std::int64_t>(std::ceil(gate * static_cast<float>(rate)));
        const double expected = 0.001 * static_cast<double>(clamped(host, "predelay", 20.0f)) +
                                1.5 * static_cast<double>(clamped(host, "decay", 3.0f)) + static_cast<double>(gate);
        t.expectedFrames = std::llround(std::min(expected, MaxTailSeconds) * rate);
    } else {
        t.silentFrames = std::llround(OtherPluginSilenceSeconds * rate);
        t.expectedFrames = t.silentFrames;
    }
    return t;
}

// The most frames the tail can add.
std::int64_t tailMaxFrames(const TailRule& t) { return t.untilSilent ? t.maxFrames : t.fixedFrames; }

std::string majorName(int format) {
    for (const ContainerFormat& f : containerFormats())
        if (f.major == (format & SF_FORMAT_TYPEMASK)) {
            std::string upper = f.name;
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return upper;
        }
    return "this";
}

// The file format for OUT: --format, else OUT's extension, else the input's
// container; the sample format: --sample-format, else the container's own
// (Vorbis, Opus, MP3), else the input's, else the nearest one that fits.
int outputFormat(const Options& o, const std::string& outPath, int inputFormat, int channels, int rate) {
    int major = inputFormat & SF_FORMAT_TYPEMASK;
    int subtype = inputFormat & SF_FORMAT_SUBMASK;
    const ContainerFormat* container = o.format ? containerByName(*o.format) : containerByExtension(outPath);
    if (container) {
        major = container->major;
        if (container->subtype) subtype = container->subtype;
    }
    bool explicitSubtype = false;
    if (o.sampleFormat) {
        subtype = sampleFormatByName(*o.sampleFormat)->subtype;
        explicitSubtype = true;
    }
    SF_INFO probe{};
    probe.channels = channels;
    probe.samplerate = rate;
    probe.format = major | subtype;
    if (sf_format_check(&probe)) return major | subtype;
    if (explicitSubtype)
        fail("unsupported format: " + subtypeName(subtype) + " samples cannot go into '" + outPath + "'", ExitUsage);
    const int fallback = chooseSubtype(major, 0, channels, rate);
    if (fallback == 0)
        fail("unsupported format: '" + outPath + "' cannot hold " + std::to_string(channels) + " channels at " +
                 std::to_string(rate) + " Hz",
             ExitUsage);
    if (subtype != 0)
        std::fprintf(stderr, "note: that file format cannot hold %s samples; writing %s\n",
                     subtypeName(subtype).c_str(), subtypeName(fallback).c_str());
    return major | fallback;
}

// OUT resolved and checked, and the format it gets, before anything runs.
struct PreparedOutput {
    OutputTarget target;
    int format = 0;
    int channels = 0;
    int rate = 0;
    std::uint64_t limitBytes = 0;  // runtime guard for a 32-bit container
    bool rf64 = false;             // switched to RF64 (back to WAV if it stays small)
};

PreparedOutput prepareOutput(const Options& o, const std::string& outName, int inputFormat, int channels, int rate,
                             std::uint64_t maxFrames, const std::vector<std::string>& inputs) {
    PreparedOutput p;
    p.target = resolveOutput(outName);
    for (const std::string& in : inputs)
        if (sameFile(in, outName))
            fail("OUT '" + outName + (outName == "-" ? "' (standard output)" : "'") + " is the file '" + in +
                     "' (the same file, by name or through a link): the render would replace "
                     "it; give another output name",
                 ExitUsage);
    p.channels = channels;
    p.rate = rate;
    p.format = outputFormat(o, outName, inputFormat, channels, rate);
    if (p.target.kind == OutputTarget::Kind::Stream && !p.target.seekable) {
        // A stream's header says "length unknown", so its size needs no check.
        if (!streamable(p.format))
            fail("cannot stream " + majorName(p.format) + " to '" + outName +
                     "': that format needs a file it can seek back in; stream wav, au, flac, "
                     "ogg, opus or mp3 (--format)",
                 ExitUsage);
        return p;
    }
    const SizeDecision d = decideForSize(p.format, channels, maxFrames);
    if (d.action == SizeAction::Refuse)
        fail("'" + outName + "' may grow past the 4 GiB that " + majorName(p.format) +
                 " files can describe; write rf64, w64, caf or flac (--format)",
             ExitUsage);
    if (d.action == SizeAction::SwitchToRf64) {
        std::fprintf(stderr,
                     "note: '%s' may grow past the 4 GiB that WAV files can describe: writing RF64 "
                     "(a plain WAV file if it stays under)\n",
                     outName.c_str());
        p.format = d.format;
        p.rf64 = true;
    } else {
        p.limitBytes = d.limitBytes;
    }
    return p;
}

std::string summary(const std::string& path, const RenderStats& s, int rate, int channels, int format) {
    const double inSeconds = static_cast<double>(s.inputFrames) / rate;
    const double tailSeconds = static_cast<double>(s.tailFrames) / rate;
    const double speed = s.wallSeconds > 0.0 ? (inSeconds + tailSeconds) / s.wallSeconds : 0.0;
    char line[512];
    std::snprintf(
        line, sizeof line, "%s: %lld frames (%.2f s + %.2f s tail%s) at %d Hz, %d ch %s, peak %s, %.0fx real time",
        path.c_str(), static_cast<long long>(s.inputFrames + s.tailFrames), inSeconds, tailSeconds,
        s.tailCapped ? ", capped" : "", rate, channels, subtypeName(format).c_str(), peakDbfs(s.peak).c_str(), speed);
    return line;
}

void notePeak(const std::string& name, const RenderStats& stats, int format) {
    if (!(stats.peak > 1.0f)) return;
    const int subtype = format & SF_FORMAT_SUBMASK;
    if (subtype != SF_FORMAT_FLOAT && subtype != SF_FORMAT_DOUBLE)
        std::fprintf(stderr,
                     "note: %s peaks at %s and was clipped at full scale; lower the wet or dry "
                     "level, or write float samples (--sample-format float)\n",
                     name.c_str(), peakDbfs(stats.peak).c_str());
    else
        std::fprintf(stderr,
                     "note: %s peaks at %s, above full scale; float samples keep it, but "
                     "playback or a conversion to integer samples will clip it\n",
                     name.c_str(), peakDbfs(stats.peak).c_str());
}

// "1:30.250" for 90.25 s.
std::string minutesAndSeconds(double seconds) {
    char text[64];
    const auto minutes = static_cast<long long>(seconds / 60.0);
    std::snprintf(text, sizeof text, "%lld:%06.3f", minutes, seconds - 60.0 * static_cast<double>(minutes));
    return text;
}

// The --at changes, each on its frame. One that falls after the last frame
// of the render as far as it is known ahead (the input and a fixed --tail;
// an auto tail may be gone by then) would never be heard: refused, naming
// the input's length. A change at frame 0 is the start value.
void scheduleChanges(PluginHost& host, const Options& o, const Source& source, const std::string& sourceName,
                     const Source* aux, const TailRule& tail) {
    const std::int64_t inputs = std::max(source.frames(), aux ? aux->frames() : std::int64_t{0});
    const std::int64_t known = inputs + (tail.untilSilent ? 0 : tail.fixedFrames);
    HostError e;
    for (const Options::TimedChange& c : o.changes) {
        const ControlPort* port = host.findControl(c.symbol);
        if (!port) {
            host.setControl(c.symbol, 0.0f, e);
            fail("--at: " + e.message, ExitUsage);
        }
        const auto frame = static_cast<std::int64_t>(std::llround(c.seconds * source.rateHz()));
        if (frame > 0 && frame >= known) {
            const double length = static_cast<double>(source.frames()) / source.rateHz();
            char what[160];
            std::snprintf(what, sizeof what, "--at %s: past the end of %s, which lasts %.3f s (%s)",
                          minutesAndSeconds(c.seconds).c_str(), sourceName.c_str(), length,
                          minutesAndSeconds(length).c_str());
            fail(std::string(what) + (tail.untilSilent ? "" : " with the --tail after it"), ExitUsage);
        }
        host.scheduleChange(frame, c.symbol, controlValue(*port, c.value), e);
    }
}

// One render of `source` into `out` with the controls already applied.
RenderStats renderTo(PluginHost& host, const Options& o, Source& source, const std::string& sourceName, Source* aux,
                     const PreparedOutput& out, const TailRule& tail, float outputGain = 1.0f) {
    scheduleChanges(host, o, source, sourceName, aux, tail);
    OutputWriter writer;
    std::string error;
    if (!writer.open(out.target, out.format, out.channels, out.rate, error, out.limitBytes, out.rf64)) fail(error);
    HostError e;
    if (!host.start(source.rateHz(), o.block, e)) fail(e.message);
    RenderStats stats;
    if (!renderStream(host, source, aux, writer, tail, o.block, isatty(STDERR_FILENO) == 1, stats, error, outputGain))
        fail(error);
    if (!writer.commit(error)) fail(error);
    notePeak(out.target.name, stats, out.format);
    return stats;
}

// The summary goes to stdout, unless the audio does.
void printSummary(const PreparedOutput& out, const std::string& line) {
    const bool audioOnStdout = out.target.kind == OutputTarget::Kind::Stream && out.target.path.empty();
    std::fprintf(audioOnStdout ? stderr : stdout, "%s\n", line.c_str());
}

void noteShortInput(const FileSource& source, const std::string& path) {
    if (source.delivered() < source.promisedFrames())
        std::fprintf(stderr, "note: '%s' ends early: read %lld of the %lld frames its header promises\n", path.c_str(),
                     static_cast<long long>(source.delivered()), static_cast<long long>(source.promisedFrames()));
}

std::string cannotMap(int channels, const std::string& path, std::size_t inputs, const char* what) {
    return "cannot map the " + std::to_string(channels) + " channels of '" + path + "' to the " +
           std::to_string(inputs) + " " + what + " of the plug-in: give a mono or stereo file";
}

int renderFile(const Options& o) {
    if (o.inPath == "-" && o.aux && *o.aux == "-")
        fail("IN and --aux cannot both be '-': standard input holds one file", ExitUsage);
    FileSource in;
    std::string error;
    if (!in.open(o.inPath, error)) fail(error);
    auto host = openHost(o);
    if (channelMap(in.channels(), host->mainInputs().size()).empty())
        fail(cannotMap(in.channels(), o.inPath, host->mainInputs().size(), "main inputs"));
    std::unique_ptr<FileSource> aux;
    if (o.aux) {
        if (host->auxInputs().empty()) fail("the plug-in has no side-chain input for --aux");
        aux = std::make_unique<FileSource>();
        if (!aux->open(*o.aux, error)) fail(error);
        if (channelMap(aux->channels(), host->auxInputs().size()).empty())
            fail(cannotMap(aux->channels(), *o.aux, host->auxInputs().size(), "side-chain inputs"));
        if (aux->rateHz() != in.rateHz())
            fail("aux file '" + *o.aux + "' is at " + std::to_string(aux->rateHz()) + " Hz but the input is at " +
                 std::to_string(in.rateHz()) + " Hz");
    }
    applyControls(*host, o);
    stereoInputForStereoFile(*host, o, in.channels());
    const TailRule tail = tailRule(*host, o, in.rateHz());
    const std::int64_t longest = std::max(in.promisedFrames(), aux ? aux->promisedFrames() : std::int64_t{0});
    std::vector<std::string> inputs = {o.inPath};
    if (o.aux) inputs.push_back(*o.aux);
    const PreparedOutput out =
        prepareOutput(o, o.outPath, in.format(), static_cast<int>(host->outputs().size()), in.rateHz(),
                      static_cast<std::uint64_t>(std::max<std::int64_t>(0, longest)) +
                          static_cast<std::uint64_t>(tailMaxFrames(tail)),
                      inputs);
    const RenderStats stats =
        renderTo(*host, o, in, o.inPath == "-" ? "standard input" : "'" + o.inPath + "'", aux.get(), out, tail);
    noteShortInput(in, o.inPath);
    if (aux) noteShortInput(*aux, *o.aux);
    printSummary(out, summary(o.outPath, stats, in.rateHz(), out.channels, out.format));
    return 0;
}

// Renders the impulse response into `outName`: a mono impulse into every
// main input. With either voicing the recording is wet only (dry -60 dB, wet
// 0 dB) unless --set says otherwise; its length follows from the decay.
// Another plug-in keeps its own controls and is recorded until silent.
void renderImpulse(const Options& o, const std::string& outName) {
    auto host = openHost(o);
    applyControls(*host, o);
    const bool tessaron = isOwnPlugin(*host);
    HostError e;
    if (tessaron && !userSet(o, "dry")) host->setControl("dry", -60.0f, e);
    if (tessaron && !userSet(o, "wet")) host->setControl("wet", 0.0f, e);
    const int rate = o.rate;
    const float gain = tessaron ? TessaronImpulseGain : 1.0f;
    TailRule tail;
    std::int64_t frames = 1;
    if (o.lengthSeconds || tessaron) {
        double seconds = o.lengthSeconds.value_or(0.0);
        if (!o.lengthSeconds) {
            // Long enough for a 60 dB fall from the decay time with room to spare.
            seconds = 0.001 * static_cast<double>(clamped(*host, "predelay", 0.0f)) +
                      1.5 * static_cast<double>(clamped(*host, "decay", 2.0f)) + 0.5;
            seconds = std::min(seconds, MaxTailSeconds);
        }
        frames = std::max<std::int64_t>(1, std::llround(seconds * rate));
        tail.untilSilent = false;
    } else {
        Options autoTail = o;
        autoTail.tailSeconds.reset();
        tail = tailRule(*host, autoTail, rate);
    }
    ImpulseSource source(frames, gain, rate);
    const PreparedOutput out =
        prepareOutput(o, outName, SF_FORMAT_WAV | SF_FORMAT_FLOAT, static_cast<int>(host->outputs().size()), rate,
                      static_cast<std::uint64_t>(frames + tailMaxFrames(tail)), {});
    const RenderStats stats = renderTo(*host, o, source, "the impulse response", nullptr, out, tail, 1.0f / gain);
    printSummary(out, summary(outName, stats, rate, out.channels, out.format));
}

// The impulse-response report: TESSARON_IR_REPORT, else the copy installed
// with this binary (<prefix>/share/tessaron/), else the one the build puts
// beside it. Nothing is read from the source tree.
std::string reportScript() {
    const char* env = std::getenv("TESSARON_IR_REPORT");
    if (env && *env) return env;
    const std::string here = executableFolder();
    for (const std::string& candidate : {here + "/" + TESSARON_REPORT_FROM_BIN, here + "/ir_report.py"})
        if (access(candidate.c_str(), R_OK) == 0) return candidate;
    fail("cannot run the impulse-response report: no ir_report.py installed in " + here + "/" +
         TESSARON_REPORT_FROM_BIN + " (set TESSARON_IR_REPORT)");
}

// Runs the impulse-response report on `wavPath`; its table goes to stdout.
void runReport(const std::string& wavPath, const std::string& pngPath) {
    const char* pythonEnv = std::getenv("TESSARON_PYTHON");
    const std::string python = pythonEnv && *pythonEnv ? pythonEnv : TESSARON_PYTHON;
    const std::string script = reportScript();
    std::vector<std::string> args = {python, script, wavPath, "--png", pngPath};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    pid_t pid;
    if (posix_spawnp(&pid, python.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        fail("cannot run the impulse-response report: cannot start '" + python + "'");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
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
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) fail("'" + path + "' is not a folder");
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

// Writes 32-bit float WAV files: dry.wav, then for each voicing wet.wav (the
// defaults, or --preset and --set), one file per preset under presets/,
// impulse-response.wav and its .png, and prints its RT60 table. Both voicings
// unless --plugin or --voicing chose one plug-in: the classic one in OUTDIR,
// Tessaron Wide in OUTDIR/wide.
int runDemo(const Options& o) {
    const std::string& dir = o.demoDir;
    makeFolder(dir);
    const int rate = o.rate;
    // Float samples: a preset may peak above full scale, and nothing is
    // clipped that a listener could then turn down.
    const int wavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    const std::vector<float> phrase = demoPhrase(rate);
    std::string error;
    if (!writeWhole(dir + "/dry.wav", wavFloat, phrase.data(), static_cast<std::int64_t>(phrase.size()), 1, rate,
                    error))
        fail(error);
    std::printf("%s/dry.wav: the dry phrase, %.1f s mono\n", dir.c_str(), static_cast<double>(phrase.size()) / rate);

    auto renderPhrase = [&](const Options& po, const std::string& path) {
        auto host = openHost(po);
        applyControls(*host, po);
        MemorySource source(phrase, 1, rate);
        const TailRule tail = tailRule(*host, po, rate);
        PreparedOutput out;
        out.target = resolveOutput(path);
        out.format = wavFloat;
        out.channels = static_cast<int>(host->outputs().size());
        out.rate = rate;
        const RenderStats s = renderTo(*host, po, source, "the demo phrase", nullptr, out, tail);
        std::printf("%s\n", summary(path, s, rate, out.channels, wavFloat).c_str());
    };
    std::vector<std::string> uris = {o.pluginUri};
    if (!o.pluginChosen) uris.push_back(TESSARON_WIDE_URI);
    std::vector<std::string> folders;
    for (const std::string& uri : uris) {
        Options vo = o;
        vo.pluginUri = uri;
        const std::string folder = uri == TESSARON_WIDE_URI ? dir + "/wide" : dir;
        folders.push_back(folder);
        makeFolder(folder);
        std::printf("\n<%s>\n", uri.c_str());
        renderPhrase(vo, folder + "/wet.wav");
        const std::vector<PresetInfo> presets = openHost(vo)->presets();
        if (!presets.empty()) makeFolder(folder + "/presets");
        for (const PresetInfo& p : presets) {
            Options po = vo;
            po.preset = p.uri;
            po.sets.clear();
            renderPhrase(po, folder + "/presets/" + slug(p.label) + ".wav");
        }
        Options ir = vo;
        ir.format.reset();
        ir.sampleFormat.reset();
        renderImpulse(ir, folder + "/impulse-response.wav");
        std::printf("\n");
        runReport(folder + "/impulse-response.wav", folder + "/impulse-response.png");
    }
    std::printf("\nListen: aplay %s/wet.wav (or paplay); compare with %s/dry.wav and the presets in %s/presets/\n",
                folders[0].c_str(), dir.c_str(), folders[0].c_str());
    if (folders.size() > 1)
        std::printf("Tessaron Wide: %s/wet.wav and %s/presets/\n", folders[1].c_str(), folders[1].c_str());
    return 0;
}

std::string portList(const std::vector<AudioPort>& ports) {
    std::string out;
    for (const AudioPort& p : ports) out += (out.empty() ? "" : ", ") + p.symbol;
    return out.empty() ? "none" : out;
}

int listPlugin(const Options& o) {
    auto host = openHost(o);
    std::printf("plug-in <%s> from %s\n", host->uri().c_str(), host->bundlePath().c_str());
    if (isOwnPlugin(*host))
        std::printf("voicing %s (the other one: --voicing %s)\n", isWide(*host) ? "wide" : "classic",
                    isWide(*host) ? "classic" : "wide");
    std::printf("\n");
    std::printf("audio: main inputs %s; side-chain inputs %s (silent without --aux); outputs %s\n",
                portList(host->mainInputs()).c_str(), portList(host->auxInputs()).c_str(),
                portList(host->outputs()).c_str());
    for (const std::string& note : host->placeholderNotes()) std::printf("  %s\n", note.c_str());
    std::printf("\ncontrols (symbol, range, default):\n");
    for (const ControlPort& c : host->controls()) {
        std::printf("  %-14s %9g .. %-9g default %-8g %s", c.symbol.c_str(), static_cast<double>(c.minimum),
                    static_cast<double>(c.maximum), static_cast<double>(c.defaultValue), c.name.c_str());
        if (c.enumeration && !c.scalePoints.empty()) std::printf(" (%s)", describeLabels(c).c_str());
        std::printf("\n");
    }
    const std::vector<PresetInfo> presets = host->presets();
    std::printf("\npresets:%s\n", presets.empty() ? " none" : "");
    for (const PresetInfo& p : presets) std::printf("  %-20s <%s>\n", p.label.c_str(), p.uri.c_str());
    return 0;
}

}  // namespace

int runCommand(const Options& o) {
    switch (o.mode) {
        case Mode::List: return listPlugin(o);
        case Mode::Demo: return runDemo(o);
        case Mode::ImpulseResponse: renderImpulse(o, o.irPath); return 0;
        case Mode::Render: break;
    }
    return renderFile(o);
}

}  // namespace render
