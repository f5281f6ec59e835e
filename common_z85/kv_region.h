// Region access on top of the flash commands: every flash access of the rest
// of the system goes through these two.
#pragma once

#include <cstdint>

struct MachineContext;

// Reads `length` bytes at `address` (a multiple of 256) into `destination`:
// the length is rounded up to a multiple of 256 and read into a temporary
// buffer, then the first `length` bytes are copied. 1 on success; 0 without
// context, channel, link or destination, for length 0, an unaligned address
// (nothing sent) or any failed read, leaving the destination unchanged.
int KV_Machine_readRegion(MachineContext* context, uint32_t address, uint8_t* destination,
                          uint32_t length, uint32_t modeFlag);

// Writes a section of `length` bytes at `address` (a multiple of 256), padded
// with 0xFF to a multiple of 256. The checksum is the byte sum of the padded
// section; for a scrambled section (`scrambled` nonzero) the sum of the
// unscrambled `length` bytes plus 255 per fill byte, and scrambledLength =
// `length` tells the device to unscramble them itself (the bytes sent are the
// stored scrambled form). 1 when written; 0 without data, length, context,
// channel or link, for an unaligned address (nothing sent) or a failed write.
// No heap memory: the whole pages are sent from `data`, a partial last page
// from a padded copy on the stack, and the plain sum is taken with a running
// key of the call's own (this thread's default state is left alone).
int KV_Machine_writeRegion(uint32_t length, MachineContext* context, uint32_t address,
                           const uint8_t* data, uint32_t scrambled, uint32_t modeFlag);

// The result a failed region write is noted with: KV_FLASH_OUTSIDE when
// `length` bytes at `address` (padded to whole pages) end beyond the flash
// the device reported, which the write refuses before sending anything;
// else 0.
int32_t KV_Machine_regionRange(const MachineContext* context, uint32_t address, uint32_t length);
