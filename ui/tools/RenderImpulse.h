// The impulse response of a plug-in instance, rendered through its own run
// cycle as the render command's --impulse-response records it: a unit
// impulse on the left input, dry off (-60 dB), wet 0 dB, the other controls
// as given, predelay + 1.5 x decay + 0.5 s long. The impulse is fed at
// +60 dB and the output scaled back, so the silence gate (1e-4) stays far
// below anything an analysis reads.
#pragma once

#include <vector>

#include "plugin/ParameterTable.h"

struct ReverbPlugin;

namespace tsui {

// controls: the 17 host values in port order (dry and wet are overridden).
// Returns the left and right output; the instance is left activated and run.
std::vector<std::vector<double>> renderImpulse(ReverbPlugin& plugin, const float (&controls)[ParameterCount],
                                               double rateHz);

}  // namespace tsui
