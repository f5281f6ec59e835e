// This process's own figures from /proc/self/status (Linux).
#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

// The value in KiB of the status line that begins with `field` ("VmRSS:",
// "VmHWM:", "RssAnon:"), or -1 when there is none.
inline long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
        }
    }
    return -1;
}
