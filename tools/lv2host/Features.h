// Host features shared by the render command and the benchmark: the URID
// map, the options list, the worker, the required-feature check, and the
// conversion of a preset's or state's port value.
#pragma once

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace lv2host {

// URIDs start at 1; 0 means "no URID" in LV2. Mapping happens at
// instantiate and state restore, never inside a timed span or a run.
class UridMap {
public:
    UridMap();
    UridMap(const UridMap&) = delete;
    UridMap& operator=(const UridMap&) = delete;

    LV2_URID map(const char* uri);
    const char* unmap(LV2_URID urid) const;
    LV2_URID_Map* mapData() { return &mapData_; }
    LV2_URID_Unmap* unmapData() { return &unmapData_; }
    const LV2_Feature* mapFeature() const { return &mapFeature_; }
    const LV2_Feature* unmapFeature() const { return &unmapFeature_; }

private:
    std::unordered_map<std::string, LV2_URID> ids_;
    std::vector<std::string> uris_;  // uris_[id - 1]
    LV2_URID_Map mapData_;
    LV2_URID_Unmap unmapData_;
    LV2_Feature mapFeature_;
    LV2_Feature unmapFeature_;
};

// The options offered at instantiation (block lengths, sample rate and so on),
// each holding a 32-bit value that lives as long as this list. Options must
// outlive the instance that was given them.
class OptionList {
public:
    static constexpr std::size_t Capacity = 8;

    OptionList() = default;
    OptionList(const OptionList&) = delete;
    OptionList& operator=(const OptionList&) = delete;

    void addInt(LV2_URID key, LV2_URID intType, std::int32_t value);
    void addFloat(LV2_URID key, LV2_URID floatType, float value);
    // The LV2_OPTIONS__options feature; its list ends with a zeroed option.
    const LV2_Feature* feature() const { return &feature_; }

private:
    void add(LV2_URID key, LV2_URID type, const void* value);
    std::array<LV2_Options_Option, Capacity + 1> options_{};
    std::array<std::uint32_t, Capacity> values_{};  // an int32 or a float each
    std::size_t count_ = 0;
    LV2_Feature feature_{LV2_OPTIONS__options, options_.data()};
};

// The LV2 worker, without a thread of its own, so a run does not depend on
// thread timing:
//   InStep     requests made during a run are queued; runPending(), called
//              after each run, works them, delivers their responses and
//              ends the run cycle (end_run);
//   Immediate  work runs inside schedule_work, in the audio call, and its
//              response at once inside the respond call.
class Worker {
public:
    enum class Mode { InStep, Immediate };

    explicit Worker(Mode mode) : mode_(mode) {}
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // The LV2_WORKER__schedule feature, offered at instantiation.
    const LV2_Feature* feature() const { return &feature_; }
    // Reads the instance's worker interface; none is fine (nothing is worked).
    void attach(LilvInstance* instance);
    void runPending();

private:
    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle h, std::uint32_t size, const void* data);
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle h, std::uint32_t size, const void* data);

    Mode mode_;
    LilvInstance* instance_ = nullptr;
    const LV2_Worker_Interface* interface_ = nullptr;
    std::deque<std::vector<std::uint8_t>> requests_, responses_;
    LV2_Worker_Schedule schedule_{this, &Worker::scheduleWork};
    LV2_Feature feature_{LV2_WORKER__schedule, &schedule_};
};

// The first feature the plug-in requires that `offered` refuses; empty when
// it offers them all.
std::string missingFeature(const LilvPlugin* plugin, const std::function<bool(const char*)>& offered);

// A port value from a preset or a saved state as the float its port holds:
// atom Float, Double or Int. False (and `out` untouched) for other types.
bool portValueAsFloat(UridMap& urids, const void* value, std::uint32_t size, std::uint32_t type, float& out);

}  // namespace lv2host
