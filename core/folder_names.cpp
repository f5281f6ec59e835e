#include "core/folder_names.h"

#include <dirent.h>

#include <cstdlib>
#include <cstring>

#include "core/alloc.h"
#include "core/strings.h"

namespace {

int CompareNames(const void* a, const void* b) {
    return std::strcmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
}

// Room for one more name; 0 when there is no memory for it.
int Grow(FolderNames* list, int32_t* capacity) {
    if (list->count < *capacity) {
        return 1;
    }
    int32_t grown = *capacity == 0 ? 16 : *capacity * 2;
    auto* more = static_cast<char**>(CoreAlloc(static_cast<size_t>(grown) * sizeof(char*)));
    if (more == nullptr) {
        return 0;
    }
    if (list->count > 0) {
        std::memcpy(more, list->names, static_cast<size_t>(list->count) * sizeof(char*));
    }
    CoreFree(list->names);
    list->names = more;
    *capacity = grown;
    return 1;
}

} // namespace

int32_t ReadFolderNames(const char* folder, FolderNameFilter keep, void* user, FolderNames* out) {
    out->names = nullptr;
    out->count = 0;
    DIR* dir = opendir(folder);
    if (dir == nullptr) {
        return FOLDER_NAMES_NO_FOLDER;
    }
    const int fd = dirfd(dir);
    int32_t capacity = 0;
    int32_t result = FOLDER_NAMES_OK;
    for (;;) {
        struct dirent* item = readdir(dir);
        if (item == nullptr) {
            break;
        }
        if (item->d_name[0] == '.' || (keep != nullptr && !keep(user, fd, item->d_name))) {
            continue;
        }
        if (!Grow(out, &capacity) ||
            (out->names[out->count] = CoreStrDup(item->d_name)) == nullptr) {
            result = FOLDER_NAMES_NO_MEMORY;
            break;
        }
        ++out->count;
    }
    closedir(dir);
    if (result != FOLDER_NAMES_OK) {
        FreeFolderNames(out);
        return result;
    }
    if (out->count > 1) {
        std::qsort(out->names, static_cast<size_t>(out->count), sizeof(char*), CompareNames);
    }
    return FOLDER_NAMES_OK;
}

void FreeFolderNames(FolderNames* list) {
    for (int32_t i = 0; i < list->count; ++i) {
        CoreFree(list->names[i]);
    }
    CoreFree(list->names);
    list->names = nullptr;
    list->count = 0;
}
