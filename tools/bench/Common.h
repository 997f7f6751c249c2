// Shared by the modes of tessaron-bench: options, the measured entry, the
// timed cycle loop and small helpers.
#pragma once

#include "tools/bench/Host.h"
#include "tools/bench/Signals.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Set by the build; these are its values.
#ifndef TESSARON_BENCH_SELF_URI
#define TESSARON_BENCH_SELF_URI "https://tessaron.org/lv2/tessaron"
#endif
#ifndef TESSARON_BENCH_PASSTHROUGH_URI
#define TESSARON_BENCH_PASSTHROUGH_URI "https://tessaron.org/lv2/bench-passthrough"
#endif

namespace bench {

extern const std::string SelfUri;
extern const std::string PassthroughUri;

// Short names for the reverbs this benchmark is usually run against; all of
// them are Debian packages (scripts/deps/bench.txt).
struct Alias {
    const char* name;
    const char* uri;
};
inline const Alias Aliases[] = {
    {"tessaron", TESSARON_BENCH_SELF_URI},
    {"passthrough", TESSARON_BENCH_PASSTHROUGH_URI},
    {"swh-plate", "http://plugin.org.uk/swh-plugins/plate"},
    {"swh-gverb", "http://plugin.org.uk/swh-plugins/gverb"},
    {"mda-ambience", "http://drobilla.net/plugins/mda/Ambience"},
    {"calf-reverb", "http://calf.sourceforge.net/plugins/Reverb"},
    {"dragonfly-plate", "urn:dragonfly:plate"},
    {"dragonfly-room", "urn:dragonfly:room"},
    {"dragonfly-hall", "https://github.com/michaelwillis/dragonfly-reverb"},
    {"zamverb", "urn:zamaudio:ZamVerb"},
};
inline constexpr std::size_t FirstPeerAlias = 2;  // Aliases from here on are peers

// Command-line settings; the option table in Bench.cpp describes each.
struct Options {
    double rateHz = 48000.0;
    std::vector<std::uint32_t> blocks = {256};
    Signal signal = Signal::Noise;
    int rounds = 50;
    double seconds = 2.0;
    std::uint64_t seed = 1;
    std::vector<std::string> plugins;
    std::vector<std::string> bundles;
    std::vector<std::pair<std::string, float>> selfControls;   // -c symbol=value
    std::vector<std::pair<std::string, float>> otherControls;  // -o symbol=value
    std::string jsonPath;
    std::string label;
    std::string reference;  // ratio reference: alias, URI or entry number; default the first entry
    bool self = true;
    bool peers = false;
    bool keepDry = false;
    int instances = 0;   // --instances N
    int spikeEvery = 0;  // --spike K
    bool memory = false;
    bool paced = false;    // --paced: one run() per cycle period
    double evictMb = 0.0;  // --evict MB walked between run() calls
    int cycles = 16;       // --cycles: measured cycles per plug-in per round (per-cycle modes)
};

// One plug-in at one block size, with the buffers of its cycle loop.
struct Entry {
    std::unique_ptr<Instance> inst;
    std::string label;
    std::string dryControl;
    std::vector<float> outLeft, outRight;
    std::vector<double> nsPerFrame;  // one figure per round
    double outRms = 0.0;             // of the last block of the last round: shows the plug-in made sound
};

// Alias or URI -> URI.
std::string resolve(const std::string& nameOrUri);
std::string lower(std::string s);
std::string shortNumber(float v);
double threadCpuNs();
std::string cpuModel();
std::string jsonString(const std::string& s);
std::string jsonNumbers(const std::vector<double>& v);
// Heap bytes in use, from glibc's allocator statistics.
std::size_t heapBytes();
// Runs one entry over the whole signal slice, cycle by cycle; returns the
// thread CPU time in ns. Only whole cycles are run.
double timedLoop(Entry& e, const std::vector<float>& left, const std::vector<float>& right, std::size_t cycles);
// Applies the -c SYMBOL=VALUE settings to an instance of this plug-in.
void applySelfControls(Instance& inst, const Options& o);
// The -o settings on another plug-in's instance: those of its controls it has.
void applyOtherControls(Instance& inst, const Options& o);
std::unique_ptr<Instance> makeInstance(Host& host, const std::string& uri, double rateHz, std::uint32_t block,
                                       std::string& error);
// Switches a peer's dry path off (its dry level to the minimum, or a wet/dry
// blend fully wet); returns what was set as SYMBOL=VALUE, or "" if the
// plug-in has no such control.
std::string removeDry(Instance& inst);
// A plug-in that crashes cannot be caught in-process, so each one is first
// tried in a child process: instantiate, activate, a few cycles of noise.
// Returns "" when the trial ran, otherwise why it did not.
std::string trialRun(Host& host, const std::string& uri, double rateHz, std::uint32_t block);
// Frames per round: the chosen seconds, rounded down to whole blocks.
std::size_t roundFrames(const Options& o, std::uint32_t block);
void printHeader(const Options& o, const char* mode, std::size_t frames);

// The modes; each returns the process exit status.
int compare(Host& host, const Options& o, std::vector<std::string> uris);
int instances(Host& host, const Options& o, const std::string& uri);
int spike(Host& host, const Options& o, const std::string& uri);
int memory(Host& host, const Options& o, const std::string& uri);
// Per-cycle figures as a host meets them (--paced, --evict), every plug-in
// side by side; with --instances N each of them also runs as N instances.
int hostLike(Host& host, const Options& o, const std::vector<std::string>& uris);

}  // namespace bench
