// A device image: a whole device in one small file, damaged, counterfeit or
// hostile as it may be. It says what the device answers to the two
// information queries (its boot version and the flash size it claims, which
// need not be the flash it holds) and what its flash holds, as pieces written
// over erased flash. The fuzz target of the device side takes its input in
// this form, so that any input it finds can be replayed against the real
// programs: kvsim --device-image FILE, with the default flash size (the
// fuzz target's device holds SIM_DEFAULT_FLASH_SIZE bytes too).
//
// Layout, little-endian, no padding:
//   0  u32  boot version answered to 0xF7
//   4  u32  flash size answered to 0xFB (any value)
//   8  pieces up to the end of the file, each:
//        u32 address, u16 length, `length` bytes (fewer when the file ends first)
// Pieces are written in file order, later ones over earlier ones; the bytes of
// a piece that fall beyond the flash the device holds are dropped.
#pragma once

#include <cstdint>

#include "sim/sim_device.h"

enum {
    SIM_IMAGE_HEADER_SIZE = 8,
    SIM_IMAGE_PIECE_HEADER_SIZE = 6,
    SIM_IMAGE_MAX_FILE_SIZE = 64 * 1024 * 1024, // kvsim reads no larger file
};

// The two answers of an image; 0 (nothing set) when it is shorter than its header.
int SimImage_answers(const uint8_t* image, uint32_t size, uint32_t* bootVersion,
                     uint32_t* flashSizeAnswer);

// Calls `piece` for every piece of the image in file order, with its address
// and the bytes the file holds of it (possibly 0). A piece header cut by the
// end of the file ends the walk. Returns the number of pieces.
using SimImagePieceFn = void (*)(void* user, uint32_t address, const uint8_t* bytes,
                                 uint32_t length);
uint32_t SimImage_forEachPiece(const uint8_t* image, uint32_t size, SimImagePieceFn piece,
                               void* user);

// Appends one piece in the image format to `out` (`length` at most 65535).
// For the tools and tests that make images.
void SimImage_putPiece(uint8_t* out, uint32_t address, const uint8_t* bytes, uint16_t length);

// Makes the device the image describes: erases the whole flash, writes the
// pieces (clipped to the flash it holds) and sets both answers. 1, or 0 (the
// device unchanged) for a null device or an image shorter than its header.
// Any thread; the device may be running.
int SimDevice_applyImage(SimDevice* device, const uint8_t* image, uint32_t size);
