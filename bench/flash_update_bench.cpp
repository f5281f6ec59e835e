// A whole flash update against a kvsim process: check and write (with its
// closing information read) of a package whose sections come near their
// largest sizes (boot 32 KiB, program 60 KiB, radar mute 800 KiB, voice
// 2 MiB, GPS 5.1 MiB, update tool 128 KiB, OLED 256 KiB), beside a raw loop
// that moves the same number of 65-byte datagrams over a SOCK_SEQPACKET
// socket pair with no protocol at all: one send per datagram
// (BM_RawSameBytes), and 16 datagrams per sendmmsg as the update's data
// phases send them (BM_RawSameBytesBatched).
//
//   build/bench/flash_update_bench
//
// After the table: the ratios of the medians of the update and the raw loops
// (goal at most 1.15 against one send per datagram), and the peak memory of
// the updater process alone: BM_KvtoolUpdate runs
// `kvtool update --package FILE --yes` with the same package, as a file,
// against a kvsim process of its own, and takes kvtool's own peak resident
// size from wait4 (goal at most the package file plus 16 MiB).
//
// Memory of this process: its peak resident size during the updates (its
// high-water mark is reset once the package is loaded); that of kvsim is
// printed when it is stopped. kvsim and kvtool are found next to this
// program's build tree or through the KVSIM and KVTOOL environment variables.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_process.h"
#include "bench/bench_ratios.h"
#include "bench/large_update_recipe.h"
#include "bench/self_status.h"
#include "common_z85/hid_link.h"
#include "common_z85/kv_flash_update.h"
#include "common_z85/kv_info.h"
#include "common_z85/program_lookup.h"
#include "core/log.h"
#include "package/package_writer.h"

namespace {

const uint32_t kFlashSize = 16 * 1024 * 1024;

UpdatePackage* MakePackage(const PackageRecipe& recipe) {
    std::vector<uint8_t> file;
    std::string error;
    if (!BuildPackageBytes(recipe, &file, &error)) {
        std::fprintf(stderr, "package: %s\n", error.c_str());
        return nullptr;
    }
    return LoadUpdatePackageFromMemory(file.data(), static_cast<uint32_t>(file.size()));
}

// Bytes of payload one update moves: every section, program and boot in
// whole pages, plus the settings pages, the descriptor page and the client
// page.
uint64_t PayloadBytes() {
    uint64_t total = 0;
    for (const LargeUpdateSection& s : kLargeUpdateSections) {
        total += (s.size + 255u) / 256u * 256u;
    }
    return total + (kLargeUpdateProgramSize + 255u) / 256u * 256u + 768 + 256 + 256;
}

// Resets the high-water mark of the resident size (Linux 4.0 and later).
bool ResetPeakRss() {
    int fd = open("/proc/self/clear_refs", O_WRONLY);
    if (fd < 0) {
        return false;
    }
    bool ok = write(fd, "5", 1) == 1;
    close(fd);
    return ok;
}

// kvsim in its own process, with the context connected to it when asked.
class Device {
public:
    bool Start(bool connect) {
        const char* base = std::getenv("TMPDIR");
        folder_ = std::string(base != nullptr && *base ? base : "/tmp") + "/kvbench-XXXXXX";
        if (mkdtemp(folder_.data()) == nullptr) {
            return false;
        }
        socket_ = folder_ + "/dev.sock";
        std::string program = ProgramPath("KVSIM", KVSIM_PATH);
        std::string size = std::to_string(kFlashSize);
        std::vector<std::string> args = {program, "--socket", socket_,    "--flash-size",
                                         size,    "--quiet",  "--preset", "p502-l5"};
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            std::fprintf(stderr, "cannot start %s\n", program.c_str());
            return false;
        }
        struct stat st;
        for (int i = 0; i < 1000 && stat(socket_.c_str(), &st) != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!connect) {
            return stat(socket_.c_str(), &st) == 0;
        }
        context_ = KV_Machine_create(nullptr, nullptr, nullptr, nullptr);
        return context_ != nullptr && KV_Machine_connect(context_, ("sim:" + socket_).c_str());
    }
    // Stops kvsim and gives its peak resident size in KiB.
    long Stop() {
        KV_Machine_release(context_);
        context_ = nullptr;
        long peak = -1;
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            struct rusage usage;
            if (wait4(pid_, &status, 0, &usage) == pid_) {
                peak = usage.ru_maxrss;
            }
            pid_ = -1;
        }
        rmdir(folder_.c_str());
        return peak;
    }
    MachineContext* context() { return context_; }
    const std::string& folder() const { return folder_; }
    const std::string& socket() const { return socket_; }

private:
    std::string folder_;
    std::string socket_;
    pid_t pid_ = -1;
    MachineContext* context_ = nullptr;
};

Device g_device;
UpdatePackage* g_package = nullptr;
// kvsim for kvtool, and the package as a file in its folder.
Device g_toolDevice;
std::string g_packageFile;
long g_packageFileBytes = 0;
long g_kvtoolPeakKiB = 0; // largest peak of all kvtool runs

void BM_FullUpdate(benchmark::State& state) {
    if (g_package == nullptr || g_device.context() == nullptr) {
        state.SkipWithError("no package or no kvsim");
        return;
    }
    long base = StatusKiB("VmRSS:");
    bool reset = ResetPeakRss();
    for (auto _ : state) {
        WritePlan plan;
        std::memset(&plan, 0, sizeof(plan));
        plan.writeBoot = plan.writeProgram = plan.writeVoice = 1;
        plan.writeRadarMute = plan.writeGps = plan.writeUpdateTool = 1;
        plan.resetSettings = plan.writeClientId = 1;
        // Check on the information last read (the connect's, then the write's
        // own read at its end), then write.
        if (KV_Machine_checkParamAndMainSetting(g_device.context(), &plan, g_package) != 0 ||
            KV_Machine_write(g_device.context(), &plan, g_package) != 0) {
            state.SkipWithError("update failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * PayloadBytes()));
    state.counters["payload_MiB"] = static_cast<double>(PayloadBytes()) / (1024 * 1024);
    state.counters["rss_base_MiB"] = static_cast<double>(base) / 1024;
    if (reset) {
        state.counters["rss_peak_MiB"] = static_cast<double>(StatusKiB("VmHWM:")) / 1024;
    }
}

// The raw loop: the same datagram count in the same direction, a peer thread
// in place of the device, one reply at the end.
void SendAll(int fd, uint64_t count) {
    uint8_t report[65];
    std::memset(report, 0xCC, sizeof(report));
    for (uint64_t i = 0; i < count; ++i) {
        if (send(fd, report, sizeof(report), MSG_NOSIGNAL) != 65) {
            return;
        }
    }
}

void ReceiveAll(int fd, uint64_t count) {
    uint8_t report[65];
    for (uint64_t i = 0; i < count; ++i) {
        if (recv(fd, report, sizeof(report), 0) <= 0) {
            return;
        }
    }
}

// The same datagrams handed to the kernel 16 at a time (sendmmsg), as the
// update's data phases send them; the peer still takes them one by one.
void SendAllBatched(int fd, uint64_t count) {
    constexpr unsigned kBatch = 16;
    uint8_t report[65];
    std::memset(report, 0xCC, sizeof(report));
    struct iovec piece = {report, sizeof(report)};
    struct mmsghdr messages[kBatch];
    std::memset(messages, 0, sizeof(messages));
    for (struct mmsghdr& m : messages) {
        m.msg_hdr.msg_iov = &piece;
        m.msg_hdr.msg_iovlen = 1;
    }
    for (uint64_t sent = 0; sent < count;) {
        unsigned n = count - sent < kBatch ? static_cast<unsigned>(count - sent) : kBatch;
        int done = sendmmsg(fd, messages, n, MSG_NOSIGNAL);
        if (done <= 0) {
            return;
        }
        sent += static_cast<uint64_t>(done);
    }
}

template <typename Send> void RawLoop(benchmark::State& state, Send send) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    const uint64_t reports = PayloadBytes() / 64;
    for (auto _ : state) {
        std::thread peer([&] {
            ReceiveAll(fds[1], reports);
            SendAll(fds[1], 1);
        });
        send(fds[0], reports);
        ReceiveAll(fds[0], 1);
        peer.join();
    }
    close(fds[0]);
    close(fds[1]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * PayloadBytes()));
    state.counters["reports"] = static_cast<double>(reports);
}

void BM_RawSameBytes(benchmark::State& state) { RawLoop(state, SendAll); }
void BM_RawSameBytesBatched(benchmark::State& state) { RawLoop(state, SendAllBatched); }

// Runs `kvtool update` with the package file against g_toolDevice: 0 or the
// exit status, and kvtool's own peak resident size in KiB.
int RunKvtoolUpdate(long* peakKiB) {
    const std::string& folder = g_toolDevice.folder();
    std::vector<std::string> env =
        WithVariable(WithVariable(Environment(), "TMPDIR", folder), "KV_HID_TIMEOUT_MS", "30000");
    ChildUsage usage =
        MeasureProgram({ProgramPath("KVTOOL", KVTOOL_PATH), "update", "--device",
                        "sim:" + g_toolDevice.socket(), "--yes", "--package", g_packageFile},
                       env, folder);
    *peakKiB = usage.peakKiB;
    return usage.status;
}

// The updater as a user runs it: one process, start to end.
void BM_KvtoolUpdate(benchmark::State& state) {
    if (g_packageFile.empty() || g_toolDevice.socket().empty()) {
        state.SkipWithError("no package file or no kvsim");
        return;
    }
    long peak = 0;
    for (auto _ : state) {
        long run = 0;
        int code = RunKvtoolUpdate(&run);
        if (code != 0) {
            std::string text = "kvtool update ended with " + std::to_string(code) + " (see " +
                               g_toolDevice.folder() + "/measure.err)";
            state.SkipWithError(text.c_str());
            return;
        }
        peak = std::max(peak, run);
    }
    g_kvtoolPeakKiB = std::max(g_kvtoolPeakKiB, peak);
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024;
    state.counters["package_MiB"] = static_cast<double>(g_packageFileBytes) / (1024 * 1024);
    state.counters["over_package_MiB"] =
        static_cast<double>(peak * 1024 - g_packageFileBytes) / (1024 * 1024);
}

void Summary(const BenchTimes& t) {
    t.PrintRatio("whole update / raw transport of the same datagrams, one send each",
                 "BM_FullUpdate/iterations:3/real_time", "BM_RawSameBytes/real_time", 1.15);
    t.PrintRatio("whole update / raw transport of the same datagrams, 16 a send",
                 "BM_FullUpdate/iterations:3/real_time", "BM_RawSameBytesBatched/real_time");
    if (g_kvtoolPeakKiB > 0) {
        double peak = static_cast<double>(g_kvtoolPeakKiB) / 1024;
        double package = static_cast<double>(g_packageFileBytes) / (1024 * 1024);
        std::printf("kvtool update peak resident size: %.1f MiB = package %.1f MiB + %.1f MiB "
                    "(goal <= package + 16 MiB: %s)\n",
                    peak, package, peak - package, peak - package <= 16 ? "met" : "NOT met");
    }
}

} // namespace

BENCHMARK(BM_FullUpdate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RawSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawSameBytesBatched)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KvtoolUpdate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], kMeasureSwitch) == 0) {
        return MeasureChild(argc, argv);
    }
    HidLink_setReadTimeoutMs(30000);
    LogSetSink(nullptr, nullptr); // one line per flash step would bury the table
    PackageRecipe recipe = LargeUpdateRecipe();
    g_package = MakePackage(recipe);
    if (!g_device.Start(true)) {
        std::fprintf(stderr, "kvsim did not come up\n");
    }
    if (g_toolDevice.Start(false)) {
        std::string error;
        std::string path = g_toolDevice.folder() + "/bench.dkv";
        if (WritePackageFile(recipe, path.c_str(), &error)) {
            g_packageFile = path;
            struct stat st;
            g_packageFileBytes = stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
        } else {
            std::fprintf(stderr, "package file: %s\n", error.c_str());
        }
    } else {
        std::fprintf(stderr, "the second kvsim did not come up\n");
    }
    int code = RunBenchmarksWithRatios(argc, argv, Summary);
    long kvsimPeak = g_device.Stop();
    std::string toolFolder = g_toolDevice.folder();
    g_toolDevice.Stop();
    if (!toolFolder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(toolFolder, ignored); // the package, kvtool's own files
    }
    FreeUpdatePackage(g_package);
    std::fprintf(stderr, "kvsim peak resident size: %.1f MiB\n",
                 static_cast<double>(kvsimPeak) / 1024);
    return code;
}
