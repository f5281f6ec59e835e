// Watching folders for names that come, go or are written, for the loops
// that wait on descriptors (core/descriptor_wait.h): the device watcher's
// folders of simulated devices and of a test mount table, and the simulated
// device's drive folder. One descriptor serves any number of folders; the
// owner waits on it and reads what changed when it is readable. Linux:
// inotify. Windows: ReadDirectoryChangesW on a thread of the watch, which
// makes a socket readable (there a file counts as written when a write to it
// ends, not when it is closed).
#pragma once

#include <cstdint>

#include "core/descriptor_wait.h"

struct FolderWatch; // allocated with CoreAlloc

// What to be told of a folder.
enum : uint32_t {
    FOLDER_WATCH_WRITTEN = 1, // a file closed after writing, or moved in whole
    FOLDER_WATCH_ENTRIES = 2, // a name created, moved in or out, deleted; the folder
                              // itself deleted or moved
};

// Reports one change: `folder` is the id FolderWatch_add returned, `name` the
// name in it ("" for the folder itself). After lost notifications (the
// kernel's queue overflowed) it is called once with folder -1 and name "":
// anything may have changed.
using FolderChangeCallback = void (*)(void* user, int32_t folder, const char* name);

// A watch without folders (non-blocking, closed on exec), or null when the
// system refuses one or memory is short (errno tells).
FolderWatch* FolderWatch_create();

// Stops watching and frees everything. Null is ignored.
void FolderWatch_destroy(FolderWatch* watch);

// The descriptor to wait on for CORE_WAIT_IN; CORE_NO_DESCRIPTOR for null.
CoreDescriptor FolderWatch_fd(const FolderWatch* watch);

// Watches `folder` for `what` (FOLDER_WATCH_* bits). Returns its id (0 or
// more), or -1 when it cannot be watched (errno tells; not a folder, no such
// folder, no rights).
int32_t FolderWatch_add(FolderWatch* watch, const char* folder, uint32_t what);

// Reads every pending notification without waiting and reports each change
// through `changed`, in the order they came. Returns the number of reports.
int32_t FolderWatch_read(FolderWatch* watch, FolderChangeCallback changed, void* user);
