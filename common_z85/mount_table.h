// Reading a mount table in the form of /proc/self/mounts: one mount a line,
// fields separated by blanks, blanks and backslashes inside a field written
// as octal escapes ("\040"). The storage probe and the device watcher share it.
#pragma once

#include <cstdint>

inline constexpr char MOUNT_TABLE_DEFAULT[] = "/proc/self/mounts";

// Called for every mount in table order with its source (the device) and its
// mount point, both unescaped and NUL-terminated; a nonzero result stops the
// walk.
using MountVisitor = int (*)(void* user, const char* source, const char* mountPoint);

// Walks the table at `path` (null: MOUNT_TABLE_DEFAULT). Lines with fewer
// than two fields are skipped. 1 when the table was read (also when a visitor
// stopped the walk), 0 when it cannot be read or memory runs out. Any thread.
int MountTable_forEach(const char* path, MountVisitor visit, void* user);
