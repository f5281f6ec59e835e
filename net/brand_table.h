// The build's brand and the version file that belongs to each brand.
#pragma once

#include <cstdint>
#include <string>

// The brand label of this build (GBK; plain ASCII here). It decides the
// accepted package label, the accepted device clients and the version file.
inline constexpr char BRAND_LABEL[] = "Corvella/Tinhound";

// One row of the version-file table. `secondServer` 1: the file lies directly
// under the root of the second version server; 0: under "/UserFiles/File/" of
// the first.
struct BrandVersionFile {
    const char* label;
    const char* fileName;
    int32_t secondServer;
};

// The table, evaluated top to bottom (21 blanks, "Corvella/Tinhound",
// "Pelmarox Electronics", "Vandrequil", "Zqarin Navi").
extern const BrandVersionFile BRAND_VERSION_FILES[];
extern const int32_t BRAND_VERSION_FILE_COUNT;

// The first row whose label equals `brandLabel` over the row label's length;
// null when none does (that brand has no version check).
const BrandVersionFile* FindBrandVersionFile(const char* brandLabel);

// Host (with an optional ":port") of the first (`second` 0) or second (1)
// version server: the environment variable KV_VERSION_HOST / KV_VERSION_HOST2
// when set and not empty, else the build setting of the same name.
std::string VersionServerHost(int32_t second);

// "http://" + host + "/UserFiles/File/" + file name, or "http://" + host2 +
// "/" + file name for the second server; "" when the brand has no version file.
std::string BrandVersionFileUrl(const char* brandLabel);
