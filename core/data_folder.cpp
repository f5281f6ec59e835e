/*
 * Finds or creates a private data folder for the user, and replaces, reads and removes whole
 * files. DataFolderPath takes its base from DataHome, creates what is missing and returns a path
 * ending in '/', ready for a file name. DataFileReplace writes a temporary file and renames it
 * over the target, so whoever opens the path gets the old content or the new, not a mixture.
 */
#include "core/data_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

// The data home (without a trailing '/'), or "" when there is none.
std::string DataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative or empty value is passed over, and HOME is tried next.
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        const passwd* entry = getpwuid(geteuid());
        home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/') {
        return "";
    }
    return std::string(home) + "/.local/share";
}

// Creates the missing folders of the absolute `path`, each with mode 0700.
bool MakeFolders(const std::string& path) {
    // The search starts after the leading '/'. "/a/b" gives "/a", then, with no further '/', the
    // whole path.
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        std::string part = path.substr(0, at);
        if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (at == std::string::npos) {
            break;
        }
    }
    struct stat st;
    // mkdir also reports EEXIST when a plain file has the name, so the end result is checked to be
    // a folder.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

int DataFolderPath(char* buffer, const char* leaf) {
    if (buffer == nullptr) {
        return 0;
    }
    buffer[0] = '\0';
    std::string home = DataHome();
    while (home.size() > 1 && home.back() == '/') {
        home.pop_back();
    }
    if (home.empty() || leaf == nullptr || leaf[0] == '\0' || !MakeFolders(home)) {
        return 0;
    }
    const std::string program = home + "/morvane";
    const std::string folder = program + "/" + leaf;
    // The added 1 is the closing '/'; staying below CORE_PATH_SIZE leaves room for the zero, so
    // the caller's buffer must have that size. The program folder comes first because the other
    // lies inside it.
    if (folder.size() + 1 >= CORE_PATH_SIZE || !MakePrivateFolder(program.c_str()) ||
        !MakePrivateFolder(folder.c_str())) {
        return 0;
    }
    const std::string result = folder + "/";
    // copy() writes no terminating zero.
    result.copy(buffer, result.size());
    buffer[result.size()] = '\0';
    return 1;
}

int DataFileReplace(const char* path, const void* bytes, size_t size) {
    if (path == nullptr || bytes == nullptr) {
        errno = EINVAL;
        return 0;
    }
    // The temporary file is beside the target because rename() works only within one file system.
    std::string temporary = std::string(path) + ".XXXXXX";
    int fd = mkstemp(temporary.data()); // mode 0600
    if (fd < 0) {
        return 0;
    }
    const auto* at = static_cast<const uint8_t*>(bytes);
    size_t left = size;
    bool written = true;
    while (left > 0 && written) {
        ssize_t n = write(fd, at, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        written = n > 0;
        at += n > 0 ? n : 0;
        left -= n > 0 ? static_cast<size_t>(n) : 0;
    }
    // Flushed before the rename, so that after a crash the name does not stand for data that never
    // reached the disk.
    written = written && fsync(fd) == 0;
    int error = errno;
    // close() stands first in the condition so that it runs even after a failed write.
    written = close(fd) == 0 && written;
    if (written && rename(temporary.c_str(), path) == 0) {
        return 1;
    }
    error = written ? errno : error;
    unlink(temporary.c_str());
    errno = error;
    return 0;
}

int32_t DataFileReadExactly(const char* path, void* bytes, size_t size) {
    int fd = path != nullptr ? open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW) : -1;
    if (fd < 0) {
        return errno == ENOENT ? DATA_FILE_MISSING : DATA_FILE_BAD;
    }
    int32_t result = DATA_FILE_BAD;
    // Type and size are asked of the open descriptor, so they describe the very file that is read.
    struct stat st;
    if (fstat(fd, &st) != 0) {
        // errno says why
    } else if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != size) {
        errno = EINVAL;
    } else {
        auto* at = static_cast<uint8_t*>(bytes);
        size_t left = size;
        for (;;) {
            if (left == 0) {
                result = DATA_FILE_READ;
                break;
            }
            ssize_t n = read(fd, at, left);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // An end of file here means the file became shorter after its size was checked.
                errno = n == 0 ? EINVAL : errno;
                break;
            }
            at += n;
            left -= static_cast<size_t>(n);
        }
    }
    // close() may change errno, so the reason is kept across it.
    int error = errno;
    close(fd);
    errno = error;
    return result;
}

int DataFileRemove(const char* path) {
    // A file that is already missing counts as removed.
    return path != nullptr && (unlink(path) == 0 || errno == ENOENT) ? 1 : 0;
}
