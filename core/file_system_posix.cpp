// Files and folders on POSIX systems: the path's bytes go to the system as
// they are.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/file_system.h"

// Passes each request to the matching system call and turns its answer into the 1 or 0 of the
// shared interface, leaving the call's errno for the caller. Opening, seeking and descriptor
// creation keep the C library's own conventions instead. Both path lookups share one helper that
// differs only in whether it follows a final link.
std::FILE* FileOpen(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return std::fopen(path, mode);
}

int FileSeek(std::FILE* file, int64_t offset, int whence) {
    return fseeko(file, static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
}

int64_t FileTell(std::FILE* file) { return static_cast<int64_t>(ftello(file)); }

std::FILE* FileOpenRegular(const char* path) {
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // O_NOFOLLOW makes a link at the end fail with ELOOP. O_NONBLOCK keeps the open of a pipe
    // without a writer from hanging before its type can be checked.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st;
    // The type is asked of the open descriptor, not of the path, so the answer holds for the very
    // file that will be read even if the name is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return nullptr;
    }
    std::FILE* f = fdopen(fd, "rb");
    if (f == nullptr) {
        // Until fdopen succeeds the descriptor is still owned here; afterwards fclose on the
        // stream closes it.
        close(fd);
    }
    return f;
}

int FileCreateForWriting(const char* path) {
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

int FileRemove(const char* path) { return path != nullptr && unlink(path) == 0 ? 1 : 0; }

int FileRename(const char* from, const char* to) {
    return from != nullptr && to != nullptr && rename(from, to) == 0 ? 1 : 0;
}

int FolderCreate(const char* path) { return path != nullptr && mkdir(path, 0700) == 0 ? 1 : 0; }

int FolderCreateShared(const char* path) {
    return path != nullptr && mkdir(path, 0755) == 0 ? 1 : 0;
}

int FolderRemove(const char* path) { return path != nullptr && rmdir(path) == 0 ? 1 : 0; }

namespace {

// Shared by both lookups. A link seen without following it is kind OTHER with `isLink` 1 and size
// 0.
int LookAt(const char* path, PathInfo* info, bool through) {
    *info = PathInfo{PATH_KIND_NONE, 0, 0};
    struct stat st;
    if (path == nullptr || (through ? stat(path, &st) : lstat(path, &st)) != 0) {
        // Nothing there is still an answer, so ENOENT gives 1 with kind NONE, as does a dangling
        // link when followed. Other errors give 0, such as ENOTDIR for "a/b" where "a" is a file.
        return path != nullptr && errno == ENOENT ? 1 : 0;
    }
    info->isLink = S_ISLNK(st.st_mode) ? 1 : 0;
    if (S_ISREG(st.st_mode)) {
        info->kind = PATH_KIND_FILE;
        info->size = static_cast<uint64_t>(st.st_size);
    } else if (S_ISDIR(st.st_mode)) {
        info->kind = PATH_KIND_FOLDER;
    } else {
        info->kind = PATH_KIND_OTHER;
    }
    return 1;
}

} // namespace

int PathLookAt(const char* path, PathInfo* info) { return LookAt(path, info, false); }

int PathLookThrough(const char* path, PathInfo* info) { return LookAt(path, info, true); }

int PathResolve(const char* path, char* out, uint32_t size) {
    if (out == nullptr || size == 0) {
        errno = EINVAL;
        return 0;
    }
    // Emptied first, so each failure below leaves an empty string.
    out[0] = '\0';
    char resolved[PATH_MAX];
    if (path == nullptr || realpath(path, resolved) == nullptr) {
        return 0;
    }
    size_t length = std::strlen(resolved);
    // The terminator counts: "/tmp/a" has 6 characters and needs a size of 7.
    if (length + 1 > size) {
        errno = ENAMETOOLONG;
        return 0;
    }
    std::memcpy(out, resolved, length + 1);
    return 1;
}

int32_t PathAccess(const char* path) {
    if (path == nullptr || *path == '\0') {
        return PATH_ACCESS_MISSING;
    }
    // The effective ids decide, as they do for open() and connect().
    if (faccessat(AT_FDCWD, path, R_OK | W_OK, AT_EACCESS) == 0) {
        return PATH_ACCESS_OK;
    }
    // EACCES can also come from a folder on the way that this process may not search.
    return errno == EACCES || errno == EPERM ? PATH_ACCESS_DENIED : PATH_ACCESS_MISSING;
}
