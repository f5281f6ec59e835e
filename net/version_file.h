// Text reading for the version file: lines, comma-separated fields, trimming,
// and the record of one line of a list version file.
#pragma once

#include <cstdint>

#include "core/byte_stream.h"

// One line of a list version file: three comma-separated fields, trimmed.
struct _LuanguageInfo {
    char first[512];  // at most 255 characters
    char second[100]; // at most 99 characters
    char third[512];  // at most 255 characters
};
static_assert(sizeof(_LuanguageInfo) == 1124, "record of a list line");

enum { VERSION_MAX_FIELDS = 20 };

// Clears `buffer` (`size` bytes) and reads one line into it: CR, CR LF and LF
// end a line and are not kept; at most size - 1 bytes are stored, the rest of a
// longer line stays for the next call. Returns the number of bytes taken in the
// main loop (the terminator included), or -1 at the end of the data (nothing
// read) or for a missing buffer.
int32_t ReadLine(ByteStream* stream, char* buffer, int32_t size);

// Cuts `line` in place at every comma and trims every field of blanks, tabs,
// CR and LF at both ends. `fields` receives pointers into `line`. Returns the
// number of fields (commas + 1); 0 for a line with 20 or more commas (nothing
// is cut then) or a missing line.
int32_t SplitFields(char* line, char* fields[VERSION_MAX_FIELDS]);

// Removes leading blanks, tabs, CR and LF by moving the rest to the front.
void TrimLeft(char* text);

// Overwrites trailing blanks, tabs, CR and LF with zeros.
void TrimRight(char* text);
