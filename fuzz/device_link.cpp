#include "fuzz/device_link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common_z85/hid_link.h"
#include "common_z85/hid_link_backend.h"
#include "common_z85/kv_protocol.h"
#include "core/le.h"
#include "sim/sim_device.h"
#include "sim/sim_image.h"

namespace {

struct Range {
    uint32_t address;
    uint32_t length;
};

SimDevice* g_sim = nullptr;
int g_pair[2] = {-1, -1}; // [0] the host's end, [1] the device's
std::string g_path;       // "sim:<folder>/device": the lock file goes beside it
const MachineContext* g_context = nullptr;
bool g_forbidWrites = false;
uint32_t g_dataLeft = 0; // payload bytes still due in the host's write data phase
uint32_t g_changes = 0;
std::vector<Range> g_dirty; // what the image and the host wrote since the last load

[[noreturn]] void Breach(const char* what, uint64_t address, uint64_t length) {
    std::fprintf(stderr, "device fuzz: %s [0x%llX, +0x%llX), host flash size 0x%X\n", what,
                 static_cast<unsigned long long>(address), static_cast<unsigned long long>(length),
                 g_context != nullptr ? g_context->flashSize : 0);
    std::abort();
}

void MarkDirty(uint64_t address, uint64_t length) {
    const uint64_t held = SimDevice_flashSize(g_sim);
    if (address >= held || length == 0) {
        return;
    }
    if (length > held - address) {
        length = held - address;
    }
    g_dirty.push_back({static_cast<uint32_t>(address), static_cast<uint32_t>(length)});
}

// An erase or a write of the host: inside the flash it was told of, and not
// while it only plans.
void CheckChange(const char* what, uint64_t address, uint64_t length) {
    ++g_changes;
    if (g_forbidWrites) {
        Breach(what, address, length);
    }
    if (g_context == nullptr || address + length > g_context->flashSize) {
        Breach(what, address, length);
    }
}

// Follows the host's commands as the device takes them: a command block, or
// the payload of a write data phase.
void Inspect(const uint8_t* report) {
    if (g_dataLeft != 0) {
        g_dataLeft -= g_dataLeft < REPORT_PAYLOAD ? g_dataLeft : REPORT_PAYLOAD;
        return;
    }
    CommandBlock block;
    std::memcpy(&block, report + 1, sizeof block);
    if (!CommandBlock_isValid(&block)) {
        return;
    }
    const uint64_t p1 = LoadLe32(block.param1);
    const uint64_t p2 = LoadLe32(block.param2);
    if (block.code == CMD_ERASE) {
        CheckChange("erase", p1 * FLASH_SECTOR_SIZE, p2 * FLASH_SECTOR_SIZE);
    } else if (block.code == CMD_WRITE) {
        const uint64_t address = p1 * FLASH_PAGE_SIZE;
        const uint64_t length = p2 * FLASH_PAGE_SIZE;
        CheckChange("write", address, length);
        MarkDirty(address, length);
        g_dataLeft = static_cast<uint32_t>(length);
    }
}

int LinkRead(HidLink*, uint8_t* report, int32_t* count, uint32_t) {
    // The device answered every report when it was fed: what is not queued
    // now never comes (a time-out, without the wait).
    ssize_t n;
    do {
        n = recv(g_pair[0], report, REPORT_SIZE, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        return 0;
    }
    *count = static_cast<int32_t>(n);
    return 1;
}

int LinkWrite(HidLink*, const uint8_t* report, int32_t* count, uint32_t) {
    Inspect(report);
    if (!SimDevice_feed(g_sim, g_pair[1], report, REPORT_SIZE)) {
        return 0;
    }
    *count = REPORT_SIZE;
    return 1;
}

void LinkClose(HidLink*) {}

const HidLinkOps kOps = {"fuzz", LinkRead, LinkWrite, nullptr, LinkClose};

void PutPiece(void*, uint32_t address, const uint8_t* bytes, uint32_t length) {
    const uint32_t held = SimDevice_flashSize(g_sim);
    if (address >= held || length == 0) {
        return;
    }
    uint32_t n = length < held - address ? length : held - address;
    SimDevice_writeFlash(g_sim, address, bytes, n);
    MarkDirty(address, n);
}

} // namespace

bool FuzzDevice_open(const char* lockFolder) {
    SimConfig config;
    SimDevice_defaultConfig(&config);
    int32_t error = 0;
    g_sim = SimDevice_open(&config, &error);
    if (g_sim == nullptr || socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, g_pair) != 0) {
        return false;
    }
    // Room for the longest answer the host waits for in one piece.
    int room = 4 * 1024 * 1024;
    setsockopt(g_pair[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    setsockopt(g_pair[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    g_path = std::string(HID_LINK_SIM_PREFIX) + lockFolder + "/device";
    return true;
}

void FuzzDevice_load(const uint8_t* image, uint32_t size) {
    uint8_t drop[REPORT_SIZE];
    while (recv(g_pair[0], drop, sizeof drop, MSG_DONTWAIT) > 0) {
    }
    for (const Range& r : g_dirty) {
        SimDevice_fillFlash(g_sim, r.address, r.length, 0xFF);
    }
    g_dirty.clear();
    SimDevice_newHost(g_sim);
    g_dataLeft = 0;
    g_changes = 0;
    g_forbidWrites = false;
    uint32_t bootVersion = 0;
    uint32_t flashSizeAnswer = 0;
    SimImage_answers(image, size, &bootVersion, &flashSizeAnswer);
    SimDevice_setBootVersion(g_sim, bootVersion);
    SimDevice_setFlashSizeAnswer(g_sim, flashSizeAnswer);
    SimImage_forEachPiece(image, size, PutPiece, nullptr);
}

bool FuzzDevice_connect(MachineContext* context) {
    if (context == nullptr || context->channel == nullptr) {
        return false;
    }
    HidLink_close(context->channel->link);
    context->channel->link = HidLink_openBackend(&kOps, nullptr, g_path.c_str());
    context->channel->bootVersion = 0;
    g_context = context;
    return context->channel->link != nullptr;
}

void FuzzDevice_forbidWrites(bool forbid) { g_forbidWrites = forbid; }

uint32_t FuzzDevice_changes() { return g_changes; }
