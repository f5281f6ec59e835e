// Following the device as it comes and goes: the start-up scan and the
// handling of one arrival or removal event, without any user interface. The
// window keeps one DeviceDiscovery for its life, moves every watcher event to
// its user-interface thread and hands it to KV_Machine_handleDeviceEvent; it
// shows what changed from its refresh callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "common_z85/device_events.h"
#include "common_z85/machine_context.h"
#include "common_z85/storage_probe.h"

// Delay between asking a storage-mode device to switch at start-up and the
// scan for its HID interface.
inline constexpr uint32_t KV_STORAGE_CONNECT_DELAY_MS = 2000;

struct DeviceDiscovery {
    MachineContext* context;   // the device context (the caller's)
    StorageProbePaths storage; // where the storage probe looks (null fields: defaults)
    // The display refresh, after every scan and every removal of the device.
    void (*refresh)(void* user);
    // A storage-mode device was asked to switch: show the connecting text.
    void (*connecting)(void* user);
    // When set, the delayed start-up scan calls this on the task service's
    // pool thread instead of scanning there: the owner moves the scan to its
    // own thread (KV_Machine_scanDevices). Null after KV_Machine_initDiscovery.
    void (*delayedScan)(void* user);
    void* user;
    // KV_FIND_* of the last scan (KV_FIND_NO_ACCESS: show the rule's hint).
    std::atomic<int32_t> lastFind;
    // Serialises this module's connects and closes: the delayed scan runs on
    // a task-service thread while events arrive on the window's thread.
    std::mutex lock;
};

// Sets the fields (lastFind KV_FIND_NONE); `storage` may be null. The record
// must outlive every scan it starts (TaskServiceStop waits for a delayed one).
void KV_Machine_initDiscovery(DeviceDiscovery* discovery, MachineContext* context,
                              const StorageProbePaths* storage, void (*refresh)(void*),
                              void (*connecting)(void*), void* user);

// The scan: KV_Machine_findDevice on the context (lastFind := its result),
// then the refresh. Returns the KV_FIND_* result.
int32_t KV_Machine_scanDevices(DeviceDiscovery* discovery);

// The start-up rule: when the storage probe asks a device to switch, the
// connecting callback runs and the scan is scheduled KV_STORAGE_CONNECT_DELAY_MS
// later through the task service (it then runs on a pool thread); otherwise
// the scan runs at once. 1 when the scan was scheduled, 0 when it ran (also
// when scheduling failed: then it runs at once rather than never).
int KV_Machine_startDiscovery(DeviceDiscovery* discovery);

// One event:
//   - arrival of class 4 (HID) whose name HidMatchesDevice accepts: the scan;
//   - arrival of class 2 (volume): the storage probe, and the connecting
//     callback when it asked a device to switch (its HID arrival follows);
//   - removal of class 4 with a matching name: the context's link is closed
//     and cleared when it has one, then the refresh;
//   - anything else: nothing.
void KV_Machine_handleDeviceEvent(DeviceDiscovery* discovery, const DeviceEvent* event);
