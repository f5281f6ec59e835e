// Backend of hidraw device paths, through hidapi.
//
// The device uses one unnumbered report (id 0). hidapi takes an outgoing
// report with its id byte first, as our framing has it, but hands incoming
// reports over without the id byte; this backend puts the 0 back in front so
// that the count includes the id byte as on every other backend.
#include <hidapi.h>

#include <climits>

#include "common_z85/hid_link_backend.h"
#include "common_z85/kv_protocol.h"

namespace {

hid_device* Device(HidLink* link) { return static_cast<hid_device*>(link->device); }

int HidapiRead(HidLink* link, uint8_t* report, int32_t* count, uint32_t timeoutMs) {
    // hid_read_timeout polls and then reads, so a time-out leaves no transfer
    // pending on the buffer. The wait goes in slices so that a cancel ends it.
    const uint32_t deadline = HidLink_nowMs() + (timeoutMs > INT_MAX / 2 ? INT_MAX / 2 : timeoutMs);
    int n = 0;
    // No wait at all: only a report that is there already (dropping stale ones).
    if (timeoutMs == 0) {
        n = hid_read_timeout(Device(link), report + 1, REPORT_PAYLOAD, 0);
    }
    while (n == 0 && timeoutMs != 0) {
        const uint32_t slice = HidLink_nextSlice(link, deadline);
        if (slice == 0) {
            return 0;
        }
        n = hid_read_timeout(Device(link), report + 1, REPORT_PAYLOAD, static_cast<int>(slice));
    }
    if (n <= 0) {
        return 0;
    }
    report[0] = 0;
    *count = n + 1;
    return 1;
}

int HidapiWrite(HidLink* link, const uint8_t* report, int32_t* count, uint32_t) {
    // hidraw's write blocks in the kernel, which bounds an interrupt transfer
    // by its own time-out.
    int n = hid_write(Device(link), report, REPORT_SIZE);
    // Some platforms count the id byte of an unnumbered report, some do not.
    if (n < REPORT_PAYLOAD) {
        return 0;
    }
    *count = REPORT_SIZE;
    return 1;
}

void HidapiClose(HidLink* link) {
    if (link->device != nullptr) {
        hid_close(Device(link));
        link->device = nullptr;
    }
}

const HidLinkOps kHidapiOps = {"hidapi", HidapiRead, HidapiWrite, nullptr, HidapiClose};

} // namespace

int HidLink_openHidapi(HidLink* link, const char* path) {
    // hid_open_path initialises hidapi on first use.
    hid_device* device = hid_open_path(path);
    if (device == nullptr) {
        return 0;
    }
    link->ops = &kHidapiOps;
    link->device = device;
    return 1;
}
