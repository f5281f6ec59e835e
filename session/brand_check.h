// The two checks that tie packages and devices to this build's brand
// (BRAND_LABEL, net/brand_table.h).
#pragma once

#include <cstdint>

#include "common_z85/kv_protocol.h"
#include "package/update_package.h"

// True when the package's label begins with BRAND_LABEL, compared byte by
// byte over the brand label's length (the label may go on after it). False
// for null.
bool IsPackageForBrand(const UpdatePackage* package);

// The client check of the device context (ClientCheckCallback): the updater's
// client rule (KV_Machine_acceptClient) with BRAND_LABEL. Accepts a client the
// table does not know, our brand and the two further accepted clients;
// refuses every other known client, the blank client (entry 0) included.
// 1 accept, 0 refuse. `user` is not used. Any thread.
int AcceptDeviceClient(void* user, const ClientPage* clientPage);
