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
//
// --paced and --evict time every cycle on its own, as a host meets the
// plug-in: one call per cycle period, other work between calls (HostLike.cpp).
#include "tools/bench/Common.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

// Bundles in the build tree, loaded besides everything on LV2_PATH.
#ifndef TESSARON_BENCH_SELF_BUNDLE
#define TESSARON_BENCH_SELF_BUNDLE ""
#endif
#ifndef TESSARON_BENCH_PASSTHROUGH_BUNDLE
#define TESSARON_BENCH_PASSTHROUGH_BUNDLE ""
#endif
#ifndef TESSARON_BENCH_VERSION
#define TESSARON_BENCH_VERSION "unknown"
#endif

namespace {

using namespace bench;

// Exit status of a command line this tool cannot use.
constexpr int UsageError = 2;

std::string aliasList() {
    std::string s;
    for (const Alias& a : Aliases) s += std::string(s.empty() ? "" : ", ") + a.name;
    return s;
}

// SYMBOL=VALUE with a number after the '='.
std::string checkControl(const std::string& kv) {
    const auto eq = kv.find('=');
    if (eq == std::string::npos || eq == 0) return "wants SYMBOL=VALUE";
    try {
        std::size_t used = 0;
        (void)std::stof(kv.substr(eq + 1), &used);
        if (used != kv.size() - eq - 1) return "VALUE is not a number";
    } catch (const std::exception&) {
        return "VALUE is not a number";
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    CLI::App app(
        "tessaron-bench: this plug-in and installed LV2 reverbs side by side, in interleaved rounds. "
        "This plug-in is always measured first (unless --no-self); ratios are to the first entry.",
        "tessaron-bench");
    app.set_version_flag("--version", std::string("tessaron-bench ") + TESSARON_BENCH_VERSION);
    app.get_formatter()->column_width(28);

    std::string signal = "noise";
    std::vector<std::string> controls;
    app.add_option("--rate", o.rateHz, "sample rate, Hz")->capture_default_str()->check(CLI::PositiveNumber);
    app.add_option("--block", o.blocks, "block sizes, comma separated; each plug-in runs once per size")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->capture_default_str()
        ->check(CLI::Range(1u, 65536u));
    app.add_option("--signal", signal, "test signal")
        ->capture_default_str()
        ->check(CLI::IsMember({"noise", "silence", "music"}));
    app.add_option("--rounds", o.rounds, "interleaved rounds")->capture_default_str()->check(CLI::PositiveNumber);
    app.add_option("--seconds", o.seconds, "audio per plug-in per round (tight loop)")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--seed", o.seed, "signal and settings seed")->capture_default_str();
    app.add_flag("--peers", o.peers, "add every installed reverb of the alias list");
    app.add_option("--bundle", o.bundles, "load an extra bundle folder (repeatable)")
        ->allow_extra_args(false)
        ->check(CLI::ExistingDirectory);
    app.add_option("-c", controls, "set one of this plug-in's controls, SYMBOL=VALUE (repeatable)")
        ->type_name("SYMBOL=VALUE")
        ->allow_extra_args(false)
        ->check(CLI::Validator(checkControl, "", "control setting"));
    std::vector<std::string> otherControls;
    app.add_option("-o", otherControls,
                   "set a control of every other plug-in measured that has it, SYMBOL=VALUE (repeatable; e.g. "
                   "Tessaron Wide's own controls)")
        ->type_name("SYMBOL=VALUE")
        ->allow_extra_args(false)
        ->check(CLI::Validator(checkControl, "", "control setting"));
    app.add_flag("--keep-dry", o.keepDry, "leave the peers' dry controls at their defaults");
    app.add_option("--ref", o.reference, "ratio reference: alias, URI or entry number (default: the first entry)");
    app.add_option("--json", o.jsonPath, "write the figures as JSON to this file");
    app.add_option("--label", o.label, "name of this run in the JSON");
    app.add_flag(
        "--no-self", [&o](std::int64_t) { o.self = false; }, "do not add this plug-in");
    app.add_option("--instances", o.instances,
                   "N instances with seeded random settings (this plug-in alone); with --paced or --evict, "
                   "every plug-in also runs as N instances at its default settings")
        ->check(CLI::Range(1, 4096));
    app.add_option("--spike", o.spikeEvery, "change size/spread/bulge every K cycles, report the worst run()")
        ->check(CLI::PositiveNumber);
    app.add_flag("--memory", o.memory, "heap held per instance at 44.1/48/96/192 kHz");
    app.add_flag("--paced", o.paced,
                 "host-like: one run() per cycle period (block / rate), sleeping to the next period as a "
                 "host's audio thread waits; every cycle timed on its own");
    app.add_option("--evict", o.evictMb,
                   "host-like: walk (read and write) a buffer of MB mebibytes between run() calls, as the "
                   "host's other work would")
        ->type_name("MB")
        ->check(CLI::Range(0.0, 65536.0));
    app.add_option("--cycles", o.cycles, "host-like: measured cycles per plug-in per round")
        ->capture_default_str()
        ->check(CLI::Range(1, 1 << 20));
    app.add_option("plugins", o.plugins, "LV2 URIs or aliases: " + aliasList())->type_name("PLUGIN");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return UsageError;
    }
    bench::parseSignal(signal, o.signal);
    for (const std::string& kv : controls) {
        const auto eq = kv.find('=');
        o.selfControls.emplace_back(kv.substr(0, eq), std::stof(kv.substr(eq + 1)));
    }
    for (const std::string& kv : otherControls) {
        const auto eq = kv.find('=');
        o.otherControls.emplace_back(kv.substr(0, eq), std::stof(kv.substr(eq + 1)));
    }
    for (std::string& p : o.plugins) p = resolve(p);
    const bool hostLikeMode = o.paced || o.evictMb > 0.0;
    if (hostLikeMode && (o.memory || o.spikeEvery > 0)) {
        std::fprintf(stderr, "--paced and --evict do not combine with --memory or --spike\n");
        return UsageError;
    }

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
    if (uris.empty()) {
        std::fprintf(stderr, "nothing to measure\n");
        return UsageError;
    }

    if (hostLikeMode) return hostLike(host, o, uris);
    int status = 0;
    if (o.memory) status |= memory(host, o, uris[0]);
    if (o.instances > 0) status |= instances(host, o, uris[0]);
    if (o.spikeEvery > 0) status |= spike(host, o, uris[0]);
    if (!o.memory && o.instances <= 0 && o.spikeEvery <= 0) status = compare(host, o, uris);
    return status;
}
