/*
 * Maps a brand label to the address of its version file. BrandVersionFileUrl finds the row by
 * label prefix, then lets the row's server flag choose both the host and the directory. The host
 * is looked up on each call, so a change in the environment takes effect at once.
 */
#include "net/brand_table.h"

#include <cstdlib>
#include <cstring>

#ifndef KV_VERSION_HOST
#define KV_VERSION_HOST "update.corvella.example"
#endif
#ifndef KV_VERSION_HOST2
#define KV_VERSION_HOST2 "update2.corvella.example"
#endif

const BrandVersionFile BRAND_VERSION_FILES[] = {
    {"                     ", "testNet.txt", 0}, // 21 blanks: the blank client
    {"Corvella/Tinhound", "corvella.txt", 0},    {"Pelmarox Electronics", "pelmarox.txt", 0},
    {"Vandrequil", "vandrequil.txt", 0},         {"Zqarin Navi", "zq.txt", 1},
};
const int32_t BRAND_VERSION_FILE_COUNT =
    static_cast<int32_t>(sizeof BRAND_VERSION_FILES / sizeof BRAND_VERSION_FILES[0]);

const BrandVersionFile* FindBrandVersionFile(const char* brandLabel) {
    if (brandLabel == nullptr) {
        return nullptr;
    }
    for (int32_t i = 0; i < BRAND_VERSION_FILE_COUNT; ++i) {
        const BrandVersionFile& row = BRAND_VERSION_FILES[i];
        // Only the row label's length is compared: "Vandrequil 2" matches "Vandrequil", but
        // "Vandre" does not. An empty row label would match every brand.
        if (std::strncmp(brandLabel, row.label, std::strlen(row.label)) == 0) {
            return &row;
        }
    }
    return nullptr;
}

std::string VersionServerHost(int32_t second) {
    const char* name = second ? "KV_VERSION_HOST2" : "KV_VERSION_HOST";
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') {
        return value;
    }
    return second ? KV_VERSION_HOST2 : KV_VERSION_HOST;
}

std::string BrandVersionFileUrl(const char* brandLabel) {
    const BrandVersionFile* row = FindBrandVersionFile(brandLabel);
    if (row == nullptr) {
        return "";
    }
    // "Zqarin Navi" gives "/zq.txt" on the second host, "Vandrequil" gives
    // "/UserFiles/File/vandrequil.txt" on the first.
    if (row->secondServer) {
        return "http://" + VersionServerHost(1) + "/" + row->fileName;
    }
    return "http://" + VersionServerHost(0) + "/UserFiles/File/" + row->fileName;
}
