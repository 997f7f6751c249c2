// The LV2 boundary: the one exported entry point and its descriptor.
#include "plugin/Lv2Descriptor.h"

#ifndef TESSARON_URI
#error "TESSARON_URI (set in CMakeLists.txt) must name the plug-in"
#endif

namespace {

const LV2_Descriptor Descriptor = lv2_boundary::descriptor<ReverbPlugin>(TESSARON_URI);

}  // namespace

// Discovery class: the one descriptor, for index 0.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) { return index == 0 ? &Descriptor : nullptr; }
