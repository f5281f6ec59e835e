// Where the window socket lives and whose its peer is, on POSIX systems.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>

#include "core/temp_path.h"
#include "window_channel/window_socket_protocol.h"

namespace {

// A folder only this user may enter: a real directory, ours, no rights for others.
bool IsPrivateFolder(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

} // namespace

std::string InstanceFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && IsPrivateFolder(runtime)) {
        std::string folder = runtime;
        while (folder.size() > 1 && folder.back() == '/') {
            folder.pop_back();
        }
        return folder == "/" ? folder : folder + "/";
    }
    char buffer[CORE_PATH_SIZE];
    if (!TempFolderPath(buffer)) {
        return "";
    }
    return buffer;
}

std::string InstanceSocketPath(const std::string& folder) {
    std::string path = folder + INSTANCE_NAME + ".sock";
    if (folder.empty() || path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        return "";
    }
    return path;
}

std::string InstanceLockPath(const std::string& folder) {
    return folder.empty() ? "" : folder + INSTANCE_NAME + ".lock";
}

bool PeerIsThisUser(int fd) {
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
        return false;
    }
    return cred.uid == geteuid();
}
