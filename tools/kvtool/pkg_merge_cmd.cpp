// kvtool pkg merge: the province block that the updater would write for a
// choice of provinces, for support work.
#include <cstdio>
#include <string>

#include "core/text_codec.h"
#include "package/package_directory.h"
#include "package/province_lookup.h"
#include "package/province_merge.h"
#include "package/update_package.h"
#include "tools/kvtool/commands.h"

namespace {

[[noreturn]] void Fail(int code, const std::string& message) {
    std::fprintf(stderr, "kvtool pkg merge: %s\n", message.c_str());
    throw CLI::RuntimeError(code);
}

std::string Trim(const std::string& text) {
    size_t from = text.find_first_not_of(" \t");
    if (from == std::string::npos) {
        return "";
    }
    size_t to = text.find_last_not_of(" \t");
    return text.substr(from, to - from + 1);
}

// A province named in UTF-8 (as in the table) or by its table index 0-33.
int ProvinceOf(const std::string& item) {
    if (item.find_first_not_of("0123456789") == std::string::npos) {
        if (item.size() <= 2 && std::stoi(item) < PROVINCE_COUNT) {
            return std::stoi(item);
        }
        Fail(KVTOOL_USAGE, "province index " + item + " is not 0 to 33");
    }
    std::string gbk;
    int index = Utf8ToGbk(item, &gbk) ? ProvinceIndexOfName(gbk.c_str()) : -1;
    if (index < 0) {
        Fail(KVTOOL_USAGE, "unknown province \"" + item + "\"");
    }
    return index;
}

void ParseProvinces(const std::string& list, int32_t flags[PROVINCE_COUNT]) {
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        std::string item = Trim(
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (item.empty()) {
            Fail(KVTOOL_USAGE, "empty name in --provinces \"" + list + "\"");
        }
        flags[ProvinceOf(item)] = 1;
        if (comma == std::string::npos) {
            return;
        }
        start = comma + 1;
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
    if (p->provinceData.entries == nullptr) {
        error = o.file + ": no usable province data section";
    } else if (p->provinceData.recordSize < PROVINCE_KEY_MIN_RECORD_SIZE) {
        error = o.file + ": record size " + std::to_string(p->provinceData.recordSize) +
                " is under 8 bytes and holds no sort key";
    } else if (!MergeProvinceData(p, flags)) {
        error = o.file + ": the province block cannot be built (over 4 GiB or no memory)";
    }
    if (!error.empty()) {
        FreeUpdatePackage(p);
        Fail(KVTOOL_FAILED, error);
    }
    int provinces = 0;
    for (int i = 0; i < PROVINCE_COUNT; ++i) {
        provinces += flags[i] != 0 && FindProvinceEntry(&p->provinceData, i) != nullptr;
    }
    const uint8_t* block = p->provinceData.block;
    const uint32_t size = p->provinceData.blockSize;
    const uint32_t count = (size - PROVINCE_BLOCK_HEADER_SIZE) / p->provinceData.recordSize;
    std::FILE* f = std::fopen(o.out.c_str(), "wb");
    bool written = f != nullptr && std::fwrite(block, 1, size, f) == size;
    written = (f != nullptr && std::fclose(f) == 0) && written;
    FreeUpdatePackage(p);
    if (!written) {
        std::remove(o.out.c_str());
        Fail(KVTOOL_FAILED, "cannot write " + o.out);
    }
    std::printf("%s: %u records of %d provinces, %u bytes\n", o.out.c_str(), count, provinces,
                size);
}

} // namespace

void AddPkgMergeCommand(CLI::App& pkg) {
    auto* merge = pkg.add_subcommand(
        "merge", "write the province block of chosen provinces, as the updater builds it");
    static MergeOptions o;
    merge->add_option("FILE", o.file, "package file")->required();
    merge->add_option(
        "--provinces", o.provinces,
        "comma-separated province names (UTF-8, e.g. 北京,上海) or table indexes 0-33");
    merge->add_flag("--all", o.all, "all 34 provinces");
    merge->add_option("--out", o.out, "file for the merged block")->required();
    merge->callback([] { Merge(o); });
}
