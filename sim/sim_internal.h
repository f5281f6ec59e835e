// Inside the simulated device: the device record and the helpers its files
// share. Not for use outside sim/.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/folder_watch.h"
#include "sim/sim_device.h"

enum {
    SIM_MAX_CONNECTIONS = 8,
    SIM_SOCKET_PATH_SIZE = 108, // sockaddr_un's sun_path
    SIM_FILE_PATH_SIZE = 1024,
};

// One host connection and its command state.
struct SimConnection {
    int fd; // -1 when the slot is free
    // Write data phase in progress (0: waiting for a command).
    int32_t writing;
    uint32_t address;
    uint32_t length;
    uint32_t received;
    uint32_t scrambledLength;
    uint32_t checksum;
    uint8_t modeFlag;
    uint8_t inRange;         // the target range lies inside the flash
    uint8_t* staging;        // `length` bytes when in range (CoreAlloc), else null
    SimFault active;         // the fault that hit the command in progress (kind 0: none)
    uint32_t closeCountdown; // close-after: reports still to move; 0 = not armed
};

// The fault in force and how far it got.
struct SimFaultState {
    SimFault fault;
    uint32_t seen; // matching commands counted for `skip`
    uint32_t hits; // matching commands hit
};

// The bus of USB timing (sim_usb_timing.cpp): frames counted from `epoch`.
// Touched by the device thread only.
struct SimBus {
    int32_t on;
    int64_t frameNs;
    uint32_t perFrame;
    uint32_t replyFrames;
    std::chrono::steady_clock::time_point epoch;
    int64_t inFrame;     // frame of the last report taken from the host (-1: none yet)
    uint32_t inUsed;     // reports taken in that frame
    int64_t outFrame;    // frame of the last report sent to the host (-1: none yet)
    uint32_t outUsed;    // reports sent in that frame
    int64_t answerFrame; // earliest frame of the next report to the host
};

struct SimDevice {
    char socketPath[SIM_SOCKET_PATH_SIZE]; // set before the thread starts, never changed
    char storageDir[SIM_FILE_PATH_SIZE];   // storage mode: the folder standing for the drive
    FolderWatch* storageWatch; // storage mode: the folder, until the switch (thread only)
    dev_t socketDev;           // identity of the socket file this device made (under `lock`)
    ino_t socketIno;
    char flashPath[SIM_FILE_PATH_SIZE]; // empty: flash in memory
    int flashFd;
    uint8_t* flash;
    uint32_t flashSize;
    int listenFd;               // -1 until the socket is published; written under `lock`
    int wakeFd;                 // eventfd: the thread ends when it is readable
    std::atomic<bool> stopping; // set with wakeFd; checked between reports
    int32_t logCommands;
    SimBus bus;
    std::thread thread;

    // Everything below is guarded by `lock` (the thread holds it only while it
    // works on one report, never while it waits).
    std::mutex lock;
    uint32_t bootVersion;
    uint32_t flashSizeAnswer; // answer to 0xFB; the flash size unless an image says otherwise
    SimFaultState fault;
    int32_t recording;
    SimReport* reports;
    uint32_t reportCount;
    uint32_t reportCapacity;
    uint32_t commandCount;
    uint32_t connectionCount;
    uint64_t fromHostCount; // every report taken, recorded or not
    uint64_t toHostCount;   // every report sent
    uint64_t replyCount;
    SimConnection connections[SIM_MAX_CONNECTIONS];
};

// Flash storage (sim_flash.cpp): memory or a mapped file, erased to 0xFF when new.
int32_t SimFlashOpen(SimDevice* device, const char* file, uint32_t size);
void SimFlashClose(SimDevice* device);
// 1 when [address, address + length) lies inside the flash.
int SimFlashInRange(const SimDevice* device, uint64_t address, uint64_t length);

// The socket (sim_socket.cpp): listening socket published at socketPath
// (listenFd), and the removal of the path (the socket itself stays open).
// Both take the lock.
int32_t SimSocketPublish(SimDevice* device);
void SimSocketUnpublish(SimDevice* device);

// Storage mode (sim_storage.cpp): the watch on the folder, and what the
// thread does when it reports something: publishes the socket once the
// switch file holds the switch text (then the watch ends).
int32_t SimStorageWatch(SimDevice* device, const char* folder);
void SimStorageEvents(SimDevice* device);

// USB timing (sim_usb_timing.cpp), on the device thread. Without timing
// every wait returns 1 at once.
void SimBusStart(SimBus* bus, const SimUsbTiming* timing);
// 1 when the numbers of `timing` are usable (or it is off).
int SimBusValid(const SimUsbTiming* timing);
// Makes the kernel stamp each report's arrival on a new connection.
void SimBusWatchArrivals(SimDevice* device, int fd);
// recv without waiting, with the report's arrival time (now when unknown).
ssize_t SimBusReceive(SimDevice* device, int fd, uint8_t* report, size_t size,
                      std::chrono::steady_clock::time_point* arrival);
// A host report that arrived at `arrival`: waits for the frame that takes it.
// 0 when the device stops meanwhile.
int SimBusTakeFromHost(SimDevice* device, std::chrono::steady_clock::time_point arrival);
// Waits for the frame of the next report to the host. 0 when stopping.
int SimBusWaitToHost(SimDevice* device);
// The device was busy until now (a slow reply): its answer goes no earlier
// than the next frame.
void SimBusAnswerLate(SimDevice* device);
// The frame of the last report in `direction` (0 without timing).
uint32_t SimBusFrame(const SimDevice* device, uint8_t direction);

// Recording (sim_traffic.cpp); the caller holds the lock. Counts the report
// for SimDevice_trafficCounts whether it records or not.
void SimTrafficRecord(SimDevice* device, uint8_t direction, const uint8_t* bytes, uint32_t length);
void SimTrafficFree(SimDevice* device);

// Faults (sim_fault.cpp); the caller holds the lock. Counts one command of
// `code` and tells whether the fault hits it.
int SimFaultHits(SimFaultState* state, uint8_t code);

// Commands (sim_commands.cpp), called by the thread for every report that
// arrives on `connection`. Sends what the device answers; returns 0 when the
// connection must be closed (peer gone, close-after fault, stopping).
int SimHandleReport(SimDevice* device, SimConnection* connection, const uint8_t* report,
                    uint32_t length);
// Ends a connection's write data phase (frees its staging buffer); the fault
// state stays.
void SimConnectionReset(SimConnection* connection);
