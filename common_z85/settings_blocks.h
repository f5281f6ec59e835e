// The tagged settings blocks as they sit in their flash pages, and the
// SettingsPages group that carries them. A block page is [checksum u32][block]:
// the checksum is the byte sum of the block, which ends with PARAM_MAGIC.
#pragma once

#include <cstdint>

#include "common_z85/kv_protocol.h"

enum { SETTINGS_PAGES_SIZE = 3 * SETTINGS_PAGE_SIZE };

// The three pages written in one region write at the MainSetting address:
// [MainSetting page][ExtSetting page][ReservedPage]. Bytes that carry no
// block are 0xFF, as erased flash.
struct SettingsPages {
    uint8_t bytes[SETTINGS_PAGES_SIZE];
};
static_assert(sizeof(SettingsPages) == SETTINGS_PAGES_SIZE, "SettingsPages is 768 bytes");

// 1 when the block ends with PARAM_MAGIC.
int MainSetting_hasTag(const MainSetting* block);
int ExtSetting_hasTag(const ExtSetting* block);

// Takes the block from a page as read (256 bytes): 1 and the block in `out`
// when the tag is present and the checksum matches; 0 with `out` unchanged.
int MainSetting_fromPage(const uint8_t* page, MainSetting* out);
int ExtSetting_fromPage(const uint8_t* page, ExtSetting* out);

// Puts the block's checksum and the block at the start of `page`; the rest of
// the page is not touched.
void MainSetting_toPage(const MainSetting* block, uint8_t* page);
void ExtSetting_toPage(const ExtSetting* block, uint8_t* page);

// Builds the group: the MainSetting page, the ExtSetting page only when
// `extension` is given and tagged, and the reserved page as given (null: left
// 0xFF). Everything else is 0xFF.
void SettingsPages_build(SettingsPages* out, const MainSetting* block, const ExtSetting* extension,
                         const ReservedPage* reserved);
