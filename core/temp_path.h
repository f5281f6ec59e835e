// Paths in the user's private temporary folder.
#pragma once

#include <cstdint>

enum { CORE_PATH_SIZE = 1024 }; // path and name buffers; texts are cut at 1,023 characters

// Fills `buffer` (CORE_PATH_SIZE bytes) with the private temporary folder
// ("$TMPDIR/morvane-<uid>/", "/tmp" when TMPDIR is unset), followed by
// `name`, stopping at 1,023 characters; always NUL-terminated.
//
// The folder is created on first use with mode 0700; it must be a real
// folder (not a link) owned by this user with no access for others, so that
// no other local user can pre-create or redirect the names handed out here.
// Returns 1, or 0 with an empty buffer when no such folder can be had.
int TempFilePath(char* buffer, const char* name);

// The private folder itself, with its trailing '/'; same rules and result.
int TempFolderPath(char* buffer);

// Makes `folder` (its parent must exist) a folder that only this user can
// use: created with mode 0700 when missing; an existing one must be a real
// folder (not a link) owned by this user, and loses any rights of others.
// 1, or 0 when no such folder can be had.
int MakePrivateFolder(const char* folder);

// The bytes an unprivileged writer may still put into the file system that
// holds `path` (an existing file or folder). 1, or 0 with *bytes = 0 when it
// cannot be asked.
int FolderFreeBytes(const char* path, uint64_t* bytes);
