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

// Unscrambles two groups at once: in the little-endian word of each group,
// bytes 2-3 take an XOR of bytes 0-1, then the whole word one of the key.
inline uint64_t PlainPair(uint64_t stored, uint64_t key2) {
    return stored ^ ((stored & 0x0000FFFF0000FFFFull) << 16) ^ key2;
}

// One whole 256-byte stretch from its start (state at P = 0), eight bytes at a
// time: the plain bytes go to `out` when it is not null, the state moves on to
// the next stretch's key, and the result is the byte sum of the plain stretch.
uint32_t Stretch(RunningKeyState* s, const uint8_t* in, uint8_t* out) {
    const uint64_t key2 = s->key | static_cast<uint64_t>(s->key) << 32;
    uint32_t words = 0;
    uint64_t lanes = 0; // 32 ByteLanes results: far from overflowing
    for (uint32_t k = 0; k < 256; k += 8) {
        uint64_t w = PlainPair(LoadLe64(in + k), key2);
        if (out != nullptr) {
            StoreLe64(out + k, w);
        }
        words += static_cast<uint32_t>(w) + static_cast<uint32_t>(w >> 32);
        lanes += ByteLanes(w);
    }
    s->key = s->sum + words;
    s->sum = 0;
    s->pos = 0;
    return FoldLanes(lanes);
}

// Unscrambles one group at `g` into `out` (may be `g`) and returns its plain word.
inline uint32_t Group(RunningKeyState* s, const uint8_t* g, uint8_t* out) {
    uint8_t plain[4] = {g[0], g[1], static_cast<uint8_t>(g[2] ^ g[0]),
                        static_cast<uint8_t>(g[3] ^ g[1])};
    uint32_t w = LoadLe32(plain) ^ s->key;
    if (out != nullptr) {
        StoreLe32(out, w);
    }
    Advance(s, w);
    return w;
}

// Unscrambles (out not null) or only sums the plain form of `length` bytes:
// single groups up to the next stretch, whole stretches, single groups after.
// A trailing 1 to 3 bytes stay as they are and are summed so.
uint32_t Unscramble(RunningKeyState* s, const uint8_t* in, uint8_t* out, uint32_t length) {
    uint32_t sum = 0;
    uint32_t i = 0;
    for (; i + 4 <= length && s->pos != 0; i += 4) {
        sum += FoldLanes(ByteLanes(Group(s, in + i, out != nullptr ? out + i : nullptr)));
    }
    for (; length - i >= 256; i += 256) {
        sum += Stretch(s, in + i, out != nullptr ? out + i : nullptr);
    }
    for (; i + 4 <= length; i += 4) {
        sum += FoldLanes(ByteLanes(Group(s, in + i, out != nullptr ? out + i : nullptr)));
    }
    for (; i < length; ++i) {
        sum += in[i];
    }
    return sum;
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
    Unscramble(state, buffer, buffer, length);
}

uint32_t RunningKeyStatePlainSum(RunningKeyState* state, const uint8_t* stored, uint32_t length) {
    if (state == nullptr || stored == nullptr) {
        return 0;
    }
    return Unscramble(state, stored, nullptr, length);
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
