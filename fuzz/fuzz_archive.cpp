// The package member of a downloaded ZIP archive: any bytes as the archive,
// through the member search (names, declared sizes) and the extraction. What
// is extracted is exactly the member that the rule picks (the first
// non-empty one whose base name's extension is "dkv" in any case), exactly as
// many bytes as it declares and with the CRC-32 the archive stores for it;
// the progress stays within its range.
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>
#include <unzip.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/byte_stream.h"
#include "core/input_limits.h"
#include "package/archive_extract.h"
#include "package/progress_bar.h"

namespace {

std::string g_path;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "archive fuzz: %s\n", what);
    std::abort();
}

class Progress : public ProgressBar {
public:
    void SetRange(int32_t lower, int32_t upper) override {
        if (lower != 0 || ranges++ != 0) {
            Fail("the progress range was set twice or not from 0");
        }
        this->upper = static_cast<uint32_t>(upper);
    }
    void SetPos(int32_t pos) override {
        if (ranges == 0 || static_cast<uint32_t>(pos) < last) {
            Fail("the progress went back or came before its range");
        }
        last = static_cast<uint32_t>(pos);
    }
    int ranges = 0;
    uint32_t upper = 0;
    uint32_t last = 0;
};

// The member rule, written out again: base name after the last '/', cut to
// 255 characters, extension after its last '.' or the whole base name.
bool IsPackageName(const char* name) {
    const char* slash = std::strrchr(name, '/');
    std::string base = slash != nullptr ? slash + 1 : name;
    base = base.substr(0, 255);
    size_t dot = base.rfind('.');
    std::string extension = dot == std::string::npos ? base : base.substr(dot + 1);
    return strcasecmp(extension.c_str(), "dkv") == 0;
}

// The member the rule picks, as minizip lists it: 1 with its information.
int FindMember(unz_file_info64* info) {
    unzFile zip = unzOpen64(g_path.c_str());
    if (zip == nullptr) {
        return 0;
    }
    int found = 0;
    unz_global_info64 global;
    if (unzGetGlobalInfo64(zip, &global) == UNZ_OK) {
        for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
            char name[1024] = {};
            if (unzGetCurrentFileInfo64(zip, info, name, sizeof name - 1, nullptr, 0, nullptr, 0) !=
                UNZ_OK) {
                break;
            }
            if (info->uncompressed_size != 0 && IsPackageName(name)) {
                found = 1;
                break;
            }
            if (i + 1 < global.number_entry && unzGoToNextFile(zip) != UNZ_OK) {
                break;
            }
        }
    }
    unzClose(zip);
    return found;
}

void RemoveFolder() {
    std::remove(g_path.c_str());
    rmdir(g_path.substr(0, g_path.rfind('/')).c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz_archive.XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        Fail("no folder");
    }
    g_path = folder + "/update.zip";
    std::atexit(RemoveFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A deflated member grows at most about a thousand times: bound the output.
    if (size > 32 * 1024) {
        return 0;
    }
    FILE* file = std::fopen(g_path.c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size) {
        Fail("the archive cannot be written");
    }
    std::fclose(file);

    uint64_t declared = 0;
    const int listed = PackageMemberSize(g_path.c_str(), &declared);
    unz_file_info64 info;
    const int found = FindMember(&info);
    if (listed != found || (listed && declared != info.uncompressed_size) ||
        (!listed && declared != 0)) {
        Fail("the member size disagrees with the archive's list");
    }

    ByteStream output;
    if (!OpenMemoryStream(&output, nullptr, 0)) {
        Fail("no memory stream");
    }
    Progress progress;
    const int extracted = ExtractPackageFromArchive(g_path.c_str(), &output, &progress);
    const uint8_t* bytes = nullptr;
    int32_t written = 0;
    MemoryStreamBytes(&output, &bytes, &written);
    if (extracted) {
        if (!found || declared > PACKAGE_MEMBER_MAX_BYTES ||
            static_cast<uint64_t>(written) != declared ||
            crc32(0, bytes, static_cast<uInt>(written)) != info.crc) {
            Fail("an extraction that is not the member, whole and intact, counted as done");
        }
        if (progress.ranges != 1 || progress.upper != static_cast<uint32_t>(declared) ||
            progress.last != progress.upper) {
            Fail("the progress did not run over the member");
        }
    }
    if (static_cast<uint64_t>(written) > declared) {
        Fail("more than the member declares was written");
    }
    ReleaseStream(&output);
    return 0;
}
