// Device identities on Windows: a HID interface's path names the device as
// the system knows it (its instance under the USB hub port, or its serial
// number when it has one), so it serves as the identity itself; a simulated
// device's is its socket's full path.
#include <windows.h>

#include <string>

#include "common_z85/device_identity.h"
#include "common_z85/hid_link.h"
#include "core/strings.h"
#include "core/wide_path.h"

namespace {

// The full path of `path` in UTF-8, or `path` as given.
std::string FullPath(const char* path) {
    std::wstring wide;
    wchar_t full[MAX_PATH * 4];
    if (!WidePath(path, &wide) ||
        GetFullPathNameW(wide.c_str(), MAX_PATH * 4, full, nullptr) == 0) {
        return path;
    }
    std::string text = WideToUtf8(full);
    return text.empty() ? std::string(path) : text;
}

} // namespace

int KV_Machine_deviceIdentity(const char* path, const char*, char* out, uint32_t size) {
    if (out == nullptr || size == 0) {
        return 0;
    }
    out[0] = '\0';
    if (path == nullptr || path[0] == '\0') {
        return 0;
    }
    std::string identity;
    if (const char* socket = HidLink_simSocket(path)) {
        identity = std::string(HID_LINK_SIM_PREFIX) + FullPath(socket);
    } else {
        identity = std::string("path:") + path;
    }
    FormatBounded(out, size, "%s", identity.c_str());
    return 1;
}
