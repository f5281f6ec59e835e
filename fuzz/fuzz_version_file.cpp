// The version file from the version server, both forms: the bytes of a
// memory stream through the version check's reader, and the same bytes as
// the downloaded file (size check, reading, deletion). Both give the same
// values; CR LF and LF line ends give the same values; every value keeps
// to its limits.
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/byte_stream.h"
#include "core/input_limits.h"
#include "core/log.h"
#include "net/http_download.h"
#include "net/version_check.h"

namespace {

// Counts only the two callbacks the checks read afterwards, failures and announcements. A fresh
// Owner is made for each run, so both start at 0.
class Owner : public VersionCheckOwner {
public:
    bool IsDeviceConnected() override { return true; }
    void OnVersionCheckStarted() override {}
    void OnVersionCheckStartFailed(const std::string&) override {}
    void OnVersionCheckFailed() override { ++failed; }
    void OnNetVersion(int32_t) override { ++announced; }
    void OnVersionCheckParsed() override {}
    int failed = 0;
    int announced = 0;
};

class Sink : public DownloadNotifySink {
public:
    void PostDownloadMessage(uint32_t, uintptr_t, intptr_t) override {}
};

// What one run leaves in its CVersionCheck, copied out so that it outlives that object and two
// runs can be compared by Same.
struct Values {
    bool parsed;
    int32_t isList;
    int32_t version;
    std::string url;
    std::vector<std::string> fields;
};

// Set once at start-up. FromFile writes this path anew for each run and expects ParseVersionFile
// to delete it.
std::string g_path;

// Aborting is what makes the fuzzer keep the current input as a crash.
[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "version file fuzz: %s\n", what);
    std::abort();
}

// `size` is the whole array, `limit` the longest text allowed in it. strnlen gives `size` when
// there is no terminator, so that case is caught without reading past the array.
void CheckField(const char* field, size_t size, size_t limit) {
    size_t n = strnlen(field, size);
    if (n == size || n > limit) {
        Fail("a record field is too long or not terminated");
    }
    for (size_t i = 0; i < n; ++i) {
        if (field[i] == ',') {
            Fail("a field holds a comma");
        }
    }
    // Trimmed, then cut to the record's field: a cut field may end in blanks.
    auto trimmed = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // With a limit of 99, a 98-character field ending in a blank fails, while one of 99 passes
    // because the cut may have fallen right after a blank. The first character is checked at any
    // length.
    if (n > 0 && (trimmed(field[0]) || (n < limit && trimmed(field[n - 1])))) {
        Fail("a field is not trimmed");
    }
}

Values Take(const CVersionCheck& check, bool parsed) {
    Values v{parsed, check.m_netVersionIsList, check.m_netVersion, check.m_packageUrl, {}};
    if (check.m_versionList.size() > VERSION_LIST_MAX_RECORDS) {
        Fail("more records than the limit");
    }
    for (const _LuanguageInfo& r : check.m_versionList) {
        CheckField(r.first, sizeof r.first, 255);
        CheckField(r.second, sizeof r.second, 99);
        CheckField(r.third, sizeof r.third, 255);
        // CheckField has ruled out commas inside a field, so the joined text keeps the three
        // fields distinct and equal strings mean equal records.
        v.fields.push_back(std::string(r.first) + "," + r.second + "," + r.third);
    }
    // A URL is demanded only of a parsed file that is not a list; 259 characters pass, 260 fail.
    if (parsed && !check.m_netVersionIsList) {
        if (check.m_packageUrl.empty() || check.m_packageUrl.size() > 259 ||
            check.m_packageUrl.find_first_of("\r\n") != std::string::npos) {
            Fail("a bad package URL was taken");
        }
    }
    return v;
}

Values FromMemory(const std::string& bytes) {
    Owner owner;
    CHttpDownload download;
    Sink sink;
    CVersionCheck check(owner, download, sink);
    ByteStream stream;
    // The stream takes a writable pointer, so it gets a copy, which stays alive until after
    // ReleaseStream. The size fits int32 because inputs above 256 KiB are turned away at the entry
    // point.
    std::string copy = bytes;
    if (!OpenMemoryStream(&stream, copy.data(), static_cast<int32_t>(copy.size()))) {
        Fail("no memory stream");
    }
    bool parsed = check.ParseVersionText(&stream);
    ReleaseStream(&stream);
    // Announcing belongs to ParseVersionFile, so the reader alone must never do it. Failure calls
    // are checked only after a successful parse.
    if (owner.announced != 0 || (parsed && owner.failed != 0)) {
        Fail("the reader told its owner the wrong things");
    }
    return Take(check, parsed);
}

Values FromFile(const std::string& bytes) {
    // Binary mode keeps CR LF as given, so the file holds the same bytes as the memory stream.
    FILE* file = std::fopen(g_path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        Fail("the version file cannot be written");
    }
    // Closing flushes the buffered bytes before ParseVersionFile opens the file by its path.
    std::fclose(file);
    Owner owner;
    CHttpDownload download;
    Sink sink;
    CVersionCheck check(owner, download, sink);
    bool parsed = check.ParseVersionFile(g_path.c_str());
    // Deletion is expected after a failed parse as well, so this does not look at `parsed`.
    if (access(g_path.c_str(), F_OK) == 0) {
        Fail("the version file was not deleted");
    }
    // One announcement for a parsed single version, none for a list or a failed parse.
    if (owner.announced != (parsed && !check.m_netVersionIsList ? 1 : 0)) {
        Fail("the version was not announced once");
    }
    return Take(check, parsed);
}

// The values are compared even when both parses failed, so what a refused file leaves behind must
// match too.
bool Same(const Values& a, const Values& b) {
    return a.parsed == b.parsed && a.isList == b.isList && a.version == b.version &&
           a.url == b.url && a.fields == b.fields;
}

// The file goes first because rmdir removes only an empty folder. Cutting g_path at its last slash
// gives the folder.
void RemoveFolder() {
    std::remove(g_path.c_str());
    rmdir(g_path.substr(0, g_path.rfind('/')).c_str());
}

int QuietSink(void*, const char*, int, const char*, int, int, const char*) { return 0; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    LogSetSink(QuietSink, nullptr);
    const char* tmp = std::getenv("TMPDIR");
    std::string folder =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz_version_file.XXXXXX";
    // mkdtemp replaces the six X in place, so g_path can be built only after it.
    if (mkdtemp(folder.data()) == nullptr) {
        Fail("no folder");
    }
    g_path = folder + "/Tmp";
    std::atexit(RemoveFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024) {
        return 0;
    }
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    Values memory = FromMemory(bytes);
    if (!Same(memory, FromFile(bytes))) {
        Fail("the file and the memory stream gave different values");
    }
    // CR LF, a lone CR and LF each end one line: with every one of them made
    // LF, the values stay.
    std::string lf;
    // For example "a\r\nb\rc" becomes "a\nb\nc": each CR gives one LF, and an LF directly behind
    // it is skipped.
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\r') {
            lf += bytes[i];
            continue;
        }
        lf += '\n';
        if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            ++i;
        }
    }
    // Input without a CR comes out unchanged, so the second memory run is left out.
    if (lf != bytes && !Same(memory, FromMemory(lf))) {
        Fail("CR LF and LF gave different values");
    }
    return 0;
}
