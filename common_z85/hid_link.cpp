/*
 * Opens a link on the backend its path selects and passes each transfer to that backend through
 * the link's operation table. The calls here check arguments and cancel requests first, then add
 * the current read time-out, so a backend deals only with moving reports. Two things are shared by
 * the whole process, the time-out and one cancel flag, both atomic; each link has a cancel flag
 * besides. Backends wait in short slices obtained here, which is how a cancel reaches a transfer
 * already waiting.
 */
#include "common_z85/hid_link.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common_z85/hid_link_backend.h"
#include "common_z85/kv_protocol.h"
#include "core/alloc.h"

namespace {

// 0 until the first use, when the environment's value (or the default) is
// taken; the setter replaces it at any time.
std::atomic<uint32_t> g_readTimeoutMs{0};

// Set by HidLink_requestCancel; read before every transfer.
std::atomic<int32_t> g_cancelRequested{0};
static_assert(std::atomic<int32_t>::is_always_lock_free,
              "the cancel flag is set from signal handlers");

uint32_t TimeoutFromEnvironment() {
    const char* text = std::getenv("KV_HID_TIMEOUT_MS");
    if (text == nullptr || *text == '\0') {
        return HID_LINK_DEFAULT_TIMEOUT_MS;
    }
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    // The whole text must be a number: "5000" is taken, "500ms" stops at the "m" and gives the
    // default. strtoull accepts a minus sign and wraps the value, hence the test of the first
    // character; an overflowing number saturates and fails the range test.
    if (*end != '\0' || value == 0 || value > UINT32_MAX || text[0] == '-') {
        return HID_LINK_DEFAULT_TIMEOUT_MS;
    }
    return static_cast<uint32_t>(value);
}

} // namespace

void HidLink_setReadTimeoutMs(uint32_t milliseconds) {
    // The stored value is never 0, because the environment lookup returns at least 1; 0 stays
    // reserved for "not set yet".
    g_readTimeoutMs.store(milliseconds != 0 ? milliseconds : TimeoutFromEnvironment(),
                          std::memory_order_relaxed);
}

uint32_t HidLink_readTimeoutMs() {
    uint32_t value = g_readTimeoutMs.load(std::memory_order_relaxed);
    if (value == 0) {
        uint32_t fromEnv = TimeoutFromEnvironment();
        // A setter that ran meanwhile wins over the environment.
        g_readTimeoutMs.compare_exchange_strong(value, fromEnv, std::memory_order_relaxed);
        // A successful exchange leaves `value` at 0, so the time-out is loaded again; this also
        // picks up a setter's value.
        value = g_readTimeoutMs.load(std::memory_order_relaxed);
    }
    return value;
}

void HidLink_requestCancel() { g_cancelRequested.store(1); }

void HidLink_clearCancel() { g_cancelRequested.store(0); }

int HidLink_cancelRequested() { return g_cancelRequested.load() != 0 ? 1 : 0; }

void HidLink_cancel(HidLink* link) {
    if (link != nullptr) {
        link->cancelled.store(1);
    }
}

int HidLink_isCancelled(const HidLink* link) {
    // The process-wide flag comes first, so a null link still reports that cancel.
    return HidLink_cancelRequested() || (link != nullptr && link->cancelled.load() != 0) ? 1 : 0;
}

uint32_t HidLink_nowMs() {
    // Cut to 32 bits, the count wraps after about 49.7 days, so only differences between two
    // readings mean anything.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

uint32_t HidLink_nextSlice(const HidLink* link, uint32_t deadlineMs) {
    if (HidLink_isCancelled(link)) {
        return 0;
    }
    // Unsigned difference: correct across the wrap of the 32-bit count.
    const uint32_t left = deadlineMs - HidLink_nowMs();
    // A deadline 5 ms past gives 0xFFFFFFFB, which the upper half of the range marks as expired.
    // Time-outs must therefore stay below half the range.
    if (left == 0 || left > UINT32_MAX / 2) {
        return 0;
    }
    // With 120 ms left the waits are 50, 50 and 20 ms.
    return left < HID_LINK_CANCEL_SLICE_MS ? left : HID_LINK_CANCEL_SLICE_MS;
}

HidLink* HidLink_open(const char* path) {
    if (path == nullptr || *path == '\0' || std::strlen(path) >= CORE_PATH_SIZE) {
        return nullptr;
    }
    void* block = CoreAlloc(sizeof(HidLink));
    if (block == nullptr) {
        return nullptr;
    }
    // The operation table stays null until a backend has opened; the zeroed path leaves room for
    // the copy and its terminator, which the length check above ensures.
    HidLink* link = new (block) HidLink{nullptr, nullptr, -1, {0}, {}};
    std::memcpy(link->path, path, std::strlen(path) + 1);
    const char* socket = HidLink_simSocket(path);
    int opened = socket != nullptr ? HidLink_openSim(link, socket) : HidLink_openHidapi(link, path);
    if (!opened) {
        // A failed open leaves no handles behind, so only the memory is released.
        CoreFree(link);
        return nullptr;
    }
    return link;
}

HidLink* HidLink_openBackend(const HidLinkOps* ops, void* device, const char* path) {
    if (ops == nullptr || path == nullptr || *path == '\0' || std::strlen(path) >= CORE_PATH_SIZE) {
        return nullptr;
    }
    void* block = CoreAlloc(sizeof(HidLink));
    if (block == nullptr) {
        return nullptr;
    }
    HidLink* link = new (block) HidLink{ops, device, -1, {0}, {}};
    std::memcpy(link->path, path, std::strlen(path) + 1);
    return link;
}

const char* HidLink_path(const HidLink* link) { return link != nullptr ? link->path : ""; }

void HidLink_close(HidLink* link) {
    if (link == nullptr) {
        return;
    }
    // The backend's handles go first, as its close still needs the link object.
    if (link->ops != nullptr) {
        link->ops->close(link);
    }
    CoreFree(link);
}

int HidLink_readReport(HidLink* link, uint8_t* report, int32_t* count) {
    if (count != nullptr) {
        *count = 0;
    }
    if (link == nullptr || link->ops == nullptr || report == nullptr || HidLink_isCancelled(link)) {
        return 0;
    }
    int32_t got = 0;
    // The backend fills a local count, so the caller's stays 0 on failure.
    if (!link->ops->read(link, report, &got, HidLink_readTimeoutMs())) {
        return 0;
    }
    if (count != nullptr) {
        *count = got;
    }
    return 1;
}

int32_t HidLink_drain(HidLink* link, uint8_t* first) {
    if (link == nullptr || link->ops == nullptr || HidLink_isCancelled(link)) {
        return 0;
    }
    uint8_t report[65];
    int32_t dropped = 0;
    // A read that waits 0 ms only takes what is there already.
    while (dropped < HID_LINK_DRAIN_LIMIT) {
        int32_t got = 0;
        if (!link->ops->read(link, report, &got, 0)) {
            break;
        }
        if (dropped == 0 && first != nullptr) {
            // Zeroed first because a report may be short: after 10 bytes, bytes 10 to 64 read as
            // 0.
            std::memset(first, 0, 65);
            std::memcpy(first, report, static_cast<size_t>(got > 65 ? 65 : got));
        }
        ++dropped;
    }
    return dropped;
}

int HidLink_writeReport(HidLink* link, const uint8_t* report, int32_t* count) {
    if (count != nullptr) {
        *count = 0;
    }
    if (link == nullptr || link->ops == nullptr || report == nullptr || HidLink_isCancelled(link)) {
        return 0;
    }
    int32_t sent = 0;
    if (!link->ops->write(link, report, &sent, HidLink_readTimeoutMs())) {
        return 0;
    }
    if (count != nullptr) {
        *count = sent;
    }
    return 1;
}

int HidLink_writeReports(HidLink* link, const uint8_t* reports, int32_t count, int32_t* written) {
    if (written != nullptr) {
        *written = 0;
    }
    if (link == nullptr || link->ops == nullptr || reports == nullptr || count < 0 ||
        HidLink_cancelRequested()) {
        return 0;
    }
    int32_t done = 0;
    int ok = 1;
    if (link->ops->writeMany != nullptr) {
        ok = link->ops->writeMany(link, reports, count, &done, HidLink_readTimeoutMs());
    } else {
        // `done` grows only after a successful write, so on a break it is both the number sent and
        // the index of the failed report. The third report starts at byte 130.
        for (; done < count; ++done) {
            int32_t sent = 0;
            if (!link->ops->write(link, reports + done * REPORT_SIZE, &sent,
                                  HidLink_readTimeoutMs())) {
                ok = 0;
                break;
            }
        }
    }
    // Unlike the single write, a failure here still hands back how many reports went out.
    if (written != nullptr) {
        *written = done;
    }
    return ok;
}
