// The one pass that applies the control ports through the setter map.
#include "plugin/ParameterTable.h"

#include "plugin/PortPolling.h"
#include "plugin/ReverbPlugin.h"

// Calls a row's setter only when its clamped value changed since the last
// call (or the row has not been seen since activation). NaN is skipped, so
// the parameter keeps its value; infinities clamp like any other value.
TS_HOT_CODE
void ReverbPlugin::pollParameters() {
    for (std::size_t i = 0; i < ParameterCount; ++i) {
        const float* port = controlPort[i];
        if (port == nullptr) continue;
        const ParameterSpec& row = ParameterTable[i];
        float c;
        if (port_polling::changed(*port, row.minimum, row.maximum, lastValue[i], valueSeen[i], c)) {
            const ParameterSetter set = ParameterSetters[i];
            (this->*set)(c);
        }
    }
}
