/*
 * Pulls one tempo out of a raw atom buffer by walking two nested levels: read steps through the
 * events, hands each object to objectTempo, which steps through its properties and has numberValue
 * convert the matching one. map must have run first, since all three recognise types by comparing
 * the integers it stored. Zero means no tempo at both levels, so a caller can keep the value it
 * already has.
 */
#include "plugin/wide/HostTempo.h"

#include <lv2/atom/util.h>
#include <lv2/time/time.h>

#include <cmath>
#include <cstring>

bool HostTempo::map(const LV2_Feature* const* features) {
    const LV2_URID_Map* m = nullptr;
    for (; features != nullptr && *features != nullptr; ++features) {
        // The loop runs on after a match, so the last urid:map feature in the list is the one
        // used.
        if (std::strcmp((*features)->URI, LV2_URID__map) == 0) m = static_cast<const LV2_URID_Map*>((*features)->data);
    }
    if (m == nullptr || m->map == nullptr) return false;
    sequence = m->map(m->handle, LV2_ATOM__Sequence);
    object = m->map(m->handle, LV2_ATOM__Object);
    blank = m->map(m->handle, LV2_ATOM__Blank);
    position = m->map(m->handle, LV2_TIME__Position);
    beatsPerMinute = m->map(m->handle, LV2_TIME__beatsPerMinute);
    atomFloat = m->map(m->handle, LV2_ATOM__Float);
    atomDouble = m->map(m->handle, LV2_ATOM__Double);
    atomInt = m->map(m->handle, LV2_ATOM__Int);
    atomLong = m->map(m->handle, LV2_ATOM__Long);
    return sequence != 0;
}

namespace {

// A number atom's value whose body (`size` bytes at `body`) fits, or NaN.
double numberValue(const HostTempo& t, std::uint32_t type, std::uint32_t size, const std::uint8_t* body) {
    // The body is copied out with memcpy since it need not be aligned for its type. A larger body
    // passes, and just its leading bytes are read.
    if (type == t.atomFloat && size >= sizeof(float)) {
        float v;
        std::memcpy(&v, body, sizeof v);
        return v;
    }
    if (type == t.atomDouble && size >= sizeof(double)) {
        double v;
        std::memcpy(&v, body, sizeof v);
        return v;
    }
    if (type == t.atomInt && size >= sizeof(std::int32_t)) {
        std::int32_t v;
        std::memcpy(&v, body, sizeof v);
        return v;
    }
    if (type == t.atomLong && size >= sizeof(std::int64_t)) {
        std::int64_t v;
        std::memcpy(&v, body, sizeof v);
        return static_cast<double>(v);
    }
    return NAN;
}

// The tempo of one object body of `size` bytes, or 0.
float objectTempo(const HostTempo& t, const std::uint8_t* body, std::uint32_t size) {
    if (size < sizeof(LV2_Atom_Object_Body)) return 0.0f;
    LV2_Atom_Object_Body head;
    std::memcpy(&head, body, sizeof head);
    if (head.otype != t.position) return 0.0f;
    float bpm = 0.0f;
    std::uint32_t at = sizeof head;
    // at never exceeds size, so this unsigned subtraction cannot wrap; the checks on room and step
    // keep it so.
    while (size - at >= sizeof(LV2_Atom_Property_Body)) {
        LV2_Atom_Property_Body prop;
        std::memcpy(&prop, body + at, sizeof prop);
        const std::uint32_t room = size - at - static_cast<std::uint32_t>(sizeof prop);
        if (prop.value.size > room) break;
        if (prop.key == t.beatsPerMinute) {
            const double v = numberValue(t, prop.value.type, prop.value.size, body + at + sizeof prop);
            // An out-of-range value leaves an earlier valid one in this object standing.
            if (v >= double{MinHostBpm} && v <= double{MaxHostBpm}) bpm = static_cast<float>(v);  // NaN fails both
        }
        const std::uint32_t step = lv2_atom_pad_size(static_cast<std::uint32_t>(sizeof prop) + prop.value.size);
        // Tested after the value is used, so a last property without its padding still counts: a
        // float takes 16 + 4 = 20 bytes, padded to 24, and in a 28-byte object 20 remain after the
        // 8-byte head.
        if (step > size - at) break;
        at += step;
    }
    return bpm;
}

}  // namespace

float HostTempo::read(const void* atom) const {
    if (atom == nullptr || sequence == 0) return 0.0f;
    LV2_Atom head;
    std::memcpy(&head, atom, sizeof head);
    if (head.type != sequence || head.size < sizeof(LV2_Atom_Sequence_Body) || head.size > MaxSequenceBytes)
        return 0.0f;
    const auto* body = static_cast<const std::uint8_t*>(atom) + sizeof head;
    const std::uint32_t size = head.size;
    float bpm = 0.0f;
    std::uint32_t at = sizeof(LV2_Atom_Sequence_Body);
    // An event with an empty body takes 16 bytes, so 4096 of them end the walk after 64 KiB, well
    // before the byte limit.
    for (std::uint32_t n = 0; n < MaxSequenceEvents && size - at >= sizeof(LV2_Atom_Event); ++n) {
        LV2_Atom_Event ev;
        std::memcpy(&ev, body + at, sizeof ev);
        const std::uint32_t room = size - at - static_cast<std::uint32_t>(sizeof ev);
        if (ev.body.size > room) break;
        if (ev.body.type == object || ev.body.type == blank) {
            const float v = objectTempo(*this, body + at + sizeof ev, ev.body.size);
            // An object without a tempo returns 0 and must not erase an earlier one: 120, then
            // none, gives 120.
            if (v > 0.0f) bpm = v;
        }
        const std::uint32_t step = lv2_atom_pad_size(static_cast<std::uint32_t>(sizeof ev) + ev.body.size);
        if (step > size - at) break;
        at += step;
    }
    return bpm;
}
