// The single-precision constants of the 60 dB decay law, shared by the line
// layout (engine/Layout.cpp) and the coefficient update (params/Coefficients.h).
#pragma once

inline constexpr float MsPerSecond = 999.99994f;    // 1 / 0.001 in single precision
inline constexpr float LnThousandth = -6.9077554f;  // ln(0.001): a 60 dB fall
