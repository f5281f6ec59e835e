/*
 * Collects a folder's entry names into one growing array and sorts it. ReadFolderNames empties the
 * output, then hands FolderWalk a Walk record, which VisitName gets back with each entry;
 * VisitName filters, makes room through Grow and stores a copy. Sorting comes last, so the
 * platform's listing order does not reach the caller.
 */
#include "core/folder_names.h"

#include <cstdlib>
#include <cstring>

#include "core/alloc.h"
#include "core/folder_walk.h"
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
    // Doubles when full: 16, 32, 64 slots, so the 17th name moves the first 16 pointers into a
    // block of 32.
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

struct Walk {
    const char* folder;
    FolderNameFilter keep;
    void* user;
    FolderNames* out;
    int32_t capacity;
    int32_t result;
};

int VisitName(void* user, const char* name) {
    auto* walk = static_cast<Walk*>(user);
    if (name[0] == '.' || (walk->keep != nullptr && !walk->keep(walk->user, walk->folder, name))) {
        return 1;
    }
    FolderNames* out = walk->out;
    if (!Grow(out, &walk->capacity) || (out->names[out->count] = CoreStrDup(name)) == nullptr) {
        walk->result = FOLDER_NAMES_NO_MEMORY;
        return 0;
    }
    // Counted only once the copy exists, so FreeFolderNames does not reach the null slot that a
    // failed copy leaves.
    ++out->count;
    return 1;
}

} // namespace

int32_t ReadFolderNames(const char* folder, FolderNameFilter keep, void* user, FolderNames* out) {
    out->names = nullptr;
    out->count = 0;
    Walk walk = {folder, keep, user, out, 0, FOLDER_NAMES_OK};
    if (folder == nullptr || !FolderWalk(folder, VisitName, &walk)) {
        return FOLDER_NAMES_NO_FOLDER;
    }
    // FolderWalk returns 1 even when VisitName stopped it, so a lack of memory shows only in
    // `result`.
    if (walk.result != FOLDER_NAMES_OK) {
        FreeFolderNames(out);
        return walk.result;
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
