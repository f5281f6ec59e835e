// The simulated device: it listens on a Unix SOCK_SEQPACKET socket (one
// datagram per 65-byte report) and answers the device's command set as the
// real device must, over a flash image held in memory or in a file.
//
// A simulated device "plugs in" when its socket appears (the socket is
// listening before its name shows up) and "unplugs" when SimDevice_stop
// removes the name and closes every connection. In storage mode it first
// stands for a removable drive: a folder that it watches, and it comes up as
// the HID device (its socket appears) once the host writes the switch file
// (KV_STORAGE_SWITCH_FILE with KV_STORAGE_SWITCH_TEXT) into that folder. It runs on a thread of its
// own; every function here may be called from any other thread while it runs.
// Several hosts may connect at once; each connection has its own command state.
#pragma once

#include <cstdint>

#include "common_z85/kv_protocol.h"

struct SimDevice;

// Status words of the simulated device's replies (0 = success).
enum {
    SIM_STATUS_OK = 0,
    SIM_STATUS_BAD_BLOCK = 1,  // count byte, tag or sum of the command block wrong
    SIM_STATUS_UNKNOWN = 2,    // unknown command code
    SIM_STATUS_GUARD = 3,      // fixed command without the two guard words
    SIM_STATUS_RANGE = 4,      // address range outside the flash
    SIM_STATUS_CHECKSUM = 5,   // write: checksum mismatch; flash unchanged
    SIM_STATUS_BAD_LENGTH = 6, // write: scrambledLength beyond the length
};

// Injected faults. A fault hits the commands it targets: `command` (0 = any)
// after `skip` matching commands went through, `times` times (0 = every one).
enum {
    SIM_FAULT_NONE = 0,
    SIM_FAULT_NO_REPLY,    // the command runs, its reply is not sent
    SIM_FAULT_BAD_SUM,     // reply with a wrong sum
    SIM_FAULT_BAD_TAG,     // reply tagged "HIDX"
    SIM_FAULT_BAD_COUNT,   // reply with 0x16 instead of 0x17
    SIM_FAULT_SHORT_REPLY, // reply datagram of only `value` bytes (id included; 0 -> 20)
    SIM_FAULT_STATUS,      // reply with status word `value` (0 -> 1); the command still runs
    SIM_FAULT_CLOSE_AFTER, // close the connection once `value` reports (the command report
                           // counts as the first, 0 -> 1) have moved on it
    SIM_FAULT_SLOW_REPLY,  // wait `value` ms before the reply
    SIM_FAULT_FLIP_BYTE,   // write: stores the data, then inverts the byte `value` bytes into
                           // the written range (modulo its length) and still replies success:
                           // a flash that keeps something else than it took
    SIM_FAULT_KIND_COUNT,
};

struct SimFault {
    int32_t kind;    // SIM_FAULT_*
    uint8_t command; // command code it targets; 0 = any command
    uint32_t skip;   // matching commands let through first
    uint32_t times;  // matching commands hit; 0 = every one
    uint32_t value;  // see the kinds
};

// The pace of a full-speed USB HID interrupt endpoint. Off, the device
// answers as fast as its socket allows. On, time runs in bus frames of
// `frameUs` microseconds and each direction moves at most `reportsPerFrame`
// reports per frame: a host report is taken in the first free frame after
// the one it arrived in, and a report that answers it (a reply, read data)
// goes in the first free frame at least `replyFrames` frames after the frame
// that took it. So a command of N data reports costs N + 2 frames at best,
// and a simulated update takes as long as the bus would make a real one.
// The frames follow the reports' arrival times, not the device thread's own
// delays, so a busy machine does not slow the bus down.
struct SimUsbTiming {
    int32_t enabled;          // 0: no pacing
    uint32_t frameUs;         // frame length (full speed: 1000)
    uint32_t reportsPerFrame; // reports per frame and direction (interrupt endpoint: 1)
    uint32_t replyFrames;     // frames from a request to its answer at the earliest (1)
};

enum {
    SIM_USB_FRAME_US = 1000,
    SIM_USB_REPORTS_PER_FRAME = 1,
    SIM_USB_REPLY_FRAMES = 1,
    SIM_USB_MAX_FRAME_US = 1000000,
    SIM_USB_MAX_REPORTS_PER_FRAME = 1000,
    SIM_USB_MAX_REPLY_FRAMES = 1000,
};

struct SimConfig {
    const char* socketPath; // where the socket appears (at most 107 bytes)
    const char* flashFile;  // null: flash in memory; else kept in this file (created
                            // erased when missing, must have flashSize bytes when present)
    uint32_t bootVersion;   // answer to 0xF7
    uint32_t flashSize;     // answer to 0xFB; a multiple of 4096, at most 1 GiB
    int32_t recordTraffic;  // 1: keep every report for SimDevice_report
    int32_t logCommands;    // 1: one LogWrite line per command
    SimFault fault;         // fault in force from the start
    const char* preset;     // null: flash as it is; else a preset (sim/sim_preset.h) written
                            // over the whole flash before the socket appears
    const char* storageDir; // null: the socket appears at start; else storage mode: the
                            // socket appears once the switch file is written into this
                            // folder after the start (a file left from before does not count)
    SimUsbTiming usbTiming; // off by default; on: frameUs >= 1 and reportsPerFrame >= 1
    const uint8_t* image;   // null: none; else a device image (sim/sim_image.h) applied after
    uint32_t imageSize;     //   the preset: both answers and the flash (borrowed for the start)
};

enum {
    SIM_DEFAULT_BOOT_VERSION = 1046,
    SIM_DEFAULT_FLASH_SIZE = 8 * 1024 * 1024,
    SIM_MAX_FLASH_SIZE = 1024 * 1024 * 1024,
};

// Results of SimDevice_start.
enum {
    SIM_OK = 0,
    SIM_ERROR_CONFIG = -1,     // null config, bad flash size, missing socket path, or USB
                               // timing numbers out of range
    SIM_ERROR_PATH = -2,       // socket path too long, or taken by something not a socket
    SIM_ERROR_IN_USE = -3,     // another simulated device listens on the path
    SIM_ERROR_SOCKET = -4,     // the socket could not be made
    SIM_ERROR_FLASH_FILE = -5, // the flash file cannot be opened, sized or mapped
    SIM_ERROR_NO_MEMORY = -6,
    SIM_ERROR_THREAD = -7,
    SIM_ERROR_PRESET = -8,      // unknown preset, or the flash is too small for it
    SIM_ERROR_STORAGE_DIR = -9, // the storage folder cannot be watched
    SIM_ERROR_IMAGE = -10,      // the device image is shorter than its header
};

// Defaults: boot version 1046, 8 MiB in memory, no recording, no log, no
// fault, USB timing off (with the full-speed numbers ready for `enabled`).
void SimDevice_defaultConfig(SimConfig* config);

// Makes the flash, the socket and the thread; the socket path appears last. A
// stale socket left at the path by a stopped process is replaced. Returns the
// device, or null with the reason in `*error` (may be null).
SimDevice* SimDevice_start(const SimConfig* config, int32_t* error);

// Unplugs: removes the socket path (when it is still this device's), closes
// every connection, ends the thread, writes a file-backed flash back and frees
// everything. Null is ignored.
void SimDevice_stop(SimDevice* device);

// One line describing a SimDevice_start result.
const char* SimDevice_errorText(int32_t error);

// The socket path the device listens on (or will, in storage mode).
const char* SimDevice_socketPath(const SimDevice* device);

// 1 once the device is a HID device (its socket is there), 0 while it waits
// in storage mode (or for null).
int SimDevice_isHid(SimDevice* device);

// Flash access for tests: 1 on success, 0 when the range leaves the flash.
uint32_t SimDevice_flashSize(const SimDevice* device);
int SimDevice_readFlash(SimDevice* device, uint32_t address, uint8_t* out, uint32_t length);
int SimDevice_writeFlash(SimDevice* device, uint32_t address, const uint8_t* data, uint32_t length);
int SimDevice_fillFlash(SimDevice* device, uint32_t address, uint32_t length, uint8_t value);

// Replaces the fault in force (kind SIM_FAULT_NONE clears it); its counters
// start again.
void SimDevice_setFault(SimDevice* device, const SimFault* fault);

// Changes the boot version answered from now on.
void SimDevice_setBootVersion(SimDevice* device, uint32_t bootVersion);

// Changes the flash size answered to 0xFB from now on (at the start: the flash
// it holds). A counterfeit device may claim more or less than it holds; its
// commands still reach only the flash it holds.
void SimDevice_setFlashSizeAnswer(SimDevice* device, uint32_t answer);

// In-process use, for a host and a device in one thread (the fuzz target of
// the device side): a device without socket and thread. The configuration's
// socket path and storage folder are not used. Null, with the reason in
// `*error` (may be null), as SimDevice_start. SimDevice_stop frees it.
SimDevice* SimDevice_open(const SimConfig* config, int32_t* error);

// Hands one report from the host to an opened device, which handles it at once
// and sends what it answers as datagrams on `replyFd` (the device's end of a
// SOCK_SEQPACKET pair; the replies of one command must fit its queue). The
// write data phase carries over from one call to the next. Returns 0 when a
// real device would drop the connection (a close-after fault), else 1.
int SimDevice_feed(SimDevice* device, int replyFd, const uint8_t* report, uint32_t length);

// The opened device takes a new host: the command state of the last one (a
// write data phase cut short) is forgotten.
void SimDevice_newHost(SimDevice* device);

// Recorded traffic, in the order the device saw it (all connections).
enum { SIM_FROM_HOST = 0, SIM_TO_HOST = 1 };
struct SimReport {
    uint8_t direction;          // SIM_FROM_HOST or SIM_TO_HOST
    uint8_t length;             // datagram bytes (id byte included)
    uint8_t bytes[REPORT_SIZE]; // the datagram; zero after `length`
    uint32_t frame;             // USB timing: the bus frame it moved in (counted from the
                                // start); 0 without timing
};
void SimDevice_setRecording(SimDevice* device, int32_t on);
uint32_t SimDevice_reportCount(SimDevice* device);
int SimDevice_report(SimDevice* device, uint32_t index, SimReport* out); // 1, or 0 past the end
void SimDevice_clearReports(SimDevice* device);

// Reports moved so far, in both directions (all connections, recorded or
// not): the traffic a bus would have carried.
struct SimTrafficCounts {
    uint64_t fromHost; // command and write data reports taken
    uint64_t toHost;   // read data and reply reports sent
    uint64_t commands; // command reports taken (each a request-reply round trip)
    uint64_t replies;  // reply reports sent
};
void SimDevice_trafficCounts(SimDevice* device, SimTrafficCounts* out);

// Commands answered so far (all connections), and connections accepted.
uint32_t SimDevice_commandCount(SimDevice* device);
uint32_t SimDevice_connectionCount(SimDevice* device);
// Connections open now: a connection closed by the host stays open until the
// device has read every report it still held.
uint32_t SimDevice_openConnectionCount(SimDevice* device);

// Fault kind names as the command line spells them ("no-reply", "bad-sum",
// "bad-tag", "bad-count", "short-reply", "status", "close-after",
// "slow-reply", "flip-byte"); "" for none. FromName returns -1 for an unknown name.
const char* SimFault_kindName(int32_t kind);
int32_t SimFault_kindFromName(const char* name);
