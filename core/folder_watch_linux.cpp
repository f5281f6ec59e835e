/*
 * Watches folders through a single inotify descriptor, the only state a FolderWatch holds.
 * FolderWatch_add registers folders on it, the kernel queues their events there, and
 * FolderWatch_read drains that queue into callbacks. The number the kernel gives a folder doubles
 * as its id, so no table of folders is kept.
 */
#include "core/folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "core/alloc.h"

struct FolderWatch {
    int fd;
};

FolderWatch* FolderWatch_create() {
    void* block = CoreAlloc(sizeof(FolderWatch));
    if (block == nullptr) {
        return nullptr;
    }
    auto* watch = new (block) FolderWatch{inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
    if (watch->fd < 0) {
        // Kept across CoreFree so that the caller finds the errno of inotify_init1.
        int error = errno;
        CoreFree(watch);
        errno = error;
        return nullptr;
    }
    return watch;
}

void FolderWatch_destroy(FolderWatch* watch) {
    if (watch == nullptr) {
        return;
    }
    close(watch->fd);
    CoreFree(watch);
}

CoreDescriptor FolderWatch_fd(const FolderWatch* watch) {
    return watch != nullptr ? watch->fd : CORE_NO_DESCRIPTOR;
}

int32_t FolderWatch_add(FolderWatch* watch, const char* folder, uint32_t what) {
    if (watch == nullptr || folder == nullptr) {
        errno = EINVAL;
        return -1;
    }
    uint32_t mask = IN_ONLYDIR;
    if ((what & FOLDER_WATCH_WRITTEN) != 0) {
        mask |= IN_CLOSE_WRITE | IN_MOVED_TO;
    }
    if ((what & FOLDER_WATCH_ENTRIES) != 0) {
        mask |= IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF;
    }
    // Adding a folder that is already watched returns its existing id and replaces its earlier
    // mask, since IN_MASK_ADD is not set.
    return inotify_add_watch(watch->fd, folder, mask);
}

int32_t FolderWatch_read(FolderWatch* watch, FolderChangeCallback changed, void* user) {
    if (watch == nullptr || changed == nullptr) {
        return 0;
    }
    alignas(struct inotify_event) char buffer[8192];
    int32_t reports = 0;
    for (;;) {
        ssize_t n = read(watch->fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The descriptor does not block, so an empty queue ends the loop here with EAGAIN.
        if (n <= 0) {
            return reports;
        }
        for (ssize_t offset = 0; offset < n;) {
            const auto* e = reinterpret_cast<const struct inotify_event*>(buffer + offset);
            // A record is the fixed header plus `len` bytes of padded name. The step comes before
            // the branches because the `continue` below would otherwise meet the same record
            // again.
            offset += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
            if ((e->mask & IN_Q_OVERFLOW) != 0) {
                changed(user, -1, "");
            } else if ((e->mask & IN_IGNORED) != 0) {
                continue; // the watch went with its folder; its removal was reported
            } else {
                changed(user, e->wd, e->len > 0 ? e->name : "");
            }
            ++reports;
        }
    }
}
