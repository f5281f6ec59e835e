/*
 * Restarts the running program once with umockdev's library in LD_PRELOAD, because the loader
 * reads that variable only at program start. UmockdevPreload_enter first looks at the loaded
 * objects, then at the re-exec mark, then at the library file; only after these does it build the
 * new list and replace the process. g_skipReason is the state shared with
 * UmockdevPreload_skipReason: it is emptied when the library is found loaded and otherwise holds a
 * text for the tests.
 */
#include "tests/real_stack/umockdev_preload.h"

#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Set in the environment of the second start, so that a preload that did not
// take is reported instead of starting again and again.
const char kReexecMark[] = "KV_UMOCKDEV_REEXEC";

std::string g_skipReason = "UmockdevPreload_enter was not called";

// A path without a slash comes back whole.
std::string Basename(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The sanitizer runtimes loaded as shared objects (gcc's -fsanitize links
// them dynamically); they must stay first in LD_PRELOAD.
int CollectRuntime(struct dl_phdr_info* info, size_t, void* user) {
    auto* found = static_cast<std::vector<std::string>*>(user);
    // The main program is reported with an empty name, so it has no file to put into the list.
    if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') {
        return 0;
    }
    std::string name = Basename(info->dlpi_name);
    for (const char* runtime : {"libasan.so", "libtsan.so", "libubsan.so", "liblsan.so"}) {
        // Compares the beginning only, so that a versioned name such as libasan.so.8 matches. The
        // path is then kept as the loader reported it.
        if (name.compare(0, std::strlen(runtime), runtime) == 0) {
            found->push_back(info->dlpi_name);
        }
    }
    return 0;
}

int FindPreload(struct dl_phdr_info* info, size_t, void* user) {
    // 22 is the length of "libumockdev-preload.so", so libumockdev-preload.so.0 matches too.
    if (info->dlpi_name != nullptr &&
        Basename(info->dlpi_name).compare(0, 22, "libumockdev-preload.so") == 0) {
        *static_cast<bool*>(user) = true;
    }
    return 0;
}

// Whether umockdev's preload library is loaded into this process.
bool PreloadLoaded() {
    bool found = false;
    dl_iterate_phdr(FindPreload, &found);
    return found;
}

// The loader takes both colons and spaces as separators. "a.so: b.so" gives two items, since the
// empty piece between colon and space is dropped; null gives an empty list.
std::vector<std::string> SplitPreload(const char* value) {
    std::vector<std::string> items;
    std::string text = value != nullptr ? value : "";
    size_t start = 0;
    // After a trailing separator start equals the size; substr still allows that and gives an
    // empty item.
    while (start <= text.size()) {
        size_t end = text.find_first_of(": ", start);
        std::string item = text.substr(start, end == std::string::npos ? end : end - start);
        if (!item.empty()) {
            items.push_back(item);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return items;
}

} // namespace

void UmockdevPreload_enter(char** argv) {
    if (PreloadLoaded()) {
        g_skipReason.clear();
        return;
    }
    const std::string library = KV_UMOCKDEV_PRELOAD;
    // Must come after the PreloadLoaded check: a restart that worked carries the mark too.
    if (std::getenv(kReexecMark) != nullptr) {
        const char* preload = std::getenv("LD_PRELOAD");
        g_skipReason = "umockdev's preload library did not load (LD_PRELOAD=" +
                       std::string(preload != nullptr ? preload : "") + ")";
        return;
    }
    if (library.empty() || access(library.c_str(), R_OK) != 0) {
        g_skipReason = "umockdev's preload library libumockdev-preload.so.0 is not installed "
                       "(Debian package umockdev)";
        return;
    }
    std::vector<std::string> order;
    dl_iterate_phdr(CollectRuntime, &order);
    order.push_back(library);
    for (const std::string& item : SplitPreload(std::getenv("LD_PRELOAD"))) {
        bool seen = false;
        for (const std::string& o : order) {
            // Compares file names, not paths, so a runtime or library already in LD_PRELOAD under
            // another folder is not listed twice.
            seen = seen || Basename(o) == Basename(item);
        }
        if (!seen) {
            order.push_back(item);
        }
    }
    std::string preload;
    for (const std::string& item : order) {
        preload += (preload.empty() ? "" : ":") + item;
    }
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv(kReexecMark, "1", 1);
    // execv passes on the environment as it is now, so both setenv calls have to come first. It
    // returns only on failure, which is why the line after it needs no condition.
    execv("/proc/self/exe", argv);
    g_skipReason =
        std::string("cannot start again under umockdev's preload library: ") + std::strerror(errno);
}

const std::string& UmockdevPreload_skipReason() { return g_skipReason; }
