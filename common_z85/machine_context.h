// The device context: the one object per device. It owns the command channel
// (with its link), holds what was read from the device and carries the
// callbacks through which the device layer talks to the user interface.
//
// The context has no lock: callers never run two device operations at once.
// A device counts as connected when the context, its channel and the
// channel's link all exist.
#pragma once

#include <atomic>
#include <cstdint>

#include "common_z85/kv_protocol.h"
#include "common_z85/report_channel.h"
#include "core/calendar.h"

struct MachineContext;

// Asked during every information read; nonzero accepts the device.
using ClientCheckCallback = int (*)(void* user, const ClientPage* clientPage);

// Progress sink of the user interface: (progressUser, context, phase, value,
// progressStartTick). phase 0 = begin (value 10000, the scale), 1 = progress
// (value 0..10000), 3 = statusText changed (value 10000). Called on the thread
// that runs the device operation.
using MachineProgressCallback = void (*)(void* progressUser, MachineContext* context, int32_t phase,
                                         uint32_t value, uint32_t startTick);

enum { STATUS_TEXT_SIZE = 256, DEVICE_FAILURE_STEP_SIZE = 64 };

// The step at which the running device operation failed (common_z85/
// device_failure.h), for the user's message and the log.
struct DeviceFailure {
    char step[DEVICE_FAILURE_STEP_SIZE]; // "" while nothing failed, e.g. "write gps data"
    uint32_t address;                    // flash address the step worked on
    int32_t result;                      // the command's KV_FLASH_* result, or 0
};

struct MachineContext {
    std::atomic<int32_t> refCount; // 1 at creation
    ReportChannel* channel;        // owned; null when it could not be allocated
    int32_t layout502;             // 1: MainSetting found at 0x1E000
    uint32_t bootVersion;          // from command 0xF7; 0 when the query failed
    uint32_t flashSize;            // bytes
    int32_t settingsDefaulted;     // 1: no MainSetting, fixed section addresses in use
    MainSetting mainSetting;       // all zero when none was found
    ExtSetting extSetting;         // all zero when none was found
    ParamPage paramPage;           // raw page, checksum word included
    int32_t paramVersion;          // detected layout 1..5, or -1
    ClientPage clientPage;         // 0xFF bytes when its read failed
    ReservedPage reservedPage;     // only written back
    ClientCheckCallback clientCheck;
    void* clientCheckUser;
    char statusText[STATUS_TEXT_SIZE]; // text of the running operation, NUL-terminated
    MachineProgressCallback progressCallback;
    void* progressUser;
    int32_t progressMode; // 0 none, 1 program on its own, 2 full write
    uint32_t progressTotal;
    uint32_t progressLastPos;
    uint32_t progressDone;
    uint32_t progressLastValue;
    uint32_t progressStartTick;
    CalendarTime voiceStamp; // creation times of the data in flash; all 0 when none
    CalendarTime radarMuteStamp;
    CalendarTime gpsStamp;
    CalendarTime oledStamp;
    int32_t infoResult;    // INFO_READ_* of the last information read (kv_info.h)
    DeviceFailure failure; // the first failed step since the operation began
    int32_t lockFd = -1;   // the device lock (common_z85/device_lock.h): its descriptor,
    int32_t lockDepth = 0; //   and how many KV_Machine_lock calls of this context hold it
};

// 1 when the device counts as connected: the context, its channel and the
// channel's link all exist (null counts as not connected), else 0.
inline int KV_Machine_isConnected(const MachineContext* context) {
    return context != nullptr && context->channel != nullptr && context->channel->link != nullptr
               ? 1
               : 0;
}

// A zeroed context with refCount 1 and paramVersion -1, and a zeroed channel
// whose progress callback is the context's dispatcher (progress.h) with the
// context as its user value. Null when the context cannot be allocated; a
// context without a channel when only the channel cannot be (every device
// operation then fails as for a device that is not connected).
MachineContext* KV_Machine_create(ClientCheckCallback clientCheck, void* clientCheckUser,
                                  MachineProgressCallback progressCallback, void* progressUser);

// Drops one reference; at 0 (or below) closes the link and frees the channel
// and the context. Null is ignored.
void KV_Machine_release(MachineContext* context);
