// Inside the HID link: the backend table behind common_z85/hid_link.h. Only
// hid_link.cpp and the backend files include this.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/temp_path.h"

struct HidLink;

// One backend. Every operation keeps the contract of hid_link.h: a read or
// write moves one whole report and waits at most `timeoutMs`, in slices of at
// most HID_LINK_CANCEL_SLICE_MS between which it gives up once
// HidLink_isCancelled; 1 on success with the byte count (id byte included), 0
// on failure. `close` releases the backend's handles but not the link object.
struct HidLinkOps {
    const char* name;
    int (*read)(HidLink* link, uint8_t* report, int32_t* count, uint32_t timeoutMs);
    int (*write)(HidLink* link, const uint8_t* report, int32_t* count, uint32_t timeoutMs);
    // Writes `count` whole reports stored one after another, in order, each
    // waiting at most `timeoutMs` for room; 1 when all went out, else 0 with
    // the number that did in `*written`. May be null: the link then writes
    // them one by one with `write`.
    int (*writeMany)(HidLink* link, const uint8_t* reports, int32_t count, int32_t* written,
                     uint32_t timeoutMs);
    void (*close)(HidLink* link);
};

// The link: its backend and that backend's handles. The hidapi backend keeps
// one device handle for both directions (hidraw reads and writes on one
// descriptor); the socket backend one socket descriptor.
struct HidLink {
    const HidLinkOps* ops;
    void* device;                   // hidapi: hid_device*
    int fd;                         // socket backend: connected SOCK_SEQPACKET socket, else -1
    std::atomic<int32_t> cancelled; // set by HidLink_cancel
    char path[CORE_PATH_SIZE];      // the device path it was opened on
};

// Milliseconds of the next wait slice for a transfer that may wait until
// `deadlineMs` (HidLink_nowMs), 0 when the time is up or the link cancelled.
uint32_t HidLink_nowMs();
uint32_t HidLink_nextSlice(const HidLink* link, uint32_t deadlineMs);

// Open the backend's handles in a zeroed link (fd = -1). 1 on success; on
// failure 0 with nothing left open.
int HidLink_openHidapi(HidLink* link, const char* path);
int HidLink_openSim(HidLink* link, const char* socketPath);

// A link on a backend of the caller's, such as a device answered in the same
// process (the fuzz target of the device side): `ops` must outlive the link;
// `device` is kept in the link's device field for the backend. Null when the
// path is as HidLink_open refuses it or memory runs out; nothing is opened.
HidLink* HidLink_openBackend(const HidLinkOps* ops, void* device, const char* path);
