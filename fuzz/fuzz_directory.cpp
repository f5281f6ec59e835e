// The directory reader over any bytes: it must find at most one valid
// directory, keep to the stream, restore the position and hold its limits.
#include <cstdint>
#include <cstdlib>

#include "core/byte_stream.h"
#include "package/package_directory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) {
        return 0;
    }
    ByteStream stream;
    if (!OpenMemoryStream(&stream, const_cast<uint8_t*>(data), static_cast<int32_t>(size))) {
        return 0;
    }
    StreamSeek(&stream, static_cast<int32_t>(size));
    PackageDirectory dir;
    int found = ReadPackageDirectory(&stream, &dir);
    if (StreamTell(&stream) != static_cast<int32_t>(size)) {
        std::abort();
    }
    if (found) {
        int generation = PackageDirectoryGeneration(&dir);
        if (dir.sections[PACKAGE_SECTION_BOOT].size > PACKAGE_BOOT_LIMIT) {
            std::abort();
        }
        if (generation != PACKAGE_DIRECTORY_520 &&
            (dir.sections[PACKAGE_SECTION_GPS1].size > PACKAGE_GPS1_LIMIT ||
             dir.sections[PACKAGE_SECTION_UPDATE_TOOL].size != 0 || dir.magic != 0)) {
            std::abort();
        }
    }
    ReleaseStream(&stream);
    return 0;
}
