/*
 * Answers whether a path names anything, using the core's own path lookup.
 */
#include "tests/support/environment.h"

#include "core/file_system.h"

bool PathExists(const char* path) {
    PathInfo info;
    return PathLookAt(path, &info) && info.kind != PATH_KIND_NONE;
}
