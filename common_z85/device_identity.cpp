#include "common_z85/device_identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common_z85/hid_link.h"
#include "core/strings.h"

namespace {

// A small sysfs attribute without the line end and the blanks around it; ""
// when it cannot be read.
std::string Attribute(const std::string& folder, const char* name) {
    std::string path = folder + "/" + name;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return "";
    }
    char text[256];
    ssize_t n;
    do {
        n = read(fd, text, sizeof text - 1);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0) {
        return "";
    }
    std::string value(text, static_cast<size_t>(n));
    size_t first = value.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return "";
    }
    size_t last = value.find_last_not_of(" \t\r\n");
    return value.substr(first, last - first + 1);
}

// The identity of a hidraw node from the USB device above it in sysfs; "" when
// there is none.
std::string UsbIdentity(const char* nodePath, const char* sysRoot) {
    const char* slash = std::strrchr(nodePath, '/');
    const std::string name = slash != nullptr ? slash + 1 : nodePath;
    if (name.empty()) {
        return "";
    }
    std::string link = std::string(sysRoot) + "/class/hidraw/" + name + "/device";
    char real[PATH_MAX];
    if (realpath(link.c_str(), real) == nullptr) {
        return "";
    }
    // The HID device sits below the USB interface, which sits below the USB
    // device: the first folder upwards that knows its bus and ports.
    std::string folder = real;
    while (folder.size() > 1) {
        std::string busnum = Attribute(folder, "busnum");
        std::string devpath = Attribute(folder, "devpath");
        if (!busnum.empty() && !devpath.empty()) {
            std::string serial = Attribute(folder, "serial");
            if (!serial.empty()) {
                return "usb-serial:" + Attribute(folder, "idVendor") + ":" +
                       Attribute(folder, "idProduct") + ":" + serial;
            }
            return "usb-port:" + busnum + "-" + devpath;
        }
        size_t cut = folder.rfind('/');
        if (cut == std::string::npos || cut == 0) {
            break;
        }
        folder.resize(cut);
    }
    return "";
}

} // namespace

int KV_Machine_deviceIdentity(const char* path, const char* sysRoot, char* out, uint32_t size) {
    if (out == nullptr || size == 0) {
        return 0;
    }
    out[0] = '\0';
    if (path == nullptr || path[0] == '\0') {
        return 0;
    }
    std::string identity;
    if (const char* socket = HidLink_simSocket(path)) {
        char real[PATH_MAX];
        identity =
            std::string(HID_LINK_SIM_PREFIX) + (realpath(socket, real) != nullptr ? real : socket);
    } else {
        identity = UsbIdentity(path, sysRoot != nullptr ? sysRoot : "/sys");
        if (identity.empty()) {
            identity = std::string("path:") + path;
        }
    }
    FormatBounded(out, size, "%s", identity.c_str());
    return 1;
}
