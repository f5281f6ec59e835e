// The device list and the scan: order, what is skipped, only the first device
// connected, rights told apart from absence.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common_z85/device_enum.h"
#include "common_z85/hid_link.h"
#include "common_z85/kv_info.h"
#include "core/text_codec.h"
#include "tests/common_z85/discovery_fixture.h"
#include "tests/common_z85/sim_fixture.h"

namespace {

// Lists the devices and keeps the simulated ones in the order given, so the tests also work on a
// machine with a real device plugged in. A null `simDir` makes the listing take the folder from
// the environment.
std::vector<std::string> SimulatedPaths(const char* simDir) {
    DeviceList list;
    EXPECT_EQ(KV_Machine_listDevices(simDir, &list), 1);
    std::vector<std::string> paths;
    for (int32_t i = 0; i < list.count; ++i) {
        if (list.entries[i].backend == DEVICE_BACKEND_SIM) {
            // Copied into a string, because the list is freed before the paths are returned.
            paths.push_back(list.entries[i].path);
        } else {
            // Real devices come before every simulated one.
            EXPECT_TRUE(paths.empty());
        }
    }
    KV_Machine_freeDeviceList(&list);
    return paths;
}

// A socket nobody listens on: listed like any socket.
void MakeSocketFile(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    // It is bind that creates the file, and it fails if the name is already taken, so a simulator
    // at the same path must be stopped first.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // Closing the descriptor leaves the socket file in the folder, which gives a device that is
    // listed but refuses connections.
    close(fd);
}

class DeviceEnum : public ::testing::Test {
protected:
    void SetUp() override { HidLink_setReadTimeoutMs(GenerousTimeoutMs()); }
    void TearDown() override { HidLink_setReadTimeoutMs(0); }
    TempDir dir_;
};

TEST_F(DeviceEnum, SimulatedDevicesAreTheSocketsOfTheFolderInNameOrder) {
    SimHandle b;
    SimHandle a;
    ASSERT_TRUE(b.Start(dir_.file("b.sock")));
    ASSERT_TRUE(a.Start(dir_.file("a.sock")));
    MakeSocketFile(dir_.file(".hidden.sock"));
    MakeSocketFile(dir_.file("c-stale.sock"));
    // The name would sort before all the others, so listing it by mistake would also upset the
    // order.
    WriteWholeFile(dir_.file("0-not-a-socket"), "");
    std::vector<std::string> expected = {"sim:" + dir_.file("a.sock"), "sim:" + dir_.file("b.sock"),
                                         "sim:" + dir_.file("c-stale.sock")};
    EXPECT_EQ(SimulatedPaths(dir_.path().c_str()), expected);
    {
        ScopedEnv env(KV_SIM_DIR_ENV, dir_.path());
        EXPECT_EQ(SimulatedPaths(nullptr), expected);
    }
    {
        ScopedEnv env(KV_SIM_DIR_ENV, "");
        EXPECT_TRUE(SimulatedPaths(nullptr).empty());
    }
    // A folder that does not exist is no error: the helper still expects result 1, just with no
    // simulated entries. Only the missing output list below gives 0.
    EXPECT_TRUE(SimulatedPaths("/nonexistent/folder").empty());
    EXPECT_EQ(KV_Machine_listDevices(nullptr, nullptr), 0);
}

TEST_F(DeviceEnum, WithTwoDevicesOnlyTheFirstIsConnected) {
    SimHandle first;
    SimHandle second;
    ASSERT_TRUE(second.Start(dir_.file("dev-2.sock")));
    ASSERT_TRUE(first.Start(dir_.file("dev-1.sock")));
    // The scan takes no folder argument, so the variable is the way to point it at this one.
    ScopedEnv env(KV_SIM_DIR_ENV, dir_.path());
    MachineContext* context = KV_Machine_create(nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(KV_Machine_findDevice(context), KV_FIND_CONNECTED);
    EXPECT_NE(context->channel->link, nullptr);
    EXPECT_EQ(SimDevice_connectionCount(first.get()), 1u);
    EXPECT_EQ(SimDevice_connectionCount(second.get()), 0u);
    // The version is filled in while connecting, so this shows that the device was really talked
    // to and not merely opened.
    EXPECT_EQ(context->bootVersion, static_cast<uint32_t>(SIM_DEFAULT_BOOT_VERSION));

    // A first device that cannot be opened is still the only one tried.
    first.Stop();
    // The stopped simulator has freed the name, and the dead socket takes its place at the head of
    // the list. The scan must fail on it rather than move on to dev-2, which is alive.
    MakeSocketFile(dir_.file("dev-1.sock"));
    EXPECT_EQ(KV_Machine_findDevice(context), KV_FIND_OPEN_FAILED);
    // A failed attempt leaves no link behind, unlike a scan that finds nothing, which keeps the
    // present one (see the next test).
    EXPECT_EQ(context->channel->link, nullptr);
    EXPECT_EQ(SimDevice_connectionCount(second.get()), 0u);
    KV_Machine_release(context);
}

TEST_F(DeviceEnum, NoDeviceLeavesTheContextAsItWas) {
    SimHandle sim;
    ASSERT_TRUE(sim.Start(dir_.file("elsewhere.sock")));
    TempDir empty;
    // The scan looks in an empty folder while the connected simulator lives in another, so the
    // context has a link that the scan cannot find again.
    ScopedEnv env(KV_SIM_DIR_ENV, empty.path());
    DeviceList list;
    ASSERT_EQ(KV_Machine_listDevices(nullptr, &list), 1);
    int32_t present = list.count;
    KV_Machine_freeDeviceList(&list);
    // A real device would be found and connected, and the case of no device could not be tested.
    if (present > 0) {
        GTEST_SKIP() << "a real device is plugged in";
    }
    MachineContext* context = KV_Machine_create(nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(KV_Machine_connect(context, ("sim:" + dir_.file("elsewhere.sock")).c_str()), 1);
    HidLink* link = context->channel->link;
    EXPECT_EQ(KV_Machine_findDevice(context), KV_FIND_NONE);
    // The same pointer, so the link was neither closed nor reopened.
    EXPECT_EQ(context->channel->link, link);
    KV_Machine_release(context);
    // A missing context counts as a failed open, not as an absent device.
    EXPECT_EQ(KV_Machine_findDevice(nullptr), KV_FIND_OPEN_FAILED);
}

TEST_F(DeviceEnum, MissingRightsAreToldApartFromAbsence) {
    // A plain file can stand for the node because this check looks at existence and rights, not at
    // the file type.
    std::string node = dir_.file("hidraw9");
    WriteWholeFile(node, "");
    EXPECT_EQ(KV_Machine_deviceAccess(node.c_str()), DEVICE_ACCESS_OK);
    EXPECT_EQ(KV_Machine_deviceAccess(dir_.file("gone").c_str()), DEVICE_ACCESS_MISSING);
    EXPECT_EQ(KV_Machine_deviceAccess(nullptr), DEVICE_ACCESS_MISSING);
    chmod(node.c_str(), 0600);
    // Others must be able to pass through the folder, or the child would be stopped there and not
    // by the rights of the node itself.
    chmod(dir_.path().c_str(), 0755);
    MakeSocketFile(dir_.file("dev.sock"));
    chmod(dir_.file("dev.sock").c_str(), 0600);
    std::string simPath = "sim:" + dir_.file("dev.sock");
    EXPECT_EQ(KV_Machine_deviceAccess(simPath.c_str()), DEVICE_ACCESS_OK);
    // Another user, as a desktop user is before the udev rule gives the rights.
    // No thread of the test runs here.
    pid_t child = fork();
    if (child == 0) {
        // The group is changed while the process is still root; after the user change below it
        // would no longer be allowed to. The codes 90 and 91 tell a failed switch from a failed
        // check, which gives 1.
        if (geteuid() == 0 && setresgid(65534, 65534, 65534) != 0) {
            _exit(90);
        }
        if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) {
            _exit(91);
        }
        if (geteuid() != 0) {
            // This matters when the tests run as an ordinary user, who owns the file. After a
            // switch from root the call has no effect, as the new user is not the owner, but mode
            // 0600 already shuts that user out.
            chmod(node.c_str(), 0); // as that user the owner loses the rights too
        }
        int a = KV_Machine_deviceAccess(node.c_str());
        int b = KV_Machine_deviceAccess(simPath.c_str());
        int c = KV_Machine_findResultText(KV_FIND_NO_ACCESS)[0] != '\0';
        // The socket must be refused only after a switch from root: an ordinary user still owns it
        // and has rights under 0600. Leaving by _exit skips destructors and exit handlers, so the
        // child does not delete the folder the parent is still using.
        _exit(a == DEVICE_ACCESS_DENIED && (geteuid() != 65534 || b == DEVICE_ACCESS_DENIED) && c
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DeviceFindText, TheNoAccessTextsNameTheRule) {
    EXPECT_NE(std::string(KV_Machine_findResultText(KV_FIND_NO_ACCESS)).find(KV_UDEV_RULE_NAME),
              std::string::npos);
    // The caption is GBK text, so it is converted before being compared with the UTF-8 literal.
    EXPECT_EQ(GbkToUtf8(KV_Machine_findResultCaption(KV_FIND_NO_ACCESS)),
              "   无权访问硬件！请安装60-kv-updater.rules");
    EXPECT_STREQ(KV_Machine_findResultCaption(KV_FIND_NONE), "");
    EXPECT_STREQ(KV_Machine_findResultText(KV_FIND_CONNECTED), "");
}

} // namespace
