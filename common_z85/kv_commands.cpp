// Command and reply reports and the four fixed commands.
#include <cstring>

#include "common_z85/hid_link.h"
#include "common_z85/report_channel.h"
#include "core/log.h"

int KV_Machine_sendCommand(ReportChannel* channel, uint8_t code, uint32_t p1, uint32_t p2,
                           uint32_t p3, uint32_t flag, uint32_t p4) {
    if (channel == nullptr || channel->link == nullptr) {
        return 0;
    }
    // Whatever waits on the link now answers nothing this command asks: a
    // reply that came after its command gave up, or reports of a confused
    // device. Taken as this command's reply it would pass a failed step.
    uint8_t stale[REPORT_SIZE];
    int32_t dropped = HidLink_drain(channel->link, stale);
    if (dropped > 0) {
        LogWrite("..\\common_z85\\KV_Machine", __LINE__, "KV_Machine_sendCommand",
                 "dropped %d stale report(s) before command 0x%02X (first: %02X %02X %02X %02X)",
                 dropped, code, stale[1], stale[2], stale[3], stale[4]);
    }
    CommandBlock block;
    CommandBlock_build(&block, code, p1, p2, p3, flag, p4);
    CommandReport_build(channel->report, &block);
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
    // A reply must carry the whole block: a cut one could still pass the
    // checks (its sum fits in the bytes that came) and say nothing true.
    if (count < 1 + COMMAND_BLOCK_SIZE) {
        return 0;
    }
    CommandBlock block;
    std::memcpy(&block, channel->report + 1, sizeof(block));
    if (!CommandBlock_isValid(&block)) {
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

int KV_Machine_queryBootVersion(ReportChannel* channel, uint32_t* value) {
    if (!FixedCommand(channel, CMD_BOOT_VERSION, value)) {
        return 0;
    }
    // The first reply of a device comes before the channel knows its boot
    // version: the version it names decides whether its status word counts.
    CommandBlock reply;
    std::memcpy(&reply, channel->report + 1, sizeof(reply));
    if (*value >= STATUS_CHECK_BOOT_VERSION && LoadLe32(reply.param1) != 0) {
        *value = 0;
        return 0;
    }
    return 1;
}

int KV_Machine_queryFlashSize(ReportChannel* channel, uint32_t* value) {
    return FixedCommand(channel, CMD_FLASH_SIZE, value);
}

uint32_t KV_Machine_getBootVersion(ReportChannel* channel) {
    uint32_t value;
    return KV_Machine_queryBootVersion(channel, &value) ? value : 0;
}

uint32_t KV_Machine_getFlashSize(ReportChannel* channel) {
    uint32_t value;
    return FixedCommand(channel, CMD_FLASH_SIZE, &value) ? value : 0;
}
