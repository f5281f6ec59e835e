// The user's data folder on Windows: "<data home>\morvane\<leaf>\", where the
// data home is %XDG_DATA_HOME% when that is an absolute path (as the tests
// set it), else the user's local application data (%LOCALAPPDATA%). The
// folders "morvane" and `leaf` are private to this user (MakePrivateFolder).
// A file is replaced by writing a new one beside it, flushing it to the disk
// and moving it over the old one.
#include <io.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>

#include "core/data_folder.h"
#include "core/file_system.h"

namespace {

std::atomic<uint32_t> g_replaceCounter{0};

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// "C:\..." or "C:/...", "\\server\...", or "/..." (on the current drive).
bool IsAbsolute(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        return false;
    }
    return IsSeparator(path[0]) || (path[1] == ':' && IsSeparator(path[2]));
}

// The data home (without a trailing separator), or "" when there is none.
std::string DataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (IsAbsolute(xdg)) {
        return xdg;
    }
    const char* local = std::getenv("LOCALAPPDATA");
    return IsAbsolute(local) ? std::string(local) : std::string();
}

// Creates the missing folders of the absolute `path`.
bool MakeFolders(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at == path.size() || IsSeparator(path[at])) {
            std::string part = path.substr(0, at);
            // The drive's root ("C:") and the share's name are there already.
            if (part.size() > 2 && !FolderCreate(part.c_str()) && errno != EEXIST) {
                return false;
            }
        }
    }
    PathInfo info;
    return PathLookThrough(path.c_str(), &info) && info.kind == PATH_KIND_FOLDER;
}

} // namespace

int DataFolderPath(char* buffer, const char* leaf) {
    if (buffer == nullptr) {
        return 0;
    }
    buffer[0] = '\0';
    std::string home = DataHome();
    while (home.size() > 1 && IsSeparator(home.back())) {
        home.pop_back();
    }
    if (home.empty() || leaf == nullptr || leaf[0] == '\0' || !MakeFolders(home)) {
        return 0;
    }
    const std::string program = home + "/morvane";
    const std::string folder = program + "/" + leaf;
    if (folder.size() + 1 >= CORE_PATH_SIZE || !MakePrivateFolder(program.c_str()) ||
        !MakePrivateFolder(folder.c_str())) {
        return 0;
    }
    const std::string result = folder + "/";
    result.copy(buffer, result.size());
    buffer[result.size()] = '\0';
    return 1;
}

int DataFileReplace(const char* path, const void* bytes, size_t size) {
    if (path == nullptr || bytes == nullptr) {
        errno = EINVAL;
        return 0;
    }
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%lu.%u.new", GetCurrentProcessId(),
                  g_replaceCounter.fetch_add(1));
    const std::string temporary = std::string(path) + suffix;
    std::FILE* f = FileOpen(temporary.c_str(), "wb");
    if (f == nullptr) {
        return 0;
    }
    bool written =
        std::fwrite(bytes, 1, size, f) == size && std::fflush(f) == 0 && _commit(_fileno(f)) == 0;
    int error = errno;
    written = std::fclose(f) == 0 && written;
    if (written && FileRename(temporary.c_str(), path)) {
        return 1;
    }
    error = written ? errno : error;
    FileRemove(temporary.c_str());
    errno = error;
    return 0;
}

int32_t DataFileReadExactly(const char* path, void* bytes, size_t size) {
    std::FILE* f = path != nullptr ? FileOpenRegular(path) : nullptr;
    if (f == nullptr) {
        return path != nullptr && errno == ENOENT ? DATA_FILE_MISSING : DATA_FILE_BAD;
    }
    int32_t result = DATA_FILE_BAD;
    PathInfo info;
    if (!PathLookAt(path, &info) || info.kind != PATH_KIND_FILE || info.size != size) {
        errno = EINVAL;
    } else if (std::fread(bytes, 1, size, f) != size) {
        errno = EINVAL;
    } else {
        result = DATA_FILE_READ;
    }
    int error = errno;
    std::fclose(f);
    errno = error;
    return result;
}

int DataFileRemove(const char* path) {
    return path != nullptr && (FileRemove(path) || errno == ENOENT) ? 1 : 0;
}
