// The device watcher: one thread that waits on the udev monitor, the mount
// table and a folder watch (core/folder_watch.h), and turns what changed into
// events.
//
// The mount table and the folder of simulated devices are kept as snapshots:
// on every change the watcher reads them again and reports what appeared and
// what went, so that a missed or merged notification (an inotify overflow)
// costs nothing and names that are not devices never become events.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "common_z85/device_enum.h"
#include "common_z85/device_events.h"
#include "common_z85/hid_link.h"
#include "common_z85/mount_table.h"
#include "core/alloc.h"
#include "core/folder_watch.h"
#include "core/log.h"
#include "core/strings.h"

namespace {

// Source name of the log lines: the log prints what follows the last backslash.
const char kLogSource[] = "..\\common_z85\\KV_Machine";

// One remembered item: a socket name, or a mount point and its source, as
// NUL-separated strings in one CoreAlloc'd block.
struct SnapshotItem {
    // Owned by the snapshot. A mount on "/mnt/a" from "/dev/sda1" is kept as
    // "/mnt/a\0/dev/sda1\0", with `length` 7 + 10 = 17; a socket has only the first string.
    char* bytes;
    uint32_t length;
};

// All zero is a valid empty snapshot. It owns `items` and the bytes of the first `count` of them;
// a struct copy moves that ownership, so one of the two copies must then be cleared.
struct Snapshot {
    SnapshotItem* items;
    int32_t count;
    int32_t capacity;
};

void SnapshotFree(Snapshot* s) {
    for (int32_t i = 0; i < s->count; ++i) {
        CoreFree(s->items[i].bytes);
    }
    CoreFree(s->items);
    *s = Snapshot{nullptr, 0, 0};
}

// Adds "first\0second\0" (second may be null). 0 without memory.
int SnapshotAdd(Snapshot* s, const char* first, const char* second) {
    // The array grows 16, 32, 64 and so on. The old one is released only after the copy, so a
    // failed allocation leaves the snapshot as it was.
    if (s->count == s->capacity) {
        int32_t capacity = s->capacity == 0 ? 16 : s->capacity * 2;
        auto* grown = static_cast<SnapshotItem*>(CoreAlloc(capacity * sizeof(SnapshotItem)));
        if (grown == nullptr) {
            return 0;
        }
        if (s->count > 0) {
            std::memcpy(grown, s->items, s->count * sizeof(SnapshotItem));
        }
        CoreFree(s->items);
        s->items = grown;
        s->capacity = capacity;
    }
    size_t a = std::strlen(first) + 1;
    size_t b = second != nullptr ? std::strlen(second) + 1 : 0;
    auto* bytes = static_cast<char*>(CoreAlloc(a + b));
    if (bytes == nullptr) {
        return 0;
    }
    std::memcpy(bytes, first, a);
    if (second != nullptr) {
        std::memcpy(bytes + a, second, b);
    }
    // The count rises only once the bytes exist, so SnapshotFree can also clean up after a failed
    // add.
    s->items[s->count++] = SnapshotItem{bytes, static_cast<uint32_t>(a + b)};
    return 1;
}

// Compares both strings with their NULs, so a mount point whose source changed is a different item
// and is reported as a removal and an arrival.
int SameItem(const SnapshotItem& x, const SnapshotItem& y) {
    return x.length == y.length && std::memcmp(x.bytes, y.bytes, x.length) == 0;
}

} // namespace

// Filled in by RegisterDeviceEvents before the thread starts. From then on the snapshots belong to
// the thread, until DeviceWatcher_stop has joined it. A descriptor or watch of -1 means that
// source is not in use.
struct DeviceWatcher {
    DeviceEventCallback callback;
    void* user;
    uint32_t sources;
    int wakeFd;
    struct udev* udev;
    struct udev_monitor* monitor;
    // Belongs to `monitor`, which closes it; Destroy must not close it as well.
    int udevFd;
    FolderWatch* folders; // the folders of simulated devices and of a plain mount table
    int simWatch;
    int mountWatch; // watch on the folder of a mount table that is a plain file
    int mountFd;    // the open /proc mount table, polled for changes
    char simDir[DEVICE_EVENT_NAME_SIZE];
    char mountTable[DEVICE_EVENT_NAME_SIZE];
    char mountFileName[256]; // the table's name in its folder (plain file only)
    Snapshot sims;
    Snapshot mounts;
    std::thread thread;
};

namespace {

// Runs the callback on the watcher thread. The event lives on this stack frame, so the callback
// must copy what it wants to keep. It must not call DeviceWatcher_stop, which would have the
// thread join itself.
void Deliver(DeviceWatcher* w, int32_t kind, const char* classId, const char* name,
             const char* node) {
    DeviceEvent event;
    std::memset(&event, 0, sizeof(event));
    event.kind = kind;
    FormatBounded(event.classId, sizeof(event.classId), "%s", classId);
    event.deviceClass = ClassifyDeviceEvent(event.classId);
    FormatBounded(event.name, sizeof(event.name), "%s", name);
    FormatBounded(event.node, sizeof(event.node), "%s", node != nullptr ? node : "");
    w->callback(w->user, &event);
}

// Reports the difference between `old` and `fresh` (removals first, then
// arrivals, each in table order) and keeps `fresh` as the new snapshot.
void ReportChanges(DeviceWatcher* w, Snapshot* old, Snapshot* fresh,
                   void (*report)(DeviceWatcher*, int32_t, const SnapshotItem&)) {
    // One mark for each old item. At least one byte is asked for, so that an empty snapshot cannot
    // be mistaken for a failed allocation.
    auto* matched = static_cast<uint8_t*>(CoreAlloc(old->count > 0 ? old->count : 1));
    if (matched == nullptr) {
        SnapshotFree(fresh);
        return; // keep the old snapshot; the next change compares again
    }
    std::memset(matched, 0, old->count > 0 ? old->count : 1);
    auto* isNew = static_cast<uint8_t*>(CoreAlloc(fresh->count > 0 ? fresh->count : 1));
    if (isNew == nullptr) {
        CoreFree(matched);
        SnapshotFree(fresh);
        return;
    }
    // Pairs equal items wherever they stand, so a mere change of order reports nothing. An old
    // item is used up by its match, which makes duplicates count: old {A, A} against fresh {A}
    // gives one removal.
    for (int32_t i = 0; i < fresh->count; ++i) {
        isNew[i] = 1;
        for (int32_t j = 0; j < old->count; ++j) {
            if (!matched[j] && SameItem(fresh->items[i], old->items[j])) {
                matched[j] = 1;
                isNew[i] = 0;
                break;
            }
        }
    }
    for (int32_t j = 0; j < old->count; ++j) {
        if (!matched[j]) {
            report(w, DEVICE_EVENT_REMOVAL, old->items[j]);
        }
    }
    for (int32_t i = 0; i < fresh->count; ++i) {
        if (isNew[i]) {
            report(w, DEVICE_EVENT_ARRIVAL, fresh->items[i]);
        }
    }
    CoreFree(matched);
    CoreFree(isNew);
    // Must follow the reports, which point into both snapshots. The items of `fresh` then move to
    // `old`, and clearing `fresh` leaves them a single owner.
    SnapshotFree(old);
    *old = *fresh;
    *fresh = Snapshot{nullptr, 0, 0};
}

// --- simulated devices ------------------------------------------------------

// The sockets of the folder, hidden names skipped. 0 when it cannot be read.
int ReadSims(const char* dir, Snapshot* out) {
    DIR* folder = opendir(dir);
    if (folder == nullptr) {
        return 0;
    }
    // The descriptor belongs to `folder` and goes with closedir. It lets fstatat look up names
    // without building full paths.
    int fd = dirfd(folder);
    int ok = 1;
    while (ok) {
        struct dirent* item = readdir(folder);
        if (item == nullptr) {
            break;
        }
        struct stat st;
        // An entry that vanished since readdir fails fstatat and is skipped. Links are not
        // followed, so a link to a socket does not count as a device.
        if (item->d_name[0] != '.' && fstatat(fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISSOCK(st.st_mode)) {
            // Without memory the loop ends and the result is 0 with `out` partly filled; the
            // caller has to free it.
            ok = SnapshotAdd(out, item->d_name, nullptr);
        }
    }
    closedir(folder);
    return ok;
}

void ReportSim(DeviceWatcher* w, int32_t kind, const SnapshotItem& item) {
    char path[DEVICE_EVENT_NAME_SIZE];
    FormatBounded(path, sizeof(path), "%s%s/%s", HID_LINK_SIM_PREFIX, w->simDir, item.bytes);
    Deliver(w, kind, "sim", path, path);
}

// Unlike in MountsChanged, a failed read counts as an empty folder here, and the old devices are
// reported as removed.
void SimsChanged(DeviceWatcher* w) {
    Snapshot fresh = {nullptr, 0, 0};
    if (!ReadSims(w->simDir, &fresh)) {
        SnapshotFree(&fresh);
        fresh = Snapshot{nullptr, 0, 0}; // the folder went: every device went with it
    }
    ReportChanges(w, &w->sims, &fresh, ReportSim);
}

// --- mounts -----------------------------------------------------------------

int AddMount(void* user, const char* source, const char* mountPoint) {
    // Stores the mount point first, the reverse of the argument order, because ReportMount reports
    // it as the name. The result is also the reverse of SnapshotAdd's: 0 when added, 1 without
    // memory.
    return SnapshotAdd(static_cast<Snapshot*>(user), mountPoint, source) ? 0 : 1;
}

void ReportMount(DeviceWatcher* w, int32_t kind, const SnapshotItem& item) {
    const char* mountPoint = item.bytes;
    // The source starts right after the first NUL, at offset 7 for "/mnt/a". This needs an item
    // with two strings; a socket's item would be read past its end.
    const char* source = item.bytes + std::strlen(item.bytes) + 1;
    Deliver(w, kind, "mount", mountPoint, source);
}

void MountsChanged(DeviceWatcher* w) {
    Snapshot fresh = {nullptr, 0, 0};
    if (!MountTable_forEach(w->mountTable, AddMount, &fresh)) {
        SnapshotFree(&fresh);
        return; // unreadable for now (being replaced): compare at the next change
    }
    ReportChanges(w, &w->mounts, &fresh, ReportMount);
}

// --- udev -------------------------------------------------------------------

void UdevEvent(DeviceWatcher* w) {
    // Takes one event per call. If more are queued, the descriptor stays readable and the next
    // poll in Run returns at once.
    struct udev_device* device = udev_monitor_receive_device(w->monitor);
    if (device == nullptr) {
        return;
    }
    const char* action = udev_device_get_action(device);
    const char* subsystem = udev_device_get_subsystem(device);
    const char* devtype = udev_device_get_devtype(device);
    // Stays 0 for other actions, such as "change", which are dropped.
    int32_t kind = 0;
    if (action != nullptr && std::strcmp(action, "add") == 0) {
        kind = DEVICE_EVENT_ARRIVAL;
    } else if (action != nullptr && std::strcmp(action, "remove") == 0) {
        kind = DEVICE_EVENT_REMOVAL;
    }
    if (kind != 0 && subsystem != nullptr) {
        char classId[DEVICE_CLASS_ID_SIZE];
        // Block devices carry their type in the class, so a partition becomes "block/partition"
        // and can be told from "block/disk". Other subsystems are used as they are, for example
        // "hidraw".
        if (std::strcmp(subsystem, "block") == 0) {
            FormatBounded(classId, sizeof(classId), "block/%s",
                          devtype != nullptr ? devtype : "disk");
        } else {
            FormatBounded(classId, sizeof(classId), "%s", subsystem);
        }
        // The sysfs path serves as the name because it holds the identifiers: a part like
        // "0003:0416:B500.0001" satisfies HidMatchesDevice, while the node "/dev/hidraw3" would
        // not.
        const char* syspath = udev_device_get_syspath(device);
        Deliver(w, kind, classId, syspath != nullptr ? syspath : "",
                udev_device_get_devnode(device));
    }
    // The strings above belong to `device`, so it is released only after Deliver has copied them.
    udev_device_unref(device);
}

// --- folders ----------------------------------------------------------------

struct FolderChanges {
    DeviceWatcher* watcher;
    // Flags instead of immediate work: however many notifications one read brings, each snapshot
    // is compared once.
    int sims;
    int mounts;
};

void OnFolderChange(void* user, int32_t folder, const char* name) {
    auto* c = static_cast<FolderChanges*>(user);
    const DeviceWatcher* w = c->watcher;
    // Must be tested first. It also keeps the -1 of an unused watch from equalling `folder` in the
    // tests below.
    if (folder < 0) {
        c->sims = c->mounts = 1; // notifications were lost: look at both again
    } else if (folder == w->simWatch && name[0] != '.') {
        // Hidden names are ignored here as in ReadSims, so they do not cause a read that could
        // find nothing new.
        c->sims = 1;
    } else if (folder == w->mountWatch && std::strcmp(name, w->mountFileName) == 0) {
        c->mounts = 1;
    }
}

void FolderEvents(DeviceWatcher* w) {
    FolderChanges changes = {w, 0, 0};
    FolderWatch_read(w->folders, OnFolderChange, &changes);
    // Lost notifications set both flags, even for a source that never started; the checks on the
    // watches skip those.
    if (changes.sims && w->simWatch >= 0) {
        SimsChanged(w);
    }
    if (changes.mounts && (w->mountWatch >= 0 || w->mountFd >= 0)) {
        MountsChanged(w);
    }
}

void Run(DeviceWatcher* w) {
    for (;;) {
        struct pollfd fds[4];
        nfds_t count = 0;
        // The wake descriptor is always entry 0 and is looked at first, so a stop wins over events
        // that are still waiting. With udev, folders and the mount table, four entries are the
        // most there can be.
        fds[count++] = {w->wakeFd, POLLIN, 0};
        if (w->udevFd >= 0) {
            fds[count++] = {w->udevFd, POLLIN, 0};
        }
        if (w->folders != nullptr) {
            fds[count++] = {FolderWatch_fd(w->folders), POLLIN, 0};
        }
        if (w->mountFd >= 0) {
            // A /proc mount table is always readable; a change shows as PRI/ERR.
            fds[count++] = {w->mountFd, POLLPRI, 0};
        }
        // No timeout: an idle watcher sleeps until a source has news or DeviceWatcher_stop writes
        // to `wakeFd`.
        int rc = poll(fds, count, -1);
        if (rc < 0) {
            if (errno == EINTR) {
                continue;
            }
            LogWrite(kLogSource, __LINE__, __func__, "device watcher stops: %s",
                     std::strerror(errno));
            // Only the thread ends here. The watcher still exists and its owner must still stop it
            // to release it.
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            return;
        }
        for (nfds_t i = 1; i < count; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            if (fds[i].fd == w->udevFd) {
                UdevEvent(w);
            } else if (fds[i].fd == FolderWatch_fd(w->folders)) {
                FolderEvents(w);
            } else if (fds[i].fd == w->mountFd) {
                // `mountFd` only signals the change; MountsChanged reads the table again by its
                // path.
                MountsChanged(w);
            }
        }
    }
}

// Both StartMounts and StartSims come through here, so the two folders share one FolderWatch and
// Run polls a single descriptor for them.
int EnsureFolderWatch(DeviceWatcher* w) {
    if (w->folders == nullptr) {
        w->folders = FolderWatch_create();
    }
    return w->folders != nullptr;
}

int StartUdev(DeviceWatcher* w, const char* control) {
    // Without a udev daemon the monitor would stay silent; say so instead.
    if (control == nullptr) {
        control = std::getenv(KV_UDEV_CONTROL_ENV);
    }
    // A null `control` falls back to the environment, then to the default. An empty configured
    // path goes straight to the default.
    if (control == nullptr || *control == '\0') {
        control = UDEV_CONTROL_DEFAULT;
    }
    if (access(control, F_OK) != 0) {
        LogWrite(kLogSource, __LINE__, __func__,
                 "udev is not running here: plugged devices are not seen");
        return 0;
    }
    // Whatever is created before a failure stays in `w` for Destroy to release. `udevFd` is then
    // still -1, so Run does not poll the monitor.
    w->udev = udev_new();
    if (w->udev != nullptr) {
        // The "udev" group sends events after the daemon has handled them, when the device node
        // has been set up; the "kernel" group would be earlier.
        w->monitor = udev_monitor_new_from_netlink(w->udev, "udev");
    }
    if (w->monitor == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(w->monitor, "hidraw", nullptr) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(w->monitor, "block", nullptr) < 0 ||
        udev_monitor_enable_receiving(w->monitor) < 0) {
        LogWrite(kLogSource, __LINE__, __func__, "no udev monitor: plugged devices are not seen");
        return 0;
    }
    w->udevFd = udev_monitor_get_fd(w->monitor);
    return w->udevFd >= 0;
}

int StartMounts(DeviceWatcher* w, const char* table) {
    FormatBounded(w->mountTable, sizeof(w->mountTable), "%s", table);
    struct statfs fs;
    // A proc table changes without inotify events, so it is polled through an open descriptor. A
    // table that does not exist yet fails statfs and takes the other branch, where its folder is
    // watched.
    if (statfs(table, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
        w->mountFd = open(table, O_RDONLY | O_CLOEXEC);
    } else {
        // A plain file (tests): watch its folder for the file being rewritten
        // or replaced.
        char folder[DEVICE_EVENT_NAME_SIZE];
        FormatBounded(folder, sizeof(folder), "%s", table);
        char* slash = std::strrchr(folder, '/');
        const char* name = slash != nullptr ? slash + 1 : folder;
        // Copied before the cut below, because `name` points into `folder` and the cut may
        // overwrite it.
        FormatBounded(w->mountFileName, sizeof(w->mountFileName), "%s", name);
        // "/tmp/m/mounts" gives the folder "/tmp/m", "/mounts" gives "/" and a bare "mounts" gives
        // ".". The root needs its own case, since cutting at the slash would leave an empty path.
        if (slash == folder) {
            folder[1] = '\0';
        } else if (slash != nullptr) {
            *slash = '\0';
        } else {
            FormatBounded(folder, sizeof(folder), ".");
        }
        if (w->mountFileName[0] != '\0' && EnsureFolderWatch(w)) {
            w->mountWatch = FolderWatch_add(w->folders, folder, FOLDER_WATCH_WRITTEN);
        }
    }
    if (w->mountFd < 0 && w->mountWatch < 0) {
        LogWrite(kLogSource, __LINE__, __func__, "cannot watch the mount table %s: %s", table,
                 std::strerror(errno));
        return 0;
    }
    // Read after the watch is in place, so a change in between still triggers a comparison. What
    // is mounted now becomes the starting point and is not reported as arrivals.
    MountTable_forEach(w->mountTable, AddMount, &w->mounts);
    return 1;
}

int StartSims(DeviceWatcher* w, const char* dir) {
    FormatBounded(w->simDir, sizeof(w->simDir), "%s", dir);
    if (EnsureFolderWatch(w)) {
        w->simWatch = FolderWatch_add(w->folders, dir, FOLDER_WATCH_ENTRIES);
    }
    if (w->simWatch < 0) {
        LogWrite(kLogSource, __LINE__, __func__, "cannot watch the simulated devices in %s: %s",
                 dir, std::strerror(errno));
        return 0;
    }
    // As with the mounts, the watch comes first and sockets already present are not reported.
    ReadSims(w->simDir, &w->sims);
    return 1;
}

// Also takes a half-built watcher, relying on null pointers and -1 for what was never opened. The
// thread must have been joined or never started, because destroying a joinable std::thread ends
// the process.
void Destroy(DeviceWatcher* w) {
    if (w->monitor != nullptr) {
        udev_monitor_unref(w->monitor);
    }
    if (w->udev != nullptr) {
        udev_unref(w->udev);
    }
    FolderWatch_destroy(w->folders);
    for (int fd : {w->wakeFd, w->mountFd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    SnapshotFree(&w->sims);
    SnapshotFree(&w->mounts);
    // The watcher was built with placement new in a CoreAlloc block, so the destructor is called
    // by hand and the block is released separately.
    w->~DeviceWatcher();
    CoreFree(w);
}

} // namespace

// Null leaves the choice to RegisterDeviceEvents: the default mount table, and the environment for
// the simulated folder. An empty string in `mountTable` or `simDir` turns that source off instead.
void DeviceWatcher_defaultConfig(DeviceWatcherConfig* config) {
    if (config != nullptr) {
        config->udev = 1;
        config->udevControl = nullptr;
        config->mountTable = nullptr;
        config->simDir = nullptr;
    }
}

// Returns 1 only when every source asked for runs. A result of 0 can still come with a working
// watcher: if udev is missing but the mounts are watched, `*watcher` is set and must be stopped
// later. If no source is asked for, the result is 1 and `*watcher` stays null.
int RegisterDeviceEvents(const DeviceWatcherConfig* config, DeviceEventCallback callback,
                         void* user, DeviceWatcher** watcher) {
    if (watcher != nullptr) {
        *watcher = nullptr;
    }
    DeviceWatcherConfig defaults;
    DeviceWatcher_defaultConfig(&defaults);
    if (config == nullptr) {
        config = &defaults;
    }
    if (callback == nullptr || watcher == nullptr) {
        return 0;
    }
    void* block = CoreAlloc(sizeof(DeviceWatcher));
    if (block == nullptr) {
        return 0;
    }
    DeviceWatcher* w = new (block) DeviceWatcher{};
    w->callback = callback;
    w->user = user;
    // Has to come before the first possible Destroy, which would otherwise close descriptor 0.
    w->wakeFd = w->udevFd = w->simWatch = w->mountWatch = w->mountFd = -1;
    w->wakeFd = eventfd(0, EFD_CLOEXEC);
    if (w->wakeFd < 0) {
        Destroy(w);
        return 0;
    }

    uint32_t wanted = 0;
    if (config->udev != 0) {
        wanted |= DEVICE_SOURCE_UDEV;
        if (StartUdev(w, config->udevControl)) {
            w->sources |= DEVICE_SOURCE_UDEV;
        }
    }
    const char* table = config->mountTable != nullptr ? config->mountTable : MOUNT_TABLE_DEFAULT;
    if (*table != '\0') {
        wanted |= DEVICE_SOURCE_MOUNTS;
        if (StartMounts(w, table)) {
            w->sources |= DEVICE_SOURCE_MOUNTS;
        }
    }
    const char* simDir = config->simDir != nullptr ? config->simDir : std::getenv(KV_SIM_DIR_ENV);
    if (simDir != nullptr && *simDir != '\0') {
        wanted |= DEVICE_SOURCE_SIM;
        if (StartSims(w, simDir)) {
            w->sources |= DEVICE_SOURCE_SIM;
        }
    }
    if (w->sources == 0) {
        Destroy(w);
        return wanted == 0;
    }
    try {
        // Started last, so that Run finds all fields set without a lock. The callback may already
        // be running before `*watcher` is stored.
        w->thread = std::thread(Run, w);
    } catch (const std::system_error&) {
        LogWrite(kLogSource, __LINE__, __func__, "the device watcher thread cannot start");
        Destroy(w);
        return 0;
    }
    *watcher = w;
    return wanted == w->sources;
}

// The value is fixed before the thread starts, so it needs no lock. After a result of 0 it shows
// which sources do run.
uint32_t DeviceWatcher_sources(const DeviceWatcher* watcher) {
    return watcher != nullptr ? watcher->sources : 0;
}

// Waits for a callback in progress to return; afterwards no more events come and the pointer is no
// longer valid.
void DeviceWatcher_stop(DeviceWatcher* watcher) {
    if (watcher == nullptr) {
        return;
    }
    // An eventfd takes an 8-byte integer. Run never reads it back, so the descriptor stays
    // readable and a stop sent before the thread reaches poll is still seen.
    uint64_t one = 1;
    ssize_t written = write(watcher->wakeFd, &one, sizeof(one));
    (void)written; // an eventfd write of 1 cannot fail short of overflow
    if (watcher->thread.joinable()) {
        watcher->thread.join();
    }
    Destroy(watcher);
}
