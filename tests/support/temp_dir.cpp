/*
 * Makes a uniquely named folder for a test, deletes it with its content when the object goes, and
 * reads or writes whole files in binary. The constructor picks a base folder, gives it forward
 * slashes and tries names until FolderCreate accepts one; the destructor removes that same stored
 * path. A folder that cannot be made throws, while a failed read gives an empty string and a
 * failed write gives false.
 */
#include "tests/support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "core/file_system.h"

namespace {

// std::filesystem takes a UTF-8 path only as char8_t.
std::filesystem::path Utf8Path(const std::string& path) {
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
}

} // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::filesystem::path root;
    if (base != nullptr && *base != '\0') {
        root = Utf8Path(base);
    } else {
        std::error_code ec;
        root = std::filesystem::temp_directory_path(ec);
        if (ec) {
            root = "/tmp";
        }
    }
    // Forward slashes on every system (Windows takes them too), so that the
    // tests can put paths into command lines without quoting backslashes.
    const std::u8string generic = root.generic_u8string();
    std::string folder(generic.begin(), generic.end());
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    // Shared by every TempDir of the process, so two made in the same clock tick still get
    // different names; the clock seed keeps separate processes apart.
    static std::atomic<uint32_t> counter{0};
    const auto seed =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char leaf[64];
        std::snprintf(leaf, sizeof leaf, "/kvtest-%08llx-%u",
                      static_cast<unsigned long long>((seed * 2654435761u + attempt) & 0xFFFFFFFF),
                      counter.fetch_add(1));
        if (FolderCreate((folder + leaf).c_str())) {
            path_ = folder + leaf;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(Utf8Path(path_), ec);
}

std::string ReadWholeFile(const std::string& path) {
    std::string bytes;
    std::FILE* f = FileOpen(path.c_str(), "rb");
    if (f == nullptr) {
        return bytes;
    }
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        bytes.append(chunk, n);
    }
    std::fclose(f);
    return bytes;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::FILE* f = FileOpen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose writes out what is still buffered, so its failure counts as well. It stands first so
    // that the file is closed even after a short write.
    return std::fclose(f) == 0 && ok;
}
