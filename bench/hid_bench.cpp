// Throughput of the device link: 4 MiB region writes and reads through the
// "sim:" socket to a simulated device on a thread of this process, beside a
// raw loop that moves the same number of 65-byte datagrams over a
// SOCK_SEQPACKET socket pair with no protocol at all.
//
// A region of 4 MiB is one command, 65536 data reports and one reply. The
// ratios of each direction to its raw loop are printed at the end.
//
//   build/bench/hid_bench
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_ratios.h"
#include "common_z85/hid_link.h"
#include "common_z85/kv_region.h"
#include "common_z85/machine_context.h"
#include "sim/sim_device.h"

namespace {

const uint32_t kRegion = 4 * 1024 * 1024;
const uint32_t kDataReports = kRegion / REPORT_PAYLOAD;

std::vector<uint8_t> RandomBytes(size_t n) {
    std::mt19937 rng(42);
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        b = static_cast<uint8_t>(rng());
    }
    return v;
}

// A simulated device in a fresh folder and a context linked to it.
class LinkedDevice {
public:
    LinkedDevice() {
        const char* base = std::getenv("TMPDIR");
        folder_ = std::string(base != nullptr && *base ? base : "/tmp") + "/kvbench-XXXXXX";
        if (mkdtemp(folder_.data()) == nullptr) {
            return;
        }
        socket_ = folder_ + "/dev.sock";
        SimConfig config;
        SimDevice_defaultConfig(&config);
        config.socketPath = socket_.c_str();
        sim_ = SimDevice_start(&config, nullptr);
        context_ = KV_Machine_create(nullptr, nullptr, nullptr, nullptr);
        if (sim_ != nullptr && context_ != nullptr && context_->channel != nullptr) {
            context_->channel->link = HidLink_open(("sim:" + socket_).c_str());
            context_->channel->bootVersion = SIM_DEFAULT_BOOT_VERSION;
        }
    }
    ~LinkedDevice() {
        KV_Machine_release(context_);
        SimDevice_stop(sim_);
        rmdir(folder_.c_str());
    }
    bool ok() const { return KV_Machine_isConnected(context_) != 0; }
    MachineContext* context() { return context_; }

private:
    std::string folder_;
    std::string socket_;
    SimDevice* sim_ = nullptr;
    MachineContext* context_ = nullptr;
};

void Finish(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRegion);
    state.counters["reports"] = kDataReports + 2;
}

void BM_WriteRegion4MiB(benchmark::State& state) {
    LinkedDevice device;
    if (!device.ok()) {
        state.SkipWithError("no simulated device");
        return;
    }
    std::vector<uint8_t> data = RandomBytes(kRegion);
    for (auto _ : state) {
        if (!KV_Machine_writeRegion(kRegion, device.context(), 0x200000, data.data(), 0, 1)) {
            state.SkipWithError("write failed");
            break;
        }
    }
    Finish(state);
}

void BM_ReadRegion4MiB(benchmark::State& state) {
    LinkedDevice device;
    if (!device.ok()) {
        state.SkipWithError("no simulated device");
        return;
    }
    std::vector<uint8_t> out(kRegion);
    for (auto _ : state) {
        if (!KV_Machine_readRegion(device.context(), 0x200000, out.data(), kRegion, 1)) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    Finish(state);
}

// The raw loops: the same datagram count and direction, plain blocking
// send/recv on a socket pair, a peer thread in place of the device.
void SendAll(int fd, uint32_t count) {
    uint8_t report[REPORT_SIZE];
    std::memset(report, REPORT_FILL, sizeof(report));
    for (uint32_t i = 0; i < count; ++i) {
        if (send(fd, report, sizeof(report), MSG_NOSIGNAL) != REPORT_SIZE) {
            return;
        }
    }
}

void ReceiveAll(int fd, uint32_t count) {
    uint8_t report[REPORT_SIZE];
    for (uint32_t i = 0; i < count; ++i) {
        if (recv(fd, report, sizeof(report), 0) <= 0) {
            return;
        }
    }
}

void BM_RawWrite4MiB(benchmark::State& state) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    for (auto _ : state) {
        std::thread peer([&] {
            ReceiveAll(fds[1], 1 + kDataReports);
            SendAll(fds[1], 1);
        });
        SendAll(fds[0], 1 + kDataReports);
        ReceiveAll(fds[0], 1);
        peer.join();
    }
    close(fds[0]);
    close(fds[1]);
    Finish(state);
}

void BM_RawRead4MiB(benchmark::State& state) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    for (auto _ : state) {
        std::thread peer([&] {
            ReceiveAll(fds[1], 1);
            SendAll(fds[1], kDataReports + 1);
        });
        SendAll(fds[0], 1);
        ReceiveAll(fds[0], kDataReports + 1);
        peer.join();
    }
    close(fds[0]);
    close(fds[1]);
    Finish(state);
}

} // namespace

BENCHMARK(BM_WriteRegion4MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawWrite4MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadRegion4MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawRead4MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace {

void Summary(const BenchTimes& t) {
    t.PrintRatio("4 MiB region write / raw transport of the same datagrams",
                 "BM_WriteRegion4MiB/real_time", "BM_RawWrite4MiB/real_time");
    t.PrintRatio("4 MiB region read / raw transport of the same datagrams",
                 "BM_ReadRegion4MiB/real_time", "BM_RawRead4MiB/real_time");
}

} // namespace

int main(int argc, char** argv) { return RunBenchmarksWithRatios(argc, argv, Summary); }
