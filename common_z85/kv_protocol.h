// The device's HID command protocol: report size, command codes, the 27-byte
// command block and the guard words. Shared by the host side (common_z85) and
// the simulated device (sim); it needs nothing but core/le.h.
//
// Every exchange is one command report from the host, an optional data phase
// of raw payload reports, and one reply report from the device. A report is
// REPORT_SIZE bytes: byte 0 the report id (always 0), bytes 1..64 payload. A
// command or reply report carries its block in bytes 1..27 and 0xCC in 28..64.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/le.h"

enum {
    REPORT_SIZE = 65,    // report id byte + 64 payload bytes
    REPORT_PAYLOAD = 64, // payload bytes of one report
    REPORT_FILL = 0xCC,  // filler of unused report bytes

    COMMAND_BLOCK_SIZE = 27,
    COMMAND_SUM_COUNT = 0x17, // bytes covered by the block sum (offsets 0..22)

    FLASH_PAGE_SIZE = 256,    // unit of read and write addresses and lengths
    FLASH_SECTOR_SIZE = 4096, // unit of erase addresses and lengths

    STATUS_CHECK_BOOT_VERSION = 1046, // boot loaders from this one on report a status word
};

// Command codes (byte 0 of a command block).
enum {
    CMD_ERASE = 0xF1,        // p1 sector number, p2 sector count
    CMD_READ = 0xF2,         // p1 address / 256, p2 length / 256, flag modeFlag
    CMD_WRITE = 0xF3,        // as CMD_READ, p3 scrambledLength, p4 checksum
    CMD_FINISH = 0xF4,       // guard words
    CMD_BOOT_VERSION = 0xF7, // guard words; reply value = boot version
    CMD_REFUSE = 0xF9,       // guard words
    CMD_FLASH_SIZE = 0xFB,   // guard words; reply value = flash size in bytes
};

// The two words that the fixed commands (finish, boot version, refuse, flash
// size) carry in p1 and p2. The device answers a fixed command only with them.
inline constexpr uint32_t KV_GUARD_WORD_1 = 0x0416B500u;
inline constexpr uint32_t KV_GUARD_WORD_2 = 0x5AC3A55Cu;

// Block tag "HIDC" at offset 19.
inline constexpr uint8_t KV_BLOCK_TAG[4] = {0x48, 0x49, 0x44, 0x43};

// Command and reply block, little-endian. In a reply, param1 is the status
// word (0 = success) and param2 the reply value.
struct __attribute__((packed)) CommandBlock {
    uint8_t code;      // 0: command code (not checked in a reply)
    uint8_t sumCount;  // 1: COMMAND_SUM_COUNT
    uint8_t param1[4]; // 2: parameter 1 / status word
    uint8_t param2[4]; // 6: parameter 2 / reply value
    uint8_t param3[4]; // 10: parameter 3
    uint8_t modeFlag;  // 14: 0 or 1
    uint8_t param4[4]; // 15: parameter 4
    uint8_t tag[4];    // 19: "HIDC"
    uint8_t sum[4];    // 23: sum of bytes 0..22 as unsigned bytes
};
static_assert(sizeof(CommandBlock) == COMMAND_BLOCK_SIZE, "command block is 27 bytes");

// Sum of block bytes 0..22.
inline uint32_t CommandBlockSum(const CommandBlock* block) {
    return ByteSum(reinterpret_cast<const uint8_t*>(block), COMMAND_SUM_COUNT);
}

// Fills a whole block: code, count, parameters, flag (any nonzero value is 1),
// tag and sum.
inline void CommandBlockBuild(CommandBlock* block, uint8_t code, uint32_t p1, uint32_t p2,
                              uint32_t p3, uint32_t flag, uint32_t p4) {
    std::memset(block, 0, sizeof(*block));
    block->code = code;
    block->sumCount = COMMAND_SUM_COUNT;
    StoreLe32(block->param1, p1);
    StoreLe32(block->param2, p2);
    StoreLe32(block->param3, p3);
    block->modeFlag = flag != 0 ? 1 : 0;
    StoreLe32(block->param4, p4);
    std::memcpy(block->tag, KV_BLOCK_TAG, sizeof(block->tag));
    StoreLe32(block->sum, CommandBlockSum(block));
}

// 1 when the count byte, the tag and the sum are right, else 0.
inline int CommandBlockIsValid(const CommandBlock* block) {
    return block->sumCount == COMMAND_SUM_COUNT &&
           std::memcmp(block->tag, KV_BLOCK_TAG, sizeof(block->tag)) == 0 &&
           LoadLe32(block->sum) == CommandBlockSum(block);
}

// Builds a whole report around a block: id 0, the block, 0xCC fill.
inline void CommandReportBuild(uint8_t report[REPORT_SIZE], const CommandBlock* block) {
    std::memset(report, REPORT_FILL, REPORT_SIZE);
    report[0] = 0;
    std::memcpy(report + 1, block, sizeof(*block));
}

// Storage mode. Some devices first show up as a removable drive whose storage
// vendor identification is KV_STORAGE_VENDOR_MARKER (compared without regard
// to case, blanks around it trimmed). Writing KV_STORAGE_SWITCH_FILE into the
// drive's root, holding exactly the KV_STORAGE_SWITCH_TEXT_LENGTH characters
// of KV_STORAGE_SWITCH_TEXT (no terminator, no line end), asks the device to
// come back as the HID device.
inline constexpr char KV_STORAGE_VENDOR_MARKER[] = "kovextg";
inline constexpr char KV_STORAGE_SWITCH_FILE[] = "1.txt";
inline constexpr char KV_STORAGE_SWITCH_TEXT[] = "HIDMODE";
enum { KV_STORAGE_SWITCH_TEXT_LENGTH = 7 };
static_assert(sizeof(KV_STORAGE_SWITCH_TEXT) == KV_STORAGE_SWITCH_TEXT_LENGTH + 1,
              "the switch text has seven characters");
