#include "package/archive_extract.h"

#include <strings.h>
#include <unzip.h>
#include <zlib.h>

#include <cstring>

#include "core/input_limits.h"
#include "core/temp_path.h"
#include "package/archive_file_io.h"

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

// Where the member's bytes go: never past the size the member declares. The
// CRC-32 of what was written is kept for the comparison at the end.
struct MemberSink {
    ByteStream* output;
    ProgressBar* progress;
    ZPOS64_T declared;
    ZPOS64_T written;
    uLong crc;

    // 0 when the output refuses bytes or the member runs past its size (the
    // excess is not written).
    int Put(const unsigned char* data, unsigned n) {
        if (n == 0) {
            return 1;
        }
        int ok = 1;
        ZPOS64_T room = declared - written;
        if (n > room) {
            n = static_cast<unsigned>(room);
            ok = 0;
        }
        if (n > 0 &&
            StreamWrite(output, data, static_cast<int32_t>(n)) != static_cast<int32_t>(n)) {
            ok = 0;
        }
        crc = crc32(crc, data, n);
        written += n;
        if (progress != nullptr) {
            progress->SetPos(Low32(written));
        }
        return ok;
    }
};

// Inflates one chunk of raw deflate data; 1 to go on, 0 on error, 2 at the stream end.
int InflateChunk(z_stream* z, unsigned char* in, unsigned n, MemberSink* sink) {
    unsigned char out[kChunkSize];
    z->next_in = in;
    z->avail_in = n;
    do {
        z->next_out = out;
        z->avail_out = kChunkSize;
        int r = inflate(z, Z_NO_FLUSH);
        if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
            return 0;
        }
        if (!sink->Put(out, kChunkSize - z->avail_out)) {
            return 0;
        }
        if (r == Z_STREAM_END) {
            return 2;
        }
        if (r == Z_BUF_ERROR) {
            break; // no progress possible: all input taken
        }
    } while (z->avail_out == 0 || z->avail_in > 0);
    return 1;
}

// Streams the current member to the output. The member is read raw and
// inflated here, so that data beyond the declared size are seen (and refused)
// rather than silently dropped by the unzip layer. Read raw, the member's
// CRC-32 is not checked by the unzip layer either: it is compared here, and so
// is the number of bytes, so that a damaged or cut member never counts as
// extracted.
int ExtractCurrent(unzFile zip, const unz_file_info64& info, ByteStream* output,
                   ProgressBar* progress) {
    const ZPOS64_T declared = info.uncompressed_size;
    int method = 0;
    int level = 0;
    if (unzOpenCurrentFile2(zip, &method, &level, 1) != UNZ_OK) {
        return 0;
    }
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if ((method != 0 && method != Z_DEFLATED) ||
        (method == Z_DEFLATED && inflateInit2(&z, -MAX_WBITS) != Z_OK)) {
        unzCloseCurrentFile(zip);
        return 0;
    }
    if (progress != nullptr) {
        progress->SetRange(0, Low32(declared));
        progress->SetPos(0);
    }
    MemberSink sink = {output, progress, declared, 0, crc32(0, Z_NULL, 0)};
    unsigned char chunk[kChunkSize];
    int ok = 1;
    for (;;) {
        int got = unzReadCurrentFile(zip, chunk, kChunkSize);
        if (got <= 0) {
            ok = got == 0 ? 1 : 0;
            break;
        }
        unsigned n = static_cast<unsigned>(got);
        if (method == 0) {
            ok = sink.Put(chunk, n);
        } else {
            int r = InflateChunk(&z, chunk, n, &sink);
            ok = r != 0 ? 1 : 0;
            if (r == 2) {
                break;
            }
        }
        if (!ok) {
            break;
        }
    }
    if (method == Z_DEFLATED) {
        inflateEnd(&z);
    }
    unzCloseCurrentFile(zip);
    if (ok && (sink.written != declared || sink.crc != info.crc)) {
        ok = 0; // short, or not the bytes the archive stored
    }
    return ok;
}

// Opens the archive and moves to the first non-empty package member. The
// archive is open (and returned) only on success.
unzFile FindPackageMember(const char* archivePath, unz_file_info64* info) {
    // A cut path would name another file: refuse it instead.
    if (archivePath == nullptr || std::strlen(archivePath) >= CORE_PATH_SIZE) {
        return nullptr;
    }
    zlib_filefunc64_def files;
    ArchiveFileFunctions(&files);
    unzFile zip = unzOpen2_64(archivePath, &files);
    if (zip == nullptr) {
        return nullptr;
    }
    unz_global_info64 global;
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK || global.number_entry == 0) {
        unzClose(zip);
        return nullptr;
    }
    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        char name[kNameBufferSize];
        std::memset(name, 0, sizeof name);
        // One byte short of the buffer: minizip does not terminate a cut name.
        if (unzGetCurrentFileInfo64(zip, info, name, kNameBufferSize - 1, nullptr, 0, nullptr, 0) !=
            UNZ_OK) {
            break;
        }
        if (info->uncompressed_size != 0 && IsPackageMember(name)) {
            return zip;
        }
        if (i + 1 < global.number_entry && unzGoToNextFile(zip) != UNZ_OK) {
            break;
        }
    }
    unzClose(zip);
    return nullptr;
}

} // namespace

int PackageMemberSize(const char* archivePath, uint64_t* size) {
    if (size == nullptr) {
        return 0;
    }
    *size = 0;
    unz_file_info64 info;
    unzFile zip = FindPackageMember(archivePath, &info);
    if (zip == nullptr) {
        return 0;
    }
    *size = info.uncompressed_size;
    unzClose(zip);
    return 1;
}

int ExtractPackageFromArchive(const char* archivePath, ByteStream* output, ProgressBar* progress) {
    if (output == nullptr) {
        return 0;
    }
    unz_file_info64 info;
    unzFile zip = FindPackageMember(archivePath, &info);
    if (zip == nullptr) {
        return 0;
    }
    int result = 0;
    if (info.uncompressed_size <= PACKAGE_MEMBER_MAX_BYTES) {
        result = ExtractCurrent(zip, info, output, progress);
    }
    unzClose(zip);
    return result;
}
