// Storage mode: the device stands for a removable drive (a folder) until the
// host writes the switch file into it, then comes up as the HID device.
#include <cstdio>
#include <cstring>

#include "core/file_system.h"
#include "core/log.h"
#include "core/strings.h"
#include "sim/sim_internal.h"

namespace {

const char kLogSource[] = "..\\sim\\kvsim";

// 1 when the switch file in the folder holds exactly the switch text. A link
// or anything but a regular file does not count.
int SwitchFileIsRight(const SimDevice* device) {
    char path[SIM_FILE_PATH_SIZE + 8];
    FormatBounded(path, sizeof path, "%s/%s", device->storageDir, KV_STORAGE_SWITCH_FILE);
    std::FILE* f = FileOpenRegular(path);
    if (f == nullptr) {
        return 0;
    }
    char text[KV_STORAGE_SWITCH_TEXT_LENGTH + 1];
    size_t n = std::fread(text, 1, sizeof(text), f);
    std::fclose(f);
    return n == KV_STORAGE_SWITCH_TEXT_LENGTH &&
           std::memcmp(text, KV_STORAGE_SWITCH_TEXT, KV_STORAGE_SWITCH_TEXT_LENGTH) == 0;
}

} // namespace

int32_t SimStorageWatch(SimDevice* device, const char* folder) {
    size_t length = std::strlen(folder);
    if (length == 0 || length >= sizeof(device->storageDir)) {
        return SIM_ERROR_STORAGE_DIR;
    }
    std::memcpy(device->storageDir, folder, length + 1);
    device->storageWatch = FolderWatch_create();
    if (device->storageWatch == nullptr) {
        return SIM_ERROR_STORAGE_DIR;
    }
    // A file closed after writing, or moved in whole: either way complete.
    if (FolderWatch_add(device->storageWatch, folder, FOLDER_WATCH_WRITTEN) < 0) {
        FolderWatch_destroy(device->storageWatch);
        device->storageWatch = nullptr;
        return SIM_ERROR_STORAGE_DIR;
    }
    if (device->logCommands) {
        LogWrite(kLogSource, __LINE__, "SimStorage", "storage mode: waiting for %s in %s",
                 KV_STORAGE_SWITCH_FILE, folder);
    }
    return SIM_OK;
}

void SimStorageEvents(SimDevice* device) {
    int touched = 0;
    FolderWatch_read(
        device->storageWatch,
        [](void* user, int32_t folder, const char* name) {
            // Lost notifications may hide the switch file: look at it then too.
            if (folder < 0 || std::strcmp(name, KV_STORAGE_SWITCH_FILE) == 0) {
                *static_cast<int*>(user) = 1;
            }
        },
        &touched);
    if (!touched || !SwitchFileIsRight(device)) {
        return;
    }
    int32_t result = SimSocketPublish(device);
    if (result != SIM_OK) {
        // Stay a drive; the next write of the file tries again.
        LogWrite(kLogSource, __LINE__, "SimStorage", "cannot come up at %s: %s", device->socketPath,
                 SimDevice_errorText(result));
        return;
    }
    FolderWatch_destroy(device->storageWatch);
    device->storageWatch = nullptr;
    if (device->logCommands) {
        LogWrite(kLogSource, __LINE__, "SimStorage", "%s found: plugged in as sim:%s",
                 KV_STORAGE_SWITCH_FILE, device->socketPath);
    }
}
