// tessaron-bench: this plug-in and installed LV2 reverbs side by side.
//
// All plug-ins live in one process and are measured in interleaved rounds:
// every round generates a slice of the test signal, then runs each plug-in
// over the same slice, the starting plug-in rotating from round to round.
// The timer is the thread's CPU clock around the cycle loop of one plug-in;
// between run() calls the loop only points the audio inputs at the next
// slice of the signal and hands atom outputs back as empty, which costs a
// few nanoseconds per cycle, the same for every plug-in (the pass-through
// reference included). Absolute figures drift with the machine's load; the
// ratio of two plug-ins within one round does not, so the median of those
// same-round ratios is the figure to compare.
#include "tools/bench/Common.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

// Bundles in the build tree, loaded besides everything on LV2_PATH.
#ifndef TESSARON_BENCH_SELF_BUNDLE
#define TESSARON_BENCH_SELF_BUNDLE ""
#endif
#ifndef TESSARON_BENCH_PASSTHROUGH_BUNDLE
#define TESSARON_BENCH_PASSTHROUGH_BUNDLE ""
#endif

namespace {

using namespace bench;

void usage() {
    std::printf(
        "usage: tessaron-bench [options] [PLUGIN...]\n"
        "PLUGIN is an LV2 URI or one of:");
    for (const Alias& a : Aliases) std::printf(" %s", a.name);
    std::printf(
        "\nThis plug-in is always measured first (unless --no-self); ratios are to the first entry.\n"
        "  --rate HZ          sample rate (48000)\n"
        "  --block N[,N...]   block sizes; each plug-in runs once per size (256)\n"
        "  --signal S         noise | silence | music (noise)\n"
        "  --rounds N         interleaved rounds (50)\n"
        "  --seconds S        audio per plug-in per round (2)\n"
        "  --seed N           signal and settings seed (1)\n"
        "  --peers            add every installed reverb of the list above\n"
        "  --bundle DIR       load an extra bundle folder (repeatable)\n"
        "  -c SYMBOL=VALUE    set one of this plug-in's controls (repeatable)\n"
        "  --keep-dry         leave the peers' dry controls at their defaults\n"
        "  --ref PLUGIN|N     ratio reference (default: the first entry)\n"
        "  --json FILE        write the figures as JSON\n"
        "  --label TEXT       name of this run in the JSON\n"
        "  --no-self          do not add this plug-in\n"
        "  --instances N      N instances of this plug-in with seeded random settings\n"
        "  --spike K          change size/spread/bulge every K cycles, report the worst run()\n"
        "  --memory           heap held per instance at 44.1/48/96/192 kHz\n");
}

bool parseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs %s\n", a.c_str(), what);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "-h" || a == "--help") { usage(); std::exit(0); }
        else if (a == "--rate") o.rateHz = std::atof(next("a rate"));
        else if (a == "--block") {
            o.blocks.clear();
            std::stringstream ss(next("a block size"));
            std::string part;
            while (std::getline(ss, part, ',')) {
                const long n = std::atol(part.c_str());
                if (n <= 0 || n > 65536) { std::fprintf(stderr, "bad block size %s\n", part.c_str()); return false; }
                o.blocks.push_back(static_cast<std::uint32_t>(n));
            }
        }
        else if (a == "--signal") {
            if (!bench::parseSignal(next("a signal"), o.signal)) { std::fprintf(stderr, "unknown signal\n"); return false; }
        }
        else if (a == "--rounds") o.rounds = std::atoi(next("a count"));
        else if (a == "--seconds") o.seconds = std::atof(next("seconds"));
        else if (a == "--seed") o.seed = std::strtoull(next("a seed"), nullptr, 10);
        else if (a == "--peers") o.peers = true;
        else if (a == "--bundle") o.bundles.emplace_back(next("a folder"));
        else if (a == "-c") {
            const std::string kv = next("SYMBOL=VALUE");
            const auto eq = kv.find('=');
            if (eq == std::string::npos) { std::fprintf(stderr, "-c wants SYMBOL=VALUE\n"); return false; }
            o.selfControls.emplace_back(kv.substr(0, eq), std::strtof(kv.c_str() + eq + 1, nullptr));
        }
        else if (a == "--keep-dry") o.keepDry = true;
        else if (a == "--ref") o.reference = next("a plug-in");
        else if (a == "--json") o.jsonPath = next("a file");
        else if (a == "--label") o.label = next("a label");
        else if (a == "--no-self") o.self = false;
        else if (a == "--instances") o.instances = std::atoi(next("a count"));
        else if (a == "--spike") o.spikeEvery = std::atoi(next("a cycle count"));
        else if (a == "--memory") o.memory = true;
        else if (!a.empty() && a[0] == '-') { std::fprintf(stderr, "unknown option %s\n", a.c_str()); usage(); return false; }
        else o.plugins.push_back(resolve(a));
    }
    if (o.rounds < 1 || o.seconds <= 0.0 || o.rateHz <= 0.0) { std::fprintf(stderr, "rounds, seconds and rate must be positive\n"); return false; }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseArgs(argc, argv, o)) return 2;

    std::vector<std::string> bundles;
    for (const char* dir : {TESSARON_BENCH_SELF_BUNDLE, TESSARON_BENCH_PASSTHROUGH_BUNDLE})
        if (*dir) bundles.emplace_back(dir);
    bundles.insert(bundles.end(), o.bundles.begin(), o.bundles.end());
    Host host(bundles);

    std::vector<std::string> uris;
    if (o.self) uris.push_back(SelfUri);
    for (const std::string& u : o.plugins)
        if (std::find(uris.begin(), uris.end(), u) == uris.end()) uris.push_back(u);
    if (o.peers) {
        for (std::size_t i = FirstPeerAlias; i < sizeof Aliases / sizeof Aliases[0]; ++i) {
            const std::string u = Aliases[i].uri;
            if (host.findPlugin(u) && std::find(uris.begin(), uris.end(), u) == uris.end()) uris.push_back(u);
        }
    }
    if (uris.empty()) { std::fprintf(stderr, "nothing to measure\n"); return 2; }

    int status = 0;
    if (o.memory) status |= memory(host, o, uris[0]);
    if (o.instances > 0) status |= instances(host, o, uris[0]);
    if (o.spikeEvery > 0) status |= spike(host, o, uris[0]);
    if (!o.memory && o.instances <= 0 && o.spikeEvery <= 0) status = compare(host, o, uris);
    return status;
}
