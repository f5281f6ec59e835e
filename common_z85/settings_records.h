// The user settings pages as the device context keeps them: the ExtSetting
// block and three raw 256-byte pages. Texts are NUL-terminated GBK, zero-filled
// after the terminator; multi-byte values little-endian through core/le.h.
#pragma once

#include <cstdint>

enum {
    EXT_SETTING_SIZE = 178,
    SETTINGS_PAGE_SIZE = 256,
};

// GPRS connection settings, stored as [checksum of the 178 bytes][178 bytes].
// The values are secrets of the device's connection: never logged or shown.
struct __attribute__((packed)) ExtSetting {
    char apn[50];      // 0: access point name
    char server[20];   // 50
    uint8_t port[4];   // 70: signed 32-bit
    char userName[50]; // 74
    char password[50]; // 124
    uint8_t magic[4];  // 174: PARAM_MAGIC
};
static_assert(sizeof(ExtSetting) == EXT_SETTING_SIZE, "ExtSetting is 178 bytes");

// The raw user-settings page, checksum word included; its layout (1 to 5) is
// detected when it is read.
struct ParamPage {
    uint8_t bytes[SETTINGS_PAGE_SIZE];
};
static_assert(sizeof(ParamPage) == SETTINGS_PAGE_SIZE, "ParamPage is 256 bytes");

// The page holding the client name at its start (GBK, ended by a NUL or by two
// 0xFF bytes of erased flash).
struct ClientPage {
    uint8_t bytes[SETTINGS_PAGE_SIZE];
};
static_assert(sizeof(ClientPage) == SETTINGS_PAGE_SIZE, "ClientPage is 256 bytes");

// The page after the ExtSetting page: not interpreted, only written back.
struct ReservedPage {
    uint8_t bytes[SETTINGS_PAGE_SIZE];
};
static_assert(sizeof(ReservedPage) == SETTINGS_PAGE_SIZE, "ReservedPage is 256 bytes");
