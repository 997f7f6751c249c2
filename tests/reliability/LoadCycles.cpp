// A host that scans plug-ins or reloads sessions loads and unloads a module
// many times in one process: 200 cycles of dlopen, instantiate, cleanup and
// dlclose must leave the heap as it was, for each voicing's module.
//
// The modules carry the C++ runtime linked in. Whatever that runtime, or
// the module, allocates at load and does not free at unload stays behind
// once per cycle: the exception machinery's emergency pool did (72.7 kB a
// cycle). The bound, 100 bytes a cycle, is far above what the loader's own
// bookkeeping moves and far below any buffer left behind.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <cstdio>
#include <string>

#include "tests/support/HeapGrowth.h"

namespace {

struct ModuleCase {
    const char* name;
    const char* path;  // the module in the built bundle
    const char* uri;
};
std::ostream& operator<<(std::ostream& os, const ModuleCase& c) { return os << c.name; }

constexpr int WarmUpCycles = 10;
constexpr int MeasuredCycles = 200;
constexpr double MaxBytesPerCycle = 100.0;

// One cycle as a scanning host runs it: the module loaded on its own
// (RTLD_LOCAL), its descriptor found, one instance built and freed, the
// module unloaded.
bool loadInstantiateUnload(const ModuleCase& c) {
    void* module = dlopen(c.path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return false;
    bool ok = false;
    const auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(module, "lv2_descriptor"));
    const LV2_Descriptor* d = entry != nullptr ? entry(0) : nullptr;
    if (d != nullptr && std::string(d->URI) == c.uri) {
        const LV2_Feature* const features[] = {nullptr};
        if (LV2_Handle instance = d->instantiate(d, 48000.0, "", features)) {
            d->cleanup(instance);
            ok = true;
        }
    }
    return dlclose(module) == 0 && ok;
}

class ModuleLoadCycles : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(ModuleLoadCycles, LeaveTheHeapAsItWas) {
    const ModuleCase& c = GetParam();
    const ts::test::HeapGrowth g =
        ts::test::heapGrowthPerCycle(WarmUpCycles, MeasuredCycles, [&] { return loadInstantiateUnload(c); });
    ASSERT_TRUE(g.ok) << c.path << ": a load, instantiation or unload failed";
    std::printf("%s: %.1f bytes of heap per load/unload cycle over %d cycles\n", c.name, g.bytesPerCycle,
                MeasuredCycles);
    EXPECT_LE(g.bytesPerCycle, MaxBytesPerCycle) << c.path << " leaves heap behind on every unload";
}

INSTANTIATE_TEST_SUITE_P(Voicings, ModuleLoadCycles,
                         ::testing::Values(ModuleCase{"classic", TESSARON_MODULE, TESSARON_URI},
                                           ModuleCase{"wide", TESSARON_WIDE_MODULE, TESSARON_WIDE_URI}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
