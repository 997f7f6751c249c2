// The window's contents: layout, drawing and pointer and keyboard handling,
// in cairo alone (no X11), so that a test can drive it without a display.
//
// Everything is laid out on a logical canvas of BaseWidth x BaseHeight and
// scaled uniformly to fit the window, centred; the window's first size is the
// canvas times the host's scale factor.
#pragma once

#include <cairo.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/Controls.h"
#include "ui/Presets.h"
#include "ui/RoomModel.h"

namespace tsui {

struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
    bool contains(double px, double py) const { return px >= x && px < x + w && py >= y && py < y + h; }
    double cx() const { return x + w / 2; }
    double cy() const { return y + h / 2; }
};

// Where the view's edits go: the LV2 glue turns them into write_function calls.
class EditSink {
public:
    virtual ~EditSink() = default;
    virtual void edit(std::uint32_t port, float value) = 0;
    // A gesture on a control starts (grabbed) or ends, for hosts that record automation.
    virtual void touch(std::uint32_t port, bool grabbed) = 0;
};

enum Modifier : unsigned { ShiftKey = 1, ControlKey = 2 };
enum class Key {
    Character,
    Enter,
    Escape,
    Backspace,
    Tab,
    BackTab,
    Up,
    Down,
    Left,
    Right,
    PageUp,
    PageDown,
    Home,
    End,
    Delete
};

class View {
public:
    static constexpr double BaseWidth = 980.0;
    static constexpr double BaseHeight = 620.0;      // the classic window
    static constexpr double WideBaseHeight = 772.0;  // Tessaron Wide's: a third row of controls
    static double baseHeightFor(bool wide) { return wide ? WideBaseHeight : BaseHeight; }
    double baseHeight() const { return baseHeight_; }
    // Pixels of the canvas for the whole travel of a knob; Shift makes it ten times finer.
    static constexpr double DragTravel = 220.0;
    static constexpr double FineFactor = 10.0;
    static constexpr double ScrollStep = 0.01;  // of the travel per wheel notch (Shift: a tenth)
    static constexpr std::uint64_t DoubleClickMs = 400;

    View(RoomModel& model, EditSink& sink);

    // A value from the host (automation, presets, the plug-in's own state).
    // Ignored for the control being dragged, whose value the pointer holds,
    // and for a control the voicing does not have.
    void setValue(std::size_t index, float value);
    float value(std::size_t index) const { return values_[index]; }
    std::size_t controls() const { return count_; }  // of this voicing: index < controls()

    void setSize(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }
    double contentScale() const { return scale_; }

    void draw(cairo_t* cr);

    // Pointer and keys in window pixels; each returns true when the window
    // needs drawing again. Buttons are X11's: 1 left, 2 middle, 3 right.
    bool press(double x, double y, int button, unsigned modifiers, std::uint64_t timeMs);
    bool motion(double x, double y, unsigned modifiers);
    bool release(double x, double y, int button, unsigned modifiers);
    bool scroll(double x, double y, int notches, unsigned modifiers);  // > 0 up
    bool key(Key key, std::uint32_t codepoint, unsigned modifiers);
    bool leave();

    // Where control `index` is drawn, in window pixels (a knob's cell or a
    // mode list), and for a mode control the row of one of its labels.
    Rect controlRect(std::size_t index) const;
    Rect optionRect(std::size_t index, std::size_t option) const;
    void knobCentre(std::size_t index, double& x, double& y) const;
    bool dragging() const { return drag_ >= 0; }

    // The handles on the decay picture: where a control sits on the curve
    // (window pixels). The corners (lowCut, damping) drag sideways, the
    // frequency under the pointer; on Wide the band multipliers (bassMult,
    // trebleMult) sit on the curve halfway (in octaves) between the plot's
    // end and their corner and drag up and down, DragTravel for the whole
    // travel as a knob.
    bool handleCentre(std::size_t index, double& x, double& y);
    int handleDragged() const { return handle_; }  // control index, -1 for none

    // The header's tools: the voicing's factory presets (a list opened from
    // the preset name, and a step to the previous and next), two settings
    // slots A and B with a switch and a copy of the one in use into the
    // other, and an undo of the last change made in the window.
    enum class Tool { PresetPrevious, PresetName, PresetNext, SlotA, SlotB, Copy, Undo };
    Rect toolRect(Tool tool) const;
    Rect presetItemRect(std::size_t item) const;  // a row of the open list
    const std::vector<const Preset*>& presets() const { return presets_; }
    // The preset in use (the last one chosen, or one whose values all stand
    // as the host set them), -1 for none; modified when a value it sets has
    // moved since.
    int presetInUse() const;
    bool presetModified() const;
    bool presetListOpen() const { return listOpen_; }
    void applyPreset(std::size_t item);
    int slot() const { return slot_; }  // 0 for A, 1 for B
    void switchSlot(int slot);
    void copySlot();  // the slot in use into the other
    bool undo();      // false when there is nothing to undo
    std::size_t undoDepth() const { return undo_.size(); }
    // The port data's comment on the control under the pointer (or, with the
    // preset list open, the comment of the preset under it), shown beside it;
    // empty while nothing is hovered or a knob is being dragged.
    std::string tooltip() const;
    int focus() const { return focus_; }
    bool editing() const { return editing_; }

    // The peak meters of a voicing that reports them (Tessaron Wide: inputs
    // L, R and wet output L, R, in that order, from the plug-in's meter
    // ports): each a bar of the last peak the host sent, in dBFS, and a
    // peak hold. A bar rises at once and falls back at MeterFallDbPerSecond;
    // the hold stays MeterHoldMs, then falls as fast. Values are clamped to
    // the ports' range; NaN is ignored. tick() moves them on to `nowMs` (a
    // steady clock) and returns true when they moved on screen.
    static constexpr std::size_t MeterCount = 4;
    static constexpr std::uint32_t FirstMeterPort = 35;  // meterInL
    static constexpr double MeterBottomDb = -60.0;       // the scale's ends
    static constexpr double MeterTopDb = 6.0;
    static constexpr double MeterFallDbPerSecond = 24.0;
    static constexpr double MeterHoldMs = 1500.0;
    bool hasMeters() const { return hasMeters_; }
    void setMeter(std::size_t meter, float db, double nowMs);
    bool tick(double nowMs);
    double meterLevel(std::size_t meter) const { return meters_[meter].level; }
    double meterHold(std::size_t meter) const { return meters_[meter].hold; }
    Rect meterRect(std::size_t meter) const;  // the bar's full travel, window pixels

private:
    struct Widget {
        std::size_t index;
        Rect cell;  // canvas units
    };
    struct Card {
        const char* title;
        Rect rect;
    };

    void layout();
    int widgetAt(double x, double y) const;  // canvas units; -1 for none
    int optionAt(std::size_t widget, double x, double y) const;
    Rect optionCell(std::size_t widget, std::size_t option) const;
    Rect toWindow(const Rect& r) const;
    void toCanvas(double x, double y, double& cx, double& cy) const;

    void apply(std::size_t index, double value);    // sets and sends when it changed
    void gesture(std::size_t index, double value);  // one-shot change wrapped in touch
    void step(std::size_t index, double normalDelta, int modeDelta);
    void beginEdit(std::size_t index, const std::string& text);
    bool commitEdit();
    void refreshModel();
    using Values = std::array<float, ControlCount>;
    void beginChange();                  // what undo goes back to
    void endChange();                    // drops it again when nothing moved
    void restore(const Values& values);  // each moved control as one host write
    bool pressTool(double px, double py);
    struct Axes {
        Rect area;                              // canvas units
        double topHz, topSeconds, stepSeconds;  // the time axis's top and grid step
        double x(double hz) const;
        double y(double seconds) const;
        double hz(double x) const;
    };
    Axes decayAxes() const;  // as the last refresh of the curve left them
    // The handle in reach of a canvas point, nearest first: any (-1), corners (0) or bands (1).
    int handleAt(double px, double py, int vertical = -1);
    void takeHandle(int index);                            // its drag starts: undo point, touch
    bool handleAt(std::size_t row, double& x, double& y);  // canvas units
    bool handleVertical(std::size_t index);
    void drawHandles(cairo_t* cr, const Axes& axes);
    Rect toolCell(Tool tool) const;  // canvas units
    Rect itemCell(std::size_t item) const;

    void drawHeader(cairo_t* cr);
    void drawCard(cairo_t* cr, const Card& card);
    void drawKnob(cairo_t* cr, const Widget& w);
    void drawModes(cairo_t* cr, const Widget& w);
    void drawDecayPlot(cairo_t* cr, const Rect& r);
    void drawEchoPlot(cairo_t* cr, const Rect& r);
    void drawEnvelopePlot(cairo_t* cr, const Rect& r);
    void drawTooltip(cairo_t* cr);
    void drawTools(cairo_t* cr);
    void drawPresetList(cairo_t* cr);
    void drawMeters(cairo_t* cr);
    Rect meterCell(std::size_t meter) const;  // canvas units

    RoomModel& model_;
    EditSink& sink_;
    std::array<float, ControlCount> values_{};
    bool modelDirty_ = true;
    std::vector<double> curveHz_, curveSeconds_;

    std::size_t count_ = ClassicControlCount;
    double baseHeight_ = BaseHeight;
    int handle_ = -1;                            // control whose handle is dragged
    double handleX_ = 0.0, handleY_ = 0.0;       // where a handle was pressed, canvas units
    double handleNormal_ = 0.0;                  // its value's travel then
    int pendingCorner_ = -1, pendingBand_ = -1;  // both under the press until the first move
    int hoverHandle_ = -1;                       // control whose handle is under the pointer

    std::vector<const Preset*> presets_;
    int chosenPreset_ = -1;
    bool listOpen_ = false;
    int hoverItem_ = -1;  // row of the open list under the pointer
    std::vector<Values> undo_;
    Values slots_[2]{};
    bool slotSet_[2] = {true, false};
    int slotPreset_[2] = {-1, -1};
    int slot_ = 0;

    std::vector<Card> cards_;
    std::vector<Widget> widgets_;
    int widgetOf_[ControlCount] = {};
    Rect decayPlot_, echoPlot_;

    int width_ = 0, height_ = 0;
    double scale_ = 1.0, originX_ = 0.0, originY_ = 0.0;

    int hover_ = -1;  // widget under the pointer
    int focus_ = -1;  // widget that takes keys
    int drag_ = -1;   // widget being dragged
    double dragY_ = 0.0, dragNormal_ = 0.0;
    bool dragFine_ = false;
    int lastPress_ = -1;
    double lastPressX_ = 0.0, lastPressY_ = 0.0;
    std::uint64_t lastPressMs_ = 0;
    bool editing_ = false;
    std::string editText_;

    // Each meter falls from the value it was last set to (levelFrom,
    // holdFrom) at the time it was set.
    struct Meter {
        double level = MeterBottomDb, hold = MeterBottomDb;  // dBFS as shown
        double levelMs = 0.0, holdMs = 0.0;
        double levelFrom = MeterBottomDb, holdFrom = MeterBottomDb;
    };
    bool hasMeters_ = false;
    std::array<Meter, MeterCount> meters_{};
    Rect meterCard_;
};

}  // namespace tsui
