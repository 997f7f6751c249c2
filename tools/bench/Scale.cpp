// This plug-in alone: many instances, layout-change spikes, memory.
#include "tools/bench/Common.h"
#include "tools/bench/Stats.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include <unistd.h>

namespace bench {
namespace {

// Sets every control of inst to a seeded random value in its range
// (integers, switches and modes to whole numbers).
void randomise(Instance& inst, std::mt19937_64& rng) {
    // Ports are visited in order and each draws from the shared rng, so the same seed and the same
    // port ranges give the same settings again.
    for (ControlPort& c : inst.controls()) {
        std::uniform_real_distribution<float> d(c.minimum, c.maximum);
        // A port whose range is empty or a single point takes its minimum and consumes no random
        // number, which shifts nothing for the ports after it.
        float v = (c.maximum > c.minimum) ? d(rng) : c.minimum;
        if (c.integer) v = std::round(v);
        // Clamping comes last because rounding can step over a fractional bound: with a maximum of
        // 2.7, a draw of 2.6 rounds to 3 and is brought back to 2.7.
        c.value = std::clamp(v, c.minimum, c.maximum);
    }
}

}  // namespace

// --- N instances -------------------------------------------------------------
int instances(Host& host, const Options& o, const std::string& uri) {
    const std::uint32_t block = o.blocks[0];
    const std::size_t frames = roundFrames(o, block);
    const std::size_t cycles = frames / block;
    // Must be at least 1: the rounds below take ru % count, and the report dereferences the
    // largest element of lists with one entry per instance.
    const auto count = static_cast<std::size_t>(o.instances);
    std::mt19937_64 rng(o.seed);

    std::string error;
    Entry solo;
    // The reference that the others are compared with. It takes its settings from the options,
    // while the instances in many get random ones.
    solo.inst = makeInstance(host, uri, o.rateHz, block, error);
    if (!solo.inst) {
        std::fprintf(stderr, "cannot run %s: %s\n", uri.c_str(), error.c_str());
        return 1;
    }
    applySelfControls(*solo.inst, o);
    solo.outLeft.assign(block, 0.0f);
    solo.outRight.assign(block, 0.0f);
    // The output buffers are passed once, here, and the loops below rebind only the inputs, so
    // outLeft and outRight must not be resized afterwards. They also stand in as inputs until
    // connectInputs supplies the real ones before the first run.
    solo.inst->connectAudio(solo.outLeft.data(), solo.outRight.data(), solo.outLeft.data(), solo.outRight.data());
    solo.inst->activate();

    std::vector<Entry> many(count);
    std::vector<double> instantiateNs;
    for (Entry& e : many) {
        e.inst = makeInstance(host, uri, o.rateHz, block, error);
        if (!e.inst) {
            std::fprintf(stderr, "cannot run %s: %s\n", uri.c_str(), error.c_str());
            return 1;
        }
        instantiateNs.push_back(e.inst->instantiateNs);
        // One generator serves all the instances, so each continues the sequence where the one
        // before stopped and gets its own settings.
        randomise(*e.inst, rng);
        e.outLeft.assign(block, 0.0f);
        e.outRight.assign(block, 0.0f);
        e.inst->connectAudio(e.outLeft.data(), e.outRight.data(), e.outLeft.data(), e.outRight.data());
        e.inst->activate();
    }

    std::vector<float> left, right;
    std::vector<double> soloCpu, totalCpu, soloWall, slowestRatio, perInstWall(count);
    std::vector<std::vector<double>> instWall(count), aloneNs(count);
    std::vector<double> slowestAloneRatio, soloAloneNs;
    // Runs all instances in turn for every block, as a host with many tracks would, so between two
    // calls of one instance all the others have run and competed for the caches. The clock is read
    // only at the two ends, which keeps its cost out of the result but gives just a total for all
    // count instances.
    auto ensembleCpu = [&](std::size_t first) {
        const double t0 = threadCpuNs();
        for (std::size_t c = 0; c < cycles; ++c) {
            for (std::size_t k = 0; k < count; ++k) {
                // Rotates the starting instance: with first = 2 and count = 4 the order is 2, 3,
                // 0, 1.
                Instance& inst = *many[(first + k) % count].inst;
                inst.resetAtomOutputs();
                // Cycle c reads frames c * block up to (c + 1) * block - 1, and all instances get
                // the same input for that cycle.
                inst.connectInputs(left.data() + c * block, right.data() + c * block);
                inst.run(block);
            }
        }
        return threadCpuNs() - t0;
    };
    // Per-instance times: the monotonic clock (a vDSO read, ~30 ns, unlike
    // the thread CPU clock's system call) around each run() call.
    auto ensembleWall = [&](std::size_t first) {
        // The sums are kept outside the lambda and reused, so they have to be cleared or the
        // previous round would be added in.
        std::fill(perInstWall.begin(), perInstWall.end(), 0.0);
        for (std::size_t c = 0; c < cycles; ++c) {
            for (std::size_t k = 0; k < count; ++k) {
                const std::size_t i = (first + k) % count;
                Instance& inst = *many[i].inst;
                inst.resetAtomOutputs();
                inst.connectInputs(left.data() + c * block, right.data() + c * block);
                // Read after the reset and the input connection, so only run() is timed;
                // ensembleCpu includes those steps in its total.
                const auto t0 = std::chrono::steady_clock::now();
                inst.run(block);
                perInstWall[i] += static_cast<double>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
                        .count());
            }
        }
    };
    // Times each call with the same clock as ensembleWall, so both sides of slowestRatio carry the
    // same clock overhead. Solo runs its blocks back to back, with no other instance between them.
    auto soloWallLoop = [&]() {
        double sum = 0.0;
        for (std::size_t c = 0; c < cycles; ++c) {
            solo.inst->connectInputs(left.data() + c * block, right.data() + c * block);
            const auto t0 = std::chrono::steady_clock::now();
            solo.inst->run(block);
            sum += static_cast<double>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
        }
        return sum;
    };

    bench::generate(o.signal, o.seed, 0, o.rateHz, left, right, frames);
    // Warm-up on the slice starting at frame 0. The times from this and the next line are dropped,
    // so first-run costs stay out of the medians.
    timedLoop(solo, left, right, cycles);
    ensembleCpu(0);
    // Counts the frames actually run, so dividing a loop's time by it gives ns per frame.
    const double framesD = static_cast<double>(cycles * block);
    for (int r = 0; r < o.rounds; ++r) {
        // Slice 0 belongs to the warm-up; round ru uses slices 4 * ru + 1 to 4 * ru + 3. Round 0
        // takes 1, 2 and 3, round 1 takes 5, 6 and 7, so no input is repeated between phases.
        const auto ru = static_cast<std::size_t>(r);
        // Each phase runs on its own slice, so every instance sees a
        // continuous signal within each of its runs.
        bench::generate(o.signal, o.seed, (4 * ru + 1) * frames, o.rateHz, left, right, frames);
        soloCpu.push_back(timedLoop(solo, left, right, cycles) / framesD);
        // Divided by count as well, giving the cost of one frame of one instance, directly
        // comparable with soloCpu. The start moves on by one each round so that the same instance
        // doesn't always go first.
        totalCpu.push_back(ensembleCpu(ru % count) / (framesD * static_cast<double>(count)));
        bench::generate(o.signal, o.seed, (4 * ru + 2) * frames, o.rateHz, left, right, frames);
        const double soloW = soloWallLoop() / framesD;
        ensembleWall(ru % count);
        soloWall.push_back(soloW);
        double slowest = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            instWall[i].push_back(perInstWall[i] / framesD);
            // The slowest is picked anew in each round, so it may be a different instance from one
            // round to the next.
            slowest = std::max(slowest, perInstWall[i] / framesD);
        }
        // Both times come from the same round, so a drift in machine speed between rounds largely
        // cancels out. The median of these ratios need not equal the ratio of the two medians.
        slowestRatio.push_back(slowest / soloW);
        // Each instance alone, cache to itself: separates what its settings
        // cost from what sharing the caches with the others costs.
        bench::generate(o.signal, o.seed, (4 * ru + 3) * frames, o.rateHz, left, right, frames);
        // Solo is measured again on this phase's slice, right before the others, to give
        // slowestAloneRatio a reference from the same conditions.
        const double soloAlone = timedLoop(solo, left, right, cycles) / framesD;
        soloAloneNs.push_back(soloAlone);
        double slowestAlone = 0.0;
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t i = (ru + k) % count;
            // One instance goes through the whole slice before the next starts, unlike the
            // ensemble loops, which switch instance after every block.
            const double ns = timedLoop(many[i], left, right, cycles) / framesD;
            aloneNs[i].push_back(ns);
            slowestAlone = std::max(slowestAlone, ns);
        }
        slowestAloneRatio.push_back(slowestAlone / soloAlone);
    }

    const double soloMed = bench::median(soloCpu), totalMed = bench::median(totalCpu);
    const double soloWallMed = bench::median(soloWall);
    std::vector<double> instMedians;
    for (const auto& v : instWall) instMedians.push_back(bench::median(v));
    // Here the slowest is the one instance with the highest median over all rounds. Its distance
    // from begin() is its index in many, printed below as the instance number.
    const auto slowestIt = std::max_element(instMedians.begin(), instMedians.end());
    const double slowestMed = *slowestIt;
    // Seconds of audio per second of CPU for one instance. At 100 ns per frame and 48000 Hz, one
    // second of audio costs 4.8 ms, a factor of about 208; 16 instances together would reach about
    // 13.
    const double perInstRtf = 1e9 / (totalMed * o.rateHz);

    printHeader(o, "instances", frames);
    std::printf("%s, %zu instances with seeded random settings (seed %llu), block %u\n", solo.inst->name.c_str(), count,
                static_cast<unsigned long long>(o.seed), block);
    std::printf("  single instance, default settings   %10.2f ns/frame (thread CPU, median)\n", soloMed);
    std::printf("  all %zu, per instance-frame         %10.2f ns/frame (thread CPU, median)\n", count, totalMed);
    std::printf("  per instance-frame vs real time     %10.0f x   (all %zu together: %.2f x real time)\n", perInstRtf,
                count, perInstRtf / static_cast<double>(count));
    std::printf("  per-call clock: single %.2f, slowest instance #%zu %.2f ns/frame (medians)\n", soloWallMed,
                static_cast<std::size_t>(slowestIt - instMedians.begin()), slowestMed);
    std::printf("  slowest instance / single, same-round median  %8.3f\n", bench::median(slowestRatio));
    std::vector<double> aloneMedians;
    for (const auto& v : aloneNs) aloneMedians.push_back(bench::median(v));
    std::printf("  single instance again, after the others: %.2f ns/frame (thread CPU, median)\n",
                bench::median(soloAloneNs));
    std::printf("  each instance alone: fastest %.2f, median %.2f, slowest %.2f ns/frame (thread CPU)\n",
                *std::min_element(aloneMedians.begin(), aloneMedians.end()), bench::median(aloneMedians),
                *std::max_element(aloneMedians.begin(), aloneMedians.end()));
    std::printf("  slowest instance alone / single, same-round median  %8.3f\n", bench::median(slowestAloneRatio));
    std::printf("  instantiate: median %.1f us, max %.1f us\n", bench::median(instantiateNs) / 1e3,
                *std::max_element(instantiateNs.begin(), instantiateNs.end()) / 1e3);

    if (!o.jsonPath.empty()) {
        std::ofstream out(o.jsonPath);
        // The default of six significant digits would write 1234567.89 as 1.23457e+06.
        out.precision(10);
        out << "{\n  \"mode\": \"instances\",\n  \"label\": " << jsonString(o.label)
            << ",\n  \"uri\": " << jsonString(uri) << ",\n  \"rate\": " << o.rateHz << ",\n  \"block\": " << block
            << ",\n  \"signal\": " << jsonString(bench::signalName(o.signal)) << ",\n  \"instances\": " << count
            << ",\n  \"rounds\": " << o.rounds << ",\n  \"cpu\": " << jsonString(cpuModel())
            << ",\n  \"single_ns_per_frame\": " << soloMed << ",\n  \"per_instance_ns_per_frame\": " << totalMed
            << ",\n  \"per_instance_realtime_factor\": " << perInstRtf
            << ",\n  \"single_call_clock_ns_per_frame\": " << soloWallMed
            << ",\n  \"slowest_instance_ns_per_frame\": " << slowestMed
            << ",\n  \"slowest_over_single_median\": " << bench::median(slowestRatio)
            << ",\n  \"slowest_alone_over_single_median\": " << bench::median(slowestAloneRatio)
            << ",\n  \"instance_ns_per_frame_medians\": " << jsonNumbers(instMedians)
            << ",\n  \"instance_alone_ns_per_frame_medians\": " << jsonNumbers(aloneMedians)
            << ",\n  \"instantiate_ns\": " << jsonNumbers(instantiateNs) << "\n}\n";
    }
    return 0;
}

// --- Layout change spike -----------------------------------------------------
int spike(Host& host, const Options& o, const std::string& uri) {
    const std::uint32_t block = o.blocks[0];
    const std::size_t frames = roundFrames(o, block);
    const std::size_t cycles = frames / block;
    // Must be at least 1, as it is the divisor in c % every and the number of offsets in byOffset.
    const auto every = static_cast<std::size_t>(o.spikeEvery);
    std::mt19937_64 rng(o.seed);

    std::string error;
    Entry steady, moving;
    // Both instances are set up identically, so a difference between their call times comes from
    // the control changes made to moving alone.
    for (Entry* e : {&steady, &moving}) {
        e->inst = makeInstance(host, uri, o.rateHz, block, error);
        if (!e->inst) {
            std::fprintf(stderr, "cannot run %s: %s\n", uri.c_str(), error.c_str());
            return 1;
        }
        applySelfControls(*e->inst, o);
        e->outLeft.assign(block, 0.0f);
        e->outRight.assign(block, 0.0f);
        e->inst->connectAudio(e->outLeft.data(), e->outRight.data(), e->outLeft.data(), e->outRight.data());
        e->inst->activate();
    }
    // Looked up once and checked before any timing, so callLoop can write new values through these
    // pointers without further tests.
    ControlPort* geometry[3] = {moving.inst->control("size"), moving.inst->control("spread"),
                                moving.inst->control("bulge")};
    for (ControlPort* c : geometry)
        if (!c) {
            std::fprintf(stderr, "%s has no size/spread/bulge controls\n", moving.inst->name.c_str());
            return 1;
        }

    std::vector<float> left, right;
    std::vector<double> steadyCalls, movingCalls;
    std::vector<std::vector<double>> byOffset(every);  // call time by cycles since the last change
    // Keeps the time of every single call instead of a sum, because a spike in one call would
    // vanish in an average.
    auto callLoop = [&](Entry& e, bool change, std::vector<double>& calls) {
        for (std::size_t c = 0; c < cycles; ++c) {
            // c restarts at 0 for each round, so a changing round opens with a change. With every
            // = 4 and 10 cycles, changes fall on cycles 0, 4 and 8; offsets 0 and 1 get three
            // samples, offsets 2 and 3 get two. An offset of cycles or more would get none.
            if (change && c % every == 0) {
                for (ControlPort* g : geometry) {
                    std::uniform_real_distribution<float> d(g->minimum, g->maximum);
                    g->value = d(rng);
                }
            }
            e.inst->connectInputs(left.data() + c * block, right.data() + c * block);
            // The new values are drawn before the clock starts, so the call time holds only the
            // plug-in's reaction to them.
            const auto t0 = std::chrono::steady_clock::now();
            e.inst->run(block);
            const auto ns = static_cast<double>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
            calls.push_back(ns);
            if (change) byOffset[c % every].push_back(ns);
        }
    };
    bench::generate(o.signal, o.seed, 0, o.rateHz, left, right, frames);
    {
        // Warm-up without changes: the times are thrown away, byOffset stays empty and no random
        // numbers are used.
        std::vector<double> discard;
        callLoop(steady, false, discard);
        callLoop(moving, false, discard);
    }
    for (int r = 0; r < o.rounds; ++r) {
        // Slice 0 was the warm-up, so round r takes slice r + 1. Both instances are run on the
        // same slice.
        bench::generate(o.signal, o.seed, static_cast<std::uint64_t>(r + 1) * frames, o.rateHz, left, right, frames);
        // The order alternates, so that neither instance always gets the first run over freshly
        // generated input.
        if (r % 2 == 0) {
            callLoop(steady, false, steadyCalls);
            callLoop(moving, true, movingCalls);
        } else {
            callLoop(moving, true, movingCalls);
            callLoop(steady, false, steadyCalls);
        }
    }
    const double ordinary = bench::median(steadyCalls);
    // Finds the offset whose median is highest, since the cost of a change may land some calls
    // after it. The median over many changes ignores a single interrupted call, and the strict
    // comparison keeps the earliest offset on a tie.
    double worstTypical = 0.0;
    std::size_t worstOffset = 0;
    for (std::size_t j = 0; j < every; ++j) {
        const double m = bench::median(byOffset[j]);
        if (m > worstTypical) {
            worstTypical = m;
            worstOffset = j;
        }
    }
    // A plain maximum also catches interruptions by the system. The same figure for steady shows
    // how much of it occurs without any change.
    const double worstSeen = *std::max_element(movingCalls.begin(), movingCalls.end());
    const double steadyWorst = *std::max_element(steadyCalls.begin(), steadyCalls.end());
    // Each change adds exactly one sample at offset 0, so this is the total over all rounds: 3
    // rounds of 10 cycles with every = 4 give 9.
    const std::size_t changes = byOffset[0].size();

    printHeader(o, "layout change", frames);
    std::printf("%s, block %u, size/spread/bulge changed every %zu cycles (%zu changes), per-call monotonic clock\n",
                moving.inst->name.c_str(), block, every, changes);
    std::printf("  ordinary call (no changes), median     %10.0f ns\n", ordinary);
    std::printf("  worst call offset after a change: %zu, median over changes %10.0f ns = %.2f x ordinary\n",
                worstOffset, worstTypical, worstTypical / ordinary);
    std::printf("  change call (offset 0), median        %10.0f ns = %.2f x ordinary\n", bench::median(byOffset[0]),
                bench::median(byOffset[0]) / ordinary);
    std::printf("  single worst call with changes        %10.0f ns = %.2f x ordinary (without changes: %.2f x)\n",
                worstSeen, worstSeen / ordinary, steadyWorst / ordinary);
    std::printf("  99.9th percentile with changes        %10.0f ns = %.2f x ordinary\n",
                bench::quantile(movingCalls, 0.999), bench::quantile(movingCalls, 0.999) / ordinary);
    if (!o.jsonPath.empty()) {
        std::vector<double> offsetMedians;
        // The position in the written array is the offset, with the change call itself first.
        for (const auto& v : byOffset) offsetMedians.push_back(bench::median(v));
        std::ofstream out(o.jsonPath);
        out.precision(10);
        out << "{\n  \"mode\": \"spike\",\n  \"label\": " << jsonString(o.label) << ",\n  \"rate\": " << o.rateHz
            << ",\n  \"block\": " << block << ",\n  \"every_cycles\": " << every << ",\n  \"changes\": " << changes
            << ",\n  \"ordinary_call_ns\": " << ordinary << ",\n  \"worst_offset_median_ns\": " << worstTypical
            << ",\n  \"worst_offset\": " << worstOffset << ",\n  \"worst_call_ns\": " << worstSeen
            << ",\n  \"worst_call_without_changes_ns\": " << steadyWorst
            << ",\n  \"offset_median_ns\": " << jsonNumbers(offsetMedians) << "\n}\n";
    }
    return 0;
}

// --- Memory ------------------------------------------------------------------
// Memory held by one instance after instantiate and activate: heap from
// glibc's allocator statistics (address space included: a block aligned to
// 2 MiB reserves up to 2 MiB more that is never touched), resident from the
// process's resident set. A first instance at each rate is made beforehand
// so the library's own one-time allocations are not counted; every instance
// lives to the end, so no freed memory, already resident, is handed out
// again and hides the measured instance's pages.
namespace {

std::size_t residentBytes() {
    long pages = 0, resident = 0;
    // The first two fields are the total and the resident size in pages. If the file can't be
    // read, resident keeps its 0 and the function returns 0.
    std::ifstream("/proc/self/statm") >> pages >> resident;
    // The result moves in whole pages: 2500 pages of 4096 bytes are 10240000 bytes.
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

int memory(Host& host, const Options& o, const std::string& uri) {
    std::printf("memory held per instance (instantiate + activate), %s\n", uri.c_str());
    std::string error;
    std::printf("%10s %14s %14s %14s\n", "rate Hz", "heap bytes", "resident bytes", "instantiate us");
    std::ostringstream json;
    json.precision(10);
    json << "{\n  \"mode\": \"memory\",\n  \"uri\": " << jsonString(uri) << ",\n  \"rates\": [\n";
    bool first = true;
    std::vector<std::unique_ptr<Instance>> held;
    for (double rate : {8000.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
        held.push_back(makeInstance(host, uri, rate, o.blocks[0], error));
        // A failure here is not reported, as the measured instance below is made with the same
        // arguments and reports its own. The null entry left in held is harmless.
        if (held.back()) held.back()->activate();
        // The baseline is taken after the first instance is made and stored, so neither it nor the
        // growth of held is counted.
        const std::size_t heapBefore = heapBytes();
        const std::size_t residentBefore = residentBytes();
        std::unique_ptr<Instance> inst = makeInstance(host, uri, rate, o.blocks[0], error);
        if (!inst) {
            std::fprintf(stderr, "cannot run %s: %s\n", uri.c_str(), error.c_str());
            return 1;
        }
        inst->activate();
        // Both differences are taken before anything is printed or added to json, so the memory
        // used for reporting stays out of them.
        const std::size_t heap = heapBytes() - heapBefore;
        const std::size_t resident = residentBytes() - residentBefore;
        std::printf("%10.0f %14zu %14zu %14.1f\n", rate, heap, resident, inst->instantiateNs / 1e3);
        json << (first ? "" : ",\n") << "    {\"rate\": " << rate << ", \"heap_bytes\": " << heap
             << ", \"resident_bytes\": " << resident << ", \"instantiate_ns\": " << inst->instantiateNs << "}";
        first = false;
        // Stored only after the readings, so that a reallocation of held falls outside the
        // measured span.
        held.push_back(std::move(inst));
    }
    json << "\n  ]\n}\n";
    // Written once all rates have succeeded; an early return above leaves the path untouched.
    if (!o.jsonPath.empty()) std::ofstream(o.jsonPath) << json.str();
    return 0;
}

}  // namespace bench
