// Byte-order helpers for on-wire and on-flash records: every multi-byte field
// is read and written through these, never by casting unaligned pointers.
#pragma once

#include <cstdint>

inline uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline uint32_t LoadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline uint64_t LoadLe64(const uint8_t* p) {
    return static_cast<uint64_t>(LoadLe32(p)) | static_cast<uint64_t>(LoadLe32(p + 4)) << 32;
}

inline uint32_t LoadBe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

inline void StoreLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void StoreLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline void StoreLe64(uint8_t* p, uint64_t v) {
    StoreLe32(p, static_cast<uint32_t>(v));
    StoreLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

inline void StoreBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The eight bytes of `w` added pairwise into four 16-bit lanes (each at most
// 510). Up to 128 such results can be added before a lane could overflow.
inline uint64_t ByteLanes(uint64_t w) {
    constexpr uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;
    return (w & kEvenBytes) + ((w >> 8) & kEvenBytes);
}

// The sum of the four 16-bit lanes of ByteLanes results.
inline uint32_t FoldLanes(uint64_t lanes) {
    constexpr uint64_t kEvenLanes = 0x0000FFFF0000FFFFull;
    lanes = (lanes & kEvenLanes) + ((lanes >> 16) & kEvenLanes);
    return static_cast<uint32_t>(lanes) + static_cast<uint32_t>(lanes >> 32);
}

// 32-bit sum of `n` bytes taken as unsigned values (the checksum of every
// tagged block, of the package directory and of every flash write).
inline uint32_t ByteSum(const uint8_t* p, uint32_t n) {
    uint32_t sum = 0;
    uint32_t i = 0;
    // Eight bytes at a time; the lanes are folded every 128 words.
    while (n - i >= 8) {
        uint32_t words = (n - i) / 8 < 128 ? (n - i) / 8 : 128;
        uint64_t lanes = 0;
        for (uint32_t k = 0; k < words; ++k, i += 8) {
            lanes += ByteLanes(LoadLe64(p + i));
        }
        sum += FoldLanes(lanes);
    }
    for (; i < n; ++i) {
        sum += p[i];
    }
    return sum;
}
