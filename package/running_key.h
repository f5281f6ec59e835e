// The running-key scrambler of program, boot, GPS and OLED images.
//
// A buffer is taken in whole groups of 4 bytes; a trailing 1 to 3 bytes stay
// as they are. The key of each 256-byte stretch is the sum of the plain words
// of the stretch before it, so the state carries from one call to the next
// until the next reset.
#pragma once

#include <cstdint>

struct RunningKeyState {
    uint32_t key; // K
    uint32_t sum; // S: sum of the plain words of the current stretch
    uint32_t pos; // P: bytes into the current 256-byte stretch
};

// K = kRunningKeySeed, S = 0, P = 0.
void RunningKeyStateReset(RunningKeyState* state);
// Unscrambles `length` bytes in place and advances the state.
void RunningKeyStateUnscramble(RunningKeyState* state, uint8_t* buffer, uint32_t length);
// The byte sum of what RunningKeyStateUnscramble would make of `length`
// stored bytes, without changing them; the state advances alike. A buffer
// may be summed piece after piece, every piece but the last a multiple of 4
// bytes long (a trailing 1 to 3 bytes are summed as they stand).
uint32_t RunningKeyStatePlainSum(RunningKeyState* state, const uint8_t* stored, uint32_t length);
// The exact inverse, for the producer side: plain bytes in, stored form out.
void RunningKeyStateScramble(RunningKeyState* state, uint8_t* buffer, uint32_t length);

// The same on this thread's own default state. Every user resets before each
// buffer that is unscrambled on its own; threads never share the state.
void RunningKeyReset();
void RunningKeyUnscramble(uint8_t* buffer, uint32_t length);
// The default state of this thread (tests look at K, S and P).
RunningKeyState* RunningKeyDefaultState();
