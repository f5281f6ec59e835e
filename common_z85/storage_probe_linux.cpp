// The storage-mode probe on Linux: removable block devices in sysfs, their
// mounts in the mount table, the switch file in the first mount's root.
#include "common_z85/storage_probe.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common_z85/kv_protocol.h"
#include "common_z85/mount_table.h"
#include "common_z85/storage_eject.h"
#include "core/alloc.h"
#include "core/folder_names.h"
#include "core/log.h"
#include "core/strings.h"

namespace {

// Source name of the log lines: the log prints what follows the last backslash.
const char kLogSource[] = "..\\common_z85\\KV_Machine";

enum {
    PROBE_PATH_SIZE = 1024,
    MAX_MOUNTED = 16,     // mounted nodes of one drive that are unmounted before the eject
    NAME_SIZE = 256,      // a block device's name (NAME_MAX + 1)
    ATTRIBUTE_SIZE = 256, // sysfs attribute text read
};

// Reads a small sysfs attribute; the line end sysfs adds is not part of the
// value. 1 with the text (NUL-terminated) in `out`, else 0.
int ReadAttribute(const char* path, char* out, size_t outSize) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return 0;
    }
    ssize_t n;
    do {
        n = read(fd, out, outSize - 1);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n < 0) {
        return 0;
    }
    out[n] = '\0';
    if (n > 0 && out[n - 1] == '\n') {
        out[n - 1] = '\0';
    }
    return 1;
}

struct ProbePaths {
    const char* sysRoot;
    const char* mountTable;
    const char* devRoot;
};

// A drive and the nodes (its own and its partitions') that are mounted.
struct Drive {
    const ProbePaths* paths;
    const char* name;
    char partitions[MAX_MOUNTED][NAME_SIZE]; // names of the drive and its partitions
    int32_t partitionCount;
    char mountPoint[PROBE_PATH_SIZE]; // first mount of any of them; "" when none
    char mounted[MAX_MOUNTED][NAME_SIZE];
    int32_t mountedCount;
};

// The partitions of a drive are the folders of <sys>/block/<name> that hold
// a "partition" attribute.
void FindPartitions(Drive* drive) {
    FormatBounded(drive->partitions[0], NAME_SIZE, "%s", drive->name);
    drive->partitionCount = 1;
    char path[PROBE_PATH_SIZE];
    FormatBounded(path, sizeof(path), "%s/block/%s", drive->paths->sysRoot, drive->name);
    DIR* folder = opendir(path);
    if (folder == nullptr) {
        return;
    }
    while (drive->partitionCount < MAX_MOUNTED) {
        struct dirent* item = readdir(folder);
        if (item == nullptr) {
            break;
        }
        if (item->d_name[0] == '.') {
            continue;
        }
        char attribute[PROBE_PATH_SIZE];
        FormatBounded(attribute, sizeof(attribute), "%s/%s/partition", path, item->d_name);
        struct stat st;
        if (stat(attribute, &st) == 0 && S_ISREG(st.st_mode)) {
            FormatBounded(drive->partitions[drive->partitionCount++], NAME_SIZE, "%s",
                          item->d_name);
        }
    }
    closedir(folder);
}

// Which of the drive's nodes a mount source names: its index, or -1. The
// source may also be a link to the node (/dev/disk/by-label/...).
int32_t NodeIndex(const Drive* drive, const char* source) {
    const char* devRoot = drive->paths->devRoot;
    size_t rootLength = std::strlen(devRoot);
    char resolved[PATH_MAX];
    const char* candidates[2] = {source, realpath(source, resolved) != nullptr ? resolved : ""};
    for (const char* candidate : candidates) {
        if (std::strncmp(candidate, devRoot, rootLength) != 0 || candidate[rootLength] != '/') {
            continue;
        }
        const char* name = candidate + rootLength + 1;
        for (int32_t i = 0; i < drive->partitionCount; ++i) {
            if (std::strcmp(name, drive->partitions[i]) == 0) {
                return i;
            }
        }
    }
    return -1;
}

int VisitMount(void* user, const char* source, const char* mountPoint) {
    Drive* drive = static_cast<Drive*>(user);
    int32_t index = NodeIndex(drive, source);
    if (index < 0) {
        return 0;
    }
    if (drive->mountPoint[0] == '\0') {
        FormatBounded(drive->mountPoint, sizeof(drive->mountPoint), "%s", mountPoint);
    }
    for (int32_t i = 0; i < drive->mountedCount; ++i) {
        if (std::strcmp(drive->mounted[i], drive->partitions[index]) == 0) {
            return 0;
        }
    }
    if (drive->mountedCount < MAX_MOUNTED) {
        FormatBounded(drive->mounted[drive->mountedCount++], NAME_SIZE, "%s",
                      drive->partitions[index]);
    }
    return 0;
}

// 1 when <sys>/block/<name> is removable and carries the marker.
int IsStorageModeDevice(const ProbePaths* paths, const char* name) {
    char path[PROBE_PATH_SIZE];
    char text[ATTRIBUTE_SIZE];
    FormatBounded(path, sizeof(path), "%s/block/%s/removable", paths->sysRoot, name);
    if (!ReadAttribute(path, text, sizeof(text)) || std::strcmp(text, "1") != 0) {
        return 0;
    }
    FormatBounded(path, sizeof(path), "%s/block/%s/device/vendor", paths->sysRoot, name);
    // Laid out as a descriptor whose vendor text starts at offset 1 (0 means
    // "no text").
    uint8_t descriptor[ATTRIBUTE_SIZE + 1];
    descriptor[0] = 0;
    if (!ReadAttribute(path, reinterpret_cast<char*>(descriptor + 1), sizeof(descriptor) - 1)) {
        return 0;
    }
    char vendor[ID_STRING_SIZE];
    DecodeIdString(descriptor, sizeof(descriptor), 1, vendor, sizeof(vendor));
    return strcasecmp(vendor, KV_STORAGE_VENDOR_MARKER) == 0;
}

// Writes the switch file into `root` and flushes it and the folder to the
// disk. The file is created inside the folder opened here: a link named like
// it is not followed out of the drive, and anything but a regular file is
// refused.
int WriteSwitchFile(const char* root) {
    int dir = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return 0;
    }
    int fd = openat(dir, KV_STORAGE_SWITCH_FILE,
                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    int ok = 0;
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            ssize_t n;
            do {
                n = write(fd, KV_STORAGE_SWITCH_TEXT, KV_STORAGE_SWITCH_TEXT_LENGTH);
            } while (n < 0 && errno == EINTR);
            ok = n == KV_STORAGE_SWITCH_TEXT_LENGTH && fsync(fd) == 0;
        }
        ok = close(fd) == 0 && ok;
    }
    // The new name must reach the disk too before the medium goes.
    ok = ok && fsync(dir) == 0;
    close(dir);
    return ok;
}

// Asks one drive to switch: 1 when the file was written (the eject is tried
// either way after that), 0 when the drive is skipped.
int AskToSwitch(const ProbePaths* paths, const char* name) {
    void* block = CoreAlloc(sizeof(Drive));
    if (block == nullptr) {
        return 0;
    }
    Drive* drive = static_cast<Drive*>(block);
    std::memset(drive, 0, sizeof(*drive));
    drive->paths = paths;
    drive->name = name;
    FindPartitions(drive);
    MountTable_forEach(paths->mountTable, VisitMount, drive);
    int asked = 0;
    if (drive->mountPoint[0] == '\0') {
        LogWrite(kLogSource, __LINE__, __func__, "storage-mode drive %s is not mounted yet", name);
    } else if (!WriteSwitchFile(drive->mountPoint)) {
        LogWrite(kLogSource, __LINE__, __func__, "cannot write %s/%s: %s", drive->mountPoint,
                 KV_STORAGE_SWITCH_FILE, std::strerror(errno));
    } else {
        LogWrite(kLogSource, __LINE__, __func__, "storage-mode drive %s asked to switch (%s/%s)",
                 name, drive->mountPoint, KV_STORAGE_SWITCH_FILE);
        const char* mounted[MAX_MOUNTED];
        for (int32_t i = 0; i < drive->mountedCount; ++i) {
            mounted[i] = drive->mounted[i];
        }
        StorageDrive_eject(paths->devRoot, name, mounted, drive->mountedCount);
        asked = 1;
    }
    CoreFree(block);
    return asked;
}

} // namespace

int KV_Machine_probeStorageDevice(const StorageProbePaths* paths) {
    ProbePaths p = {STORAGE_SYS_ROOT_DEFAULT, MOUNT_TABLE_DEFAULT, STORAGE_DEV_ROOT_DEFAULT};
    if (paths != nullptr) {
        p.sysRoot = paths->sysRoot != nullptr ? paths->sysRoot : p.sysRoot;
        p.mountTable = paths->mountTable != nullptr ? paths->mountTable : p.mountTable;
        p.devRoot = paths->devRoot != nullptr ? paths->devRoot : p.devRoot;
    }
    char path[PROBE_PATH_SIZE];
    FormatBounded(path, sizeof(path), "%s/block", p.sysRoot);
    // Names first, so that the drives are probed in a stable order.
    FolderNames drives;
    if (ReadFolderNames(path, nullptr, nullptr, &drives) != FOLDER_NAMES_OK) {
        return 0;
    }
    int found = 0;
    for (int32_t i = 0; i < drives.count && !found; ++i) {
        if (IsStorageModeDevice(&p, drives.names[i])) {
            found = AskToSwitch(&p, drives.names[i]);
        }
    }
    FreeFolderNames(&drives);
    return found;
}
