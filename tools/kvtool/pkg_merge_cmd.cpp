// kvtool pkg merge: the province block that the updater would write for a
// choice of provinces, for support work.
#include <cstdio>
#include <string>
#include <vector>

#include "core/file_system.h"
#include "package/package_directory.h"
#include "package/province_lookup.h"
#include "package/province_merge.h"
#include "package/update_package.h"
#include "tools/kvtool/commands.h"
#include "tools/kvtool/province_list.h"

namespace {

// The message is printed here and the exception carries only the exit code. A raw pointer is not
// released by the throw, so Merge frees its package before calling this.
[[noreturn]] void Fail(int code, const std::string& message) {
    std::fprintf(stderr, "kvtool pkg merge: %s\n", message.c_str());
    throw CLI::RuntimeError(code);
}

// Only sets flags and never clears one, so the array must come in zeroed. A repeated province does
// no harm: "0,1,1" marks 0 and 1.
void ParseProvinces(const std::string& list, int32_t flags[PROVINCE_COUNT]) {
    std::vector<int32_t> provinces;
    std::string error;
    if (!ParseProvinceList(list, &provinces, &error)) {
        Fail(KVTOOL_USAGE, "--provinces: " + error);
    }
    for (int32_t province : provinces) {
        flags[province] = 1;
    }
}

struct MergeOptions {
    std::string file;
    std::string provinces;
    bool all = false;
    std::string out;
};

void Merge(const MergeOptions& o) {
    int32_t flags[PROVINCE_COUNT] = {};
    // True when both are given or neither is: the two sides are equal exactly in those cases.
    if (o.all == !o.provinces.empty()) {
        Fail(KVTOOL_USAGE, "give either --provinces or --all");
    }
    if (o.all) {
        for (int32_t& f : flags) {
            f = 1;
        }
    } else {
        ParseProvinces(o.provinces, flags);
    }
    UpdatePackage* p = LoadUpdatePackage(o.file.c_str());
    if (p == nullptr) {
        Fail(KVTOOL_FAILED, o.file + ": cannot be opened or is not a package");
    }
    std::string error;
    // The order matters: the record size is looked at only in a usable section, and the merge runs
    // only with a size that passed, which is also the divisor further down.
    if (p->provinceData.entries == nullptr) {
        error = o.file + ": no usable province data section";
    } else if (p->provinceData.recordSize < PROVINCE_KEY_MIN_RECORD_SIZE) {
        error = o.file + ": record size " + std::to_string(p->provinceData.recordSize) +
                " is under 8 bytes and holds no sort key";
    } else if (!MergeProvinceData(p, flags)) {
        error = o.file + ": the province block cannot be built (over 4 GiB or no memory)";
    }
    // The checks above only note their error, so that the package is freed in one place before
    // Fail throws.
    if (!error.empty()) {
        FreeUpdatePackage(p);
        Fail(KVTOOL_FAILED, error);
    }
    int provinces = 0;
    for (int i = 0; i < PROVINCE_COUNT; ++i) {
        // Counts the chosen provinces that the package has an entry for, so with --all the number
        // can be below 34.
        provinces += flags[i] != 0 && FindProvinceEntry(&p->provinceData, i) != nullptr;
    }
    const uint8_t* block = p->provinceData.block;
    const uint32_t size = p->provinceData.blockSize;
    const uint32_t count = (size - PROVINCE_BLOCK_HEADER_SIZE) / p->provinceData.recordSize;
    // The block belongs to the package, so it is written before FreeUpdatePackage; size and count
    // are copies and outlive it.
    std::FILE* f = FileOpen(o.out.c_str(), "wb");
    bool written = f != nullptr && std::fwrite(block, 1, size, f) == size;
    // fclose stands first so that it runs even after a short write. Its result counts too, since
    // buffered bytes may fail only when they are flushed.
    written = (f != nullptr && std::fclose(f) == 0) && written;
    FreeUpdatePackage(p);
    if (!written) {
        FileRemove(o.out.c_str());
        Fail(KVTOOL_FAILED, "cannot write " + o.out);
    }
    std::printf("%s: %u records of %d provinces, %u bytes\n", o.out.c_str(), count, provinces,
                size);
}

} // namespace

void AddPkgMergeCommand(CLI::App& pkg) {
    auto* merge = pkg.add_subcommand(
        "merge", "write the province block of chosen provinces, as the updater builds it");
    // Static because the parser fills it and the callback reads it after this function has
    // returned.
    static MergeOptions o;
    merge->add_option("FILE", o.file, "package file")->required();
    merge->add_option(
        "--provinces", o.provinces,
        "comma-separated province names (UTF-8, e.g. 北京,上海) or table indexes 0-33");
    merge->add_flag("--all", o.all, "all 34 provinces");
    merge->add_option("--out", o.out, "file for the merged block")->required();
    merge->callback([] { Merge(o); });
}
