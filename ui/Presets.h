// The factory presets as the window offers them: each voicing's own, by
// name, with the port values they set (read from bundle/presets.ttl at build
// time). The routing controls are not part of a preset.
#pragma once

#include <cstddef>
#include <vector>

#include "ui/Controls.h"

namespace tsui {

struct PresetPort {
    const char* symbol;
    float value;
};

struct Preset {
    bool wide;  // applies to Tessaron Wide; else to the classic plug-in
    const char* label;
    const char* comment;
    std::size_t count;  // ports set
    PresetPort ports[ControlCount];
};

// The presets of one voicing, in the bundle's order.
std::vector<const Preset*> presetsFor(bool wide);

}  // namespace tsui
