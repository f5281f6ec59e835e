// Decoding the identification texts of a storage descriptor (the vendor
// identification that marks a storage-mode device), the same on every platform.
#include <cstring>

#include "common_z85/storage_probe.h"

namespace {

int Printable(int c) { return c >= 0x20 && c <= 0x7E; }

// Knows lower-case letters only, so DecodeHex folds A-Z before calling.
int HexValue(int c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

int IsBlank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int IsSpace(int c) { return IsBlank(c) || c == '\v' || c == '\f'; }

// Step 1: 1 with the text in `out` when the whole input decodes as hex pairs.
int DecodeHex(const uint8_t* text, uint32_t length, char* out, uint32_t outSize) {
    uint32_t written = 0;
    int digits = 0;
    int value = 0;
    for (uint32_t i = 0; i < length; ++i) {
        int c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c += 'a' - 'A';
        }
        // A blank fills a digit's place rather than being skipped: "4B 5" pairs as 4B and 05, and
        // 05 is unprintable, so the hex reading fails.
        int digit = IsBlank(c) ? 0 : HexValue(c);
        if (digit < 0) {
            return 0;
        }
        value = (value << 4) + digit;
        if (++digits == 2) {
            // A zero pair is stored as a NUL, and Trim later measures with strlen, so "4B0056"
            // ends up as "K".
            if (value != 0 && !Printable(value)) {
                return 0;
            }
            // Once `out` is full the loop still checks the remaining input, so a bad pair past the
            // cut rejects the hex reading too.
            if (written + 1 < outSize) {
                out[written++] = static_cast<char>(value);
            }
            digits = 0;
            value = 0;
        }
    }
    out[written] = '\0';
    return 1;
}

// Step 2: the characters as they are, or "" at the first unprintable one.
void CopyPlain(const uint8_t* text, uint32_t length, char* out, uint32_t outSize) {
    uint32_t written = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (!Printable(text[i])) {
            out[0] = '\0';
            return;
        }
        if (written + 1 < outSize) {
            out[written++] = static_cast<char>(text[i]);
        }
    }
    out[written] = '\0';
}

// Trims in place and returns the new length; the ranges can overlap, hence memmove. Text of white
// space alone gives 0, because `end` stops at `start`.
int32_t Trim(char* text) {
    size_t start = 0;
    while (text[start] != '\0' && IsSpace(static_cast<unsigned char>(text[start]))) {
        ++start;
    }
    size_t end = std::strlen(text);
    while (end > start && IsSpace(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    std::memmove(text, text + start, end - start);
    text[end - start] = '\0';
    return static_cast<int32_t>(end - start);
}

} // namespace

int32_t DecodeIdString(const uint8_t* descriptor, uint32_t size, int32_t offset, char* out,
                       uint32_t outSize) {
    if (out == nullptr || outSize == 0) {
        return 0;
    }
    out[0] = '\0';
    // The sign is tested before the cast, which would turn a negative offset into a huge one. Past
    // this check `limit` is at least 1.
    if (descriptor == nullptr || offset <= 0 || static_cast<uint32_t>(offset) >= size) {
        return 0;
    }
    const uint8_t* text = descriptor + offset;
    uint32_t limit = size - static_cast<uint32_t>(offset);
    uint32_t length = 0;
    while (length < limit && text[length] != 0) {
        ++length;
    }
    // A failed DecodeHex may leave characters in `out`; CopyPlain starts again from its beginning.
    // Empty text or a lone hex digit counts as decoded and gives "".
    if (!DecodeHex(text, length, out, outSize)) {
        CopyPlain(text, length, out, outSize);
    }
    return Trim(out);
}
