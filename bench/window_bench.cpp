// The morvane window's own cost, measured beside a minimal Qt 6 dialog of the
// same size (window_minimal_dialog: the banner, two group boxes, four buttons
// with their icons, a progress bar) and beside `kvtool update`, on an X
// server of its own (Xvfb), in runs interleaved at random:
//
//   build/bench/window_bench
//
// - Start to first paint: from the program's start to the first drawing in
//   any of its windows, as the X server sees it (DAMAGE extension): the
//   window with a simulated device present and without one, and the minimal
//   dialog. Goal: the window with a device at most 1.2 times the dialog.
// - Idle: after it has settled (connected, its version check ended), how
//   often its threads wake in 3 seconds (context switches of all of them;
//   goal 0), its resident size, threads and shared libraries.
// - An update through the window (window_update_run: the window's own code;
//   the package chosen as a file, then a simulated device plugged in, then
//   the update button pressed) beside `kvtool update --package FILE --yes`
//   of the same package against a simulated device of the same kind: CPU
//   time from the press to the end (goal: at most 1.3 times kvtool's whole
//   run), peak resident size (at most kvtool's + 24 MiB), and what the
//   window still holds once the update has ended (its anonymous memory,
//   given back: at most 1 MiB more than before it).
//
// The programs are found beside this one in the build tree, or through the
// environment variables MORVANE, MINIMAL_DIALOG, UPDATE_RUN, KVSIM, KVTOOL.
// The version server is a closed port, so the version check fails at once.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_process.h"
#include "bench/bench_ratios.h"
#include "bench/large_update_recipe.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSettleMs = 2000; // after the first paint, before idling is measured
constexpr int kIdleMs = 3000;   // how long idling is watched

// ---- Processes -----------------------------------------------------------------

struct Folder {
    std::string path;
    std::string File(const std::string& name) const { return path + "/" + name; }
};

Folder g_folder;
std::string g_display;
std::string g_packageFile;
std::string g_deviceSocket;
pid_t g_xvfb = -1;
pid_t g_kvsim = -1;

void StopProgram(pid_t pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        WaitForProgram(pid);
    }
}

// Xvfb on a display of its own; "" when it does not start.
std::string StartXvfb() {
    int fds[2];
    if (pipe(fds) != 0) {
        return "";
    }
    const char* argv[] = {"Xvfb",        "-displayfd", "3",   "-screen",  "0",
                          "1024x768x24", "-nolisten",  "tcp", "-noreset", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&g_xvfb, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    char c = 0;
    while (rc == 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(fds[0]);
    if (rc != 0 || number.empty()) {
        g_xvfb = -1;
        return "";
    }
    return ":" + number;
}

bool StartDevice() {
    g_deviceSocket = g_folder.File("devices/dev.sock");
    const std::vector<std::string> args = {
        ProgramPath("KVSIM", KVSIM_PATH), "--socket", g_deviceSocket, "--flash-size",
        std::to_string(16 * 1024 * 1024), "--quiet",  "--preset",     "p502-l5"};
    g_kvsim = SpawnProgram(args, Environment(), "/dev/null", g_folder.File("kvsim.err").c_str());
    struct stat st;
    for (int i = 0; i < 1000 && stat(g_deviceSocket.c_str(), &st) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return stat(g_deviceSocket.c_str(), &st) == 0;
}

// The environment of a window: this bench's display, its own folders, the
// devices' folder (or an empty one) and a version server that is not there.
std::vector<std::string> WindowEnvironment(bool device) {
    std::vector<std::string> env = Environment();
    env = WithVariable(env, "DISPLAY", g_display);
    env = WithVariable(env, "QT_QPA_PLATFORM", "xcb");
    env = WithVariable(env, "XDG_RUNTIME_DIR", g_folder.File("run"));
    env = WithVariable(env, "TMPDIR", g_folder.File("tmp"));
    env = WithVariable(env, "KV_SIM_DIR", g_folder.File(device ? "devices" : "none"));
    env = WithVariable(env, "KV_VERSION_HOST", "127.0.0.1:9");
    env = WithVariable(env, "KV_HID_TIMEOUT_MS", "30000");
    return env;
}

// ---- The X server's view -------------------------------------------------------

// Watches the X server for the first drawing into any new window.
class PaintWatcher {
public:
    bool Open(const std::string& display) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection_)) {
            return false;
        }
        const xcb_query_extension_reply_t* damage =
            xcb_get_extension_data(connection_, &xcb_damage_id);
        if (damage == nullptr || !damage->present) {
            return false;
        }
        damageEvent_ = damage->first_event + XCB_DAMAGE_NOTIFY;
        free(xcb_damage_query_version_reply(connection_,
                                            xcb_damage_query_version(connection_, 1, 1), nullptr));
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
        return true;
    }
    ~PaintWatcher() {
        if (connection_ != nullptr) {
            xcb_disconnect(connection_);
        }
    }

    // Forgets what came before.
    void Drain() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            free(event);
        }
    }

    // Waits up to `timeoutMs` for the first drawing into a window made after
    // Drain: its time, or none.
    bool WaitForFirstPaint(Clock::time_point* when, int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        std::set<uint32_t> damages;
        bool painted = false;
        while (!painted && Clock::now() < deadline) {
            xcb_generic_event_t* event = xcb_poll_for_event(connection_);
            if (event == nullptr) {
                pollfd p{xcb_get_file_descriptor(connection_), POLLIN, 0};
                poll(&p, 1, 20);
                continue;
            }
            const uint8_t type = event->response_type & 0x7F;
            if (type == XCB_CREATE_NOTIFY) {
                auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
                // Every new top-level window is watched from its birth.
                const uint32_t damage = xcb_generate_id(connection_);
                xcb_damage_create(connection_, damage, created->window,
                                  XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                xcb_flush(connection_);
                damages.insert(damage);
            } else if (type == damageEvent_) {
                *when = Clock::now();
                painted = true;
            }
            free(event);
        }
        for (uint32_t damage : damages) {
            xcb_damage_destroy(connection_, damage);
        }
        xcb_flush(connection_);
        return painted;
    }

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    uint8_t damageEvent_ = 0;
};

PaintWatcher g_watcher;

// ---- What a running program uses ------------------------------------------------

long StatusValue(const std::string& file, const char* field) {
    std::ifstream status(file);
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
        }
    }
    return 0;
}

// Context switches of all the threads of `pid` so far, and how many threads.
long ContextSwitches(pid_t pid, int* threads) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    long total = 0;
    *threads = 0;
    DIR* dir = opendir(tasks.c_str());
    while (dir != nullptr) {
        dirent* entry = readdir(dir);
        if (entry == nullptr) {
            break;
        }
        if (entry->d_name[0] == '.') {
            continue;
        }
        const std::string status = tasks + "/" + entry->d_name + "/status";
        total += StatusValue(status, "voluntary_ctxt_switches:") +
                 StatusValue(status, "nonvoluntary_ctxt_switches:");
        ++*threads;
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return total;
}

int SharedLibraries(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> libraries;
    std::string line;
    while (std::getline(maps, line)) {
        const size_t at = line.find('/');
        if (at != std::string::npos && line.find(".so", at) != std::string::npos) {
            libraries.insert(line.substr(at));
        }
    }
    return static_cast<int>(libraries.size());
}

// ---- Benchmarks -----------------------------------------------------------------

enum Program { MINIMAL_DIALOG, WINDOW };

// Starts the program and waits for its first paint; its pid (-1 when it did
// not paint) and the time it took.
pid_t StartAndPaint(Program program, bool device, double* seconds) {
    std::vector<std::string> args;
    if (program == WINDOW) {
        args = {ProgramPath("MORVANE", MORVANE_PATH), "--lang", "zh"};
    } else {
        args = {ProgramPath("MINIMAL_DIALOG", MINIMAL_DIALOG_PATH)};
    }
    g_watcher.Drain();
    const auto start = Clock::now();
    pid_t pid = SpawnProgram(args, WindowEnvironment(device), "/dev/null",
                             g_folder.File("program.err").c_str());
    Clock::time_point painted;
    if (pid <= 0 || !g_watcher.WaitForFirstPaint(&painted, 30000)) {
        StopProgram(pid);
        return -1;
    }
    *seconds = std::chrono::duration<double>(painted - start).count();
    return pid;
}

void BM_FirstPaint(benchmark::State& state, Program program, bool device) {
    for (auto _ : state) {
        double seconds = 0;
        pid_t pid = StartAndPaint(program, device, &seconds);
        if (pid < 0) {
            state.SkipWithError("no first paint (see program.err)");
            break;
        }
        state.SetIterationTime(seconds);
        StopProgram(pid);
    }
}

void BM_Idle(benchmark::State& state, Program program) {
    for (auto _ : state) {
        double seconds = 0;
        pid_t pid = StartAndPaint(program, true, &seconds);
        if (pid < 0) {
            state.SkipWithError("no first paint (see program.err)");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
        int threads = 0;
        const long before = ContextSwitches(pid, &threads);
        std::this_thread::sleep_for(std::chrono::milliseconds(kIdleMs));
        const long after = ContextSwitches(pid, &threads);
        const std::string status = "/proc/" + std::to_string(pid) + "/status";
        state.counters["wakeups"] = static_cast<double>(after - before);
        state.counters["rss_MiB"] = static_cast<double>(StatusValue(status, "VmRSS:")) / 1024;
        state.counters["threads"] = threads;
        state.counters["libraries"] = SharedLibraries(pid);
        state.SetIterationTime(static_cast<double>(kIdleMs) / 1000);
        StopProgram(pid);
    }
}

void BM_UpdateThroughTheWindow(benchmark::State& state) {
    for (auto _ : state) {
        const std::string result = g_folder.File("update.result");
        const auto start = Clock::now();
        // A device of its own, which it starts once the file is chosen.
        std::filesystem::remove(g_folder.File("window_device/dev.sock"));
        ChildUsage run = SpawnAndWait(
            {ProgramPath("UPDATE_RUN", UPDATE_RUN_PATH), g_packageFile, result,
             ProgramPath("KVSIM", KVSIM_PATH)},
            WithVariable(WindowEnvironment(true), "KV_SIM_DIR", g_folder.File("window_device")),
            "/dev/null", g_folder.File("update.err").c_str());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        double cpu = 0;
        long peak = 0, before = 0, after = 0;
        char outcome[128] = "";
        std::FILE* f = std::fopen(result.c_str(), "r");
        const bool read = f != nullptr && std::fscanf(f, "%lf %ld %ld %ld %127[^\n]", &cpu, &peak,
                                                      &before, &after, outcome) == 5;
        if (f != nullptr) {
            std::fclose(f);
        }
        if (run.status != 0 || !read || std::strcmp(outcome, "ok") != 0) {
            state.SkipWithError(
                ("the update through the window: " + std::string(outcome) + " (see update.err)")
                    .c_str());
            break;
        }
        state.SetIterationTime(seconds);
        state.counters["cpu_s"] = cpu;
        state.counters["peak_MiB"] = static_cast<double>(peak) / 1024;
        state.counters["anon_MiB"] = static_cast<double>(before) / 1024;
        state.counters["held_MiB"] = static_cast<double>(after - before) / 1024;
    }
}

void BM_KvtoolUpdate(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = Clock::now();
        ChildUsage usage =
            MeasureProgram({ProgramPath("KVTOOL", KVTOOL_PATH), "update", "--device",
                            "sim:" + g_deviceSocket, "--yes", "--package", g_packageFile},
                           WithVariable(WindowEnvironment(true), "KV_SIM_DIR", ""), g_folder.path);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (usage.status != 0) {
            state.SkipWithError("kvtool update failed (see measure.err)");
            break;
        }
        state.SetIterationTime(seconds);
        state.counters["cpu_s"] = usage.cpu;
        state.counters["peak_MiB"] = static_cast<double>(usage.peakKiB) / 1024;
    }
}

BENCHMARK_CAPTURE(BM_FirstPaint, minimal_dialog, MINIMAL_DIALOG, true)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstPaint, window_with_device, WINDOW, true)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstPaint, window_without_device, WINDOW, false)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Idle, minimal_dialog, MINIMAL_DIALOG)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Idle, window_with_device, WINDOW)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
// The updates' CPU times vary most on a shared machine: more repetitions.
BENCHMARK(BM_UpdateThroughTheWindow)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(7)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KvtoolUpdate)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(7)
    ->Unit(benchmark::kMillisecond);

const char kPaintMinimal[] = "BM_FirstPaint/minimal_dialog/iterations:3/manual_time";
const char kPaintDevice[] = "BM_FirstPaint/window_with_device/iterations:3/manual_time";
const char kPaintNoDevice[] = "BM_FirstPaint/window_without_device/iterations:3/manual_time";
const char kIdleMinimal[] = "BM_Idle/minimal_dialog/iterations:1/repeats:3/manual_time";
const char kIdleWindow[] = "BM_Idle/window_with_device/iterations:1/repeats:3/manual_time";
const char kUpdateWindow[] = "BM_UpdateThroughTheWindow/iterations:1/repeats:7/manual_time";
const char kUpdateKvtool[] = "BM_KvtoolUpdate/iterations:1/repeats:7/manual_time";

const char* Met(bool met) { return met ? "met" : "NOT met"; }

void Summary(const BenchTimes& t) {
    t.PrintRatio("start to first paint with a device: window / minimal dialog", kPaintDevice,
                 kPaintMinimal, 1.2);
    t.PrintRatio("start to first paint without a device: window / minimal dialog", kPaintNoDevice,
                 kPaintMinimal);
    const double wakeups = t.MedianCounter(kIdleWindow, "wakeups");
    if (t.Median(kIdleWindow) > 0) {
        std::printf("idle wake-ups in %d s: window %.0f, minimal dialog %.0f (goal: window 0: "
                    "%s)\n",
                    kIdleMs / 1000, wakeups, t.MedianCounter(kIdleMinimal, "wakeups"),
                    Met(wakeups == 0));
        std::printf(
            "idle resident size: window %.1f MiB / minimal dialog %.1f MiB = %.3f; "
            "threads %.0f / %.0f; shared libraries %.0f / %.0f\n",
            t.MedianCounter(kIdleWindow, "rss_MiB"), t.MedianCounter(kIdleMinimal, "rss_MiB"),
            t.MedianCounter(kIdleWindow, "rss_MiB") / t.MedianCounter(kIdleMinimal, "rss_MiB"),
            t.MedianCounter(kIdleWindow, "threads"), t.MedianCounter(kIdleMinimal, "threads"),
            t.MedianCounter(kIdleWindow, "libraries"), t.MedianCounter(kIdleMinimal, "libraries"));
    }
    const double windowCpu = t.MedianCounter(kUpdateWindow, "cpu_s");
    const double kvtoolCpu = t.MedianCounter(kUpdateKvtool, "cpu_s");
    if (windowCpu > 0 && kvtoolCpu > 0) {
        const double ratio = windowCpu / kvtoolCpu;
        std::printf("update CPU: window %.3f s / kvtool update %.3f s = %.3f (goal <= 1.30: %s)\n",
                    windowCpu, kvtoolCpu, ratio, Met(ratio <= 1.3));
        const double windowPeak = t.MedianCounter(kUpdateWindow, "peak_MiB");
        const double kvtoolPeak = t.MedianCounter(kUpdateKvtool, "peak_MiB");
        std::printf("update peak resident size: window %.1f MiB = kvtool update %.1f MiB + %.1f "
                    "MiB (goal <= + 24 MiB: %s)\n",
                    windowPeak, kvtoolPeak, windowPeak - kvtoolPeak,
                    Met(windowPeak - kvtoolPeak <= 24));
        const double held = t.MedianCounter(kUpdateWindow, "held_MiB");
        std::printf("held once the update has ended: %.1f MiB of anonymous memory over the "
                    "%.1f MiB before it (goal <= 1 MiB: %s)\n",
                    held, t.MedianCounter(kUpdateWindow, "anon_MiB"), Met(held <= 1));
    }
}

bool MakeFolders() {
    const char* base = std::getenv("TMPDIR");
    g_folder.path = std::string(base != nullptr && *base ? base : "/tmp") + "/kvwindow-XXXXXX";
    if (mkdtemp(g_folder.path.data()) == nullptr) {
        return false;
    }
    for (const char* sub : {"run", "tmp", "devices", "none", "window_device"}) {
        if (mkdir(g_folder.File(sub).c_str(), 0700) != 0) {
            return false;
        }
    }
    std::string error;
    g_packageFile = g_folder.File("bench.dkv");
    if (!WritePackageFile(LargeUpdateRecipe(), g_packageFile.c_str(), &error)) {
        std::fprintf(stderr, "package file: %s\n", error.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], kMeasureSwitch) == 0) {
        return MeasureChild(argc, argv);
    }
    if (!MakeFolders()) {
        std::fprintf(stderr, "cannot make the bench's folders\n");
        return 1;
    }
    g_display = StartXvfb();
    int code = 1;
    if (g_display.empty() || !g_watcher.Open(g_display)) {
        std::fprintf(stderr, "no X server with the DAMAGE extension (Xvfb)\n");
    } else if (!StartDevice()) {
        std::fprintf(stderr, "kvsim did not come up\n");
    } else {
        code = RunBenchmarksWithRatios(argc, argv, Summary);
    }
    StopProgram(g_kvsim);
    StopProgram(g_xvfb);
    std::error_code ignored;
    std::filesystem::remove_all(g_folder.path, ignored);
    return code;
}
