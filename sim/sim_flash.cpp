// Flash storage of the simulated device: access to the image, wherever it
// lives (sim_flash_posix.cpp and sim_flash_win.cpp open and close it).
#include <cstring>

#include "sim/sim_internal.h"

// Comparing the length with what remains after the address avoids a sum that could wrap; the first
// test keeps the subtraction from going below zero. In a 4096-byte flash, address 4000 takes 96
// bytes but not 97, and address 4096 takes only length 0.
int SimFlashInRange(const SimDevice* device, uint64_t address, uint64_t length) {
    return address <= device->flashSize && length <= device->flashSize - address;
}

uint32_t SimDevice_flashSize(const SimDevice* device) {
    return device != nullptr ? device->flashSize : 0;
}

int SimDevice_readFlash(SimDevice* device, uint32_t address, uint8_t* out, uint32_t length) {
    if (device == nullptr || out == nullptr || !SimFlashInRange(device, address, length)) {
        return 0;
    }
    // The lock keeps this copy from mixing with a write, a fill or an applied image halfway
    // through.
    std::lock_guard<std::mutex> guard(device->lock);
    std::memcpy(out, device->flash + address, length);
    return 1;
}

int SimDevice_writeFlash(SimDevice* device, uint32_t address, const uint8_t* data,
                         uint32_t length) {
    if (device == nullptr || data == nullptr || !SimFlashInRange(device, address, length)) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(device->lock);
    // Replaces the old bytes outright; no erase is needed first.
    std::memcpy(device->flash + address, data, length);
    return 1;
}

int SimDevice_fillFlash(SimDevice* device, uint32_t address, uint32_t length, uint8_t value) {
    if (device == nullptr || !SimFlashInRange(device, address, length)) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(device->lock);
    std::memset(device->flash + address, value, length);
    return 1;
}
