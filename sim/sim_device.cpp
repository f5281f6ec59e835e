// Life of a simulated device: start, the thread that accepts hosts and reads
// their reports, stop.
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/alloc.h"
#include "sim/sim_image.h"
#include "sim/sim_internal.h"
#include "sim/sim_preset.h"

namespace {

// Takes the device lock, which is not recursive, so no caller may hold it. Resetting the slot
// drops an unfinished write and its staging buffer, a fault still waiting for its reply and the
// close-after countdown; the -1 then marks the slot as free for Accept.
void CloseConnection(SimDevice* device, SimConnection* connection) {
    std::lock_guard<std::mutex> guard(device->lock);
    SimConnectionReset(connection);
    std::memset(&connection->active, 0, sizeof(connection->active));
    connection->closeCountdown = 0;
    if (connection->fd >= 0) {
        close(connection->fd);
        connection->fd = -1;
    }
}

void Accept(SimDevice* device) {
    int fd = accept4(device->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    std::lock_guard<std::mutex> guard(device->lock);
    for (SimConnection& c : device->connections) {
        if (c.fd < 0) {
            // The wipe also clears the staging pointer, which leaks nothing because
            // CloseConnection freed that buffer. It leaves fd at 0, a valid descriptor number, so
            // the real one must follow under the same lock.
            std::memset(&c, 0, sizeof(c));
            c.fd = fd;
            ++device->connectionCount;
            SimBusWatchArrivals(device, fd);
            return;
        }
    }
    close(fd); // all slots busy: the host sees the device go away
}

// Reads the datagrams waiting on a connection (a bounded batch, so that other
// hosts get their turn) and hands each to the command handler.
void Receive(SimDevice* device, SimConnection* connection) {
    uint8_t report[REPORT_SIZE];
    // Datagrams beyond the batch are not lost: poll reports the descriptor again at once. With 300
    // waiting, 256 are handled now and 44 on the next pass. An interrupted receive uses up a turn
    // too.
    for (int batch = 0; batch < 256 && connection->fd >= 0; ++batch) {
        if (device->stopping.load(std::memory_order_relaxed)) {
            return;
        }
        std::chrono::steady_clock::time_point arrival;
        ssize_t n = SimBusReceive(device, connection->fd, report, sizeof(report), &arrival);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The queue is drained; the connection stays open for the next poll.
        if (n < 0 && errno == EAGAIN) {
            return;
        }
        // With USB timing the report waits for the frame that takes it.
        if (n > 0 && !SimBusTakeFromHost(device, arrival)) {
            return;
        }
        // 0: the host closed its end.
        if (n <= 0 || !SimHandleReport(device, connection, report, static_cast<uint32_t>(n))) {
            // Also reached on any other receive error, and when the handler returns 0, as after a
            // close-after fault ran out or a reply that could not be sent.
            CloseConnection(device, connection);
            return;
        }
    }
}

// The device thread's loop. The poll set is rebuilt on each pass because sockets, the folder watch
// and slots come and go between passes. It ends when wakeFd becomes readable or poll fails for a
// reason other than a signal.
void Run(SimDevice* device) {
    enum { WAKE, LISTEN, STORAGE, CONNECTION };
    for (;;) {
        // The three arrays run in parallel: index i names the same entry in each. The 3 covers
        // wake, listen and storage; owners stays null for those.
        struct pollfd fds[3 + SIM_MAX_CONNECTIONS];
        int kinds[3 + SIM_MAX_CONNECTIONS];
        SimConnection* owners[3 + SIM_MAX_CONNECTIONS] = {};
        nfds_t count = 0;
        // The wake entry must stay at index 0: the stop check reads fds[0] and the event loop
        // starts at 1.
        kinds[count] = WAKE;
        fds[count++] = {device->wakeFd, POLLIN, 0};
        // listenFd and storageWatch change only on this thread once it runs.
        if (device->listenFd >= 0) {
            kinds[count] = LISTEN;
            fds[count++] = {device->listenFd, POLLIN, 0};
        }
        if (device->storageWatch != nullptr) {
            kinds[count] = STORAGE;
            fds[count++] = {FolderWatch_fd(device->storageWatch), POLLIN, 0};
        }
        {
            // Slots change only on this thread; the lock keeps the reads of
            // other threads (which never touch fd) honest for the sanitizer.
            std::lock_guard<std::mutex> guard(device->lock);
            for (SimConnection& c : device->connections) {
                if (c.fd >= 0) {
                    kinds[count] = CONNECTION;
                    owners[count] = &c;
                    fds[count++] = {c.fd, POLLIN, 0};
                }
            }
        }
        int rc = poll(fds, count, -1);
        if (rc < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Checked before the other events, so a stop wins over reports still queued. The counter
        // is not read back, so wakeFd stays readable for later waits too.
        if ((fds[0].revents & POLLIN) != 0) {
            return;
        }
        // The listen entry comes before the connections, so a slot freed by a connection event in
        // this pass is not refilled by Accept until the next one. An old event therefore cannot be
        // applied to a newer host.
        for (nfds_t i = 1; i < count; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            if (kinds[i] == LISTEN) {
                if ((fds[i].revents & POLLIN) != 0) {
                    Accept(device);
                }
            } else if (kinds[i] == STORAGE) {
                SimStorageEvents(device);
            } else if ((fds[i].revents & POLLIN) != 0) {
                // Data goes before a hang-up: reports the host sent before closing are still
                // handled, and Receive closes the slot once it reads 0.
                Receive(device, owners[i]);
            } else if ((fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                // Nothing is left to read here. If the slot stayed open, poll would return at once
                // with the same hang-up, over and over.
                CloseConnection(device, owners[i]);
            }
        }
    }
}

// Frees what a device holds; the thread must not run.
void Destroy(SimDevice* device) {
    // Make can get here with nothing published, and SimDevice_stop after it has already withdrawn
    // the name, so this call has to tolerate both.
    SimSocketUnpublish(device);
    for (SimConnection& c : device->connections) {
        CloseConnection(device, &c);
    }
    if (device->listenFd >= 0) {
        close(device->listenFd);
    }
    if (device->wakeFd >= 0) {
        close(device->wakeFd);
    }
    FolderWatch_destroy(device->storageWatch);
    SimFlashClose(device);
    SimTrafficFree(device);
    // The record was built by placement new in CoreAlloc memory, so it is destroyed by hand and
    // then freed. Closing the slots needs the lock and must come earlier; a thread still joinable
    // here would terminate the program.
    device->~SimDevice();
    CoreFree(device);
}

// Zero needs its own test, since 0 is a multiple of everything. With the 4096-byte unit named in
// SimDevice_errorText, 8192 passes and 6000 (remainder 1904) fails.
int32_t ValidFlashAndBus(const SimConfig* config) {
    return config != nullptr && config->flashSize != 0 &&
           config->flashSize % FLASH_SECTOR_SIZE == 0 && config->flashSize <= SIM_MAX_FLASH_SIZE &&
           SimBusValid(&config->usbTiming);
}

// The device record with its flash (preset and image written) and its wake
// descriptor: everything but the socket and the thread. Null with the reason
// in `*result`.
SimDevice* Make(const SimConfig* config, int32_t* result) {
    void* block = CoreAlloc(sizeof(SimDevice));
    if (block == nullptr) {
        *result = SIM_ERROR_NO_MEMORY;
        return nullptr;
    }
    SimDevice* device = new (block) SimDevice{};
    // Zero is a valid descriptor, so the fields get -1 before any step can fail; otherwise Destroy
    // would close descriptor 0 of the process.
    device->listenFd = -1;
    device->wakeFd = -1;
    device->flashFd = -1;
    device->storageWatch = nullptr;
    for (SimConnection& c : device->connections) {
        c.fd = -1;
    }
    device->bootVersion = config->bootVersion;
    device->recording = config->recordTraffic != 0;
    device->logCommands = config->logCommands;
    SimBusStart(&device->bus, &config->usbTiming);
    SimDevice_setFault(device, &config->fault);

    *result = SimFlashOpen(device, config->flashFile, config->flashSize);
    // What CMD_FLASH_SIZE reports is kept apart from the real size, so
    // SimDevice_setFlashSizeAnswer can change the answer and leave the flash alone.
    device->flashSizeAnswer = device->flashSize;
    // Each step runs only while the result is still SIM_OK, so the first failure is the one
    // reported. The image comes after the preset and wins where both write.
    if (*result == SIM_OK && config->preset != nullptr &&
        !SimDevice_applyPreset(device, config->preset)) {
        *result = SIM_ERROR_PRESET;
    }
    if (*result == SIM_OK && config->image != nullptr &&
        !SimDevice_applyImage(device, config->image, config->imageSize)) {
        *result = SIM_ERROR_IMAGE;
    }
    if (*result == SIM_OK) {
        // The counter starts at 0, so the descriptor is not readable until SimDevice_stop writes
        // to it. A device without a thread needs it as well, because sending and sleeping poll it.
        device->wakeFd = eventfd(0, EFD_CLOEXEC);
        *result = device->wakeFd >= 0 ? SIM_OK : SIM_ERROR_SOCKET;
    }
    if (*result != SIM_OK) {
        Destroy(device);
        return nullptr;
    }
    return device;
}

} // namespace

// The socket path stays null, so SimDevice_start refuses this configuration until the caller sets
// one; SimDevice_open does not look at it.
void SimDevice_defaultConfig(SimConfig* config) {
    if (config == nullptr) {
        return;
    }
    std::memset(config, 0, sizeof(*config));
    config->bootVersion = SIM_DEFAULT_BOOT_VERSION;
    config->flashSize = SIM_DEFAULT_FLASH_SIZE;
    config->usbTiming.frameUs = SIM_USB_FRAME_US;
    config->usbTiming.reportsPerFrame = SIM_USB_REPORTS_PER_FRAME;
    config->usbTiming.replyFrames = SIM_USB_REPLY_FRAMES;
}

// Checks the configuration, builds the device, publishes the socket or watches the folder, and
// starts the thread last, so that setup shares nothing with a running thread. On failure
// everything is undone and null returned; `error` may be null.
SimDevice* SimDevice_start(const SimConfig* config, int32_t* error) {
    int32_t dummy;
    int32_t* result = error != nullptr ? error : &dummy;
    *result = SIM_OK;
    if (!ValidFlashAndBus(config) || config->socketPath == nullptr || *config->socketPath == '\0') {
        *result = SIM_ERROR_CONFIG;
        return nullptr;
    }
    // Equal length is refused too, because the terminating zero needs a byte; this is what makes
    // the strcpy below fit.
    if (std::strlen(config->socketPath) >= sizeof(SimDevice::socketPath)) {
        *result = SIM_ERROR_PATH;
        return nullptr;
    }
    SimDevice* device = Make(config, result);
    if (device == nullptr) {
        return nullptr;
    }
    std::strcpy(device->socketPath, config->socketPath);
    // In storage mode the socket comes when the host asks for it.
    *result = config->storageDir != nullptr ? SimStorageWatch(device, config->storageDir)
                                            : SimSocketPublish(device);
    if (*result == SIM_OK) {
        // std::thread reports failure by throwing. The member then stays without a thread, so
        // Destroy can run. Nothing after a successful start can fail.
        try {
            device->thread = std::thread(Run, device);
        } catch (const std::system_error&) {
            *result = SIM_ERROR_THREAD;
        }
    }
    if (*result != SIM_OK) {
        Destroy(device);
        return nullptr;
    }
    return device;
}

// Makes a device without socket or thread: the caller passes reports in through SimDevice_feed,
// and they are handled on its own thread. SimDevice_stop ends it as well.
SimDevice* SimDevice_open(const SimConfig* config, int32_t* error) {
    int32_t dummy;
    int32_t* result = error != nullptr ? error : &dummy;
    *result = SIM_OK;
    if (!ValidFlashAndBus(config)) {
        *result = SIM_ERROR_CONFIG;
        return nullptr;
    }
    return Make(config, result);
}

// Returns 0 when the connection would have to close. A write's data phase may span many calls,
// since its progress stays in the slot between them.
int SimDevice_feed(SimDevice* device, int replyFd, const uint8_t* report, uint32_t length) {
    if (device == nullptr || report == nullptr) {
        return 0;
    }
    // The first slot stands for the one host; its descriptor is the caller's.
    SimConnection* connection = &device->connections[0];
    connection->fd = replyFd;
    int open = SimHandleReport(device, connection, report, length);
    // The descriptor belongs to the caller; left in the slot, it would be closed by Destroy.
    connection->fd = -1;
    return open;
}

// Acts as if the host had reconnected: a half-received write is dropped and the next report is
// read as a command. Flash contents and counters stay.
void SimDevice_newHost(SimDevice* device) {
    if (device == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(device->lock);
    SimConnection* connection = &device->connections[0];
    SimConnectionReset(connection);
    std::memset(&connection->active, 0, sizeof(connection->active));
    connection->closeCountdown = 0;
}

void SimDevice_stop(SimDevice* device) {
    if (device == nullptr) {
        return;
    }
    // The name goes first: from here on the device counts as unplugged.
    SimSocketUnpublish(device);
    // Both signals are needed: the flag stops the loops in Receive and Send between datagrams, the
    // eventfd write wakes a thread blocked in poll.
    device->stopping.store(true);
    uint64_t one = 1;
    ssize_t written = write(device->wakeFd, &one, sizeof(one));
    (void)written; // an eventfd write of 1 cannot fail short of overflow
    // A device from SimDevice_open has no thread to join.
    if (device->thread.joinable()) {
        device->thread.join();
    }
    Destroy(device);
}

const char* SimDevice_errorText(int32_t error) {
    switch (error) {
    case SIM_OK:
        return "ok";
    case SIM_ERROR_CONFIG:
        return "bad configuration (socket path, or flash size not a multiple of 4096 up to 1 GiB)";
    case SIM_ERROR_PATH:
        return "socket path too long, or taken by something that is not a socket";
    case SIM_ERROR_IN_USE:
        return "another simulated device listens on the socket path";
    case SIM_ERROR_SOCKET:
        return "the socket could not be made";
    case SIM_ERROR_FLASH_FILE:
        return "the flash file cannot be opened or mapped, or has another size";
    case SIM_ERROR_NO_MEMORY:
        return "out of memory";
    case SIM_ERROR_THREAD:
        return "the device thread could not be started";
    case SIM_ERROR_PRESET:
        return "unknown preset, or the flash is too small for it";
    case SIM_ERROR_STORAGE_DIR:
        return "the storage folder cannot be watched (is it a folder?)";
    case SIM_ERROR_IMAGE:
        return "the device image is shorter than its 8-byte header";
    default:
        return "unknown error";
    }
}

// The pointer leads into the device and ends with it. No lock is taken, as SimDevice_start fills
// the path before the thread exists.
const char* SimDevice_socketPath(const SimDevice* device) {
    return device != nullptr ? device->socketPath : "";
}

int SimDevice_isHid(SimDevice* device) {
    if (device == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(device->lock);
    return device->listenFd >= 0;
}

void SimDevice_setBootVersion(SimDevice* device, uint32_t bootVersion) {
    if (device == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(device->lock);
    device->bootVersion = bootVersion;
}

void SimDevice_setFlashSizeAnswer(SimDevice* device, uint32_t answer) {
    if (device == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(device->lock);
    device->flashSizeAnswer = answer;
}

// Invalid blocks count too, but the data reports of a write do not: a write sent as one command
// and three data reports counts once.
uint32_t SimDevice_commandCount(SimDevice* device) {
    if (device == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(device->lock);
    return device->commandCount;
}

// One lock covers all four, so they belong to the same moment. Commands can exceed replies, during
// a write's data phase or after a no-reply fault.
void SimDevice_trafficCounts(SimDevice* device, SimTrafficCounts* out) {
    if (out == nullptr) {
        return;
    }
    *out = SimTrafficCounts{};
    if (device == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(device->lock);
    out->fromHost = device->fromHostCount;
    out->toHost = device->toHostCount;
    out->commands = device->commandCount;
    out->replies = device->replyCount;
}

// Counts the hosts given a slot since the start, including those gone since; a host turned away
// because all slots were busy is not counted.
uint32_t SimDevice_connectionCount(SimDevice* device) {
    if (device == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(device->lock);
    return device->connectionCount;
}

uint32_t SimDevice_openConnectionCount(SimDevice* device) {
    if (device == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(device->lock);
    uint32_t open = 0;
    for (const SimConnection& c : device->connections) {
        open += c.fd >= 0 ? 1 : 0;
    }
    return open;
}
