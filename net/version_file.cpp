/*
 * Turns a byte stream into lines and a line into trimmed fields, working wholly inside the
 * caller's buffer, so that field pointers hold only until the next ReadLine into it.
 */
#include "net/version_file.h"

#include <cstring>

namespace {

bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

int32_t ReadLine(ByteStream* stream, char* buffer, int32_t size) {
    if (buffer == nullptr || size <= 0) {
        return -1;
    }
    std::memset(buffer, 0, static_cast<size_t>(size));
    int32_t stored = 0;
    int32_t taken = 0;
    while (stored < size - 1) {
        uint8_t c = 0;
        if (StreamRead(stream, 1, &c) != 1) {
            break;
        }
        ++taken;
        if (c == '\r') {
            uint8_t next = 0;
            if (StreamPeekByte(stream, &next) && next == '\n') {
                StreamReadByte(stream, &next);
            }
            break;
        }
        if (c == '\n') {
            break;
        }
        buffer[stored++] = static_cast<char>(c);
    }
    // Counting consumed bytes rather than stored ones keeps an empty line (1 for a lone LF) apart
    // from the end of data; "ab" with CR LF gives 3, as that LF is taken outside the count.
    return taken == 0 ? -1 : taken;
}

int32_t SplitFields(char* line, char* fields[VERSION_MAX_FIELDS]) {
    if (line == nullptr) {
        return 0;
    }
    // Counted before cutting: 19 commas fill all 20 entries of fields, one more would overrun the
    // array.
    int32_t commas = 0;
    for (const char* p = line; *p != '\0'; ++p) {
        if (*p == ',') {
            ++commas;
        }
    }
    if (commas >= VERSION_MAX_FIELDS) {
        return 0;
    }
    int32_t count = 0;
    char* start = line;
    for (;;) {
        char* comma = std::strchr(start, ',');
        if (comma != nullptr) {
            *comma = '\0';
        }
        TrimLeft(start);
        TrimRight(start);
        fields[count++] = start;
        if (comma == nullptr) {
            break;
        }
        start = comma + 1;
    }
    return count;
}

void TrimLeft(char* text) {
    if (text == nullptr) {
        return;
    }
    size_t skip = 0;
    while (text[skip] != '\0' && IsTrimmed(text[skip])) {
        ++skip;
    }
    if (skip > 0) {
        // The + 1 moves the terminator too: two blanks and "ab" move 3 bytes.
        std::memmove(text, text + skip, std::strlen(text + skip) + 1);
    }
}

void TrimRight(char* text) {
    if (text == nullptr) {
        return;
    }
    size_t length = std::strlen(text);
    while (length > 0 && IsTrimmed(text[length - 1])) {
        text[--length] = '\0';
    }
}
