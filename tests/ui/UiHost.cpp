/*
 * Loads the bundle's plug-in UI the way an LV2 host does and drives it through a real X server.
 * UiModule::find() reads from the bundle's data which binary and URI to use; instantiate() opens
 * that binary, makes a parent window and passes the features in. What the UI sends back arrives in
 * static callbacks, which recover the UiHost from their handle and record the call for tests.
 * Input goes the other way as XTest events, which the UI handles once idle() or pump() runs, and
 * capture() reads the resulting pixels. The calls after instantiate() rely on its success, and
 * cleanup() undoes it.
 */
#include "tests/ui/UiHost.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>
#include <dlfcn.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <set>
#include <thread>

#include "tests/support/LilvHost.h"
#include "ui/View.h"

namespace tsui::test {

UiModule UiModule::find() {
    UiModule m;
    ts::test::LilvBundle& bundle = ts::test::LilvBundle::get();
    if (bundle.plugin() == nullptr) return m;
    LilvUIs* uis = lilv_plugin_get_uis(bundle.plugin());
    LILV_FOREACH(uis, it, uis) {
        const LilvUI* ui = lilv_uis_get(uis, it);
        m.uri = lilv_node_as_uri(lilv_ui_get_uri(ui));
        const LilvNodes* classes = lilv_ui_get_classes(ui);
        LILV_FOREACH(nodes, c, classes) { m.classUri = lilv_node_as_uri(lilv_nodes_get(classes, c)); }
        // The parsed path is a string the caller owns, so it is copied into the result and
        // released with lilv_free. It is null when the URI is not a file URI, which leaves
        // binaryPath empty and makes instantiate() stop.
        char* path = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
        if (path != nullptr) m.binaryPath = path;
        lilv_free(path);
        // Loads the further data files linked to the UI's URI, so that the query for required
        // features below can see statements kept outside the manifest.
        lilv_world_load_resource(bundle.world(), lilv_ui_get_uri(ui));
        LilvNode* required = lilv_new_uri(bundle.world(), LV2_CORE__requiredFeature);
        LilvNodes* features = lilv_world_find_nodes(bundle.world(), lilv_ui_get_uri(ui), required, nullptr);
        LILV_FOREACH(nodes, f, features) {
            m.requiredFeatures.emplace_back(lilv_node_as_uri(lilv_nodes_get(features, f)));
        }
        lilv_nodes_free(features);
        lilv_node_free(required);
    }
    lilv_uis_free(uis);
    return m;
}

bool Capture::savePng(const std::string& path) const {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < height; ++y) {
        // Copied row by row because cairo decides the stride, while the capture is packed: with a
        // width of 800, row 2 starts at pixel 1600 in the source but at byte 2 * stride in the
        // surface. RGB24 uses 32 bits a pixel, hence the factor 4.
        std::memcpy(data + static_cast<std::ptrdiff_t>(y) * stride, &pixels[static_cast<std::size_t>(y) * width],
                    static_cast<std::size_t>(width) * 4);
    }
    // Cairo must be told of pixels written behind its back before it uses the surface again.
    cairo_surface_mark_dirty(s);
    const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

// The rectangle is clipped to this capture, not to the other one. With a width of 100, x = 95 and
// w = 10 compare columns 95 to 99; a rectangle wholly outside gives 0.
std::size_t Capture::differences(const Capture& other, int x, int y, int w, int h) const {
    std::size_t n = 0;
    for (int j = std::max(0, y); j < std::min(height, y + h); ++j) {
        for (int i = std::max(0, x); i < std::min(width, x + w); ++i) {
            if (at(i, j) != other.at(i, j)) ++n;
        }
    }
    return n;
}

std::size_t Capture::distinctColours() const { return std::set<std::uint32_t>(pixels.begin(), pixels.end()).size(); }

UiHost::UiHost(const UiOptions& options) : options_(options) {}

UiHost::~UiHost() { cleanup(); }

// Gives a URI the same number each time. Numbers start at 1, because 0 is reserved in LV2 as no
// URID: the first URI gets 1, the second 2. Using the size as a counter relies on entries not
// being erased.
LV2_URID UiHost::map(LV2_URID_Map_Handle handle, const char* uri) {
    auto& urids = static_cast<UiHost*>(handle)->urids_;
    const auto it = urids.find(uri);
    if (it != urids.end()) return it->second;
    const auto id = static_cast<LV2_URID>(urids.size() + 1);
    urids.emplace(uri, id);
    return id;
}

void UiHost::writeFunction(LV2UI_Controller controller, std::uint32_t port, std::uint32_t size, std::uint32_t format,
                           const void* buffer) {
    auto* host = static_cast<UiHost*>(controller);
    // Format 0 is LV2's plain float protocol. Any other write is still recorded, as NAN, so it
    // shows up in the list and equals no expected value.
    if (format != 0 || size != sizeof(float)) {
        host->writes.push_back({port, NAN});
        return;
    }
    float v;
    std::memcpy(&v, buffer, sizeof v);
    host->writes.push_back({port, v});
}

// The request is recorded even when there is no parent window to resize. XResizeWindow only queues
// the change; a later XSync, such as the one in pump(), sends it.
int UiHost::resizeFunction(LV2UI_Feature_Handle handle, int width, int height) {
    auto* host = static_cast<UiHost*>(handle);
    host->requestedWidth_ = width;
    host->requestedHeight_ = height;
    if (host->parent_ != 0)
        XResizeWindow(host->display_, host->parent_, static_cast<unsigned>(width), static_cast<unsigned>(height));
    return 0;
}

void UiHost::touchFunction(LV2UI_Feature_Handle handle, std::uint32_t port, bool grabbed) {
    static_cast<UiHost*>(handle)->touches.emplace_back(port, grabbed);
}

// On failure error_ says why, and whatever was already opened stays in the members for cleanup()
// to release. Run cleanup() before instantiating again, since the handles are overwritten.
bool UiHost::instantiate(const char* pluginUri) {
    const UiModule module = UiModule::find();
    if (module.binaryPath.empty()) {
        error_ = "the bundle declares no UI";
        return false;
    }
    module_ = dlopen(module.binaryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module_ == nullptr) {
        error_ = dlerror();
        return false;
    }
    void* symbol = dlsym(module_, "lv2ui_descriptor");
    LV2UI_DescriptorFunction function = nullptr;
    // Copies the bits of the symbol's address, avoiding a cast from an object pointer to a
    // function pointer. A missing symbol stays null and ends in the descriptor error below.
    std::memcpy(&function, &symbol, sizeof function);
    for (std::uint32_t i = 0; function != nullptr && function(i) != nullptr; ++i) {
        if (module.uri == function(i)->URI) descriptor_ = function(i);
    }
    if (descriptor_ == nullptr) {
        error_ = "no descriptor for " + module.uri;
        return false;
    }

    display_ = XOpenDisplay(nullptr);  // the host's own connection
    // Tessaron Wide's window is taller (a third row of controls).
    const double baseHeight = View::baseHeightFor(module.uri.rfind(TESSARON_WIDE_URI, 0) == 0);
    // Without a display, or when no parent is wanted, parent_ stays 0 and the UI is instantiated
    // without the parent feature. A size of 0 or less means the base size times the scale,
    // rounded: a base of 101 at 1.5 gives 152.
    if (display_ != nullptr && options_.parent) {
        const int w = options_.parentWidth > 0
                          ? options_.parentWidth
                          : static_cast<int>(std::lround(View::BaseWidth * static_cast<double>(options_.scaleFactor)));
        const int h = options_.parentHeight > 0
                          ? options_.parentHeight
                          : static_cast<int>(std::lround(baseHeight * static_cast<double>(options_.scaleFactor)));
        parent_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, static_cast<unsigned>(w),
                                      static_cast<unsigned>(h), 0, 0, 0);
        XMapRaised(display_, parent_);
        // Makes the server create the window before its ID is handed over; a UI with its own
        // connection could otherwise name a window that does not exist yet.
        XSync(display_, False);
    }

    // Features are only read by instantiate; their data must outlive the instance.
    urid_ = {this, map};
    resize_ = {this, resizeFunction};
    touch_ = {this, touchFunction};
    // The options hold pointers to these values, so they are kept in members rather than locals.
    scale_ = options_.scaleFactor;
    rate_ = options_.sampleRateHz;
    // Keys and types come from the same map() the UI is given, so both sides agree on the numbers.
    // The zeroed entry ends the array.
    const LV2_Options_Option opts[] = {
        {LV2_OPTIONS_INSTANCE, 0, map(this, LV2_UI__scaleFactor), sizeof(float), map(this, LV2_ATOM__Float), &scale_},
        {LV2_OPTIONS_INSTANCE, 0, map(this, LV2_PARAMETERS__sampleRate), sizeof(float), map(this, LV2_ATOM__Float),
         &rate_},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    // The window ID itself travels as the pointer value; there is nothing to dereference.
    const LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent_))};
    const LV2_Feature resizeFeature{LV2_UI__resize, &resize_};
    const LV2_Feature touchFeature{LV2_UI__touch, &touch_};
    const LV2_Feature mapFeature{LV2_URID__map, &urid_};
    const LV2_Feature optionsFeature{LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(opts)};
    std::vector<const LV2_Feature*> features;
    if (options_.parent && parent_ != 0) features.push_back(&parentFeature);
    if (options_.resize) features.push_back(&resizeFeature);
    // The two go together: option keys are URIDs, which mean nothing to a UI without the map.
    if (options_.options) {
        features.push_back(&mapFeature);
        features.push_back(&optionsFeature);
    }
    features.push_back(&touchFeature);
    features.push_back(nullptr);

    LV2UI_Widget widget = nullptr;
    const char* uri = pluginUri != nullptr ? pluginUri : ts::test::testedUri();
    // Passing this as controller is what lets writeFunction find its host. Display, parent and
    // feature data are set by now, since the UI may call back before instantiate returns.
    handle_ = descriptor_->instantiate(descriptor_, uri, "", writeFunction, this, &widget, features.data());
    if (handle_ == nullptr) {
        error_ = "instantiate returned null";
        return false;
    }
    uiWindow_ = static_cast<Window>(reinterpret_cast<std::uintptr_t>(widget));
    if (descriptor_->extension_data != nullptr) {
        idle_ = static_cast<const LV2UI_Idle_Interface*>(descriptor_->extension_data(LV2_UI__idleInterface));
        show_ = static_cast<const LV2UI_Show_Interface*>(descriptor_->extension_data(LV2_UI__showInterface));
    }
    if (display_ != nullptr) XSync(display_, False);
    return true;
}

// The order matters: the UI is closed while its parent window and code still exist, and the module
// goes last because the descriptor and interfaces point into it. Cleared members make a second
// call harmless, as when the destructor follows an explicit cleanup().
void UiHost::cleanup() {
    if (handle_ != nullptr) {
        descriptor_->cleanup(handle_);
        handle_ = nullptr;
    }
    if (display_ != nullptr) {
        if (parent_ != 0) XDestroyWindow(display_, parent_);
        XCloseDisplay(display_);
        display_ = nullptr;
        parent_ = 0;
    }
    if (module_ != nullptr) {
        dlclose(module_);
        module_ = nullptr;
    }
    descriptor_ = nullptr;
    idle_ = nullptr;
    show_ = nullptr;
}

// Destroys the parent under a running UI; X takes its subwindows with it. Clearing parent_ keeps
// cleanup() and resizeFunction from using the dead window, while handle_ still needs cleanup().
void UiHost::destroyParent() {
    XDestroyWindow(display_, parent_);
    XSync(display_, False);
    parent_ = 0;
}

void UiHost::portEvent(std::uint32_t port, float value) {
    descriptor_->port_event(handle_, port, sizeof value, 0, &value);
}

int UiHost::idle() { return idle_ != nullptr ? idle_->idle(handle_) : 0; }

// Idles at least once, even for 0 milliseconds. The 2 ms sleep caps the rate, so pump(20) makes at
// most ten calls.
void UiHost::pump(int milliseconds) {
    XSync(display_, False);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    do {
        idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < end);
}

// Takes coordinates relative to the UI window and translates them to the root window, since XTest
// moves the pointer in screen coordinates; -1 keeps the current screen.
void UiHost::moveTo(double x, double y) {
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(display_, uiWindow_, DefaultRootWindow(display_), static_cast<int>(std::lround(x)),
                          static_cast<int>(std::lround(y)), &rx, &ry, &child);
    XTestFakeMotionEvent(display_, -1, rx, ry, CurrentTime);
    XSync(display_, False);
}

// The press lands wherever the pointer is, so call moveTo() first. XSync only gets the event to
// the server; the UI reacts when it is next idled.
void UiHost::button(int number, bool down) {
    XTestFakeButtonEvent(display_, static_cast<unsigned>(number), down ? True : False, CurrentTime);
    XSync(display_, False);
}

void UiHost::key(const char* keysymName, bool down) {
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysymName));
    XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
    XSync(display_, False);
}

// XStringToKeysym wants names, and only letters and digits are their own. "-1.5" becomes minus, 1,
// period, 5: eight key events.
void UiHost::type(const std::string& text) {
    for (char ch : text) {
        std::string name(1, ch);
        if (ch == '.') name = "period";
        if (ch == '-') name = "minus";
        if (ch == ' ') name = "space";
        key(name.c_str(), true);
        key(name.c_str(), false);
    }
}

Capture UiHost::capture() {
    Capture c;
    XSync(display_, False);
    XWindowAttributes a;
    // When the window cannot be queried, or its image not read below, the Capture is returned
    // unfilled.
    if (XGetWindowAttributes(display_, uiWindow_, &a) == 0) return c;
    XImage* image = XGetImage(display_, uiWindow_, 0, 0, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (image == nullptr) return c;
    c.width = a.width;
    c.height = a.height;
    c.pixels.resize(static_cast<std::size_t>(a.width) * a.height);
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            // Keeps the 24 colour bits, so padding above them cannot make equal colours differ:
            // 0xFF102030 is stored as 0x102030.
            c.pixels[static_cast<std::size_t>(y) * a.width + x] =
                static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF);
        }
    }
    XDestroyImage(image);
    return c;
}

}  // namespace tsui::test

// LeakSanitizer (the sanitizer build): the same two once-per-process
// allocations of fontconfig and cairo that tests/ui/valgrind.supp names. The
// system libraries have no frame pointers, so allocation stacks are taken by
// the slow unwinder, or the names would never be seen.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    // One pattern a line; a leak is ignored when a function in its allocation stack matches.
    return "leak:FcInitLoadConfigAndFonts\nleak:cairo_toy_font_face_create\n";
}
