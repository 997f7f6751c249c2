// The one pass that applies the control ports through the setter map.
#include "plugin/ParameterTable.h"

#include <cstring>

#include "plugin/ReverbPlugin.h"

namespace {

// A NaN has magnitude bits above those of infinity.
inline bool isNan(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits & 0x7FFFFFFFu) > 0x7F800000u;
}

}  // namespace

// Calls a row's setter only when its clamped value changed since the last
// call (or the row has not been seen since activation). NaN is skipped, so
// the parameter keeps its value; infinities clamp like any other value.
TS_HOT_CODE
void ReverbPlugin::pollParameters() {
    for (std::size_t i = 0; i < ParameterCount; ++i) {
        const float* port = controlPort[i];
        if (port == nullptr) continue;
        const float v = *port;
        if (isNan(v)) continue;
        const ParameterSpec& row = ParameterTable[i];
        const float c = v < row.minimum ? row.minimum : (v > row.maximum ? row.maximum : v);
        if (valueSeen[i] && lastValue[i] == c) continue;
        valueSeen[i] = true;
        lastValue[i] = c;
        const ParameterSetter set = ParameterSetters[i];
        (this->*set)(c);
    }
}
