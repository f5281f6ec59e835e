#include "common_z85/mount_table.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "core/alloc.h"

namespace {

// Reads the whole file into a NUL-terminated CoreAlloc'd block. Files under
// /proc report no size, so the block grows as the data come.
char* ReadWhole(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    size_t capacity = 16384;
    size_t used = 0;
    char* text = static_cast<char*>(CoreAlloc(capacity));
    while (text != nullptr) {
        if (used + 1 >= capacity) {
            char* grown = static_cast<char*>(CoreAlloc(capacity * 2));
            if (grown != nullptr) {
                std::memcpy(grown, text, used);
            }
            CoreFree(text);
            text = grown;
            capacity *= 2;
            continue;
        }
        ssize_t n = read(fd, text + used, capacity - used - 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            CoreFree(text);
            text = nullptr;
            break;
        }
        if (n == 0) {
            text[used] = '\0';
            break;
        }
        used += static_cast<size_t>(n);
    }
    close(fd);
    return text;
}

// Takes the next blank-separated field of the line at `*cursor`, unescapes it
// in place and terminates it. Null when the line has no more fields.
char* NextField(char** cursor) {
    char* p = *cursor;
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    if (*p == '\0') {
        *cursor = p;
        return nullptr;
    }
    char* field = p;
    char* out = p;
    while (*p != '\0' && *p != ' ' && *p != '\t') {
        if (p[0] == '\\' && p[1] >= '0' && p[1] <= '3' && p[2] >= '0' && p[2] <= '7' &&
            p[3] >= '0' && p[3] <= '7') {
            char value = static_cast<char>((p[1] - '0') * 64 + (p[2] - '0') * 8 + (p[3] - '0'));
            // A NUL would cut the field short; keep the escape as it is then.
            if (value != '\0') {
                *out++ = value;
                p += 4;
                continue;
            }
        }
        *out++ = *p++;
    }
    char* next = *p == '\0' ? p : p + 1;
    *out = '\0';
    *cursor = next;
    return field;
}

} // namespace

int MountTable_forEach(const char* path, MountVisitor visit, void* user) {
    char* text = ReadWhole(path != nullptr ? path : MOUNT_TABLE_DEFAULT);
    if (text == nullptr) {
        return 0;
    }
    char* line = text;
    while (*line != '\0') {
        char* end = std::strchr(line, '\n');
        char* next = end != nullptr ? end + 1 : line + std::strlen(line);
        if (end != nullptr) {
            *end = '\0';
        }
        char* cursor = line;
        char* source = NextField(&cursor);
        char* mountPoint = source != nullptr ? NextField(&cursor) : nullptr;
        if (mountPoint != nullptr && visit != nullptr && visit(user, source, mountPoint) != 0) {
            break;
        }
        line = next;
    }
    CoreFree(text);
    return 1;
}
