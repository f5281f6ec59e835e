// The device of the device-side fuzz target: the simulated device's engine,
// answered in this process, behind a HID link backend of its own. The link
// looks at every command the host sends: each erase and write must lie inside
// the flash size the host took from the device (the context's flashSize), and
// none may come while the host only plans (a dry run). A breach aborts.
#pragma once

#include <cstdint>

#include "common_z85/machine_context.h"

// Opens the simulated device (SIM_DEFAULT_FLASH_SIZE bytes, as kvsim holds by
// default) once per process; `lockFolder` is where the device lock's file goes.
// false when it cannot be made.
bool FuzzDevice_open(const char* lockFolder);

// Makes the device the image describes (sim/sim_image.h): what the last run
// wrote is erased again, the image's pieces written and its answers set.
void FuzzDevice_load(const uint8_t* image, uint32_t size);

// Puts a new link to the device into the context's channel. The link checks
// the host's erases and writes against this context's flashSize.
bool FuzzDevice_connect(MachineContext* context);

// While set, any erase or write the host sends aborts.
void FuzzDevice_forbidWrites(bool forbid);

// Erases and writes the host sent since the last FuzzDevice_load.
uint32_t FuzzDevice_changes();
