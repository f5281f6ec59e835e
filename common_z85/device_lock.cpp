#include "common_z85/device_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "common_z85/hid_link.h"
#include "core/log.h"
#include "core/temp_path.h"

namespace {

// Guards the lock state of every context: the worker that ends an update and
// the user-interface thread may touch one context's state at once.
std::mutex g_lockState;

} // namespace

int DeviceLock_filePath(const char* devicePath, char* out, uint32_t size) {
    if (out == nullptr || size == 0) {
        return 0;
    }
    out[0] = '\0';
    if (devicePath == nullptr || devicePath[0] == '\0') {
        return 0;
    }
    const char* socket = HidLink_simSocket(devicePath);
    if (socket == nullptr) {
        size_t length = std::strlen(devicePath);
        if (length + 1 > size) {
            return 0;
        }
        std::memcpy(out, devicePath, length + 1);
        return 1;
    }
    // "sim:/dir/name" -> "/dir/.name.lock"
    const char* slash = std::strrchr(socket, '/');
    size_t folder = slash != nullptr ? static_cast<size_t>(slash - socket) + 1 : 0;
    const char* name = socket + folder;
    if (name[0] == '\0') {
        return 0;
    }
    size_t nameLength = std::strlen(name);
    if (folder + 1 + nameLength + 5 + 1 > size) {
        return 0;
    }
    std::memcpy(out, socket, folder);
    out[folder] = '.';
    std::memcpy(out + folder + 1, name, nameLength);
    std::memcpy(out + folder + 1 + nameLength, ".lock", 6);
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

int32_t KV_Machine_lock(MachineContext* context) {
    if (!KV_Machine_isConnected(context)) {
        return DEVICE_LOCK_NOT_CONNECTED;
    }
    std::lock_guard<std::mutex> guard(g_lockState);
    if (context->lockDepth > 0) {
        ++context->lockDepth;
        return DEVICE_LOCK_NESTED;
    }
    int32_t fd = -1;
    int32_t result = DeviceLock_acquire(HidLink_path(context->channel->link), &fd);
    if (result == DEVICE_LOCK_OK) {
        context->lockFd = fd;
        context->lockDepth = 1;
    }
    return result;
}

void KV_Machine_unlock(MachineContext* context) {
    if (context == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(g_lockState);
    if (context->lockDepth <= 0) {
        return;
    }
    if (--context->lockDepth == 0) {
        DeviceLock_release(&context->lockFd);
    }
}

int KV_Machine_isLocked(const MachineContext* context) {
    if (context == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(g_lockState);
    return context->lockDepth > 0 ? 1 : 0;
}

const char* KV_Machine_lockResultText(int32_t result) {
    switch (result) {
    case DEVICE_LOCK_OK:
    case DEVICE_LOCK_NESTED:
        return "device locked";
    case DEVICE_LOCK_BUSY:
        return "device busy";
    case DEVICE_LOCK_NOT_CONNECTED:
        return "device not connected";
    default:
        return "the device lock cannot be taken";
    }
}
