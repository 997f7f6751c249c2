// Streams a source through the plug-in host into a writer, then appends the
// reverb tail.
#pragma once

#include "AudioIo.h"
#include "PluginHost.h"

#include <csignal>
#include <cstdint>
#include <string>

#include "plugin/GateTail.h"

namespace render {

// Set by SIGINT/SIGTERM; the render loop stops at the next block and the
// writer's temporary file is removed.
extern volatile std::sig_atomic_t interrupted;

// A sample counts as silent at or below the plug-in's own SilenceThreshold
// (plugin/GateTail.h).

// What to append after the input ends.
struct TailRule {
    bool untilSilent = true;   // false: exactly fixedFrames
    std::int64_t fixedFrames = 0;
    // untilSilent: stop once every input and output has been silent for this
    // many consecutive frames (the gate's tail time), or after maxFrames.
    std::int64_t silentFrames = 0;
    std::int64_t maxFrames = 0;
};

struct RenderStats {
    std::int64_t inputFrames = 0;   // frames of the longer of main and aux input
    std::int64_t tailFrames = 0;    // frames appended after that
    bool tailCapped = false;        // untilSilent gave up at maxFrames
    float peak = 0.0f;              // largest output magnitude, full scale = 1
    double wallSeconds = 0.0;       // processing time, file I/O included
};

// `main` has 1 or 2 channels, `aux` (may be null) 1 or 2; both at the rate
// the host was started with. The output has one channel per plug-in output.
// `progress` draws a bar on stderr. Returns false with `error` on a write
// failure or an interrupt; the writer is left uncommitted then. The output
// is multiplied by `outputGain` on its way to the file (and the peak is that
// of the file); the silence test sees the plug-in's own output.
bool renderStream(PluginHost& host, Source& main, Source* aux, AtomicWriter& out,
                  const TailRule& tail, std::uint32_t blockFrames, bool progress,
                  RenderStats& stats, std::string& error, float outputGain = 1.0f);

// Peak magnitude in dBFS, "-inf" for silence.
std::string peakDbfs(float peak);

}   // namespace render
