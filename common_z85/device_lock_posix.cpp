// The device lock on POSIX systems: flock, exclusive and non-blocking, on the
// hidraw node itself or on a simulated device's lock file.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common_z85/device_lock.h"
#include "common_z85/device_lock_platform.h"
#include "common_z85/hid_link.h"
#include "core/log.h"
#include "core/temp_path.h"

int DeviceLock_nodeFile(const char* devicePath, char* out, uint32_t size) {
    size_t length = std::strlen(devicePath);
    if (length + 1 > size) {
        out[0] = '\0';
        return 0;
    }
    std::memcpy(out, devicePath, length + 1);
    return 1;
}

int32_t DeviceLock_acquire(const char* devicePath, int32_t* fd) {
    *fd = -1;
    char file[CORE_PATH_SIZE];
    if (!DeviceLock_filePath(devicePath, file, sizeof file)) {
        return DEVICE_LOCK_FAILED;
    }
    const bool isSim = HidLink_simSocket(devicePath) != nullptr;
    // The node is opened for reading only and never read: the descriptor is
    // there to carry the lock. A lock file is never followed through a link.
    int handle = isSim ? open(file, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)
                       : open(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (handle < 0) {
        LogWrite(__FILE__, __LINE__, __func__, "cannot open %s for the device lock (errno %d)",
                 file, errno);
        return DEVICE_LOCK_FAILED;
    }
    int rc;
    do {
        rc = flock(handle, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int error = errno;
        close(handle);
        if (error == EWOULDBLOCK) {
            return DEVICE_LOCK_BUSY;
        }
        LogWrite(__FILE__, __LINE__, __func__, "cannot lock %s (errno %d)", file, error);
        return DEVICE_LOCK_FAILED;
    }
    *fd = handle;
    return DEVICE_LOCK_OK;
}

void DeviceLock_release(int32_t* fd) {
    if (fd != nullptr && *fd >= 0) {
        close(*fd); // drops the flock with the last descriptor of the open file
        *fd = -1;
    }
}
