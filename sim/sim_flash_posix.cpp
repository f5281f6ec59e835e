// Flash storage of the simulated device on POSIX systems: a counted block in
// memory, or a file mapped shared so that every write lands in the file at
// once and survives a restart (even a killed process).
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/alloc.h"
#include "sim/sim_internal.h"

int32_t SimFlashOpen(SimDevice* device, const char* file, uint32_t size) {
    device->flashSize = size;
    device->flashFd = -1;
    device->flashPath[0] = '\0';
    if (file == nullptr || *file == '\0') {
        device->flash = static_cast<uint8_t*>(CoreAlloc(size));
        if (device->flash == nullptr) {
            return SIM_ERROR_NO_MEMORY;
        }
        std::memset(device->flash, 0xFF, size);
        return SIM_OK;
    }
    if (std::strlen(file) >= sizeof(device->flashPath)) {
        return SIM_ERROR_FLASH_FILE;
    }
    std::strcpy(device->flashPath, file);
    int fd = open(file, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return SIM_ERROR_FLASH_FILE;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return SIM_ERROR_FLASH_FILE;
    }
    int fresh = st.st_size == 0;
    // An image of another size belongs to another device: never cut or grow it.
    if (!fresh && st.st_size != static_cast<off_t>(size)) {
        close(fd);
        return SIM_ERROR_FLASH_FILE;
    }
    if (fresh && ftruncate(fd, size) != 0) {
        close(fd);
        return SIM_ERROR_FLASH_FILE;
    }
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        close(fd);
        return SIM_ERROR_FLASH_FILE;
    }
    device->flash = static_cast<uint8_t*>(map);
    device->flashFd = fd;
    if (fresh) {
        std::memset(device->flash, 0xFF, size);
    }
    return SIM_OK;
}

void SimFlashClose(SimDevice* device) {
    if (device->flash == nullptr) {
        return;
    }
    if (device->flashFd >= 0) {
        msync(device->flash, device->flashSize, MS_SYNC);
        munmap(device->flash, device->flashSize);
        close(device->flashFd);
        device->flashFd = -1;
    } else {
        CoreFree(device->flash);
    }
    device->flash = nullptr;
}
