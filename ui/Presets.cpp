/*
 * Picks one voicing's presets from a table filled at build time; the null label of its last row
 * excludes it.
 */
#include "ui/Presets.h"

namespace tsui {

namespace {

const Preset Presets[] = {
#include "Presets.inc"
    {false, nullptr, nullptr, 0, {}}};

}  // namespace

std::vector<const Preset*> presetsFor(bool wide) {
    std::vector<const Preset*> list;
    for (const Preset& p : Presets) {
        if (p.label != nullptr && p.wide == wide) list.push_back(&p);
    }
    return list;
}

}  // namespace tsui
