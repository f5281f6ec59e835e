// The fixed values of the ".dkv" package format. The reader and the package
// writer (the producer side) both take them from here, so packages made with
// these values load; a change of any of them makes every existing package and
// the golden files unreadable.
#pragma once

#include <cstdint>

// Directory scrambler: byte k of the directory is XORed with kDirectoryKey[k % 8].
inline constexpr uint8_t kDirectoryKey[8] = {0x4B, 0x56, 0x5A, 0x38, 0x35, 0x9D, 0x2E, 0x71};

// TEA key of the enciphered sections, four 32-bit words.
inline constexpr uint32_t kTeaKey[4] = {0x6D6F7276u, 0x616E6521u, 0x4B565A38u, 0x35C0FFEEu};

// Starting key of the running-key (un)scrambler.
inline constexpr uint32_t kRunningKeySeed = 0x5A3C96E1u;

// Record scramble of the first 8 bytes of every province data record.
// RecordUnscramble rotates bytes 0-3 (as a little-endian word) left by
// kRecordRotate[0] bits and bytes 4-7 left by kRecordRotate[1] bits, XORs byte
// k with kRecordXor[k], then puts the byte from position kRecordPermutation[j]
// at position j.
inline constexpr uint32_t kRecordRotate[2] = {13, 7};
inline constexpr uint8_t kRecordXor[8] = {0x3C, 0xA7, 0x51, 0xE9, 0x08, 0x96, 0x2D, 0x7B};
inline constexpr uint8_t kRecordPermutation[8] = {5, 2, 7, 0, 3, 6, 1, 4};
