// Colours and type of the window. Dark, with one accent for what the user
// sets and muted tones for what the plug-in works out from it.
#pragma once

#include <cairo.h>

namespace tsui::theme {

struct Colour {
    double r, g, b;
};

inline constexpr Colour Background{0.082, 0.094, 0.110};
inline constexpr Colour Header{0.106, 0.118, 0.137};
inline constexpr Colour Panel{0.122, 0.137, 0.161};
inline constexpr Colour PanelEdge{0.196, 0.220, 0.251};
inline constexpr Colour Grid{0.176, 0.196, 0.227};
inline constexpr Colour GridStrong{0.235, 0.259, 0.294};
inline constexpr Colour Text{0.898, 0.918, 0.937};
inline constexpr Colour TextDim{0.620, 0.663, 0.718};
inline constexpr Colour TextFaint{0.439, 0.475, 0.525};
inline constexpr Colour Accent{0.365, 0.800, 0.780};     // what the user sets
inline constexpr Colour Warm{0.910, 0.647, 0.337};       // predelay
inline constexpr Colour Damped{0.925, 0.541, 0.420};     // lines with the low-pass
inline constexpr Colour LowCut{0.435, 0.651, 0.925};     // lines with the high-pass
inline constexpr Colour Modulated{0.725, 0.569, 0.925};  // lines with the vibrato
inline constexpr Colour Track{0.212, 0.235, 0.267};
inline constexpr Colour KnobTop{0.224, 0.247, 0.282};
inline constexpr Colour KnobBottom{0.149, 0.165, 0.192};
inline constexpr Colour Field{0.063, 0.071, 0.086};

inline void set(cairo_t* cr, const Colour& c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

// Font family as fontconfig resolves it; sizes in canvas units.
inline constexpr const char* Family = "DejaVu Sans";  // fontconfig falls back to the default sans
inline constexpr double TitleSize = 17.0;
inline constexpr double HeadingSize = 10.5;
inline constexpr double LabelSize = 11.5;
inline constexpr double ValueSize = 12.0;
inline constexpr double SmallSize = 9.5;

}  // namespace tsui::theme
