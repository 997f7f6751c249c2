// The UI module on a real X server (each test on an Xvfb of its own), loaded
// through lilv and dlopen as a host loads it, driven by port events, idle
// calls and XTest pointer and key events.
// gtest before Xlib, whose None and Bool macros it would trip over.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// clang-format on
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "tests/support/TestedPlugin.h"
#include "tests/ui/UiHost.h"
#include "ui/Controls.h"
#include "ui/RoomModel.h"
#include "ui/View.h"

extern char** environ;

using namespace tsui;
using namespace tsui::test;

namespace {

// Files of the Wide voicing's run (the same tests with TESSARON_TEST_URI
// naming it) go beside the classic ones under their own names.
bool testingWide() { return std::string(ts::test::testedUri()) == TESSARON_WIDE_URI; }
// The controls of the voicing under test: the shared 17, and Wide's own on Wide.
std::size_t testedControls() { return controlCount(testingWide()); }
std::string output(const std::string& name) {
    const std::string file = testingWide() && name.rfind("ui-", 0) == 0 ? "ui-wide-" + name.substr(3) : name;
    return std::string(TESSARON_UI_OUTPUT_DIR) + "/" + file;
}

std::size_t indexOf(const std::string& symbol) {
    for (std::size_t i = 0; i < ControlCount; ++i) {
        if (symbol == control(i).symbol) return i;
    }
    ADD_FAILURE() << "no control " << symbol;
    return 0;
}

std::uint32_t portOf(const std::string& symbol) {
    return FirstControlPort + static_cast<std::uint32_t>(indexOf(symbol));
}

int windowWidth(const UiHost& host);
int windowHeight(const UiHost& host);

// The UI's own layout at a window size, to know where to point.
class Layout : private EditSink {
public:
    Layout(int width, int height)
        : model_(RoomModel::create(48000.0, testingWide() ? RoomModel::Network::Wide : RoomModel::Network::Classic)),
          view_(*model_, *this) {
        view_.setSize(width, height);
    }
    explicit Layout(const UiHost& host);
    const View& view() const { return view_; }
    void knob(const std::string& symbol, double& x, double& y) const { view_.knobCentre(indexOf(symbol), x, y); }
    Rect rect(const std::string& symbol) const { return view_.controlRect(indexOf(symbol)); }
    Rect option(const std::string& symbol, std::size_t n) const { return view_.optionRect(indexOf(symbol), n); }
    Rect tool(View::Tool t) const { return view_.toolRect(t); }
    bool handle(const std::string& symbol, double& x, double& y) { return view_.handleCentre(indexOf(symbol), x, y); }
    void set(const std::string& symbol, float value) { view_.setValue(indexOf(symbol), value); }
    std::size_t edits() const { return edits_; }
    Rect presetItem(std::size_t n) const { return view_.presetItemRect(n); }
    void press(double x, double y) {
        view_.press(x, y, 1, 0, 0);
        view_.release(x, y, 1, 0);
    }
    // The tooltip with the pointer at (x, y) in window pixels.
    std::string hover(double x, double y) {
        view_.motion(x, y, 0);
        return view_.tooltip();
    }

private:
    void edit(std::uint32_t, float) override { ++edits_; }
    void touch(std::uint32_t, bool) override {}
    std::size_t edits_ = 0;
    std::unique_ptr<RoomModel> model_;
    View view_;
};

int windowWidth(const UiHost& host) {
    XWindowAttributes a;
    XGetWindowAttributes(host.display(), host.uiWindow(), &a);
    return a.width;
}
int windowHeight(const UiHost& host) {
    XWindowAttributes a;
    XGetWindowAttributes(host.display(), host.uiWindow(), &a);
    return a.height;
}

Window parentOf(Display* d, Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    XQueryTree(d, w, &root, &parent, &children, &n);
    if (children != nullptr) XFree(children);
    return parent;
}

unsigned childCount(Display* d, Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    XQueryTree(d, w, &root, &parent, &children, &n);
    if (children != nullptr) XFree(children);
    return n;
}

// A value for each control that differs from its default and shows.
float otherValue(std::size_t i) {
    const ControlInfo& c = control(i);
    if (c.scale == Scale::Mode) {
        const double last = static_cast<double>(c.modeCount - 1);
        return static_cast<float>(c.defaultValue == last ? 0.0 : last);
    }
    return static_cast<float>(fromNormal(c, toNormal(c, c.defaultValue) < 0.5 ? 0.9 : 0.1));
}

// Drags with the left button from (x, y) by dy pixels in `steps` motions.
void drag(UiHost& host, double x, double y, double dy, int steps, bool shift = false) {
    host.moveTo(x, y);
    host.pump(10);
    if (shift) host.key("Shift_L", true);
    host.button(1, true);
    host.pump(10);
    for (int k = 1; k <= steps; ++k) {
        host.moveTo(x, y + dy * k / steps);
        host.pump(4);
    }
    host.button(1, false);
    if (shift) host.key("Shift_L", false);
    host.pump(20);
}

// Every write since the start went to `port`, within the control's range, each
// further from the default than the one before in the direction given.
void expectMonotonicWrites(const UiHost& host, std::uint32_t port, const ControlInfo& c, bool rising) {
    float previous = static_cast<float>(c.defaultValue);
    for (const Write& w : host.writes) {
        EXPECT_EQ(w.port, port);
        EXPECT_GE(w.value, c.minimum);
        EXPECT_LE(w.value, c.maximum);
        if (rising) {
            EXPECT_GT(w.value, previous);
        } else {
            EXPECT_LT(w.value, previous);
        }
        previous = w.value;
    }
}

void click(UiHost& host, double x, double y) {
    host.moveTo(x, y);
    host.pump(5);
    host.button(1, true);
    host.button(1, false);
    host.pump(20);
}

}  // namespace

Layout::Layout(const UiHost& host) : Layout(windowWidth(host), windowHeight(host)) {}

// --- Embedding and drawing ---------------------------------------------------

struct ScaleCase {
    const char* name;
    float scale;
};
std::ostream& operator<<(std::ostream& os, const ScaleCase& c) { return os << c.name; }
class UiScale : public ::testing::TestWithParam<ScaleCase> {};

// The window is a child of the host's parent, asks for the canvas times the
// scale factor, and is drawn (saved as ui-<name>.png for the README).
TEST_P(UiScale, EmbedsAtBaseSizeTimesScaleFactor) {
    UiOptions o;
    o.scaleFactor = GetParam().scale;
    UiHost host(o);
    ASSERT_TRUE(host.instantiate()) << host.error();
    const int w = static_cast<int>(std::lround(View::BaseWidth * static_cast<double>(o.scaleFactor)));
    const int h =
        static_cast<int>(std::lround(View::baseHeightFor(testingWide()) * static_cast<double>(o.scaleFactor)));
    EXPECT_EQ(parentOf(host.display(), host.uiWindow()), host.parent());
    EXPECT_EQ(host.requestedWidth(), w);
    EXPECT_EQ(host.requestedHeight(), h);
    for (std::size_t i = 0; i < testedControls(); ++i)
        host.portEvent(FirstControlPort + static_cast<std::uint32_t>(i), static_cast<float>(control(i).defaultValue));
    host.pump(40);
    const Capture c = host.capture();
    EXPECT_EQ(c.width, w);
    EXPECT_EQ(c.height, h);
    EXPECT_GT(c.distinctColours(), 200u) << "the window looks empty";
    EXPECT_TRUE(c.savePng(output(std::string("ui-") + GetParam().name + ".png")));
    EXPECT_TRUE(host.writes.empty()) << "the UI wrote to a port without being touched";
}
INSTANTIATE_TEST_SUITE_P(Scales, UiScale,
                         ::testing::Values(ScaleCase{"100", 1.0f}, ScaleCase{"150", 1.5f}, ScaleCase{"200", 2.0f}),
                         [](const auto& p) { return std::string("at") + p.param.name; });

// Host automation: a port event for any control redraws that control's
// widget, and never echoes back as a write.
TEST(UiPortEvents, EveryControlMovesItsWidget) {
    UiHost host;
    ASSERT_TRUE(host.instantiate()) << host.error();
    host.pump(30);
    const Layout layout(host);
    Capture before = host.capture();
    for (std::size_t i = 0; i < testedControls(); ++i) {
        host.portEvent(FirstControlPort + static_cast<std::uint32_t>(i), otherValue(i));
        host.pump(15);
        const Capture after = host.capture();
        const Rect r = layout.view().controlRect(i);
        EXPECT_GT(after.differences(before, static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.w),
                                    static_cast<int>(r.h)),
                  20u)
            << control(i).symbol << " did not move";
        before = after;
    }
    EXPECT_TRUE(host.writes.empty());
    // Out-of-range and NaN values from a host are shown clamped, or ignored.
    host.portEvent(portOf("decay"), 1.0e9f);
    host.portEvent(portOf("size"), NAN);
    host.portEvent(3, 1.0f);   // an audio port
    host.portEvent(99, 1.0f);  // no port
    host.pump(15);
    EXPECT_TRUE(host.writes.empty());
}

// --- Pointer -------------------------------------------------------------------

struct DragCase {
    const char* symbol;
    double pixels;  // upwards positive
};
std::ostream& operator<<(std::ostream& os, const DragCase& c) { return os << c.symbol; }
class UiDrag : public ::testing::TestWithParam<DragCase> {};

// A drag writes only the dragged control's port, every value within its
// range, moving the way the pointer moves, inside one touch gesture.
TEST_P(UiDrag, WritesInRangeValuesToTheDraggedPort) {
    UiHost host;
    ASSERT_TRUE(host.instantiate()) << host.error();
    host.pump(20);
    const Layout layout(host);
    const ControlInfo& c = control(indexOf(GetParam().symbol));
    const std::uint32_t port = portOf(GetParam().symbol);
    double x, y;
    layout.knob(GetParam().symbol, x, y);
    drag(host, x, y, -GetParam().pixels, 12);
    ASSERT_FALSE(host.writes.empty()) << "no write for " << c.symbol;
    expectMonotonicWrites(host, port, c, GetParam().pixels > 0);
    // Far beyond the end of the travel: clamped to the end, exactly.
    host.writes.clear();
    drag(host, x, y, -GetParam().pixels * 50, 4);
    ASSERT_FALSE(host.writes.empty());
    EXPECT_EQ(host.writes.back().value, static_cast<float>(GetParam().pixels > 0 ? c.maximum : c.minimum));
    ASSERT_GE(host.touches.size(), 4u);
    EXPECT_EQ(host.touches.front(), std::make_pair(port, true));
    EXPECT_EQ(host.touches.back(), std::make_pair(port, false));
}
INSTANTIATE_TEST_SUITE_P(Knobs, UiDrag,
                         ::testing::Values(DragCase{"size", 60}, DragCase{"decay", 60}, DragCase{"wet", -60},
                                           DragCase{"bulge", -40}, DragCase{"auxLevel", -50}),
                         [](const auto& p) { return std::string(p.param.symbol); });

// Shift makes the same drag ten times finer, on the knob's travel.
TEST(UiPointer, ShiftDragIsTenTimesFiner) {
    UiHost host;
    ASSERT_TRUE(host.instantiate()) << host.error();
    host.pump(20);
    const Layout layout(host);
    const ControlInfo& c = control(indexOf("damping"));
    double x, y;
    layout.knob("damping", x, y);
    drag(host, x, y, -44, 4);
    ASSERT_FALSE(host.writes.empty());
    const double coarse = toNormal(c, host.writes.back().value) - toNormal(c, c.defaultValue);
    host.portEvent(portOf("damping"), static_cast<float>(c.defaultValue));
    host.writes.clear();
    drag(host, x, y, -44, 4, true);
    ASSERT_FALSE(host.writes.empty());
    const double fine = toNormal(c, host.writes.back().value) - toNormal(c, c.defaultValue);
    EXPECT_NEAR(coarse, 44.0 / View::DragTravel, 1e-3);
    EXPECT_NEAR(fine * View::FineFactor, coarse, 1e-3);
}

// Double-click restores the default; the wheel steps; a click on a mode label
// selects that mode.
TEST(UiPointer, DoubleClickWheelAndModes) {
    UiHost host;
    ASSERT_TRUE(host.instantiate()) << host.error();
    host.portEvent(portOf("decay"), 12.0f);
    host.pump(20);
    const Layout layout(host);
    double x, y;
    layout.knob("decay", x, y);
    host.moveTo(x, y);
    host.pump(5);
    for (int k = 0; k < 2; ++k) {
        host.button(1, true);
        host.button(1, false);
    }
    host.pump(20);
    ASSERT_EQ(host.writes.size(), 1u);
    EXPECT_EQ(host.writes[0].port, portOf("decay"));
    EXPECT_EQ(host.writes[0].value, 3.0f);

    host.writes.clear();
    host.button(4, true);  // wheel up, one notch
    host.button(4, false);
    host.pump(20);
    ASSERT_EQ(host.writes.size(), 1u);
    const ControlInfo& decay = control(indexOf("decay"));
    EXPECT_NEAR(toNormal(decay, host.writes[0].value) - toNormal(decay, 3.0), View::ScrollStep, 1e-5);

    host.writes.clear();
    const Rect mono = layout.option("input", 0);  // Stereo is the default
    click(host, mono.x + 16, mono.cy());
    const Rect afterDiffusers = layout.option("auxInto", 2);
    click(host, afterDiffusers.x + 40, afterDiffusers.cy());
    const Rect right = layout.option("feed", 2);
    click(host, right.x + 30, right.cy());
    ASSERT_EQ(host.writes.size(), 3u);
    EXPECT_EQ(host.writes[0].port, portOf("input"));
    EXPECT_EQ(host.writes[0].value, 0.0f);
    EXPECT_EQ(host.writes[1].port, portOf("auxInto"));
    EXPECT_EQ(host.writes[1].value, 2.0f);
    EXPECT_EQ(host.writes[2].port, portOf("feed"));
    EXPECT_EQ(host.writes[2].value, 2.0f);
}

// --- Keyboard ------------------------------------------------------------------

// A clicked control takes typed values in its unit; Escape drops the text,
// arrows step.
TEST(UiKeyboard, TypedValuesAreSent) {
    UiHost host;
    ASSERT_TRUE(host.instantiate()) << host.error();
    host.pump(20);
    const Layout layout(host);
    double x, y;
    layout.knob("damping", x, y);
    click(host, x, y);
    host.type("1.5k");
    host.key("Return", true);
    host.key("Return", false);
    host.pump(20);
    ASSERT_EQ(host.writes.size(), 1u);
    EXPECT_EQ(host.writes[0].port, portOf("damping"));
    EXPECT_EQ(host.writes[0].value, 1500.0f);

    host.writes.clear();
    host.type("9");
    host.key("Escape", true);
    host.key("Escape", false);
    host.pump(20);
    EXPECT_TRUE(host.writes.empty());

    layout.knob("wet", x, y);
    click(host, x, y);
    host.key("Return", true);
    host.key("Return", false);
    host.type("off");
    host.key("Return", true);
    host.key("Return", false);
    host.key("Up", true);
    host.key("Up", false);
    host.pump(20);
    ASSERT_EQ(host.writes.size(), 2u);
    EXPECT_EQ(host.writes[0].port, portOf("wet"));
    EXPECT_EQ(host.writes[0].value, -60.0f);
    EXPECT_GT(host.writes[1].value, -60.0f);
}

void ctrlZ(UiHost& host) {
    host.key("Control_L", true);
    host.key("z", true);
    host.key("z", false);
    host.key("Control_L", false);
    host.pump(20);
}

// --- The decay picture's handles ------------------------------------------------------

// Drags a handle from (x, y) by (dx, dy) window pixels in ten motions; the
// window while the button is still down, and once it is let go.
std::pair<Capture, Capture> dragHandle(UiHost& host, double x, double y, double dx, double dy) {
    host.moveTo(x, y);
    host.pump(10);
    host.button(1, true);
    host.pump(10);
    constexpr int Steps = 10;
    for (int k = 1; k <= Steps; ++k) {
        host.moveTo(x + dx * k / Steps, y + dy * k / Steps);
        host.pump(4);
    }
    host.pump(20);
    Capture during = host.capture();
    host.button(1, false);
    host.pump(30);
    return {std::move(during), host.capture()};
}

struct HandleCase {
    const char* symbol;
    double pixels;  // sideways, right positive, at 100 %
    float scale;    // the host's scale factor
};
std::ostream& operator<<(std::ostream& os, const HandleCase& c) { return os << c.symbol; }
class UiHandles : public ::testing::TestWithParam<HandleCase> {};

// A corner's handle on the curve, dragged sideways, writes that control's
// port only (the frequency under the pointer, in range), inside one touch
// gesture; the value shows beside it while it moves, and the curve follows.
TEST_P(UiHandles, DraggedSidewaysMoveTheCorner) {
    UiOptions o;
    o.scaleFactor = GetParam().scale;
    UiHost host(o);
    ASSERT_TRUE(host.instantiate()) << host.error();
    host.pump(20);
    Layout layout(host);
    const std::string symbol = GetParam().symbol;
    const ControlInfo& c = control(indexOf(symbol));
    const std::uint32_t port = portOf(symbol);
    double x, y;
    ASSERT_TRUE(layout.handle(symbol, x, y));
    const double scale = GetParam().scale, px = GetParam().pixels * scale;
    const Capture before = host.capture();
    const auto [during, after] = dragHandle(host, x, y, px, 30.0);  // a little up or down is ignored

    ASSERT_FALSE(host.writes.empty());
    expectMonotonicWrites(host, port, c, GetParam().pixels > 0);
    ASSERT_EQ(host.touches.size(), 2u);
    EXPECT_EQ(host.touches.front(), std::make_pair(port, true));
    EXPECT_EQ(host.touches.back(), std::make_pair(port, false));
    // The value box above the handle while dragging, gone after.
    const double endX = x + px;
    const int bx = static_cast<int>(endX - 60 * scale), by = static_cast<int>(y - 60 * scale);
    EXPECT_GT(during.differences(after, bx, by, static_cast<int>(120 * scale), static_cast<int>(50 * scale)), 200u)
        << "no value shown while dragging";
    // The curve followed: the plot differs from before the drag.
    EXPECT_GT(after.differences(before, static_cast<int>(60 * scale), static_cast<int>(90 * scale),
                                static_cast<int>(470 * scale), static_cast<int>(170 * scale)),
              500u)
        << "the curve did not follow";
    EXPECT_TRUE(during.savePng(output(std::string("ui-handle-") + symbol + ".png")));
    // Undo takes the whole drag back.
    ctrlZ(host);
    EXPECT_EQ(host.writes.back().value, static_cast<float>(c.defaultValue));
}

// Whatever a host sends (out of range, infinite, NaN, at any scale), the
// handles stay finite and on the plot, and the window writes nothing back.
TEST(UiHandlesHost, BadValuesKeepTheHandlesOnThePlot) {
    for (const double scale : {0.5, 1.0, 2.0}) {
        const int w = static_cast<int>(View::BaseWidth * scale), h = static_cast<int>(View::BaseHeight * scale);
        Layout layout(w, h);
        for (const float v : {1.0e9f, -1.0e9f, INFINITY, -INFINITY, NAN, 0.0f, 15.0f}) {
            for (const char* symbol : {"lowCut", "damping", "decay"}) layout.set(symbol, v);
            for (const char* symbol : {"lowCut", "damping"}) {
                double x = NAN, y = NAN;
                ASSERT_TRUE(layout.handle(symbol, x, y));
                SCOPED_TRACE(std::string(symbol) + " " + std::to_string(v) + " at " + std::to_string(scale));
                EXPECT_TRUE(std::isfinite(x) && std::isfinite(y));
                EXPECT_GE(x, 0.0);
                EXPECT_LE(x, w * 0.6);  // the decay plot is the left part
                EXPECT_GE(y, 0.0);
                EXPECT_LE(y, h * 0.5);
            }
        }
        EXPECT_EQ(layout.edits(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Corners, UiHandles,
                         ::testing::Values(HandleCase{"lowCut", 90, 1.0f}, HandleCase{"damping", -120, 1.5f}),
                         [](const auto& p) { return std::string(p.param.symbol); });

struct BandCase {
    const char* symbol;
    double pixels;  // upwards positive, at 100 %
    float scale;
    float lowCut;  // where the low cut corner is set first (its default, 20 Hz, is under the bass handle)
};
std::ostream& operator<<(std::ostream& os, const BandCase& c) { return os << c.symbol; }
class UiBandHandles : public ::testing::TestWithParam<BandCase> {};

// Wide's band handles (bass and treble decay) dragged up and down: only that
// multiplier's port is written, in range, rising as the pointer rises,
// inside one touch gesture, with the value shown beside it while it moves;
// the curve follows, and undo takes the drag back. At the defaults the bass
// handle lies on the low cut corner: the upward move picks the handle.
TEST_P(UiBandHandles, DraggedUpAndDownSetTheBandsDecay) {
    if (!testingWide()) GTEST_SKIP() << "the classic voicing has no band multipliers";
    const BandCase& bc = GetParam();
    UiOptions o;
    o.scaleFactor = bc.scale;
    UiHost host(o);
    ASSERT_TRUE(host.instantiate()) << host.error();
    host.portEvent(portOf("lowCut"), bc.lowCut);
    host.pump(20);
    Layout layout(host);
    layout.set("lowCut", bc.lowCut);
    const ControlInfo& c = control(indexOf(bc.symbol));
    const std::uint32_t port = portOf(bc.symbol);
    double x, y;
    ASSERT_TRUE(layout.handle(bc.symbol, x, y));
    const double scale = bc.scale, py = bc.pixels * scale;
    const Capture before = host.capture();
    const auto [during, after] = dragHandle(host, x, y, 3.0, -py);  // a little sideways is ignored

    ASSERT_FALSE(host.writes.empty());
    expectMonotonicWrites(host, port, c, bc.pixels > 0);
    // The knob's travel: DragTravel canvas pixels for the whole range.
    const double moved = toNormal(c, host.writes.back().value) - toNormal(c, c.defaultValue);
    EXPECT_NEAR(moved, bc.pixels / View::DragTravel, 0.03);
    ASSERT_EQ(host.touches.size(), 2u);
    EXPECT_EQ(host.touches.front(), std::make_pair(port, true));
    EXPECT_EQ(host.touches.back(), std::make_pair(port, false));
    // The value box near the handle while dragging, gone after.
    const int bx = static_cast<int>(x - 90 * scale), by = static_cast<int>(y - py - 60 * scale);
    EXPECT_GT(during.differences(after, std::max(bx, 0), std::max(by, 0), static_cast<int>(180 * scale),
                                 static_cast<int>(60 * scale)),
              200u)
        << "no value shown while dragging";
    EXPECT_GT(after.differences(before, static_cast<int>(60 * scale), static_cast<int>(90 * scale),
                                static_cast<int>(470 * scale), static_cast<int>(170 * scale)),
              500u)
        << "the curve did not follow";
    EXPECT_TRUE(during.savePng(output(std::string("ui-handle-") + bc.symbol + ".png")));
    ctrlZ(host);
    EXPECT_EQ(host.writes.back().port, port);
    EXPECT_EQ(host.writes.back().value, static_cast<float>(c.defaultValue));
}
INSTANTIATE_TEST_SUITE_P(Bands, UiBandHandles,
                         ::testing::Values(BandCase{"bassMult", 80, 1.0f, 20.0f},
                                           BandCase{"trebleMult", 60, 1.5f, 20.0f},
                                           BandCase{"trebleMult", -30, 1.0f, 200.0f}),
                         [](const auto& p) {
                             return std::string(p.param.symbol) + (p.param.pixels > 0 ? "Up" : "Down");
                         });

// --- Tessaron Wide's own controls ---------------------------------------------------

// Each of Wide's own controls (ports 22..33) through the pointer: a knob
// dragged away from its default, a toggle or mode clicked on its other
// label; only its port is written, in range, inside one touch gesture, and
// undo brings the default back.
TEST(UiWideControls, EachOwnControlThroughThePointer) {
    if (!testingWide()) GTEST_SKIP() << "the classic voicing has none of its own";
    for (std::size_t i = ClassicControlCount; i < ControlCount; ++i) {
        const ControlInfo& c = control(i);
        SCOPED_TRACE(c.symbol);
        UiHost host;
        ASSERT_TRUE(host.instantiate()) << host.error();
        host.pump(20);
        const Layout layout(host);
        const std::uint32_t port = FirstControlPort + static_cast<std::uint32_t>(i);
        if (listed(c)) {
            const std::size_t other = c.defaultValue == 0.0 ? 1 : 0;
            const Rect r = layout.option(c.symbol, other);
            click(host, r.x + r.h, r.cy());
            ASSERT_EQ(host.writes.size(), 1u);
            EXPECT_EQ(host.writes[0].port, port);
            EXPECT_EQ(host.writes[0].value, static_cast<float>(other));
        } else {
            const bool up = toNormal(c, c.defaultValue) < 0.5;
            double x, y;
            layout.knob(c.symbol, x, y);
            drag(host, x, y, up ? -60.0 : 60.0, 12);
            ASSERT_FALSE(host.writes.empty());
            expectMonotonicWrites(host, port, c, up);
            if (c.scale == Scale::Mode) {
                for (const Write& w : host.writes) EXPECT_EQ(w.value, std::round(w.value)) << "a mode between two";
            }
        }
        ASSERT_GE(host.touches.size(), 2u);
        EXPECT_EQ(host.touches.front(), std::make_pair(port, true));
        EXPECT_EQ(host.touches.back(), std::make_pair(port, false));
        ctrlZ(host);
        EXPECT_EQ(host.writes.back().port, port);
        EXPECT_EQ(host.writes.back().value, static_cast<float>(c.defaultValue));
    }
}

// Values a host sends to Wide's own ports: out of range shows as the end
// of the range, a fraction of a mode as the nearest mode, NaN changes
// nothing, and none of it is written back. The classic window has none of
// these ports: events for them leave it as it was.
TEST(UiWideControls, PortEventsOutOfRangeAndNaN) {
    struct BadCase {
        const char* symbol;
        float bad, shown;
    };
    const BadCase cases[] = {
        {"bassMult", 1.0e9f, 4.0f},      {"trebleMult", -1.0e9f, 0.1f}, {"earlyLevel", -500.0f, -60.0f},
        {"wetLowCut", 1.0e6f, 1000.0f},  {"freeze", 7.0f, 1.0f},        {"enabled", -3.0f, 0.0f},
        {"duckAmount", INFINITY, 30.0f}, {"predelayNote", 2.6f, 3.0f},  {"predelayNote", 99.0f, 15.0f}};
    UiHost host;
    ASSERT_TRUE(host.instantiate()) << host.error();
    host.pump(30);
    const Capture start = host.capture();
    if (!testingWide()) {
        for (const BadCase& b : cases) host.portEvent(portOf(b.symbol), b.shown);
        host.pump(20);
        EXPECT_EQ(host.capture().differences(start, 0, 0, start.width, start.height), 0u);
        EXPECT_TRUE(host.writes.empty());
        return;
    }
    for (const BadCase& b : cases) {
        SCOPED_TRACE(std::string(b.symbol) + " " + std::to_string(b.bad));
        const Rect r = Layout(host).rect(b.symbol);
        const auto rx = static_cast<int>(r.x), ry = static_cast<int>(r.y), rw = static_cast<int>(r.w),
                   rh = static_cast<int>(r.h);
        host.portEvent(portOf(b.symbol), b.shown);
        host.pump(15);
        const Capture shown = host.capture();
        EXPECT_GT(shown.differences(start, rx, ry, rw, rh), 20u) << "the value did not show";
        host.portEvent(portOf(b.symbol), static_cast<float>(control(indexOf(b.symbol)).defaultValue));
        host.pump(15);
        host.portEvent(portOf(b.symbol), b.bad);
        host.pump(15);
        EXPECT_EQ(host.capture().differences(shown, rx, ry, rw, rh), 0u) << "not shown as " << b.shown;
        host.portEvent(portOf(b.symbol), NAN);
        host.pump(15);
        EXPECT_EQ(host.capture().differences(shown, rx, ry, rw, rh), 0u) << "NaN moved it";
        host.portEvent(portOf(b.symbol), static_cast<float>(control(indexOf(b.symbol)).defaultValue));
        host.pump(15);
    }
    EXPECT_TRUE(host.writes.empty());
}

// --- Presets, A/B and undo ----------------------------------------------------------

// The last write to each port since `from`.
std::map<std::uint32_t, float> lastWrites(const UiHost& host, std::size_t from = 0) {
    std::map<std::uint32_t, float> last;
    for (std::size_t i = from; i < host.writes.size(); ++i) last[host.writes[i].port] = host.writes[i].value;
    return last;
}

// The voicing's own presets, chosen from the list or stepped through: each
// writes every port it sets, with its value, through the host; the name
// shows in the header, and "modified" once a value it set has moved.
TEST(UiPresets, ChosenInTheWindowAndMarkedModified) {
    UiHost host;
    ASSERT_TRUE(host.instantiate()) << host.error();
    host.pump(20);
    const Layout layout(host);
    const auto presets = presetsFor(testingWide());
    ASSERT_EQ(presets.size(), 8u);
    const Rect name = layout.tool(View::Tool::PresetName);
    const int nx = static_cast<int>(name.x), ny = static_cast<int>(name.y), nw = static_cast<int>(name.w),
              nh = static_cast<int>(name.h);
    const Capture none = host.capture();
    click(host, name.cx(), name.cy());
    const Capture open = host.capture();
    const Rect item = layout.presetItem(2);
    EXPECT_GT(open.differences(none, static_cast<int>(item.x), static_cast<int>(item.y), static_cast<int>(item.w),
                               static_cast<int>(item.h)),
              100u)
        << "no list under the preset name";
    // Each row says what the preset is for, beside the list.
    host.moveTo(item.cx(), item.cy());
    host.pump(30);
    const Capture hovered = host.capture();
    EXPECT_GT(hovered.differences(open, static_cast<int>(item.x + item.w + 10), static_cast<int>(item.y), 200,
                                  static_cast<int>(item.h)),
              100u)
        << "no comment beside the hovered preset";
    EXPECT_TRUE(hovered.savePng(output("ui-presets.png")));
    Layout probe(host);
    probe.press(name.cx(), name.cy());
    EXPECT_EQ(probe.hover(item.cx(), item.cy()), presets[2]->comment);
    click(host, item.cx(), item.cy());
    auto written = lastWrites(host);
    ASSERT_EQ(written.size(), presets[2]->count);
    for (std::size_t k = 0; k < presets[2]->count; ++k) {
        EXPECT_EQ(written[portOf(presets[2]->ports[k].symbol)], presets[2]->ports[k].value)
            << presets[2]->ports[k].symbol;
    }
    EXPECT_EQ(host.touches.size(), 2 * presets[2]->count);
    const Capture chosen = host.capture();
    EXPECT_GT(chosen.differences(none, nx, ny, nw, nh), 50u) << "the preset's name is not shown";
    EXPECT_TRUE(chosen.savePng(output("ui-preset.png")));

    // A value moved: the same name, marked.
    double x, y;
    layout.knob("decay", x, y);
    drag(host, x, y, -30, 5);
    const Capture modified = host.capture();
    EXPECT_GT(modified.differences(chosen, nx, ny, nw, nh), 50u) << "no mark after a change";
    // The next preset clears the mark and writes its own values.
    const std::size_t before = host.writes.size();
    const Rect next = layout.tool(View::Tool::PresetNext);
    click(host, next.cx(), next.cy());
    written = lastWrites(host, before);
    EXPECT_EQ(written[portOf("decay")], presets[3]->ports[0].value);
    // A host that loads a preset itself: its values arrive as port events and
    // the window names it.
    for (std::size_t k = 0; k < presets[5]->count; ++k) {
        host.portEvent(portOf(presets[5]->ports[k].symbol), presets[5]->ports[k].value);
    }
    host.pump(20);
    EXPECT_NE(host.capture().differences(chosen, nx, ny, nw, nh), 0u);
}

// Undo takes back the last change made in the window: a drag, a typed value,
// a preset; each as writes of the values before it.
TEST(UiUndo, TakesBackDragTypedValueAndPreset) {
    UiHost host;
    ASSERT_TRUE(host.instantiate()) << host.error();
    host.pump(20);
    const Layout layout(host);
    double x, y;
    layout.knob("decay", x, y);
    drag(host, x, y, -40, 6);
    ASSERT_FALSE(host.writes.empty());
    layout.knob("size", x, y);
    click(host, x, y);
    host.type("20");
    host.key("Return", true);
    host.key("Return", false);
    host.pump(20);
    ASSERT_EQ(host.writes.back().value, 20.0f);
    const std::size_t mark = host.writes.size();
    const Rect undo = layout.tool(View::Tool::Undo);
    click(host, undo.cx(), undo.cy());  // the typed size
    auto written = lastWrites(host, mark);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[portOf("size")], 12.0f);
    ctrlZ(host);  // the drag
    written = lastWrites(host, mark);
    EXPECT_EQ(written[portOf("decay")], 3.0f);
    const std::size_t quiet = host.writes.size();
    click(host, undo.cx(), undo.cy());  // nothing left
    EXPECT_EQ(host.writes.size(), quiet);

    const Rect name = layout.tool(View::Tool::PresetName);
    click(host, name.cx(), name.cy());
    const Rect item = layout.presetItem(0);
    click(host, item.cx(), item.cy());
    const std::size_t applied = host.writes.size();
    ctrlZ(host);
    written = lastWrites(host, applied);
    const auto presets = presetsFor(testingWide());
    for (std::size_t k = 0; k < presets[0]->count; ++k) {
        const std::size_t i = indexOf(presets[0]->ports[k].symbol);
        if (presets[0]->ports[k].value == static_cast<float>(control(i).defaultValue)) continue;
        EXPECT_EQ(written[portOf(presets[0]->ports[k].symbol)], static_cast<float>(control(i).defaultValue))
            << presets[0]->ports[k].symbol;
    }
}

// Two settings slots: B starts as a copy of A; switching writes the other
// slot's values (only those that differ); the copy makes both the same.
TEST(UiSlots, SwitchAndCopy) {
    UiHost host;
    ASSERT_TRUE(host.instantiate()) << host.error();
    host.pump(20);
    const Layout layout(host);
    const Rect a = layout.tool(View::Tool::SlotA), b = layout.tool(View::Tool::SlotB);
    const Rect copy = layout.tool(View::Tool::Copy);
    double x, y;
    layout.knob("wet", x, y);
    drag(host, x, y, -40, 6);  // A: wet up
    const float wetA = host.writes.back().value;
    std::size_t mark = host.writes.size();
    click(host, b.cx(), b.cy());
    EXPECT_EQ(host.writes.size(), mark) << "B did not start as a copy of A";
    drag(host, x, y, 60, 6);  // B: wet down
    const float wetB = host.writes.back().value;
    ASSERT_LT(wetB, wetA);
    // On Wide, B also moves two of its own controls: the slots hold them too.
    float bassB = 0.0f;
    if (testingWide()) {
        double bx, by;
        layout.knob("bassMult", bx, by);
        drag(host, bx, by, -40, 6);
        bassB = host.writes.back().value;
        const Rect frozen = layout.option("freeze", 1);
        click(host, frozen.x + frozen.h, frozen.cy());
    }
    mark = host.writes.size();
    click(host, a.cx(), a.cy());
    auto written = lastWrites(host, mark);
    ASSERT_EQ(written.size(), testingWide() ? 3u : 1u);
    EXPECT_EQ(written[portOf("wet")], wetA);
    if (testingWide()) {
        EXPECT_EQ(written[portOf("bassMult")], static_cast<float>(control(indexOf("bassMult")).defaultValue));
        EXPECT_EQ(written[portOf("freeze")], 0.0f);
    }
    mark = host.writes.size();
    click(host, b.cx(), b.cy());
    written = lastWrites(host, mark);
    EXPECT_EQ(written[portOf("wet")], wetB);
    if (testingWide()) {
        EXPECT_EQ(written[portOf("bassMult")], bassB);
        EXPECT_EQ(written[portOf("freeze")], 1.0f);
    }
    // B into A: switching back and forth writes nothing.
    click(host, copy.cx(), copy.cy());
    mark = host.writes.size();
    click(host, a.cx(), a.cy());
    click(host, b.cx(), b.cy());
    EXPECT_EQ(host.writes.size(), mark);
}

// --- Meters ------------------------------------------------------------------

// A meter's bar lit at canvas height y: Field is dark, the bar, the hold and
// the over colour all have green above 0x60.
bool lit(const Capture& c, const Rect& r, double y) {
    return ((c.at(static_cast<int>(r.cx()), static_cast<int>(std::lround(y))) >> 8) & 0xFF) > 0x60;
}
// Window y of `db` on a meter's travel.
double meterY(const Rect& r, double db) {
    return r.y + r.h * (View::MeterTopDb - db) / (View::MeterTopDb - View::MeterBottomDb);
}

struct MeterCase {
    const char* name;
    float sent;      // dBFS, as the host sends it
    double shownDb;  // where the bar's top is drawn; below the scale: none
};
std::ostream& operator<<(std::ostream& os, const MeterCase& c) { return os << c.name; }

class UiMeters : public ::testing::TestWithParam<MeterCase> {};

// Tessaron Wide's window draws each meter from the port events of its
// meter port: the bar reaches the value's height (out-of-range values at
// the scale's ends), a NaN afterwards clears nothing, and nothing is
// written back. The classic window has no meters: the same events change no
// pixel.
TEST_P(UiMeters, PortEventsDrawEachMeter) {
    const MeterCase& mc = GetParam();
    UiHost host;
    ASSERT_TRUE(host.instantiate()) << host.error();
    host.pump(30);
    const Layout layout(host);
    const Capture before = host.capture();
    for (std::uint32_t m = 0; m < View::MeterCount; ++m) host.portEvent(View::FirstMeterPort + m, mc.sent);
    host.pump(15);
    const Capture after = host.capture();
    if (!testingWide()) {
        EXPECT_FALSE(layout.view().hasMeters());
        EXPECT_EQ(after.differences(before, 0, 0, after.width, after.height), 0u);
        return;
    }
    for (std::size_t m = 0; m < View::MeterCount; ++m) {
        SCOPED_TRACE(m);
        const Rect r = layout.view().meterRect(m);
        const double top = meterY(r, mc.shownDb);
        if (mc.shownDb > View::MeterBottomDb) {
            EXPECT_TRUE(lit(after, r, top + 2)) << "no bar at " << mc.shownDb << " dB";
            EXPECT_TRUE(lit(after, r, r.y + r.h - 2));
            if (top - 3 > r.y) {
                EXPECT_FALSE(lit(after, r, top - 3)) << "the bar reaches above " << mc.shownDb;
            }
        } else {
            for (double y = r.y + 1; y < r.y + r.h - 1; y += 1.0) ASSERT_FALSE(lit(after, r, y)) << y;
        }
    }
    // A NaN neither clears a meter nor breaks its drawing: the hold is still there.
    for (std::uint32_t m = 0; m < View::MeterCount; ++m) host.portEvent(View::FirstMeterPort + m, NAN);
    host.pump(15);
    const Capture nan = host.capture();
    for (std::size_t m = 0; m < View::MeterCount && mc.shownDb > View::MeterBottomDb; ++m) {
        const Rect r = layout.view().meterRect(m);
        EXPECT_TRUE(lit(nan, r, std::max(meterY(r, mc.shownDb), r.y))) << m;
        EXPECT_TRUE(lit(nan, r, r.y + r.h - 2)) << m;
    }
    EXPECT_TRUE(host.writes.empty());
}

INSTANTIATE_TEST_SUITE_P(Values, UiMeters,
                         ::testing::Values(MeterCase{"minus6", -6.0f, -6.0}, MeterCase{"minus40", -40.0f, -40.0},
                                           MeterCase{"over", 3.0f, 3.0}, MeterCase{"aboveTheRange", 40.0f, 6.0},
                                           MeterCase{"belowTheRange", -200.0f, -60.0},
                                           MeterCase{"infinity", INFINITY, 6.0}),
                         [](const auto& p) { return std::string(p.param.name); });

// Between the host's values the bar falls back at idle and the peak hold
// stays, then falls too.
TEST(UiMeters, BarFallsBackAndTheHoldFollows) {
    if (!testingWide()) GTEST_SKIP() << "the classic window has no meters";
    UiHost host;
    ASSERT_TRUE(host.instantiate()) << host.error();
    host.pump(30);
    const Layout layout(host);
    const Rect r = layout.view().meterRect(0);
    host.portEvent(View::FirstMeterPort, -6.0f);
    host.portEvent(View::FirstMeterPort, -50.0f);  // quieter: the bar falls from -6 at its own pace
    host.pump(15);
    EXPECT_TRUE(lit(host.capture(), r, meterY(r, -18.0)));
    // 24 dB/s: about -30 dB a second later, the hold still at -6.
    host.pump(1000);
    const Capture second = host.capture();
    EXPECT_FALSE(lit(second, r, meterY(r, -18.0)));
    EXPECT_TRUE(lit(second, r, meterY(r, -6.0)));
    EXPECT_TRUE(lit(second, r, meterY(r, -45.0)));
    // The hold lets go after 1.5 s.
    host.pump(1500);
    EXPECT_FALSE(lit(host.capture(), r, meterY(r, -6.0)));
}

// --- Robustness ----------------------------------------------------------------

// A host that offers no resize and never calls idle still gets the whole
// window drawn, and sees host values land.
TEST(UiRobust, WithoutIdleOrResizeTheWindowIsDrawn) {
    Capture reference;
    {
        UiHost host;
        ASSERT_TRUE(host.instantiate()) << host.error();
        host.pump(30);
        reference = host.capture();
    }
    UiOptions o;
    o.resize = false;
    UiHost host(o);
    ASSERT_TRUE(host.instantiate()) << host.error();
    XSync(host.display(), False);
    const Capture first = host.capture();
    ASSERT_EQ(first.width, reference.width);
    EXPECT_EQ(first.differences(reference, 0, 0, first.width, first.height), 0u);
    host.portEvent(portOf("size"), 30.0f);
    const Capture moved = host.capture();
    const Layout layout(host);
    const Rect r = layout.rect("size");
    EXPECT_GT(moved.differences(first, static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.w),
                                static_cast<int>(r.h)),
              20u);
}

// When the host resizes the parent, the window follows and is drawn again at
// the new size exactly as a window opened at that size.
TEST(UiRobust, RedrawsAfterResizeAndExpose) {
    Capture reference;
    {
        UiOptions o;
        o.scaleFactor = 1.5f;
        UiHost host(o);
        ASSERT_TRUE(host.instantiate()) << host.error();
        host.pump(30);
        reference = host.capture();
    }
    UiHost host;
    ASSERT_TRUE(host.instantiate()) << host.error();
    host.pump(20);
    XResizeWindow(host.display(), host.parent(), static_cast<unsigned>(reference.width),
                  static_cast<unsigned>(reference.height));
    host.pump(60);
    const Capture resized = host.capture();
    ASSERT_EQ(resized.width, reference.width);
    ASSERT_EQ(resized.height, reference.height);
    EXPECT_EQ(resized.differences(reference, 0, 0, resized.width, resized.height), 0u);

    // A window over it and away again, with no idle call in between.
    Display* d = host.display();
    const Window cover = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 2000, 2000, 0, 0, 0xFF00FFu);
    XMapRaised(d, cover);
    XSync(d, False);
    const Capture covered = host.capture();
    XDestroyWindow(d, cover);
    XSync(d, False);
    const Capture exposed = host.capture();
    EXPECT_GT(covered.differences(reference, 0, 0, covered.width, covered.height), 1000u);
    EXPECT_EQ(exposed.differences(reference, 0, 0, exposed.width, exposed.height), 0u);

    // Smaller than the canvas: the whole canvas still fits, scaled down.
    XResizeWindow(d, host.parent(), 600, 400);
    host.pump(60);
    EXPECT_EQ(windowWidth(host), 600);
    EXPECT_EQ(windowHeight(host), 400);
    const Capture small = host.capture();
    EXPECT_GT(small.distinctColours(), 100u);
    EXPECT_TRUE(small.savePng(output("ui-600x400.png")));
}

// Hosts may destroy their parent window, and the UI's with it, before they
// call cleanup. Xlib's default error handler would end the process on any
// request to the dead window.
TEST(UiRobust, ParentDestroyedBeforeCleanup) {
    UiHost host;
    ASSERT_TRUE(host.instantiate()) << host.error();
    host.pump(20);
    host.destroyParent();
    host.pump(20);
    host.portEvent(portOf("decay"), 8.0f);
    host.pump(20);
    host.cleanup();
    SUCCEED();
}

TEST(UiRobust, NoDisplayGivesNull) {
    const char* saved = std::getenv("DISPLAY");
    const std::string display = saved != nullptr ? saved : "";
    for (const char* value : {static_cast<const char*>(nullptr), ":4711"}) {
        if (value == nullptr) {
            unsetenv("DISPLAY");
        } else {
            setenv("DISPLAY", value, 1);
        }
        UiHost host;
        EXPECT_FALSE(host.instantiate()) << "DISPLAY=" << (value != nullptr ? value : "(unset)");
    }
    setenv("DISPLAY", display.c_str(), 1);
}

// Run in a child process by NoFontGivesNull, with fontconfig pointed at a
// configuration that has no font directories.
TEST(UiRobustChild, DISABLED_NoFontInstantiateIsNull) {
    UiHost host;
    EXPECT_FALSE(host.instantiate());
}

TEST(UiRobust, NoFontGivesNull) {
    const std::string config = output("no-fonts.conf");
    std::ofstream(config) << "<?xml version=\"1.0\"?>\n<fontconfig><cachedir>" << output("no-fonts-cache")
                          << "</cachedir></fontconfig>\n";
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    std::string env = "FONTCONFIG_FILE=" + config;
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string(*e).rfind("FONTCONFIG_", 0) != 0) envp.push_back(*e);
    }
    envp.push_back(env.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=UiRobustChild.DISABLED_NoFontInstantiateIsNull";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self, filter.data(), disabled.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child crashed";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Open, use and close many times: every instance leaves nothing behind in the
// parent, and the server's window count returns to where it was.
// TESSARON_UI_CYCLES sets the count (100 by default; fewer under valgrind).
TEST(UiRobust, OpenCloseCycles) {
    const char* env = std::getenv("TESSARON_UI_CYCLES");
    const int cycles = env != nullptr ? std::atoi(env) : 100;
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const unsigned rootChildren = childCount(d, DefaultRootWindow(d));
    for (int n = 0; n < cycles; ++n) {
        UiHost host;
        ASSERT_TRUE(host.instantiate()) << host.error() << " in cycle " << n;
        for (std::size_t i = 0; i < testedControls(); ++i) {
            host.portEvent(FirstControlPort + static_cast<std::uint32_t>(i), otherValue(i));
        }
        host.idle();
        EXPECT_EQ(childCount(host.display(), host.parent()), 1u);
        host.cleanup();
    }
    XSync(d, False);
    EXPECT_EQ(childCount(d, DefaultRootWindow(d)), rootChildren);
    XCloseDisplay(d);
}

// Without a parent the UI opens a window of its own: shown and hidden through
// the show interface, and closed by the window manager's delete message.
TEST(UiTopLevel, ShowHideAndClose) {
    UiOptions o;
    o.parent = false;
    UiHost host(o);
    ASSERT_TRUE(host.instantiate()) << host.error();
    ASSERT_NE(host.showInterface(), nullptr);
    Display* d = host.display();
    EXPECT_EQ(parentOf(d, host.uiWindow()), DefaultRootWindow(d));
    auto viewable = [&] {
        XWindowAttributes a;
        XGetWindowAttributes(d, host.uiWindow(), &a);
        return a.map_state == IsViewable;
    };
    EXPECT_EQ(host.show(), 0);
    host.pump(20);
    EXPECT_TRUE(viewable());
    EXPECT_EQ(host.hide(), 0);
    XSync(d, False);
    EXPECT_FALSE(viewable());
    EXPECT_EQ(host.show(), 0);
    EXPECT_EQ(host.idle(), 0);

    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = host.uiWindow();
    close.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, host.uiWindow(), False, NoEventMask, &close);
    XSync(d, False);
    int closed = 0;
    for (int k = 0; k < 100 && closed == 0; ++k) {
        closed = host.idle();
        usleep(2000);
    }
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(viewable());
    EXPECT_EQ(host.show(), 0);  // shown again, it runs again
    EXPECT_EQ(host.idle(), 0);
}

// Resting the pointer on a control shows its port comment in a box beside
// it; leaving the control takes the box away, and a drag shows none.
TEST(UiTooltips, HoverShowsThePortComment) {
    UiHost host;
    ASSERT_TRUE(host.instantiate()) << host.error();
    host.pump(20);
    const Layout layout(host);
    const Rect cell = layout.rect("decay");
    host.moveTo(cell.cx(), 10);  // the header: nothing under the pointer
    host.pump(30);
    const Capture before = host.capture();
    host.moveTo(cell.cx(), cell.y + cell.h / 2);
    host.pump(30);
    const Capture hovered = host.capture();
    // Below the cell, where the box goes (the card below the first row).
    const int belowY = static_cast<int>(cell.y + cell.h + 6);
    const int belowX = static_cast<int>(cell.x);
    EXPECT_GT(hovered.differences(before, belowX, belowY, static_cast<int>(cell.w), 30), 500u)
        << "no tooltip under the hovered control";
    EXPECT_TRUE(hovered.savePng(output("ui-tooltip.png")));
    // The same view model says which text it shows.
    Layout probe(host);
    EXPECT_EQ(probe.hover(cell.cx(), cell.y + cell.h / 2), control(indexOf("decay")).comment);
    host.moveTo(cell.cx(), 10);
    host.pump(30);
    EXPECT_EQ(host.capture().differences(before, belowX, belowY, static_cast<int>(cell.w), 30), 0u);
}

TEST(UiVoicings, AnotherPluginGivesNull) {
    UiHost host;
    EXPECT_FALSE(host.instantiate("urn:example:not-tessaron"));
}
