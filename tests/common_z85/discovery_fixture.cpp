/*
 * Gives the discovery tests a storage tree made of ordinary files, simulated devices that can be
 * plugged in and out, and a record of watcher events. A test changes the tree by writing files,
 * and the code under test reads them through the paths it was given, so no real drive or mount is
 * touched. Events arrive on the watcher's thread and are read on the test's, with one lock
 * guarding the record. Environment changes are undone when their object goes.
 */
#include "tests/common_z85/discovery_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/core/wait_until.h"
#include "tests/support/environment.h"

namespace fs = std::filesystem;

FakeStorageTree::FakeStorageTree(const std::string& root)
    : root_(root), sysRoot_(root + "/sys"), devRoot_(root + "/dev"), mountTable_(root + "/mounts") {
    fs::create_directories(sysRoot_ + "/block");
    fs::create_directories(devRoot_);
    WriteWholeFile(mountTable_, "proc /proc proc rw 0 0\n");
}

// AddDrive("sdz", true, v, {"sdz1"}) makes sys/block/sdz with its two attributes and
// sys/block/sdz/sdz1/partition. It does not touch the mount table; that takes a call to Mount.
void FakeStorageTree::AddDrive(const std::string& name, bool removable, const std::string& vendor,
                               const std::vector<std::string>& partitions) {
    std::string base = sysRoot_ + "/block/" + name;
    fs::create_directories(base + "/device");
    WriteWholeFile(base + "/removable", removable ? "1\n" : "0\n");
    WriteWholeFile(base + "/device/vendor", vendor + "\n");
    for (const std::string& p : partitions) {
        fs::create_directories(base + "/" + p);
        WriteWholeFile(base + "/" + p + "/partition", "1\n");
    }
}

std::string FakeStorageTree::MakeFolder(const std::string& name) {
    std::string path = root_ + "/" + name;
    fs::create_directories(path);
    return path;
}

namespace {

// Fields in the table are separated by blanks, so "my drive" becomes "my\040drive". The backslash
// is escaped too, so that one in a name is not read as the start of an escape.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == ' ') {
            out += "\\040";
        } else if (c == '\\') {
            out += "\\134";
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

void FakeStorageTree::Mount(const std::string& source, const std::string& mountPoint) {
    std::string from = source.find('/') == std::string::npos ? devRoot_ + "/" + source : source;
    mounts_ += Escape(from) + " " + Escape(mountPoint) + " vfat rw,nosuid 0 0\n";
    // The whole table is rewritten from the collected lines, so earlier mounts stay. A test that
    // writes the file itself does not change `mounts_`, and a later Mount would bring the old
    // lines back.
    WriteWholeFile(mountTable_, "proc /proc proc rw 0 0\n" + mounts_);
}

// The result points into this object's strings, so it must not be used after the tree is gone.
StorageProbePaths FakeStorageTree::paths() const {
    return StorageProbePaths{sysRoot_.c_str(), mountTable_.c_str(), devRoot_.c_str()};
}

bool SimHandle::Start(const std::string& socketPath, const std::string& storageDir) {
    Stop();
    SimConfig config;
    SimDevice_defaultConfig(&config);
    config.socketPath = socketPath.c_str();
    config.storageDir = storageDir.empty() ? nullptr : storageDir.c_str();
    int32_t error = 0;
    sim_ = SimDevice_start(&config, &error);
    EXPECT_NE(sim_, nullptr) << SimDevice_errorText(error);
    return sim_ != nullptr;
}

// Works on a handle that was never started, as the destructor and Start both rely on, and may be
// called twice.
void SimHandle::Stop() {
    SimDevice_stop(sim_);
    sim_ = nullptr;
}

void EventRecorder::Callback(void* user, const DeviceEvent* event) {
    auto* self = static_cast<EventRecorder*>(user);
    std::lock_guard<std::mutex> guard(self->lock_);
    self->events_.push_back(*event);
}

// Returns a copy, so callers can go through it without the lock while more events come in.
std::vector<DeviceEvent> EventRecorder::Events() {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
}

// Each try searches the whole record, so an event that came before the call counts too, and none
// is used up by being found.
bool EventRecorder::WaitFor(int32_t kind, int32_t deviceClass, const std::string& name) {
    return WaitUntil([&] {
        for (const DeviceEvent& e : Events()) {
            if (e.kind == kind && e.deviceClass == deviceClass && name == e.name) {
                return true;
            }
        }
        return false;
    });
}

// Counts every kind of event, so one arrival and one removal of a device give 2.
int EventRecorder::Count(const std::string& name) {
    int n = 0;
    for (const DeviceEvent& e : Events()) {
        n += name == e.name;
    }
    return n;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    // Copied before the variable is changed, since that may invalidate the pointer from getenv.
    // `had_` keeps a variable that was unset apart from one that was empty.
    old_ = had_ ? old : "";
    SetEnvVar(name, value.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (had_) {
        SetEnvVar(name_.c_str(), old_.c_str());
    } else {
        UnsetEnvVar(name_.c_str());
    }
}
