// A small LV2 host for tests, on the shared host library (tools/lv2host):
// loads the built bundle through lilv, as a real host would, and drives one
// instance of the plug-in.
//
// The bundle is found through the compile definitions TESSARON_BUNDLE_DIR (the
// assembled tessaron.lv2 folder in the build tree) and TESSARON_URI, which the
// CMake target tessaron_lilv_host sets; TESSARON_TEST_URI (environment)
// picks another plug-in of the bundle (tests/support/TestedPlugin.h). Only that bundle is loaded into the
// lilv world; LV2_PATH is not consulted.
#pragma once

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/TestedPlugin.h"
#include "tools/lv2host/Features.h"
#include "tools/lv2host/World.h"

namespace ts::test {

// Port map of the plug-in: 0..4 audio, 5..21 the controls in table order
// (the shared ports); a voicing's own control ports follow from 22 on.
enum AudioPort : std::uint32_t { InLeft = 0, InRight = 1, InAux = 2, OutLeft = 3, OutRight = 4 };
inline constexpr std::uint32_t AudioPortCount = 5;
inline constexpr std::uint32_t ControlCount = 17;
inline constexpr std::uint32_t FirstControlPort = 5;
inline constexpr std::uint32_t TotalPortCount = FirstControlPort + ControlCount;  // 22, the shared ports

// The process-wide lilv world with only the built bundle in it, loaded on
// first use. All accessors return null or empty values when the bundle or the
// plug-in cannot be found, so a test can fail with a message instead of
// crashing.
class LilvBundle {
public:
    static LilvBundle& get();

    LilvWorld* world() const { return world_.get(); }
    const LilvPlugin* plugin() const { return plugin_; }
    const std::string& bundleDir() const { return bundleDir_; }

    // Port number for a port symbol, or UINT32_MAX when there is none.
    std::uint32_t portIndex(const char* symbol) const;
    // Ports of the plug-in: the shared TotalPortCount and the voicing's own
    // control ports after them (0 when the plug-in was not found).
    std::uint32_t portCount() const { return static_cast<std::uint32_t>(defaults_.size()); }

    // minimum / maximum / default of every port as the port data declares
    // them (NaN where a port declares none), indexed by port number.
    const std::vector<float>& minimum() const { return minimum_; }
    const std::vector<float>& maximum() const { return maximum_; }
    const std::vector<float>& defaults() const { return defaults_; }

    // The module's exported lv2_descriptor, reached by dlopen of the binary
    // that the port data names, for tests that need the raw C interface
    // (index != 0, null ports). Null when the module cannot be opened.
    LV2_Descriptor_Function descriptorFunction();
    std::string libraryPath() const;

    LilvBundle(const LilvBundle&) = delete;
    LilvBundle& operator=(const LilvBundle&) = delete;

private:
    LilvBundle();
    ~LilvBundle();

    lv2host::World world_;
    const LilvPlugin* plugin_ = nullptr;
    std::string bundleDir_;
    std::vector<float> minimum_;
    std::vector<float> maximum_;
    std::vector<float> defaults_;
    lv2host::Module module_;
};

// Left and right output of a render, one float per frame.
struct StereoOut {
    std::vector<float> left;
    std::vector<float> right;
};

// Three input signals of equal length: left, right, auxiliary.
struct StereoIn {
    std::vector<float> left;
    std::vector<float> right;
    std::vector<float> aux;

    explicit StereoIn(std::size_t frames = 0) : left(frames, 0.0f), right(frames, 0.0f), aux(frames, 0.0f) {}
    std::size_t frames() const { return left.size(); }
};

// One instance of the plug-in, with five owned audio buffers of `capacity`
// frames and one owned float per control port (seventeen shared, and the
// voicing's own), all connected after construction.
// Controls start at the defaults that the port data declares.
class LilvHost {
public:
    static constexpr std::size_t DefaultCapacity = 8192;

    explicit LilvHost(double rateHz, std::size_t capacity = DefaultCapacity);
    ~LilvHost();
    LilvHost(const LilvHost&) = delete;
    LilvHost& operator=(const LilvHost&) = delete;

    // False when the plug-in was not found or instantiate returned null.
    bool ok() const { return instance_ != nullptr; }
    double rateHz() const { return rateHz_; }

    // Control value by row (port - FirstControlPort: 0..16 the shared table,
    // then the voicing's own ports) or by symbol; written values are read
    // by the plug-in at its next activate or run.
    float& control(std::uint32_t row) { return controls_[row]; }
    float& control(const char* symbol);
    void resetControls();  // all back to the declared defaults

    // The owned audio buffer of a port (capacity frames).
    float* buffer(std::uint32_t audioPort) { return audio_[audioPort].data(); }
    std::size_t capacity() const { return capacity_; }

    // The atom input (a voicing's atom:Sequence port; none: these do
    // nothing): the next run sees a time:Position with this tempo, or these
    // raw bytes as the whole sequence atom (header included, at most
    // AtomCapacity). After each run the sequence is empty again.
    static constexpr std::size_t AtomCapacity = 4096;
    void sendTempo(float beatsPerMinute);
    void sendAtomBytes(const void* bytes, std::size_t size);
    lv2host::UridMap& urids() { return urids_; }

    // Raw port connection; connectOwned() restores the owned buffers.
    void connect(std::uint32_t port, void* data);
    void connectOwned();

    void activate();
    void deactivate();
    void run(std::uint32_t frames);

    // Feeds a whole signal through the owned buffers in host cycles whose
    // lengths repeat `cycleLengths` (e.g. {7, 9, 16}); each cycle copies its
    // input slice in, runs, and copies the outputs out. Does not activate.
    StereoOut process(const StereoIn& input, const std::vector<std::uint32_t>& cycleLengths);
    StereoOut process(const StereoIn& input, std::uint32_t cycleLength) {
        return process(input, std::vector<std::uint32_t>{cycleLength});
    }

    const LV2_Descriptor* descriptor() const;
    LV2_Handle handle() const;

private:
    double rateHz_;
    std::size_t capacity_;
    LilvInstance* instance_ = nullptr;
    bool active_ = false;
    std::array<std::vector<float>, AudioPortCount> audio_;
    std::vector<float> controls_;
    lv2host::UridMap urids_;
    std::uint32_t atomPort_ = UINT32_MAX;
    alignas(16) std::array<std::uint8_t, AtomCapacity> atom_{};
    void clearAtom();
};

// Seeded white noise in [-amplitude, amplitude), reproducible across runs.
std::vector<float> noise(std::size_t frames, float amplitude, std::uint32_t seed);

// Index of the first sample whose magnitude exceeds `threshold`, or the
// signal's length when there is none.
std::size_t firstAbove(const std::vector<float>& signal, float threshold = 0.0f);

// Index of the first sample where the two signals differ bit for bit (so a
// NaN equals the same NaN, and -0 differs from +0), or the shorter length when
// they agree up to there.
std::size_t firstDifference(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace ts::test
