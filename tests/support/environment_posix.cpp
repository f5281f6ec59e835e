// The test process's environment and its own figures on POSIX systems.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/environment.h"

// The 1 makes setenv replace a value that is already there.
void SetEnvVar(const char* name, const char* value) { setenv(name, value, 1); }

void UnsetEnvVar(const char* name) { unsetenv(name); }

bool FolderIsPrivate(const char* folder) {
    struct stat st;
    // lstat does not follow a link, so a link to a private folder fails S_ISDIR. The mask drops
    // the setuid, setgid and sticky bits, so mode 01700 passes too.
    return lstat(folder, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0777) == 0700;
}

std::string PrivateFolderName() { return "morvane-" + std::to_string(geteuid()); }

int OpenDescriptorCount() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    while (readdir(dir) != nullptr) {
        ++count;
    }
    closedir(dir);
    return count;
}

long PeakResidentKib() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB already, so it needs no conversion.
    return usage.ru_maxrss;
}
