// The host's tempo from the Wide voicing's atom input: time:Position objects
// (time:beatsPerMinute) in an atom:Sequence, read with a bound on every
// length, so a sequence, event or property that claims more bytes than its
// container holds ends the reading there. Nothing else in the sequence is
// used; events count in buffer order (their frame times are not needed: the
// predelay glides over 50 ms, and a tempo applies from the cycle's start).
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <cstdint>

// Tempos accepted from the host, beats per minute; anything else is ignored.
inline constexpr float MinHostBpm = 1.0f;
inline constexpr float MaxHostBpm = 1000.0f;
// Longest sequence body read in one cycle, bytes, and most events looked at:
// a claimed size beyond the host's buffer cannot be checked, so the reading
// stops well within what a host allocates for a control input.
inline constexpr std::uint32_t MaxSequenceBytes = 1u << 20;
inline constexpr std::uint32_t MaxSequenceEvents = 4096;

struct HostTempo {
    // URIDs, 0 when the host gave no urid:map (the port is then ignored).
    LV2_URID sequence = 0, object = 0, blank = 0, position = 0, beatsPerMinute = 0;
    LV2_URID atomFloat = 0, atomDouble = 0, atomInt = 0, atomLong = 0;

    // From the instantiate features; false without urid:map.
    bool map(const LV2_Feature* const* features);
    // The last valid tempo in the sequence at `atom` (null: none), or 0.
    float read(const void* atom) const;
};
