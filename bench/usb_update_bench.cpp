// Updates at the pace of a real device: simulated devices with USB timing
// (one 64-byte report per 1 ms frame each way, an answer no earlier than the
// frame after its request), on threads of this program, updated by kvtool
// as a user runs it, one process from start to end.
//
//   build/bench/usb_update_bench              (about 5 minutes)
//
// BM_UsbDemoUpdate: `kvtool update --package demo.dkv --provinces
// 北京,上海,广东 --yes` on one 2 MiB device (preset p502-l5): the demo's
// update (`kvtool pkg demo`, unpacked). Its time is held against the
// physical limit of the traffic it caused, as the device counted it: every
// command and data report on the bus at 64 bytes per 1 ms frame (64,000 B/s)
// plus a 1 ms round trip for every command's reply. Goal: at most 1.1 times
// the limit.
//
// BM_UsbUpdateAll/N: `kvtool update --all` with the same package on N = 1, 2,
// 4 and 8 such devices at once. Goal: N = 8 takes at most 1.3 times as long
// as N = 1 (the work is waiting on the bus, not the processor). kvtool's own
// peak resident size for each N is printed too.
//
// Every benchmark is repeated 3 times by default (--benchmark_repetitions=N
// changes it). kvtool is found next to this program's build tree or through
// the KVTOOL environment variable.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_process.h"
#include "bench/bench_ratios.h"
#include "core/byte_stream.h"
#include "package/archive_extract.h"
#include "sim/sim_device.h"

namespace {

const uint32_t kFlashSize = 2 * 1024 * 1024;
const char kProvinces[] = "北京,上海,广东";
const int kMaxDevices = 8;

// What the benchmarks share: a folder of their own, the demo package, kvtool.
struct Setup {
    std::string folder;
    std::string package;
    std::string kvtool;
};
Setup g_setup;

// The physical limit of one demo update and kvtool's peak per device count.
double g_limitSeconds = 0;
SimTrafficCounts g_demoTraffic{};
std::map<int, long> g_peakKiB;

// Bus time for the traffic of `counts`: the reports that carry a command or
// data at one per 1 ms frame, and one 1 ms round trip per command (its reply
// frame).
double LimitSeconds(const SimTrafficCounts& counts) {
    const double wireBytes =
        static_cast<double>(counts.fromHost + counts.toHost - counts.replies) * 64.0;
    return wireBytes / 64000.0 + static_cast<double>(counts.commands) * 0.001;
}

bool Prepare() {
    const char* base = std::getenv("TMPDIR");
    g_setup.folder = std::string(base != nullptr && *base ? base : "/tmp") + "/kvusb-XXXXXX";
    if (mkdtemp(g_setup.folder.data()) == nullptr) {
        return false;
    }
    g_setup.kvtool = ProgramPath("KVTOOL", KVTOOL_PATH);
    const std::string site = g_setup.folder + "/site";
    mkdir(site.c_str(), 0700);
    if (SpawnAndWait({g_setup.kvtool, "pkg", "demo", site}, Environment(), "/dev/null", "/dev/null")
            .status != 0) {
        std::fprintf(stderr, "kvtool pkg demo failed\n");
        return false;
    }
    g_setup.package = g_setup.folder + "/demo.dkv";
    ByteStream* out = NewFileStream(g_setup.package.c_str(), STREAM_WRITE);
    int extracted = out != nullptr &&
                    ExtractPackageFromArchive((site + "/UserFiles/File/corvella-demo.zip").c_str(),
                                              out, nullptr);
    ReleaseStream(out);
    if (!extracted) {
        std::fprintf(stderr, "the demo package could not be unpacked\n");
    }
    return extracted != 0;
}

// N simulated devices at USB timing in a folder of their own.
class Rack {
public:
    bool Start(int count, const std::string& folder) {
        folder_ = folder;
        std::filesystem::create_directories(folder);
        for (int i = 0; i < count; ++i) {
            std::string socket = folder + "/dev" + std::to_string(i) + ".sock";
            SimConfig config;
            SimDevice_defaultConfig(&config);
            config.socketPath = socket.c_str();
            config.flashSize = kFlashSize;
            config.preset = "p502-l5";
            config.usbTiming.enabled = 1;
            int32_t error = 0;
            SimDevice* sim = SimDevice_start(&config, &error);
            if (sim == nullptr) {
                std::fprintf(stderr, "%s: %s\n", socket.c_str(), SimDevice_errorText(error));
                return false;
            }
            sims_.push_back(sim);
        }
        return true;
    }
    SimTrafficCounts Counts() const {
        SimTrafficCounts total{};
        for (SimDevice* sim : sims_) {
            SimTrafficCounts c;
            SimDevice_trafficCounts(sim, &c);
            total.fromHost += c.fromHost;
            total.toHost += c.toHost;
            total.commands += c.commands;
            total.replies += c.replies;
        }
        return total;
    }
    void Stop() {
        for (SimDevice* sim : sims_) {
            SimDevice_stop(sim);
        }
        sims_.clear();
    }
    ~Rack() { Stop(); }

private:
    std::string folder_;
    std::vector<SimDevice*> sims_;
};

// kvtool with `args` against the devices in `devices`: its exit status,
// wall time and peak resident size.
int RunKvtool(std::vector<std::string> args, const std::string& devices, double* seconds,
              long* peakKiB) {
    args.insert(args.begin(), g_setup.kvtool);
    std::vector<std::string> env = {"TMPDIR=" + g_setup.folder, "KV_SIM_DIR=" + devices,
                                    "KV_HID_TIMEOUT_MS=30000"};
    for (const std::string& e : Environment()) {
        if (e.rfind("TMPDIR=", 0) != 0 && e.rfind("KV_SIM_DIR=", 0) != 0 &&
            e.rfind("KV_HID_TIMEOUT_MS=", 0) != 0) {
            env.push_back(e);
        }
    }
    const auto start = std::chrono::steady_clock::now();
    const ChildUsage usage = MeasureProgram(args, env, g_setup.folder);
    *peakKiB = usage.peakKiB;
    const int code = usage.status;
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return code;
}

void BM_UsbDemoUpdate(benchmark::State& state) {
    if (g_setup.package.empty()) {
        state.SkipWithError("no demo package");
        return;
    }
    const std::string devices = g_setup.folder + "/one";
    for (auto _ : state) {
        Rack rack;
        if (!rack.Start(1, devices)) {
            state.SkipWithError("no simulated device");
            return;
        }
        double seconds = 0;
        long peak = 0;
        int code = RunKvtool({"update", "--device", "sim:" + devices + "/dev0.sock", "--package",
                              g_setup.package, "--provinces", kProvinces, "--yes"},
                             devices, &seconds, &peak);
        g_demoTraffic = rack.Counts();
        if (code != 0) {
            state.SkipWithError(("kvtool update ended with " + std::to_string(code) + " (see " +
                                 g_setup.folder + "/measure.err)")
                                    .c_str());
            return;
        }
        state.SetIterationTime(seconds);
    }
    g_limitSeconds = LimitSeconds(g_demoTraffic);
    state.counters["limit_s"] = g_limitSeconds;
    state.counters["wire_KiB"] =
        static_cast<double>(g_demoTraffic.fromHost + g_demoTraffic.toHost - g_demoTraffic.replies) *
        64.0 / 1024.0;
    state.counters["round_trips"] = static_cast<double>(g_demoTraffic.commands);
}

void BM_UsbUpdateAll(benchmark::State& state) {
    if (g_setup.package.empty()) {
        state.SkipWithError("no demo package");
        return;
    }
    const int count = static_cast<int>(state.range(0));
    const std::string devices = g_setup.folder + "/all" + std::to_string(count);
    long peak = 0;
    for (auto _ : state) {
        Rack rack;
        if (!rack.Start(count, devices)) {
            state.SkipWithError("no simulated devices");
            return;
        }
        double seconds = 0;
        long run = 0;
        int code = RunKvtool(
            {"update", "--all", "--package", g_setup.package, "--provinces", kProvinces, "--yes"},
            devices, &seconds, &run);
        if (code != 0) {
            state.SkipWithError(("kvtool update --all ended with " + std::to_string(code) +
                                 " (see " + g_setup.folder + "/measure.err)")
                                    .c_str());
            return;
        }
        state.SetIterationTime(seconds);
        peak = std::max(peak, run);
    }
    g_peakKiB[count] = std::max(g_peakKiB[count], peak);
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024;
}

void Summary(const BenchTimes& t) {
    const double update = t.Median("BM_UsbDemoUpdate/manual_time");
    if (update > 0 && g_limitSeconds > 0) {
        const double ratio = update / g_limitSeconds;
        std::printf("demo update at USB timing / physical limit (%.1f KiB of command and data "
                    "reports at 64,000 B/s + %llu round trips at 1 ms): %.3f s / %.3f s = %.3f "
                    "(goal <= 1.10: %s)\n",
                    static_cast<double>(g_demoTraffic.fromHost + g_demoTraffic.toHost -
                                        g_demoTraffic.replies) *
                        64.0 / 1024.0,
                    static_cast<unsigned long long>(g_demoTraffic.commands), update, g_limitSeconds,
                    ratio, ratio <= 1.10 ? "met" : "NOT met");
    }
    for (int count = 2; count <= kMaxDevices; count *= 2) {
        const std::string what = std::to_string(count) + " devices / 1 device, kvtool update --all";
        t.PrintRatio(what.c_str(), "BM_UsbUpdateAll/" + std::to_string(count) + "/manual_time",
                     "BM_UsbUpdateAll/1/manual_time", count == kMaxDevices ? 1.3 : 0);
    }
    if (!g_peakKiB.empty()) {
        std::printf("kvtool update --all peak resident size:");
        for (const auto& [count, peak] : g_peakKiB) {
            std::printf("  %d: %.1f MiB", count, static_cast<double>(peak) / 1024);
        }
        std::printf("\n");
    }
}

} // namespace

BENCHMARK(BM_UsbDemoUpdate)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_UsbUpdateAll)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(kMaxDevices)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], kMeasureSwitch) == 0) {
        return MeasureChild(argc, argv);
    }
    if (!Prepare()) {
        std::fprintf(stderr, "the demo package is missing: the benchmarks are skipped\n");
    }
    // Each run takes about 22 seconds: 3 repetitions unless the command line says otherwise.
    std::string repetitions = "--benchmark_repetitions=3";
    std::vector<char*> args = {argv[0], repetitions.data()};
    for (int i = 1; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    int code = RunBenchmarksWithRatios(static_cast<int>(args.size()), args.data(), Summary);
    if (!g_setup.folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(g_setup.folder, ignored);
    }
    return code;
}
