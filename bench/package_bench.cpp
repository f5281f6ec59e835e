// Speed of the package transforms and of loading a large package.
//
//   build/bench/package_bench
//
// TeaDecipherBuffer and RunningKeyUnscramble over 5 MiB; LoadUpdatePackage of
// an enciphered package with boot, radar mute, voice 1 and GPS 1 at their
// size limits (about 8.3 MB), beside a plain read of the same file and beside
// its peer: the plain read followed by a textbook 32-round TEA decipher,
// written here, of the same enciphered bytes (the sections the directory
// marks enciphered). After the table: the ratio of the medians of the load
// and its peer (goal at most 1.5).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_ratios.h"
#include "core/byte_stream.h"
#include "core/temp_path.h"
#include "package/format_keys.h"
#include "package/package_directory.h"
#include "package/package_writer.h"
#include "package/running_key.h"
#include "package/tea.h"
#include "package/update_package.h"

namespace {

// Measures the two package transforms alone on a 5 MiB buffer, then the loading of a whole
// enciphered package file against two baselines on that same file. The file is built once, on the
// first call of Package(), and removed when that static object is destroyed at exit. One baseline
// only reads the bytes; the other also deciphers the spans that the package's own directory
// reports, so it does comparable cipher work with simple code. Summary looks the results up by
// their registered names and prints the ratios.
constexpr size_t kBufferSize = 5 * 1024 * 1024;

// A linear congruential generator modulo 2^32, so a seed gives the same bytes in every run. The
// top byte of the state is used because the low bits of such a generator repeat after short
// periods.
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
    // On any failure path_ stays empty, which the file benchmarks see as a missing package and
    // answer with SkipWithError instead of timing nothing.
    LargePackage() {
        char path[CORE_PATH_SIZE];
        if (!TempFilePath(path, "package_bench.dkv")) {
            return;
        }
        PackageRecipe recipe;
        recipe.label = "CORVELLA-BENCH";
        recipe.enciphered = true;
        // Each section has its own seed, so no two of them start with the same bytes. The GPS 1
        // size set here is also what BM_LoadUpdatePackage checks after each load.
        recipe.sections[PACKAGE_SECTION_BOOT] = Noise(PACKAGE_BOOT_LIMIT, 1);
        recipe.sections[PACKAGE_SECTION_RADAR_MUTE] = Noise(PACKAGE_RADAR_MUTE_LIMIT, 2);
        recipe.sections[PACKAGE_SECTION_VOICE1] = Noise(PACKAGE_VOICE1_LIMIT, 3);
        recipe.sections[PACKAGE_SECTION_GPS1] = Noise(PACKAGE_GPS1_LIMIT, 4);
        std::string error;
        if (WritePackageFile(recipe, path, &error)) {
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
    // Where the enciphered bytes are in the file, from its directory.
    std::vector<PackageSectionSpan> EncipheredSpans() const {
        // An empty result stands for no file, an unreadable directory or no enciphered section;
        // BM_ReadAndTextbookTea skips itself in all three cases.
        std::vector<PackageSectionSpan> spans;
        ByteStream stream;
        if (path_.empty() || !OpenFileStream(&stream, STREAM_READ, path_.c_str())) {
            return spans;
        }
        PackageDirectory dir;
        if (ReadPackageDirectory(&stream, &dir)) {
            for (int i = 0; i < PACKAGE_SECTION_COUNT; ++i) {
                // Both tests must pass: a section that is not read, or is stored plain, would add
                // cipher work to the baseline that the directory does not call for.
                if (PackageSectionRead(&dir, i) && PackageSectionEnciphered(&dir, i)) {
                    spans.push_back(dir.sections[i]);
                }
            }
        }
        ReleaseStream(&stream);
        return spans;
    }

private:
    std::string path_;
};

// Construction happens inside the first benchmark that asks, but before its timing loop, so
// writing the file is not measured.
const LargePackage& Package() {
    static LargePackage package;
    return package;
}

void BM_TeaDecipherBuffer(benchmark::State& state) {
    std::vector<uint8_t> buf = Noise(kBufferSize, 7);
    for (auto _ : state) {
        // Works in place, so each pass takes the output of the one before as its input. That is
        // fine for timing, since no result is compared with a known plaintext.
        TeaDecipherBuffer(buf.data(), static_cast<uint32_t>(buf.size()));
        benchmark::DoNotOptimize(buf.data());
        // Together with DoNotOptimize this makes the compiler treat the buffer's contents as used,
        // so the stores cannot be dropped as dead.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kBufferSize));
}
BENCHMARK(BM_TeaDecipherBuffer)->Unit(benchmark::kMillisecond);

void BM_RunningKeyUnscramble(benchmark::State& state) {
    std::vector<uint8_t> buf = Noise(kBufferSize, 8);
    for (auto _ : state) {
        // The reset belongs to each pass and is timed with it; the buffer itself is not refilled
        // and carries over the previous pass's output.
        RunningKeyReset();
        RunningKeyUnscramble(buf.data(), static_cast<uint32_t>(buf.size()));
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kBufferSize));
}
BENCHMARK(BM_RunningKeyUnscramble)->Unit(benchmark::kMillisecond);

// Seeks to the end and takes the position as the size. A file that cannot be opened gives 0, which
// the read benchmarks reject before allocating.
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
        // The GPS 1 size is compared as well as the pointer, so a load that came back with that
        // section missing or short is not timed as a success.
        if (p == nullptr || p->gps1.size != PACKAGE_GPS1_LIMIT) {
            state.SkipWithError("package did not load");
            FreeUpdatePackage(p);
            return;
        }
        benchmark::DoNotOptimize(p->gps1.data);
        FreeUpdatePackage(p);
    }
    // Counts the bytes of the file on disk, the same figure the two baselines use, so the
    // throughput columns can be compared directly.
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
        // Opening, allocating and freeing stay inside the timed loop, as a load also has to open
        // the file and obtain memory.
        std::FILE* f = std::fopen(path.c_str(), "rb");
        void* buf = std::malloc(static_cast<size_t>(size));
        size_t got =
            f != nullptr && buf != nullptr ? std::fread(buf, 1, static_cast<size_t>(size), f) : 0;
        if (f != nullptr) {
            std::fclose(f);
        }
        benchmark::DoNotOptimize(buf);
        std::free(buf);
        // The buffer and file are already released here, so leaving early needs no further
        // cleanup. A failed open or allocation arrives as got = 0, and size is above 0.
        if (got != static_cast<size_t>(size)) {
            state.SkipWithError("short read");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_PlainReadOfTheSameFile)->Unit(benchmark::kMillisecond);

// TEA as published (Wheeler and Needham): 32 rounds on two 32-bit words,
// the sum starting at 32 times the delta. The package keeps its words
// big-endian.
void TextbookTeaDecipher(uint32_t* v, const uint32_t* k) {
    // The start value is 32 * 0x9E3779B9 cut to 32 bits. After 32 subtractions of delta the sum is
    // back at 0, and all arithmetic relies on unsigned wraparound.
    uint32_t v0 = v[0], v1 = v[1], sum = 0xC6EF3720u, i;
    uint32_t delta = 0x9E3779B9u;
    uint32_t k0 = k[0], k1 = k[1], k2 = k[2], k3 = k[3];
    for (i = 0; i < 32; i++) {
        // Undoes a round in reverse: v1 was changed last when enciphering, so it is restored
        // first, and v0 then needs that restored v1. Swapping the two lines gives wrong output.
        v1 -= ((v0 << 4) + k2) ^ (v0 + sum) ^ ((v0 >> 5) + k3);
        v0 -= ((v1 << 4) + k0) ^ (v1 + sum) ^ ((v1 >> 5) + k1);
        sum -= delta;
    }
    v[0] = v0;
    v[1] = v1;
}

// Bytes 01 02 03 04 give 0x01020304 on a host of any byte order. The casts come before the shifts
// so that a byte of 0x80 or more is not shifted into the sign bit of an int.
uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The load's peer: the whole file read into one buffer, then every whole
// 8-byte block of the enciphered sections deciphered in place.
void BM_ReadAndTextbookTea(benchmark::State& state) {
    const std::string& path = Package().path();
    long size = FileSize(path);
    std::vector<PackageSectionSpan> spans = Package().EncipheredSpans();
    if (size <= 0 || spans.empty()) {
        state.SkipWithError("no package file");
        return;
    }
    // Summed outside the timed loop and only for the counter. It takes full section sizes,
    // including a tail shorter than 8 bytes that the loop below leaves as it is.
    uint64_t enciphered = 0;
    for (const PackageSectionSpan& s : spans) {
        enciphered += s.size;
    }
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        uint8_t* buf = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
        size_t got =
            f != nullptr && buf != nullptr ? std::fread(buf, 1, static_cast<size_t>(size), f) : 0;
        if (f != nullptr) {
            std::fclose(f);
        }
        // Past this check buf is not null, because size is above 0 and a failed allocation gives
        // got = 0.
        if (got != static_cast<size_t>(size)) {
            std::free(buf);
            state.SkipWithError("short read");
            return;
        }
        for (const PackageSectionSpan& s : spans) {
            uint8_t* p = buf + s.offset;
            // Stops before a partial block: with a size of 20, i takes 0 and 8, and the last 4
            // bytes stay untouched.
            for (uint32_t i = 0; i + 8 <= s.size; i += 8) {
                uint32_t v[2] = {Be32(p + i), Be32(p + i + 4)};
                TextbookTeaDecipher(v, kTeaKey);
                PutBe32(p + i, v[0]);
                PutBe32(p + i + 4, v[1]);
            }
        }
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
        std::free(buf);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
    state.counters["enciphered_MiB"] = static_cast<double>(enciphered) / (1024 * 1024);
}
BENCHMARK(BM_ReadAndTextbookTea)->Unit(benchmark::kMillisecond);

void Summary(const BenchTimes& t) {
    // Prints each ratio once by wall time and once by CPU time; a gap between the two points to
    // time spent waiting, for instance on the disk.
    for (BenchClock clock : {BENCH_REAL_TIME, BENCH_CPU_TIME}) {
        t.PrintRatio("load / (plain read + textbook TEA of the enciphered bytes)",
                     "BM_LoadUpdatePackage", "BM_ReadAndTextbookTea", 1.5, clock);
        // The 0 fills the place where the ratio above passes its goal of 1.5, so that the clock
        // can follow as the last argument.
        t.PrintRatio("load / plain read", "BM_LoadUpdatePackage", "BM_PlainReadOfTheSameFile", 0,
                     clock);
    }
}

} // namespace

int main(int argc, char** argv) { return RunBenchmarksWithRatios(argc, argv, Summary); }
