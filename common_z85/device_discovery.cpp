/*
 * Keeps one machine context in step with a device that comes and goes. Start-up and HID arrivals
 * lead to KV_Machine_scanDevices, at once or through a delayed task, while a matching HID removal
 * closes the link. Scan and close both change the context under the record's mutex, then store
 * lastFind and call the refresh with the mutex released. KV_Machine_initDiscovery has to run
 * before the rest.
 */
#include "common_z85/device_discovery.h"

#include "common_z85/device_enum.h"
#include "common_z85/device_match.h"
#include "common_z85/hid_link.h"
#include "core/log.h"
#include "core/task_service.h"

namespace {

// Source name of the log lines: the log prints what follows the last backslash.
const char kLogSource[] = "..\\common_z85\\KV_Machine";

void Refresh(DeviceDiscovery* d) {
    if (d->refresh != nullptr) {
        d->refresh(d->user);
    }
}

void Connecting(DeviceDiscovery* d) {
    if (d->connecting != nullptr) {
        d->connecting(d->user);
    }
}

// Runs as the scheduled task. With a delayedScan hook set, the scan is left entirely to the owner;
// without one it runs here, refresh callback included.
void DelayedScan(void* argument) {
    auto* d = static_cast<DeviceDiscovery*>(argument);
    if (d->delayedScan != nullptr) {
        d->delayedScan(d->user);
        return;
    }
    KV_Machine_scanDevices(d);
}

void CloseLink(DeviceDiscovery* d) {
    std::lock_guard<std::mutex> guard(d->lock);
    MachineContext* context = d->context;
    if (KV_Machine_isConnected(context)) {
        HidLink_close(context->channel->link);
        context->channel->link = nullptr;
    }
}

} // namespace

void KV_Machine_initDiscovery(DeviceDiscovery* discovery, MachineContext* context,
                              const StorageProbePaths* storage, void (*refresh)(void*),
                              void (*connecting)(void*), void* user) {
    if (discovery == nullptr) {
        return;
    }
    discovery->context = context;
    // Only the pointers in the paths record are copied, so what they point to must stay valid as
    // long as the discovery record is used.
    discovery->storage =
        storage != nullptr ? *storage : StorageProbePaths{nullptr, nullptr, nullptr};
    discovery->refresh = refresh;
    discovery->connecting = connecting;
    // Clears any hook, so an owner that wants one sets it after this call and before
    // KV_Machine_startDiscovery.
    discovery->delayedScan = nullptr;
    discovery->user = user;
    discovery->lastFind.store(KV_FIND_NONE);
}

int32_t KV_Machine_scanDevices(DeviceDiscovery* discovery) {
    if (discovery == nullptr) {
        return KV_FIND_NONE;
    }
    int32_t result;
    {
        // The inner block frees the mutex before the refresh. A callback that scans again would
        // otherwise lock a non-recursive std::mutex twice on one thread.
        std::lock_guard<std::mutex> guard(discovery->lock);
        result = KV_Machine_findDevice(discovery->context);
    }
    discovery->lastFind.store(result);
    Refresh(discovery);
    return result;
}

int KV_Machine_startDiscovery(DeviceDiscovery* discovery) {
    if (discovery == nullptr) {
        return 0;
    }
    if (KV_Machine_probeStorageDevice(&discovery->storage)) {
        Connecting(discovery);
        if (ScheduleCall(DelayedScan, KV_STORAGE_CONNECT_DELAY_MS, discovery) != nullptr) {
            return 1;
        }
        LogWrite(kLogSource, __LINE__, __func__, "the delayed device scan cannot be scheduled");
    }
    KV_Machine_scanDevices(discovery);
    return 0;
}

void KV_Machine_handleDeviceEvent(DeviceDiscovery* discovery, const DeviceEvent* event) {
    if (discovery == nullptr || event == nullptr) {
        return;
    }
    if (event->kind == DEVICE_EVENT_ARRIVAL) {
        if (event->deviceClass == DEVICE_CLASS_HID && HidMatchesDevice(event->name)) {
            KV_Machine_scanDevices(discovery);
        } else if (event->deviceClass == DEVICE_CLASS_VOLUME &&
                   KV_Machine_probeStorageDevice(&discovery->storage)) {
            Connecting(discovery);
        }
    } else if (event->kind == DEVICE_EVENT_REMOVAL && event->deviceClass == DEVICE_CLASS_HID &&
               HidMatchesDevice(event->name)) {
        CloseLink(discovery);
        discovery->lastFind.store(KV_FIND_NONE);
        Refresh(discovery);
    }
}
