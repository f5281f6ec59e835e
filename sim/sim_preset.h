// Ready-made flash images for the simulated device: an erased device, and
// provisioned devices with a MainSetting at either settings home, a ParamPage
// in a chosen layout, an ExtSetting, a client page and data sections whose
// first bytes carry their build times ("old" data that a demo package then
// updates). kvsim applies one with --preset NAME; tests call
// SimDevice_applyPreset on a running device.
#pragma once

#include <cstdint>

#include "sim/sim_device.h"

// Build times (seconds since 1970, UTC) that the provisioned presets give
// their data sections.
inline constexpr uint32_t SIM_PRESET_GPS_TIME = 1710489600;        // 2024-03-15 08:00
inline constexpr uint32_t SIM_PRESET_VOICE_TIME = 1698917400;      // 2023-11-02 09:30
inline constexpr uint32_t SIM_PRESET_RADAR_MUTE_TIME = 1705759200; // 2024-01-20 14:00
inline constexpr uint32_t SIM_PRESET_OLED_TIME = 1691488800;       // 2023-08-08 10:00

// The presets, in the order --help lists them; null name past the end.
int32_t SimPreset_count();
const char* SimPreset_name(int32_t index);
const char* SimPreset_description(int32_t index);
// Index of a preset name, or -1.
int32_t SimPreset_find(const char* name);
// Smallest flash the preset fits in.
uint32_t SimPreset_minFlashSize(int32_t index);

// Erases the whole flash and writes the preset. 1, or 0 (flash unchanged) for
// an unknown name or a flash smaller than the preset needs. Any thread; the
// device may be running (hosts then see the new image from the next command).
int SimDevice_applyPreset(SimDevice* device, const char* name);
