// Settings records for the simulated device's flash, made by hand in the
// tests (not with the code under test): tagged and summed pages, ParamPages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common_z85/kv_protocol.h"
#include "sim/sim_device.h"

// A MainSetting with its tag and the board (up to four characters).
MainSetting TaggedMainSetting(const char* board, uint32_t programVersion = 100);
// An ExtSetting with its tag and recognisable texts.
ExtSetting TaggedExtSetting(const char* apn, const char* password);

// [sum][block] pages, the rest 0xFF.
std::vector<uint8_t> BlockPage(const void* block, size_t size);

// Writes a page (or any bytes) into the flash; fails the test on error.
void PutFlash(SimDevice* sim, uint32_t address, const std::vector<uint8_t>& bytes);
void PutMainSettingPage(SimDevice* sim, uint32_t address, const MainSetting& block);
void PutExtSettingPage(SimDevice* sim, uint32_t address, const ExtSetting& block);
std::vector<uint8_t> GetFlash(SimDevice* sim, uint32_t address, uint32_t length);

// A ParamPage of layout 3..5 (counts X, Ku, K, Ka, laser, Mtr), bands on,
// ranges from 20000 + 100 * index, hours 6 / 18, radar state 1, time zone +8,
// tagged; or of layout 1..2 with the twelve bands on, time zone +8, hours 7 /
// 19 and 0xFF after the used bytes. Checksum of its layout stored.
ParamPage MakeParamPage(int32_t layout, const std::vector<uint8_t>& counts = {1, 1, 4, 3, 1, 0});
// Stores the checksum of `layout` (lengths 24, 72, 170, 64, 111).
void SealParamPage(ParamPage* page, int32_t layout);
