/*
 * Adds nesting per context on top of the platform's file lock. Only the step from depth 0 to 1
 * acquires the file and only the step from 1 to 0 releases it; in between just the count moves.
 * The mutex protects lockDepth and lockFd inside this process, while the file lock is what keeps
 * other contexts and programs off the device.
 */
#include "common_z85/device_lock.h"

#include <cstring>
#include <mutex>

#include "common_z85/device_lock_platform.h"
#include "common_z85/hid_link.h"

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
        return DeviceLock_nodeFile(devicePath, out, size);
    }
    // "sim:/dir/name" -> "/dir/.name.lock" (either separator on Windows)
    const char* slash = std::strrchr(socket, '/');
    const char* backslash = std::strrchr(socket, '\\');
    if (backslash != nullptr && (slash == nullptr || backslash > slash)) {
        slash = backslash;
    }
    // The folder part keeps its separator: "/dir/name" gives 5. Without a separator it is 0, and
    // the lock file's name is relative too.
    size_t folder = slash != nullptr ? static_cast<size_t>(slash - socket) + 1 : 0;
    const char* name = socket + folder;
    if (name[0] == '\0') {
        return 0;
    }
    size_t nameLength = std::strlen(name);
    // For "/dir/name" this needs 5 + 1 + 4 + 5 + 1 = 16 bytes. Checking before the first copy
    // keeps `out` empty on refusal.
    if (folder + 1 + nameLength + 5 + 1 > size) {
        return 0;
    }
    std::memcpy(out, socket, folder);
    out[folder] = '.';
    std::memcpy(out + folder + 1, name, nameLength);
    std::memcpy(out + folder + 1 + nameLength, ".lock", 6);
    return 1;
}

int32_t KV_Machine_lock(MachineContext* context) {
    if (!KV_Machine_isConnected(context)) {
        return DEVICE_LOCK_NOT_CONNECTED;
    }
    // Held across the acquire as well: otherwise two threads could both see depth 0, and the
    // second would try to lock the file against its own context.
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
    // On any other result the depth stays 0, so no unlock is due.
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
    // Lock, nested lock, unlock, unlock takes the depth through 1, 2, 1, 0; the file is let go
    // only at the last.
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
