// The command channel and the device's command set: command and reply
// reports, the three flash commands and the four fixed queries.
//
// Every exchange: one command report, an optional data phase of raw payload
// reports (64 bytes each, 0xCC-filled when shorter), one reply report. Every
// failure is reported by the result only and nothing is retried; a failed
// command ends the operation that sent it (its caller sends nothing more).
// Before each command the reports already waiting on the link are dropped
// (and logged), so a reply that came late is never taken for the next
// command's. One operation at a time per channel (the report buffer is
// shared); callers serialise.
#pragma once

#include <cstdint>

#include "common_z85/kv_protocol.h"

struct HidLink;

// Data-phase progress: (user, phase, a, b).
//   phase 0: a data phase begins;        a = 0,                 b = total bytes
//   phase 1: one data report moved;      a = its payload bytes, b = bytes so far
//   phase 2: the data phase ended (also after a failure);
//            read: a = reply value or 0, b = total; write: a = b = bytes moved
using ProgressCallback = void (*)(void* user, int32_t phase, uint32_t a, uint32_t b);

// One per device context, which creates and owns it.
struct ReportChannel {
    uint8_t report[REPORT_SIZE]; // buffer of every command, data and reply report
    ProgressCallback progress;   // may be null
    void* progressUser;          // passed back to `progress` (the device context)
    HidLink* link;               // the open transport, or null
    uint32_t bootVersion;        // from the last information read; decides the status check
    uint32_t flashSize;          // bytes of flash the device reported to the last information
                                 // read (0: not known); no erase or write goes beyond it
};

// Results of the flash commands.
enum {
    KV_FLASH_OK = 0,
    KV_FLASH_BAD_ADDRESS = -1,  // address not aligned; nothing sent
    KV_FLASH_BAD_LENGTH = -2,   // length not aligned; nothing sent
    KV_FLASH_NOT_SENT = -3,     // the command report was not sent (or no channel/link)
    KV_FLASH_DATA_FAILED = -4,  // erase: reply missing or bad; read/write: a data report
                                // was not moved (or no buffer; then nothing was sent)
    KV_FLASH_REPLY_FAILED = -5, // read/write: reply missing or bad
    KV_FLASH_OUTSIDE = -6,      // erase/write: the range ends beyond the flash the device
                                // reported (the channel's flashSize); nothing sent
};

// Drops the reports waiting on the link (logged), builds the command block
// (flag: nonzero is sent as 1), fills the report (0xCC, id 0, block) and
// writes it. 1 when written; 0 without channel or link,
// or when the write fails.
int KV_Machine_sendCommand(ReportChannel* channel, uint8_t code, uint32_t p1, uint32_t p2,
                           uint32_t p3, uint32_t flag, uint32_t p4);

// Reads one report and checks it as a reply: the whole 27-byte block present
// (a report of at least 28 bytes), count byte 0x17, tag "HIDC", sum of bytes
// 0..22. With the channel's bootVersion at 1046 or more, a nonzero
// status word fails too. On a good block the 27 bytes go to `out` (may be
// null); `out` is also filled when only the status check fails. 1 or 0.
int KV_Machine_receiveReply(ReportChannel* channel, CommandBlock* out);

// Erases `length` bytes (whole 4096-byte sectors) from `address`. 0 ok;
// -1 address not sector-aligned, -2 length not a multiple of 4096, -6 beyond
// the flash the device reported (nothing sent); -3 command not sent; -4
// reply missing or bad.
int32_t KV_Machine_eraseFlash(uint32_t address, uint32_t length, ReportChannel* channel);

// Reads `length` bytes from `address` into `buffer` (both multiples of 256).
// Results as in the enum above; progress phases 0, 1 per report, 2.
int32_t KV_Machine_readFlash(uint32_t address, ReportChannel* channel, uint8_t* buffer,
                             uint32_t length, uint32_t modeFlag);

// Writes `length` bytes of `data` at `address` (both multiples of 256), with
// p3 = scrambledLength and p4 = checksum. Results as in the enum above; a
// range that ends beyond the flash the device reported is never sent (-6).
int32_t KV_Machine_writeFlash(uint32_t address, ReportChannel* channel, const uint8_t* data,
                              uint32_t length, uint32_t scrambledLength, uint32_t modeFlag,
                              uint32_t checksum);

// The same write with its data in two pieces, sent one after the other in
// one data phase: `dataLength` bytes of `data`, then `tailLength` bytes of
// `tail` (so a caller can send its own bytes and a padded copy of only the
// last page). The sum of the two lengths must be a multiple of 256 (else -2);
// a null piece of nonzero length: -4, nothing sent.
int32_t KV_Machine_writeFlashTail(uint32_t address, ReportChannel* channel, const uint8_t* data,
                                  uint32_t dataLength, const uint8_t* tail, uint32_t tailLength,
                                  uint32_t scrambledLength, uint32_t modeFlag, uint32_t checksum);

// KV_FLASH_OUTSIDE when [address, address + length) ends beyond the flash
// the device reported to the channel's last information read, else
// KV_FLASH_OK (also while the size is not known, and for a null channel).
// The erase and the writes ask it before they send anything.
int32_t KV_Machine_checkFlashRange(const ReportChannel* channel, uint32_t address, uint64_t length);

// The fixed commands (guard words in p1 and p2).
int KV_Machine_finish(ReportChannel* channel);              // 1 on a good reply, else 0
int KV_Machine_refuse(ReportChannel* channel);              // 1 on a good reply, else 0
uint32_t KV_Machine_getBootVersion(ReportChannel* channel); // reply value, 0 on failure
// The same two queries telling a failed query (0) from a good reply (1, the
// reply value in `*value`, which may be 0). The boot version's reply is also
// refused when it names a version of 1046 or more and its status word is not
// 0, also while the channel knows no boot version yet.
int KV_Machine_queryBootVersion(ReportChannel* channel, uint32_t* value);
int KV_Machine_queryFlashSize(ReportChannel* channel, uint32_t* value);
uint32_t KV_Machine_getFlashSize(ReportChannel* channel); // bytes, 0 on failure
