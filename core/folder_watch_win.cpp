// Folder watching on Windows: one thread per watch waits for the changes of
// every folder (ReadDirectoryChangesW, overlapped), queues them and makes the
// watch's socket readable; the owner reads the queue when it wakes.
//
// A watched folder that is removed ends its read on Windows, but not under
// every implementation of the call (Wine's leaves it pending): the thread
// also looks whether each folder is still there whenever it has been quiet
// for a moment.
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/alloc.h"
#include "core/folder_watch.h"
#include "core/wide_path.h"

namespace {

enum { kBufferBytes = 16384, kMaxFolders = MAXIMUM_WAIT_OBJECTS - 2, kGoneCheckMs = 500 };

struct WatchedFolder {
    std::wstring path;
    HANDLE folder = INVALID_HANDLE_VALUE;
    HANDLE done = nullptr; // the overlapped read's event
    OVERLAPPED overlapped{};
    DWORD filter = 0;
    bool reading = false;
    alignas(DWORD) unsigned char buffer[kBufferBytes];
};

struct Change {
    int32_t folder;
    std::string name;
};

} // namespace

struct FolderWatch {
    WakeEvent wake{CORE_NO_DESCRIPTOR, CORE_NO_DESCRIPTOR};
    HANDLE control = nullptr; // set: stop, or a folder was added
    bool stopping = false;    // under `lock`
    std::mutex lock;
    std::vector<WatchedFolder*> folders; // index = id; under `lock`
    std::deque<Change> changes;          // under `lock`
    std::thread thread;
};

namespace {

bool StartRead(WatchedFolder* w) {
    ResetEvent(w->done);
    std::memset(&w->overlapped, 0, sizeof w->overlapped);
    w->overlapped.hEvent = w->done;
    w->reading = ReadDirectoryChangesW(w->folder, w->buffer, sizeof w->buffer, FALSE, w->filter,
                                       nullptr, &w->overlapped, nullptr) != 0;
    return w->reading;
}

// Queues what one folder's finished read delivered, and starts the next read.
void Collect(FolderWatch* watch, int32_t id, WatchedFolder* w) {
    DWORD bytes = 0;
    BOOL ok = GetOverlappedResult(w->folder, &w->overlapped, &bytes, FALSE);
    w->reading = false;
    std::lock_guard<std::mutex> guard(watch->lock);
    if (!ok) {
        // The folder itself went away (or the read failed): tell once.
        watch->changes.push_back({id, ""});
        return;
    }
    if (bytes == 0) {
        watch->changes.push_back({-1, ""}); // too many changes for the buffer
    }
    for (DWORD offset = 0; bytes > 0;) {
        const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(w->buffer + offset);
        std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
        Change change = {id, WideToUtf8(name)};
        // A write comes as several notifications of the same name: one will do.
        if (watch->changes.empty() || watch->changes.back().folder != id ||
            watch->changes.back().name != change.name) {
            watch->changes.push_back(change);
        }
        if (info->NextEntryOffset == 0) {
            break;
        }
        offset += info->NextEntryOffset;
    }
    if (!StartRead(w)) {
        watch->changes.push_back({id, ""});
    }
}

// Whether the folder at `path` is gone (or going: delete pending).
bool FolderGone(const std::wstring& path) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_ACCESS_DENIED;
}

// Ends the reads of the folders that are gone and tells each once.
void CheckGone(FolderWatch* watch) {
    bool told = false;
    std::lock_guard<std::mutex> guard(watch->lock);
    for (size_t i = 0; i < watch->folders.size(); ++i) {
        WatchedFolder* w = watch->folders[i];
        if (w->reading && FolderGone(w->path)) {
            CancelIoEx(w->folder, &w->overlapped);
            DWORD bytes;
            GetOverlappedResult(w->folder, &w->overlapped, &bytes, TRUE);
            w->reading = false;
            watch->changes.push_back({static_cast<int32_t>(i), ""});
            told = true;
        }
    }
    if (told) {
        WakeEvent_signal(&watch->wake);
    }
}

void Run(FolderWatch* watch) {
    for (;;) {
        HANDLE handles[MAXIMUM_WAIT_OBJECTS];
        int32_t ids[MAXIMUM_WAIT_OBJECTS];
        DWORD count = 0;
        handles[count++] = watch->control;
        {
            std::lock_guard<std::mutex> guard(watch->lock);
            if (watch->stopping) {
                return;
            }
            for (size_t i = 0; i < watch->folders.size(); ++i) {
                if (watch->folders[i]->reading) {
                    ids[count] = static_cast<int32_t>(i);
                    handles[count++] = watch->folders[i]->done;
                }
            }
        }
        DWORD rc = WaitForMultipleObjects(count, handles, FALSE,
                                          count > 1 ? static_cast<DWORD>(kGoneCheckMs) : INFINITE);
        if (rc == WAIT_TIMEOUT) {
            CheckGone(watch);
            continue;
        }
        if (rc == WAIT_OBJECT_0 || rc == WAIT_FAILED) {
            if (rc == WAIT_FAILED) {
                return;
            }
            continue; // stop, or another folder: look again
        }
        if (rc > WAIT_OBJECT_0 && rc < WAIT_OBJECT_0 + count) {
            const int32_t id = ids[rc - WAIT_OBJECT_0];
            WatchedFolder* w;
            {
                std::lock_guard<std::mutex> guard(watch->lock);
                w = watch->folders[static_cast<size_t>(id)];
            }
            Collect(watch, id, w);
            WakeEvent_signal(&watch->wake);
        }
    }
}

void FreeFolder(WatchedFolder* w) {
    if (w->reading) {
        CancelIoEx(w->folder, &w->overlapped);
        DWORD bytes;
        GetOverlappedResult(w->folder, &w->overlapped, &bytes, TRUE);
    }
    if (w->folder != INVALID_HANDLE_VALUE) {
        CloseHandle(w->folder);
    }
    if (w->done != nullptr) {
        CloseHandle(w->done);
    }
    w->~WatchedFolder();
    CoreFree(w);
}

} // namespace

FolderWatch* FolderWatch_create() {
    void* block = CoreAlloc(sizeof(FolderWatch));
    if (block == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    auto* watch = new (block) FolderWatch();
    watch->control = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    bool ok = watch->control != nullptr && WakeEvent_open(&watch->wake);
    if (ok) {
        try {
            watch->thread = std::thread(Run, watch);
        } catch (...) {
            ok = false;
        }
    }
    if (!ok) {
        FolderWatch_destroy(watch);
        errno = EMFILE;
        return nullptr;
    }
    return watch;
}

void FolderWatch_destroy(FolderWatch* watch) {
    if (watch == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(watch->lock);
        watch->stopping = true;
    }
    if (watch->control != nullptr) {
        SetEvent(watch->control);
    }
    if (watch->thread.joinable()) {
        watch->thread.join();
    }
    for (WatchedFolder* w : watch->folders) {
        FreeFolder(w);
    }
    if (watch->control != nullptr) {
        CloseHandle(watch->control);
    }
    WakeEvent_close(&watch->wake);
    watch->~FolderWatch();
    CoreFree(watch);
}

CoreDescriptor FolderWatch_fd(const FolderWatch* watch) {
    return watch != nullptr ? watch->wake.descriptor : CORE_NO_DESCRIPTOR;
}

int32_t FolderWatch_add(FolderWatch* watch, const char* folder, uint32_t what) {
    std::wstring wide;
    if (watch == nullptr || !WidePath(folder, &wide)) {
        errno = EINVAL;
        return -1;
    }
    DWORD kind = GetFileAttributesW(wide.c_str());
    if (kind == INVALID_FILE_ATTRIBUTES) {
        errno = ErrnoFromLastError();
        return -1;
    }
    if ((kind & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        errno = ENOTDIR;
        return -1;
    }
    void* block = CoreAlloc(sizeof(WatchedFolder));
    if (block == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    auto* w = new (block) WatchedFolder();
    w->path = wide;
    if ((what & FOLDER_WATCH_WRITTEN) != 0) {
        w->filter |= FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_FILE_NAME;
    }
    if ((what & FOLDER_WATCH_ENTRIES) != 0) {
        w->filter |= FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME;
    }
    w->folder = CreateFileW(
        wide.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    w->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (w->folder == INVALID_HANDLE_VALUE || w->done == nullptr || !StartRead(w)) {
        errno = ErrnoFromLastError();
        FreeFolder(w);
        return -1;
    }
    int32_t id;
    {
        std::lock_guard<std::mutex> guard(watch->lock);
        if (watch->folders.size() >= kMaxFolders) {
            FreeFolder(w);
            errno = ENOSPC;
            return -1;
        }
        id = static_cast<int32_t>(watch->folders.size());
        watch->folders.push_back(w);
    }
    SetEvent(watch->control);
    return id;
}

int32_t FolderWatch_read(FolderWatch* watch, FolderChangeCallback changed, void* user) {
    if (watch == nullptr || changed == nullptr) {
        return 0;
    }
    // Drained before the queue is looked at: a change queued after the look
    // leaves the socket readable.
    WakeEvent_drain(&watch->wake);
    std::deque<Change> taken;
    {
        std::lock_guard<std::mutex> guard(watch->lock);
        taken.swap(watch->changes);
    }
    for (const Change& c : taken) {
        changed(user, c.folder, c.name.c_str());
    }
    return static_cast<int32_t>(taken.size());
}
