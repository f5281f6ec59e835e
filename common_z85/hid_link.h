// The HID link: the open connection to one device, moving one whole report
// per call. It knows nothing of commands (see report_channel.h).
//
// Report framing, the same in both directions and on every backend:
//   - a report is exactly REPORT_SIZE = 65 bytes (common_z85/kv_protocol.h);
//   - byte 0 is the report id and is always 0; bytes 1..64 are the payload;
//   - the byte count a transfer returns includes the report-id byte, so the
//     payload length of a received report is count - 1.
//
// The device path chooses the backend:
//   - "sim:/path/to/socket": a simulated device listening on the simulated
//     device's socket (core/packet_socket.h: a Unix SOCK_SEQPACKET socket, on
//     Windows loopback TCP with every report framed); one packet carries one
//     whole report, id byte included;
//   - anything else: a HID device path from enumeration (a hidraw node, a
//     Windows interface path), through hidapi.
// Nothing above this header knows which backend it talks to.
//
// No read waits forever: a read that sees no report within the read time-out
// fails like a failed transfer (result 0, count 0). Nothing is logged here,
// nothing is retried. A link is not safe for concurrent use; callers serialise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct HidLink; // owned by its ReportChannel; allocated with CoreAlloc

// Path prefix of the simulated-device backend.
inline constexpr char HID_LINK_SIM_PREFIX[] = "sim:";

// The socket path of a simulated device's path ("sim:<socket>"); null for a
// null path or any other path.
inline const char* HidLink_simSocket(const char* path) {
    constexpr size_t prefix = sizeof HID_LINK_SIM_PREFIX - 1;
    return path != nullptr && std::strncmp(path, HID_LINK_SIM_PREFIX, prefix) == 0 ? path + prefix
                                                                                   : nullptr;
}

// Opens the device at `path` for reading and writing. Returns a new link, or
// null (nothing left open) when the path is null, empty, 1,024 bytes or
// longer, or cannot be opened.
HidLink* HidLink_open(const char* path);

// The device path the link was opened on ("" for null).
const char* HidLink_path(const HidLink* link);

// Closes every handle and frees the link. Null is ignored.
void HidLink_close(HidLink* link);

// Waits for one report (at most the read time-out) into `report` (65 bytes).
// Returns 1 with the received byte count (id byte included, at most 65) in
// `*count`; 0 with `*count` = 0 on no link, a failed read, a closed peer or a
// time-out. `count` may be null.
int HidLink_readReport(HidLink* link, uint8_t* report, int32_t* count);

// Sends the 65-byte report in `report`. Returns 1 when the whole report went
// out (`*count` = 65), else 0 with `*count` = 0. `count` may be null. A write
// that the peer does not take within the read time-out fails too.
int HidLink_writeReport(HidLink* link, const uint8_t* report, int32_t* count);

// Sends `count` 65-byte reports stored one after another at `reports`, in
// order, exactly as that many HidLink_writeReport calls would (the socket
// backend hands them to the kernel together, one datagram each). Returns 1
// when all went out; else 0 (no link, a cancel request, a failed or timed-out
// write), with the number of reports that did go out in `*written` (may be
// null).
int HidLink_writeReports(HidLink* link, const uint8_t* reports, int32_t count, int32_t* written);

// Takes every report already waiting on the link, without waiting, and
// throws it away: a reply that came too late for its command must never be
// taken as the answer to the next one. Returns how many were dropped (at
// most HID_LINK_DRAIN_LIMIT); the first one is copied to `first` (65 bytes,
// may be null). Nothing for a null link or while a cancel is requested.
enum { HID_LINK_DRAIN_LIMIT = 4096 };
int32_t HidLink_drain(HidLink* link, uint8_t* first);

// Read time-out of every link in this process, in milliseconds. The default,
// 120000, allows for the slowest erase reply; the environment variable
// KV_HID_TIMEOUT_MS (a positive decimal number) replaces the default at the
// first use. Any thread may call these; setting 0 goes back to the default
// (the environment's value, read again, or 120000).
inline constexpr uint32_t HID_LINK_DEFAULT_TIMEOUT_MS = 120000;
void HidLink_setReadTimeoutMs(uint32_t milliseconds);
uint32_t HidLink_readTimeoutMs();

// Process-wide cancel request (Ctrl-C of the command line, closing the window
// while an update still runs). Once requested, every following read and
// write of every link fails like a failed transfer (result 0, count 0), so a
// running device operation ends at its next report with its usual failure
// code; a read that already waits for the device ends as it would have.
// Nothing is killed or closed. Safe to call from any thread and from a signal
// handler (one lock-free atomic flag). Cleared only by HidLink_clearCancel.
void HidLink_requestCancel();
void HidLink_clearCancel();
int HidLink_cancelRequested(); // 1 while a cancel is requested

// Cancels the transfers of this one link (its device went away while an
// operation uses it): from now on every read and write of the link fails,
// and one that waits for the device ends within HID_LINK_CANCEL_SLICE_MS.
// The link stays open until its owner closes it. Any thread, while the link
// is open (its owner must not close it meanwhile). Null is ignored.
void HidLink_cancel(HidLink* link);
int HidLink_isCancelled(const HidLink* link); // 1 after HidLink_cancel or HidLink_requestCancel

// A transfer that waits for the device looks at both cancel flags at least
// this often, so that a cancel ends it without waiting for the read time-out.
inline constexpr uint32_t HID_LINK_CANCEL_SLICE_MS = 50;
