#include "package/archive_extract.h"

#include <strings.h>
#include <unzip.h>

#include <cstring>

#include "core/temp_path.h"

namespace {

constexpr int kNameBufferSize = 1024;
constexpr size_t kBaseNameLimit = 255;
constexpr unsigned kChunkSize = 1024;

// The extension rule: base name after the last '/', cut to 255 characters;
// extension after its last '.', or the whole base name.
int IsPackageMember(const char* name) {
    const char* slash = std::strrchr(name, '/');
    const char* base = slash != nullptr ? slash + 1 : name;
    char cut[kBaseNameLimit + 1];
    size_t n = std::strlen(base);
    if (n > kBaseNameLimit) {
        n = kBaseNameLimit;
    }
    std::memcpy(cut, base, n);
    cut[n] = '\0';
    const char* dot = std::strrchr(cut, '.');
    const char* extension = dot != nullptr ? dot + 1 : cut;
    return strcasecmp(extension, "dkv") == 0 ? 1 : 0;
}

int32_t Low32(ZPOS64_T value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// Streams the current member to the output, never more than it declares.
int ExtractCurrent(unzFile zip, ZPOS64_T declared, ByteStream* output, ProgressBar* progress) {
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
        return 0;
    }
    if (progress != nullptr) {
        progress->SetRange(0, Low32(declared));
        progress->SetPos(0);
    }
    unsigned char chunk[kChunkSize];
    ZPOS64_T written = 0;
    int ok = 1;
    for (;;) {
        int got = unzReadCurrentFile(zip, chunk, kChunkSize);
        if (got < 0) {
            ok = 0;
            break;
        }
        if (got == 0) {
            break;
        }
        ZPOS64_T room = declared - written;
        int32_t put = got;
        if (static_cast<ZPOS64_T>(got) > room) {
            put = static_cast<int32_t>(room); // a member that lies about its size is cut off
            ok = 0;
        }
        if (put > 0 && StreamWrite(output, chunk, put) != put) {
            ok = 0;
        }
        written += static_cast<ZPOS64_T>(put);
        if (progress != nullptr) {
            progress->SetPos(Low32(written));
        }
        if (!ok) {
            break;
        }
    }
    unzCloseCurrentFile(zip);
    return ok;
}

} // namespace

int ExtractPackageFromArchive(const char* archivePath, ByteStream* output, ProgressBar* progress) {
    if (archivePath == nullptr || output == nullptr) {
        return 0;
    }
    // A cut path would name another file: refuse it instead.
    if (std::strlen(archivePath) >= CORE_PATH_SIZE) {
        return 0;
    }
    unzFile zip = unzOpen64(archivePath);
    if (zip == nullptr) {
        return 0;
    }
    unz_global_info64 global;
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK || global.number_entry == 0) {
        unzClose(zip);
        return 0;
    }
    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        unz_file_info64 info;
        char name[kNameBufferSize];
        std::memset(name, 0, sizeof name);
        // One byte short of the buffer: minizip does not terminate a cut name.
        if (unzGetCurrentFileInfo64(zip, &info, name, kNameBufferSize - 1, nullptr, 0, nullptr,
                                    0) != UNZ_OK) {
            unzClose(zip);
            return 0;
        }
        if (info.uncompressed_size != 0 && IsPackageMember(name)) {
            int result = ExtractCurrent(zip, info.uncompressed_size, output, progress);
            unzClose(zip);
            return result;
        }
        if (i + 1 < global.number_entry && unzGoToNextFile(zip) != UNZ_OK) {
            unzClose(zip);
            return 0;
        }
    }
    unzClose(zip);
    return 0;
}
