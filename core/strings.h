// Small string helpers of the core.
#pragma once

#include <cstddef>

// A counted copy (CoreAlloc) of `text` with its terminator; null for null or no memory.
char* CoreStrDup(const char* text);

// Zeroes `size` bytes, then formats at most size - 1 characters, so the text
// is always terminated. Returns the formatter's result.
int FormatBounded(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
