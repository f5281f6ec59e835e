// The identity a device's kept pages are filed under: a simulated device's
// socket by its real path, a hidraw node by the USB device above it in a
// (fake) sysfs tree.
#include "common_z85/device_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

std::string Identity(const std::string& path, const std::string& sysRoot = "") {
    char out[DEVICE_IDENTITY_SIZE];
    EXPECT_EQ(KV_Machine_deviceIdentity(path.c_str(), sysRoot.empty() ? nullptr : sysRoot.c_str(),
                                        out, sizeof out),
              1);
    return out;
}

TEST(DeviceIdentity, ASimulatedDeviceIsItsSocketsRealPath) {
    TempDir dir;
    namespace fs = std::filesystem;
    fs::create_directories(dir.file("real"));
    ASSERT_TRUE(WriteWholeFile(dir.file("real/dev.sock"), ""));
    fs::create_directory_symlink(dir.file("real"), dir.file("link"));
    char real[PATH_MAX];
    ASSERT_NE(realpath(dir.file("real/dev.sock").c_str(), real), nullptr);
    EXPECT_EQ(Identity("sim:" + dir.file("link/dev.sock")), std::string("sim:") + real);
    EXPECT_EQ(Identity("sim:" + dir.file("real/dev.sock")), std::string("sim:") + real);
    // A socket that has gone keeps the path it was given.
    EXPECT_EQ(Identity("sim:" + dir.file("gone.sock")), "sim:" + dir.file("gone.sock"));
}

TEST(DeviceIdentity, AHidrawNodeIsItsUsbDevice) {
    struct Case {
        const char* name;
        const char* serial; // null: no attribute
        std::string identity;
    };
    const Case cases[] = {
        {"serial number", "ABC123\n", "usb-serial:0416:b500:ABC123"},
        {"no serial number", nullptr, "usb-port:1-1.4"},
        {"an empty one", " \n", "usb-port:1-1.4"},
    };
    namespace fs = std::filesystem;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir sys;
        // /sys/class/hidraw/hidraw3/device -> the HID device below the USB
        // interface 1-1.4:1.0 of the USB device 1-1.4.
        const std::string usb = sys.file("devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4");
        const std::string hid = usb + "/1-1.4:1.0/0003:0416:B500.0001";
        fs::create_directories(hid);
        ASSERT_TRUE(WriteWholeFile(usb + "/busnum", "1\n"));
        ASSERT_TRUE(WriteWholeFile(usb + "/devpath", "1.4\n"));
        ASSERT_TRUE(WriteWholeFile(usb + "/idVendor", "0416\n"));
        ASSERT_TRUE(WriteWholeFile(usb + "/idProduct", "b500\n"));
        if (c.serial != nullptr) {
            ASSERT_TRUE(WriteWholeFile(usb + "/serial", c.serial));
        }
        fs::create_directories(sys.file("class/hidraw/hidraw3"));
        fs::create_directory_symlink(hid, sys.file("class/hidraw/hidraw3/device"));
        EXPECT_EQ(Identity("/dev/hidraw3", sys.path()), c.identity);
        // A node sysfs does not know: the path itself.
        EXPECT_EQ(Identity("/dev/hidraw9", sys.path()), "path:/dev/hidraw9");
    }
}

TEST(DeviceIdentity, NothingWithoutAPathOrABuffer) {
    char out[16] = "x";
    EXPECT_EQ(KV_Machine_deviceIdentity(nullptr, nullptr, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(KV_Machine_deviceIdentity("", nullptr, out, sizeof out), 0);
    EXPECT_EQ(KV_Machine_deviceIdentity("sim:/x", nullptr, nullptr, 16), 0);
    // A long identity is cut, never overrun.
    EXPECT_EQ(KV_Machine_deviceIdentity("sim:/a/very/long/path/dev.sock", nullptr, out, 8), 1);
    EXPECT_STREQ(out, "sim:/a/");
}

} // namespace
