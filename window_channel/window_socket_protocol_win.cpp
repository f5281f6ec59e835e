// Where the window socket would live on Windows: the private temporary
// folder. The window itself does not run on Windows yet, so no peer is ever
// taken for this user's.
#include "core/temp_path.h"
#include "window_channel/window_socket_protocol.h"

std::string InstanceFolder() {
    char buffer[CORE_PATH_SIZE];
    if (!TempFolderPath(buffer)) {
        return "";
    }
    return buffer;
}

std::string InstanceSocketPath(const std::string& folder) {
    return folder.empty() ? "" : folder + INSTANCE_NAME + ".sock";
}

std::string InstanceLockPath(const std::string& folder) {
    return folder.empty() ? "" : folder + INSTANCE_NAME + ".lock";
}

bool PeerIsThisUser(int) { return false; }
