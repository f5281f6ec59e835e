/*
 * Reads a device image and turns a simulated device into what it describes. One walker finds the
 * pieces and hands each to a callback; applying an image passes a callback that copies into the
 * flash, clipped to its size. The walker cuts pieces to the image's end, the callback to the
 * flash's end.
 */
#include "sim/sim_image.h"

#include <cstring>
#include <mutex>

#include "core/le.h"
#include "sim/sim_internal.h"

namespace {

// Writes the part of a piece that lies in the flash the device holds. The
// caller holds the lock.
void PutInFlash(void* user, uint32_t address, const uint8_t* bytes, uint32_t length) {
    SimDevice* device = static_cast<SimDevice*>(user);
    // Also keeps the subtraction below from wrapping.
    if (address >= device->flashSize) {
        return;
    }
    uint32_t room = device->flashSize - address;
    std::memcpy(device->flash + address, bytes, length < room ? length : room);
}

} // namespace

int SimImage_answers(const uint8_t* image, uint32_t size, uint32_t* bootVersion,
                     uint32_t* flashSizeAnswer) {
    if (image == nullptr || size < SIM_IMAGE_HEADER_SIZE) {
        return 0;
    }
    *bootVersion = LoadLe32(image);
    *flashSizeAnswer = LoadLe32(image + 4);
    return 1;
}

uint32_t SimImage_forEachPiece(const uint8_t* image, uint32_t size, SimImagePieceFn piece,
                               void* user) {
    if (image == nullptr || size < SIM_IMAGE_HEADER_SIZE) {
        return 0;
    }
    uint32_t count = 0;
    uint32_t at = SIM_IMAGE_HEADER_SIZE;
    // `at` never passes `size`, so the unsigned difference cannot wrap. In a 20-byte image, a
    // piece header at 8 moves `at` to 14; a stated length of 10 is cut to 6, and the walk ends at
    // 20.
    while (size - at >= SIM_IMAGE_PIECE_HEADER_SIZE) {
        uint32_t address = LoadLe32(image + at);
        uint32_t length = LoadLe16(image + at + 4);
        at += SIM_IMAGE_PIECE_HEADER_SIZE;
        if (length > size - at) {
            length = size - at;
        }
        piece(user, address, image + at, length);
        at += length;
        ++count;
    }
    return count;
}

void SimImage_putPiece(uint8_t* out, uint32_t address, const uint8_t* bytes, uint16_t length) {
    StoreLe32(out, address);
    StoreLe16(out + 4, length);
    // Lets `bytes` be null for an empty piece.
    if (length != 0) {
        std::memcpy(out + SIM_IMAGE_PIECE_HEADER_SIZE, bytes, length);
    }
}

int SimDevice_applyImage(SimDevice* device, const uint8_t* image, uint32_t size) {
    uint32_t bootVersion = 0;
    uint32_t flashSizeAnswer = 0;
    if (device == nullptr || !SimImage_answers(image, size, &bootVersion, &flashSizeAnswer)) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(device->lock);
    // Bytes that no piece covers must read as erased, not keep earlier contents.
    std::memset(device->flash, 0xFF, device->flashSize);
    SimImage_forEachPiece(image, size, PutInFlash, device);
    device->bootVersion = bootVersion;
    device->flashSizeAnswer = flashSizeAnswer;
    return 1;
}
