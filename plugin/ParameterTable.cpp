// The control table and the one pass that applies the control ports.
#include "plugin/ParameterTable.h"

#include "plugin/PortPolling.h"
#include "plugin/ReverbPlugin.h"

// Ranges and defaults as the bundle's port data declares them.
const ParameterSpec ParameterTable[ParameterCount] = {
    {5, "decay", 0.2f, 30.0f, 3.0f, &ReverbPlugin::setDecay},
    {6, "dry", -60.0f, 6.0f, 0.0f, &ReverbPlugin::setDry},
    {7, "wet", -60.0f, 6.0f, -30.0f, &ReverbPlugin::setWet},
    {8, "size", 1.0f, 40.0f, 12.0f, &ReverbPlugin::setSize},
    {9, "predelay", 0.0f, 200.0f, 20.0f, &ReverbPlugin::setPredelay},
    {10, "diffusion", 0.0f, 100.0f, 60.0f, &ReverbPlugin::setDiffusion},
    {11, "diffuserSize", 0.3f, 5.0f, 1.3f, &ReverbPlugin::setDiffuserSize},
    {12, "spread", 1.0f, 4.0f, 3.0f, &ReverbPlugin::setSpread},
    {13, "bulge", -1.0f, 1.0f, 0.6f, &ReverbPlugin::setBulge},
    {14, "damping", 200.0f, 20000.0f, 3000.0f, &ReverbPlugin::setDamping},
    {15, "lowCut", 10.0f, 500.0f, 20.0f, &ReverbPlugin::setLowCut},
    {16, "modDepth", 0.0f, 20.0f, 4.0f, &ReverbPlugin::setModDepth},
    {17, "width", 0.0f, 150.0f, 100.0f, &ReverbPlugin::setWidth},
    {18, "input", 0.0f, 1.0f, 1.0f, &ReverbPlugin::setInput},
    {19, "feed", 0.0f, 2.0f, 0.0f, &ReverbPlugin::setFeed},
    {20, "auxLevel", -60.0f, 12.0f, 0.0f, &ReverbPlugin::setAuxLevel},
    {21, "auxInto", 0.0f, 2.0f, 0.0f, &ReverbPlugin::setAuxInto},
};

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
        if (port_polling::changed(*port, row.minimum, row.maximum, lastValue[i], valueSeen[i], c))
            (this->*row.setter)(c);
    }
}
