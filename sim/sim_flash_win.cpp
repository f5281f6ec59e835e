// Flash storage of the simulated device on Windows: a counted block in
// memory, or a file mapped into memory so that every write lands in the
// file's pages at once and survives a restart (even a killed process). The
// file's handle is kept as a descriptor of the C library (flashFd).
#include <io.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "core/alloc.h"
#include "core/wide_path.h"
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
    std::wstring wide;
    if (std::strlen(file) >= sizeof(device->flashPath) || !WidePath(file, &wide)) {
        return SIM_ERROR_FLASH_FILE;
    }
    std::strcpy(device->flashPath, file);
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return SIM_ERROR_FLASH_FILE;
    }
    LARGE_INTEGER length;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &length)) {
        CloseHandle(handle);
        return SIM_ERROR_FLASH_FILE;
    }
    const bool fresh = length.QuadPart == 0;
    // An image of another size belongs to another device: never cut or grow it.
    if (!fresh && length.QuadPart != static_cast<LONGLONG>(size)) {
        CloseHandle(handle);
        return SIM_ERROR_FLASH_FILE;
    }
    // A mapping of a fresh (empty) file makes it `size` bytes long.
    HANDLE mapping = CreateFileMappingW(handle, nullptr, PAGE_READWRITE, 0, size, nullptr);
    void* view = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, size) : nullptr;
    if (mapping != nullptr) {
        CloseHandle(mapping); // the view keeps it
    }
    int descriptor = view != nullptr ? _open_osfhandle(reinterpret_cast<intptr_t>(handle), 0) : -1;
    if (descriptor < 0) {
        if (view != nullptr) {
            UnmapViewOfFile(view);
        }
        CloseHandle(handle);
        return SIM_ERROR_FLASH_FILE;
    }
    device->flash = static_cast<uint8_t*>(view);
    device->flashFd = descriptor;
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
        FlushViewOfFile(device->flash, device->flashSize);
        UnmapViewOfFile(device->flash);
        FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(device->flashFd)));
        _close(device->flashFd);
        device->flashFd = -1;
    } else {
        CoreFree(device->flash);
    }
    device->flash = nullptr;
}
