// The failed step of a device operation: every step that sends commands
// (a query, a page read, an erase, a section write, a read-back) notes where
// it failed, so that the message the user sees and the log name the step and
// the address instead of only a number.
#pragma once

#include <cstdint>

#include "common_z85/machine_context.h"

// Forgets the failure noted on the context (each operation starts with it).
void KV_Machine_clearFailure(MachineContext* context);

// Notes `step` (cut to DEVICE_FAILURE_STEP_SIZE - 1 characters) at `address`
// with the command's result (KV_FLASH_*, or 0 when the step has none), unless
// a failure is noted already: the first failure is the one that ended the
// operation. Logs it under the device layer's source name. Null is ignored.
void KV_Machine_noteFailure(MachineContext* context, const char* step, uint32_t address,
                            int32_t result);

// "write gps data at 0x21000: no good reply (-5)" into `out` (`size` bytes),
// or "" when nothing failed.
void KV_Machine_failureText(const MachineContext* context, char* out, uint32_t size);

// What a KV_FLASH_* result means, in a few words ("no good reply").
const char* KV_Machine_flashResultText(int32_t result);
