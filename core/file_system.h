// Files and folders named by UTF-8 paths, the same on every platform: the
// one place that turns a path into the system's form (on Windows UTF-16 and
// the wide-character calls, so that a name in Chinese reaches the disk as it
// was given; on POSIX the bytes as they are). Everything above the core opens,
// removes, renames and looks at files through these calls.
//
// Results: 1 for success, 0 for failure with errno set (ENOENT, EACCES,
// EEXIST...), as the C library sets it. Any thread. Both '/' and, on
// Windows, '\' separate folders in the paths given here.
#pragma once

#include <cstdint>
#include <cstdio>

// fopen of the C library by UTF-8 path; `mode` as fopen takes it ("rb",
// "wb", "ab", "r+b"). Files are opened in binary form everywhere. Null on
// failure (errno set).
std::FILE* FileOpen(const char* path, const char* mode);

// Positions in files of any size (fseeko/ftello; on Windows the 64-bit forms
// of its C library): 0 / the position on success, -1 on failure.
int FileSeek(std::FILE* file, int64_t offset, int whence);
int64_t FileTell(std::FILE* file);

// Opens an existing regular file for reading, never through a link at the
// end of the path; null for a link, a folder, a device node or a pipe (errno
// ELOOP, EISDIR or EINVAL) as for a missing file (ENOENT).
std::FILE* FileOpenRegular(const char* path);

// Creates or truncates `path` for writing, readable by others but writable by
// this user only (mode 0644), not inherited by child programs. A descriptor
// of the C library (write, close), or -1 with errno set.
int FileCreateForWriting(const char* path);

// Removes a file (not a folder). 0 with errno ENOENT when there is none.
int FileRemove(const char* path);

// Renames `from` to `to`, replacing a file at `to`.
int FileRename(const char* from, const char* to);

// Creates a folder that only this user may enter (mode 0700 on POSIX; on
// Windows the folder inherits its parent's rights). 0 with errno EEXIST when
// something is there already.
int FolderCreate(const char* path);

// Creates a folder that others may read (mode 0755 on POSIX; on Windows as
// FolderCreate): what a server hands out.
int FolderCreateShared(const char* path);

// Removes an empty folder.
int FolderRemove(const char* path);

enum {
    PATH_KIND_NONE = 0, // nothing there
    PATH_KIND_FILE = 1,
    PATH_KIND_FOLDER = 2,
    PATH_KIND_OTHER = 3, // a socket, device node, pipe...
};

struct PathInfo {
    int32_t kind;   // PATH_KIND_*; of the link itself when `isLink`
    int32_t isLink; // a symbolic link (POSIX) or a reparse point (Windows)
    uint64_t size;  // bytes of a file, else 0
};

// Looks at `path` without following a link at its end. 1 with `*info`
// filled (kind NONE when there is nothing, errno ENOENT); 0 when it cannot be
// looked at (errno set; `*info` kind NONE).
int PathLookAt(const char* path, PathInfo* info);

// The same through a link at its end: what the link leads to (`isLink` 0).
int PathLookThrough(const char* path, PathInfo* info);

// The absolute path that `path` names, with every link resolved, into `out`
// (`size` bytes): what realpath gives on POSIX; on Windows the final path
// (drive letter first, no "\\?\" in front) with '/' between the folders, so
// that the same text comparisons hold on both. 1, or 0 (errno set, `out`
// empty) when `path` names nothing or the result does not fit.
int PathResolve(const char* path, char* out, uint32_t size);

enum {
    PATH_ACCESS_OK = 0,      // this process may read and write it
    PATH_ACCESS_DENIED = 1,  // it is there, but this process may not
    PATH_ACCESS_MISSING = 2, // not there, or not something that can be asked
};

// Whether this process (its effective ids) may read and write `path`.
int32_t PathAccess(const char* path);
