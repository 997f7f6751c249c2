// Per-cycle cost as a host meets it: every run() timed on its own, with what
// a host puts between two calls.
//
//   --paced     one call per cycle period (block / rate): the thread sleeps to
//               the next period on an absolute deadline, as a host's audio
//               thread waits for the next interrupt. A call that ends past
//               its deadline is an overrun; the next one then starts at once.
//   --evict MB  after each call, a buffer of MB mebibytes is walked (one
//               read-modify-write per 64-byte line): the host's and the other
//               plug-ins' work of that cycle, which pushes this plug-in's
//               state out of the caches and its pages out of the TLBs. The
//               walk is not timed.
//
// Rounds interleave the plug-ins as the other modes do. In each round every
// entry, the starting one rotating, runs a stint: one settling cycle (after
// another entry's stint, not timed) and --cycles timed ones; then, single
// instances only, a second of audio back to back, without sleep or walk, and
// as many cycles again, timed as a whole: the tight-loop figure of the same
// round. An entry of N instances (--instances N) runs all of them in
// every cycle, as a host runs N tracks, and its figures are per instance:
// the cycle's time divided by N.
//
// A cycle's CPU time is the monotonic clock (a vDSO read, ~30 ns) around
// its run() calls, less any time the thread spent off the processor in
// between, which the thread CPU clock read just outside the span shows. The
// thread CPU clock alone would not do: it is a system call of about a
// microsecond here, as much as a small plug-in's whole cycle. The monotonic
// span itself is the wall figure, what a host's DSP statistics show.
#include "tools/bench/Common.h"
#include "tools/bench/Stats.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <thread>

namespace bench {
namespace {

double monotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

void sleepUntil(double deadlineNs) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(deadlineNs / 1e9);
    t.tv_nsec = static_cast<long>(deadlineNs - static_cast<double>(t.tv_sec) * 1e9);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {}
}

// The host's other work between two calls: every 64-byte line of the buffer
// read and written, so the lines it displaces from this plug-in were clean
// or written back, as after real work.
class Evictor {
public:
    explicit Evictor(double mebibytes)
        : words(static_cast<std::size_t>(mebibytes * 1048576.0) / sizeof(std::uint64_t), 0) {}
    void walk() {
        for (std::size_t i = 0; i < words.size(); i += LineWords) words[i] += 1;
        if (!words.empty()) sink = words[words.size() / 2];  // the walk is used
    }
    std::size_t bytes() const { return words.size() * sizeof(std::uint64_t); }

private:
    static constexpr std::size_t LineWords = 64 / sizeof(std::uint64_t);
    std::vector<std::uint64_t> words;
    volatile std::uint64_t sink = 0;
};

// One plug-in at one block size as one instance or as N.
//   members       the instances, each with its own output buffers
//   cpuNs/wallNs  every timed cycle of every round, whole cycle (all members)
//   roundCpuNs    median of each round's cycles; the same-round ratios use it
//   tightNs       per round, mean cycle of the back-to-back stint (one instance only)
//   overruns      paced cycles that ended past their deadline
//   preempted     timed cycles with time off the processor (taken out of cpuNs)
struct Group {
    std::string uri;
    std::string label;
    std::string dryControl;
    std::uint32_t block = 0;
    std::vector<Entry> members;
    std::vector<double> cpuNs, wallNs, roundCpuNs, tightNs;
    std::size_t overruns = 0;
    std::size_t preempted = 0;      // timed cycles in which the thread lost the processor
    std::size_t single = SIZE_MAX;  // with N members: the group of the same plug-in and block alone
    double outRms = 0.0;
};

constexpr double TightWarmSeconds = 1.0;

struct Figures {
    double cpuMed, cpuP99, cpuMax, cpuMean, wallMed, wallP99, wallMean, tight, ratio, ratioToSingle;
};

double mean(const std::vector<double>& v) {
    double sum = 0.0;
    for (double x : v) sum += x;
    return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
}

void connectCycle(Group& g, const std::vector<float>& left, const std::vector<float>& right, std::size_t c) {
    for (Entry& e : g.members) {
        e.inst->resetAtomOutputs();
        e.inst->connectInputs(left.data() + c * g.block, right.data() + c * g.block);
    }
}

}  // namespace

int hostLike(Host& host, const Options& o, const std::vector<std::string>& uris) {
    const std::size_t perGroup = o.instances > 0 ? static_cast<std::size_t>(o.instances) : 1;
    std::vector<Group> groups;
    for (std::uint32_t block : o.blocks) {
        for (const std::string& uri : uris) {
            const std::string error = trialRun(host, uri, o.rateHz, block);
            if (!error.empty()) {
                std::fprintf(stderr, "skipping %s: %s\n", uri.c_str(), error.c_str());
                if (uri == SelfUri && o.self) return 1;
                continue;
            }
            const std::size_t firstOfUri = groups.size();
            for (std::size_t count : {std::size_t{1}, perGroup}) {
                Group g;
                g.uri = uri;
                g.block = block;
                for (std::size_t i = 0; i < count; ++i) {
                    std::string why;
                    Entry e;
                    e.inst = makeInstance(host, uri, o.rateHz, block, why);
                    if (!e.inst) {
                        std::fprintf(stderr, "cannot run %s: %s\n", uri.c_str(), why.c_str());
                        return 1;
                    }
                    if (uri == SelfUri)
                        applySelfControls(*e.inst, o);
                    else if (!o.keepDry && uri != PassthroughUri)
                        g.dryControl = removeDry(*e.inst);
                    if (uri != SelfUri) applyOtherControls(*e.inst, o);
                    e.outLeft.assign(block, 0.0f);
                    e.outRight.assign(block, 0.0f);
                    e.inst->connectAudio(e.outLeft.data(), e.outRight.data(), e.outLeft.data(), e.outRight.data());
                    e.inst->activate();
                    g.members.push_back(std::move(e));
                }
                g.label = g.members[0].inst->name + (o.blocks.size() > 1 ? " @" + std::to_string(block) : "") +
                          (perGroup > 1 ? " x" + std::to_string(count) : "");
                if (count > 1) g.single = firstOfUri;
                groups.push_back(std::move(g));
                if (perGroup == 1) break;
            }
        }
    }
    if (groups.empty()) {
        std::fprintf(stderr, "no plug-in could be run\n");
        return 1;
    }
    std::size_t ref = 0;
    if (!o.reference.empty()) {
        const std::string want = resolve(o.reference);
        bool found = false;
        for (std::size_t i = 0; i < groups.size() && !found; ++i)
            if (groups[i].uri == want) {
                ref = i;
                found = true;
            }
        if (!found) {
            const long n = std::atol(o.reference.c_str());
            if (n >= 1 && static_cast<std::size_t>(n) <= groups.size())
                ref = static_cast<std::size_t>(n - 1);
            else
                std::fprintf(stderr, "reference %s not among the entries; using the first\n", o.reference.c_str());
        }
    }

    Evictor evictor(o.evictMb);
    const auto measured = static_cast<std::size_t>(o.cycles);
    const std::size_t stint = 1 + measured;  // the settling cycle first
    const std::uint32_t maxBlock = *std::max_element(o.blocks.begin(), o.blocks.end());
    // The tight stint first runs this much audio back to back, so that every
    // ring position it then reads was written while the rings were hot: the
    // figure the tight loop gives (the longest ring of this plug-in holds
    // half a second).
    const auto warmFrames = static_cast<std::size_t>(TightWarmSeconds * o.rateHz);
    const std::size_t frames = warmFrames + (stint + 1) * maxBlock;
    std::vector<float> left, right;

    // What one read of the thread CPU clock adds to the CPU time between two
    // reads (a system call here, about a microsecond on a virtual machine).
    std::vector<double> clockSamples;
    for (int i = 0; i < 1000; ++i) {
        const double c0 = threadCpuNs();
        const double w0 = monotonicNs();
        const double w1 = monotonicNs();
        clockSamples.push_back(threadCpuNs() - c0 - (w1 - w0));
    }
    const double clockNs = bench::median(clockSamples);

    // One stint of g: the CPU ns of each cycle (all members), the wall ns
    // beside it.
    std::vector<double> cpu(stint), wall(stint);
    auto pacedStint = [&](Group& g) {
        const double periodNs = 1e9 * static_cast<double>(g.block) / o.rateHz;
        double deadline = monotonicNs();
        for (std::size_t c = 0; c < stint; ++c) {
            connectCycle(g, left, right, c);
            if (o.paced) sleepUntil(deadline);
            const double c0 = threadCpuNs();
            const double w0 = monotonicNs();
            for (Entry& e : g.members) e.inst->run(g.block);
            const double w1 = monotonicNs();
            const double c1 = threadCpuNs();
            // Time off the processor within the span (preemption): what the
            // monotonic clock saw beyond the thread's CPU time. Below a few
            // microseconds it is the two clocks' jitter.
            const double offCpu = (w1 - w0) - (c1 - c0 - clockNs);
            wall[c] = w1 - w0;
            cpu[c] = offCpu > 2000.0 ? std::max(0.0, wall[c] - offCpu) : wall[c];
            if (offCpu > 2000.0 && c > 0) ++g.preempted;
            deadline += periodNs;
            // Late output: the host would have missed its period. The
            // settling cycle's lateness belongs to the switch of entries.
            if (o.paced && c > 0 && w1 > deadline) ++g.overruns;
            if (o.evictMb > 0.0) evictor.walk();
            deadline = std::max(deadline, monotonicNs());
        }
    };
    auto backToBack = [&](Group& g, std::size_t first, std::size_t end) {
        for (std::size_t c = first; c < end; ++c) {
            connectCycle(g, left, right, c);
            for (Entry& e : g.members) e.inst->run(g.block);
        }
    };
    auto tightStint = [&](Group& g) {
        const std::size_t warm = (warmFrames + g.block - 1) / g.block;
        backToBack(g, 0, warm);
        const double t0 = threadCpuNs();
        backToBack(g, warm, warm + measured);
        return (threadCpuNs() - t0) / static_cast<double>(measured);
    };

    // Warm-up: one unmeasured stint for everyone (page faults, and a silence
    // gate that wants to see silence before it idles).
    bench::generate(o.signal, o.seed, 0, o.rateHz, left, right, frames);
    for (Group& g : groups) backToBack(g, 0, stint);

    const std::size_t n = groups.size();
    for (int r = 0; r < o.rounds; ++r) {
        bench::generate(o.signal, o.seed, static_cast<std::uint64_t>(r + 1) * frames, o.rateHz, left, right, frames);
        for (std::size_t k = 0; k < n; ++k) {
            Group& g = groups[(static_cast<std::size_t>(r) + k) % n];
            pacedStint(g);
            const std::vector<double> round(cpu.begin() + 1, cpu.end());
            g.cpuNs.insert(g.cpuNs.end(), round.begin(), round.end());
            g.wallNs.insert(g.wallNs.end(), wall.begin() + 1, wall.end());
            g.roundCpuNs.push_back(bench::median(round));
            if (g.members.size() == 1) g.tightNs.push_back(tightStint(g));
        }
    }
    for (Group& g : groups) {
        double sum = 0.0;
        const Entry& e = g.members[0];
        for (std::size_t i = 0; i < e.outLeft.size(); ++i) {
            const auto l = static_cast<double>(e.outLeft[i]), rr = static_cast<double>(e.outRight[i]);
            sum += l * l + rr * rr;
        }
        g.outRms = std::sqrt(sum / static_cast<double>(2 * e.outLeft.size()));
    }

    std::vector<Figures> figs;
    for (const Group& g : groups) {
        const double per = 1e3 * static_cast<double>(g.members.size());  // ns per cycle -> us per instance
        Figures f{};
        f.cpuMed = bench::median(g.cpuNs) / per;
        f.cpuP99 = bench::quantile(g.cpuNs, 0.99) / per;
        f.cpuMax = *std::max_element(g.cpuNs.begin(), g.cpuNs.end()) / per;
        f.cpuMean = mean(g.cpuNs) / per;
        f.wallMed = bench::median(g.wallNs) / per;
        f.wallMean = mean(g.wallNs) / per;
        f.wallP99 = bench::quantile(g.wallNs, 0.99) / per;
        f.tight = g.tightNs.empty() ? std::nan("") : bench::median(g.tightNs) / per;
        auto sameRound = [&](const Group& other) {
            std::vector<double> ratios;
            const double scale = static_cast<double>(other.members.size()) / static_cast<double>(g.members.size());
            for (std::size_t r = 0; r < g.roundCpuNs.size(); ++r)
                ratios.push_back(g.roundCpuNs[r] / other.roundCpuNs[r] * scale);
            return bench::median(ratios);
        };
        f.ratio = sameRound(groups[ref]);
        f.ratioToSingle = g.single != SIZE_MAX ? sameRound(groups[g.single]) : 1.0;
        figs.push_back(f);
    }

    char mode[160];
    std::snprintf(mode, sizeof mode, "host-like (%s%s%s)", o.paced ? "paced" : "back to back",
                  o.evictMb > 0.0 ? ", evict " : "",
                  o.evictMb > 0.0 ? (shortNumber(static_cast<float>(o.evictMb)) + " MiB").c_str() : "");
    std::printf("tessaron-bench %s: %.0f Hz, %s, %d rounds x %d cycles, CPU: %s, %u logical cores\n", mode, o.rateHz,
                bench::signalName(o.signal), o.rounds, o.cycles, cpuModel().c_str(),
                std::thread::hardware_concurrency());
    if (perGroup > 1)
        std::printf("x%zu entries: figures per instance (the cycle of all %zu divided by %zu)\n", perGroup, perGroup,
                    perGroup);
    std::printf("%-40s %9s %9s %9s %9s %9s %9s %8s %9s%s %5s %5s\n", "plug-in", "us/cycle", "p99", "max", "wall",
                "wall p99", "tight", "x tight", ("ratio to " + std::to_string(ref + 1)).c_str(),
                perGroup > 1 ? "       x1" : "", "over", "pre");
    for (std::size_t i = 0; i < n; ++i) {
        const Figures& f = figs[i];
        char single[16] = "";
        if (perGroup > 1) std::snprintf(single, sizeof single, " %8.3f", f.ratioToSingle);
        std::printf("%2zu %-37.37s %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %8.2f %9.4f%s %5zu %5zu\n", i + 1,
                    groups[i].label.c_str(), f.cpuMed, f.cpuP99, f.cpuMax, f.wallMed, f.wallP99, f.tight,
                    f.cpuMed / f.tight, f.ratio, single, groups[i].overruns, groups[i].preempted);
    }
    for (const Group& g : groups)
        if (!g.dryControl.empty() && g.members.size() == 1)
            std::printf("   dry removed: %s %s\n", g.label.c_str(), g.dryControl.c_str());
    std::printf(
        "us/cycle: CPU time of one cycle, median / 99th percentile / max over all timed cycles;\n"
        "wall: the monotonic clock around the same calls, preemption included;\n"
        "tight: the same cycles back to back (median of rounds); ratio: median of same-round ratios\n"
        "of the rounds' medians;%s over: overruns; pre: cycles preempted (time off the processor\n"
        "taken out).\n",
        perGroup > 1 ? " x1: per instance against the same plug-in alone;" : "");

    if (!o.jsonPath.empty()) {
        std::ofstream out(o.jsonPath);
        out.precision(10);
        out << "{\n  \"mode\": \"host-like\",\n  \"label\": " << jsonString(o.label) << ",\n  \"rate\": " << o.rateHz
            << ",\n  \"signal\": " << jsonString(bench::signalName(o.signal)) << ",\n  \"rounds\": " << o.rounds
            << ",\n  \"cycles\": " << o.cycles << ",\n  \"paced\": " << (o.paced ? "true" : "false")
            << ",\n  \"evict_bytes\": " << evictor.bytes() << ",\n  \"instances\": " << perGroup
            << ",\n  \"cpu\": " << jsonString(cpuModel()) << ",\n  \"cores\": " << std::thread::hardware_concurrency()
            << ",\n  \"thread_clock_ns\": " << clockNs << ",\n  \"reference\": " << ref << ",\n  \"plugins\": [\n";
        for (std::size_t i = 0; i < n; ++i) {
            const Group& g = groups[i];
            const Figures& f = figs[i];
            const double per = 1e3 * static_cast<double>(g.members.size());
            std::vector<double> roundUs;
            for (double v : g.roundCpuNs) roundUs.push_back(v / per);
            out << "    {\"uri\": " << jsonString(g.uri) << ", \"name\": " << jsonString(g.members[0].inst->name)
                << ", \"label\": " << jsonString(g.label) << ", \"block\": " << g.block
                << ", \"instances\": " << g.members.size() << ", \"period_us\": " << 1e6 * g.block / o.rateHz
                << ", \"cpu_us_median\": " << f.cpuMed << ", \"cpu_us_p99\": " << f.cpuP99
                << ", \"cpu_us_max\": " << f.cpuMax << ", \"cpu_us_mean\": " << f.cpuMean
                << ", \"wall_us_median\": " << f.wallMed << ", \"wall_us_p99\": " << f.wallP99
                << ", \"wall_us_mean\": " << f.wallMean
                << ", \"tight_us\": " << (std::isfinite(f.tight) ? std::to_string(f.tight) : std::string("null"))
                << ", \"ratio_to_reference_median\": " << f.ratio << ", \"ratio_to_single_median\": " << f.ratioToSingle
                << ", \"overruns\": " << g.overruns << ", \"preempted\": " << g.preempted
                << ", \"dry_control\": " << jsonString(g.dryControl) << ", \"out_rms\": " << g.outRms
                << ", \"rounds_cpu_us\": " << jsonNumbers(roundUs) << "}" << (i + 1 < n ? "," : "") << "\n";
        }
        out << "  ]\n}\n";
        if (!out) {
            std::fprintf(stderr, "could not write %s\n", o.jsonPath.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace bench
