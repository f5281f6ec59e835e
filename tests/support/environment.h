// Setting the test process's environment the same way on every platform
// (setenv has no Windows form): what getenv then sees.
#pragma once

#include <string>

void SetEnvVar(const char* name, const char* value);
void UnsetEnvVar(const char* name);

// Whether `folder` is a real folder (not a link) that only this user may
// use: mode 0700 on POSIX; on Windows its rights are the system's, and only
// the folder itself is checked.
bool FolderIsPrivate(const char* folder);

// The name of the private temporary folder that the programs make under
// TMPDIR: "morvane-<user id>" on POSIX, "morvane-<user name>" on Windows.
std::string PrivateFolderName();

// Whether anything is at `path` (a link counts, wherever it leads).
bool PathExists(const char* path);

// How many descriptors (handles on Windows) the process holds open; -1 when
// it cannot be told.
int OpenDescriptorCount();

// The peak resident size of this process so far, in KiB (the peak working
// set on Windows).
long PeakResidentKib();
