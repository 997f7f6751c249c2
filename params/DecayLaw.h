// The single-precision constants of the 60 dB decay law, shared by the line
// layout (engine/Layout.cpp), the coefficient update (params/Coefficients.h)
// and the Wide network's shelves (engine/wide/WideNetwork.cpp). A law from a
// setting to coefficients, so it sits with the other such laws, below every
// layer that uses it.
#pragma once

inline constexpr float MsPerSecond = 999.99994f;    // 1 / 0.001 in single precision
inline constexpr float LnThousandth = -6.9077554f;  // ln(0.001): a 60 dB fall
