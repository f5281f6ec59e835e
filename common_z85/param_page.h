// The ParamPage's operations: layout detection, sealing and the time zone
// byte. Its layouts (offsets, flag bits, checksum lengths) are part of the
// shared protocol header.
#pragma once

#include <cstdint>

#include "common_z85/kv_protocol.h"

// The layout of a page as read: the first match of 5, 4, 3 (checksum and tag),
// 2, 1 (checksum only), or PARAM_LAYOUT_NONE. Null gives PARAM_LAYOUT_NONE.
int32_t ParamPage_detectLayout(const ParamPage* page);

// Stores the layout's checksum in bytes 0..3; the tag and every other byte
// stay as they are. 1, or 0 (page unchanged) for null or a layout above 5.
int ParamPage_seal(ParamPage* page, int32_t layout);

// Time zone byte <-> hours. Layouts 3 and 4 (and 1, 2 at their own offset)
// hold a signed byte; layout 5 a signed 5-bit value in bits 0..4, whose other
// bits belong to someone else and are kept by the encoder.
int32_t ParamPage_decodeTimeZone(uint8_t stored, int32_t layout);
uint8_t ParamPage_encodeTimeZone(uint8_t stored, int32_t layout, int32_t hours);
