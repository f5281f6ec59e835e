/*
 * Copies a string into CoreAlloc memory and formats text into a buffer the caller provides.
 */
#include "core/strings.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/alloc.h"

char* CoreStrDup(const char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    size_t length = std::strlen(text);
    char* copy = static_cast<char*>(CoreAlloc(length + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text, length + 1);
    }
    return copy;
}

int FormatBounded(char* buffer, size_t size, const char* format, ...) {
    if (buffer == nullptr || size == 0) {
        return -1;
    }
    std::memset(buffer, 0, size);
    va_list args;
    va_start(args, format);
    // With size 8 and a 10-character text the buffer holds 7 characters and the result is 10, so
    // size or more means cut.
    int result = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    return result;
}
