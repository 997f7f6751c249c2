/*
 * Gives a plug-in its host services through C structs whose handles point back to the C++ objects
 * here, and converts stored port values. Worker data goes from scheduleWork() to the plug-in's
 * work(), back through respond() and on to work_response(). The mode decides whether these calls
 * nest or pass through two queues that runPending() empties. attach() must come first, as it
 * supplies the interface both paths call.
 */
#include "tools/lv2host/Features.h"

#include <lv2/atom/atom.h>

#include <cstring>
#include <utility>

namespace lv2host {

// The lambdas capture nothing, so they convert to the plain C function pointers LV2 expects, and
// the handle carries `this`. The features point at members of this same object, so it must stay at
// one address while a plug-in uses them.
UridMap::UridMap()
    : mapData_{this, [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->map(uri); }},
      unmapData_{this, [](LV2_URID_Unmap_Handle h, LV2_URID u) { return static_cast<UridMap*>(h)->unmap(u); }},
      mapFeature_{LV2_URID__map, &mapData_},
      unmapFeature_{LV2_URID__unmap, &unmapData_} {}

LV2_URID UridMap::map(const char* uri) {
    // The 0 is only a placeholder. A new URI is appended first and takes the new size as its
    // number, so the first gets 1 and the second 2; a known URI keeps its number.
    auto [it, added] = ids_.try_emplace(uri, 0);
    if (added) {
        uris_.emplace_back(uri);
        it->second = static_cast<LV2_URID>(uris_.size());
    }
    return it->second;
}

const char* UridMap::unmap(LV2_URID urid) const {
    return urid >= 1 && urid <= uris_.size() ? uris_[urid - 1].c_str() : nullptr;
}

void OptionList::add(LV2_URID key, LV2_URID type, const void* value) {
    // A ninth option is dropped silently. The array has one entry more than Capacity, and that
    // last one stays zeroed to end the list.
    if (count_ == Capacity) return;
    std::memcpy(&values_[count_], value, sizeof(std::uint32_t));
    // The option points at the copy in values_, not at the caller's variable, which is gone once
    // addInt() or addFloat() returns.
    options_[count_] = {LV2_OPTIONS_INSTANCE, 0, key, sizeof(std::uint32_t), type, &values_[count_]};
    ++count_;
}

void OptionList::addInt(LV2_URID key, LV2_URID intType, std::int32_t value) {
    static_assert(sizeof value == sizeof(std::uint32_t));
    add(key, intType, &value);
}

void OptionList::addFloat(LV2_URID key, LV2_URID floatType, float value) {
    static_assert(sizeof value == sizeof(std::uint32_t));
    add(key, floatType, &value);
}

void Worker::attach(LilvInstance* instance) {
    instance_ = instance;
    interface_ =
        static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance, LV2_WORKER__interface));
}

LV2_Worker_Status Worker::scheduleWork(LV2_Worker_Schedule_Handle h, std::uint32_t size, const void* data) {
    auto* self = static_cast<Worker*>(h);
    if (self->mode_ == Mode::Immediate) {
        // Without an attached instance that offers work(), the plug-in gets an error back instead
        // of a call through null.
        if (self->interface_ == nullptr || self->interface_->work == nullptr || self->instance_ == nullptr)
            return LV2_WORKER_ERR_UNKNOWN;
        return self->interface_->work(lilv_instance_get_handle(self->instance_), &Worker::respond, self, size, data);
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // The bytes are copied because the plug-in's buffer need only last for this call, while the
    // request waits for runPending().
    self->requests_.emplace_back(bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status Worker::respond(LV2_Worker_Respond_Handle h, std::uint32_t size, const void* data) {
    auto* self = static_cast<Worker*>(h);
    if (self->mode_ == Mode::Immediate) {
        if (self->interface_->work_response == nullptr) return LV2_WORKER_ERR_UNKNOWN;
        return self->interface_->work_response(lilv_instance_get_handle(self->instance_), size, data);
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    self->responses_.emplace_back(bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
}

// Works all requests before delivering a response. Work scheduled from within work_response()
// therefore waits for the next call, and end_run() comes last even when nothing was queued.
void Worker::runPending() {
    if (mode_ == Mode::Immediate || interface_ == nullptr) return;
    LV2_Handle handle = lilv_instance_get_handle(instance_);
    while (!requests_.empty()) {
        const std::vector<std::uint8_t> request = std::move(requests_.front());
        requests_.pop_front();
        if (interface_->work != nullptr)
            interface_->work(handle, &Worker::respond, this, static_cast<std::uint32_t>(request.size()),
                             request.data());
    }
    while (!responses_.empty()) {
        const std::vector<std::uint8_t> response = std::move(responses_.front());
        responses_.pop_front();
        if (interface_->work_response != nullptr)
            interface_->work_response(handle, static_cast<std::uint32_t>(response.size()), response.data());
    }
    if (interface_->end_run != nullptr) interface_->end_run(handle);
}

std::string missingFeature(const LilvPlugin* plugin, const std::function<bool(const char*)>& offered) {
    std::string missing;
    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    LILV_FOREACH(nodes, it, required) {
        const char* feature = lilv_node_as_uri(lilv_nodes_get(required, it));
        if (!offered(feature)) {
            // Copied into the string before the node list, which owns the text, is freed.
            missing = feature;
            break;
        }
    }
    lilv_nodes_free(required);
    return missing;
}

// Type and size must both match before any bytes are read. memcpy is used because `value` need not
// be aligned for its type. Large integers round to the nearest float: 16777217 becomes 16777216.
bool portValueAsFloat(UridMap& urids, const void* value, std::uint32_t size, std::uint32_t type, float& out) {
    if (type == urids.map(LV2_ATOM__Float) && size == sizeof(float)) {
        std::memcpy(&out, value, sizeof out);
    } else if (type == urids.map(LV2_ATOM__Double) && size == sizeof(double)) {
        double d;
        std::memcpy(&d, value, sizeof d);
        out = static_cast<float>(d);
    } else if (type == urids.map(LV2_ATOM__Int) && size == sizeof(std::int32_t)) {
        std::int32_t n;
        std::memcpy(&n, value, sizeof n);
        out = static_cast<float>(n);
    } else {
        return false;
    }
    return true;
}

}  // namespace lv2host
