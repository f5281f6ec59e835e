// The device watcher on Windows: one thread with a message-only window that
// is registered for the device-interface notifications of the five classes
// (USB device, volume, disk, HID, network adapter, in that order), and that
// also waits on a folder watch of the simulated devices' folder. A volume's
// arrival is a volume event here; no mount table is read (`mountTable` of the
// configuration plays no part).
//
// The folder of simulated devices is kept as a snapshot of its endpoints: on
// every change it is read again and what appeared and what went is reported,
// so that a missed or merged notification costs nothing.
// winsock2.h before windows.h, and dbt.h after it.
#include <winsock2.h>

#include <windows.h>

#include <dbt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "common_z85/device_enum.h"
#include "common_z85/device_events.h"
#include "common_z85/hid_link.h"
#include "core/alloc.h"
#include "core/folder_names.h"
#include "core/folder_watch.h"
#include "core/log.h"
#include "core/packet_socket.h"
#include "core/strings.h"
#include "core/wide_path.h"

namespace {

// Source name of the log lines: the log prints what follows the last backslash.
const char kLogSource[] = "..\\common_z85\\KV_Machine";

// The interface classes, registered in this order.
const GUID kClasses[] = {
    {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}}, // USB device
    {0x53F5630D, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}}, // volume
    {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}}, // disk
    {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}}, // HID
    {0xAD498944, 0x762F, 0x11D0, {0x8D, 0xCB, 0x00, 0xC0, 0x4F, 0xC3, 0x35, 0x8C}}, // network
};

const wchar_t kWindowClass[] = L"MorvaneDeviceWatcher";

} // namespace

struct DeviceWatcher {
    DeviceEventCallback callback;
    void* user;
    uint32_t sources;
    uint32_t wanted;
    HANDLE stop;     // set: the thread ends
    HANDLE started;  // set by the thread once it knows what runs
    HANDLE simReady; // the folder watch's socket has something to read
    FolderWatch* folders;
    HWND window;
    char simDir[DEVICE_EVENT_NAME_SIZE];
    FolderNames sims; // the endpoints' names, sorted
    std::thread thread;
};

namespace {

void Deliver(DeviceWatcher* w, int32_t kind, const char* classId, const char* name,
             const char* node) {
    DeviceEvent event;
    std::memset(&event, 0, sizeof(event));
    event.kind = kind;
    FormatBounded(event.classId, sizeof(event.classId), "%s", classId);
    event.deviceClass = ClassifyDeviceEvent(event.classId);
    FormatBounded(event.name, sizeof(event.name), "%s", name);
    FormatBounded(event.node, sizeof(event.node), "%s", node);
    w->callback(w->user, &event);
}

// --- simulated devices ------------------------------------------------------

int KeepEndpoint(void*, const char* folder, const char* name) {
    char path[DEVICE_EVENT_NAME_SIZE];
    int n = FormatBounded(path, sizeof(path), "%s/%s", folder, name);
    return n > 0 && n < static_cast<int>(sizeof(path)) && PacketSocket_isEndpoint(path);
}

// The endpoints of the folder; none when it cannot be read (the folder went:
// every device went with it).
void ReadSims(const char* dir, FolderNames* out) {
    if (ReadFolderNames(dir, KeepEndpoint, nullptr, out) != FOLDER_NAMES_OK) {
        *out = FolderNames{nullptr, 0};
    }
}

bool Holds(const FolderNames& list, const char* name) {
    return std::binary_search(list.names, list.names + list.count, name,
                              [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
}

void ReportSim(DeviceWatcher* w, int32_t kind, const char* name) {
    char path[DEVICE_EVENT_NAME_SIZE];
    FormatBounded(path, sizeof(path), "%s%s/%s", HID_LINK_SIM_PREFIX, w->simDir, name);
    Deliver(w, kind, "sim", path, path);
}

// Removals first, then arrivals, each in name order.
void SimsChanged(DeviceWatcher* w) {
    // The event is set again by the socket's next news once its read has
    // taken what is there now.
    WSAResetEvent(w->simReady);
    FolderWatch_read(
        w->folders, [](void*, int32_t, const char*) {}, nullptr);
    FolderNames fresh;
    ReadSims(w->simDir, &fresh);
    for (int32_t i = 0; i < w->sims.count; ++i) {
        if (!Holds(fresh, w->sims.names[i])) {
            ReportSim(w, DEVICE_EVENT_REMOVAL, w->sims.names[i]);
        }
    }
    for (int32_t i = 0; i < fresh.count; ++i) {
        if (!Holds(w->sims, fresh.names[i])) {
            ReportSim(w, DEVICE_EVENT_ARRIVAL, fresh.names[i]);
        }
    }
    FreeFolderNames(&w->sims);
    w->sims = fresh;
}

// --- device notifications ---------------------------------------------------

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_DEVICECHANGE ||
        (wParam != DBT_DEVICEARRIVAL && wParam != DBT_DEVICEREMOVECOMPLETE) || lParam == 0) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    auto* w = reinterpret_cast<DeviceWatcher*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    if (w == nullptr || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
        return TRUE;
    }
    const auto* item = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
    const GUID& g = item->dbcc_classguid;
    char classId[DEVICE_CLASS_ID_SIZE];
    std::snprintf(classId, sizeof classId, "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    const std::string name = WideToUtf8(item->dbcc_name);
    Deliver(w, wParam == DBT_DEVICEARRIVAL ? DEVICE_EVENT_ARRIVAL : DEVICE_EVENT_REMOVAL, classId,
            name.c_str(), name.c_str());
    return TRUE;
}

// Makes the window and registers the classes in order; 1 when all five are
// registered (a failure leaves the later classes without notifications).
int StartNotifications(DeviceWatcher* w) {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    RegisterClassExW(&windowClass); // a second watcher finds it registered
    w->window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (w->window == nullptr) {
        LogWrite(kLogSource, __LINE__, __func__, "no window for device notifications (error %lu)",
                 GetLastError());
        return 0;
    }
    SetWindowLongPtrW(w->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w));
    for (const GUID& guid : kClasses) {
        DEV_BROADCAST_DEVICEINTERFACE_W filter = {};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = guid;
        // Never undone: the registrations end with the window.
        if (RegisterDeviceNotificationW(w->window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE) ==
            nullptr) {
            LogWrite(kLogSource, __LINE__, __func__,
                     "device notifications cannot be registered (error %lu)", GetLastError());
            return 0;
        }
    }
    return 1;
}

constexpr DWORD kSimLookMs = 1000;

void Run(DeviceWatcher* w, int32_t notifications) {
    if (notifications && StartNotifications(w)) {
        w->sources |= DEVICE_SOURCE_UDEV;
    }
    SetEvent(w->started);
    for (;;) {
        HANDLE handles[2] = {w->stop, w->simReady};
        DWORD count = w->simReady != nullptr ? 2 : 1;
        // The folder of simulated devices is also looked at after a second
        // of quiet: a change the folder watch did not tell (Wine can lose
        // one that comes while the watch's next read is being set up) is
        // found then.
        DWORD rc = MsgWaitForMultipleObjects(count, handles, FALSE,
                                             count == 2 ? kSimLookMs : INFINITE, QS_ALLINPUT);
        if (rc == WAIT_OBJECT_0 || rc == WAIT_FAILED) {
            break;
        }
        if ((rc == WAIT_OBJECT_0 + 1 || rc == WAIT_TIMEOUT) && count == 2) {
            SimsChanged(w);
            continue;
        }
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
    }
    if (w->window != nullptr) {
        DestroyWindow(w->window);
        w->window = nullptr;
    }
}

int StartSims(DeviceWatcher* w, const char* dir) {
    FormatBounded(w->simDir, sizeof(w->simDir), "%s", dir);
    w->folders = FolderWatch_create();
    w->simReady = WSACreateEvent();
    if (w->folders == nullptr || w->simReady == WSA_INVALID_EVENT ||
        FolderWatch_add(w->folders, dir, FOLDER_WATCH_ENTRIES) < 0 ||
        WSAEventSelect(static_cast<SOCKET>(FolderWatch_fd(w->folders)), w->simReady, FD_READ) !=
            0) {
        LogWrite(kLogSource, __LINE__, __func__, "cannot watch the simulated devices in %s: %s",
                 dir, std::strerror(errno));
        return 0;
    }
    ReadSims(w->simDir, &w->sims);
    return 1;
}

void Destroy(DeviceWatcher* w) {
    FolderWatch_destroy(w->folders);
    FreeFolderNames(&w->sims);
    if (w->simReady != nullptr && w->simReady != WSA_INVALID_EVENT) {
        WSACloseEvent(w->simReady);
    }
    for (HANDLE h : {w->stop, w->started}) {
        if (h != nullptr) {
            CloseHandle(h);
        }
    }
    w->~DeviceWatcher();
    CoreFree(w);
}

} // namespace

void DeviceWatcher_defaultConfig(DeviceWatcherConfig* config) {
    if (config != nullptr) {
        config->udev = 1;
        config->udevControl = nullptr;
        config->mountTable = nullptr;
        config->simDir = nullptr;
    }
}

int RegisterDeviceEvents(const DeviceWatcherConfig* config, DeviceEventCallback callback,
                         void* user, DeviceWatcher** watcher) {
    if (watcher != nullptr) {
        *watcher = nullptr;
    }
    DeviceWatcherConfig defaults;
    DeviceWatcher_defaultConfig(&defaults);
    if (config == nullptr) {
        config = &defaults;
    }
    if (callback == nullptr || watcher == nullptr) {
        return 0;
    }
    void* block = CoreAlloc(sizeof(DeviceWatcher));
    if (block == nullptr) {
        return 0;
    }
    DeviceWatcher* w = new (block) DeviceWatcher{};
    w->callback = callback;
    w->user = user;
    w->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    w->started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (w->stop == nullptr || w->started == nullptr) {
        Destroy(w);
        return 0;
    }
    const char* simDir = config->simDir != nullptr ? config->simDir : std::getenv(KV_SIM_DIR_ENV);
    if (simDir != nullptr && *simDir != '\0') {
        w->wanted |= DEVICE_SOURCE_SIM;
        if (StartSims(w, simDir)) {
            w->sources |= DEVICE_SOURCE_SIM;
        } else {
            FolderWatch_destroy(w->folders);
            w->folders = nullptr;
            if (w->simReady != WSA_INVALID_EVENT) {
                WSACloseEvent(w->simReady);
            }
            w->simReady = nullptr;
        }
    }
    if (config->udev != 0) {
        w->wanted |= DEVICE_SOURCE_UDEV;
    }
    if (w->wanted == 0) {
        Destroy(w);
        return 1;
    }
    try {
        w->thread = std::thread(Run, w, config->udev != 0 ? 1 : 0);
    } catch (const std::system_error&) {
        LogWrite(kLogSource, __LINE__, __func__, "the device watcher thread cannot start");
        Destroy(w);
        return 0;
    }
    WaitForSingleObject(w->started, INFINITE);
    if (w->sources == 0) {
        DeviceWatcher_stop(w);
        return 0;
    }
    *watcher = w;
    return w->wanted == w->sources;
}

uint32_t DeviceWatcher_sources(const DeviceWatcher* watcher) {
    return watcher != nullptr ? watcher->sources : 0;
}

void DeviceWatcher_stop(DeviceWatcher* watcher) {
    if (watcher == nullptr) {
        return;
    }
    SetEvent(watcher->stop);
    if (watcher->thread.joinable()) {
        watcher->thread.join();
    }
    Destroy(watcher);
}
