/*
 * Lists a folder with opendir and readdir, passing each name to the visitor until it returns 0 or
 * the entries run out; both ways end at closedir.
 */
#include <dirent.h>

#include <cstring>

#include "core/folder_walk.h"

int FolderWalk(const char* folder, int (*visit)(void* user, const char* name), void* user) {
    DIR* dir = opendir(folder);
    if (dir == nullptr) {
        return 0;
    }
    for (;;) {
        struct dirent* item = readdir(dir);
        if (item == nullptr) {
            break;
        }
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) {
            continue;
        }
        if (!visit(user, item->d_name)) {
            break;
        }
    }
    closedir(dir);
    return 1;
}
