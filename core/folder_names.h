// The entry names of a folder, sorted, for code that walks a folder in a
// stable order.
#pragma once

#include <cstdint>

enum {
    FOLDER_NAMES_OK = 0,
    FOLDER_NAMES_NO_FOLDER = 1, // the folder cannot be opened
    FOLDER_NAMES_NO_MEMORY = 2,
};

// Decides whether an entry is kept: `folder` is the folder as given to
// ReadFolderNames, `name` the entry's name. 1 keeps it.
typedef int (*FolderNameFilter)(void* user, const char* folder, const char* name);

struct FolderNames {
    char** names; // `count` names, byte-wise ascending; each and the array through CoreAlloc
    int32_t count;
};

// Reads the names of `folder`, without the hidden ones (a leading '.'), that
// `keep` accepts (every one when it is null), into `out`. FOLDER_NAMES_OK, or
// a failure code with `out` empty. Release the names with FreeFolderNames.
int32_t ReadFolderNames(const char* folder, FolderNameFilter keep, void* user, FolderNames* out);

void FreeFolderNames(FolderNames* list);
