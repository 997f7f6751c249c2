// The window opened and closed many times by a host that has no cairo or
// fontconfig of its own (this program links neither): 200 cycles of dlopen,
// instantiate in the host's parent window, a few idle calls, cleanup and
// dlclose must leave the heap as it was.
//
// Cairo, fontconfig, pixman and freetype come into the process with the UI
// module. What they build on first use (the font configuration, font faces
// and glyph caches, pixman's tables) they do not free, so each unload that
// took them along left about 0.9 MB behind. The bound, 100 bytes a cycle, is
// far above the loader's own bookkeeping and far below any cache rebuilt.
// Before Xlib, whose macros (None, Bool) break gtest's names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <lv2/ui/ui.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/support/HeapGrowth.h"

namespace {

constexpr int WarmUpCycles = 10;
constexpr int MeasuredCycles = 200;
constexpr double MaxBytesPerCycle = 100.0;

void ignoreWrite(LV2UI_Controller, std::uint32_t, std::uint32_t, std::uint32_t, const void*) {}

// One cycle: the module loaded, every window it offers (a UI URI is its
// plug-in's URI and "#ui") opened in `parent`, drawn, closed; the module
// unloaded. False when anything failed or the module offers no window.
bool openAndCloseEveryWindow(Window parent) {
    void* module = dlopen(TESSARON_UI_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return false;
    const auto entry = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(module, "lv2ui_descriptor"));
    bool ok = entry != nullptr && entry(0) != nullptr;
    for (std::uint32_t i = 0; ok && entry(i) != nullptr; ++i) {
        const LV2UI_Descriptor* d = entry(i);
        std::string pluginUri = d->URI;
        if (pluginUri.size() < 3 || pluginUri.compare(pluginUri.size() - 3, 3, "#ui") != 0) return false;
        pluginUri.resize(pluginUri.size() - 3);
        const LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent))};
        const LV2_Feature* const features[] = {&parentFeature, nullptr};
        LV2UI_Widget widget = nullptr;
        LV2UI_Handle ui = d->instantiate(d, pluginUri.c_str(), "", ignoreWrite, nullptr, &widget, features);
        if (ui == nullptr) {
            ok = false;
            break;
        }
        const auto* idle = static_cast<const LV2UI_Idle_Interface*>(d->extension_data(LV2_UI__idleInterface));
        for (int k = 0; idle != nullptr && k < 3; ++k) idle->idle(ui);
        d->cleanup(ui);
    }
    return dlclose(module) == 0 && ok;
}

bool loaded(const char* soname) {
    void* library = dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
    if (library != nullptr) dlclose(library);
    return library != nullptr;
}

TEST(UiLoadCycles, LeaveTheHeapAsItWasInAHostWithoutCairo) {
    // The case under test: these come and go with the UI module alone.
    ASSERT_FALSE(loaded("libcairo.so.2")) << "the test host must not bring cairo of its own";
    ASSERT_FALSE(loaded("libfontconfig.so.1")) << "the test host must not bring fontconfig of its own";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "no X server (run under with-xvfb.sh)";
    const Window parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 800, 500, 0, 0, 0);
    XMapWindow(display, parent);
    XSync(display, False);

    const ts::test::HeapGrowth g =
        ts::test::heapGrowthPerCycle(WarmUpCycles, MeasuredCycles, [&] { return openAndCloseEveryWindow(parent); });
    XDestroyWindow(display, parent);
    XCloseDisplay(display);
    ASSERT_TRUE(g.ok) << TESSARON_UI_MODULE << ": a load, instantiation or unload failed";
    std::printf("UI module: %.1f bytes of heap per open/close cycle over %d cycles\n", g.bytesPerCycle, MeasuredCycles);
    EXPECT_LE(g.bytesPerCycle, MaxBytesPerCycle) << "each open and close of the window leaves heap behind";
}

}  // namespace
