// One writer per device: the exclusive lock that every operation talking to
// a device holds for its whole run, so that two programs (kvtool and the
// window, two kvtool commands) or two device contexts of one program never
// interleave their commands on one device.
//
// Who takes it: the information read of a connect, an update (the whole run,
// from the first command to the finish), a settings write, the service
// commands (report, server-area dump), a read-back check, and every kvtool
// command that opens a device. Take it before the first command and drop it
// after the last; never wait for it.
//
// What is locked:
//   - a hidraw node ("/dev/hidrawN"): the node itself, with flock (exclusive,
//     non-blocking) on a descriptor of the node that the lock opens;
//   - a simulated device ("sim:/dir/name"): the file "/dir/.name.lock" beside
//     its socket, created with mode 0600 when missing (it stays; a hidden
//     name, so device listings never see it), with flock as above.
// The lock is advisory: it binds every program built on this library. It is
// released by unlock, and by the system when its holder closes or dies (also
// when killed), so a crashed holder never leaves a device locked.
//
// A refusal: DEVICE_LOCK_BUSY, "device busy", returned at once. The refused
// operation must send nothing to the device and tell the user; kvtool ends
// with its own exit code for it.
//
// Threads: any thread may lock and unlock; the context's lock state is
// guarded inside this module. The lock belongs to the context, not to a
// thread: a context that already holds it gets DEVICE_LOCK_NESTED (kvtool
// holds it around a whole command and the update workflow takes it again for
// its run). A program that runs two operations on one context serialises
// them itself (the window disables its buttons); KV_Machine_isLocked tells
// whether one of them runs.
#pragma once

#include <cstdint>

#include "common_z85/machine_context.h"

enum {
    DEVICE_LOCK_OK = 0,            // taken now; give it back with KV_Machine_unlock
    DEVICE_LOCK_NESTED = 1,        // this context held it already; counted up, so the
                                   // matching KV_Machine_unlock is still due
    DEVICE_LOCK_BUSY = 2,          // another holder has it: "device busy"; nothing taken
    DEVICE_LOCK_NOT_CONNECTED = 3, // no context, channel or link; nothing taken
    DEVICE_LOCK_FAILED = 4,        // the lock cannot be had (no rights on the node, the lock
                                   // file cannot be made); nothing taken
};

// Takes the lock of the device the context's link is open on. Never waits.
int32_t KV_Machine_lock(MachineContext* context);

// Gives back one KV_Machine_lock that returned DEVICE_LOCK_OK or
// DEVICE_LOCK_NESTED; the last one releases the device. Null, or a context
// that holds nothing, is ignored.
void KV_Machine_unlock(MachineContext* context);

// 1 while the context holds the lock (an operation of its owner runs), else 0.
int KV_Machine_isLocked(const MachineContext* context);

// One line for a lock result: "device busy" for DEVICE_LOCK_BUSY.
const char* KV_Machine_lockResultText(int32_t result);

// The same lock without a context, for a device path as the link takes it.
// DEVICE_LOCK_OK with `*fd` the descriptor that holds it (close it, or
// DeviceLock_release, to let go), DEVICE_LOCK_BUSY or DEVICE_LOCK_FAILED with
// `*fd` = -1.
int32_t DeviceLock_acquire(const char* devicePath, int32_t* fd);
void DeviceLock_release(int32_t* fd); // closes *fd when it is >= 0, then sets -1

// The file that is locked for `devicePath` into `out` (`size` bytes): the
// node itself, or the lock file of a simulated device. 1, or 0 (empty) when
// the path is empty or too long.
int DeviceLock_filePath(const char* devicePath, char* out, uint32_t size);
