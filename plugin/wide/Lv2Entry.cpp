// The Wide voicing's LV2 boundary: its own module, one descriptor at index 0.
#include "plugin/Lv2Descriptor.h"
#include "plugin/wide/WidePlugin.h"

#ifndef TESSARON_WIDE_URI
#error "TESSARON_WIDE_URI (set in CMakeLists.txt) must name the plug-in"
#endif

namespace {

const LV2_Descriptor Descriptor = lv2_boundary::descriptor<WidePlugin>(TESSARON_WIDE_URI);

}  // namespace

// Discovery class: the one descriptor, for index 0.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) { return index == 0 ? &Descriptor : nullptr; }
