// Files and folders on Windows: every UTF-8 path becomes UTF-16 for the
// wide-character calls of the system and of its C library.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/file_system.h"
#include "core/wide_path.h"

// Converts each path with WidePath, makes the wide call, and translates a system error to errno
// through ErrnoFromLastError, so callers can test the same codes as on POSIX. Calls that go
// through the C library rely on the errno it sets itself. Questions about a link's target are
// answered by opening the target and asking the handle; PathLookAt reads the attributes by name,
// which leaves a final link unfollowed.
std::FILE* FileOpen(const char* path, const char* mode) {
    std::wstring wide, wideMode;
    if (!WidePath(path, &wide) || mode == nullptr || !Utf8ToWide(mode, &wideMode)) {
        errno = EINVAL;
        return nullptr;
    }
    // Binary whatever the mode says: no line-end translation, ever.
    if (wideMode.find(L'b') == std::wstring::npos) {
        // The letter may stand last: "r" becomes "rb" and "r+" becomes "r+b".
        wideMode += L'b';
    }
    return _wfopen(wide.c_str(), wideMode.c_str());
}

int FileSeek(std::FILE* file, int64_t offset, int whence) {
    return _fseeki64(file, offset, whence) == 0 ? 0 : -1;
}

int64_t FileTell(std::FILE* file) { return _ftelli64(file); }

std::FILE* FileOpenRegular(const char* path) {
    std::wstring wide;
    if (!WidePath(path, &wide)) {
        return nullptr;
    }
    // The reparse flag opens a link itself instead of its target, and the backup flag lets a
    // folder be opened at all; both can then be recognised and refused below with their own errno.
    // Full sharing lets others go on writing, renaming or deleting the file while it is read.
    HANDLE h = CreateFileW(
        wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = ErrnoFromLastError();
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) || GetFileType(h) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        errno = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EISDIR : ELOOP;
        CloseHandle(h);
        return nullptr;
    }
    // Ownership moves with each step: on success the descriptor owns the handle, and then the
    // stream owns the descriptor. Each failure path therefore closes only the outermost owner so
    // far; closing the handle as well as the descriptor would close it twice.
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "rb");
    if (f == nullptr) {
        _close(fd);
    }
    return f;
}

int FileCreateForWriting(const char* path) {
    std::wstring wide;
    if (!WidePath(path, &wide)) {
        return -1;
    }
    // _O_NOINHERIT keeps the descriptor from child programs, and _O_BINARY stops line ends from
    // being translated.
    return _wopen(wide.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

int FileRemove(const char* path) {
    std::wstring wide;
    if (!WidePath(path, &wide)) {
        return 0;
    }
    // Deletes a link to a file rather than its target, and refuses folders.
    if (!DeleteFileW(wide.c_str())) {
        errno = ErrnoFromLastError();
        return 0;
    }
    return 1;
}

int FileRename(const char* from, const char* to) {
    std::wstring a, b;
    if (!WidePath(from, &a) || !WidePath(to, &b)) {
        return 0;
    }
    // Without the replace flag an existing target would make the move fail. Copying is not allowed
    // either, so a move to another volume fails instead of turning into a slower copy that could
    // stop halfway.
    if (!MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        errno = ErrnoFromLastError();
        return 0;
    }
    return 1;
}

int FolderCreate(const char* path) {
    std::wstring wide;
    if (!WidePath(path, &wide)) {
        return 0;
    }
    if (!CreateDirectoryW(wide.c_str(), nullptr)) {
        errno = ErrnoFromLastError();
        return 0;
    }
    return 1;
}

// There is no mode to choose here, so both kinds of folder are made the same way.
int FolderCreateShared(const char* path) { return FolderCreate(path); }

int FolderRemove(const char* path) {
    std::wstring wide;
    if (!WidePath(path, &wide)) {
        return 0;
    }
    if (!RemoveDirectoryW(wide.c_str())) {
        errno = ErrnoFromLastError();
        return 0;
    }
    return 1;
}

int PathLookAt(const char* path, PathInfo* info) {
    *info = PathInfo{PATH_KIND_NONE, 0, 0};
    std::wstring wide;
    if (!WidePath(path, &wide)) {
        return 0;
    }
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
        errno = ErrnoFromLastError();
        // A missing path is a successful look with kind NONE; other errors are failures.
        return errno == ENOENT ? 1 : 0;
    }
    // The attributes are the link's own, so a link to a folder has `isLink` 1 and kind FOLDER,
    // where the POSIX side reports OTHER. Callers that must not follow links have to test `isLink`
    // as well as the kind.
    info->isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? 1 : 0;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        info->kind = PATH_KIND_FOLDER;
    } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        info->kind = PATH_KIND_OTHER;
    } else {
        info->kind = PATH_KIND_FILE;
        // The size comes in two 32-bit halves: high 1 and low 5 give 4,294,967,296 + 5 =
        // 4,294,967,301. The cast must come before the shift, which would otherwise be done in 32
        // bits.
        info->size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
    return 1;
}

int PathResolve(const char* path, char* out, uint32_t size) {
    if (out == nullptr || size == 0) {
        errno = EINVAL;
        return 0;
    }
    out[0] = '\0';
    std::wstring wide;
    if (!WidePath(path, &wide)) {
        return 0;
    }
    // Access 0 asks only for information, so the file need not be readable by this user. Links are
    // followed because the reparse flag is absent, and the backup flag is needed for folders.
    HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = ErrnoFromLastError();
        return 0;
    }
    wchar_t buffer[32768];
    DWORD n = GetFinalPathNameByHandleW(h, buffer, 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(h);
    // On success `n` excludes the terminator; when the buffer is too small it is the size needed,
    // so 32768 or more means no path was written.
    if (n == 0 || n >= 32768) {
        errno = ENAMETOOLONG;
        return 0;
    }
    std::wstring_view final(buffer, n);
    // The longer UNC prefix is tested first, because it also begins with "\\?\" and the shorter
    // test would leave "UNC\server\share".
    if (final.substr(0, 8) == L"\\\\?\\UNC\\") {
        // "\\?\UNC\server\share" is "\\server\share"
        wide = L"\\\\" + std::wstring(final.substr(8));
    } else if (final.substr(0, 4) == L"\\\\?\\") {
        wide = std::wstring(final.substr(4));
    } else {
        wide = std::wstring(final);
    }
    std::string utf8 = WideToUtf8(wide);
    for (char& c : utf8) {
        // With the prefix gone, "C:\a\b" becomes "C:/a/b" and "\\server\share" becomes
        // "//server/share".
        c = c == '\\' ? '/' : c;
    }
    // Counted in UTF-8 bytes, not characters: a Chinese character commonly takes three.
    if (utf8.size() + 1 > size) {
        errno = ENAMETOOLONG;
        return 0;
    }
    std::memcpy(out, utf8.c_str(), utf8.size() + 1);
    return 1;
}

int PathLookThrough(const char* path, PathInfo* info) {
    *info = PathInfo{PATH_KIND_NONE, 0, 0};
    std::wstring wide;
    if (!WidePath(path, &wide)) {
        return 0;
    }
    // Opening without the reparse flag reaches the link's target, so the handle describes the
    // target and `isLink` keeps its initial 0.
    HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = ErrnoFromLastError();
        return errno == ENOENT ? 1 : 0;
    }
    BY_HANDLE_FILE_INFORMATION data;
    BOOL ok = GetFileInformationByHandle(h, &data);
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    if (!ok) {
        errno = ErrnoFromLastError();
        return 0;
    }
    // Folders are tested before the handle type, since a folder on a disk also has the type
    // FILE_TYPE_DISK and would pass for a file.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        info->kind = PATH_KIND_FOLDER;
    } else if (type != FILE_TYPE_DISK) {
        info->kind = PATH_KIND_OTHER;
    } else {
        info->kind = PATH_KIND_FILE;
        info->size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
    return 1;
}

int32_t PathAccess(const char* path) {
    std::wstring wide;
    if (path == nullptr || *path == '\0' || !WidePath(path, &wide)) {
        return PATH_ACCESS_MISSING;
    }
    // Asking is opening: the rights of the file decide, as they do for the
    // real open.
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Only a refusal of access counts as DENIED; any other error, even for an existing file,
        // is reported as MISSING. errno is not set from it.
        return GetLastError() == ERROR_ACCESS_DENIED ? PATH_ACCESS_DENIED : PATH_ACCESS_MISSING;
    }
    CloseHandle(h);
    return PATH_ACCESS_OK;
}
