// Speed of the package transforms and of loading a large package.
//
//   build/bench/package_bench
//
// TeaDecipherBuffer and RunningKeyUnscramble over 5 MiB; LoadUpdatePackage of
// an enciphered package with boot, radar mute, voice 1 and GPS 1 at their
// size limits (about 8.3 MB), beside a plain read of the same file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/temp_path.h"
#include "package/package_directory.h"
#include "package/package_writer.h"
#include "package/running_key.h"
#include "package/tea.h"
#include "package/update_package.h"

namespace {

constexpr size_t kBufferSize = 5 * 1024 * 1024;

std::vector<uint8_t> Noise(size_t size, uint32_t seed) {
    std::vector<uint8_t> v(size);
    uint32_t x = seed;
    for (auto& b : v) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

// The large package, written once into the private temporary folder.
class LargePackage {
public:
    LargePackage() {
        char path[CORE_PATH_SIZE];
        if (!TempFilePath(path, "package_bench.dkv")) {
            return;
        }
        PackageSpec spec;
        spec.label = "CORVELLA-BENCH";
        spec.enciphered = true;
        spec.sections[PACKAGE_SECTION_BOOT] = Noise(PACKAGE_BOOT_LIMIT, 1);
        spec.sections[PACKAGE_SECTION_RADAR_MUTE] = Noise(PACKAGE_RADAR_MUTE_LIMIT, 2);
        spec.sections[PACKAGE_SECTION_VOICE1] = Noise(PACKAGE_VOICE1_LIMIT, 3);
        spec.sections[PACKAGE_SECTION_GPS1] = Noise(PACKAGE_GPS1_LIMIT, 4);
        std::string error;
        if (WritePackageFile(spec, path, &error)) {
            path_ = path;
        } else {
            std::fprintf(stderr, "package_bench: %s\n", error.c_str());
        }
    }
    ~LargePackage() {
        if (!path_.empty()) {
            std::remove(path_.c_str());
        }
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

const LargePackage& Package() {
    static LargePackage package;
    return package;
}

void BM_TeaDecipherBuffer(benchmark::State& state) {
    std::vector<uint8_t> buf = Noise(kBufferSize, 7);
    for (auto _ : state) {
        TeaDecipherBuffer(buf.data(), static_cast<uint32_t>(buf.size()));
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kBufferSize));
}
BENCHMARK(BM_TeaDecipherBuffer)->Unit(benchmark::kMillisecond);

void BM_RunningKeyUnscramble(benchmark::State& state) {
    std::vector<uint8_t> buf = Noise(kBufferSize, 8);
    for (auto _ : state) {
        RunningKeyReset();
        RunningKeyUnscramble(buf.data(), static_cast<uint32_t>(buf.size()));
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kBufferSize));
}
BENCHMARK(BM_RunningKeyUnscramble)->Unit(benchmark::kMillisecond);

long FileSize(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return 0;
    }
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fclose(f);
    return size;
}

void BM_LoadUpdatePackage(benchmark::State& state) {
    const std::string& path = Package().path();
    if (path.empty()) {
        state.SkipWithError("no package file");
        return;
    }
    for (auto _ : state) {
        UpdatePackage* p = LoadUpdatePackage(path.c_str());
        if (p == nullptr || p->gps1.size != PACKAGE_GPS1_LIMIT) {
            state.SkipWithError("package did not load");
            FreeUpdatePackage(p);
            return;
        }
        benchmark::DoNotOptimize(p->gps1.data);
        FreeUpdatePackage(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FileSize(path));
}
BENCHMARK(BM_LoadUpdatePackage)->Unit(benchmark::kMillisecond);

// The same file read into one buffer, for comparison.
void BM_PlainReadOfTheSameFile(benchmark::State& state) {
    const std::string& path = Package().path();
    long size = FileSize(path);
    if (size <= 0) {
        state.SkipWithError("no package file");
        return;
    }
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        void* buf = std::malloc(static_cast<size_t>(size));
        size_t got =
            f != nullptr && buf != nullptr ? std::fread(buf, 1, static_cast<size_t>(size), f) : 0;
        if (f != nullptr) {
            std::fclose(f);
        }
        benchmark::DoNotOptimize(buf);
        std::free(buf);
        if (got != static_cast<size_t>(size)) {
            state.SkipWithError("short read");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_PlainReadOfTheSameFile)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
