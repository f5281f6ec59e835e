/*
 * Converts text between UTF-8 and UTF-16 and turns Windows error codes into errno values. Both
 * directions call the system twice, first to measure and then to fill a string of that size.
 * WidePath builds on Utf8ToWide and adds the errno.
 */
#include <windows.h>

#include <cerrno>

#include "core/wide_path.h"

bool Utf8ToWide(std::string_view utf8, std::wstring* out) {
    out->clear();
    // An empty text is valid, but MultiByteToWideChar fails on length 0, so it must be answered
    // here.
    if (utf8.empty()) {
        return true;
    }
    const int length = static_cast<int>(utf8.size());
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    if (n <= 0) {
        return false;
    }
    out->resize(static_cast<size_t>(n));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, out->data(), n);
    return true;
}

std::string WideToUtf8(std::wstring_view wide) {
    std::string out;
    if (wide.empty()) {
        return out;
    }
    const int length = static_cast<int>(wide.size());
    // With flags 0 a lone surrogate is replaced rather than refused.
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (n > 0) {
        out.resize(static_cast<size_t>(n));
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, out.data(), n, nullptr, nullptr);
    }
    return out;
}

bool WidePath(const char* path, std::wstring* out) {
    // A null path never reaches Utf8ToWide, so `out` is cleared here for both failures.
    if (path == nullptr || !Utf8ToWide(path, out)) {
        out->clear();
        errno = EINVAL;
        return false;
    }
    return true;
}

// Call it straight after the failed call, since later Windows calls may overwrite the code. Codes
// not listed become EIO.
int ErrnoFromLastError() {
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        return EIO;
    }
}
