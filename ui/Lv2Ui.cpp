// The LV2 boundary of the window: the ui:X11UI descriptor, its features and
// options, and the X11 side (own display connection, one child window of the
// host's parent, or a top-level one when there is no parent).
//
// The window's contents live in a server-side pixmap that is also its
// background, so the X server repaints every expose by itself: a host that
// never calls idle still sees a drawn window, and the UI redraws only when a
// value or the size changed. Everything runs on the host's UI thread: idle()
// and port_event() drain the connection's events, and edits go straight to
// write_function from there.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "plugin/wide/WidePortTable.h"
#include "ui/RoomModel.h"
#include "ui/Theme.h"
#include "ui/View.h"

namespace {

using tsui::View;

// The plug-ins this window serves. Each gets its own UI URI; a plug-in with
// the same 22 ports adds a row here and one `ui:ui` line to the bundle, with
// a model of its own network for the pictures.
struct Voicing {
    const char* pluginUri;
    const char* uiUri;
    RoomModel::Network network;
};
const Voicing Voicings[] = {
    {TESSARON_URI, TESSARON_URI "#ui", RoomModel::Network::Classic},
    {TESSARON_WIDE_URI, TESSARON_WIDE_URI "#ui", RoomModel::Network::Wide},
};
constexpr std::uint32_t VoicingCount = sizeof Voicings / sizeof Voicings[0];
static_assert(View::FirstMeterPort == FirstMeterPort && View::MeterCount == MeterCount,
              "the window's meters are Tessaron Wide's meter ports");
constexpr double DefaultRateHz = 48000.0;
constexpr double LargestScale = 8.0;

// Whether fontconfig can hand cairo a real font for the UI's family. Without
// one, cairo would fall back to its stroke font; the UI refuses instead.
bool fontAvailable() {
    if (FcInit() == FcFalse) return false;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(tsui::theme::Family));
    if (pattern == nullptr) return false;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcChar8* file = nullptr;
    const bool found = match != nullptr && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
                       file != nullptr && file[0] != 0;
    if (match != nullptr) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return found;
}

// Swallows X errors on one connection while it lives (a parent that the host
// has already destroyed, say) and hands any other connection's errors to the
// handler that was installed before. The handler is process-wide, so it is
// only installed around the few calls that may fail; all of them run on the
// host's UI thread.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : display_(display) {
        XSync(display_, False);
        outer_ = current_;
        current_ = this;
        previous_ = XSetErrorHandler(handler);
    }
    ~ErrorTrap() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
        current_ = outer_;
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    bool failed() {
        XSync(display_, False);
        return failed_;
    }

private:
    static int handler(Display* display, XErrorEvent* event) {
        ErrorTrap* outermost = current_;
        for (ErrorTrap* t = current_; t != nullptr; t = t->outer_) {
            if (t->display_ == display) {
                t->failed_ = true;
                return 0;
            }
            outermost = t;
        }
        return outermost != nullptr && outermost->previous_ != nullptr ? outermost->previous_(display, event) : 0;
    }
    static inline ErrorTrap* current_ = nullptr;
    Display* display_;
    ErrorTrap* outer_ = nullptr;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
    bool failed_ = false;
};

struct Features {
    ::Window parent = 0;
    bool hasParent = false;
    const LV2UI_Resize* resize = nullptr;
    const LV2UI_Touch* touch = nullptr;
    const LV2_URID_Map* map = nullptr;
    const LV2_Options_Option* options = nullptr;
    double scale = 1.0;
    double rateHz = DefaultRateHz;
};

Features readFeatures(const LV2_Feature* const* features) {
    Features f;
    for (const LV2_Feature* const* it = features; it != nullptr && *it != nullptr; ++it) {
        const LV2_Feature* feature = *it;
        if (std::strcmp(feature->URI, LV2_UI__parent) == 0) {
            f.parent = static_cast<::Window>(reinterpret_cast<std::uintptr_t>(feature->data));
            f.hasParent = f.parent != 0;
        } else if (std::strcmp(feature->URI, LV2_UI__resize) == 0) {
            f.resize = static_cast<const LV2UI_Resize*>(feature->data);
        } else if (std::strcmp(feature->URI, LV2_UI__touch) == 0) {
            f.touch = static_cast<const LV2UI_Touch*>(feature->data);
        } else if (std::strcmp(feature->URI, LV2_URID__map) == 0) {
            f.map = static_cast<const LV2_URID_Map*>(feature->data);
        } else if (std::strcmp(feature->URI, LV2_OPTIONS__options) == 0) {
            f.options = static_cast<const LV2_Options_Option*>(feature->data);
        }
    }
    if (f.map != nullptr && f.map->map != nullptr && f.options != nullptr) {
        const LV2_URID scaleKey = f.map->map(f.map->handle, LV2_UI__scaleFactor);
        const LV2_URID rateKey = f.map->map(f.map->handle, LV2_PARAMETERS__sampleRate);
        const LV2_URID floatType = f.map->map(f.map->handle, LV2_ATOM__Float);
        const LV2_URID doubleType = f.map->map(f.map->handle, LV2_ATOM__Double);
        const LV2_URID intType = f.map->map(f.map->handle, LV2_ATOM__Int);
        for (const LV2_Options_Option* o = f.options; o->key != 0; ++o) {
            if (o->value == nullptr) continue;
            double v = NAN;
            if (o->type == floatType && o->size >= sizeof(float)) v = *static_cast<const float*>(o->value);
            if (o->type == doubleType && o->size >= sizeof(double)) v = *static_cast<const double*>(o->value);
            if (o->type == intType && o->size >= sizeof(std::int32_t)) v = *static_cast<const std::int32_t*>(o->value);
            if (!std::isfinite(v)) continue;
            if (o->key == scaleKey && v >= 0.5 && v <= LargestScale) f.scale = v;
            if (o->key == rateKey && v >= 1000.0 && v <= 1.0e6) f.rateHz = v;
        }
    }
    return f;
}

class Ui final : public tsui::EditSink {
public:
    static Ui* create(const Voicing& voicing, LV2UI_Write_Function write, LV2UI_Controller controller,
                      LV2UI_Widget* widget, const LV2_Feature* const* features);
    ~Ui() override;

    void portEvent(std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer);
    int idle();
    int show();
    int hide();

    void edit(std::uint32_t port, float value) override {
        if (write_ != nullptr) write_(controller_, port, sizeof value, 0, &value);
    }
    void touch(std::uint32_t port, bool grabbed) override {
        if (touch_ != nullptr && touch_->touch != nullptr) touch_->touch(touch_->handle, port, grabbed);
    }

private:
    Ui() = default;
    bool openWindow(const Features& f, int width, int height, const char* title);
    bool makeSurface(int width, int height);
    void releaseSurface();
    void redraw();
    void handleEvents();
    void handle(XEvent& event);

    LV2UI_Write_Function write_ = nullptr;
    LV2UI_Controller controller_ = nullptr;
    const LV2UI_Touch* touch_ = nullptr;
    RoomModel* model_ = nullptr;
    View* view_ = nullptr;

    Display* display_ = nullptr;
    ::Window window_ = 0;
    ::Window parent_ = 0;
    bool embedded_ = false;
    Visual* visual_ = nullptr;
    int depth_ = 0;
    Pixmap pixmap_ = 0;
    cairo_surface_t* surface_ = nullptr;
    // On the usual visuals (24 or 32 bits, 8 bits a channel) the UI draws in
    // memory and uploads the picture: cairo's xlib backend keeps state per
    // connection that it does not free when the connection closes, which a
    // host opening and closing the UI would pile up. Other visuals use it.
    bool direct_ = false;
    XImage* image_ = nullptr;
    GC gc_ = nullptr;
    cairo_device_t* device_ = nullptr;  // cairo's xlib state for this connection
    int surfaceWidth_ = 0, surfaceHeight_ = 0;
    Atom deleteWindow_ = 0;
    bool dirty_ = true;
    bool closed_ = false;
    bool idleSeen_ = false;
};

Ui* Ui::create(const Voicing& voicing, LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
               const LV2_Feature* const* features) {
    const Features f = readFeatures(features);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return nullptr;
    if (!fontAvailable()) {
        XCloseDisplay(display);
        return nullptr;
    }
    auto* ui = new (std::nothrow) Ui;
    if (ui == nullptr) {
        XCloseDisplay(display);
        return nullptr;
    }
    ui->display_ = display;
    ui->write_ = write;
    ui->controller_ = controller;
    ui->touch_ = f.touch;
    ui->model_ = RoomModel::create(f.rateHz, voicing.network);
    if (ui->model_ != nullptr) ui->view_ = new (std::nothrow) View(*ui->model_, *ui);
    const int width = static_cast<int>(std::lround(View::BaseWidth * f.scale));
    const int height = static_cast<int>(std::lround(ui->view_ != nullptr ? ui->view_->baseHeight() * f.scale : 0.0));
    if (ui->view_ == nullptr ||
        !ui->openWindow(f, width, height, voicing.network == RoomModel::Network::Wide ? "Tessaron Wide" : "Tessaron")) {
        delete ui;
        return nullptr;
    }
    ui->view_->setSize(width, height);
    ui->redraw();
    XMapRaised(display, ui->window_);
    // A host that queries or captures the window over its own connection
    // sees it drawn (and, embedded, mapped) once the server has handled our
    // requests.
    XSync(display, False);
    if (f.resize != nullptr && f.resize->ui_resize != nullptr) f.resize->ui_resize(f.resize->handle, width, height);
    if (widget != nullptr) *widget = reinterpret_cast<LV2UI_Widget>(static_cast<std::uintptr_t>(ui->window_));
    return ui;
}

bool Ui::openWindow(const Features& f, int width, int height, const char* title) {
    const int screen = DefaultScreen(display_);
    embedded_ = f.hasParent;
    parent_ = embedded_ ? f.parent : RootWindow(display_, screen);
    ErrorTrap trap(display_);
    XSetWindowAttributes attributes{};
    attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                            PointerMotionMask | KeyPressMask | EnterWindowMask | LeaveWindowMask | FocusChangeMask;
    attributes.background_pixel = BlackPixel(display_, screen);
    attributes.border_pixel = 0;
    window_ = XCreateWindow(display_, parent_, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWEventMask | CWBackPixel | CWBorderPixel,
                            &attributes);
    XWindowAttributes created{};
    if (trap.failed() || window_ == 0 || XGetWindowAttributes(display_, window_, &created) == 0 || trap.failed()) {
        window_ = 0;  // the server made none, or it is gone with a bad parent
        return false;
    }
    visual_ = created.visual;
    depth_ = created.depth;
    direct_ = (depth_ == 24 || depth_ == 32) && visual_->c_class == TrueColor && visual_->red_mask == 0xFF0000 &&
              visual_->green_mask == 0x00FF00 && visual_->blue_mask == 0x0000FF;
    XStoreName(display_, window_, title);
    XClassHint hint{const_cast<char*>("tessaron"), const_cast<char*>("Tessaron")};
    XSetClassHint(display_, window_, &hint);
    XSizeHints* size = XAllocSizeHints();
    if (size != nullptr) {
        size->flags = PMinSize | PBaseSize | PSize | PAspect;
        size->min_width = static_cast<int>(View::BaseWidth * 0.5);
        size->min_height = static_cast<int>(view_->baseHeight() * 0.5);
        size->base_width = size->width = width;
        size->base_height = size->height = height;
        size->min_aspect.x = size->max_aspect.x = static_cast<int>(View::BaseWidth);
        size->min_aspect.y = size->max_aspect.y = static_cast<int>(view_->baseHeight());
        if (embedded_) size->flags &= ~PAspect;
        XSetWMNormalHints(display_, window_, size);
        XFree(size);
    }
    if (embedded_) {
        // Follow the parent's size when the host resizes it.
        XSelectInput(display_, parent_, StructureNotifyMask);
    } else {
        deleteWindow_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(display_, window_, &deleteWindow_, 1);
    }
    if (!makeSurface(width, height) || trap.failed()) return false;
    return true;
}

bool Ui::makeSurface(int width, int height) {
    releaseSurface();
    pixmap_ = XCreatePixmap(display_, window_, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            static_cast<unsigned>(depth_));
    if (direct_) {
        // Drawn in memory and sent as an image: 32-bit pixels 0x00RRGGBB in
        // this machine's byte order, which Xlib converts for the server.
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
        if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) return false;
        image_ =
            XCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0,
                         reinterpret_cast<char*>(cairo_image_surface_get_data(surface_)), static_cast<unsigned>(width),
                         static_cast<unsigned>(height), 32, cairo_image_surface_get_stride(surface_));
        if (image_ == nullptr) return false;
        const std::uint32_t probe = 1;
        unsigned char first = 0;
        std::memcpy(&first, &probe, 1);
        image_->byte_order = first == 1 ? LSBFirst : MSBFirst;
        gc_ = XCreateGC(display_, pixmap_, 0, nullptr);
    } else {
        surface_ = cairo_xlib_surface_create(display_, pixmap_, visual_, width, height);
        if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) return false;
        if (device_ == nullptr) device_ = cairo_device_reference(cairo_surface_get_device(surface_));
    }
    XSetWindowBackgroundPixmap(display_, window_, pixmap_);
    surfaceWidth_ = width;
    surfaceHeight_ = height;
    dirty_ = true;
    return true;
}

void Ui::releaseSurface() {
    if (image_ != nullptr) {
        image_->data = nullptr;  // cairo's memory, freed with the surface
        XDestroyImage(image_);
        image_ = nullptr;
    }
    if (gc_ != nullptr) {
        XFreeGC(display_, gc_);
        gc_ = nullptr;
    }
    if (surface_ != nullptr) {
        cairo_surface_finish(surface_);
        cairo_surface_destroy(surface_);
        surface_ = nullptr;
    }
    if (pixmap_ != 0) {
        if (window_ != 0) XSetWindowBackgroundPixmap(display_, window_, None);
        XFreePixmap(display_, pixmap_);
        pixmap_ = 0;
    }
}

Ui::~Ui() {
    if (display_ != nullptr) {
        {
            // The host may have destroyed the parent, and our window with it.
            ErrorTrap trap(display_);
            releaseSurface();
            if (embedded_ && parent_ != 0) XSelectInput(display_, parent_, NoEventMask);
            if (window_ != 0) XDestroyWindow(display_, window_);
        }
        // Cairo keeps per-connection state that closing the connection alone
        // does not free; finish it first.
        if (device_ != nullptr) {
            cairo_device_finish(device_);
            cairo_device_destroy(device_);
        }
        XCloseDisplay(display_);
    }
    delete view_;
    delete model_;
}

void Ui::redraw() {
    if (surface_ == nullptr || window_ == 0) return;
    cairo_t* cr = cairo_create(surface_);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    view_->draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface_);
    if (image_ != nullptr) {
        XPutImage(display_, pixmap_, gc_, image_, 0, 0, 0, 0, static_cast<unsigned>(surfaceWidth_),
                  static_cast<unsigned>(surfaceHeight_));
    }
    XClearWindow(display_, window_);
    XSync(display_, False);  // drawn for every connection when this returns
    dirty_ = false;
}

void Ui::handleEvents() {
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        handle(event);
    }
    if (dirty_) redraw();
}

unsigned modifiersOf(unsigned state) {
    return ((state & ShiftMask) != 0 ? tsui::ShiftKey : 0u) | ((state & ControlMask) != 0 ? tsui::ControlKey : 0u);
}

void Ui::handle(XEvent& event) {
    switch (event.type) {
        case ConfigureNotify: {
            const XConfigureEvent& c = event.xconfigure;
            if (c.window == parent_ && embedded_ && window_ != 0) {
                // Compared with nothing: an earlier request may still be on its way.
                if (c.width > 0 && c.height > 0) {
                    XResizeWindow(display_, window_, static_cast<unsigned>(c.width), static_cast<unsigned>(c.height));
                }
            } else if (window_ != 0 && c.window == window_ &&
                       (c.width != surfaceWidth_ || c.height != surfaceHeight_)) {
                if (makeSurface(c.width, c.height)) view_->setSize(c.width, c.height);
            }
            break;
        }
        case Expose: break;  // the background pixmap already repainted it
        case MotionNotify: {
            // Only the latest position matters.
            while (XCheckTypedWindowEvent(display_, window_, MotionNotify, &event)) {}
            dirty_ |= view_->motion(event.xmotion.x, event.xmotion.y, modifiersOf(event.xmotion.state));
            break;
        }
        case ButtonPress: {
            {
                // Keys come to the window once it has been clicked. A window
                // that is no longer viewable makes this fail, harmlessly.
                ErrorTrap trap(display_);
                XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
            }
            dirty_ |= view_->press(event.xbutton.x, event.xbutton.y, static_cast<int>(event.xbutton.button),
                                   modifiersOf(event.xbutton.state), event.xbutton.time);
            break;
        }
        case ButtonRelease:
            dirty_ |= view_->release(event.xbutton.x, event.xbutton.y, static_cast<int>(event.xbutton.button),
                                     modifiersOf(event.xbutton.state));
            break;
        case LeaveNotify: dirty_ |= view_->leave(); break;
        case KeyPress: {
            char chars[8] = {};
            KeySym sym = NoSymbol;
            const int n = XLookupString(&event.xkey, chars, sizeof chars - 1, &sym, nullptr);
            const unsigned mods = modifiersOf(event.xkey.state);
            using tsui::Key;
            Key key = Key::Character;
            switch (sym) {
                case XK_Return:
                case XK_KP_Enter: key = Key::Enter; break;
                case XK_Escape: key = Key::Escape; break;
                case XK_BackSpace: key = Key::Backspace; break;
                case XK_Tab: key = (mods & tsui::ShiftKey) != 0 ? Key::BackTab : Key::Tab; break;
                case XK_ISO_Left_Tab: key = Key::BackTab; break;
                case XK_Up:
                case XK_KP_Up: key = Key::Up; break;
                case XK_Down:
                case XK_KP_Down: key = Key::Down; break;
                case XK_Left:
                case XK_KP_Left: key = Key::Left; break;
                case XK_Right:
                case XK_KP_Right: key = Key::Right; break;
                case XK_Page_Up:
                case XK_KP_Page_Up: key = Key::PageUp; break;
                case XK_Page_Down:
                case XK_KP_Page_Down: key = Key::PageDown; break;
                case XK_Home:
                case XK_KP_Home: key = Key::Home; break;
                case XK_End:
                case XK_KP_End: key = Key::End; break;
                case XK_Delete:
                case XK_KP_Delete: key = Key::Delete; break;
                default:
                    if (n != 1) return;
                    break;
            }
            dirty_ |= view_->key(key, static_cast<unsigned char>(chars[0]), mods);
            break;
        }
        case DestroyNotify:
            // The host destroyed the parent, and this window with it, before
            // cleanup: nothing may be drawn or sent to it from now on.
            if (event.xdestroywindow.window == window_) window_ = 0;
            break;
        case ClientMessage:
            if (!embedded_ && static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow_) {
                closed_ = true;
                XUnmapWindow(display_, window_);
                XSync(display_, False);
            }
            break;
        default: break;
    }
}

// Milliseconds of a steady clock, for the meters' fall.
double nowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void Ui::portEvent(std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer) {
    if (format != 0 || size != sizeof(float) || buffer == nullptr) return;
    float value;
    std::memcpy(&value, buffer, sizeof value);
    // The meters: Tessaron Wide's control outputs, which hosts send as they change.
    if (view_->hasMeters() && port >= View::FirstMeterPort && port < View::FirstMeterPort + View::MeterCount) {
        const std::size_t meter = port - View::FirstMeterPort;
        const double now = nowMs();
        dirty_ |= view_->tick(now);
        const double level = view_->meterLevel(meter), hold = view_->meterHold(meter);
        view_->setMeter(meter, value, now);
        dirty_ |= view_->meterLevel(meter) != level || view_->meterHold(meter) != hold;
        if (!idleSeen_) handleEvents();
        return;
    }
    if (port < tsui::FirstControlPort || port >= tsui::FirstControlPort + view_->controls()) return;
    const float before = view_->value(port - tsui::FirstControlPort);
    view_->setValue(port - tsui::FirstControlPort, value);
    dirty_ |= view_->value(port - tsui::FirstControlPort) != before;
    // Hosts that drive the UI by idle() get one redraw per idle; for any
    // other, the events are handled here.
    if (!idleSeen_) handleEvents();
}

int Ui::idle() {
    idleSeen_ = true;
    dirty_ |= view_->tick(nowMs());  // the meters fall back between the host's values
    handleEvents();
    return closed_ ? 1 : 0;
}

// Both wait for the server, so the host sees the window's new state at once.
int Ui::show() {
    if (window_ == 0) return 1;
    closed_ = false;
    XMapRaised(display_, window_);
    XSync(display_, False);
    handleEvents();
    return 0;
}

int Ui::hide() {
    if (window_ == 0) return 0;
    XUnmapWindow(display_, window_);
    XSync(display_, False);
    return 0;
}

// --- The C interface ----------------------------------------------------------

// Keeps the loaded object that holds `symbol` in the process for good.
// Cairo, fontconfig, pixman and freetype build process-wide state on first
// use (the font configuration and cache, font faces, glyph caches, pixman's
// implementation tables) that they free only on request, pixman never. In a
// host without a cairo of its own they come and go with this module, so each
// open and close of the window left about 0.9 MB of that state behind.
// Pinned, they keep one copy, which every later window reuses: the same as
// in a host that links cairo itself. Freeing the state at unload instead
// (cairo_debug_reset_static_data, FcFini) is unsafe while anything else in
// the process may use them, and leaves pixman's part behind all the same.
// Objects that cairo depends on (fontconfig, pixman, freetype, Xlib) stay
// with it; fontconfig is pinned as well in case cairo was built without it.
void keepLoaded(void* symbol) {
    Dl_info info{};
    if (dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return;
    if (void* library = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(library);
}

LV2UI_Handle instantiate(const LV2UI_Descriptor* descriptor, const char* pluginUri, const char*,
                         LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                         const LV2_Feature* const* features) {
    if (pluginUri == nullptr) return nullptr;
    keepLoaded(reinterpret_cast<void*>(&cairo_create));
    keepLoaded(reinterpret_cast<void*>(&FcInit));
    for (const Voicing& v : Voicings) {
        if (std::strcmp(descriptor->URI, v.uiUri) == 0 && std::strcmp(pluginUri, v.pluginUri) == 0) {
            return Ui::create(v, write, controller, widget, features);
        }
    }
    return nullptr;
}

void cleanup(LV2UI_Handle handle) { delete static_cast<Ui*>(handle); }

void portEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
    static_cast<Ui*>(handle)->portEvent(port, size, format, buffer);
}

int idle(LV2UI_Handle handle) { return static_cast<Ui*>(handle)->idle(); }
int show(LV2UI_Handle handle) { return static_cast<Ui*>(handle)->show(); }
int hide(LV2UI_Handle handle) { return static_cast<Ui*>(handle)->hide(); }

const LV2UI_Idle_Interface IdleInterface = {idle};
const LV2UI_Show_Interface ShowInterface = {show, hide};

const void* extensionData(const char* uri) {
    if (uri == nullptr) return nullptr;
    if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &IdleInterface;
    if (std::strcmp(uri, LV2_UI__showInterface) == 0) return &ShowInterface;
    return nullptr;
}

struct Descriptors {
    LV2UI_Descriptor rows[VoicingCount];
    Descriptors() {
        for (std::uint32_t i = 0; i < VoicingCount; ++i) {
            rows[i] = {Voicings[i].uiUri, instantiate, cleanup, portEvent, extensionData};
        }
    }
};

}  // namespace

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    static const Descriptors descriptors;
    return index < VoicingCount ? &descriptors.rows[index] : nullptr;
}
