/*
 * Lists the devices a host can open and connects a machine context to the first of them.
 * KV_Machine_listDevices gathers hidapi paths and then simulated sockets into one growing array,
 * which the caller gives back through KV_Machine_freeDeviceList. KV_Machine_findDevice takes the
 * first entry, opens the link, and reads the device information under the device lock. Each way
 * this can end becomes a KV_FIND_* code, which the last two functions turn into text.
 */
#include "common_z85/device_enum.h"

#include <cstdlib>
#include <cstring>

#include <hidapi.h>

#include "common_z85/device_lock.h"
#include "common_z85/device_match.h"
#include "common_z85/hid_link.h"
#include "common_z85/kv_info.h"
#include "core/alloc.h"
#include "core/file_system.h"
#include "core/folder_names.h"
#include "core/log.h"
#include "core/packet_socket.h"
#include "core/strings.h"

namespace {

// Source name of the log lines: the log prints what follows the last backslash.
const char kLogSource[] = "..\\common_z85\\KV_Machine";

// A growing array of entries in CoreAlloc'd memory.
struct EntryArray {
    DeviceListEntry* entries;
    int32_t count;
    int32_t capacity;
};

// Adds one entry, doubling a full array: capacity goes 0, 4, 8, 16, so the fifth entry moves the
// first four into a block of eight. Returns 0 when memory runs out; the old block and its entries
// are then untouched and still the caller's to free.
int Append(EntryArray* array, const char* prefix, const char* path, int32_t backend) {
    if (array->count == array->capacity) {
        int32_t capacity = array->capacity == 0 ? 4 : array->capacity * 2;
        auto* grown = static_cast<DeviceListEntry*>(CoreAlloc(capacity * sizeof(DeviceListEntry)));
        if (grown == nullptr) {
            return 0;
        }
        if (array->count > 0) {
            std::memcpy(grown, array->entries, array->count * sizeof(DeviceListEntry));
        }
        CoreFree(array->entries);
        array->entries = grown;
        array->capacity = capacity;
    }
    DeviceListEntry* entry = &array->entries[array->count++];
    FormatBounded(entry->path, sizeof(entry->path), "%s%s", prefix, path);
    entry->backend = backend;
    return 1;
}

// hid_enumerate gives null both when nothing matches and when it fails, so either case counts as
// success with no entries. Paths are copied by Append before hid_free_enumeration releases them,
// and that release also happens when Append fails.
int AddHidapiDevices(EntryArray* array) {
    hid_device_info* first = hid_enumerate(KV_DEVICE_VID, KV_DEVICE_PID);
    int ok = 1;
    for (hid_device_info* d = first; d != nullptr && ok; d = d->next) {
        if (d->path != nullptr && *d->path != '\0') {
            ok = Append(array, "", d->path, DEVICE_BACKEND_HIDAPI);
        }
    }
    hid_free_enumeration(first);
    return ok;
}

// A simulated device's socket whose path a host can name.
int KeepSocket(void*, const char* folder, const char* name) {
    char path[DEVICE_PATH_SIZE];
    int n = FormatBounded(path, sizeof(path), "%s/%s", folder, name);
    // A length equal to the buffer size is refused too, because the terminating zero needs the
    // last byte. A name that passes can be formatted into a buffer of the same size in
    // AddSimulatedDevices.
    return n > 0 && n < static_cast<int>(sizeof(path)) && PacketSocket_isEndpoint(path);
}

// The sockets of `dir` (hidden names skipped) that a host can name.
int AddSimulatedDevices(EntryArray* array, const char* dir) {
    FolderNames sockets;
    int32_t read = ReadFolderNames(dir, KeepSocket, nullptr, &sockets);
    if (read != FOLDER_NAMES_OK) {
        // Any read failure other than a missing folder returns 0, which makes the whole listing
        // fail, hidapi entries included.
        return read == FOLDER_NAMES_NO_FOLDER; // no folder: no simulated devices
    }
    int ok = 1;
    char path[DEVICE_PATH_SIZE];
    for (int32_t i = 0; i < sockets.count && ok; ++i) {
        FormatBounded(path, sizeof(path), "%s/%s", dir, sockets.names[i]);
        ok = Append(array, HID_LINK_SIM_PREFIX, path, DEVICE_BACKEND_SIM);
    }
    FreeFolderNames(&sockets);
    return ok;
}

// The GBK form of "   无权访问硬件！请安装60-kv-updater.rules".
const char kNoAccessCaption[] =
    "   \xCE\xDE\xC8\xA8\xB7\xC3\xCE\xCA\xD3\xB2\xBC\xFE\xA3\xA1\xC7\xEB"
    "\xB0\xB2\xD7\xB0"
    "60-kv-updater.rules";

} // namespace

// A null simDir falls back to the environment variable, while an empty string turns simulated
// devices off. Hidapi devices are added first, so a simulated one heads the list only when no real
// one was found.
int KV_Machine_listDevices(const char* simDir, DeviceList* out) {
    if (out == nullptr) {
        return 0;
    }
    out->entries = nullptr;
    out->count = 0;
    if (simDir == nullptr) {
        simDir = std::getenv(KV_SIM_DIR_ENV);
    }
    EntryArray array = {nullptr, 0, 0};
    int ok = AddHidapiDevices(&array);
    if (ok && simDir != nullptr && *simDir != '\0') {
        ok = AddSimulatedDevices(&array, simDir);
    }
    // The result is all or nothing: a partly filled array is dropped and `out` keeps the null and
    // zero set at the start.
    if (!ok) {
        CoreFree(array.entries);
        return 0;
    }
    if (array.count == 0) {
        CoreFree(array.entries);
        array.entries = nullptr;
    }
    out->entries = array.entries;
    out->count = array.count;
    return 1;
}

void KV_Machine_freeDeviceList(DeviceList* list) {
    if (list == nullptr) {
        return;
    }
    CoreFree(list->entries);
    // Clearing the fields keeps a second call from freeing the same array again.
    list->entries = nullptr;
    list->count = 0;
}

int32_t KV_Machine_deviceAccess(const char* path) {
    if (path == nullptr || *path == '\0') {
        return DEVICE_ACCESS_MISSING;
    }
    // For a simulated device the access check needs the bare socket path, without the prefix that
    // Append put in front.
    const char* socket = HidLink_simSocket(path);
    switch (PathAccess(socket != nullptr ? socket : path)) {
    case PATH_ACCESS_OK:
        return DEVICE_ACCESS_OK;
    case PATH_ACCESS_DENIED:
        return DEVICE_ACCESS_DENIED;
    default:
        return DEVICE_ACCESS_MISSING;
    }
}

int32_t KV_Machine_findDevice(MachineContext* context) {
    if (context == nullptr || context->channel == nullptr) {
        return KV_FIND_OPEN_FAILED;
    }
    DeviceList list;
    // A failed listing is reported like an empty one. Neither holds an array, so returning without
    // freeing the list leaks nothing.
    if (!KV_Machine_listDevices(nullptr, &list) || list.count == 0) {
        return KV_FIND_NONE;
    }
    // This points into the list, so the list may be freed only after the last use of `path`, at
    // the end of the function.
    const char* path = list.entries[0].path;
    int32_t result = KV_FIND_CONNECTED;
    if (KV_Machine_openLink(context, path)) {
        // The information read sends commands: never beside another writer.
        int32_t locked = KV_Machine_lock(context);
        // When the lock is busy or fails, the link just opened is not closed here; only the
        // information read is skipped.
        if (locked == DEVICE_LOCK_BUSY) {
            result = KV_FIND_BUSY;
        } else if (locked != DEVICE_LOCK_OK && locked != DEVICE_LOCK_NESTED) {
            // A nested lock is as good as a fresh one for reading, and the unlock below pairs with
            // either.
            result = KV_FIND_NOT_READ;
        } else {
            if (!KV_Machine_readInfo(context)) {
                result = KV_FIND_NOT_READ;
            }
            KV_Machine_unlock(context);
        }
    } else {
        // Access is looked at only after the open has failed, to tell a permission problem, which
        // the udev rule can cure, from other causes.
        if (KV_Machine_deviceAccess(path) == DEVICE_ACCESS_DENIED) {
            result = KV_FIND_NO_ACCESS;
            LogWrite(kLogSource, __LINE__, __func__, "no access to %s: is %s installed?", path,
                     KV_UDEV_RULE_NAME);
        } else {
            result = KV_FIND_OPEN_FAILED;
        }
    }
    KV_Machine_freeDeviceList(&list);
    return result;
}

const char* KV_Machine_findResultText(int32_t result) {
    switch (result) {
    case KV_FIND_CONNECTED:
        return "";
    case KV_FIND_NONE:
        return "no device found";
    case KV_FIND_NOT_READ:
        return "the device information cannot be read";
    case KV_FIND_BUSY:
        return "device busy: another program is using it";
    case KV_FIND_NO_ACCESS:
        return "the device is present but this user may not open it: install the udev rule "
               "60-kv-updater.rules (see README, \"Access without root\") and plug the device in "
               "again";
    // Covers KV_FIND_OPEN_FAILED and any value without a case of its own.
    default:
        return "the device cannot be opened";
    }
}

// The caption is GBK bytes, not UTF-8, so it must be decoded as GBK before display. Other results
// give an empty string, never null.
const char* KV_Machine_findResultCaption(int32_t result) {
    return result == KV_FIND_NO_ACCESS ? kNoAccessCaption : "";
}
