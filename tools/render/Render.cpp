/*
 * Pulls blocks from the main source and an optional aux source, spreads their channels over the
 * host's input buffers, runs the plug-in and interleaves its outputs, scaled, into the writer.
 * Once both sources are exhausted the same loop goes on with zeroed inputs to produce the tail,
 * until a fixed length, a long enough silence or a cap ends it. The run of silent frames is
 * carried from block to block, and the statistics grow only after a block has been written. The
 * host must already be started, with room for at least blockFrames frames.
 */
#include "Render.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace render {

namespace {

using Clock = std::chrono::steady_clock;

// A one-line bar on stderr, redrawn at most ten times a second. It counts
// the input and the tail: a fixed tail exactly, an auto tail by its expected
// length, holding at 99 % while the tail runs on past that.
class ProgressBar {
public:
    ProgressBar(bool enabled, std::int64_t inputFrames, std::int64_t tailFrames, int rateHz)
        : enabled_(enabled), input_(inputFrames), total_(inputFrames + tailFrames), rate_(rateHz) {}

    void update(std::int64_t inputDone, std::int64_t tailDone) {
        if (!enabled_) return;
        const auto now = Clock::now();
        if (now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        constexpr int Width = 30;
        // Input is clamped to the expected count, so a source that delivers more than announced
        // cannot eat into the tail's share of the bar.
        const double done = static_cast<double>(std::min(inputDone, input_) + tailDone);
        // Capped because an auto tail can outrun its estimate. At 0.99 all 30 cells are filled
        // (29.7 rounds to 30) while the figure reads 99 %.
        const double fraction = total_ > 0 ? std::min(0.99, done / static_cast<double>(total_)) : 0.99;
        const int filled = static_cast<int>(std::lround(fraction * Width));
        char bar[Width + 1];
        for (int i = 0; i < Width; ++i) bar[i] = i < filled ? '#' : '-';
        bar[Width] = '\0';
        std::fprintf(stderr, "\r[%s] %3d%%  %.1f s", bar, static_cast<int>(fraction * 100.0),
                     static_cast<double>(inputDone) / rate_);
        if (tailDone > 0) std::fprintf(stderr, " + tail %.1f s", static_cast<double>(tailDone) / rate_);
        std::fflush(stderr);
    }

    void finish() {
        // Returns to the first column and erases the line, so the next message does not land on
        // top of the bar.
        if (enabled_) std::fprintf(stderr, "\r\033[K");
    }

private:
    bool enabled_;
    std::int64_t input_;
    std::int64_t total_;
    int rate_;
    Clock::time_point last_{};
};

// Source channels to one plug-in input: channel `which`, or the average
// when the plug-in input takes a mono sum (which < 0).
void deinterleave(const float* interleaved, int channels, std::int64_t frames, int which, float* to) {
    for (std::int64_t i = 0; i < frames; ++i) {
        const float* frame = interleaved + i * channels;
        if (which >= 0) {
            // The clamp keeps the read inside the frame should `which` exceed the source's last
            // channel.
            to[i] = frame[std::min(which, channels - 1)];
        } else {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c) sum += frame[c];
            to[i] = sum / static_cast<float>(channels);
        }
    }
}

}  // namespace

// The order of the tests matters: equal counts are accepted before larger files are refused, so
// six channels into six inputs map one to one while six into two give an empty map. Stereo into
// four inputs gives 0, 1, 0, 1. With no inputs the map is empty for every file, so empty alone
// does not mean refused.
std::vector<int> channelMap(int fileChannels, std::size_t inputs) {
    std::vector<int> map(inputs);
    for (std::size_t i = 0; i < inputs; ++i) {
        if (fileChannels == 1)
            map[i] = 0;
        else if (static_cast<std::size_t>(fileChannels) == inputs)
            map[i] = static_cast<int>(i);
        else if (fileChannels > 2)
            return {};
        else if (inputs == 1)
            map[i] = -1;
        else
            map[i] = static_cast<int>(i % 2);
    }
    return map;
}

std::string peakDbfs(float peak) {
    // Written as a negated comparison so that NaN takes this branch as well as zero, and the
    // logarithm sees only positive values. A peak of 0.5 prints as -6.0 dBFS.
    if (!(peak > 0.0f)) return "-inf dBFS";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(static_cast<double>(peak)));
    return text;
}

bool renderStream(PluginHost& host, Source& main, Source* aux, OutputWriter& out, const TailRule& tail,
                  std::uint32_t blockFrames, bool progress, RenderStats& stats, std::string& error, float outputGain) {
    const auto started = Clock::now();
    const std::size_t mains = host.mainInputs().size();
    const std::size_t auxes = host.auxInputs().size();
    const std::size_t outs = host.outputs().size();
    const std::vector<int> mainMap = channelMap(main.channels(), mains);
    const std::vector<int> auxMap = aux ? channelMap(aux->channels(), auxes) : std::vector<int>{};
    // Widened to 64 bits so the buffer sizes and the tail arithmetic below are not computed in 32
    // bits.
    const std::int64_t block = blockFrames;
    std::vector<float> mainBuf(static_cast<std::size_t>(block * main.channels()));
    std::vector<float> auxBuf(aux ? static_cast<std::size_t>(block * aux->channels()) : 0);
    std::vector<float> outBuf(static_cast<std::size_t>(block) * outs);
    // Used only to scale the progress bar; the loop finds the real end of each source from its
    // short read.
    const std::int64_t inputFrames = std::max(main.frames(), aux ? aux->frames() : 0);
    ProgressBar bar(progress, inputFrames, tail.untilSilent ? tail.expectedFrames : tail.fixedFrames, main.rateHz());

    // Without an aux source auxDone starts out true, which keeps the loop from ever reading
    // through the null pointer.
    bool mainDone = false, auxDone = aux == nullptr;
    std::int64_t silentRun = 0;  // consecutive frames silent on every input and output
    const std::int64_t tailTarget = tail.untilSilent ? tail.maxFrames : tail.fixedFrames;
    stats = RenderStats{};

    while (true) {
        std::int64_t mainGot = 0, auxGot = 0;
        if (!mainDone) {
            mainGot = main.read(mainBuf.data(), block);
            // A short read marks the end. A source of exactly 1024 frames read in blocks of 512
            // gives two full reads and then 0, and that third pass already serves as a tail block.
            mainDone = mainGot < block;
        }
        if (!auxDone) {
            auxGot = aux->read(auxBuf.data(), block);
            auxDone = auxGot < block;
        }
        // A last, partly filled block still counts as input; the tail starts with the first pass
        // that reads nothing from either source.
        const bool inTail = mainGot == 0 && auxGot == 0 && mainDone && auxDone;
        std::int64_t n = std::max(mainGot, auxGot);
        if (inTail) {
            // Silence at the end of the input counts towards the run, so a source that ends in
            // enough of it gets no tail at all. Testing this before the cap means a tail that
            // falls silent exactly at maxFrames is not reported as capped.
            if (tail.untilSilent && silentRun >= tail.silentFrames) break;
            // Trims the last block to what is left: a fixed tail of 1000 frames in blocks of 512
            // runs 512, then 488, then stops.
            n = std::min(block, tailTarget - stats.tailFrames);
            if (n <= 0) {
                stats.tailCapped = tail.untilSilent;
                break;
            }
        }
        const auto frames = static_cast<std::uint32_t>(n);

        // Frames past the end of one input (the other one still running, or
        // the tail) are zeros, and so is every aux input without --aux.
        for (std::size_t c = 0; c < mains; ++c) std::fill_n(host.mainInput(c), frames, 0.0f);
        for (std::size_t c = 0; c < auxes; ++c) std::fill_n(host.auxInput(c), frames, 0.0f);
        for (std::size_t c = 0; mainGot > 0 && c < mains; ++c)
            deinterleave(mainBuf.data(), main.channels(), mainGot, mainMap[c], host.mainInput(c));
        for (std::size_t c = 0; auxGot > 0 && c < auxMap.size(); ++c)
            deinterleave(auxBuf.data(), aux->channels(), auxGot, auxMap[c], host.auxInput(c));

        host.run(frames);

        // Where the gate's silent stretch completes inside this block, the
        // render ends on that frame.
        std::int64_t keep = n;
        // Frames after the break are neither written nor counted in the peak.
        for (std::int64_t i = 0; i < n; ++i) {
            bool silent = true;
            for (std::size_t c = 0; c < mains; ++c)
                silent = silent && std::fabs(host.mainInput(c)[i]) <= SilenceThreshold;
            for (std::size_t c = 0; c < auxes; ++c)
                silent = silent && std::fabs(host.auxInput(c)[i]) <= SilenceThreshold;
            for (std::size_t c = 0; c < outs; ++c) {
                const float v = host.output(c)[i];
                const float scaled = v * outputGain;
                stats.peak = std::max(stats.peak, std::fabs(scaled));
                silent = silent && std::fabs(v) <= SilenceThreshold;
                outBuf[static_cast<std::size_t>(i) * outs + c] = scaled;
            }
            // One frame above the threshold on any channel restarts the count.
            silentRun = silent ? silentRun + 1 : 0;
            // Silence inside the input never shortens the render. With silentFrames at 1000 and a
            // run of 900 on entry, index 99 completes it and 100 frames are kept.
            if (inTail && tail.untilSilent && silentRun >= tail.silentFrames) {
                keep = i + 1;
                break;
            }
        }
        // On failure the statistics stop at the last block written and wallSeconds stays 0.
        if (!out.write(outBuf.data(), keep, error)) {
            bar.finish();
            return false;
        }
        if (inTail) {
            stats.tailFrames += keep;
        } else {
            stats.inputFrames += n;
        }
        bar.update(stats.inputFrames, stats.tailFrames);
    }
    bar.finish();
    stats.wallSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    return true;
}

}  // namespace render
