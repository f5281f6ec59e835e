// The user's data folder: what the program keeps between runs (the device
// pages kept before an update, session/device_pages_store.h).
#pragma once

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
