// The emulated node against what the kernel's hidraw driver does, through
// the system calls themselves and through hidapi's hidraw backend; and the
// device link, enumeration and connect of the product on it.
#include <fcntl.h>
#include <hidapi.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common_z85/device_enum.h"
#include "common_z85/hid_link.h"
#include "common_z85/kv_protocol.h"
#include "common_z85/machine_context.h"
#include "common_z85/report_channel.h"
#include "core/le.h"
#include "tests/real_stack/real_stack_fixture.h"

namespace {

// Talks to the node below the program's own link: reports are built with the program's encoder and
// written with plain system calls. StartSim, Plug and bed_ come from the base fixture.
class HidrawNodeTest : public RealStackTest {
protected:
    // A command report: id 0, the block, fill.
    static std::vector<uint8_t> Command(uint8_t code, uint32_t p1, uint32_t p2) {
        CommandBlock block;
        CommandBlock_build(&block, code, p1, p2, 0, 0, 0);
        std::vector<uint8_t> report(REPORT_SIZE);
        CommandReport_build(report.data(), &block);
        return report;
    }
    static bool Readable(int fd, int timeoutMs) {
        // A timeout of 0 asks for the state at this moment. POLLIN is checked as well because
        // poll() also returns 1 for an error or hangup alone.
        pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN) != 0;
    }
};

// Follows two commands through the node, then the ioctls. Checks with timeout 0 hold without a
// wait, because the node updates its FIFO before it completes a read.
TEST_F(HidrawNodeTest, OneReportPerReadAndWriteWithoutTheIdByte) {
    SimDevice* sim = StartSim();
    EmulatedBed::Hid* device = Plug();
    int fd = open("/dev/hidraw0", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_FALSE(Readable(fd, 0));

    // The boot version query: 65 bytes written, 64 reach the device.
    SimDevice_clearReports(sim);
    std::vector<uint8_t> query = Command(CMD_BOOT_VERSION, KV_GUARD_WORD_1, KV_GUARD_WORD_2);
    EXPECT_EQ(write(fd, query.data(), query.size()), 65);
    // No wait is needed: the node records the size before it lets the write return. Taking the
    // list also empties it.
    EXPECT_EQ(device->hidraw->TakeDeviceReportSizes(), std::vector<uint32_t>{64});
    // Its reply: one report of 64 bytes, whatever the buffer.
    ASSERT_TRUE(Readable(fd, 5000));
    uint8_t in[256];
    ASSERT_EQ(read(fd, in, sizeof in), 64);
    SimReport seen;
    ASSERT_EQ(SimDevice_report(sim, 0, &seen), 1);
    EXPECT_EQ(seen.direction, SIM_FROM_HOST);
    // Byte 0 is the id in both of these buffers; the bytes read from the node have none, so the
    // reply below is copied from the start of in.
    EXPECT_EQ(std::memcmp(seen.bytes + 1, query.data() + 1, 64), 0) << "the payload as sent";
    CommandBlock reply;
    std::memcpy(&reply, in, sizeof reply);
    EXPECT_TRUE(CommandBlock_isValid(&reply));
    EXPECT_EQ(LoadLe32(reply.param2), 1046u);
    EXPECT_FALSE(Readable(fd, 0));

    // A read of 1 KiB: sixteen data reports and the reply, one per read even
    // when they all wait; a short buffer takes the start of one report.
    std::vector<uint8_t> readCommand = Command(CMD_READ, 0x1E000 / 256, 4);
    // Both numbers are in units of 256 bytes: 0x1E000 / 256 is 480, and 4 units are 1024 bytes, or
    // 16 reports of 64.
    ASSERT_EQ(write(fd, readCommand.data(), readCommand.size()), 65);
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(Readable(fd, 5000)) << i;
        // The fourth read takes 10 bytes and the node discards the other 54. The fifth again gets
        // 64, which shows that no remainder is carried over.
        EXPECT_EQ(read(fd, in, i == 3 ? 10 : sizeof in), i == 3 ? 10 : 64) << i;
    }
    ASSERT_EQ(read(fd, in, sizeof in), 64);
    std::memcpy(&reply, in, sizeof reply);
    EXPECT_TRUE(CommandBlock_isValid(&reply));
    EXPECT_FALSE(Readable(fd, 0));

    // What the driver tells about the device.
    int size = 0;
    ASSERT_EQ(ioctl(fd, HIDIOCGRDESCSIZE, &size), 0);
    EXPECT_EQ(size, static_cast<int>(HidrawNode::ReportDescriptor().size()));
    hidraw_report_descriptor descriptor = {};
    // The caller states how many bytes it wants; left at 0, the call would succeed and copy
    // nothing.
    descriptor.size = static_cast<uint32_t>(size);
    ASSERT_EQ(ioctl(fd, HIDIOCGRDESC, &descriptor), 0);
    EXPECT_EQ(std::vector<uint8_t>(descriptor.value, descriptor.value + size),
              HidrawNode::ReportDescriptor());
    hidraw_devinfo info = {};
    ASSERT_EQ(ioctl(fd, HIDIOCGRAWINFO, &info), 0);
    EXPECT_EQ(info.bustype, 3u); // USB
    EXPECT_EQ(static_cast<uint16_t>(info.vendor), 0x0416);
    EXPECT_EQ(static_cast<uint16_t>(info.product), 0xB500);
    char name[64] = {};
    EXPECT_EQ(ioctl(fd, HIDIOCGRAWNAME(sizeof name), name), 16);
    EXPECT_STREQ(name, "Corvella KV GPS");
    char cut[5] = {};
    // The result is 5 with no room for a NUL, so the string below is built with its length and not
    // compared as a C string.
    EXPECT_EQ(ioctl(fd, HIDIOCGRAWNAME(sizeof cut), cut), 5);
    EXPECT_EQ(std::string(cut, 5), "Corve");
    EXPECT_EQ(ioctl(fd, HIDIOCGFEATURE(64), in), -1);
    EXPECT_EQ(errno, ENOTTY);
    close(fd);
}

// Both handles are opened before the unplug, since the name is gone afterwards; one is used
// through system calls, the other through hidapi.
TEST_F(HidrawNodeTest, AnUnpluggedHandleFailsAsOnTheKernelsNode) {
    StartSim();
    EmulatedBed::Hid* device = Plug();
    int fd = open("/dev/hidraw0", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    hid_device* hid = hid_open_path("/dev/hidraw0");
    ASSERT_NE(hid, nullptr);
    bed_->Unplug(device);
    std::vector<uint8_t> query = Command(CMD_BOOT_VERSION, KV_GUARD_WORD_1, KV_GUARD_WORD_2);
    EXPECT_EQ(write(fd, query.data(), query.size()), -1);
    EXPECT_EQ(errno, ENODEV);
    // No report is queued for this handle: what makes it readable is the extra byte that Unplug
    // leaves in the FIFO, and the read then fails at once.
    EXPECT_TRUE(Readable(fd, 1000)) << "a waiting poll ends";
    uint8_t in[64];
    EXPECT_EQ(read(fd, in, sizeof in), -1);
    EXPECT_EQ(errno, EIO);
    int size = 0;
    EXPECT_EQ(ioctl(fd, HIDIOCGRDESCSIZE, &size), -1);
    EXPECT_EQ(errno, ENODEV);
    // hidapi gives up on both directions.
    EXPECT_EQ(hid_write(hid, query.data(), query.size()), -1);
    // -1 is an error; a mere timeout would give 0.
    EXPECT_EQ(hid_read_timeout(hid, in, sizeof in, 1000), -1);
    hid_close(hid);
    close(fd);
    // The node is gone.
    EXPECT_EQ(open("/dev/hidraw0", O_RDWR | O_CLOEXEC), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(HidrawNodeTest, EnumerationFindsTheDeviceThroughUdevAndSysfs) {
    StartSim();
    Plug();
    hid_device_info* found = hid_enumerate(0x0416, 0xB500);
    ASSERT_NE(found, nullptr) << "hidapi found no device";
    EXPECT_EQ(found->next, nullptr);
    EXPECT_STREQ(found->path, "/dev/hidraw0");
    EXPECT_EQ(found->vendor_id, 0x0416);
    EXPECT_EQ(found->product_id, 0xB500);
    EXPECT_EQ(std::wstring(found->serial_number), L"KV000001");
    EXPECT_EQ(std::wstring(found->manufacturer_string), L"Corvella");
    EXPECT_EQ(std::wstring(found->product_string), L"KV GPS");
    EXPECT_EQ(found->usage_page, 0xFF00);
    EXPECT_EQ(found->interface_number, 0);
    hid_free_enumeration(found);

    // The device list and the device link of the program.
    DeviceList list;
    ASSERT_EQ(KV_Machine_listDevices(nullptr, &list), 1);
    ASSERT_EQ(list.count, 1);
    EXPECT_STREQ(list.entries[0].path, "/dev/hidraw0");
    EXPECT_EQ(list.entries[0].backend, DEVICE_BACKEND_HIDAPI);
    KV_Machine_freeDeviceList(&list);
    // Filled in by hand with nothing but the link, to run the protocol calls without a whole
    // machine context.
    ReportChannel channel{};
    channel.link = HidLink_open("/dev/hidraw0");
    ASSERT_NE(channel.link, nullptr);
    EXPECT_EQ(KV_Machine_getBootVersion(&channel), 1046u);
    EXPECT_EQ(KV_Machine_getFlashSize(&channel), kRealStackFlash);
    uint8_t report[REPORT_SIZE];
    // Starts at -1 so that the 0 expected below must have been written by the call.
    int32_t count = -1;
    // Silence is the expected result, so the wait is cut to 300 ms. The setting takes no link,
    // hence the return to 0 afterwards for whatever runs next.
    HidLink_setReadTimeoutMs(300);
    EXPECT_EQ(HidLink_readReport(channel.link, report, &count), 0) << "nothing more came";
    EXPECT_EQ(count, 0);
    HidLink_setReadTimeoutMs(0);
    HidLink_close(channel.link);
}

TEST_F(HidrawNodeTest, TwoDevicesAreListedAndOnlyTheFirstIsConnected) {
    SimDevice* first = StartSim("a.sock");
    SimDevice* second = StartSim("b.sock", "p16-l3");
    Plug({}, first);
    HidDeviceSetup other;
    other.usbName = "1-3";
    other.deviceNumber = 7;
    other.hidInstance = 2;
    other.node = "hidraw1";
    other.minor = 1;
    other.serial = "KV000002";
    Plug(other, second);
    DeviceList list;
    ASSERT_EQ(KV_Machine_listDevices(nullptr, &list), 1);
    ASSERT_EQ(list.count, 2);
    // Copied, because the path is needed after the list has been freed.
    std::string firstPath = list.entries[0].path;
    EXPECT_NE(firstPath, list.entries[1].path);
    KV_Machine_freeDeviceList(&list);

    MachineContext* context = KV_Machine_create(nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(KV_Machine_findDevice(context), KV_FIND_CONNECTED);
    EXPECT_EQ(HidLink_path(context->channel->link), firstPath);
    // The test does not assume which device is listed first: it maps the path back to its
    // simulator. The one named first was plugged with the default setup, whose node is
    // /dev/hidraw0.
    SimDevice* connected = firstPath == "/dev/hidraw0" ? first : second;
    SimDevice* other2 = connected == first ? second : first;
    EXPECT_GT(SimDevice_commandCount(connected), 0u);
    EXPECT_EQ(SimDevice_commandCount(other2), 0u) << "later devices are never tried";
    KV_Machine_release(context);
}

} // namespace
