// The record scramble of the first 8 bytes of every province data record
// (constants in package/format_keys.h). The stored records keep their
// scrambled form; the merge unscrambles copies only, to read the sort key.
#pragma once

#include <cstdint>

enum { RECORD_SCRAMBLED_SIZE = 8 };

// Unscrambles one 8-byte block in place. Any thread.
void RecordUnscramble(uint8_t* block);

// Bytes 4-7 of what RecordUnscramble makes of `block`, read big-endian (the
// word the province records are sorted by), without changing the block and
// without unscrambling the other four bytes. Any thread.
uint32_t RecordUnscrambledKeyWord(const uint8_t* block);

// The exact inverse, for the producer side: plain 8 bytes in, stored form out.
void RecordScramble(uint8_t* block);
