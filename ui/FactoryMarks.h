// Octave-band T30 of the factory impulse response, measured at build time
// (tools/FactoryDecay.cpp); empty where the build could not run the measurement.
#pragma once

#include <vector>

#include "ui/View.h"

namespace tsui {

std::vector<BandMark> classicFactoryMarks();

}  // namespace tsui
