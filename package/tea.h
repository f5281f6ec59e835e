// TEA block cipher of the enciphered package sections (key kTeaKey).
//
// A block is 8 bytes read as two big-endian 32-bit words. Buffers are worked
// in place, 8 bytes at a time; any thread may call these (no state).
#pragma once

#include <cstdint>

// Standard TEA decryption of words[0], words[1] (32 rounds), in place.
void TeaDecipherBlock(uint32_t words[2]);

// Deciphers `length` bytes in place. A tail of 1 to 7 bytes is replaced by
// the first bytes of the decipher of that tail padded with zero bytes.
void TeaDecipherBuffer(uint8_t* buffer, uint32_t length);

// Producer side: the inverses. A tail of 1 to 7 bytes is enciphered padded
// with zeros and only its first bytes are kept, so it does not come back
// through TeaDecipherBuffer; whole blocks always do.
void TeaEncipherBlock(uint32_t words[2]);
void TeaEncipherBuffer(uint8_t* buffer, uint32_t length);
