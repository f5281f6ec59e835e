// Fixtures of the discovery tests: a fake sysfs tree with its mount table and
// device folder, simulated devices started in a folder, and a recorder of
// watcher events.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "common_z85/device_events.h"
#include "common_z85/storage_probe.h"
#include "sim/sim_device.h"
#include "tests/support/temp_dir.h"

// <root>/sys/block/<name>/{removable, device/vendor, <partition>/partition},
// <root>/dev (nothing in it unless a test puts it there) and <root>/mounts.
class FakeStorageTree {
public:
    explicit FakeStorageTree(const std::string& root);

    // A block device; `vendor` is written as sysfs writes it (a line end added).
    void AddDrive(const std::string& name, bool removable, const std::string& vendor,
                  const std::vector<std::string>& partitions = {});
    // A folder under the root that stands for a mounted filesystem.
    std::string MakeFolder(const std::string& name);
    // Adds "<source> <mountPoint> vfat rw 0 0" to the mount table (escaping
    // blanks as the kernel does); a source without '/' is taken from dev/.
    void Mount(const std::string& source, const std::string& mountPoint);

    std::string devNode(const std::string& name) const { return root_ + "/dev/" + name; }
    const std::string& mountTable() const { return mountTable_; }
    StorageProbePaths paths() const;

private:
    std::string root_;
    std::string sysRoot_;
    std::string devRoot_;
    std::string mountTable_;
    std::string mounts_;
};

// A simulated device on a thread of the test; stopped (unplugged) at the end.
class SimHandle {
public:
    SimHandle() = default;
    ~SimHandle() { Stop(); }
    SimHandle(const SimHandle&) = delete;
    SimHandle& operator=(const SimHandle&) = delete;

    // Starts it at `socketPath` (in storage mode when `storageDir` is not
    // empty); false with the reason in the test's failure otherwise.
    bool Start(const std::string& socketPath, const std::string& storageDir = "");
    void Stop();
    SimDevice* get() const { return sim_; }

private:
    SimDevice* sim_ = nullptr;
};

// Keeps every event a watcher delivers; any thread.
class EventRecorder {
public:
    static void Callback(void* user, const DeviceEvent* event);

    std::vector<DeviceEvent> Events();
    // Waits (bounded, generous) for an event of `kind` and `deviceClass` whose
    // name is `name`; true when it came.
    bool WaitFor(int32_t kind, int32_t deviceClass, const std::string& name);
    // How many recorded events have `name`.
    int Count(const std::string& name);

private:
    std::mutex lock_;
    std::vector<DeviceEvent> events_;
};

// Sets an environment variable for the life of the object (the old value back
// afterwards). Only while no other thread of the test runs.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::string old_;
    bool had_;
};
