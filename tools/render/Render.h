// Streams a source through the plug-in host into a writer, then appends the
// reverb tail.
#pragma once

#include "AudioIo.h"
#include "OutputFile.h"
#include "PluginHost.h"

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/GateTail.h"

namespace render {

// A sample counts as silent at or below the plug-in's own SilenceThreshold
// (plugin/GateTail.h).

// What to append after the input ends.
struct TailRule {
    bool untilSilent = true;  // false: exactly fixedFrames
    std::int64_t fixedFrames = 0;
    // untilSilent: stop once every input and output has been silent for this
    // many consecutive frames (the gate's tail time), or after maxFrames.
    std::int64_t silentFrames = 0;
    std::int64_t maxFrames = 0;
    // untilSilent: the tail the progress bar expects, frames (the bar holds
    // below 100 % if the tail runs longer).
    std::int64_t expectedFrames = 0;
};

// Which channel of a file with `fileChannels` channels feeds each of
// `inputs` plug-in inputs: a channel number, or -1 for the average of all
// channels. A mono file feeds every input; as many channels as inputs map
// one to one; one input takes the mix of a stereo file; a stereo file feeds
// more inputs left, right, left, right... Empty when the file cannot be
// mapped (more than two channels, and not one per input).
std::vector<int> channelMap(int fileChannels, std::size_t inputs);

struct RenderStats {
    std::int64_t inputFrames = 0;  // frames of the longer of main and aux input
    std::int64_t tailFrames = 0;   // frames appended after that
    bool tailCapped = false;       // untilSilent gave up at maxFrames
    float peak = 0.0f;             // largest output magnitude, full scale = 1
    double wallSeconds = 0.0;      // processing time, file I/O included
};

// `main` feeds the main inputs and `aux` (may be null) the aux inputs, by
// channelMap (the caller has checked both map); both at the rate the host
// was started with. The output has one channel per plug-in output.
// `progress` draws a bar on stderr. Returns false with `error` on a write
// failure; the writer is left uncommitted then. The output is multiplied by
// `outputGain` on its way to the file (and the peak is that of the file);
// the silence test sees the plug-in's own output.
bool renderStream(PluginHost& host, Source& main, Source* aux, OutputWriter& out, const TailRule& tail,
                  std::uint32_t blockFrames, bool progress, RenderStats& stats, std::string& error,
                  float outputGain = 1.0f);

// Peak magnitude in dBFS, "-inf" for silence.
std::string peakDbfs(float peak);

}  // namespace render
