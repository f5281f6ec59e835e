// Whole package files through LoadUpdatePackage (memory path): once as they
// are, and once per directory generation with that directory's length word,
// magic and checksum made valid, so that mutations reach the section readers.
// A loaded package's province data is merged too. Every block taken by a
// load or a merge must be given back by the clear.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/alloc.h"
#include "core/le.h"
#include "core/log.h"
#include "package/package_directory.h"
#include "package/province_merge.h"
#include "package/update_package.h"

namespace {

// Merges every province, then a few; each block must fit its header.
void MergeAll(UpdatePackage* p) {
    int32_t flags[PROVINCE_COUNT];
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < PROVINCE_COUNT; ++i) {
            flags[i] = round == 0 || i % 3 == 0;
        }
        if (!MergeProvinceData(p, flags)) {
            continue;
        }
        const ProvinceSection& s = p->provinceData;
        uint64_t records = LoadLe32(s.block + 12);
        if (s.blockSize != PROVINCE_BLOCK_HEADER_SIZE + records * s.recordSize) {
            std::abort();
        }
    }
}

int QuietSink(void*, const char*, int, const char*, int, int, const char*) { return 0; }

void LoadAndFree(const uint8_t* data, size_t size) {
    int32_t before = g_liveBlockCount.load();
    UpdatePackage* p = LoadUpdatePackageFromMemory(data, static_cast<uint32_t>(size));
    // The updater merges only a section with entries.
    if (p != nullptr && p->provinceData.entries != nullptr) {
        MergeAll(p);
    }
    FreeUpdatePackage(p);
    if (g_liveBlockCount.load() != before) {
        std::abort(); // a block was lost
    }
}

void RepairDirectory(uint8_t* d, uint32_t n) {
    UnscrambleDirectory(d, n);
    StoreLe32(d, n - 4);
    if (n == PACKAGE_DIRECTORY_520) {
        uint32_t magic = LoadLe32(d + 512);
        if (magic != PACKAGE_MAGIC_PLAIN && magic != PACKAGE_MAGIC_ENCIPHERED) {
            StoreLe32(d + 512, PACKAGE_MAGIC_PLAIN + (magic & 1));
        }
    }
    StoreLe32(d + n - 4, ByteSum(d, n - 4));
    UnscrambleDirectory(d, n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 22)) {
        return 0;
    }
    LogSetSink(QuietSink, nullptr); // merges of damaged sections log why they fail
    LoadAndFree(data, size);
    for (uint32_t n : {520u, 320u, 304u}) {
        if (size < n) {
            continue;
        }
        std::vector<uint8_t> copy(data, data + size);
        RepairDirectory(copy.data() + size - n, n);
        LoadAndFree(copy.data(), size);
    }
    return 0;
}
