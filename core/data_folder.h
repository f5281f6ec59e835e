// The user's data folder: what the program keeps between runs (the device
// pages kept before an update, session/device_pages_store.h), and the small
// files kept in it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/temp_path.h"

// Fills `buffer` (CORE_PATH_SIZE bytes) with "<data home>/morvane/<leaf>/",
// where the data home is $XDG_DATA_HOME when that is an absolute path, else
// $HOME/.local/share (the home folder of the user database when HOME is unset
// or relative), as the XDG base directory rules have it.
//
// Created on first use: folders of the data home that are missing with mode
// 0700; "morvane" and `leaf` private to this user (core/temp_path.h:
// MakePrivateFolder: real folders owned by this user, mode 0700). Returns 1,
// or 0 with an empty buffer when no such folder can be had or the path would
// pass 1,023 characters.
int DataFolderPath(char* buffer, const char* leaf);

// Replaces the file at `path` with the `size` bytes at `bytes`: written to a
// new file beside it (mode 0600), flushed to the disk, then renamed over it,
// so that a crash leaves the old file or the new one, never a part. 1, or 0
// (errno tells why; nothing is left beside it).
int DataFileReplace(const char* path, const void* bytes, size_t size);

enum DataFileRead : int32_t {
    DATA_FILE_READ = 0,    // `bytes` holds the file
    DATA_FILE_MISSING = 1, // there is no file at `path`
    DATA_FILE_BAD = 2,     // it cannot be read, is no regular file, or is not `size` bytes long
};
// Reads the file at `path` into `bytes` when it holds exactly `size` bytes.
// Links are not followed. errno tells why after DATA_FILE_BAD.
int32_t DataFileReadExactly(const char* path, void* bytes, size_t size);

// Removes the file at `path`; 1 when it is gone (or was not there).
int DataFileRemove(const char* path);
