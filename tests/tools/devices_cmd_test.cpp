// kvtool devices, watch and info without --device, run as the real program
// with KV_SIM_DIR pointing at simulated devices on threads of the test.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/sim_device.h"
#include "sim/sim_preset.h"
#include "tests/support/child_process.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

namespace {

// Gives each test a temp folder of its own, starts simulated devices on sockets in it and runs
// kvtool with KV_SIM_DIR set to that folder. sims_ holds the simulators still running; whoever
// stops one must take it out first, or TearDown would stop it again.
class DevicesCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // Other users must reach the folder for the rights test.
        chmod(dir_.path().c_str(), 0755);
    }

    void TearDown() override {
        // The fixture's members are destroyed after TearDown, so the simulators end while their
        // socket folder still exists.
        for (SimDevice* sim : sims_) {
            SimDevice_stop(sim);
        }
    }

    SimDevice* Start(const std::string& name, const char* preset = nullptr) {
        // The config keeps a bare pointer into this string, so it has to be a named local that
        // lives through SimDevice_start.
        std::string socket = dir_.file(name);
        SimConfig config;
        SimDevice_defaultConfig(&config);
        config.socketPath = socket.c_str();
        config.preset = preset;
        int32_t error = 0;
        SimDevice* sim = SimDevice_start(&config, &error);
        EXPECT_NE(sim, nullptr) << SimDevice_errorText(error);
        sims_.push_back(sim);
        return sim;
    }

    void Stop(SimDevice* sim) {
        std::erase(sims_, sim);
        SimDevice_stop(sim);
    }

    // The assignment goes through `env` because a prefix such as setpriv runs its next word as a
    // program; a plain KV_SIM_DIR=... there would be taken for the program's name.
    std::string Env() const { return "env KV_SIM_DIR=" + dir_.path() + " "; }

    // Runs `prefix kvtool args`, stdout captured, stderr from a file.
    ToolRun Kvtool(const std::string& args, const std::string& prefix = "") {
        std::string errFile = dir_.file("stderr.txt");
        return RunShellCommand(prefix + Env() + std::string(KVTOOL_PATH) + " " + args, errFile);
    }

    TempDir dir_;
    std::vector<SimDevice*> sims_;
};

// KV_SIM_DIR does not keep real hardware out of the list, so tests that need a known set of
// devices ask this first. An empty list gives false.
bool HasRealDevice(const nlohmann::json& list) {
    for (const auto& d : list) {
        if (d["backend"] != "sim") {
            return true;
        }
    }
    return false;
}

TEST_F(DevicesCommand, ListsTheDevicesInOrderAndWhetherTheyAnswer) {
    // Started in reverse, so the a-before-b order checked below cannot come from the order of
    // starting.
    Start("b.sock");
    Start("a.sock");
    ToolRun r = Kvtool("devices --json");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    nlohmann::json list = nlohmann::json::parse(r.out);
    ASSERT_GE(list.size(), 2u);
    // Counted from the end because real devices may stand before the simulated ones: in a list of
    // three, a.sock is at index 1 and b.sock at 2.
    const auto& a = list[list.size() - 2];
    const auto& b = list[list.size() - 1];
    EXPECT_EQ(a["path"], "sim:" + dir_.file("a.sock"));
    EXPECT_EQ(b["path"], "sim:" + dir_.file("b.sock"));
    EXPECT_EQ(a["backend"], "sim");
    EXPECT_EQ(a["answers"], true);
    EXPECT_EQ(a["bootVersion"], SIM_DEFAULT_BOOT_VERSION);
    EXPECT_EQ(a["access"], "ok");

    r = Kvtool("devices");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("sim:" + dir_.file("a.sock")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("answers (boot version 1046)"), std::string::npos) << r.out;
}

TEST_F(DevicesCommand, NoDeviceIsAnEmptyList) {
    ToolRun r = Kvtool("devices --json");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    nlohmann::json list = nlohmann::json::parse(r.out);
    if (HasRealDevice(list)) {
        GTEST_SKIP() << "a real device is plugged in";
    }
    EXPECT_TRUE(list.empty());
    r = Kvtool("devices");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("no device found"), std::string::npos) << r.out;
    r = Kvtool("info");
    // Finding nothing is a valid answer for `devices`, but `info` has nothing to read and fails.
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("no device found"), std::string::npos) << r.err;
}

TEST_F(DevicesCommand, InfoWithoutADeviceTakesTheFirstFound) {
    if (HasRealDevice(nlohmann::json::parse(Kvtool("devices --json").out))) {
        GTEST_SKIP() << "a real device is plugged in";
    }
    Start("b.sock");
    // Started last but first by name. Only this one gets the preset, so the RQN7 line shows which
    // device was read.
    Start("a.sock", "p502-l5");
    ToolRun r = Kvtool("info");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("device            sim:" + dir_.file("a.sock") + "\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("board             RQN7\n"), std::string::npos) << r.out;
}

TEST_F(DevicesCommand, WatchPrintsArrivalsAndRemovalsUntilTerminated) {
    std::string outFile = dir_.file("watch.txt");
    // `watch` runs until it is signalled, so it is forked here instead of going through Kvtool,
    // which returns only when the program has ended.
    pid_t pid = fork();
    if (pid == 0) {
        FILE* out = std::freopen(outFile.c_str(), "w", stdout);
        (void)out;
        SetEnvVar("KV_SIM_DIR", dir_.path().c_str());
        execl(KVTOOL_PATH, KVTOOL_PATH, "watch", static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit keeps the child from running on into the test, and
        // 127 fails the exit code check.
        _exit(127);
    }
    auto waitFor = [&](const std::string& text) {
        // Polls for at least 30 s (3000 times 10 ms) and rereads the whole file each time, so text
        // written before the call is found too.
        for (int i = 0; i < 3000; ++i) {
            if (ReadWholeFile(outFile).find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    // The device may start only once watching has begun, so that it counts as an arrival.
    EXPECT_TRUE(waitFor("watching:"));
    std::string name = "sim:" + dir_.file("dev.sock");
    SimDevice* sim = Start("dev.sock");
    EXPECT_TRUE(waitFor("arrival class 4 (HID) sim " + name + " device\n"));
    Stop(sim);
    EXPECT_TRUE(waitFor("removal class 4 (HID) sim " + name + " device\n"));
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 3000 && waitpid(pid, &status, WNOHANG) != pid; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // On the last round the child is killed and reaped with a blocking wait, so none is left
        // behind; WIFEXITED is then false and the test fails.
        if (i == 2999) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    ASSERT_TRUE(WIFEXITED(status)) << ReadWholeFile(outFile);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A user without rights on the device, as before the udev rule is installed.
TEST_F(DevicesCommand, MissingRightsNameTheUdevRule) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs root and setpriv to run as another user";
    }
    if (HasRealDevice(nlohmann::json::parse(Kvtool("devices --json").out))) {
        GTEST_SKIP() << "a real device is plugged in";
    }
    Start("dev.sock");
    // Connecting to a Unix socket needs write permission, which 0600 leaves to root alone. The
    // 0755 on the folder still lets the other user find the socket, so the result is "denied" and
    // not an empty list.
    chmod(dir_.file("dev.sock").c_str(), 0600);
    const std::string asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    ToolRun r = Kvtool("devices --json", asNobody);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    nlohmann::json list = nlohmann::json::parse(r.out);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["access"], "denied");
    EXPECT_EQ(list[0]["answers"], false);

    r = Kvtool("devices", asNobody);
    EXPECT_NE(r.out.find("no access: install the udev rule 60-kv-updater.rules"), std::string::npos)
        << r.out;
    r = Kvtool("info", asNobody);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("60-kv-updater.rules"), std::string::npos) << r.err;
    // Exit code 3 also stands for no device, so the message has to tell the two apart.
    EXPECT_EQ(r.err.find("no device found"), std::string::npos) << r.err;
}

} // namespace
