// Pieces the flash update's check and write share. Internal to common_z85.
#pragma once

#include <cstdint>

#include "common_z85/machine_context.h"

// Source name of every flash update log line (the console shows "KV_Machine").
inline constexpr char FLASH_UPDATE_LOG_SOURCE[] = "..\\common_z85\\KV_Machine";

// Erases `length` bytes at `address` for a step whose outcome does not depend
// on it: the result is only logged (under `function`) when the erase fails.
void FlashUpdate_erase(MachineContext* context, uint32_t address, uint32_t length,
                       const char* function);

// Writes a program image: the AppFlagRecord page at 0x8000 (sum over the
// unscrambled image when `scrambled`), then the image at 0x9000, both with
// modeFlag 1, logged under KV_Machine_writeProgram. 1 on success; 0 for an
// empty image or a failed write (nothing written after the first failure).
int FlashUpdate_writeProgramImage(MachineContext* context, const uint8_t* image, uint32_t size,
                                  int32_t scrambled);
