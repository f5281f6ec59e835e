// Command and reply reports and the four fixed commands.
#include <cstring>

#include "common_z85/hid_link.h"
#include "common_z85/report_channel.h"

int KV_Machine_sendCommand(ReportChannel* channel, uint8_t code, uint32_t p1, uint32_t p2,
                           uint32_t p3, uint32_t flag, uint32_t p4) {
    if (channel == nullptr || channel->link == nullptr) {
        return 0;
    }
    CommandBlock block;
    CommandBlockBuild(&block, code, p1, p2, p3, flag, p4);
    CommandReportBuild(channel->report, &block);
    return HidLink_writeReport(channel->link, channel->report, nullptr);
}

int KV_Machine_receiveReply(ReportChannel* channel, CommandBlock* out) {
    if (channel == nullptr || channel->link == nullptr) {
        return 0;
    }
    int32_t count = 0;
    if (!HidLink_readReport(channel->link, channel->report, &count)) {
        return 0;
    }
    CommandBlock block;
    std::memset(&block, 0, sizeof(block));
    int32_t payload = count - 1;
    if (payload > COMMAND_BLOCK_SIZE) {
        payload = COMMAND_BLOCK_SIZE;
    }
    if (payload > 0) {
        std::memcpy(&block, channel->report + 1, static_cast<size_t>(payload));
    }
    if (!CommandBlockIsValid(&block)) {
        return 0;
    }
    if (out != nullptr) {
        *out = block;
    }
    // Older boot loaders leave the status word undefined.
    if (channel->bootVersion >= STATUS_CHECK_BOOT_VERSION && LoadLe32(block.param1) != 0) {
        return 0;
    }
    return 1;
}

namespace {

// Sends a fixed command and checks its reply; the reply value goes to `value`.
int FixedCommand(ReportChannel* channel, uint8_t code, uint32_t* value) {
    *value = 0;
    if (!KV_Machine_sendCommand(channel, code, KV_GUARD_WORD_1, KV_GUARD_WORD_2, 0, 0, 0)) {
        return 0;
    }
    CommandBlock reply;
    if (!KV_Machine_receiveReply(channel, &reply)) {
        return 0;
    }
    *value = LoadLe32(reply.param2);
    return 1;
}

} // namespace

int KV_Machine_finish(ReportChannel* channel) {
    uint32_t value;
    return FixedCommand(channel, CMD_FINISH, &value);
}

int KV_Machine_refuse(ReportChannel* channel) {
    uint32_t value;
    return FixedCommand(channel, CMD_REFUSE, &value);
}

uint32_t KV_Machine_getBootVersion(ReportChannel* channel) {
    uint32_t value;
    return FixedCommand(channel, CMD_BOOT_VERSION, &value) ? value : 0;
}

uint32_t KV_Machine_getFlashSize(ReportChannel* channel) {
    uint32_t value;
    return FixedCommand(channel, CMD_FLASH_SIZE, &value) ? value : 0;
}
