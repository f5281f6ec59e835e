// Recording of the reports a simulated device received and sent.
#include <cstring>

#include "core/alloc.h"
#include "sim/sim_internal.h"

// Counts the reports in each direction and, while recording is on, keeps a copy of each in an
// array that grows as needed. SimTrafficRecord and SimTrafficFree expect the caller to hold the
// device lock; the SimDevice functions take it themselves.
void SimTrafficRecord(SimDevice* device, uint8_t direction, const uint8_t* bytes, uint32_t length) {
    if (direction == SIM_FROM_HOST) {
        ++device->fromHostCount;
    } else {
        ++device->toHostCount;
    }
    if (!device->recording) {
        return;
    }
    if (device->reportCount == device->reportCapacity) {
        // Capacity goes 256, 512, 1024 and so on. The old array is freed only after the copy, so a
        // failed allocation loses no earlier report.
        uint32_t capacity = device->reportCapacity == 0 ? 256 : device->reportCapacity * 2;
        auto* grown = static_cast<SimReport*>(CoreAlloc(sizeof(SimReport) * capacity));
        if (grown == nullptr) {
            return; // the record misses a report; the device goes on
        }
        if (device->reportCount != 0) {
            std::memcpy(grown, device->reports, sizeof(SimReport) * device->reportCount);
        }
        CoreFree(device->reports);
        device->reports = grown;
        device->reportCapacity = capacity;
    }
    SimReport* r = &device->reports[device->reportCount++];
    std::memset(r, 0, sizeof(*r));
    r->direction = direction;
    r->length =
        static_cast<uint8_t>(length > uint32_t{REPORT_SIZE} ? uint32_t{REPORT_SIZE} : length);
    std::memcpy(r->bytes, bytes, r->length);
    // This is the frame of the last report the bus placed in this direction, so the bus must have
    // placed this one before the call.
    r->frame = SimBusFrame(device, direction);
}

// Leaves the recording flag and the traffic totals alone; the next recorded report allocates
// afresh.
void SimTrafficFree(SimDevice* device) {
    CoreFree(device->reports);
    device->reports = nullptr;
    device->reportCount = 0;
    device->reportCapacity = 0;
}

void SimDevice_setRecording(SimDevice* device, int32_t on) {
    if (device == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(device->lock);
    device->recording = on != 0;
}

uint32_t SimDevice_reportCount(SimDevice* device) {
    if (device == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(device->lock);
    return device->reportCount;
}

int SimDevice_report(SimDevice* device, uint32_t index, SimReport* out) {
    if (device == nullptr || out == nullptr) {
        return 0;
    }
    // The caller gets a copy made under the lock, because growing or clearing frees the array.
    std::lock_guard<std::mutex> guard(device->lock);
    if (index >= device->reportCount) {
        return 0;
    }
    *out = device->reports[index];
    return 1;
}

void SimDevice_clearReports(SimDevice* device) {
    if (device == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(device->lock);
    SimTrafficFree(device);
}
