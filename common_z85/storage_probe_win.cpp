// The storage-mode probe on Windows: the removable drives from z: down to c:
// (a: and b: are never probed), the vendor identification of the disk under
// each volume, and for the device's drive the eject and the switch file.
// `paths` (the Linux fake-tree roots) plays no part here.
#include <windows.h>
#include <winioctl.h>

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "common_z85/kv_protocol.h"
#include "common_z85/storage_probe.h"
#include "core/file_system.h"
#include "core/log.h"

namespace {

// Source name of the log lines: the log prints what follows the last backslash.
const char kLogSource[] = "..\\common_z85\\KV_Machine";

// The vendor identification of the disk that holds the volume `volume`
// ("\\.\z:", opened for reading); 1 with the decoded text.
int DiskVendor(HANDLE volume, char* vendor, uint32_t size) {
    unsigned char extentsBuffer[32] = {};
    DWORD got = 0;
    if (!DeviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, extentsBuffer,
                         sizeof extentsBuffer, &got, nullptr)) {
        return 0;
    }
    const auto* extents = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(extentsBuffer);
    char diskPath[64];
    std::snprintf(diskPath, sizeof diskPath, "\\\\.\\PhysicalDrive%lu",
                  extents->Extents[0].DiskNumber);
    HANDLE disk = CreateFileA(diskPath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (disk == INVALID_HANDLE_VALUE) {
        return 0;
    }
    STORAGE_PROPERTY_QUERY query = {};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    uint8_t descriptor[1024] = {};
    BOOL ok = DeviceIoControl(disk, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, descriptor,
                              sizeof descriptor, &got, nullptr);
    CloseHandle(disk);
    if (!ok) {
        return 0;
    }
    // Bytes 12 to 15 of the storage device descriptor: the vendor text's offset.
    int32_t offset =
        static_cast<int32_t>(descriptor[12] | (descriptor[13] << 8) | (descriptor[14] << 16) |
                             (static_cast<uint32_t>(descriptor[15]) << 24));
    DecodeIdString(descriptor, sizeof descriptor, offset, vendor, size);
    return 1;
}

// Writes the switch text into "1.txt" in the root of the drive `letter`.
void WriteSwitchFile(char letter) {
    char path[16];
    std::snprintf(path, sizeof path, "%c:\\%s", letter, KV_STORAGE_SWITCH_FILE);
    std::FILE* f = FileOpen(path, "wb");
    if (f == nullptr) {
        LogWrite(kLogSource, __LINE__, "KV_Machine_probeStorageDevice", "cannot write %s", path);
        return;
    }
    std::fwrite(KV_STORAGE_SWITCH_TEXT, 1, KV_STORAGE_SWITCH_TEXT_LENGTH, f);
    std::fclose(f);
}

} // namespace

int KV_Machine_probeStorageDevice(const StorageProbePaths*) {
    for (char letter = 'z'; letter >= 'c'; --letter) {
        char root[4] = {letter, ':', '\\', '\0'};
        if (GetDriveTypeA(root) != DRIVE_REMOVABLE) {
            continue;
        }
        char volumePath[8];
        std::snprintf(volumePath, sizeof volumePath, "\\\\.\\%c:", letter);
        HANDLE volume = CreateFileA(volumePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        if (volume == INVALID_HANDLE_VALUE) {
            continue;
        }
        char vendor[ID_STRING_SIZE];
        if (!DiskVendor(volume, vendor, sizeof vendor) ||
            strcasecmp(vendor, KV_STORAGE_VENDOR_MARKER) != 0) {
            CloseHandle(volume);
            continue;
        }
        // The device's drive: eject its medium, then ask for HID mode in its
        // root; the HID arrival that follows connects it.
        DWORD got = 0;
        DeviceIoControl(volume, IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0, &got, nullptr);
        WriteSwitchFile(letter);
        CloseHandle(volume);
        LogWrite(kLogSource, __LINE__, __func__, "storage-mode drive %c: asked to switch", letter);
        return 1;
    }
    return 0;
}
