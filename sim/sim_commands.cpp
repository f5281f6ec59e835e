// The simulated device's answers to the command set.
//
// Every command block gets exactly one reply block (unless a fault says
// otherwise). The device state is changed under the device lock; the lock is
// never held while the thread waits for the socket or sleeps.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>

#include "core/alloc.h"
#include "core/log.h"
#include "package/running_key.h"
#include "sim/sim_internal.h"

namespace {

// Source name of the log lines: the log prints what follows the last backslash.
const char kLogSource[] = "..\\sim\\kvsim";

// Waits until the connection can take a datagram; 0 when the device is
// stopping or the connection failed.
int WaitWritable(SimDevice* device, SimConnection* connection) {
    for (;;) {
        struct pollfd p[2] = {{connection->fd, POLLOUT, 0}, {device->wakeFd, POLLIN, 0}};
        int rc = poll(p, 2, -1);
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc < 0 || (p[1].revents & POLLIN) != 0) {
            return 0;
        }
        if ((p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return 0;
        }
        if ((p[0].revents & POLLOUT) != 0) {
            return 1;
        }
    }
}

// Sleeps `ms` unless the device stops meanwhile (then 0).
int SleepUnlessStopping(SimDevice* device, uint32_t ms) {
    struct pollfd p = {device->wakeFd, POLLIN, 0};
    int rc;
    do {
        rc = poll(&p, 1, ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms));
    } while (rc < 0 && errno == EINTR);
    return rc == 0;
}

// Counts one report moved on the connection for a close-after fault; 1 when
// the connection must close now. The caller holds the lock.
int CountReport(SimConnection* connection) {
    if (connection->closeCountdown == 0) {
        return 0;
    }
    return --connection->closeCountdown == 0;
}

// Records and sends one datagram. 0 when the connection must close.
int Send(SimDevice* device, SimConnection* connection, const uint8_t* bytes, uint32_t length) {
    // With USB timing the report waits for its frame.
    if (!SimBusWaitToHost(device)) {
        return 0;
    }
    int closeAfter;
    {
        std::lock_guard<std::mutex> guard(device->lock);
        SimTrafficRecord(device, SIM_TO_HOST, bytes, length);
        closeAfter = CountReport(connection);
    }
    // Try at once and wait only when the host's queue is full.
    for (;;) {
        if (device->stopping.load(std::memory_order_relaxed)) {
            return 0;
        }
        ssize_t n = send(connection->fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == static_cast<ssize_t>(length)) {
            break;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN && WaitWritable(device, connection)) {
            continue;
        }
        return 0;
    }
    return !closeAfter;
}

// Sends the reply block of `code`, shaped by the fault that hit the command.
int SendReply(SimDevice* device, SimConnection* connection, uint8_t code, uint32_t status,
              uint32_t value) {
    SimFault fault = connection->active;
    connection->active.kind = SIM_FAULT_NONE;
    if (fault.kind == SIM_FAULT_SLOW_REPLY) {
        if (!SleepUnlessStopping(device, fault.value)) {
            return 0;
        }
        SimBusAnswerLate(device);
    }
    if (fault.kind == SIM_FAULT_NO_REPLY) {
        return 1;
    }
    {
        std::lock_guard<std::mutex> guard(device->lock);
        ++device->replyCount;
    }
    if (fault.kind == SIM_FAULT_STATUS) {
        status = fault.value != 0 ? fault.value : 1;
    }
    CommandBlock block;
    CommandBlock_build(&block, code, status, value, 0, 0, 0);
    if (fault.kind == SIM_FAULT_BAD_TAG) {
        block.tag[3] = 'X';
        StoreLe32(block.sum, CommandBlock_sum(&block));
    } else if (fault.kind == SIM_FAULT_BAD_COUNT) {
        block.sumCount = COMMAND_SUM_COUNT - 1;
        StoreLe32(block.sum, CommandBlock_sum(&block));
    } else if (fault.kind == SIM_FAULT_BAD_SUM) {
        StoreLe32(block.sum, CommandBlock_sum(&block) + 1);
    }
    uint8_t report[REPORT_SIZE];
    CommandReport_build(report, &block);
    uint32_t length = REPORT_SIZE;
    if (fault.kind == SIM_FAULT_SHORT_REPLY) {
        length = fault.value != 0 ? fault.value : 20;
        if (length > REPORT_SIZE) {
            length = REPORT_SIZE;
        }
    }
    return Send(device, connection, report, length);
}

const char* StatusText(uint32_t status) {
    switch (status) {
    case SIM_STATUS_OK:
        return "ok";
    case SIM_STATUS_BAD_BLOCK:
        return "bad command block";
    case SIM_STATUS_UNKNOWN:
        return "unknown command";
    case SIM_STATUS_GUARD:
        return "bad guard words";
    case SIM_STATUS_RANGE:
        return "outside the flash";
    case SIM_STATUS_CHECKSUM:
        return "checksum mismatch, flash unchanged";
    case SIM_STATUS_BAD_LENGTH:
        return "scrambled length beyond the data";
    default:
        return "failed";
    }
}

// One log line per command, with the fault that hits it.
void LogCommand(SimDevice* device, const SimFault& fault, const char* what, uint32_t status) {
    if (!device->logCommands) {
        return;
    }
    const char* faultName = SimFault_kindName(fault.kind);
    LogWrite(kLogSource, __LINE__, "SimCommand", "%s: %s%s%s%s", what, StatusText(status),
             *faultName ? " [fault " : "", faultName, *faultName ? "]" : "");
}

// Ends a write data phase: unscrambles, checks the sum and stores. The caller
// holds the lock. Returns the status word.
uint32_t FinishWrite(SimDevice* device, SimConnection* c) {
    if (!c->inRange) {
        return SIM_STATUS_RANGE;
    }
    if (c->scrambledLength > c->length) {
        return SIM_STATUS_BAD_LENGTH;
    }
    if (c->scrambledLength != 0) {
        // Each write is unscrambled on its own, from the seed.
        RunningKeyState state;
        RunningKeyStateReset(&state);
        RunningKeyStateUnscramble(&state, c->staging, c->scrambledLength);
    }
    // Fill bytes after the scrambled part count as sent (0xFF: 255 each).
    if (ByteSum(c->staging, c->length) != c->checksum) {
        return SIM_STATUS_CHECKSUM;
    }
    if (c->length != 0) {
        std::memcpy(device->flash + c->address, c->staging, c->length);
        if (c->active.kind == SIM_FAULT_FLIP_BYTE) {
            device->flash[c->address + c->active.value % c->length] ^= 0xFF;
        }
    }
    return SIM_STATUS_OK;
}

// A report during a write data phase.
int HandleWriteData(SimDevice* device, SimConnection* c, const uint8_t* report, uint32_t length) {
    uint32_t status = 0;
    int done = 0;
    int closeNow;
    SimFault fault;
    char what[96];
    {
        std::lock_guard<std::mutex> guard(device->lock);
        SimTrafficRecord(device, SIM_FROM_HOST, report, length);
        closeNow = CountReport(c);
        uint32_t take = length > 1 ? length - 1 : 0;
        if (take > c->length - c->received) {
            take = c->length - c->received;
        }
        if (c->staging != nullptr && take != 0) {
            std::memcpy(c->staging + c->received, report + 1, take);
        }
        c->received += take;
        if (c->received == c->length) {
            done = 1;
            status = FinishWrite(device, c);
            fault = c->active;
            std::snprintf(what, sizeof(what), "write 0x%X+0x%X mode %u scrambled 0x%X", c->address,
                          c->length, c->modeFlag, c->scrambledLength);
            c->writing = 0;
            CoreFree(c->staging);
            c->staging = nullptr;
        }
    }
    if (closeNow) {
        return 0;
    }
    if (!done) {
        return 1;
    }
    LogCommand(device, fault, what, status);
    return SendReply(device, c, CMD_WRITE, status, 0);
}

// The data phase of a read: `length` bytes from `address`, 0xFF beyond the flash.
int SendReadData(SimDevice* device, SimConnection* c, uint64_t address, uint32_t length) {
    uint8_t report[REPORT_SIZE];
    for (uint32_t sent = 0; sent < length; sent += REPORT_PAYLOAD) {
        uint32_t chunk = length - sent;
        if (chunk > REPORT_PAYLOAD) {
            chunk = REPORT_PAYLOAD;
        }
        std::memset(report, REPORT_FILL, sizeof(report));
        report[0] = 0;
        {
            std::lock_guard<std::mutex> guard(device->lock);
            for (uint32_t i = 0; i < chunk; ++i) {
                uint64_t at = address + sent + i;
                report[1 + i] = at < device->flashSize ? device->flash[at] : 0xFF;
            }
        }
        if (!Send(device, c, report, REPORT_SIZE)) {
            return 0;
        }
    }
    return 1;
}

int IsFixedCommand(uint8_t code) {
    return code == CMD_FINISH || code == CMD_BOOT_VERSION || code == CMD_REFUSE ||
           code == CMD_FLASH_SIZE;
}

// A command report.
int HandleCommand(SimDevice* device, SimConnection* c, const uint8_t* report, uint32_t length) {
    CommandBlock block;
    std::memset(&block, 0, sizeof(block));
    uint32_t payload = length > 1 ? length - 1 : 0;
    std::memcpy(&block, report + 1, payload < sizeof(block) ? payload : sizeof(block));
    uint8_t code = block.code;
    uint32_t p1 = LoadLe32(block.param1);
    uint32_t p2 = LoadLe32(block.param2);

    uint32_t status = SIM_STATUS_OK;
    uint32_t value = 0;
    int closeNow;
    uint64_t readAddress = 0;
    uint32_t readLength = 0;
    int readData = 0;
    int replyNow = 1;
    SimFault fault;
    char what[96];
    {
        std::lock_guard<std::mutex> guard(device->lock);
        SimTrafficRecord(device, SIM_FROM_HOST, report, length);
        ++device->commandCount;
        c->active.kind = SIM_FAULT_NONE;
        int valid = CommandBlock_isValid(&block);
        if (valid && SimFaultHits(&device->fault, code)) {
            c->active = device->fault.fault;
            if (c->active.kind == SIM_FAULT_CLOSE_AFTER) {
                c->closeCountdown = c->active.value != 0 ? c->active.value : 1;
                c->active.kind = SIM_FAULT_NONE;
            }
        }
        closeNow = CountReport(c);
        fault = c->active;

        if (!valid) {
            status = SIM_STATUS_BAD_BLOCK;
            std::snprintf(what, sizeof(what), "command 0x%02X", code);
        } else if (code == CMD_ERASE) {
            uint64_t address = static_cast<uint64_t>(p1) * FLASH_SECTOR_SIZE;
            uint64_t bytes = static_cast<uint64_t>(p2) * FLASH_SECTOR_SIZE;
            std::snprintf(what, sizeof(what), "erase 0x%llX+0x%llX",
                          static_cast<unsigned long long>(address),
                          static_cast<unsigned long long>(bytes));
            if (SimFlashInRange(device, address, bytes)) {
                std::memset(device->flash + address, 0xFF, bytes);
            } else {
                status = SIM_STATUS_RANGE;
            }
        } else if (code == CMD_READ) {
            readAddress = static_cast<uint64_t>(p1) * FLASH_PAGE_SIZE;
            uint64_t bytes = static_cast<uint64_t>(p2) * FLASH_PAGE_SIZE;
            std::snprintf(what, sizeof(what), "read 0x%llX+0x%llX mode %u",
                          static_cast<unsigned long long>(readAddress),
                          static_cast<unsigned long long>(bytes), block.modeFlag);
            if (!SimFlashInRange(device, readAddress, bytes)) {
                status = SIM_STATUS_RANGE;
            }
            // The data phase goes out even for a bad range (as 0xFF), so that the
            // host reaches the failing reply; only an absurd length gets none.
            if (bytes <= device->flashSize) {
                readLength = static_cast<uint32_t>(bytes);
                readData = 1;
            }
        } else if (code == CMD_WRITE) {
            uint64_t address = static_cast<uint64_t>(p1) * FLASH_PAGE_SIZE;
            uint64_t bytes = static_cast<uint64_t>(p2) * FLASH_PAGE_SIZE;
            SimConnectionReset(c);
            c->address = static_cast<uint32_t>(address);
            c->length = bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
            c->received = 0;
            c->scrambledLength = LoadLe32(block.param3);
            c->checksum = LoadLe32(block.param4);
            c->modeFlag = block.modeFlag;
            c->inRange = SimFlashInRange(device, address, bytes) ? 1 : 0;
            if (c->inRange && c->length != 0) {
                c->staging = static_cast<uint8_t*>(CoreAlloc(c->length));
                // Without memory the data are taken and dropped; the range
                // check then fails the write.
                c->inRange = c->staging != nullptr;
            }
            if (c->length != 0) {
                c->writing = 1;
                replyNow = 0;
            } else {
                status = FinishWrite(device, c);
                std::snprintf(what, sizeof(what), "write 0x%X+0x0", c->address);
            }
        } else if (IsFixedCommand(code)) {
            int guarded = p1 == KV_GUARD_WORD_1 && p2 == KV_GUARD_WORD_2;
            const char* names[] = {"finish", "boot version", "refuse", "flash size"};
            const char* name = code == CMD_FINISH         ? names[0]
                               : code == CMD_BOOT_VERSION ? names[1]
                               : code == CMD_REFUSE       ? names[2]
                                                          : names[3];
            if (!guarded) {
                status = SIM_STATUS_GUARD;
            } else if (code == CMD_BOOT_VERSION) {
                value = device->bootVersion;
            } else if (code == CMD_FLASH_SIZE) {
                value = device->flashSizeAnswer;
            }
            if (value != 0) {
                std::snprintf(what, sizeof(what), "%s %u", name, value);
            } else {
                std::snprintf(what, sizeof(what), "%s", name);
            }
        } else {
            status = SIM_STATUS_UNKNOWN;
            std::snprintf(what, sizeof(what), "command 0x%02X", code);
        }
    }
    if (closeNow) {
        return 0;
    }
    if (!replyNow) {
        return 1;
    }
    LogCommand(device, fault, what, status);
    if (readData && !SendReadData(device, c, readAddress, readLength)) {
        return 0;
    }
    return SendReply(device, c, code, status, value);
}

} // namespace

void SimConnectionReset(SimConnection* connection) {
    CoreFree(connection->staging);
    connection->staging = nullptr;
    connection->writing = 0;
    connection->received = 0;
    connection->length = 0;
}

int SimHandleReport(SimDevice* device, SimConnection* connection, const uint8_t* report,
                    uint32_t length) {
    if (connection->writing) {
        return HandleWriteData(device, connection, report, length);
    }
    return HandleCommand(device, connection, report, length);
}
