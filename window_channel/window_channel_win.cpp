// The window's command channel on Windows. The window (morvane) is not built
// for Windows yet, so nothing can hold the claim or answer a request: a
// request finds no window, and the claim says why it cannot be had. The
// channel's transport on Windows comes with the window.
#include "core/file_system.h"
#include "window_channel/instance_claim.h"
#include "window_channel/window_socket_client.h"

InstanceClaim::~InstanceClaim() = default;

InstanceClaimResult InstanceClaim::Claim(const std::string&, std::string* error) {
    if (error != nullptr) {
        *error = "the window's instance claim is not available on Windows yet";
    }
    return INSTANCE_UNAVAILABLE;
}

int InstanceClaim::TakeListenSocket() { return -1; }

int32_t SendWindowRequest(const std::string& socketPath, const WindowRequest&, int32_t,
                          std::string* replyText) {
    if (replyText != nullptr) {
        replyText->clear();
    }
    PathInfo info;
    if (socketPath.empty() || !PathLookAt(socketPath.c_str(), &info) ||
        info.kind == PATH_KIND_NONE) {
        return WINDOW_SEND_NO_WINDOW;
    }
    return WINDOW_SEND_FAILED;
}
