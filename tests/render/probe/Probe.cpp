// Test plug-ins for the render command's generic host (--plugin): port
// layouts that Tessaron does not have, each output showing how the host
// wired the inputs. Not a product; built for the render tests only.
//
//   mono-sidechain  main input "in", side chain "sc", a CV input, an atom
//                   input and output, a control output, a gain control with
//                   named values. outL = gain x in, outR = sc, plus 1000 on
//                   both while the host has wired a port wrongly (CV not
//                   connected, atom input not an empty sequence, atom output
//                   offered with less than 256 bytes).
//   stereo-swapped  main inputs declared right (index 0) before left
//                   (index 1), an audio input outside the main group, and an
//                   audio output outside it. outA = left + extra, outB = right.
//   strange-port    a port of a type no host knows: the host must refuse.
//   needs-feature   requires a host feature no host offers: refused.
//   worker          requires the worker: each run schedules work, whose
//                   response must be back before the next run; out = in,
//                   plus 1000 while a response is missing.
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace {

struct MonoSidechain {
    const float* in = nullptr;
    const float* sc = nullptr;
    const float* cv = nullptr;
    const LV2_Atom_Sequence* events = nullptr;
    LV2_Atom_Sequence* notify = nullptr;
    const float* gain = nullptr;
    float* level = nullptr;
    float* outL = nullptr;
    float* outR = nullptr;
    LV2_URID sequence = 0;
};

LV2_Handle instantiateMono(const LV2_Descriptor*, double, const char*, const LV2_Feature* const* features) {
    LV2_URID_Map* map = nullptr;
    for (int i = 0; features && features[i]; ++i)
        if (std::strcmp(features[i]->URI, LV2_URID__map) == 0) map = static_cast<LV2_URID_Map*>(features[i]->data);
    if (!map) return nullptr;
    auto* p = new (std::nothrow) MonoSidechain;
    if (p) p->sequence = map->map(map->handle, LV2_ATOM__Sequence);
    return p;
}

void connectMono(LV2_Handle h, uint32_t port, void* data) {
    auto* p = static_cast<MonoSidechain*>(h);
    switch (port) {
        case 0: p->in = static_cast<const float*>(data); break;
        case 1: p->sc = static_cast<const float*>(data); break;
        case 2: p->cv = static_cast<const float*>(data); break;
        case 3: p->events = static_cast<const LV2_Atom_Sequence*>(data); break;
        case 4: p->notify = static_cast<LV2_Atom_Sequence*>(data); break;
        case 5: p->gain = static_cast<const float*>(data); break;
        case 6: p->level = static_cast<float*>(data); break;
        case 7: p->outL = static_cast<float*>(data); break;
        case 8: p->outR = static_cast<float*>(data); break;
        default: break;
    }
}

void runMono(LV2_Handle h, uint32_t frames) {
    auto* p = static_cast<MonoSidechain*>(h);
    const bool eventsOk =
        p->events && p->events->atom.type == p->sequence && p->events->atom.size == sizeof(LV2_Atom_Sequence_Body);
    const bool notifyOk = p->notify && p->notify->atom.size >= 256;
    const float wrong = (p->cv && eventsOk && notifyOk) ? 0.0f : 1000.0f;
    for (uint32_t i = 0; i < frames; ++i) {
        p->outL[i] = *p->gain * p->in[i] + wrong;
        p->outR[i] = p->sc[i] + wrong;
    }
    if (p->notify) {
        p->notify->atom.type = p->sequence;
        p->notify->atom.size = sizeof(LV2_Atom_Sequence_Body);
    }
    *p->level = frames > 0 ? p->in[frames - 1] : 0.0f;
}

struct StereoSwapped {
    const float* right = nullptr;
    const float* left = nullptr;
    const float* extra = nullptr;
    float* outA = nullptr;
    float* outB = nullptr;
    float* monitor = nullptr;
};

LV2_Handle instantiateStereo(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*) {
    return new (std::nothrow) StereoSwapped;
}

void connectStereo(LV2_Handle h, uint32_t port, void* data) {
    auto* p = static_cast<StereoSwapped*>(h);
    auto* f = static_cast<float*>(data);
    switch (port) {
        case 0: p->right = f; break;
        case 1: p->left = f; break;
        case 2: p->extra = f; break;
        case 3: p->outA = f; break;
        case 4: p->outB = f; break;
        case 5: p->monitor = f; break;
        default: break;
    }
}

void runStereo(LV2_Handle h, uint32_t frames) {
    auto* p = static_cast<StereoSwapped*>(h);
    for (uint32_t i = 0; i < frames; ++i) {
        p->outA[i] = p->left[i] + p->extra[i];
        p->outB[i] = p->right[i];
        p->monitor[i] = 1.0f;
    }
}

void cleanupMono(LV2_Handle h) { delete static_cast<MonoSidechain*>(h); }
void cleanupStereo(LV2_Handle h) { delete static_cast<StereoSwapped*>(h); }

struct WorkerProbe {
    const float* in = nullptr;
    float* out = nullptr;
    LV2_Worker_Schedule* schedule = nullptr;
    uint32_t runs = 0;
    uint32_t responses = 0;
};

LV2_Handle instantiateWorker(const LV2_Descriptor*, double, const char*, const LV2_Feature* const* features) {
    LV2_Worker_Schedule* schedule = nullptr;
    for (int i = 0; features && features[i]; ++i)
        if (std::strcmp(features[i]->URI, LV2_WORKER__schedule) == 0)
            schedule = static_cast<LV2_Worker_Schedule*>(features[i]->data);
    if (!schedule) return nullptr;
    auto* p = new (std::nothrow) WorkerProbe;
    if (p) p->schedule = schedule;
    return p;
}

void connectWorker(LV2_Handle h, uint32_t port, void* data) {
    auto* p = static_cast<WorkerProbe*>(h);
    if (port == 0) p->in = static_cast<const float*>(data);
    if (port == 1) p->out = static_cast<float*>(data);
}

void runWorker(LV2_Handle h, uint32_t frames) {
    auto* p = static_cast<WorkerProbe*>(h);
    const float wrong = p->responses == p->runs ? 0.0f : 1000.0f;
    ++p->runs;
    p->schedule->schedule_work(p->schedule->handle, sizeof p->runs, &p->runs);
    for (uint32_t i = 0; i < frames; ++i) p->out[i] = p->in[i] + wrong;
}

LV2_Worker_Status work(LV2_Handle, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle, uint32_t size,
                       const void* data) {
    return respond(handle, size, data);
}

LV2_Worker_Status workResponse(LV2_Handle h, uint32_t, const void*) {
    ++static_cast<WorkerProbe*>(h)->responses;
    return LV2_WORKER_SUCCESS;
}

const LV2_Worker_Interface WorkerInterface = {work, workResponse, nullptr};

const void* workerExtension(const char* uri) {
    return std::strcmp(uri, LV2_WORKER__interface) == 0 ? &WorkerInterface : nullptr;
}

void cleanupWorker(LV2_Handle h) { delete static_cast<WorkerProbe*>(h); }

const LV2_Descriptor Descriptors[] = {
    {"urn:tessaron-test:mono-sidechain", instantiateMono, connectMono, nullptr, runMono, nullptr, cleanupMono, nullptr},
    {"urn:tessaron-test:stereo-swapped", instantiateStereo, connectStereo, nullptr, runStereo, nullptr, cleanupStereo,
     nullptr},
    {"urn:tessaron-test:strange-port", instantiateStereo, connectStereo, nullptr, runStereo, nullptr, cleanupStereo,
     nullptr},
    {"urn:tessaron-test:needs-feature", instantiateStereo, connectStereo, nullptr, runStereo, nullptr, cleanupStereo,
     nullptr},
    {"urn:tessaron-test:worker", instantiateWorker, connectWorker, nullptr, runWorker, nullptr, cleanupWorker,
     workerExtension},
};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index < sizeof Descriptors / sizeof Descriptors[0] ? &Descriptors[index] : nullptr;
}
