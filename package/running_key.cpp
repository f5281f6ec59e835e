#include "package/running_key.h"

#include "core/le.h"
#include "package/format_keys.h"

namespace {

thread_local RunningKeyState t_state = {kRunningKeySeed, 0, 0};

// Adds one plain word to the state and moves to the next key every 256 bytes.
inline void Advance(RunningKeyState* s, uint32_t plainWord) {
    s->sum += plainWord;
    s->pos += 4;
    if (s->pos == 256) {
        s->key = s->sum;
        s->sum = 0;
        s->pos = 0;
    }
}

} // namespace

void RunningKeyStateReset(RunningKeyState* state) {
    state->key = kRunningKeySeed;
    state->sum = 0;
    state->pos = 0;
}

void RunningKeyStateUnscramble(RunningKeyState* state, uint8_t* buffer, uint32_t length) {
    if (state == nullptr || buffer == nullptr) {
        return;
    }
    for (uint32_t i = 0; i + 4 <= length; i += 4) {
        uint8_t* g = buffer + i;
        g[2] ^= g[0];
        g[3] ^= g[1];
        uint32_t w = LoadLe32(g) ^ state->key;
        StoreLe32(g, w);
        Advance(state, w);
    }
}

uint32_t RunningKeyStatePlainSum(RunningKeyState* state, const uint8_t* stored, uint32_t length) {
    if (state == nullptr || stored == nullptr) {
        return 0;
    }
    uint32_t sum = 0;
    uint32_t i = 0;
    for (; i + 4 <= length; i += 4) {
        const uint8_t* g = stored + i;
        uint8_t group[4] = {g[0], g[1], static_cast<uint8_t>(g[2] ^ g[0]),
                            static_cast<uint8_t>(g[3] ^ g[1])};
        uint32_t w = LoadLe32(group) ^ state->key;
        sum += (w & 0xFF) + (w >> 8 & 0xFF) + (w >> 16 & 0xFF) + (w >> 24);
        Advance(state, w);
    }
    for (; i < length; ++i) {
        sum += stored[i];
    }
    return sum;
}

void RunningKeyStateScramble(RunningKeyState* state, uint8_t* buffer, uint32_t length) {
    if (state == nullptr || buffer == nullptr) {
        return;
    }
    for (uint32_t i = 0; i + 4 <= length; i += 4) {
        uint8_t* g = buffer + i;
        uint32_t w = LoadLe32(g);
        StoreLe32(g, w ^ state->key);
        g[2] ^= g[0];
        g[3] ^= g[1];
        Advance(state, w);
    }
}

void RunningKeyReset() { RunningKeyStateReset(&t_state); }

void RunningKeyUnscramble(uint8_t* buffer, uint32_t length) {
    RunningKeyStateUnscramble(&t_state, buffer, length);
}

RunningKeyState* RunningKeyDefaultState() { return &t_state; }
