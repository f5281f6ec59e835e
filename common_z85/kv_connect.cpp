#include "common_z85/hid_link.h"
#include "common_z85/kv_info.h"

int KV_Machine_openLink(MachineContext* context, const char* path) {
    if (context == nullptr || context->channel == nullptr) {
        return 0;
    }
    ReportChannel* channel = context->channel;
    HidLink_close(channel->link);
    channel->link = nullptr;
    // The reply status check follows the boot version of the device on this
    // link, which the information read asks for first; a previous device's
    // version must not decide it.
    channel->bootVersion = 0;
    channel->flashSize = 0;
    channel->link = HidLink_open(path);
    return channel->link != nullptr ? 1 : 0;
}

int KV_Machine_connect(MachineContext* context, const char* path) {
    if (!KV_Machine_openLink(context, path)) {
        return 0;
    }
    return KV_Machine_readInfo(context);
}
