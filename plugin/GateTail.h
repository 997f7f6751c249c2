// The silence gate's two quantities, header-only, so a host tool can mirror
// the gate without linking the engine.
#pragma once

// A sample at or below this magnitude is silent; anything else, NaN included,
// is loud.
inline constexpr float SilenceThreshold = 1e-4f;

// How long inputs and outputs must stay silent before the silence gate idles
// the engine: the predelay, the diffusers (18 / 333.3 s per unit of diffuser
// size), 0.1 s of margin and the line geometry (size x spread metres at
// 333.3 m/s, at most 0.5 s). Seconds, single precision, in this order.
// 0.29821783 s at the defaults; 1.0500751 s at most within the control ranges.
// Numeric trap: 0.0030003f here and SamplesPerMetrePerHz (0.0030003001f,
// engine/ReverbEngine.h) both spell 1/333.3 but are different floats; each
// is the value its own formula is defined with.
inline float gateTailSeconds(float predelayMs, float diffuserSize, float size, float spread) {
    const float roomMetres = size * spread;
    const float geometry = roomMetres <= 166.65f ? roomMetres * 0.0030003f : 0.5f;
    return predelayMs * 0.001f + diffuserSize * 0.0540054f + 0.1f + geometry;
}

// The same for Tessaron Wide: the line geometry taken as at least its longest
// early tap (20 ms) plus one block. Here, beside the classic formula, so the
// render command mirrors both voicings' gates without linking either engine.
inline float wideGateTailSeconds(float predelayMs, float diffuserSize, float size, float spread) {
    const float roomMetres = size * spread;
    float geometry = roomMetres <= 166.65f ? roomMetres * 0.0030003f : 0.5f;
    if (geometry < 0.0201f) geometry = 0.0201f;
    return predelayMs * 0.001f + diffuserSize * 0.0540054f + 0.1f + geometry;
}
