// The classic voicing's audio stage: the shared stage (plugin/AudioStage.h)
// around the classic network.
#include "plugin/AudioStage.h"

namespace {

struct ClassicStage {
    ReverbPlugin& p;
    TS_INLINE void boundary();
};

}  // namespace

TS_MULTIPATH
TS_HOT_CODE
void ReverbPlugin::processAudio(const float* const in[3], float* const out[2], std::uint64_t count) {
    ClassicStage stage{*this};
    stageAudio(stage, in, out, count);
}

TS_MULTIPATH
TS_HOT_CODE
void ReverbPlugin::processBlockBoundary() {
    audio_stage::ClassicNetwork network{*engine};
    blockBoundary(network);
}

namespace {
TS_INLINE void ClassicStage::boundary() { p.processBlockBoundary(); }
}  // namespace
