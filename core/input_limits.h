// Bounds on what comes from outside (the version server, downloaded archives):
// every number in one place. Anything larger is refused before it is read or
// written, so that a wrong or hostile file can neither exhaust memory nor fill
// the disk; and no wait for the network lasts longer than its bound, so that
// a server that stops sending, or sends a few bytes now and then, cannot hold
// an update or a version check.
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

// Time bounds of a download, from the start of the request (name look-up,
// connection, status line and body, redirects included) to its last byte.
// The version file: at most 1 MiB, a second's work for a healthy server.
inline constexpr uint32_t VERSION_FILE_TIME_LIMIT_SECONDS = 60;
// A package: 1 GiB at about 300 KB/s.
inline constexpr uint32_t PACKAGE_DOWNLOAD_TIME_LIMIT_SECONDS = 3600;
// The stall rule of every download: fewer than DOWNLOAD_STALL_BYTES received
// (headers and body) in DOWNLOAD_STALL_SECONDS, counted in consecutive
// windows of that length from the start of the request, ends the transfer.
inline constexpr uint32_t DOWNLOAD_STALL_BYTES = 1024;
inline constexpr uint32_t DOWNLOAD_STALL_SECONDS = 30;
