// kvtool devices / kvtool watch: the devices present, and their arrivals and
// removals as they happen.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>
#include <pthread.h>

#include "common_z85/device_enum.h"
#include "common_z85/device_events.h"
#include "common_z85/device_lock.h"
#include "common_z85/device_match.h"
#include "common_z85/hid_link.h"
#include "common_z85/report_channel.h"
#include "core/log.h"
#include "session/update_session.h"
#include "tools/kvtool/commands.h"
#include "tools/kvtool/device_open.h"
#include "tools/kvtool/ui_loop.h"

namespace {

using nlohmann::json;

struct DeviceState {
    std::string path;
    const char* backend;
    int32_t access; // DEVICE_ACCESS_*
    bool opened;
    int32_t lock;         // DEVICE_LOCK_* of the question; only DEVICE_LOCK_OK asks
    uint32_t bootVersion; // 0: no answer
};

// Opens the device and asks for its boot version: the one question every
// device answers without changing anything. The device has one command state
// for every program that talks to it, so it is asked only under its lock: a
// question in the middle of another program's update would be taken as part
// of that update.
DeviceState Probe(const DeviceListEntry& entry) {
    DeviceState state{entry.path,         entry.backend == DEVICE_BACKEND_SIM ? "sim" : "hidapi",
                      DEVICE_ACCESS_OK,   false,
                      DEVICE_LOCK_FAILED, 0};
    ReportChannel channel{};
    channel.link = HidLink_open(entry.path);
    if (channel.link == nullptr) {
        state.access = KV_Machine_deviceAccess(entry.path);
        return state;
    }
    state.opened = true;
    int32_t lockFd = -1;
    state.lock = DeviceLock_acquire(entry.path, &lockFd);
    if (state.lock == DEVICE_LOCK_OK) {
        state.bootVersion = KV_Machine_getBootVersion(&channel);
    }
    DeviceLock_release(&lockFd);
    HidLink_close(channel.link);
    return state;
}

std::string StateText(const DeviceState& s) {
    if (s.opened && s.lock == DEVICE_LOCK_BUSY) {
        return "busy: another program is using it";
    }
    if (s.opened && s.lock != DEVICE_LOCK_OK) {
        return std::string("opened, but not asked: ") + KV_Machine_lockResultText(s.lock);
    }
    if (s.opened) {
        return s.bootVersion != 0 ? "answers (boot version " + std::to_string(s.bootVersion) + ")"
                                  : "opened, but no answer";
    }
    if (s.access == DEVICE_ACCESS_DENIED) {
        return std::string("no access: install the udev rule ") + KV_UDEV_RULE_NAME +
               " (see README, \"Access without root\") and plug the device in again";
    }
    return "cannot be opened";
}

// "ok" once opened, "denied" without the rights, "failed" for anything else.
const char* AccessName(const DeviceState& s) {
    if (s.opened) {
        return "ok";
    }
    return s.access == DEVICE_ACCESS_DENIED ? "denied" : "failed";
}

void Devices(bool asJson, uint32_t timeoutMs) {
    LogSetSink(nullptr, nullptr);
    HidLink_setReadTimeoutMs(timeoutMs);
    DeviceList list;
    if (!KV_Machine_listDevices(nullptr, &list)) {
        DeviceCommandFail("devices", KVTOOL_FAILED, "out of memory");
    }
    json out = json::array();
    int32_t count = list.count;
    for (int32_t i = 0; i < count; ++i) {
        DeviceState s = Probe(list.entries[i]);
        if (asJson) {
            out.push_back({{"path", s.path},
                           {"backend", s.backend},
                           {"opened", s.opened},
                           {"answers", s.bootVersion != 0},
                           {"busy", s.lock == DEVICE_LOCK_BUSY},
                           {"bootVersion", s.bootVersion},
                           {"access", AccessName(s)}});
        } else {
            std::printf("%-40s %-7s %s\n", s.path.c_str(), s.backend, StateText(s).c_str());
        }
    }
    KV_Machine_freeDeviceList(&list);
    if (asJson) {
        std::printf("%s\n", out.dump(2).c_str());
    } else if (count == 0) {
        std::printf("no device found (USB %04x:%04x through hidraw; simulated devices in "
                    "$KV_SIM_DIR)\n",
                    KV_DEVICE_VID, KV_DEVICE_PID);
    }
}

void PrintEvent(const DeviceEvent* e) {
    const char* kind = e->kind == DEVICE_EVENT_ARRIVAL ? "arrival" : "removal";
    bool ours = e->deviceClass == DEVICE_CLASS_HID && HidMatchesDevice(e->name);
    std::printf("%s class %d (%s) %s %s", kind, e->deviceClass, DeviceClass_name(e->deviceClass),
                e->classId, e->name);
    if (e->node[0] != '\0' && std::string(e->node) != e->name) {
        std::printf(" [%s]", e->node);
    }
    std::printf("%s\n", ours ? " device" : "");
    std::fflush(stdout);
}

int StderrLogSink(void*, const char*, int, const char*, int, int, const char* text) {
    return std::fprintf(stderr, "kvtool watch: %s\n", text);
}

std::atomic<int> g_stop{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnStop(int) {
    g_stop.store(1);
    UiLoop::Wake();
}

// The session's watcher, its events printed on the main thread (the session's
// user-interface thread) as they come; the device itself is not touched.
void Watch() {
    struct sigaction action = {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // The watcher says on the log which source it could not have.
    LogSetSink(StderrLogSink, nullptr);
    SessionOptions options;
    options.acceptEveryClient = 1;
    options.checkVersionOnConnect = 0;
    options.followDevices = 0;
    options.eventTap = [](const DeviceEvent& e) { PrintEvent(&e); };
    CommandSession run(options);
    {
        // The watcher's thread starts with the stop signals blocked, so they
        // reach this thread's wait.
        sigset_t stopSignals, old;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stopSignals, &old);
        run.session.Start();
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    uint32_t sources = run.session.WatchSources();
    if (sources == 0) {
        DeviceCommandFail("watch", KVTOOL_FAILED, "nothing can be watched");
    }
    std::string what;
    if ((sources & DEVICE_SOURCE_UDEV) != 0) {
        what += " udev (hidraw, block);";
    }
    if ((sources & DEVICE_SOURCE_MOUNTS) != 0) {
        what += " mounts;";
    }
    if ((sources & DEVICE_SOURCE_SIM) != 0) {
        what += std::string(" simulated devices in ") + std::getenv(KV_SIM_DIR_ENV) + ";";
    }
    what.pop_back();
    std::printf("watching:%s (Ctrl-C ends)\n", what.c_str());
    std::fflush(stdout);
    run.loop.RunUntil([] { return g_stop.load() != 0; });
    run.session.Close();
    LogSetSink(nullptr, nullptr);
}

} // namespace

void AddDevicesCommands(CLI::App& app) {
    auto* devices = app.add_subcommand(
        "devices", "list the devices present (USB 0416:b500 through hidraw, then simulated "
                   "devices in $KV_SIM_DIR) and whether each answers");
    static bool asJson = false;
    static uint32_t timeoutMs = 2000;
    devices->add_flag("--json", asJson, "print JSON instead of text");
    devices->add_option("--timeout", timeoutMs, "how long to wait for each answer, in ms")
        ->capture_default_str()
        ->check(CLI::Range(1u, 600000u));
    devices->callback([] { Devices(asJson, timeoutMs); });

    auto* watch = app.add_subcommand(
        "watch", "print device arrivals and removals as they happen, until Ctrl-C or SIGTERM");
    watch->callback([] { Watch(); });
}
