// The test process's environment and its own figures on Windows.
#include <windows.h>

#include <psapi.h>

#include <cstdlib>

#include "core/file_system.h"
#include "tests/support/environment.h"

void SetEnvVar(const char* name, const char* value) { _putenv_s(name, value); }

// An empty value removes the variable.
void UnsetEnvVar(const char* name) { _putenv_s(name, ""); }

bool FolderIsPrivate(const char* folder) {
    PathInfo info;
    return PathLookAt(folder, &info) && info.kind == PATH_KIND_FOLDER && !info.isLink;
}

std::string PrivateFolderName() {
    // 256 characters is the system's limit for a user name, plus one for the terminating null. The
    // size passed in counts characters, not bytes.
    wchar_t name[257];
    DWORD size = 257;
    if (!GetUserNameW(name, &size)) {
        return "morvane-";
    }
    char utf8[1024];
    // The length -1 converts the terminating null as well, so utf8 can be used as a C string. 256
    // UTF-16 units need at most 768 bytes.
    if (WideCharToMultiByte(CP_UTF8, 0, name, -1, utf8, sizeof utf8, nullptr, nullptr) <= 0) {
        return "morvane-";
    }
    return std::string("morvane-") + utf8;
}

int OpenDescriptorCount() {
    DWORD count = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &count) ? static_cast<int>(count) : -1;
}

long PeakResidentKib() {
    PROCESS_MEMORY_COUNTERS counters = {};
    // The structure's size must be filled in before the call.
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        return 0;
    }
    // The system counts in bytes: 10485760 gives 10240.
    return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}
