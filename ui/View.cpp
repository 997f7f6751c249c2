/*
 * Lays out, draws and operates the plug-in window on a canvas of fixed size that is scaled to the
 * window. Pointer positions come in as window pixels, are turned into canvas units and hit-tested
 * against the same cells the drawing uses. A user's change is written to values_, marks the model
 * dirty and goes to the sink between a touch and its release; a value coming in through setValue()
 * is stored without being sent. The model is worked out again only when a drawing or a handle's
 * position needs it. Undo rests on snapshots taken before each change and dropped if nothing
 * moved.
 */
#include "ui/View.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "ui/Theme.h"

namespace tsui {

namespace {

using namespace theme;

constexpr double Pi = 3.141592653589793;
constexpr double KnobRadius = 21.0;
constexpr double KnobDrop = 50.0;       // knob centre below the top of its cell
// Cairo's y axis points down, so angles grow clockwise: 0.75 pi is bottom left, the middle of the
// travel, 1.5 pi, points straight up, and the end, 2.25 pi, is bottom right.
constexpr double ArcStart = 0.75 * Pi;  // the knob's travel: 270 degrees, gap at the bottom
constexpr double ArcSweep = 1.5 * Pi;
constexpr double OptionPitch = 21.0;
constexpr double CurveLowHz = 20.0;
constexpr std::size_t CurvePoints = 240;

// Groups as a user reads them; each entry a control symbol.
struct Group {
    const char* title;
    std::vector<const char*> symbols;
    // Multiplied by the knob cell width in layout(), so 1.75 takes the room of one and three
    // quarter knobs. There must be one weight per symbol, as layout() walks both lists with the
    // same index.
    std::vector<double> weights;  // relative cell widths
};

// A symbol that is not in the table gives 0, which is also the index of the first control, so the
// symbols used here have to match the table exactly. The search covers the controls of both
// voicings; callers compare the result with count_ where that matters.
std::size_t indexOf(const char* symbol) {
    for (std::size_t i = 0; i < ControlCount; ++i) {
        if (std::string(control(i).symbol) == symbol) return i;
    }
    return 0;
}

// The face and size stay set on the context until the next call, and textWidth() measures with
// them. Set the font before measuring or aligning any text.
void font(cairo_t* cr, double size, bool bold = false) {
    cairo_select_font_face(cr, Family, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

// The advance, unlike the ink width, counts leading and trailing spaces, so a second piece of text
// placed this far on continues the first without a jump. drawTools() relies on that for its
// suffix.
double textWidth(cairo_t* cr, const std::string& s) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    return e.x_advance;
}

// align: 0 left, 0.5 centre, 1 right of x; y is the baseline.
void text(cairo_t* cr, const std::string& s, double x, double y, double align = 0.0) {
    cairo_move_to(cr, x - align * textWidth(cr, s), y);
    cairo_show_text(cr, s.c_str());
    cairo_new_path(cr);  // no current point left for the next arc to join
}

// Letter-spaced capitals for headings.
void spaced(cairo_t* cr, const std::string& s, double x, double y, double spacing) {
    double at = x;
    for (char ch : s) {
        // Goes byte by byte, so headings have to be ASCII: a part of a multi-byte UTF-8 character
        // is an invalid string, which puts the cairo context into an error state.
        const char one[2] = {ch, 0};
        cairo_move_to(cr, at, y);
        cairo_show_text(cr, one);
        at += textWidth(cr, one) + spacing;
    }
    cairo_new_path(cr);
}

// Adds a closed path and leaves painting to the caller. Each arc is joined to the one before by a
// straight line, which draws the sides; the new sub-path keeps the first arc from being joined to
// an earlier point. The radius should be at most half the shorter side.
void roundedRect(cairo_t* cr, const Rect& r, double radius) {
    const double x0 = r.x, y0 = r.y, x1 = r.x + r.w, y1 = r.y + r.h;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x1 - radius, y0 + radius, radius, -Pi / 2, 0);
    cairo_arc(cr, x1 - radius, y1 - radius, radius, 0, Pi / 2);
    cairo_arc(cr, x0 + radius, y1 - radius, radius, Pi / 2, Pi);
    cairo_arc(cr, x0 + radius, y0 + radius, radius, Pi, 1.5 * Pi);
    cairo_close_path(cr);
}

// A round step for an axis: 1, 2 or 5 times a power of ten, giving at most
// `most` intervals up to `top`.
double niceStep(double top, int most) {
    // For a top of 520 and at most 5 intervals raw is 104 and power 100; 100 is too small, so the
    // step is 200. The top must be above zero: zero gives a step of 0, and the loops that add the
    // step would not advance.
    const double raw = top / most;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * power >= raw) return m * power;
    }
    return 10.0 * power;
}

// The decimals follow the step and not the value, so that neighbouring labels differ: a step of 2
// gives "4", 0.5 gives "1.5" and 0.05 gives "0.15".
std::string number(double v, double stepSize) {
    char b[32];
    if (stepSize >= 1.0) {
        std::snprintf(b, sizeof b, "%.0f", v);
    } else if (stepSize >= 0.1) {
        std::snprintf(b, sizeof b, "%.1f", v);
    } else {
        std::snprintf(b, sizeof b, "%.2f", v);
    }
    return b;
}

std::string hzLabel(double hz) {
    char b[16];
    if (hz >= 1000.0) {
        // %g drops trailing zeros, so 2000 Hz reads "2k" and 1500 Hz "1.5k".
        std::snprintf(b, sizeof b, "%gk", hz / 1000.0);
    } else {
        std::snprintf(b, sizeof b, "%g", hz);
    }
    return b;
}

// Strokes the line through points (x(i), y(i)), i = 0 .. n - 1.
template <class X, class Y>
void polyline(cairo_t* cr, std::size_t n, X x, Y y, const Colour& colour, double width) {
    for (std::size_t i = 0; i < n; ++i) {
        if (i == 0) {
            cairo_move_to(cr, x(i), y(i));
        } else {
            cairo_line_to(cr, x(i), y(i));
        }
    }
    set(cr, colour);
    cairo_set_line_width(cr, width);
    // Mitred joins would throw spikes beyond the sharp peaks of a curve.
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
}

// Vertical grid lines of a time axis from 0 to `right` ms over area a, every
// `step`, labelled below (the last with the unit).
void timeGrid(cairo_t* cr, const Rect& a, double right, double step) {
    cairo_set_line_width(cr, 1.0);
    font(cr, SmallSize);
    // Adding the step repeatedly gathers rounding error; the small allowance keeps the line at the
    // right edge from being lost to it.
    for (double t = 0.0; t <= right + 1e-9; t += step) {
        // At scale 1 a line one unit wide that is centred on a half coordinate fills one column of
        // pixels instead of blurring over two.
        const double x = std::round(a.x + a.w * t / right) + 0.5;
        set(cr, t == 0.0 ? GridStrong : Grid);
        cairo_move_to(cr, x, a.y);
        cairo_line_to(cr, x, a.y + a.h);
        cairo_stroke(cr);
        set(cr, TextFaint);
        // True when one more step would pass the right edge. With an axis to 520 and a step of 200
        // that is the line at 400, which then carries the unit although the axis runs on.
        const bool last = t + step > right + 1e-9;
        text(cr, last ? number(t, step) + " ms" : number(t, step), x, a.y + a.h + 14, last ? 0.8 : 0.5);
    }
}

std::string ms(double v) {
    char b[32];
    // One decimal below 10 ms and none from there on: 4.26 reads "4.3 ms", 42.6 reads "43 ms".
    std::snprintf(b, sizeof b, v < 10.0 ? "%.1f ms" : "%.0f ms", v);
    return b;
}

}  // namespace

// The model's network settles what differs between the voicings: the preset list, the meters, the
// number of controls and the base height. RoomModel cannot be copied, so the view works on the
// caller's instance, which has to outlive it.
View::View(RoomModel& model, EditSink& sink)
    : model_(model),
      sink_(sink),
      presets_(presetsFor(model.network() == RoomModel::Network::Wide)),
      hasMeters_(model.network() == RoomModel::Network::Wide) {
    // Both values have to be known before the calls below: layout() tells the voicings apart by
    // count_, and setSize() divides by baseHeight_. hasMeters_ stands for the Wide voicing here.
    count_ = controlCount(hasMeters_);
    baseHeight_ = baseHeightFor(hasMeters_);
    static_assert(RoomModel::Controls == ControlCount, "the model takes every control the window has");
    // Filled beyond count_ as well, because RoomModel::set() copies all of the values even for the
    // classic network.
    for (std::size_t i = 0; i < ControlCount; ++i) values_[i] = static_cast<float>(control(i).defaultValue);
    layout();
    setSize(static_cast<int>(BaseWidth), static_cast<int>(baseHeight_));
}

// Builds cards_, widgets_ and widgetOf_ in canvas units. It appends without clearing, so it is run
// once, by the constructor; a change of window size needs no new layout because setSize() scales
// the whole canvas.
void View::layout() {
    constexpr double Margin = 14.0, Gap = 12.0, Pad = 10.0;
    constexpr double PlotsTop = 54.0, PlotsHeight = 250.0;
    constexpr double Row1Top = PlotsTop + PlotsHeight + Gap, RowHeight = 140.0;
    const double inner = BaseWidth - 2 * Margin;
    decayPlot_ = {Margin, PlotsTop, inner * 0.56, PlotsHeight};
    echoPlot_ = {Margin + decayPlot_.w + Gap, PlotsTop, inner - decayPlot_.w - Gap, PlotsHeight};

    const bool wide = count_ == ControlCount;
    // Tessaron Wide: its band multipliers beside the corners they start at,
    // the modulation's rate beside its depth, the early and late levels with
    // the output's, and its live controls (freeze, bypass, ducking, tempo
    // predelay) in a third row.
    std::vector<std::vector<Group>> rows;
    // The three rows hold 11, 9 and 9 symbols, each of the 29 controls once; the classic rows hold
    // the 17 shared ones. A control left out would get no entry in widgetOf_, which controlRect()
    // and takeHandle() use without a check.
    if (wide) {
        rows = {
            {
                {"TIME", {"decay", "size", "predelay"}, {1, 1, 1}},
                {"DENSITY", {"diffusion", "diffuserSize", "spread", "bulge"}, {1, 1, 1, 1}},
                {"TONE", {"lowCut", "bassMult", "damping", "trebleMult"}, {1, 1, 1, 1}},
            },
            {
                {"OUTPUT", {"dry", "wet", "width", "earlyLevel", "lateLevel"}, {1, 1, 1, 1, 1}},
                {"WET FILTERS", {"wetLowCut", "wetHighCut"}, {1, 1}},
                {"MODULATION", {"modDepth", "modRate"}, {1, 1}},
            },
            {
                {"ROUTING", {"input", "feed", "auxLevel", "auxInto"}, {1.75, 1.05, 1, 1.6}},
                {"LIVE", {"freeze", "enabled", "predelayNote"}, {1.05, 1.15, 1}},
                {"DUCKING", {"duckAmount", "duckRelease"}, {1, 1}},
            },
        };
    } else {
        rows = {
            {
                {"TIME", {"decay", "size", "predelay"}, {1, 1, 1}},
                {"DENSITY", {"diffusion", "diffuserSize", "spread", "bulge"}, {1, 1, 1, 1}},
                {"TONE", {"damping", "lowCut", "modDepth"}, {1, 1, 1}},
            },
            {
                {"OUTPUT", {"dry", "wet", "width"}, {1, 1, 1}},
                {"ROUTING", {"input", "feed", "auxLevel", "auxInto"}, {1.75, 1.05, 1, 1.6}},
            },
        };
    }
    // Every row shares one knob width: that of the first row.
    const double firstUnits = wide ? 11.0 : 10.0;
    // The first row has three cards, so two gaps and six paddings come off the inner width. The
    // rest is shared by 3 + 4 + 4 = 11 units in the Wide voicing, or 3 + 4 + 3 = 10 in the classic
    // one; firstUnits must follow any change to that row.
    const double knobCell = (inner - 2 * Gap - 3 * 2 * Pad) / firstUnits;
    auto place = [&](const std::vector<Group>& groups, double top, bool fill) {
        double x = Margin;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const Group& group = groups[g];
            const double units = std::accumulate(group.weights.begin(), group.weights.end(), 0.0);
            double width = units * knobCell + 2 * Pad;
            // The last card of a filled row runs to the right margin whatever its weights add up
            // to, so the rows end flush.
            if (fill && g + 1 == groups.size()) width = Margin + inner - x;
            cards_.push_back({group.title, {x, top, width, RowHeight}});
            // Worked out again from the card's real width, so that a stretched card spreads its
            // cells over all of it. In the other cards this comes back to knobCell.
            const double cellUnit = (width - 2 * Pad) / units;
            double cx = x + Pad;
            for (std::size_t k = 0; k < group.symbols.size(); ++k) {
                const std::size_t index = indexOf(group.symbols[k]);
                const double w = group.weights[k] * cellUnit;
                // Read before the push below, when the size is still the index the new widget is
                // about to get.
                widgetOf_[index] = static_cast<int>(widgets_.size());
                // The cell starts 26 units down, under the card's heading, and ends 6 above the
                // card's lower edge.
                widgets_.push_back({index, {cx, top + 26.0, w, RowHeight - 32.0}});
                cx += w;
            }
            x += width + Gap;
        }
    };
    // The meters (Wide) fill the second row after its last group.
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const double top = Row1Top + static_cast<double>(r) * (RowHeight + Gap);
        const bool meters = hasMeters_ && r == 1;
        place(rows[r], top, !meters);
        if (meters) {
            // A reference into cards_, finished with before the push_back below, which may move
            // the elements.
            const Rect& last = cards_.back().rect;
            const double x = last.x + last.w + Gap;
            meterCard_ = {x, top, Margin + inner - x, RowHeight};
            cards_.push_back({"METERS", meterCard_});
        }
    }
}

// Two pairs of bars (inputs, wet output) with the dB scale between them.
Rect View::meterCell(std::size_t meter) const {
    // A pair is 11 + 4 + 11 = 26 units wide. Meters 0 and 1 are the left pair, 2 and 3 the right
    // one, with the even number of each drawn as L and the odd as R.
    constexpr double Bar = 11.0, Pair = 4.0;
    const Rect& c = meterCard_;
    const double top = c.y + 40.0, height = c.h - 62.0;
    const double middle = c.x + c.w / 2;
    const double inner = 18.0;  // from the middle to each pair, room for the scale's labels
    const double left = meter < 2 ? middle - inner - 2 * Bar - Pair : middle + inner;
    // Meter 1, for example, starts at middle - 18 - 26 + 15 = middle - 29 and ends at middle - 18,
    // where the space for the scale begins.
    return {left + static_cast<double>(meter % 2) * (Bar + Pair), top, Bar, height};
}

Rect View::meterRect(std::size_t meter) const { return toWindow(meterCell(meter)); }

// A reading can raise a bar at once but does not lower it; the fall is left to tick(), which
// starts from levelFrom and levelMs. The peak mark has its own start, as it may stand higher than
// the bar. A NaN or a meter number out of range is ignored.
void View::setMeter(std::size_t meter, float db, double nowMs) {
    if (meter >= MeterCount || std::isnan(db)) return;
    Meter& m = meters_[meter];
    // Lets the bars fall to the present moment first, so the reading is compared with where the
    // bar is now and not with where it was at the last call.
    tick(nowMs);
    const double v = std::clamp(static_cast<double>(db), MeterBottomDb, MeterTopDb);
    // An equal reading counts too: a steady signal then starts the fall afresh with every reading
    // and the bar stays up.
    if (v >= m.level) {
        m.level = m.levelFrom = v;
        m.levelMs = nowMs;
    }
    if (v >= m.hold) {
        m.hold = m.holdFrom = v;
        m.holdMs = nowMs;
    }
}

// Works out each position from the start of its fall instead of subtracting from the last one, so
// the speed does not depend on how often this is called. The result says whether anything moved
// far enough to be drawn again.
bool View::tick(double nowMs) {
    if (!hasMeters_) return false;
    bool moved = false;
    const double perMs = MeterFallDbPerSecond / 1000.0;
    for (Meter& m : meters_) {
        // If the rate were 20 dB per second, a level of -6 dB would stand at -16 dB half a second
        // later. The inner max() keeps a time earlier than the reading from raising the bar.
        const double level = std::max(MeterBottomDb, m.levelFrom - perMs * std::max(0.0, nowMs - m.levelMs));
        // Negative until the hold time has passed; after that the mark falls at the same rate as
        // the bar, counted from the end of the hold.
        const double held = nowMs - m.holdMs - MeterHoldMs;
        const double hold = std::max(MeterBottomDb, held > 0.0 ? m.holdFrom - perMs * held : m.holdFrom);
        // A tenth of a dB is under a pixel of the bar at any scale up to 4.
        moved |= std::fabs(level - m.level) >= 0.1 || std::fabs(hold - m.hold) >= 0.1 ||
                 (level == MeterBottomDb) != (m.level == MeterBottomDb) ||
                 (hold == MeterBottomDb) != (m.hold == MeterBottomDb);
        // Smaller changes are not stored, so they add up against the level last shown until they
        // reach a tenth of a dB. The bottom is stored exactly, so the comparison above reports the
        // arrival there once and then comes to rest.
        if (std::fabs(level - m.level) >= 0.1 || level == MeterBottomDb) m.level = level;
        if (std::fabs(hold - m.hold) >= 0.1 || hold == MeterBottomDb) m.hold = hold;
    }
    return moved;
}

void View::drawMeters(cairo_t* cr) {
    if (!hasMeters_) return;
    const Rect first = meterCell(0);
    // Linear in dB, with MeterTopDb on the upper edge of the bars and MeterBottomDb on the lower
    // one. The four cells share top and height, so the first one serves for all.
    const auto y = [&](double db) { return first.y + first.h * (MeterTopDb - db) / (MeterTopDb - MeterBottomDb); };
    const double middle = meterCard_.x + meterCard_.w / 2;
    font(cr, SmallSize);
    cairo_set_line_width(cr, 1.0);
    for (double db : {0.0, -12.0, -24.0, -36.0, -48.0, -60.0}) {
        const double ty = std::round(y(db)) + 0.5;
        set(cr, db == 0.0 ? GridStrong : Grid);
        cairo_move_to(cr, meterCell(1).x + meterCell(1).w + 1, ty);
        cairo_line_to(cr, meterCell(2).x - 1, ty);
        cairo_stroke(cr);
        set(cr, TextFaint);
        char label[8];
        std::snprintf(label, sizeof label, "%.0f", db);
        text(cr, label, middle, ty + 3.5, 0.5);
    }
    for (std::size_t i = 0; i < MeterCount; ++i) {
        const Rect r = meterCell(i);
        const Meter& m = meters_[i];
        set(cr, Field);
        cairo_rectangle(cr, r.x, r.y, r.w, r.h);
        cairo_fill(cr);
        if (m.level > MeterBottomDb) {
            // Green-blue up to 0 dBFS, warm above it.
            const double zero = y(0.0), top = y(m.level);
            set(cr, Accent);
            // y grows downwards, so the larger of top and zero is the lower line of the two. At
            // -12 dB the bar starts at its own top; above 0 dB it stops at the zero line and the
            // block below adds the rest in the other colour.
            cairo_rectangle(cr, r.x, std::max(top, zero), r.w, r.y + r.h - std::max(top, zero));
            cairo_fill(cr);
            if (top < zero) {
                set(cr, Damped);
                cairo_rectangle(cr, r.x, top, r.w, zero - top);
                cairo_fill(cr);
            }
        }
        if (m.hold > MeterBottomDb) {
            set(cr, m.hold > 0.0 ? Damped : Text);
            cairo_rectangle(cr, r.x, std::round(y(m.hold)) - 1.0, r.w, 2.0);
            cairo_fill(cr);
        }
        set(cr, TextDim);
        text(cr, i % 2 == 0 ? "L" : "R", r.cx(), r.y + r.h + 12, 0.5);
    }
    set(cr, TextFaint);
    const Rect in = meterCell(0), wet = meterCell(2);
    text(cr, "IN", in.x + in.w + 2.0, in.y - 5.0, 0.5);
    text(cr, "WET", wet.x + wet.w + 2.0, wet.y - 5.0, 0.5);
}

// Takes the smaller of the two ratios so the whole canvas fits, and centres what is left. A canvas
// of 1000 by 500 in a window of 1500 by 1000 gets scale 1.5, is 750 high and starts at y = 125.
// The lower limit of 1 keeps the scale above zero, since toCanvas() divides by it, and whole-pixel
// origins keep thin lines sharp.
void View::setSize(int width, int height) {
    width_ = std::max(width, 1);
    height_ = std::max(height, 1);
    scale_ = std::min(width_ / BaseWidth, height_ / baseHeight_);
    originX_ = std::floor((width_ - BaseWidth * scale_) / 2);
    originY_ = std::floor((height_ - baseHeight_ * scale_) / 2);
}

// The inverse of toWindow(). press(), motion() and scroll() call it first, so the hit tests below
// work in canvas units throughout. A point beside the canvas comes out negative or past its size
// and is not clamped.
void View::toCanvas(double x, double y, double& cx, double& cy) const {
    cx = (x - originX_) / scale_;
    cy = (y - originY_) / scale_;
}

Rect View::toWindow(const Rect& r) const {
    return {originX_ + r.x * scale_, originY_ + r.y * scale_, r.w * scale_, r.h * scale_};
}

// Takes a control index below count_; the classic voicing has no widget for the others.
Rect View::controlRect(std::size_t index) const { return toWindow(widgets_[widgetOf_[index]].cell); }

// Uses the same KnobDrop as drawKnob(), so the point stays on the drawn knob when the layout
// changes.
void View::knobCentre(std::size_t index, double& x, double& y) const {
    const Rect& c = widgets_[static_cast<std::size_t>(widgetOf_[index])].cell;
    x = originX_ + c.cx() * scale_;
    y = originY_ + (c.y + KnobDrop) * scale_;
}

// Takes a widget index, where optionRect() takes a control index. The centres lie 30 units down
// the cell and 21 apart: option 2 is centred at 72 and reaches from 61.5 to 82.5. Rows touch, so
// there is no dead strip between them.
Rect View::optionCell(std::size_t widget, std::size_t option) const {
    const Rect& c = widgets_[widget].cell;
    return {c.x + 4.0, c.y + 30.0 + OptionPitch * static_cast<double>(option) - OptionPitch / 2, c.w - 8.0,
            OptionPitch};
}

Rect View::optionRect(std::size_t index, std::size_t option) const {
    return toWindow(optionCell(static_cast<std::size_t>(widgetOf_[index]), option));
}

// The result is a position in widgets_, not a control index, or -1 beside all cells. focus_,
// hover_, drag_ and lastPress_ hold such positions, while handle_, hoverHandle_, pendingCorner_
// and pendingBand_ hold control indices. Convert with widgetOf_ or Widget::index before mixing the
// two.
int View::widgetAt(double x, double y) const {
    for (std::size_t w = 0; w < widgets_.size(); ++w) {
        if (widgets_[w].cell.contains(x, y)) return static_cast<int>(w);
    }
    return -1;
}

// Gives -1 for a press on the cell's label or below its last option, which press() then takes as a
// change of focus alone.
int View::optionAt(std::size_t widget, double x, double y) const {
    const ControlInfo& c = control(widgets_[widget].index);
    for (std::size_t o = 0; o < c.modeCount; ++o) {
        if (optionCell(widget, o).contains(x, y)) return static_cast<int>(o);
    }
    return -1;
}

// --- Values ------------------------------------------------------------------

void View::setValue(std::size_t index, float value) {
    if (index >= count_ || std::isnan(value)) return;
    // The control being dragged belongs to the pointer until it is let go; a value arriving in
    // between would pull it away from the hand.
    if (drag_ >= 0 && widgets_[static_cast<std::size_t>(drag_)].index == index) return;
    if (handle_ == static_cast<int>(index)) return;
    const auto v = static_cast<float>(constrain(control(index), value));
    if (v == values_[index]) return;
    values_[index] = v;
    modelDirty_ = true;
}

// Changes one value for the user and reports it. It sends no touch and takes no snapshot, so the
// caller has to have opened both. A value that constrains to the present one is not sent.
void View::apply(std::size_t index, double value) {
    // Narrowed to float before the comparison, since values_ holds floats: 0.1 as a double differs
    // from 0.1f and would look like a change each time.
    const auto v = static_cast<float>(constrain(control(index), value));
    if (v == values_[index]) return;
    values_[index] = v;
    modelDirty_ = true;
    sink_.edit(FirstControlPort + static_cast<std::uint32_t>(index), v);
}

// A complete change in one call, for clicks, keys, the wheel and typed values: snapshot, touch,
// edit, release. The snapshot has to come before the edit, and endChange() drops it if the value
// stayed the same. Drags spread the same steps over press(), motion() and release().
void View::gesture(std::size_t index, double value) {
    const auto port = FirstControlPort + static_cast<std::uint32_t>(index);
    beginChange();
    sink_.touch(port, true);
    apply(index, value);
    sink_.touch(port, false);
    endChange();
}

// --- Presets, slots and undo ------------------------------------------------------

namespace {

constexpr std::size_t UndoLimit = 64;
constexpr double ItemHeight = 24.0;

// The tolerance is relative above 1 and absolute below it: 0.05 around 500, but 0.0001 around 0.2.
// It lets values that differ by rounding alone count as equal.
bool sameValue(float a, float b) { return std::fabs(a - b) <= 1e-4f * std::max(1.0f, std::fabs(b)); }

}  // namespace

// Keeps all values and not just the one about to change, so undo() need not know what the change
// touched. It has to be called before the first write. With 64 snapshots held, the oldest makes
// room.
void View::beginChange() {
    if (undo_.size() == UndoLimit) undo_.erase(undo_.begin());
    undo_.push_back(values_);
}

// Drops the snapshot when the values are back where they were, so pressing a knob without moving
// it leaves no empty undo step.
void View::endChange() {
    if (!undo_.empty() && undo_.back() == values_) undo_.pop_back();
}

// Sends the controls that differ, each as a touch of its own. It takes no snapshot: undo() would
// otherwise add a step each time it removes one, and switchSlot() opens its own. Controls beyond
// count_ are left alone.
void View::restore(const Values& values) {
    for (std::size_t i = 0; i < count_; ++i) {
        if (values[i] == values_[i]) continue;
        const auto port = FirstControlPort + static_cast<std::uint32_t>(i);
        sink_.touch(port, true);
        apply(i, values[i]);
        sink_.touch(port, false);
    }
}

// Refused during a drag, because the newest snapshot then belongs to the drag and endChange() will
// still compare against it. The values given up here are not kept.
bool View::undo() {
    if (undo_.empty() || drag_ >= 0 || handle_ >= 0) return false;
    const Values before = undo_.back();
    undo_.pop_back();
    restore(before);
    return true;
}

// A preset picked by the user stays in use after its values are changed, which is what lets
// presetModified() say so. With none picked, the first preset whose ports all match is taken;
// controls it does not list play no part. The result is -1 if none matches.
int View::presetInUse() const {
    if (chosenPreset_ >= 0) return chosenPreset_;
    for (std::size_t p = 0; p < presets_.size(); ++p) {
        const Preset& preset = *presets_[p];
        bool all = true;
        for (std::size_t k = 0; k < preset.count && all; ++k) {
            all = sameValue(values_[indexOf(preset.ports[k].symbol)], preset.ports[k].value);
        }
        if (all) return static_cast<int>(p);
    }
    return -1;
}

bool View::presetModified() const {
    const int p = presetInUse();
    if (p < 0) return false;
    const Preset& preset = *presets_[static_cast<std::size_t>(p)];
    for (std::size_t k = 0; k < preset.count; ++k) {
        const std::size_t i = indexOf(preset.ports[k].symbol);
        // Compared with the constrained value, the one applyPreset() wrote. A preset value outside
        // its control's range would otherwise count as modified the moment it was applied.
        if (!sameValue(values_[i], static_cast<float>(constrain(control(i), preset.ports[k].value)))) return true;
    }
    return false;
}

// Controls the preset does not list keep their values. All ports share one snapshot, so a single
// undo takes the whole preset back.
void View::applyPreset(std::size_t item) {
    if (item >= presets_.size()) return;
    // Every port the preset sets is written, moved or not, so that the host
    // holds exactly the preset's values.
    const Preset& preset = *presets_[item];
    beginChange();
    for (std::size_t k = 0; k < preset.count; ++k) {
        const std::size_t i = indexOf(preset.ports[k].symbol);
        const auto port = FirstControlPort + static_cast<std::uint32_t>(i);
        const auto v = static_cast<float>(constrain(control(i), preset.ports[k].value));
        sink_.touch(port, true);
        // Written directly because apply() sends nothing for a value that did not change.
        values_[i] = v;
        sink_.edit(port, v);
        sink_.touch(port, false);
    }
    modelDirty_ = true;
    endChange();
    // Set even if no value moved, so the name follows the choice when two presets hold the same
    // values.
    chosenPreset_ = static_cast<int>(item);
    listOpen_ = false;
}

// Ignored for the slot already active, for numbers other than 0 and 1, which would index past the
// two slots, and during a drag, whose snapshot must stay the newest.
void View::switchSlot(int slot) {
    if (slot == slot_ || slot < 0 || slot > 1 || drag_ >= 0 || handle_ >= 0) return;
    // While a slot is active its settings live in values_ and its array entry is out of date, so
    // the entry is brought up to date on leaving.
    slots_[slot_] = values_;
    slotPreset_[slot_] = chosenPreset_;
    if (!slotSet_[slot]) {
        // A slot used for the first time starts as a copy of the other.
        slots_[slot] = values_;
        slotPreset_[slot] = chosenPreset_;
        slotSet_[slot] = true;
    }
    slot_ = slot;
    // The switch makes one undo step for the values; slot_ and the chosen preset are not part of a
    // snapshot. A slot that has just been copied has nothing to restore, and endChange() drops the
    // step again.
    beginChange();
    restore(slots_[slot]);
    endChange();
    chosenPreset_ = slotPreset_[slot];
}

// Copies from values_ and not from slots_[slot_], which is refreshed only when the slot is left.
// Marking the other slot as set keeps switchSlot() from filling it again.
void View::copySlot() {
    const int other = 1 - slot_;
    slots_[other] = values_;
    slotPreset_[other] = chosenPreset_;
    slotSet_[other] = true;
}

// Fixed places in the header, from 9 to 33 units down. press() offers the tools those presses that
// fall above 42, so a tool must not reach below that. The three preset cells touch at 444 and 656
// because drawTools() puts one frame around them.
Rect View::toolCell(Tool tool) const {
    constexpr double Top = 9.0, H = 24.0;
    switch (tool) {
        case Tool::PresetPrevious: return {420, Top, 24, H};
        case Tool::PresetName: return {444, Top, 212, H};
        case Tool::PresetNext: return {656, Top, 24, H};
        case Tool::SlotA: return {694, Top, 28, H};
        case Tool::SlotB: return {722, Top, 28, H};
        case Tool::Copy: return {756, Top, 62, H};
        case Tool::Undo: return {826, Top, 62, H};
    }
    return {};
}

Rect View::toolRect(Tool tool) const { return toWindow(toolCell(tool)); }

// The list is 24 units wider than the name on either side, from 420 to 680, which lines it up with
// the frame around name and arrows. Its first row starts at 9 + 24 + 4 = 37.
Rect View::itemCell(std::size_t item) const {
    const Rect name = toolCell(Tool::PresetName);
    return {name.x - 24, name.y + name.h + 4 + ItemHeight * static_cast<double>(item), name.w + 48, ItemHeight};
}

Rect View::presetItemRect(std::size_t item) const { return toWindow(itemCell(item)); }

// A press on the header's tools or the open preset list; true when it was one.
bool View::pressTool(double px, double py) {
    // An open list lies over the plots, so it takes the press wherever it falls and nothing
    // beneath it reacts.
    if (listOpen_) {
        listOpen_ = false;
        hoverItem_ = -1;
        for (std::size_t i = 0; i < presets_.size(); ++i) {
            if (itemCell(i).contains(px, py)) applyPreset(i);
        }
        return true;  // a press anywhere else only closes the list
    }
    const auto count = static_cast<int>(presets_.size());
    if (toolCell(Tool::PresetName).contains(px, py)) {
        listOpen_ = count > 0;
    } else if (toolCell(Tool::PresetPrevious).contains(px, py) && count > 0) {
        const int p = presetInUse();
        // Adding count before the remainder keeps it from going negative: with 5 presets, the one
        // before 0 is (0 + 4) % 5 = 4. With no preset in use, previous starts at the last and next
        // at the first.
        applyPreset(static_cast<std::size_t>(p < 0 ? count - 1 : (p + count - 1) % count));
    } else if (toolCell(Tool::PresetNext).contains(px, py) && count > 0) {
        const int p = presetInUse();
        applyPreset(static_cast<std::size_t>(p < 0 ? 0 : (p + 1) % count));
    } else if (toolCell(Tool::SlotA).contains(px, py)) {
        switchSlot(0);
    } else if (toolCell(Tool::SlotB).contains(px, py)) {
        switchSlot(1);
    } else if (toolCell(Tool::Copy).contains(px, py)) {
        copySlot();
    } else if (toolCell(Tool::Undo).contains(px, py)) {
        undo();
    } else {
        // Not a tool: press() goes on to the handles and widgets.
        return false;
    }
    return true;
}

// Moves a mode control by whole options and the others by a share of their travel, so a step
// covers the same angle of the knob anywhere in its range. Steps past an end are caught by
// constrain() in apply().
void View::step(std::size_t index, double normalDelta, int modeDelta) {
    const ControlInfo& c = control(index);
    if (c.scale == Scale::Mode) {
        gesture(index, static_cast<double>(values_[index]) + modeDelta);
    } else {
        gesture(index, fromNormal(c, toNormal(c, values_[index]) + normalDelta));
    }
}

// Feeding the model is costly, as the Wide network renders its impulse response twice for each set
// of values. Doing it on demand lets several changes between two drawings cost one pass. Whatever
// reads the model or the curve has to call this first.
void View::refreshModel() {
    if (!modelDirty_) return;
    modelDirty_ = false;
    model_.set(values_.data());
    // Keeps the curve below half the sample rate: at 32 kHz it ends at 15680 Hz, at 44.1 kHz the
    // limit of 20 kHz applies.
    const double top = std::min(20000.0, model_.sampleRateHz() * 0.49);
    curveHz_.resize(CurvePoints);
    curveSeconds_.resize(CurvePoints);
    for (std::size_t i = 0; i < CurvePoints; ++i) {
        // Equal ratios between neighbours give equal distances on the logarithmic axis. The first
        // point is 20 Hz and the last is top; for a top of 20 kHz, halfway lies near 632 Hz.
        const double f = CurveLowHz * std::pow(top / CurveLowHz, static_cast<double>(i) / (CurvePoints - 1));
        curveHz_[i] = f;
        curveSeconds_[i] = model_.decayAt(f);
    }
}

// --- Pointer and keys ----------------------------------------------------------

bool View::press(double x, double y, int button, unsigned modifiers, std::uint64_t timeMs) {
    double px, py;
    toCanvas(x, y, px, py);
    // X11 reports the wheel as buttons 4 (up) and 5 (down).
    if (button == 4 || button == 5) return scroll(x, y, button == 4 ? 1 : -1, modifiers);
    if (button != 1) return false;
    if (listOpen_ || py < 42.0) {
        // Text still being typed is taken over before a preset or slot acts, since commitEdit()
        // needs the focus that is cleared below.
        if (editing_) commitEdit();
        if (pressTool(px, py)) {
            focus_ = -1;
            lastPress_ = -1;
            return true;
        }
    }
    if (const int h = handleAt(px, py); h >= 0) {
        if (editing_) commitEdit();
        lastPress_ = -1;
        // A corner and a band's handle on one spot (the low cut at the
        // plot's end): the first move picks, sideways the corner, up or
        // down the band.
        const int corner = handleAt(px, py, 0), band = handleAt(px, py, 1);
        handleX_ = px;
        handleY_ = py;
        // Nothing is touched or recorded yet, so letting go without a move leaves nothing to
        // close.
        if (corner >= 0 && band >= 0) {
            pendingCorner_ = corner;
            pendingBand_ = band;
            return true;
        }
        takeHandle(h);
        return true;
    }
    const int w = widgetAt(px, py);
    bool redraw = false;
    // A press elsewhere takes the typed text over, and it must do so while focus_ still names the
    // edited control. A press on the same control discards the text further down.
    if (editing_ && w != focus_) redraw |= commitEdit();
    if (w < 0) {
        redraw |= focus_ >= 0;
        focus_ = -1;
        lastPress_ = -1;
        return redraw;
    }
    const std::size_t index = widgets_[static_cast<std::size_t>(w)].index;
    const ControlInfo& c = control(index);
    // A double-click needs the same widget, within the time limit and less than 5 units away both
    // ways. lastPress_ is -1 after any press that went elsewhere, which rules out a match.
    const bool twice = w == lastPress_ && timeMs - lastPressMs_ <= DoubleClickMs && std::fabs(px - lastPressX_) < 5.0 &&
                       std::fabs(py - lastPressY_) < 5.0;
    lastPress_ = twice ? -1 : w;  // a third click starts over
    lastPressMs_ = timeMs;
    lastPressX_ = px;
    lastPressY_ = py;
    focus_ = w;
    if (editing_) {
        editing_ = false;
        editText_.clear();
    }
    // Option lists act on the press itself and start no drag. A press on the label just moves the
    // focus.
    if (listed(c)) {
        const int option = optionAt(static_cast<std::size_t>(w), px, py);
        if (option >= 0) gesture(index, option);
        return true;
    }
    // The first click opened and closed a drag without a move, so it left no undo step and the
    // reset is the single one.
    if (twice) {
        gesture(index, c.defaultValue);
        return true;
    }
    // motion() reckons from the values kept here. The snapshot and the touch stay open until
    // release(), and undo(), scroll(), key() and switchSlot() refuse to act in the meantime.
    drag_ = w;
    dragY_ = py;
    dragNormal_ = toNormal(c, values_[index]);
    dragFine_ = (modifiers & ShiftKey) != 0;
    beginChange();
    sink_.touch(FirstControlPort + static_cast<std::uint32_t>(index), true);
    return true;
}

// Returns true when something visible changed. At most one mode applies at a time, tested in this
// order: open list, undecided handle, handle drag, plain hovering, knob drag.
bool View::motion(double x, double y, unsigned modifiers) {
    double px, py;
    toCanvas(x, y, px, py);
    if (listOpen_) {
        int item = -1;
        for (std::size_t i = 0; i < presets_.size(); ++i) {
            if (itemCell(i).contains(px, py)) item = static_cast<int>(i);
        }
        if (item == hoverItem_) return false;
        hoverItem_ = item;
        return true;
    }
    if (pendingCorner_ >= 0) {
        const double dx = px - handleX_, dy = py - handleY_;
        if (std::fabs(dx) < 4.0 && std::fabs(dy) < 4.0) return false;
        // The larger direction wins and a tie goes to the corner. takeHandle() sets handle_, so
        // the block below applies this very movement, counted from the press because handleX_ and
        // handleY_ are kept.
        takeHandle(std::fabs(dy) > std::fabs(dx) ? pendingBand_ : pendingCorner_);
    }
    if (handle_ >= 0) {
        const auto index = static_cast<std::size_t>(handle_);
        if (handleVertical(index)) {
            // Up and down from where it was taken, as a knob's travel (the
            // time axis rescales as the curve moves, so no absolute height).
            const ControlInfo& c = control(index);
            apply(index, fromNormal(c, handleNormal_ + (handleY_ - py) / DragTravel));
        } else {
            // Sideways only: the frequency under the pointer, within the plot.
            apply(index, decayAxes().hz(px));
        }
        return true;
    }
    if (drag_ < 0) {
        // A handle takes precedence over a widget, as it does in press(), so what lights up is
        // what a press would take.
        const int h = handleAt(px, py);
        const int w = h >= 0 ? -1 : widgetAt(px, py);
        if (w == hover_ && h == hoverHandle_) return false;
        hover_ = w;
        hoverHandle_ = h;
        return true;
    }
    const std::size_t index = widgets_[static_cast<std::size_t>(drag_)].index;
    const ControlInfo& c = control(index);
    const bool fine = (modifiers & ShiftKey) != 0;
    if (fine != dragFine_) {
        // Shift pressed or let go mid-drag: carry on from here at the new rate.
        dragFine_ = fine;
        dragY_ = py;
        dragNormal_ = toNormal(c, values_[index]);
    }
    // A press that became a drag is not the first half of a double-click.
    if (std::fabs(px - lastPressX_) >= 5.0 || std::fabs(py - lastPressY_) >= 5.0) lastPress_ = -1;
    // A longer travel means a smaller change for the same movement. scroll() and key() reach the
    // same effect by dividing their step by FineFactor.
    const double travel = DragTravel * (fine ? FineFactor : 1.0);
    // Reckoned from the start of the drag and not from the last value, so small movements are not
    // lost when the value is constrained. Upwards is a smaller y, hence the order of the
    // difference. Past an end, the pointer has to come back the same distance before the value
    // moves again.
    apply(index, fromNormal(c, dragNormal_ + (dragY_ - py) / travel));
    return true;
}

// Closes what press() or takeHandle() opened, wherever the pointer is by then, so the position is
// not used. The touch ends first, then the snapshot is kept or dropped.
bool View::release(double, double, int button, unsigned) {
    if (button == 1 && pendingCorner_ >= 0) {
        pendingCorner_ = pendingBand_ = -1;  // pressed and let go without a move: no change
        return false;
    }
    if (button == 1 && handle_ >= 0) {
        sink_.touch(FirstControlPort + static_cast<std::uint32_t>(handle_), false);
        handle_ = -1;
        endChange();
        return true;
    }
    if (button != 1 || drag_ < 0) return false;
    const std::size_t index = widgets_[static_cast<std::size_t>(drag_)].index;
    drag_ = -1;
    sink_.touch(FirstControlPort + static_cast<std::uint32_t>(index), false);
    endChange();
    return true;
}

bool View::scroll(double x, double y, int notches, unsigned modifiers) {
    double px, py;
    toCanvas(x, y, px, py);
    const int w = widgetAt(px, py);
    if (w < 0 || drag_ >= 0 || handle_ >= 0 || notches == 0) return false;
    const double amount = ScrollStep * ((modifiers & ShiftKey) != 0 ? 1.0 / FineFactor : 1.0);
    // Several notches in one event add up for a knob, while a mode control moves by one option
    // however many there were.
    step(widgets_[static_cast<std::size_t>(w)].index, amount * notches, notches > 0 ? 1 : -1);
    return true;
}

// Clears the highlights and leaves a drag running, since a knob may be dragged with the pointer
// outside the window.
bool View::leave() {
    if (hover_ < 0 && hoverHandle_ < 0) return false;
    hover_ = -1;
    hoverHandle_ = -1;
    return true;
}

// The text starts with the character that opened the field, or empty after Enter, so typing
// replaces the old value instead of extending it.
void View::beginEdit(std::size_t widget, const std::string& textSoFar) {
    focus_ = static_cast<int>(widget);
    editing_ = true;
    editText_ = textSoFar;
}

// Text that does not parse changes nothing and is dropped, and v is read only if parseValue() has
// set it. The result is true whenever a field was open, as its closing has to be drawn.
bool View::commitEdit() {
    if (!editing_ || focus_ < 0) return false;
    editing_ = false;
    const std::size_t index = widgets_[static_cast<std::size_t>(focus_)].index;
    double v;
    if (parseValue(control(index), editText_, v)) gesture(index, v);
    editText_.clear();
    return true;
}

// Returns true if the key was used, so that the caller can pass the others on. Apart from undo and
// closing the list, keys need a focused widget and no drag in progress.
bool View::key(Key k, std::uint32_t codepoint, unsigned modifiers) {
    // Ctrl+Z (X11 gives the control character for it) undoes, wherever the focus is.
    if (k == Key::Character && (modifiers & ControlKey) != 0 && (codepoint == 'z' || codepoint == 0x1a) && !editing_) {
        return undo();
    }
    if (k == Key::Escape && listOpen_) {
        listOpen_ = false;
        hoverItem_ = -1;
        return true;
    }
    if (focus_ < 0 || drag_ >= 0 || handle_ >= 0) return false;
    const auto widget = static_cast<std::size_t>(focus_);
    const std::size_t index = widgets_[widget].index;
    const double fine = (modifiers & ShiftKey) != 0 ? 1.0 / FineFactor : 1.0;
    if (editing_) {
        switch (k) {
            case Key::Character:
                // The field takes printable ASCII up to 24 characters; other characters are
                // swallowed without effect.
                if (codepoint >= 0x20 && codepoint < 0x7f && editText_.size() < 24) {
                    editText_.push_back(static_cast<char>(codepoint));
                }
                return true;
            case Key::Backspace:
                if (!editText_.empty()) editText_.pop_back();
                return true;
            case Key::Enter: return commitEdit();
            case Key::Escape:
                editing_ = false;
                editText_.clear();
                return true;
            case Key::Tab:
            case Key::BackTab: commitEdit(); break;  // and move on
            default: return true;                    // the field keeps the keys while it is open
        }
    }
    switch (k) {
        case Key::Character:
            // Typing a number opens the field with that character already in it. Mode controls
            // accept a letter as well.
            if ((codepoint >= '0' && codepoint <= '9') || codepoint == '-' || codepoint == '.' ||
                (control(index).scale == Scale::Mode && std::isalpha(static_cast<int>(codepoint)))) {
                beginEdit(widget, std::string(1, static_cast<char>(codepoint)));
                return true;
            }
            return false;
        case Key::Enter: beginEdit(widget, ""); return true;
        case Key::Up:
        case Key::Right: step(index, ScrollStep * fine, 1); return true;
        case Key::Down:
        case Key::Left: step(index, -ScrollStep * fine, -1); return true;
        // A tenth of the travel, with or without Shift; a mode control moves by one option.
        case Key::PageUp: step(index, 0.1, 1); return true;
        case Key::PageDown: step(index, -0.1, -1); return true;
        case Key::Home: gesture(index, control(index).minimum); return true;
        case Key::End: gesture(index, control(index).maximum); return true;
        case Key::Delete: gesture(index, control(index).defaultValue); return true;
        // The order is that of widgets_, row by row and left to right, and it wraps at both ends.
        // The backward step adds the size before taking one away, as an unsigned 0 - 1 would wrap:
        // from 0 of 17 it gives 16.
        case Key::Tab: focus_ = static_cast<int>((widget + 1) % widgets_.size()); return true;
        case Key::BackTab: focus_ = static_cast<int>((widget + widgets_.size() - 1) % widgets_.size()); return true;
        case Key::Escape: focus_ = -1; return true;
        default: return false;
    }
}

// --- Drawing -------------------------------------------------------------------

void View::draw(cairo_t* cr) {
    refreshModel();
    cairo_save(cr);
    set(cr, Background);
    cairo_paint(cr);
    // The shift comes before the scale, so the origin counts in window pixels just as in
    // toWindow(). The other way round it would be scaled too, and presses would miss what is
    // drawn.
    cairo_translate(cr, originX_, originY_);
    cairo_scale(cr, scale_, scale_);
    drawHeader(cr);
    for (const Card& card : cards_) drawCard(cr, card);
    for (const Widget& w : widgets_) {
        if (listed(control(w.index))) {
            drawModes(cr, w);
        } else {
            drawKnob(cr, w);
        }
    }
    drawDecayPlot(cr, decayPlot_);
    if (model_.network() == RoomModel::Network::Wide) {
        drawEnvelopePlot(cr, echoPlot_);
    } else {
        drawEchoPlot(cr, echoPlot_);
    }
    drawMeters(cr);
    drawPresetList(cr);
    drawTooltip(cr);
    cairo_restore(cr);
}

void View::drawHeader(cairo_t* cr) {
    set(cr, Header);
    cairo_rectangle(cr, 0, 0, BaseWidth, 42);
    cairo_fill(cr);
    set(cr, PanelEdge);
    cairo_rectangle(cr, 0, 42, BaseWidth, 1);
    cairo_fill(cr);
    // A small mark: four lines fanning out, the network's taps.
    for (int i = 0; i < 4; ++i) {
        const double h = 8.0 + 4.0 * i;
        set(cr, i == 3 ? Accent : TextDim, i == 3 ? 1.0 : 0.55 + 0.12 * i);
        // Heights of 8, 12, 16 and 20 units standing on a common baseline at 29.
        roundedRect(cr, {16.0 + 6.0 * i, 29.0 - h, 3.5, h}, 1.5);
        cairo_fill(cr);
    }
    set(cr, Text);
    font(cr, TitleSize, true);
    const bool wide = model_.network() == RoomModel::Network::Wide;
    spaced(cr, wide ? "TESSARON WIDE" : "TESSARON", 48, 28, 2.6);
    set(cr, TextDim);
    font(cr, LabelSize);
    text(cr, wide ? "open voicing" : "classic voicing", wide ? 250 : 186, 27.5);
    char rate[48];
    std::snprintf(rate, sizeof rate, "%g kHz", model_.sampleRateHz() / 1000.0);
    set(cr, TextFaint);
    font(cr, SmallSize + 0.5);
    text(cr, rate, BaseWidth - 16, 25, 1.0);
    drawTools(cr);
}

void View::drawCard(cairo_t* cr, const Card& card) {
    roundedRect(cr, card.rect, 7);
    set(cr, Panel);
    // Keeps the path for the outline below; a plain fill would clear it and the stroke would draw
    // nothing.
    cairo_fill_preserve(cr);
    set(cr, PanelEdge);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    set(cr, TextFaint);
    font(cr, HeadingSize, true);
    spaced(cr, card.title, card.rect.x + 12, card.rect.y + 19, 1.6);
}

void View::drawKnob(cairo_t* cr, const Widget& w) {
    const ControlInfo& c = control(w.index);
    const int self = widgetOf_[w.index];
    const bool hot = self == hover_ || self == drag_;
    const double cx = w.cell.cx(), cy = w.cell.y + KnobDrop;
    const double n = toNormal(c, values_[w.index]);
    // The coloured arc starts at the middle of the travel for a bipolar control and at the left
    // end for the others.
    const double from = c.bipolar ? 0.5 : 0.0;

    if (self == focus_) {
        roundedRect(cr, {w.cell.x + 3, w.cell.y - 2, w.cell.w - 6, w.cell.h}, 6);
        set(cr, Accent, 0.07);
        cairo_fill(cr);
    }
    set(cr, hot ? Text : TextDim);
    font(cr, LabelSize);
    text(cr, c.label, cx, w.cell.y + 12.0, 0.5);

    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 3.6);
    set(cr, Track);
    cairo_arc(cr, cx, cy, KnobRadius, ArcStart, ArcStart + ArcSweep);
    cairo_stroke(cr);
    // cairo_arc runs towards larger angles and would go the long way round if the end came first,
    // so the two are sorted. A bipolar knob at 0.25 is drawn from 1.125 pi to 1.5 pi.
    const double a0 = ArcStart + ArcSweep * std::min(from, n);
    const double a1 = ArcStart + ArcSweep * std::max(from, n);
    // An empty arc could still leave a dot, because the line has round caps.
    if (a1 - a0 > 1e-3) {
        set(cr, Accent, hot ? 1.0 : 0.9);
        cairo_arc(cr, cx, cy, KnobRadius, a0, a1);
        cairo_stroke(cr);
    }
    cairo_pattern_t* body = cairo_pattern_create_linear(cx, cy - 15, cx, cy + 15);
    cairo_pattern_add_color_stop_rgb(body, 0, KnobTop.r, KnobTop.g, KnobTop.b);
    cairo_pattern_add_color_stop_rgb(body, 1, KnobBottom.r, KnobBottom.g, KnobBottom.b);
    cairo_arc(cr, cx, cy, KnobRadius - 6.5, 0, 2 * Pi);
    cairo_set_source(cr, body);
    cairo_fill_preserve(cr);
    // Gives up the reference from the create call; the context holds its own for as long as the
    // pattern is its source.
    cairo_pattern_destroy(body);
    set(cr, PanelEdge, 1.0);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    const double angle = ArcStart + ArcSweep * n;
    set(cr, Text);
    cairo_set_line_width(cr, 2.2);
    // The pointer runs from 4.5 to 12.5 units out, inside the body's radius of 21 - 6.5 = 14.5, at
    // the angle where the coloured arc ends or, below the middle of a bipolar knob, begins.
    cairo_move_to(cr, cx + 4.5 * std::cos(angle), cy + 4.5 * std::sin(angle));
    cairo_line_to(cr, cx + 12.5 * std::cos(angle), cy + 12.5 * std::sin(angle));
    cairo_stroke(cr);

    const double baseline = cy + KnobRadius + 21.0;
    if (editing_ && self == focus_) {
        const Rect field{cx - 38, baseline - 14, 76, 19};
        roundedRect(cr, field, 4);
        set(cr, Field);
        cairo_fill_preserve(cr);
        set(cr, Accent);
        cairo_set_line_width(cr, 1.2);
        cairo_stroke(cr);
        font(cr, ValueSize);
        set(cr, Text);
        const double tw = textWidth(cr, editText_);
        text(cr, editText_, cx, baseline, 0.5);
        // The caret. The text is centred on cx, so its right end lies half its width further on.
        cairo_rectangle(cr, cx + tw / 2 + 1.5, baseline - 11, 1.2, 13);
        set(cr, Accent);
        cairo_fill(cr);
        // The field stands in place of the formatted value, which would otherwise be drawn over
        // it.
        return;
    }
    font(cr, ValueSize);
    set(cr, Text);
    text(cr, formatValue(c, values_[w.index]), cx, baseline, 0.5);
}

void View::drawModes(cairo_t* cr, const Widget& w) {
    const ControlInfo& c = control(w.index);
    const int self = widgetOf_[w.index];
    const bool hot = self == hover_;
    if (self == focus_) {
        roundedRect(cr, {w.cell.x + 3, w.cell.y - 2, w.cell.w - 6, w.cell.h}, 6);
        set(cr, Accent, 0.07);
        cairo_fill(cr);
    }
    set(cr, hot ? Text : TextDim);
    font(cr, LabelSize);
    text(cr, c.label, w.cell.x + 12, w.cell.y + 12.0);
    // Constrained before the cast, since a negative value would turn into a huge index.
    const auto selected = static_cast<std::size_t>(constrain(c, values_[w.index]));
    for (std::size_t o = 0; o < c.modeCount; ++o) {
        // The same cell optionAt() tests, so a press meets the row the user sees.
        const Rect row = optionCell(static_cast<std::size_t>(self), o);
        const double y = row.cy();
        const double dot = row.x + 14;
        const bool on = o == selected;
        cairo_arc(cr, dot, y, 5.5, 0, 2 * Pi);
        set(cr, on ? Accent : Track);
        cairo_set_line_width(cr, 1.6);
        cairo_stroke(cr);
        if (on) {
            cairo_arc(cr, dot, y, 2.8, 0, 2 * Pi);
            set(cr, Accent);
            cairo_fill(cr);
        }
        set(cr, on ? Text : TextDim);
        font(cr, LabelSize);
        text(cr, c.modes[o], dot + 12, y + 4.0);
    }
}

// Logarithmic from 20 Hz at the left edge to topHz at the right. With a top of 20 kHz, 200 Hz lies
// a third of the way across. The frequency has to be above zero.
double View::Axes::x(double hz) const {
    return area.x + area.w * std::log(hz / CurveLowHz) / std::log(topHz / CurveLowHz);
}
// Zero sits on the lower edge and topSeconds on the upper one. Larger values would leave the plot,
// which decayAxes() prevents by choosing the top from the curve.
double View::Axes::y(double seconds) const { return area.y + area.h * (1.0 - seconds / topSeconds); }
// The inverse of x(), clamped so that a handle dragged past the plot stops at 20 Hz or topHz.
double View::Axes::hz(double px) const {
    return CurveLowHz * std::pow(topHz / CurveLowHz, std::clamp((px - area.x) / area.w, 0.0, 1.0));
}

// Reads the stored curve, so refreshModel() must have run since the last change. Drawing and hit
// testing both take their axes from here, which keeps the handles under the pointer.
View::Axes View::decayAxes() const {
    const Rect& r = decayPlot_;
    Axes axes;
    axes.area = {r.x + 46, r.y + 34, r.w - 64, r.h - 80};
    axes.topHz = curveHz_.empty() ? 20000.0 : curveHz_.back();
    // The time axis follows the current settings.
    double highest = model_.decaySeconds();
    for (double s : curveSeconds_) highest = std::max(highest, s);
    // Leaves 8 % of room above the highest point. For 2.5 s that is 2.7 s; a fifth of it, 0.54,
    // rounds up to a step of 1 s, and the axis ends at 3 s.
    axes.stepSeconds = niceStep(highest * 1.08, 5);
    axes.topSeconds = std::ceil(highest * 1.08 / axes.stepSeconds) * axes.stepSeconds;
    return axes;
}

namespace {

// The controls with a handle on the decay picture, and how each is named
// there; a vertical one sets a band's decay and sits within the band.
struct HandleRow {
    const char* symbol;
    const char* name;
    const theme::Colour* colour;
    bool vertical;
};
const HandleRow HandleRows[] = {{"lowCut", "low cut", &LowCut, false},
                                {"damping", "damping", &Damped, false},
                                {"bassMult", "bass decay", &LowCut, true},
                                {"trebleMult", "treble decay", &Damped, true}};
constexpr double HandleRadius = 6.0;
constexpr double HandleReach = 10.0;  // canvas units around the centre that take a press

}  // namespace

// Where a handle sits on the curve, canvas units; false for a control the
// voicing does not have.
bool View::handleAt(std::size_t row, double& x, double& y) {
    const HandleRow& h = HandleRows[row];
    const std::size_t i = indexOf(h.symbol);
    // The classic voicing has no band multipliers, so their rows end here.
    if (i >= count_) return false;
    // A pointer event may arrive before the next drawing, and the handle has to be found on the
    // curve as it now is.
    refreshModel();
    const Axes axes = decayAxes();
    double hz;
    if (!h.vertical) {
        hz = static_cast<double>(values_[i]);
    } else if (i == indexOf("bassMult")) {
        // The geometric mean is the midpoint on a logarithmic axis: with the low cut at 80 Hz the
        // handle sits at sqrt(20 * 80) = 40 Hz. With the low cut at 20 Hz both handles meet at the
        // plot's edge, the case press() leaves undecided.
        hz = std::sqrt(CurveLowHz * static_cast<double>(values_[indexOf("lowCut")]));
    } else {
        hz = std::sqrt(axes.topHz * static_cast<double>(values_[indexOf("damping")]));
    }
    // A corner outside the plotted range keeps its handle at the edge, where it can still be
    // taken.
    hz = std::clamp(hz, CurveLowHz, axes.topHz);
    x = axes.x(hz);
    y = axes.y(model_.decayAt(hz));
    return true;
}

// Takes a control index and gives window pixels, unlike handleAt(), which takes a row and gives
// canvas units. It is false for a control without a handle.
bool View::handleCentre(std::size_t index, double& x, double& y) {
    for (std::size_t row = 0; row < std::size(HandleRows); ++row) {
        if (indexOf(HandleRows[row].symbol) != index || !handleAt(row, x, y)) continue;
        x = originX_ + x * scale_;
        y = originY_ + y * scale_;
        return true;
    }
    return false;
}

// Starts a handle's drag with the same opening steps as a knob's in press(), closed by release().
// The focus moves to the matching knob, so the keys carry on with that control afterwards.
void View::takeHandle(int index) {
    pendingCorner_ = pendingBand_ = -1;
    const auto i = static_cast<std::size_t>(index);
    focus_ = widgetOf_[i];
    handle_ = index;
    handleNormal_ = toNormal(control(i), values_[i]);
    beginChange();
    sink_.touch(FirstControlPort + static_cast<std::uint32_t>(index), true);
}

// Finds the nearest handle within reach and returns its control index, or -1. vertical narrows the
// search: 0 to the corners, 1 to the bands, and a negative value to neither.
int View::handleAt(double px, double py, int vertical) {
    int best = -1;
    double nearest = HandleReach;
    for (std::size_t row = 0; row < std::size(HandleRows); ++row) {
        double x = 0.0, y = 0.0;
        if (vertical >= 0 && HandleRows[row].vertical != (vertical == 1)) continue;
        if (!handleAt(row, x, y)) continue;
        const double d = std::hypot(px - x, py - y);
        // On equal distance the later row wins, which is also the one drawHandles() paints on top.
        if (d <= nearest) {
            nearest = d;
            best = static_cast<int>(indexOf(HandleRows[row].symbol));
        }
    }
    return best;
}

bool View::handleVertical(std::size_t index) {
    for (const HandleRow& row : HandleRows) {
        if (indexOf(row.symbol) == index) return row.vertical;
    }
    return false;
}

void View::drawHandles(cairo_t* cr, const Axes& axes) {
    for (std::size_t r = 0; r < std::size(HandleRows); ++r) {
        const HandleRow& row = HandleRows[r];
        const std::size_t i = indexOf(row.symbol);
        double x = 0.0, y = 0.0;
        if (!handleAt(r, x, y)) continue;
        const bool hot = handle_ == static_cast<int>(i) || hoverHandle_ == static_cast<int>(i);
        const double radius = HandleRadius + (hot ? 1.5 : 0.0);
        if (row.vertical) {
            // A diamond: it moves up and down, where the round corners move sideways.
            cairo_move_to(cr, x, y - radius * 1.25);
            cairo_line_to(cr, x + radius, y);
            cairo_line_to(cr, x, y + radius * 1.25);
            cairo_line_to(cr, x - radius, y);
            cairo_close_path(cr);
        } else {
            cairo_arc(cr, x, y, radius, 0, 2 * Pi);
        }
        set(cr, *row.colour);
        cairo_fill_preserve(cr);
        set(cr, hot ? Text : Panel);
        cairo_set_line_width(cr, hot ? 2.0 : 1.6);
        cairo_stroke(cr);
        // One handle can be dragged at a time, so at most one gets the box with its value.
        if (handle_ != static_cast<int>(i)) continue;
        // The value while it is dragged, in a box above the handle.
        const std::string label = std::string(row.name) + "  " + formatValue(control(i), values_[i]);
        font(cr, ValueSize, true);
        const double w = textWidth(cr, label) + 16;
        // The box stays inside the plot on all sides but the bottom, even when the handle is in a
        // corner. std::clamp needs its limits in order, so the label must remain narrower than the
        // plot.
        const Rect box{std::clamp(x - w / 2, axes.area.x, axes.area.x + axes.area.w - w), std::max(y - 38, axes.area.y),
                       w, 22};
        roundedRect(cr, box, 5);
        set(cr, Field, 0.95);
        cairo_fill_preserve(cr);
        set(cr, *row.colour);
        cairo_set_line_width(cr, 1.2);
        cairo_stroke(cr);
        set(cr, Text);
        text(cr, label, box.x + 8, box.y + 15.5);
    }
}

void View::drawDecayPlot(cairo_t* cr, const Rect& r) {
    drawCard(cr, {"DECAY TIME OVER FREQUENCY", r});
    const Axes axes = decayAxes();
    const Rect& a = axes.area;
    const double topHz = axes.topHz, yTop = axes.topSeconds;
    const double yStep = axes.stepSeconds;
    auto fx = [&](double hz) { return axes.x(hz); };
    auto fy = [&](double s) { return axes.y(s); };

    // Grid: decades strong, 2 and 5 faint.
    cairo_set_line_width(cr, 1.0);
    font(cr, SmallSize);
    for (double decade = 10.0; decade <= 10000.0; decade *= 10.0) {
        for (double m : {1.0, 2.0, 5.0}) {
            const double hz = decade * m;
            // The allowance is for a topHz that rounding in pow() leaves slightly low, so that the
            // line at the right edge is still drawn.
            if (hz < CurveLowHz || hz > topHz * 1.0001) continue;
            // True for a line less than an octave from the right end. On an axis that ends at
            // 15680 Hz the 10 kHz line goes unlabelled, which leaves room for the unit.
            const bool last = hz * 2.0 > topHz;  // labelled with the unit below
            const double x = std::round(fx(hz)) + 0.5;
            set(cr, m == 1.0 ? GridStrong : Grid);
            cairo_move_to(cr, x, a.y);
            cairo_line_to(cr, x, a.y + a.h);
            cairo_stroke(cr);
            if (last) continue;
            set(cr, TextFaint);
            text(cr, hzLabel(hz), x, a.y + a.h + 14, 0.5);
        }
    }
    set(cr, TextFaint);
    text(cr, topHz >= 19999.0 ? "20k Hz" : "Hz", a.x + a.w, a.y + a.h + 14, 0.8);
    for (double s = 0.0; s <= yTop + 1e-9; s += yStep) {
        const double y = std::round(fy(s)) + 0.5;
        set(cr, s == 0.0 ? GridStrong : Grid);
        cairo_move_to(cr, a.x, y);
        cairo_line_to(cr, a.x + a.w, y);
        cairo_stroke(cr);
        set(cr, TextFaint);
        text(cr, number(s, yStep) + " s", a.x - 6, y + 3.5, 1.0);
    }

    // Damping and low cut where they sit.
    auto marker = [&](double hz, const char* name, const theme::Colour& colour) {
        // A frequency off the plot gets no marker, while its handle is held at the edge.
        if (hz < CurveLowHz || hz > topHz) return;
        const double x = std::round(fx(hz)) + 0.5;
        const double dash[] = {3.0, 3.0};
        cairo_set_dash(cr, dash, 2, 0);
        set(cr, colour, 0.55);
        cairo_move_to(cr, x, a.y + 14);
        cairo_line_to(cr, x, a.y + a.h);
        cairo_stroke(cr);
        // The dash pattern stays on the context, so without this the lines drawn later would be
        // broken too.
        cairo_set_dash(cr, nullptr, 0, 0);
        set(cr, colour, 0.9);
        font(cr, SmallSize);
        // Within 60 units of the right edge the name moves to the left of its line, so that it
        // does not run out of the plot.
        const bool right = x < a.x + a.w - 60;
        text(cr, name, right ? x + 4 : x - 4, a.y + 10, right ? 0.0 : 1.0);
    };
    marker(values_[indexOf("lowCut")], "low cut", LowCut);
    marker(values_[indexOf("damping")], "damping", Damped);

    // The decay control itself, which every undamped line follows.
    {
        const double y = std::round(fy(model_.decaySeconds())) + 0.5;
        const double dash[] = {5.0, 4.0};
        cairo_set_dash(cr, dash, 2, 0);
        set(cr, TextDim, 0.6);
        cairo_move_to(cr, a.x, y);
        cairo_line_to(cr, a.x + a.w, y);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
    }

    // The curve, filled down to zero.
    if (!curveHz_.empty()) {
        // Starts and ends on the zero line, so that closing the path encloses the area under the
        // curve.
        cairo_move_to(cr, fx(curveHz_[0]), fy(0));
        for (std::size_t i = 0; i < curveHz_.size(); ++i) cairo_line_to(cr, fx(curveHz_[i]), fy(curveSeconds_[i]));
        cairo_line_to(cr, fx(curveHz_.back()), fy(0));
        cairo_close_path(cr);
        // The gradient spans the plot's height and not the curve's, so the same height keeps the
        // same tint when the settings change.
        cairo_pattern_t* fill = cairo_pattern_create_linear(0, a.y, 0, a.y + a.h);
        cairo_pattern_add_color_stop_rgba(fill, 0, Accent.r, Accent.g, Accent.b, 0.22);
        cairo_pattern_add_color_stop_rgba(fill, 1, Accent.r, Accent.g, Accent.b, 0.03);
        cairo_set_source(cr, fill);
        cairo_fill(cr);
        cairo_pattern_destroy(fill);
        // Stroked as a path of its own, because outlining the filled area would also draw its
        // sides and base.
        polyline(
            cr, curveHz_.size(), [&](std::size_t i) { return fx(curveHz_[i]); },
            [&](std::size_t i) { return fy(curveSeconds_[i]); }, Accent, 2.2);
    }
    drawHandles(cr, axes);

    // Legend on the left of the bottom line, readout on the right.
    const double ly = r.y + r.h - 12;
    font(cr, SmallSize);
    double lx = a.x;
    set(cr, Accent);
    cairo_set_line_width(cr, 2.2);
    cairo_move_to(cr, lx, ly - 3.5);
    cairo_line_to(cr, lx + 14, ly - 3.5);
    cairo_stroke(cr);
    set(cr, TextDim);
    text(cr, "current settings", lx + 19, ly);
    char readout[96];
    std::snprintf(readout, sizeof readout, "500 Hz  %.2f s    4 kHz  %.2f s", model_.decayAt(500.0),
                  model_.decayAt(4000.0));
    set(cr, Text);
    text(cr, readout, a.x + a.w, ly, 1.0);
}

void View::drawEchoPlot(cairo_t* cr, const Rect& r) {
    drawCard(cr, {"FIRST ECHOES", r});
    const double predelay = model_.predelayMs();
    double span = 0.0;
    for (double d : model_.diffuserMs()) span += d;
    const auto& lines = model_.lineMs();
    // The axis has to hold both the end of the diffusers and the longest line. lineMs() is
    // ascending, so back() is the longest.
    const double latest = std::max(predelay + span, predelay + lines.back());
    // With 20 ms of predelay, 60 ms of diffusers and a longest line of 90 ms, latest is 110. With
    // 4 % of room that is 114.4, which gives a step of 50 and an axis to 150 ms.
    const double step = niceStep(latest * 1.04, 5);
    const double right = std::ceil(latest * 1.04 / step) * step;

    const Rect a{r.x + 94, r.y + 34, r.w - 112, r.h - 80};
    auto fx = [&](double t) { return a.x + a.w * t / right; };

    timeGrid(cr, a, right, step);

    const double lane[3] = {a.y + a.h * 0.17, a.y + a.h * 0.47, a.y + a.h * 0.80};
    const char* names[3] = {"predelay", "early echoes", "tail"};
    font(cr, LabelSize);
    for (int i = 0; i < 3; ++i) {
        set(cr, TextDim);
        text(cr, names[i], a.x - 10, lane[i] + 4, 1.0);
    }

    // Predelay: the dry signal at 0, the wet path after the predelay.
    const double p = fx(predelay);
    // At least 2 units wide, so that a predelay of zero still shows.
    roundedRect(cr, {a.x, lane[0] - 5, std::max(p - a.x, 2.0), 10}, 3);
    set(cr, Warm, 0.85);
    cairo_fill(cr);
    font(cr, SmallSize);
    set(cr, Text);
    text(cr, ms(predelay), std::max(p, a.x) + 6, lane[0] + 3.5);

    // The early echoes: the diffusers in a row, each adding its delay, smear
    // the sound over this span before the tail takes it.
    roundedRect(cr, {p, lane[1] - 11, std::max(fx(predelay + span) - p, 2.0), 22}, 3);
    set(cr, TextDim, 0.12);
    cairo_fill(cr);
    double at = predelay;
    cairo_set_line_width(cr, 1.6);
    for (double d : model_.diffuserMs()) {
        // The marks are running sums: delays of 3, 5 and 8 ms after a predelay of 20 stand at 23,
        // 28 and 36.
        at += d;
        const double x = fx(at);
        set(cr, TextDim, 0.9);
        cairo_move_to(cr, x, lane[1] - 11);
        cairo_line_to(cr, x, lane[1] + 11);
        cairo_stroke(cr);
    }
    char label[64];
    std::snprintf(label, sizeof label, "build up over %s", ms(span).c_str());
    set(cr, Text);
    const double after = fx(predelay + span) + 6;
    // The label goes to the right of the band if 120 units are free there, otherwise above it.
    if (after + 120 < a.x + a.w) {
        text(cr, label, after, lane[1] + 3.5);
    } else {
        text(cr, label, p, lane[1] - 15);
    }

    // The tail: the first repeat of each of the 16 delay lines after the
    // predelay, coloured by what that line does to the sound.
    cairo_set_line_width(cr, 2.0);
    for (std::size_t j = 0; j < RoomModel::Lines; ++j) {
        // A bit set, but in the classic network a line has at most one processor, so comparing
        // whole values is enough here.
        const unsigned kind = model_.lineProcessor()[j];
        const theme::Colour& colour = kind == RoomModel::Lowpass    ? Damped
                                      : kind == RoomModel::Highpass ? LowCut
                                      : kind == RoomModel::Vibrato  ? Modulated
                                                                    : Accent;
        const double x = std::round(fx(predelay + lines[j])) + 0.5;
        set(cr, colour);
        cairo_move_to(cr, x, lane[2] - 14);
        cairo_line_to(cr, x, lane[2] + 14);
        cairo_stroke(cr);
    }
    std::snprintf(label, sizeof label, "first repeats %s \u2013 %s", ms(lines.front()).c_str(),
                  ms(lines.back()).c_str());
    set(cr, Text);
    font(cr, SmallSize);
    const double lineEnd = fx(predelay + lines.back()) + 6;
    // Measured with the font set just above. If the label does not fit after the last line, it
    // moves above the first one.
    if (lineEnd + textWidth(cr, label) < a.x + a.w) {
        text(cr, label, lineEnd, lane[2] + 3.5);
    } else {
        text(cr, label, fx(predelay + lines.front()), lane[2] - 18);
    }

    // Legend for the line colours.
    struct Entry {
        const char* name;
        const theme::Colour* colour;
    };
    const Entry entries[] = {{"damped", &Damped}, {"low cut", &LowCut}, {"modulated", &Modulated}, {"plain", &Accent}};
    double lx = a.x;
    const double ly = r.y + r.h - 12;
    for (const Entry& e : entries) {
        set(cr, *e.colour);
        cairo_rectangle(cr, lx, ly - 8, 2.5, 10);
        cairo_fill(cr);
        set(cr, TextDim);
        text(cr, e.name, lx + 7, ly);
        lx += textWidth(cr, e.name) + 22;
    }
}

}  // namespace tsui

namespace tsui {

// The start of the Wide voicing's impulse response: the early echoes and the
// tail, each as its energy over time in dB against the loudest moment.
void View::drawEnvelopePlot(cairo_t* cr, const Rect& r) {
    drawCard(cr, {"EARLY ECHOES AND TAIL", r});
    const auto& early = model_.earlyEnvelopeDb();
    const auto& tail = model_.tailEnvelopeDb();
    // The envelopes are empty for a model that has not rendered any; the card is then left blank,
    // and the divisions by the span below are not reached.
    if (early.empty() || early.size() != tail.size()) return;
    const double spanMs = static_cast<double>(early.size()) * RoomModel::EnvelopeBinMs;
    const double step = niceStep(spanMs, 5);
    // Higher than the model's own floor of -80 dB, so anything quieter than -60 lies on the lower
    // edge.
    constexpr double FloorDb = -60.0;

    const Rect a{r.x + 46, r.y + 34, r.w - 64, r.h - 80};
    auto fx = [&](double t) { return a.x + a.w * t / spanMs; };
    // Top at 0 dB, halfway down at -30, and clamped at the bottom: -80 / -60 is 1.33, which
    // becomes 1.
    auto fy = [&](double db) { return a.y + a.h * std::min(1.0, std::max(0.0, db / FloorDb)); };

    timeGrid(cr, a, spanMs, step);
    for (double db = 0.0; db >= FloorDb - 1e-9; db -= 20.0) {
        const double y = std::round(fy(db)) + 0.5;
        set(cr, db == 0.0 ? GridStrong : Grid);
        cairo_move_to(cr, a.x, y);
        cairo_line_to(cr, a.x + a.w, y);
        cairo_stroke(cr);
        set(cr, TextFaint);
        char label[16];
        // The sign is a typographic minus, so the number is passed as positive. Zero has its own
        // text, as it carries the unit.
        std::snprintf(label, sizeof label, db == 0.0 ? "0 dB" : "\u2212%.0f", -db);
        text(cr, label, a.x - 6, y + 3.5, 1.0);
    }

    // The predelay: the wet sound starts there.
    {
        const double x = std::round(fx(model_.predelayMs())) + 0.5;
        const double dash[] = {3.0, 3.0};
        cairo_set_dash(cr, dash, 2, 0);
        set(cr, Warm, 0.55);
        cairo_move_to(cr, x, a.y - 2);
        cairo_line_to(cr, x, a.y + a.h);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
        set(cr, Warm, 0.9);
        text(cr, "predelay", x + 4, a.y - 4);  // above the plot, clear of the curves
    }

    auto trace = [&](const std::vector<double>& db, const theme::Colour& colour, double fillAlpha) {
        cairo_move_to(cr, fx(0), fy(FloorDb));
        for (std::size_t i = 0; i < db.size(); ++i) {
            // A bin's energy is drawn at its middle: with bins of 2 ms, bin 3 covers 6 to 8 ms and
            // is drawn at 7.
            cairo_line_to(cr, fx((static_cast<double>(i) + 0.5) * RoomModel::EnvelopeBinMs), fy(db[i]));
        }
        cairo_line_to(cr, fx(spanMs), fy(FloorDb));
        cairo_close_path(cr);
        set(cr, colour, fillAlpha);
        cairo_fill(cr);
        polyline(
            cr, db.size(), [&](std::size_t i) { return fx((static_cast<double>(i) + 0.5) * RoomModel::EnvelopeBinMs); },
            [&](std::size_t i) { return fy(db[i]); }, colour, 1.6);
    };
    // The tail goes first so that the early echoes stay visible where the two overlap.
    trace(tail, Accent, 0.16);
    trace(early, Warm, 0.22);

    const double ly = r.y + r.h - 12;
    font(cr, SmallSize);
    double lx = a.x;
    struct Entry {
        const char* name;
        const theme::Colour* colour;
    };
    for (const Entry& e : {Entry{"early echoes", &Warm}, Entry{"tail", &Accent}}) {
        set(cr, *e.colour);
        cairo_set_line_width(cr, 2.2);
        cairo_move_to(cr, lx, ly - 3.5);
        cairo_line_to(cr, lx + 14, ly - 3.5);
        cairo_stroke(cr);
        set(cr, TextDim);
        text(cr, e.name, lx + 19, ly);
        lx += 19 + textWidth(cr, e.name) + 16;
    }
    const double d = model_.earlyAgainstTailDb();
    char readout[64];
    // The sign is put into words: -3.2 reads "3.2 dB below the tail".
    std::snprintf(readout, sizeof readout, "early echoes %.1f dB %s the tail", std::fabs(d), d < 0 ? "below" : "above");
    set(cr, Text);
    text(cr, readout, a.x + a.w, ly, 1.0);
}

}  // namespace tsui

namespace tsui {

// Gives the text for whatever is under the pointer, or an empty string for no box. An open list
// comes first, since it covers the controls. While a value is dragged or typed there is no tip.
std::string View::tooltip() const {
    if (listOpen_) return hoverItem_ >= 0 ? presets_[static_cast<std::size_t>(hoverItem_)]->comment : std::string();
    if (hover_ < 0 || drag_ >= 0 || handle_ >= 0 || editing_) return {};
    return control(widgets_[static_cast<std::size_t>(hover_)].index).comment;
}

// The comment in a box under the hovered control (above it when there is no
// room below), wrapped to lines of at most MaxWidth.
void View::drawTooltip(cairo_t* cr) {
    const std::string tip = tooltip();
    if (tip.empty()) return;
    constexpr double MaxWidth = 260.0, Pad = 8.0, LineHeight = 14.0;
    // Set before the wrapping, which measures with it.
    font(cr, SmallSize + 0.5);
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    // Fills each line with as many words as fit. A single word wider than MaxWidth gets a line of
    // its own and widens the box.
    while (at < tip.size()) {
        std::size_t end = tip.find(' ', at);
        if (end == std::string::npos) end = tip.size();
        const std::string word = tip.substr(at, end - at);
        const std::string joined = line.empty() ? word : line + " " + word;
        if (!line.empty() && textWidth(cr, joined) > MaxWidth) {
            lines.push_back(line);
            line = word;
        } else {
            line = joined;
        }
        // Skips the space. After the last word this is one past the length, which ends the loop.
        at = end + 1;
    }
    if (!line.empty()) lines.push_back(line);
    double widest = 0.0;
    for (const std::string& l : lines) widest = std::max(widest, textWidth(cr, l));
    const double w = widest + 2 * Pad, h = static_cast<double>(lines.size()) * LineHeight + 2 * Pad - 3;
    double x = 0.0, y = 0.0;
    // A tip that is not empty guarantees the index used here: hoverItem_ with the list open,
    // hover_ without it.
    if (listOpen_) {
        // Beside the preset's row of the list.
        const Rect item = itemCell(static_cast<std::size_t>(hoverItem_));
        x = std::min(item.x + item.w + 8, BaseWidth - w - 6.0);
        y = item.y;
    } else {
        const Rect& cell = widgets_[static_cast<std::size_t>(hover_)].cell;
        // Centred on the control but kept 6 units from either side of the canvas.
        x = std::clamp(cell.cx() - w / 2, 6.0, BaseWidth - w - 6.0);
        y = cell.y + cell.h + 4;
        if (y + h > baseHeight_ - 4) y = cell.y - h - 4;
    }
    roundedRect(cr, {x, y, w, h}, 5);
    set(cr, Field, 0.96);
    cairo_fill_preserve(cr);
    set(cr, PanelEdge);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    set(cr, Text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text(cr, lines[i], x + Pad, y + Pad + 8 + LineHeight * static_cast<double>(i));
    }
}

}  // namespace tsui

namespace tsui {

void View::drawTools(cairo_t* cr) {
    // on lights the frame and sets the label in bold; enabled affects nothing but the label's
    // colour. A dimmed button still takes the press, and undo() then does nothing.
    auto button = [&](Tool tool, const std::string& label, bool on, bool enabled) {
        const Rect r = toolCell(tool);
        roundedRect(cr, r, 4);
        set(cr, on ? Accent : Field, on ? 0.22 : 1.0);
        cairo_fill_preserve(cr);
        set(cr, on ? Accent : PanelEdge, on ? 0.9 : 1.0);
        cairo_set_line_width(cr, 1.0);
        cairo_stroke(cr);
        font(cr, LabelSize, on);
        set(cr, enabled ? Text : TextFaint);
        text(cr, label, r.cx(), r.cy() + 4, 0.5);
    };
    // Preset: the name (a list opens on a click), previous and next.
    {
        const Rect prev = toolCell(Tool::PresetPrevious), next = toolCell(Tool::PresetNext);
        // One frame around all three cells, so the name and its arrows read as a single control.
        const Rect all{prev.x, prev.y, next.x + next.w - prev.x, prev.h};
        roundedRect(cr, all, 4);
        set(cr, Field);
        cairo_fill_preserve(cr);
        set(cr, listOpen_ ? Accent : PanelEdge);
        cairo_set_line_width(cr, 1.0);
        cairo_stroke(cr);
        set(cr, TextDim);
        font(cr, TitleSize, true);
        text(cr, "\u2039", prev.cx(), prev.cy() + 5.5, 0.5);
        text(cr, "\u203a", next.cx(), next.cy() + 5.5, 0.5);
        const Rect name = toolCell(Tool::PresetName);
        const int p = presetInUse();
        font(cr, LabelSize);
        if (p < 0) {
            bool defaults = true;
            // Can include the controls the classic voicing lacks, because those keep their
            // defaults.
            for (std::size_t i = 0; i < ControlCount && defaults; ++i) {
                defaults = values_[i] == static_cast<float>(control(i).defaultValue);
            }
            set(cr, TextFaint);
            text(cr, defaults ? "default settings" : "no preset", name.cx(), name.cy() + 4, 0.5);
        } else {
            const std::string label = presets_[static_cast<std::size_t>(p)]->label;
            const bool modified = presetModified();
            // The joined text serves to centre the whole; it is then drawn in two pieces because
            // the suffix has its own colour.
            const std::string shown = modified ? label + "  \u00b7  modified" : label;
            set(cr, Text);
            const double w = textWidth(cr, shown);
            text(cr, label, name.cx() - w / 2, name.cy() + 4);
            if (modified) {
                set(cr, Warm);
                text(cr, "  \u00b7  modified", name.cx() - w / 2 + textWidth(cr, label), name.cy() + 4);
            }
        }
    }
    button(Tool::SlotA, "A", slot_ == 0, true);
    button(Tool::SlotB, "B", slot_ == 1, true);
    // The arrow points from the active slot to the other, the way copySlot() copies.
    button(Tool::Copy, slot_ == 0 ? "A \u2192 B" : "B \u2192 A", false, true);
    button(Tool::Undo, "Undo", false, !undo_.empty());
}

void View::drawPresetList(cairo_t* cr) {
    if (!listOpen_ || presets_.empty()) return;
    const Rect first = itemCell(0), last = itemCell(presets_.size() - 1);
    // Extends 4 units beyond the first and last rows.
    const Rect box{first.x, first.y - 4, first.w, last.y + last.h - first.y + 8};
    roundedRect(cr, box, 6);
    set(cr, Header);
    cairo_fill_preserve(cr);
    set(cr, PanelEdge);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    // Asked once before the loop, as it may compare every preset with the current values.
    const int inUse = presetInUse();
    for (std::size_t i = 0; i < presets_.size(); ++i) {
        const Rect r = itemCell(i);
        const bool on = static_cast<int>(i) == inUse;
        if (static_cast<int>(i) == hoverItem_) {
            roundedRect(cr, {r.x + 4, r.y + 1, r.w - 8, r.h - 2}, 4);
            set(cr, Text, 0.06);
            cairo_fill(cr);
        }
        // Drawn over the hover tint, so the preset in use stays marked while the pointer is on it.
        if (on) {
            roundedRect(cr, {r.x + 4, r.y + 1, r.w - 8, r.h - 2}, 4);
            set(cr, Accent, 0.16);
            cairo_fill(cr);
        }
        font(cr, LabelSize, on);
        set(cr, on ? Text : TextDim);
        text(cr, presets_[i]->label, r.x + 14, r.cy() + 4);
    }
}

}  // namespace tsui
