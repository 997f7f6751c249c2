/*
 * Loads one LV2 bundle through lilv and drives a plug-in instance from memory that the host owns.
 * LilvBundle looks the plug-in up once and keeps its port ranges; each LilvHost reads them to size
 * its control floats, instantiates the plug-in and connects every port to its own buffers. A
 * render goes through activate(), then run() or process(), which copies slices in and out around
 * each cycle. Without a plug-in the instance stays null, and the calls that would reach it do
 * nothing.
 */
#include "tests/support/LilvHost.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <utility>

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/time/time.h>

#ifndef TESSARON_BUNDLE_DIR
#error "TESSARON_BUNDLE_DIR must name the built tessaron.lv2 folder"
#endif

namespace ts::test {

LilvBundle& LilvBundle::get() {
    // Built at the first call, which is also when testedUri() reads the environment; changing the
    // variable later has no effect in this process.
    static LilvBundle bundle;
    return bundle;
}

LilvBundle::LilvBundle() : bundleDir_(TESSARON_BUNDLE_DIR) {
    world_.loadBundle(bundleDir_);
    plugin_ = world_.find(testedUri());
    // Every plug-in of the bundle has the shared ports; a voicing may add
    // control ports after them.
    if (plugin_ != nullptr && lilv_plugin_get_num_ports(plugin_) >= TotalPortCount) {
        lv2host::PortRanges ranges = lv2host::portRanges(plugin_);
        minimum_ = std::move(ranges.minimum);
        maximum_ = std::move(ranges.maximum);
        defaults_ = std::move(ranges.defaults);
    } else {
        // A plug-in with fewer than the 22 shared ports counts as not found. The range vectors
        // stay empty, so portCount() is 0.
        plugin_ = nullptr;
    }
}

LilvBundle::~LilvBundle() { module_.close(); }

std::uint32_t LilvBundle::portIndex(const char* symbol) const { return lv2host::portIndex(world_, plugin_, symbol); }

std::string LilvBundle::libraryPath() const { return lv2host::libraryPath(plugin_); }

LV2_Descriptor_Function LilvBundle::descriptorFunction() {
    if (module_.handle == nullptr) module_ = lv2host::Module::open(libraryPath());
    return module_.entry;
}

LilvHost::LilvHost(double rateHz, std::size_t capacity) : rateHz_(rateHz), capacity_(capacity) {
    for (auto& b : audio_) b.assign(capacity_, 0.0f);
    // Sized once: the plug-in holds pointers into it.
    const std::uint32_t ports = LilvBundle::get().portCount();
    // portCount() is 0 without a plug-in, and the unsigned subtraction would then wrap to a huge
    // size.
    controls_.assign(ports > FirstControlPort ? ports - FirstControlPort : 0, 0.0f);
    resetControls();
    const LilvPlugin* plugin = LilvBundle::get().plugin();
    if (plugin == nullptr) return;
    for (std::uint32_t p = FirstControlPort; p < ports; ++p) {
        LilvNode* atomClass = lilv_new_uri(LilvBundle::get().world(), LV2_ATOM__AtomPort);
        // With no atom port atomPort_ keeps UINT32_MAX, which matches no port in connectOwned().
        if (lilv_port_is_a(plugin, lilv_plugin_get_port_by_index(plugin, p), atomClass)) atomPort_ = p;
        lilv_node_free(atomClass);
    }
    // The buffer must hold a valid empty sequence before the plug-in gets a pointer to it.
    clearAtom();
    const LV2_Feature* const features[] = {urids_.mapFeature(), nullptr};
    instance_ = lilv_plugin_instantiate(plugin, rateHz_, features);
    if (instance_ != nullptr) connectOwned();
}

LilvHost::~LilvHost() {
    if (instance_ == nullptr) return;
    // LV2 wants deactivate before cleanup, but only for an instance that was activated.
    if (active_) lilv_instance_deactivate(instance_);
    lilv_instance_free(instance_);  // calls cleanup
}

float& LilvHost::control(const char* symbol) {
    const std::uint32_t port = LilvBundle::get().portIndex(symbol);
    // An unknown symbol gives UINT32_MAX and fails the second test; an audio port (0 to 4) fails
    // the first.
    if (port < FirstControlPort || port >= LilvBundle::get().portCount()) {
        throw std::invalid_argument(std::string("no control port named ") + symbol);
    }
    return controls_[port - FirstControlPort];
}

void LilvHost::resetControls() {
    const auto& defaults = LilvBundle::get().defaults();
    // NaN marks a port without a declared default; it starts at 0.
    for (std::uint32_t row = 0; row < controls_.size(); ++row)
        controls_[row] = std::isnan(defaults[FirstControlPort + row]) ? 0.0f : defaults[FirstControlPort + row];
}

void LilvHost::connect(std::uint32_t port, void* data) {
    if (instance_ != nullptr) lilv_instance_connect_port(instance_, port, data);
}

void LilvHost::connectOwned() {
    for (std::uint32_t p = 0; p < AudioPortCount; ++p) connect(p, audio_[p].data());
    for (std::uint32_t row = 0; row < controls_.size(); ++row) {
        const std::uint32_t port = FirstControlPort + row;
        // The atom port keeps its row in controls_, so row = port - FirstControlPort holds for all
        // ports, but its float is not connected.
        connect(port, port == atomPort_ ? static_cast<void*>(atom_.data()) : &controls_[row]);
    }
}

void LilvHost::clearAtom() {
    LV2_Atom_Sequence empty{};
    // An atom's size leaves out its own header: the body alone means no events, and whatever older
    // bytes follow are not read.
    empty.atom.size = sizeof(LV2_Atom_Sequence_Body);
    empty.atom.type = urids_.map(LV2_ATOM__Sequence);
    std::memcpy(atom_.data(), &empty, sizeof empty);
}

void LilvHost::sendTempo(float beatsPerMinute) {
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, urids_.mapData());
    lv2_atom_forge_set_buffer(&forge, atom_.data(), atom_.size());
    LV2_Atom_Forge_Frame sequence, object;
    lv2_atom_forge_sequence_head(&forge, &sequence, 0);
    // Frame 0 puts the event at the first sample of the next run.
    lv2_atom_forge_frame_time(&forge, 0);
    lv2_atom_forge_object(&forge, &object, 0, urids_.map(LV2_TIME__Position));
    lv2_atom_forge_key(&forge, urids_.map(LV2_TIME__speed));
    lv2_atom_forge_float(&forge, 1.0f);
    lv2_atom_forge_key(&forge, urids_.map(LV2_TIME__beatsPerMinute));
    lv2_atom_forge_float(&forge, beatsPerMinute);
    // Frames close innermost first, the object before the sequence that holds it.
    lv2_atom_forge_pop(&forge, &object);
    lv2_atom_forge_pop(&forge, &sequence);
}

void LilvHost::sendAtomBytes(const void* bytes, std::size_t size) {
    // Input beyond AtomCapacity is cut off; after a shorter one the buffer's previous bytes
    // remain.
    std::memcpy(atom_.data(), bytes, std::min(size, atom_.size()));
}

void LilvHost::activate() {
    if (instance_ == nullptr) return;
    lilv_instance_activate(instance_);
    active_ = true;
}

void LilvHost::deactivate() {
    if (instance_ == nullptr) return;
    lilv_instance_deactivate(instance_);
    active_ = false;
}

// With the owned buffers connected, frames must not exceed capacity(). Clearing afterwards makes a
// sent tempo or raw atom last for one run.
void LilvHost::run(std::uint32_t frames) {
    if (instance_ != nullptr) lilv_instance_run(instance_, frames);
    clearAtom();
}

// Expects the owned buffers to be connected and the three inputs to be equally long. Without an
// instance or cycle lengths the result is silence of the input's length.
StereoOut LilvHost::process(const StereoIn& input, const std::vector<std::uint32_t>& cycleLengths) {
    StereoOut out;
    const std::size_t frames = input.frames();
    out.left.assign(frames, 0.0f);
    out.right.assign(frames, 0.0f);
    if (instance_ == nullptr || cycleLengths.empty()) return out;
    std::size_t pos = 0;
    std::size_t cycle = 0;
    while (pos < frames) {
        // The last cycle is shortened to fit: {7, 9, 16} over 40 frames runs 7, 9, 16, 7, 1. At
        // least one length must be above 0, or pos never advances.
        std::size_t n = std::min<std::size_t>(cycleLengths[cycle % cycleLengths.size()], frames - pos);
        // A longer cycle is split: 10000 frames at capacity 8192 run as 8192 and 1808.
        n = std::min(n, capacity_);
        ++cycle;
        std::copy_n(input.left.begin() + static_cast<std::ptrdiff_t>(pos), n, audio_[InLeft].begin());
        std::copy_n(input.right.begin() + static_cast<std::ptrdiff_t>(pos), n, audio_[InRight].begin());
        std::copy_n(input.aux.begin() + static_cast<std::ptrdiff_t>(pos), n, audio_[InAux].begin());
        run(static_cast<std::uint32_t>(n));
        std::copy_n(audio_[OutLeft].begin(), n, out.left.begin() + static_cast<std::ptrdiff_t>(pos));
        std::copy_n(audio_[OutRight].begin(), n, out.right.begin() + static_cast<std::ptrdiff_t>(pos));
        pos += n;
    }
    return out;
}

const LV2_Descriptor* LilvHost::descriptor() const {
    return instance_ != nullptr ? lilv_instance_get_descriptor(instance_) : nullptr;
}

LV2_Handle LilvHost::handle() const { return instance_ != nullptr ? lilv_instance_get_handle(instance_) : nullptr; }

std::vector<float> noise(std::size_t frames, float amplitude, std::uint32_t seed) {
    std::mt19937 rng(seed);
    // The standard fixes the generator's sequence but not how the distribution maps it, so exact
    // samples may differ between standard libraries.
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> signal(frames);
    for (auto& s : signal) s = dist(rng);
    return signal;
}

std::size_t firstAbove(const std::vector<float>& signal, float threshold) {
    for (std::size_t i = 0; i < signal.size(); ++i) {
        // Negated so that a NaN, which fails every comparison, counts as above the threshold.
        if (!(std::fabs(signal[i]) <= threshold)) return i;
    }
    return signal.size();
}

std::size_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return i;
    }
    // Equal signals of 4 and 6 samples give 4, so a caller must compare lengths separately.
    return n;
}

}  // namespace ts::test
