/*
 * Recognises which layout a raw parameter page follows, rewrites its checksum and converts its
 * time zone byte. Detection and sealing share one rule: the little-endian word at offset 0 is the
 * byte sum of the layout's length starting at offset 4. An edited page therefore has to be sealed
 * after its last change, with the layout it was detected as.
 */
#include "common_z85/param_page.h"

#include "common_z85/kv_protocol.h"
#include "core/le.h"

int32_t ParamPage_detectLayout(const ParamPage* page) {
    if (page == nullptr) {
        return PARAM_LAYOUT_NONE;
    }
    const uint8_t* b = page->bytes;
    uint32_t word = LoadLe32(b);
    // Tagged layouts first, newest first: an untagged sum can match by chance.
    static const int32_t kTagged[] = {5, 4, 3};
    static const int32_t kUntagged[] = {2, 1};
    for (int32_t layout : kTagged) {
        uint32_t tag = static_cast<uint32_t>(ParamPage_tagOffset(layout));
        if (word == ByteSum(b + 4, ParamPage_checksumLength(layout)) &&
            LoadLe32(b + tag) == PARAM_MAGIC) {
            return layout;
        }
    }
    for (int32_t layout : kUntagged) {
        if (word == ByteSum(b + 4, ParamPage_checksumLength(layout))) {
            return layout;
        }
    }
    return PARAM_LAYOUT_NONE;
}

int ParamPage_seal(ParamPage* page, int32_t layout) {
    uint32_t length = ParamPage_checksumLength(layout);
    if (page == nullptr || length == 0) {
        return 0;
    }
    StoreLe32(page->bytes, ByteSum(page->bytes + 4, length));
    return 1;
}

int32_t ParamPage_decodeTimeZone(uint8_t stored, int32_t layout) {
    if (layout == 5) {
        // The five bits are two's complement: 0x1D is 29 with bit 4 set, so 29 - 32 = -3, while
        // 0x08 stays 8.
        int32_t value = stored & PARAM_TIME_ZONE_L5_MASK;
        return (value & 0x10) != 0 ? value - 32 : value;
    }
    return static_cast<int8_t>(stored);
}

uint8_t ParamPage_encodeTimeZone(uint8_t stored, int32_t layout, int32_t hours) {
    if (layout == 5) {
        // With stored 0xE0 and -3 hours the low bits become 0x1D and the result is 0xFD, so the
        // upper three bits survive.
        return static_cast<uint8_t>((stored & ~PARAM_TIME_ZONE_L5_MASK) |
                                    (static_cast<uint32_t>(hours) & PARAM_TIME_ZONE_L5_MASK));
    }
    return static_cast<uint8_t>(hours);
}
