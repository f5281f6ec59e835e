// The device lock on Windows: LockFileEx, exclusive and failing at once, on
// a lock file: a simulated device's beside its socket, a HID interface's in
// the private temporary folder (named after its path: the interface path
// itself cannot be locked). The lock goes with the last handle, so also with
// a holder that dies.
#include <io.h>
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "common_z85/device_lock.h"
#include "common_z85/device_lock_platform.h"
#include "common_z85/hid_link.h"
#include "core/log.h"
#include "core/temp_path.h"
#include "core/wide_path.h"

int DeviceLock_nodeFile(const char* devicePath, char* out, uint32_t size) {
    // Interface paths differ in case only between enumerations: fold it.
    uint64_t hash = 1469598103934665603ull; // FNV-1a
    for (const char* p = devicePath; *p != '\0'; ++p) {
        hash ^= static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(*p)));
        hash *= 1099511628211ull;
    }
    char name[64];
    std::snprintf(name, sizeof name, "device-%016llx.lock", static_cast<unsigned long long>(hash));
    char path[CORE_PATH_SIZE];
    if (!TempFilePath(path, name) || std::strlen(path) + 1 > size) {
        out[0] = '\0';
        return 0;
    }
    std::memcpy(out, path, std::strlen(path) + 1);
    return 1;
}

int32_t DeviceLock_acquire(const char* devicePath, int32_t* fd) {
    *fd = -1;
    char file[CORE_PATH_SIZE];
    if (!DeviceLock_filePath(devicePath, file, sizeof file)) {
        return DEVICE_LOCK_FAILED;
    }
    // Others may open the file too: the lock, not the sharing, decides. A
    // lock file is never followed through a link.
    std::wstring wide;
    if (!WidePath(file, &wide)) {
        return DEVICE_LOCK_FAILED;
    }
    HANDLE handle =
        CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        LogWrite(__FILE__, __LINE__, __func__, "cannot open %s for the device lock (error %lu)",
                 file, GetLastError());
        return DEVICE_LOCK_FAILED;
    }
    OVERLAPPED whole = {};
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                    MAXDWORD, &whole)) {
        DWORD error = GetLastError();
        CloseHandle(handle);
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
            return DEVICE_LOCK_BUSY;
        }
        LogWrite(__FILE__, __LINE__, __func__, "cannot lock %s (error %lu)", file, error);
        return DEVICE_LOCK_FAILED;
    }
    // A descriptor of the C library carries the handle, as on POSIX.
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), 0);
    if (descriptor < 0) {
        CloseHandle(handle);
        return DEVICE_LOCK_FAILED;
    }
    *fd = descriptor;
    return DEVICE_LOCK_OK;
}

void DeviceLock_release(int32_t* fd) {
    if (fd != nullptr && *fd >= 0) {
        _close(*fd); // closes the handle, and the lock goes with it
        *fd = -1;
    }
}
