// Bounds on what comes from outside (the version server, downloaded archives):
// every number in one place. Anything larger is refused before it is read or
// written, so that a wrong or hostile file can neither exhaust memory nor fill
// the disk.
#pragma once

#include <cstdint>

// The version file: a few lines of text.
inline constexpr uint64_t VERSION_FILE_MAX_BYTES = 1024 * 1024;
// Records of a list version file; the program keeps every record (1,124
// bytes each) and uses only their number.
inline constexpr uint32_t VERSION_LIST_MAX_RECORDS = 4096;
// One package download (the archive or the package file itself).
inline constexpr uint64_t PACKAGE_DOWNLOAD_MAX_BYTES = 1024ull * 1024 * 1024;
// The package member unpacked from an archive: at most its declared size and
// at most this; it needs that much room in the temporary folder.
inline constexpr uint64_t PACKAGE_MEMBER_MAX_BYTES = 1024ull * 1024 * 1024;
