// A small LV2 UI host for tests on a real X server (Xvfb): finds the
// plug-in's UI through lilv as a host does, dlopens its module, gives it a
// parent window (or none), the features a host may offer, and drives it with
// port events, idle calls and synthetic pointer and key events (XTest).
#pragma once

#include <X11/Xlib.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tsui::test {

struct Write {
    std::uint32_t port;
    float value;
};

struct UiOptions {
    bool parent = true;   // offer ui:parent (a top-level window of the host's)
    bool resize = true;   // offer ui:resize
    bool options = true;  // offer options and URID map
    float scaleFactor = 1.0f;
    float sampleRateHz = 48000.0f;
    int parentWidth = 0, parentHeight = 0;  // 0: the UI's base size times the scale
};

// The UI module as lilv describes it: its URI, class and binary.
struct UiModule {
    std::string uri;
    std::string classUri;
    std::string binaryPath;
    std::vector<std::string> requiredFeatures;
    static UiModule find();  // uri empty when the bundle has none
};

// An RGB24 capture of a window.
struct Capture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, row-major
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    bool savePng(const std::string& path) const;
    // Pixels inside the rectangle that differ from `other` (same size).
    std::size_t differences(const Capture& other, int x, int y, int w, int h) const;
    std::size_t distinctColours() const;
};

class UiHost {
public:
    explicit UiHost(const UiOptions& options = {});
    ~UiHost();
    UiHost(const UiHost&) = delete;
    UiHost& operator=(const UiHost&) = delete;

    // Null descriptor or display: see error().
    bool instantiate(const char* pluginUri = nullptr);
    void cleanup();
    bool ok() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }

    Display* display() const { return display_; }
    Window parent() const { return parent_; }
    Window uiWindow() const { return uiWindow_; }
    int requestedWidth() const { return requestedWidth_; }
    int requestedHeight() const { return requestedHeight_; }

    void portEvent(std::uint32_t port, float value);
    void destroyParent();         // as a host that tears its window down before cleanup
    int idle();                   // one call; its result
    void pump(int milliseconds);  // idle calls every few ms for that long
    bool hasIdle() const { return idle_ != nullptr; }
    const LV2UI_Show_Interface* showInterface() const { return show_; }
    int show() { return show_->show(handle_); }
    int hide() { return show_->hide(handle_); }

    // Pointer and keys through XTest, at window coordinates of the UI's window.
    void moveTo(double x, double y);
    void button(int number, bool down);
    void key(const char* keysymName, bool down);
    void type(const std::string& text);  // characters and digits

    Capture capture();
    std::vector<Write> writes;
    std::vector<std::pair<std::uint32_t, bool>> touches;

private:
    static void writeFunction(LV2UI_Controller, std::uint32_t port, std::uint32_t size, std::uint32_t format,
                              const void* buffer);
    static int resizeFunction(LV2UI_Feature_Handle, int width, int height);
    static void touchFunction(LV2UI_Feature_Handle, std::uint32_t port, bool grabbed);
    static LV2_URID map(LV2_URID_Map_Handle, const char* uri);

    UiOptions options_;
    std::string error_;
    Display* display_ = nullptr;
    Window parent_ = 0;
    Window uiWindow_ = 0;
    void* module_ = nullptr;
    const LV2UI_Descriptor* descriptor_ = nullptr;
    LV2UI_Handle handle_ = nullptr;
    const LV2UI_Idle_Interface* idle_ = nullptr;
    const LV2UI_Show_Interface* show_ = nullptr;
    int requestedWidth_ = 0, requestedHeight_ = 0;
    std::map<std::string, std::uint32_t> urids_;
    // Feature data lives as long as the instance, as the UI may keep it.
    LV2_URID_Map urid_{};
    LV2UI_Resize resize_{};
    LV2UI_Touch touch_{};
    float scale_ = 1.0f, rate_ = 48000.0f;
};

}  // namespace tsui::test
