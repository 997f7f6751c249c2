// Side by side: every plug-in in interleaved rounds over the same audio.
#include "tools/bench/Common.h"
#include "tools/bench/Stats.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace bench {
namespace {

// How each peer's dry path is switched off. Where a plug-in has a wet/dry
// blend instead of a dry level, the blend goes fully wet. Found with lv2info
// on the Debian packages.
enum class Extreme { Minimum, Maximum };
// The symbol has to equal the port's symbol exactly. The value written is the port's own minimum
// or maximum as read at run time, so the ranges noted beside the table rows play no part in the
// code.
struct DryRule {
    const char* uri;
    const char* symbol;
    Extreme to;
};
const DryRule DryRules[] = {
    {"http://calf.sourceforge.net/plugins/Reverb", "dry", Extreme::Minimum},   // 0..2, linear
    {"http://drobilla.net/plugins/mda/Ambience", "mix", Extreme::Maximum},     // 0..1 blend
    {"http://plugin.org.uk/swh-plugins/plate", "wet", Extreme::Maximum},       // 0..1 blend
    {"http://plugin.org.uk/swh-plugins/gverb", "drylevel", Extreme::Minimum},  // -70..0 dB
    {"urn:dragonfly:plate", "dry_level", Extreme::Minimum},                    // 0..100 %
    {"urn:dragonfly:room", "dry_level", Extreme::Minimum},
    {"https://github.com/michaelwillis/dragonfly-reverb", "dry_level", Extreme::Minimum},
    {"urn:zamaudio:ZamVerb", "wetdry", Extreme::Maximum},  // 0..100 % wet
};
// Any other plug-in: a control with one of these symbols or names (case
// ignored) is a dry level and goes to its minimum.
const char* const GenericDry[] = {"dry",        "dry_level", "drylevel", "dry_gain",  "drygain",
                                  "dry_amount", "dry level", "dry gain", "dry amount"};

}  // namespace

// Tries the table first and falls through to the generic names when no rule fits the URI or the
// rule's control is absent. Only the first match is changed. The returned text shows the value
// that was set, such as drylevel=-70 for a port whose minimum is -70.
std::string removeDry(Instance& inst) {
    for (const DryRule& r : DryRules) {
        if (inst.uri != r.uri) continue;
        if (ControlPort* c = inst.control(r.symbol)) {
            c->value = (r.to == Extreme::Minimum) ? c->minimum : c->maximum;
            return c->symbol + "=" + shortNumber(c->value);
        }
    }
    for (ControlPort& c : inst.controls()) {
        // The GenericDry entries are all lower case, so the port's symbol and name must be lowered
        // before the comparison. The match is on the whole text: "Dry Level" fits, "Dry Level L"
        // does not.
        const std::string sym = lower(c.symbol), name = lower(c.name);
        for (const char* g : GenericDry) {
            if (sym == g || name == g) {
                c.value = c.minimum;
                return c.symbol + "=" + shortNumber(c.value);
            }
        }
    }
    return "";
}

// The child works on its own copy of the process memory, so a plug-in that corrupts or crashes it
// leaves the parent's host and instances as they were. Death by a signal and an unexpected exit
// status each give a reason; other outcomes give an empty string, after which compare makes its
// own instance in the parent.
std::string trialRun(Host& host, const std::string& uri, double rateHz, std::uint32_t block) {
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) return "";  // cannot fork: measure it anyway
    if (pid == 0) {
        std::string error;
        std::unique_ptr<Instance> inst = makeInstance(host, uri, rateHz, block, error);
        if (!inst) _exit(3);  // the parent reports the reason itself
        std::vector<float> left, right, outLeft(block), outRight(block);
        // Generates the noise for all eight cycles at once; the loop below then steps through it
        // one block at a time. The block size is widened before the multiplication.
        bench::generate(Signal::Noise, 1, 0, rateHz, left, right, 8 * std::size_t{block});
        inst->connectAudio(left.data(), right.data(), outLeft.data(), outRight.data());
        inst->activate();
        for (std::size_t c = 0; c < 8; ++c) {
            inst->resetAtomOutputs();
            inst->connectInputs(left.data() + c * block, right.data() + c * block);
            inst->run(block);
        }
        inst->deactivate();
        // _exit skips the exit handlers and static destructors copied from the parent, and the
        // destructor of inst does not run either. Status 0 tells the parent that all eight cycles
        // and deactivate came through.
        _exit(0);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return "";
    if (WIFSIGNALED(status)) return std::string("crashed in a trial run (") + strsignal(WTERMSIG(status)) + ")";
    // Status 3 means that no instance could be made. It counts as a pass here because the caller's
    // own makeInstance call is expected to fail likewise and to supply the reason.
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3)
        return "trial run exited with status " + std::to_string(WEXITSTATUS(status));
    return "";
}

// --- Side by side ------------------------------------------------------------
int compare(Host& host, const Options& o, std::vector<std::string> uris) {
    // Entries are grouped by block size: with two plug-ins and sizes 64 and 256, entries 1 and 2
    // run at 64 and entries 3 and 4 at 256. Skipped plug-ins take no number.
    std::vector<Entry> entries;
    for (std::uint32_t block : o.blocks) {
        for (const std::string& uri : uris) {
            std::string error = trialRun(host, uri, o.rateHz, block);
            std::unique_ptr<Instance> inst;
            if (error.empty()) inst = makeInstance(host, uri, o.rateHz, block, error);
            if (!inst) {
                std::fprintf(stderr, "skipping %s: %s\n", uri.c_str(), error.c_str());
                // A failure of this plug-in ends the whole run unless --no-self was given; any
                // other plug-in that fails is left out and the rest go on.
                if (uri == SelfUri && o.self) return 1;
                continue;
            }
            Entry e;
            e.label = inst->name + (o.blocks.size() > 1 ? " @" + std::to_string(block) : "");
            if (uri == SelfUri)
                applySelfControls(*inst, o);
            else if (!o.keepDry && uri != PassthroughUri)
                e.dryControl = removeDry(*inst);
            // Comes after removeDry, so an -o setting for the same control wins over the dry
            // removal.
            if (uri != SelfUri) applyOtherControls(*inst, o);
            e.outLeft.assign(block, 0.0f);
            e.outRight.assign(block, 0.0f);
            // The output buffers serve as placeholder inputs until timedLoop connects the real
            // slice ahead of the first run(). Moving e into entries, or entries growing, hands
            // over the vectors' heap storage without relocating it, so the connected pointers stay
            // valid.
            inst->connectAudio(e.outLeft.data(), e.outRight.data(), e.outLeft.data(), e.outRight.data());
            inst->activate();
            e.inst = std::move(inst);
            entries.push_back(std::move(e));
        }
    }
    if (entries.empty()) {
        std::fprintf(stderr, "no plug-in could be run\n");
        return 1;
    }
    std::size_t ref = 0;
    if (!o.reference.empty()) {
        // An alias or URI is matched first and picks the first entry with that URI, which is the
        // one at the earliest listed block size. Otherwise the text is read as a 1-based entry
        // number; atol yields 0 for text that is no number, which leads to the warning and leaves
        // the first entry as reference.
        const std::string want = resolve(o.reference);
        bool found = false;
        for (std::size_t i = 0; i < entries.size() && !found; ++i)
            if (entries[i].inst->uri == want) {
                ref = i;
                found = true;
            }
        if (!found) {
            const long n = std::atol(o.reference.c_str());
            if (n >= 1 && static_cast<std::size_t>(n) <= entries.size())
                ref = static_cast<std::size_t>(n - 1);
            else
                std::fprintf(stderr, "reference %s not among the entries; using the first\n", o.reference.c_str());
        }
    }

    const std::uint32_t maxBlock = *std::max_element(o.blocks.begin(), o.blocks.end());
    // Every entry shares one slice length, so sizing it by the largest block gives each at least
    // one full cycle.
    const std::size_t frames = roundFrames(o, maxBlock);
    std::vector<float> left, right;
    // Warm-up: one unmeasured round for everyone (page faults, caches, and
    // a silence gate that wants to see silence before it idles).
    bench::generate(o.signal, o.seed, 0, o.rateHz, left, right, frames);
    for (Entry& e : entries) timedLoop(e, left, right, frames / e.inst->blockFrames);

    const std::size_t n = entries.size();
    for (int r = 0; r < o.rounds; ++r) {
        // The warm-up used the slice at position 0, so round r starts at (r + 1) * frames and no
        // measured round reuses the warm-up's position.
        bench::generate(o.signal, o.seed, static_cast<std::uint64_t>(r + 1) * frames, o.rateHz, left, right, frames);
        for (std::size_t k = 0; k < n; ++k) {
            // With three entries, round 0 runs 0, 1, 2 and round 1 runs 1, 2, 0, so the cost of
            // going first is shared out.
            Entry& e = entries[(static_cast<std::size_t>(r) + k) % n];
            const std::size_t cycles = frames / e.inst->blockFrames;
            const double ns = timedLoop(e, left, right, cycles);
            // Divides by the frames really run, which can be fewer than the slice holds: of 88064
            // frames, block 100 plays 880 cycles or 88000 frames and leaves 64 unplayed.
            e.nsPerFrame.push_back(ns / static_cast<double>(cycles * e.inst->blockFrames));
        }
    }
    for (Entry& e : entries) {
        double sum = 0.0;
        for (std::size_t i = 0; i < e.outLeft.size(); ++i) {
            const auto l = static_cast<double>(e.outLeft[i]), r = static_cast<double>(e.outRight[i]);
            sum += l * l + r * r;
        }
        // The sum covers both channels, hence twice the block length in the divisor.
        e.outRms = std::sqrt(sum / static_cast<double>(2 * e.outLeft.size()));
    }

    printHeader(o, "side by side", frames);
    if (o.blocks.size() == 1) std::printf("block %u frames\n", o.blocks[0]);
    std::printf("%-37s %12s %12s %12s %12s\n", "plug-in", "ns/frame", "p10", "x real time",
                ("ratio to " + std::to_string(ref + 1)).c_str());
    struct Row {
        double med, p10, rtf, ratio;
        std::vector<double> ratios;
    };
    std::vector<Row> rows;
    for (std::size_t i = 0; i < n; ++i) {
        Row row;
        row.med = bench::median(entries[i].nsPerFrame);
        row.p10 = bench::quantile(entries[i].nsPerFrame, 0.1);
        // Seconds of audio processed per second of CPU time: 100 ns per frame at 48000 Hz gives
        // 1e9 / 4800000, about 208.
        row.rtf = 1e9 / (row.med * o.rateHz);
        // Index r pairs two figures of the same round. This relies on every entry having exactly
        // one figure per round, which is why the warm-up result is not stored.
        for (int r = 0; r < o.rounds; ++r)
            row.ratios.push_back(entries[i].nsPerFrame[static_cast<std::size_t>(r)] /
                                 entries[ref].nsPerFrame[static_cast<std::size_t>(r)]);
        row.ratio = bench::median(row.ratios);
        rows.push_back(row);
        std::printf("%2zu %-34.34s %12.2f %12.2f %12.0f %12.4f\n", i + 1, entries[i].label.c_str(), row.med, row.p10,
                    row.rtf, row.ratio);
    }
    for (const Entry& e : entries)
        if (!e.dryControl.empty()) std::printf("   dry removed: %s %s\n", e.label.c_str(), e.dryControl.c_str());
    std::printf("ns/frame: median and 10th percentile over rounds; ratio: median of same-round ratios.\n");

    if (!o.jsonPath.empty()) {
        std::ofstream out(o.jsonPath);
        out.precision(10);
        // The reference is written as a 0-based index into the plugins array below, while the
        // printed table counts from 1.
        out << "{\n  \"mode\": \"compare\",\n  \"label\": " << jsonString(o.label) << ",\n  \"rate\": " << o.rateHz
            << ",\n  \"signal\": " << jsonString(bench::signalName(o.signal)) << ",\n  \"rounds\": " << o.rounds
            << ",\n  \"frames_per_round\": " << frames << ",\n  \"cpu\": " << jsonString(cpuModel())
            << ",\n  \"cores\": " << std::thread::hardware_concurrency() << ",\n  \"reference\": " << ref
            << ",\n  \"plugins\": [\n";
        for (std::size_t i = 0; i < n; ++i) {
            const Entry& e = entries[i];
            out << "    {\"uri\": " << jsonString(e.inst->uri) << ", \"name\": " << jsonString(e.inst->name)
                << ", \"label\": " << jsonString(e.label) << ", \"binary\": " << jsonString(e.inst->binary)
                << ", \"block\": " << e.inst->blockFrames << ", \"ns_per_frame_median\": " << rows[i].med
                << ", \"ns_per_frame_p10\": " << rows[i].p10 << ", \"realtime_factor\": " << rows[i].rtf
                << ", \"ratio_to_reference_median\": " << rows[i].ratio
                << ", \"dry_control\": " << jsonString(e.dryControl)
                << ", \"state_restored\": " << (e.inst->stateRestored ? "true" : "false")
                << ", \"out_rms\": " << e.outRms << ", \"rounds_ns_per_frame\": " << jsonNumbers(e.nsPerFrame) << "}"
                << (i + 1 < n ? "," : "") << "\n";
        }
        out << "  ]\n}\n";
        // A failed open is caught here too, since a stream in a failed state ignores later writes
        // and stays failed. The table has already been printed by then; only the exit status
        // changes.
        if (!out) {
            std::fprintf(stderr, "could not write %s\n", o.jsonPath.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace bench
