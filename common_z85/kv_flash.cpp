// The three flash commands: erase, read and write with their data phases.
#include <cstring>

#include "common_z85/hid_link.h"
#include "common_z85/report_channel.h"

namespace {

void Progress(ReportChannel* channel, int32_t phase, uint32_t a, uint32_t b) {
    if (channel->progress != nullptr) {
        channel->progress(channel->progressUser, phase, a, b);
    }
}

// Data reports handed to the link at once: 1 KiB of payload.
constexpr int32_t kWriteBatch = 16;

// Copies `count` bytes from offset `at` of the data phase (`data` for its
// first `dataLength` bytes, `tail` after them) to `out`.
void CopyPayload(uint8_t* out, const uint8_t* data, uint32_t dataLength, const uint8_t* tail,
                 uint32_t at, uint32_t count) {
    if (at < dataLength) {
        uint32_t n = dataLength - at < count ? dataLength - at : count;
        std::memcpy(out, data + at, n);
        out += n;
        at += n;
        count -= n;
    }
    if (count != 0) {
        std::memcpy(out, tail + (at - dataLength), count);
    }
}

} // namespace

// A device that claims less flash than its own pages need is never written
// where it said it has none.
int32_t KV_Machine_checkFlashRange(const ReportChannel* channel, uint32_t address,
                                   uint64_t length) {
    if (channel == nullptr || channel->flashSize == 0 ||
        static_cast<uint64_t>(address) + length <= channel->flashSize) {
        return KV_FLASH_OK;
    }
    return KV_FLASH_OUTSIDE;
}

int32_t KV_Machine_eraseFlash(uint32_t address, uint32_t length, ReportChannel* channel) {
    // The command carries a sector number: an unaligned address would erase
    // the sector below it, bytes the caller never asked to lose.
    if (address % FLASH_SECTOR_SIZE != 0) {
        return KV_FLASH_BAD_ADDRESS;
    }
    if (length % FLASH_SECTOR_SIZE != 0) {
        return KV_FLASH_BAD_LENGTH;
    }
    if (KV_Machine_checkFlashRange(channel, address, length) != KV_FLASH_OK) {
        return KV_FLASH_OUTSIDE;
    }
    if (!KV_Machine_sendCommand(channel, CMD_ERASE, address / FLASH_SECTOR_SIZE,
                                length / FLASH_SECTOR_SIZE, 0, 0, 0)) {
        return KV_FLASH_NOT_SENT;
    }
    // The reply comes once the whole erase has ended.
    return KV_Machine_receiveReply(channel, nullptr) ? KV_FLASH_OK : KV_FLASH_DATA_FAILED;
}

int32_t KV_Machine_readFlash(uint32_t address, ReportChannel* channel, uint8_t* buffer,
                             uint32_t length, uint32_t modeFlag) {
    if (address % FLASH_PAGE_SIZE != 0) {
        return KV_FLASH_BAD_ADDRESS;
    }
    if (length % FLASH_PAGE_SIZE != 0) {
        return KV_FLASH_BAD_LENGTH;
    }
    if (buffer == nullptr && length != 0) {
        return KV_FLASH_DATA_FAILED;
    }
    if (!KV_Machine_sendCommand(channel, CMD_READ, address / FLASH_PAGE_SIZE,
                                length / FLASH_PAGE_SIZE, 0, modeFlag, 0)) {
        return KV_FLASH_NOT_SENT;
    }
    Progress(channel, 0, 0, length);
    int32_t result = KV_FLASH_OK;
    uint32_t value = 0;
    uint32_t received = 0;
    while (received < length) {
        int32_t count = 0;
        if (!HidLink_readReport(channel->link, channel->report, &count)) {
            result = KV_FLASH_DATA_FAILED;
            break;
        }
        // A report without payload would never finish the phase.
        if (count <= 1) {
            result = KV_FLASH_DATA_FAILED;
            break;
        }
        uint32_t take = static_cast<uint32_t>(count - 1);
        if (take > length - received) {
            take = length - received;
        }
        std::memcpy(buffer + received, channel->report + 1, take);
        received += take;
        Progress(channel, 1, take, received);
    }
    if (result == KV_FLASH_OK) {
        CommandBlock reply;
        if (KV_Machine_receiveReply(channel, &reply)) {
            value = LoadLe32(reply.param2);
        } else {
            result = KV_FLASH_REPLY_FAILED;
        }
    }
    Progress(channel, 2, value, length);
    return result;
}

int32_t KV_Machine_writeFlash(uint32_t address, ReportChannel* channel, const uint8_t* data,
                              uint32_t length, uint32_t scrambledLength, uint32_t modeFlag,
                              uint32_t checksum) {
    return KV_Machine_writeFlashTail(address, channel, data, length, nullptr, 0, scrambledLength,
                                     modeFlag, checksum);
}

int32_t KV_Machine_writeFlashTail(uint32_t address, ReportChannel* channel, const uint8_t* data,
                                  uint32_t dataLength, const uint8_t* tail, uint32_t tailLength,
                                  uint32_t scrambledLength, uint32_t modeFlag, uint32_t checksum) {
    const uint64_t total = static_cast<uint64_t>(dataLength) + tailLength;
    if (address % FLASH_PAGE_SIZE != 0) {
        return KV_FLASH_BAD_ADDRESS;
    }
    if (total % FLASH_PAGE_SIZE != 0 || total > UINT32_MAX) {
        return KV_FLASH_BAD_LENGTH;
    }
    const uint32_t length = static_cast<uint32_t>(total);
    if (KV_Machine_checkFlashRange(channel, address, length) != KV_FLASH_OK) {
        return KV_FLASH_OUTSIDE;
    }
    // Without data the device would be left waiting in its data phase, taking
    // the next command for payload: refuse before anything is sent.
    if ((data == nullptr && dataLength != 0) || (tail == nullptr && tailLength != 0)) {
        return KV_FLASH_DATA_FAILED;
    }
    if (!KV_Machine_sendCommand(channel, CMD_WRITE, address / FLASH_PAGE_SIZE,
                                length / FLASH_PAGE_SIZE, scrambledLength, modeFlag, checksum)) {
        return KV_FLASH_NOT_SENT;
    }
    Progress(channel, 0, 0, length);
    int32_t result = KV_FLASH_OK;
    uint32_t sent = 0;
    // The data reports go out in batches (one system call each on the socket
    // backend), with the progress of each report reported after its batch.
    uint8_t batch[kWriteBatch][REPORT_SIZE];
    while (sent < length) {
        uint32_t chunks[kWriteBatch];
        int32_t count = 0;
        for (uint32_t at = sent; at < length && count < kWriteBatch; ++count) {
            uint32_t chunk = length - at;
            if (chunk > REPORT_PAYLOAD) {
                chunk = REPORT_PAYLOAD;
            }
            std::memset(batch[count], REPORT_FILL, REPORT_SIZE);
            batch[count][0] = 0;
            CopyPayload(batch[count] + 1, data, dataLength, tail, at, chunk);
            chunks[count] = chunk;
            at += chunk;
        }
        int32_t written = 0;
        int ok = HidLink_writeReports(channel->link, batch[0], count, &written);
        for (int32_t i = 0; i < written; ++i) {
            sent += chunks[i];
            Progress(channel, 1, chunks[i], sent);
        }
        if (!ok || written != count) {
            result = KV_FLASH_DATA_FAILED;
            break;
        }
    }
    if (result == KV_FLASH_OK && !KV_Machine_receiveReply(channel, nullptr)) {
        result = KV_FLASH_REPLY_FAILED;
    }
    Progress(channel, 2, sent, sent);
    return result;
}
