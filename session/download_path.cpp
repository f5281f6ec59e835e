/*
 * Turns a package URL into a checked file name and the paths of one download, and classifies files
 * by extension. MakeDownloadPaths takes the name from DownloadFileName, splits it at the last dot,
 * creates the parent folder and then builds the paths with Join. Its failure returns leave every
 * string in the result empty, so a caller can't pick up half-built paths. The extension tests at
 * the end stand apart and share no state with it.
 */
#include "session/download_path.h"

#include <strings.h>

#include <cerrno>
#include <cstring>

#include "core/file_system.h"

namespace {

// Takes a length rather than a terminated string, so it can test a segment still inside the URL or
// just the front part of a name.
bool IsPlainName(const char* name, size_t length) {
    if (length == 0 || (length == 1 && name[0] == '.') ||
        (length == 2 && name[0] == '.' && name[1] == '.')) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, don't compare as negative and
        // fail the control character test.
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

void Clear(DownloadPaths* out) { std::memset(out, 0, sizeof *out); }

// dst := a + b + c when the whole stays within CORE_PATH_SIZE - 1 characters.
bool Join(char* dst, const char* a, const char* b, const char* c) {
    size_t la = std::strlen(a), lb = std::strlen(b), lc = std::strlen(c);
    // Checked before the first copy, so a refused join leaves dst untouched; the byte held back is
    // for the terminator.
    if (la + lb + lc > CORE_PATH_SIZE - 1) {
        return false;
    }
    std::memcpy(dst, a, la);
    std::memcpy(dst + la, b, lb);
    std::memcpy(dst + la + lb, c, lc);
    dst[la + lb + lc] = '\0';
    return true;
}

} // namespace

int DownloadFileName(const char* url, char* name) {
    name[0] = '\0';
    if (url == nullptr) {
        return 0;
    }
    // For "a/b/abc.zip?v=1" end is 11 and the walk back stops at start 4, giving the 7 characters
    // "abc.zip". Cutting the query first keeps a '/' inside it from being taken as the last
    // separator.
    size_t end = std::strcspn(url, "?#");
    size_t start = end;
    while (start > 0 && url[start - 1] != '/') {
        --start;
    }
    size_t length = end - start;
    if (length > CORE_PATH_SIZE - 1 || !IsPlainName(url + start, length)) {
        return 0;
    }
    std::memcpy(name, url + start, length);
    name[length] = '\0';
    const char* dot = std::strrchr(name, '.');
    // An empty base, as in ".dkv", would fail IsPlainName too; the dot != name test lets it
    // through.
    if (dot != nullptr && !IsPlainName(name, static_cast<size_t>(dot - name)) && dot != name) {
        // "..zip" or "...zip": the base name would be "." or "..".
        name[0] = '\0';
        return 0;
    }
    return 1;
}

int32_t MakeDownloadPaths(const char* url, DownloadPaths* out) {
    Clear(out);
    if (!DownloadFileName(url, out->fileName)) {
        return DOWNLOAD_PATH_BAD_NAME;
    }
    const char* dot = std::strrchr(out->fileName, '.');
    char base[CORE_PATH_SIZE] = "";
    if (dot != nullptr) {
        std::memcpy(base, out->fileName, static_cast<size_t>(dot - out->fileName));
        base[dot - out->fileName] = '\0';
        std::strcpy(out->extension, dot + 1);
    }
    // Downloads live in a folder of their own, one sub-folder each, so that no
    // name from a URL can meet the version file or another download's folder.
    char downloads[CORE_PATH_SIZE];
    // An overlong parent folder is reported here as a folder failure; left to Join, it would be
    // blamed on the name.
    if (!TempFilePath(downloads, DOWNLOAD_FOLDER_NAME) ||
        std::strlen(downloads) >= CORE_PATH_SIZE - 1) {
        Clear(out);
        return DOWNLOAD_PATH_NO_FOLDER;
    }
    if (!FolderCreate(downloads) && errno != EEXIST) {
        Clear(out);
        return DOWNLOAD_PATH_NO_FOLDER;
    }
    // A file name without a base name ("zip", ".dkv") names its folder itself.
    const char* leaf = base[0] != '\0' ? base : out->fileName;
    // The folder must be joined first, since both file paths start from it.
    if (!Join(out->folder, downloads, "/", leaf) ||
        !Join(out->downloadPath, out->folder, "/", out->fileName) ||
        !Join(out->packagePath, out->folder, "/", "tmp.dkv")) {
        Clear(out);
        return DOWNLOAD_PATH_BAD_NAME;
    }
    FolderCreate(out->folder); // an existing folder is fine
    return DOWNLOAD_PATH_OK;
}

int IsArchiveExtension(const char* extension) {
    return extension != nullptr &&
           (strcasecmp(extension, "rar") == 0 || strcasecmp(extension, "zip") == 0 ||
            strcasecmp(extension, "7z") == 0);
}

int IsPackageExtension(const char* extension) {
    return extension != nullptr && strcasecmp(extension, "dkv") == 0;
}

int IsPackageFileName(const char* path) {
    if (path == nullptr) {
        return 0;
    }
    const char* dot = std::strrchr(path, '.');
    const char* slash = std::strrchr(path, '/');
    // A dot before the last slash belongs to a folder: in "v1.2/a" there is no extension to test.
    if (dot == nullptr || (slash != nullptr && dot < slash)) {
        return 0;
    }
    return IsPackageExtension(dot + 1);
}
