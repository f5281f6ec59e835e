/*
 * Compares package labels and device clients with the one build-time BRAND_LABEL.
 */
#include "session/brand_check.h"

#include <cstring>

#include "common_z85/client_table.h"
#include "net/brand_table.h"

bool IsPackageForBrand(const UpdatePackage* package) {
    if (package == nullptr) {
        return false;
    }
    // Leaves out the terminating NUL, which a longer package label would not have at that place.
    const size_t length = sizeof(BRAND_LABEL) - 1;
    static_assert(sizeof(BRAND_LABEL) - 1 <= sizeof(package->label));
    return std::memcmp(package->label, BRAND_LABEL, length) == 0;
}

int AcceptDeviceClient(void*, const ClientPage* clientPage) {
    return KV_Machine_acceptClient(clientPage, BRAND_LABEL);
}
