// Where a package download goes: a sub-folder of "downloads" in the private
// temporary folder, named after the package file's base name (the whole file
// name when it has none), with the downloaded file and the extracted
// "tmp.dkv" in it. Nothing a URL names can reach the version file ("Tmp") or
// anything else beside "downloads".
//
// The names come from outside (the package URL of the version file), so only
// a plain file name is taken from the URL: the last path segment, without the
// query ("?...") and the fragment ("#..."), which must not be empty, "." or
// "..", and must hold no '/', '\' or control character; its base name (up to
// its last '.') must not be "." or ".." either. Anything else is refused, and
// so is a name whose paths would not fit in CORE_PATH_SIZE; nothing is cut.
#pragma once

#include <cstdint>

#include "core/temp_path.h"

// The folder of all package downloads inside the private temporary folder.
inline constexpr const char* DOWNLOAD_FOLDER_NAME = "downloads";

enum {
    DOWNLOAD_PATH_OK = 0,
    DOWNLOAD_PATH_BAD_NAME = 1,  // the URL names no plain file name, or it is too long
    DOWNLOAD_PATH_NO_FOLDER = 2, // the private temporary folder cannot be had
};

struct DownloadPaths {
    char fileName[CORE_PATH_SIZE];     // e.g. "abc.zip"
    char extension[CORE_PATH_SIZE];    // after the file name's last '.', "" when none ("zip")
    char folder[CORE_PATH_SIZE];       // ".../morvane-1000/downloads/abc"
    char downloadPath[CORE_PATH_SIZE]; // folder + "/" + file name
    char packagePath[CORE_PATH_SIZE];  // folder + "/tmp.dkv"
};

// The plain file name of `url` into `name` (CORE_PATH_SIZE bytes). 1, or 0
// with an empty name when the URL names none (see above).
int DownloadFileName(const char* url, char* name);

// Fills `out` for `url` and creates "downloads" and the folder (mode 0700; an
// existing one is fine, and when something else holds the name the
// download's own open fails later). DOWNLOAD_PATH_OK, or a failure code with `out` all empty.
int32_t MakeDownloadPaths(const char* url, DownloadPaths* out);

// 1 when `extension` is "rar", "zip" or "7z" in any case.
int IsArchiveExtension(const char* extension);
// 1 when `extension` is "dkv" in any case.
int IsPackageExtension(const char* extension);
// 1 when the file `path` names is a package file by its name: the text after
// the last '.' of its last part is "dkv" in any case. "a.DKV" yes;
// "a.dkv.txt", "dkv", "a." and "x.dkv/a" no.
int IsPackageFileName(const char* path);
