#include "common_z85/settings_text.h"

#include <strings.h>

#include <cstring>

namespace {

enum { NUMBER_MAX_CHARACTERS = 6 };

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The white space strtol skips in the C locale.
bool IsAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Bytes of the white space character that `text` (`length` bytes left)
// starts with, or 0: the ASCII ones and the Unicode separators (U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
size_t SpaceAt(const unsigned char* text, size_t length) {
    if (length == 0) {
        return 0;
    }
    if (IsAsciiSpace(static_cast<char>(text[0]))) {
        return 1;
    }
    if (length >= 2 && text[0] == 0xC2 && (text[1] == 0x85 || text[1] == 0xA0)) {
        return 2;
    }
    if (length < 3) {
        return 0;
    }
    const uint32_t c = static_cast<uint32_t>(text[0]) << 16 | text[1] << 8 | text[2];
    const bool space = c == 0xE19A80 ||                    // U+1680
                       (c >= 0xE28080 && c <= 0xE2808A) || // U+2000..U+200A
                       c == 0xE280A8 || c == 0xE280A9 ||   // U+2028, U+2029
                       c == 0xE280AF || c == 0xE2819F ||   // U+202F, U+205F
                       c == 0xE38080;                      // U+3000
    return space ? 3 : 0;
}

// Bytes of the white space character that the `length` bytes of `text` end with, or 0.
size_t SpaceBefore(const unsigned char* text, size_t length) {
    for (size_t n = 1; n <= 3 && n <= length; ++n) {
        if (SpaceAt(text + length - n, n) == n) {
            return n;
        }
    }
    return 0;
}

// [text, text + length): one optional sign and at least one digit, nothing
// else; the value within int32. 1 with *value set.
int SignedDigits(const char* text, size_t length, int32_t* value) {
    size_t at = 0;
    bool negative = false;
    if (length > 0 && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        at = 1;
    }
    if (at == length) {
        return 0;
    }
    int64_t magnitude = 0;
    for (; at < length; ++at) {
        if (!IsDigit(text[at])) {
            return 0;
        }
        magnitude = magnitude * 10 + (text[at] - '0');
        if (magnitude > static_cast<int64_t>(INT32_MAX) + 1) {
            return 0;
        }
    }
    const int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > INT32_MAX) {
        return 0;
    }
    *value = static_cast<int32_t>(signedValue);
    return 1;
}

} // namespace

int32_t SettingsText_switch(const char* text) {
    if (text == nullptr) {
        return -1;
    }
    static const char* const kOn[] = {"on", "1", "yes", "true"};
    static const char* const kOff[] = {"off", "0", "no", "false"};
    for (const char* word : kOn) {
        if (strcasecmp(text, word) == 0) {
            return 1;
        }
    }
    for (const char* word : kOff) {
        if (strcasecmp(text, word) == 0) {
            return 0;
        }
    }
    return -1;
}

int SettingsText_number(const char* text, int32_t* value) {
    if (text == nullptr || value == nullptr) {
        return 0;
    }
    const size_t length = strnlen(text, NUMBER_MAX_CHARACTERS + 1);
    if (length == 0 || length > NUMBER_MAX_CHARACTERS) {
        return 0;
    }
    size_t at = 0;
    while (at < length && IsAsciiSpace(text[at])) {
        ++at;
    }
    return SignedDigits(text + at, length - at, value);
}

int SettingsText_hour(const char* text, int32_t* value) {
    if (text == nullptr || value == nullptr) {
        return 0;
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t begin = 0;
    size_t end = std::strlen(text);
    while (size_t n = SpaceAt(bytes + begin, end - begin)) {
        begin += n;
    }
    while (size_t n = SpaceBefore(bytes + begin, end - begin)) {
        end -= n;
    }
    return SignedDigits(text + begin, end - begin, value);
}

int SettingsText_bandEdit(const char* text, const char** key, size_t* keyLength, int32_t* on) {
    if (text == nullptr || key == nullptr || keyLength == nullptr || on == nullptr) {
        return 0;
    }
    const char* eq = std::strchr(text, '=');
    if (eq == nullptr || eq == text) {
        return 0;
    }
    const int32_t value = SettingsText_switch(eq + 1);
    if (value < 0) {
        return 0;
    }
    *key = text;
    *keyLength = static_cast<size_t>(eq - text);
    *on = value;
    return 1;
}
