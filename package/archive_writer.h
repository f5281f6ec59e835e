// The producer side of the package archives: a ZIP file holding a package
// (and whatever else a vendor puts beside it), for the demo, tests and vendors.
// Producer-side tool like the package writer: standard containers, results
// 1/0 with a one-line reason, no exceptions escape. Any thread may call it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ArchiveMember {
    std::string name; // name inside the archive, '/' between folders
    std::vector<uint8_t> data;
};

// Writes a new ZIP archive at `path` (replacing a file there) with the members
// in order, deflated. 1 done; 0 with *error set when the file cannot be
// written, a name is empty or a member is 4 GiB or more. A failed write
// leaves no archive behind.
int WriteZipArchive(const char* path, const std::vector<ArchiveMember>& members,
                    std::string* error);
