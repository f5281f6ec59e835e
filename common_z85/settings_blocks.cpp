/*
 * Moves the tagged settings blocks between their structs and raw page bytes, and assembles the
 * three-page group. Reading accepts a block only when both tag and byte sum fit, while writing
 * sums the block as it stands and does not add the tag. An untagged block therefore yields a page
 * that the reading side refuses.
 */
#include "common_z85/settings_blocks.h"

#include <cstring>

#include "core/le.h"

int MainSetting_hasTag(const MainSetting* block) {
    return block != nullptr && LoadLe32(block->magic) == PARAM_MAGIC;
}

int ExtSetting_hasTag(const ExtSetting* block) {
    return block != nullptr && LoadLe32(block->magic) == PARAM_MAGIC;
}

int MainSetting_fromPage(const uint8_t* page, MainSetting* out) {
    // Works on a local copy because `out` may change only after both checks pass. The page must
    // hold at least the 4 checksum bytes plus the whole block.
    MainSetting block;
    std::memcpy(&block, page + 4, sizeof(block));
    if (!MainSetting_hasTag(&block) ||
        LoadLe32(page) != ByteSum(page + 4, static_cast<uint32_t>(sizeof(block)))) {
        return 0;
    }
    *out = block;
    return 1;
}

int ExtSetting_fromPage(const uint8_t* page, ExtSetting* out) {
    ExtSetting block;
    std::memcpy(&block, page + 4, sizeof(block));
    if (!ExtSetting_hasTag(&block) ||
        LoadLe32(page) != ByteSum(page + 4, static_cast<uint32_t>(sizeof(block)))) {
        return 0;
    }
    *out = block;
    return 1;
}

void MainSetting_toPage(const MainSetting* block, uint8_t* page) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(block);
    StoreLe32(page, ByteSum(bytes, static_cast<uint32_t>(sizeof(*block))));
    std::memcpy(page + 4, block, sizeof(*block));
}

void ExtSetting_toPage(const ExtSetting* block, uint8_t* page) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(block);
    StoreLe32(page, ByteSum(bytes, static_cast<uint32_t>(sizeof(*block))));
    std::memcpy(page + 4, block, sizeof(*block));
}

void SettingsPages_build(SettingsPages* out, const MainSetting* block, const ExtSetting* extension,
                         const ReservedPage* reserved) {
    // The fill has to come first: the page writers cover only checksum and block, so the rest of
    // their pages and the skipped pages keep this value.
    std::memset(out->bytes, 0xFF, sizeof(out->bytes));
    MainSetting_toPage(block, out->bytes);
    // The tag test accepts null, so a missing and an untagged extension both leave the second page
    // blank. The main block gets no such test and must not be null.
    if (ExtSetting_hasTag(extension)) {
        ExtSetting_toPage(extension, out->bytes + SETTINGS_PAGE_SIZE);
    }
    if (reserved != nullptr) {
        // The third page is copied raw, with no checksum added.
        std::memcpy(out->bytes + 2 * SETTINGS_PAGE_SIZE, reserved->bytes, SETTINGS_PAGE_SIZE);
    }
}
