// Where the sections of a full update go in the data region and whether
// they fit the flash. Layout arithmetic is done in 64 bits: a package can ask
// for sizes near 4 GiB, and a wrapped sum must never look like a layout that
// fits. Private to the plan (kv_check_plan.cpp).
#pragma once

#include <cstdint>

#include "common_z85/kv_info.h"
#include "common_z85/write_plan.h"

// `x` rounded up to whole flash sectors.
uint64_t PlanLayout_roundSector(uint64_t x);
// `x`, or UINT32_MAX when it does not fit 32 bits.
uint32_t PlanLayout_saturate(uint64_t x);
// Bytes from `address` to the end of the flash; 0 at or beyond it.
uint32_t PlanLayout_roomFrom(uint64_t address, uint32_t flashSize);

// The data region of a MainSetting.
struct PlanLayout {
    uint64_t base, leading;
    uint64_t serverAddr, serverLen;
    uint64_t voiceAddr, voiceLen;
    uint64_t radarMuteAddr, radarMuteLen;
    uint64_t updateToolAddr, updateToolLen;
    uint64_t oledAddr, oledLen;
    uint64_t trackAddr, trackLen;
    uint64_t gpsAddr, gpsLen;
    uint64_t end;
};

// Lays the region out from `base`: leading area, server, voice, radar mute,
// update tool, OLED, track and GPS, each but the track rounded to sectors,
// with the section sizes of `plan`.
PlanLayout PlanLayout_layOut(uint32_t base, uint32_t leadingSize, uint32_t serverSize,
                             uint32_t trackSize, const WritePlan* plan);
// Stores the layout's addresses and sizes into `m`. Only once its end lies
// within the flash: every value then fits 32 bits.
void PlanLayout_store(const PlanLayout& l, MainSetting* m);
// Fixed-layout data have fixed areas: radar mute up to the voice area, voice
// up to the GPS area, GPS up to the end of the flash. A section longer than
// its area would overwrite the next one (written before it) and still be
// reported as written, so it does not fit. 1 when everything fits; else 0
// with requiredEnd and gpsRoom of `plan` set.
int PlanLayout_fixedFits(WritePlan* plan, uint32_t flashSize);
