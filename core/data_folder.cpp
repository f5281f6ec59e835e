#include "core/data_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

// The data home (without a trailing '/'), or "" when there is none.
std::string DataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        const passwd* entry = getpwuid(geteuid());
        home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/') {
        return "";
    }
    return std::string(home) + "/.local/share";
}

// Creates the missing folders of the absolute `path`, each with mode 0700.
bool MakeFolders(const std::string& path) {
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        std::string part = path.substr(0, at);
        if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (at == std::string::npos) {
            break;
        }
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

int DataFolderPath(char* buffer, const char* leaf) {
    if (buffer == nullptr) {
        return 0;
    }
    buffer[0] = '\0';
    std::string home = DataHome();
    while (home.size() > 1 && home.back() == '/') {
        home.pop_back();
    }
    if (home.empty() || leaf == nullptr || leaf[0] == '\0' || !MakeFolders(home)) {
        return 0;
    }
    const std::string program = home + "/morvane";
    const std::string folder = program + "/" + leaf;
    if (folder.size() + 1 >= CORE_PATH_SIZE || !MakePrivateFolder(program.c_str()) ||
        !MakePrivateFolder(folder.c_str())) {
        return 0;
    }
    const std::string result = folder + "/";
    result.copy(buffer, result.size());
    buffer[result.size()] = '\0';
    return 1;
}
