/*
 * Tells from text alone whether a path names the device. A simulated path matches at once;
 * otherwise the path is searched for either of two lower-case patterns built from the device's
 * vendor and product numbers.
 */
#include "common_z85/device_match.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common_z85/hid_link.h"

namespace {

// 1 when `text` contains `needle` (already lower case), comparing `text` in
// lower case.
int ContainsLower(const char* text, const char* needle) {
    size_t length = std::strlen(needle);
    for (const char* p = text; *p != '\0'; ++p) {
        size_t i = 0;
        // Stopping at the end of `text` keeps a partial match near the end from reading past the
        // NUL.
        while (i < length && p[i] != '\0' &&
               std::tolower(static_cast<unsigned char>(p[i])) == needle[i]) {
            ++i;
        }
        if (i == length) {
            return 1;
        }
    }
    return 0;
}

} // namespace

int HidMatchesDevice(const char* path) {
    if (path == nullptr) {
        return 0;
    }
    if (HidLink_simSocket(path) != nullptr) {
        return 1;
    }
    char interfaceText[100];
    std::snprintf(interfaceText, sizeof(interfaceText), "vid_%04x&pid_%04x", KV_DEVICE_VID,
                  KV_DEVICE_PID);
    char sysfsText[100];
    // The colons and the dot bound both numbers, so ":0416:b5001." does not match.
    std::snprintf(sysfsText, sizeof(sysfsText), ":%04x:%04x.", KV_DEVICE_VID, KV_DEVICE_PID);
    return ContainsLower(path, interfaceText) || ContainsLower(path, sysfsText);
}
