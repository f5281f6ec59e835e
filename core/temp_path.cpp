/*
 * Builds paths inside a per-user temporary folder and reports free disk space. A file path starts
 * from the folder path, which is handed out only after the folder has been created or checked on
 * that same call. The folder name ends in the effective user id, so users sharing one base get
 * separate folders.
 */
#include "core/temp_path.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Appends `text` to `buffer` (CORE_PATH_SIZE bytes) while it stays within 1,023 characters.
void AppendBounded(char* buffer, const char* text) {
    size_t used = std::strlen(buffer);
    while (*text != '\0' && used < CORE_PATH_SIZE - 1) {
        buffer[used++] = *text++;
    }
    buffer[used] = '\0';
}

} // namespace

int MakePrivateFolder(const char* folder) {
    if (folder == nullptr || (mkdir(folder, 0700) != 0 && errno != EEXIST)) {
        return 0;
    }
    struct stat st;
    // lstat looks at a link itself, so a link to a folder fails S_ISDIR; this check also covers
    // what mkdir reported as EEXIST.
    if (lstat(folder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        return 0;
    }
    if ((st.st_mode & 077) != 0 && chmod(folder, 0700) != 0) {
        return 0;
    }
    return 1;
}

int TempFolderPath(char* buffer) {
    if (buffer == nullptr) {
        return 0;
    }
    buffer[0] = '\0';
    const char* base = std::getenv("TMPDIR");
    if (base == nullptr || base[0] == '\0') {
        base = "/tmp";
    }
    char folder[CORE_PATH_SIZE] = "";
    AppendBounded(folder, base);
    size_t len = std::strlen(folder);
    // "/var/tmp//" becomes "/var/tmp"; a lone "/" is kept.
    while (len > 1 && folder[len - 1] == '/') {
        folder[--len] = '\0';
    }
    char leaf[64];
    std::snprintf(leaf, sizeof leaf, "/morvane-%u", static_cast<unsigned>(geteuid()));
    AppendBounded(folder, leaf);
    // A text cut by AppendBounded has 1,023 characters and is refused here, before a wrong folder
    // is made. At most 1,021 pass, leaving room for the "/".
    if (std::strlen(folder) >= CORE_PATH_SIZE - 2 || !MakePrivateFolder(folder)) {
        return 0;
    }
    AppendBounded(folder, "/");
    std::memcpy(buffer, folder, std::strlen(folder) + 1);
    return 1;
}

int TempFilePath(char* buffer, const char* name) {
    if (!TempFolderPath(buffer)) {
        return 0;
    }
    AppendBounded(buffer, name != nullptr ? name : "");
    return 1;
}

int FolderFreeBytes(const char* path, uint64_t* bytes) {
    if (bytes == nullptr) {
        return 0;
    }
    *bytes = 0;
    struct statvfs fs;
    if (path == nullptr || statvfs(path, &fs) != 0) {
        return 0;
    }
    *bytes = static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize);
    return 1;
}
