/*
 * Exercises the HID link through its C-style calls, first without a device and then against a
 * simulated one. The device tests share a pattern: build a command report, write it to the link,
 * read the reply into a buffer, then check the return value, the count and sometimes the traffic
 * the simulator recorded. Read timeout and one of the two cancel flags belong to the process
 * rather than to a link, so tests that change them have to mind what they leave behind.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "common_z85/hid_link.h"
#include "common_z85/kv_protocol.h"
#include "tests/common_z85/sim_fixture.h"
#include "tests/support/environment.h"

namespace {

// The block carries both guard words and is then wrapped into a report. The array parameter is
// really a pointer, so the size is not checked by the compiler: callers must supply REPORT_SIZE
// bytes.
void BootVersionReport(uint8_t report[REPORT_SIZE]) {
    CommandBlock block;
    CommandBlock_build(&block, CMD_BOOT_VERSION, KV_GUARD_WORD_1, KV_GUARD_WORD_2, 0, 0, 0);
    CommandReport_build(report, &block);
}

TEST(HidLink, PathsThatCannotBeOpenedLeaveNothingOpen) {
    TempDir dir;
    WriteWholeFile(dir.file("plain"), "not a socket");
    const std::string paths[] = {
        "",
        "sim:",
        "sim:" + dir.file("missing.sock"),
        "sim:" + dir.file("plain"),
        "sim:/" + std::string(200, 'x'),
        dir.file("hidraw-missing"),
    };
    // Counted after the plain file is written, so the comparison covers just the open attempts. A
    // failed open that kept its descriptor would raise the second count.
    int before = OpenDescriptorCount();
    for (const std::string& path : paths) {
        EXPECT_EQ(HidLink_open(path.c_str()), nullptr) << path;
    }
    EXPECT_EQ(HidLink_open(nullptr), nullptr);
    EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(HidLink, WithoutLinkEverythingFailsAndCloseDoesNothing) {
    uint8_t report[REPORT_SIZE] = {};
    // Starts nonzero, and is set to 7 again before the next calls, so a 0 afterwards can only come
    // from the call itself.
    int32_t count = 7;
    EXPECT_EQ(HidLink_readReport(nullptr, report, &count), 0);
    EXPECT_EQ(count, 0);
    count = 7;
    EXPECT_EQ(HidLink_writeReport(nullptr, report, &count), 0);
    EXPECT_EQ(count, 0);
    count = 7;
    EXPECT_EQ(HidLink_writeReports(nullptr, report, 1, &count), 0);
    EXPECT_EQ(count, 0);
    HidLink_close(nullptr);
}

TEST(HidLink, TimeoutComesFromTheSettingOrTheEnvironment) {
    SetEnvVar("KV_HID_TIMEOUT_MS", "1234");
    // Zero drops the explicit setting and lets the environment decide; a nonzero value such as the
    // 50 below wins over the variable, which still holds 1234.
    HidLink_setReadTimeoutMs(0);
    EXPECT_EQ(HidLink_readTimeoutMs(), 1234u);
    HidLink_setReadTimeoutMs(50);
    EXPECT_EQ(HidLink_readTimeoutMs(), 50u);
    // Empty, zero, negative, trailing letters and a number too large for 32 bits all fall back to
    // the default instead of being partly parsed, so "12x" does not become 12.
    for (const char* bad : {"", "0", "-5", "12x", "99999999999"}) {
        SetEnvVar("KV_HID_TIMEOUT_MS", bad);
        HidLink_setReadTimeoutMs(0);
        EXPECT_EQ(HidLink_readTimeoutMs(), HID_LINK_DEFAULT_TIMEOUT_MS) << bad;
    }
    UnsetEnvVar("KV_HID_TIMEOUT_MS");
    HidLink_setReadTimeoutMs(0);
    EXPECT_EQ(HidLink_readTimeoutMs(), HID_LINK_DEFAULT_TIMEOUT_MS);
}

class HidLinkSim : public SimFixture {};

TEST_F(HidLinkSim, AFullReportCounts65WithTheIdByte) {
    HidLink* link = channel()->link;
    uint8_t report[REPORT_SIZE];
    BootVersionReport(report);
    int32_t count = 0;
    ASSERT_EQ(HidLink_writeReport(link, report, &count), 1);
    EXPECT_EQ(count, REPORT_SIZE);
    // The request already holds CMD_BOOT_VERSION in byte 1. Overwriting the buffer makes sure the
    // values checked below came from the reply.
    std::memset(report, 0x55, sizeof(report));
    ASSERT_EQ(HidLink_readReport(link, report, &count), 1);
    EXPECT_EQ(count, REPORT_SIZE);
    EXPECT_EQ(report[0], 0);
    EXPECT_EQ(report[1], CMD_BOOT_VERSION);
    // One byte for the report id plus offset 6 in the reply puts the little-endian version in
    // bytes 7 to 10.
    EXPECT_EQ(LoadLe32(report + 1 + 6), SIM_DEFAULT_BOOT_VERSION);
    EXPECT_EQ(report[REPORT_SIZE - 1], REPORT_FILL);
}

TEST_F(HidLinkSim, AShortDatagramArrivesAsAShortReport) {
    Fault(SIM_FAULT_SHORT_REPLY, 0, 12);
    uint8_t report[REPORT_SIZE];
    BootVersionReport(report);
    ASSERT_EQ(HidLink_writeReport(channel()->link, report, nullptr), 1);
    int32_t count = 0;
    ASSERT_EQ(HidLink_readReport(channel()->link, report, &count), 1);
    EXPECT_EQ(count, 12);
}

TEST_F(HidLinkSim, AReadWithoutAnswerTimesOutAsAFailedTransfer) {
    HidLink_setReadTimeoutMs(FaultTimeoutMs());
    Fault(SIM_FAULT_NO_REPLY, 0);
    uint8_t report[REPORT_SIZE];
    BootVersionReport(report);
    ASSERT_EQ(HidLink_writeReport(channel()->link, report, nullptr), 1);
    int32_t count = 9;
    EXPECT_EQ(HidLink_readReport(channel()->link, report, &count), 0);
    EXPECT_EQ(count, 0);
}

TEST_F(HidLinkSim, UnpluggedDeviceFailsReadsAndWrites) {
    HidLink* link = channel()->link;
    // The fixture's pointer is cleared along with the stop, so nothing later goes through it to
    // the stopped device. The link itself stays open, which is the case under test.
    SimDevice_stop(sim_);
    sim_ = nullptr;
    uint8_t report[REPORT_SIZE];
    int32_t count = 9;
    EXPECT_EQ(HidLink_readReport(link, report, &count), 0);
    EXPECT_EQ(count, 0);
    BootVersionReport(report);
    EXPECT_EQ(HidLink_writeReport(link, report, &count), 0);
    EXPECT_EQ(count, 0);
}

// Many reports at once arrive as that many datagrams, in order: a write
// command, then 152 data reports (38 pages, more than one batch of the
// socket backend) given to the link together, then the reply.
TEST_F(HidLinkSim, ManyReportsGoOutInOrderOneDatagramEach) {
    HidLink* link = channel()->link;
    const int32_t total = 152;
    std::vector<uint8_t> reports(static_cast<size_t>(total) * REPORT_SIZE, REPORT_FILL);
    std::vector<uint8_t> payload;
    for (int32_t r = 0; r < total; ++r) {
        uint8_t* report = reports.data() + static_cast<size_t>(r) * REPORT_SIZE;
        report[0] = 0;
        for (int k = 1; k < REPORT_SIZE; ++k) {
            // Neighbouring reports differ by 7 in each data byte, so swapped or repeated ones show
            // up: byte 1 is 1 in report 0 and 8 in report 1. The pattern would repeat only after
            // 256 reports, more than the 152 sent.
            report[k] = static_cast<uint8_t>(r * 7 + k);
        }
        // The id byte is left out, so the payload is 152 * 64 = 9728 bytes, which is 38 pages of
        // 256.
        payload.insert(payload.end(), report + 1, report + REPORT_SIZE);
    }
    uint8_t command[REPORT_SIZE];
    CommandBlock block;
    // The command announces start page, page count and byte sum ahead of the data, so the whole
    // payload has to exist before it can be built.
    CommandBlock_build(&block, CMD_WRITE, 0x40000 / FLASH_PAGE_SIZE,
                       static_cast<uint32_t>(payload.size() / FLASH_PAGE_SIZE), 0, 0,
                       ByteSum(payload.data(), static_cast<uint32_t>(payload.size())));
    CommandReport_build(command, &block);
    ASSERT_EQ(HidLink_writeReport(link, command, nullptr), 1);
    int32_t written = 0;
    ASSERT_EQ(HidLink_writeReports(link, reports.data(), total, &written), 1);
    EXPECT_EQ(written, total);
    uint8_t reply[REPORT_SIZE];
    int32_t count = 0;
    ASSERT_EQ(HidLink_readReport(link, reply, &count), 1);
    EXPECT_EQ(reply[1], CMD_WRITE);

    std::vector<SimReport> traffic = Traffic();
    // One command, 152 data reports and one reply make 154 entries; data report r therefore sits
    // at index 1 + r.
    ASSERT_EQ(traffic.size(), static_cast<size_t>(1 + total + 1));
    for (int32_t r = 0; r < total; ++r) {
        const SimReport& got = traffic[static_cast<size_t>(1 + r)];
        ASSERT_EQ(got.direction, SIM_FROM_HOST);
        ASSERT_EQ(got.length, REPORT_SIZE);
        ASSERT_EQ(std::memcmp(got.bytes, reports.data() + static_cast<size_t>(r) * REPORT_SIZE,
                              REPORT_SIZE),
                  0)
            << r;
    }
    std::vector<uint8_t> flash(payload.size());
    ASSERT_EQ(SimDevice_readFlash(sim_, 0x40000, flash.data(), static_cast<uint32_t>(flash.size())),
              1);
    EXPECT_EQ(flash, payload);
    // Nothing to send is no failure.
    EXPECT_EQ(HidLink_writeReports(link, reports.data(), 0, &written), 1);
    EXPECT_EQ(written, 0);
}

TEST_F(HidLinkSim, ReportsToAnUnpluggedDeviceFail) {
    HidLink* link = channel()->link;
    SimDevice_stop(sim_);
    sim_ = nullptr;
    std::vector<uint8_t> reports(20 * REPORT_SIZE, 0);
    int32_t written = 9;
    EXPECT_EQ(HidLink_writeReports(link, reports.data(), 20, &written), 0);
    // The exact number is left open: a failed call may report some as written, but not all 20.
    EXPECT_LT(written, 20);
}

} // namespace

namespace {

TEST_F(HidLinkSim, CancelFailsTheNextTransfersUntilCleared) {
    HidLink* link = channel()->link;
    uint8_t report[REPORT_SIZE];
    BootVersionReport(report);
    int32_t count = 0;
    ASSERT_EQ(HidLink_writeReport(link, report, &count), 1);
    HidLink_requestCancel();
    EXPECT_EQ(HidLink_cancelRequested(), 1);
    // The reply is there, but the cancel comes first; nothing is sent either.
    EXPECT_EQ(HidLink_readReport(link, report, &count), 0);
    EXPECT_EQ(count, 0);
    // Drops the first request from the record, so the empty check below concerns just the two
    // writes tried after the cancel.
    ClearTraffic();
    EXPECT_EQ(HidLink_writeReport(link, report, &count), 0);
    EXPECT_EQ(count, 0);
    count = 7;
    EXPECT_EQ(HidLink_writeReports(link, report, 1, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(Traffic().empty());
    HidLink_clearCancel();
    EXPECT_EQ(HidLink_cancelRequested(), 0);
    ASSERT_EQ(HidLink_readReport(link, report, &count), 1); // the reply still waits
    EXPECT_EQ(report[1], CMD_BOOT_VERSION);
}

} // namespace

namespace {

TEST_F(HidLinkSim, CancelOfOneLinkEndsItsWaitingRead) {
    HidLink* link = channel()->link;
    HidLink_setReadTimeoutMs(GenerousTimeoutMs());
    // Nothing was asked, so nothing comes: the read waits until cancelled.
    std::atomic<int> result{-1};
    auto start = std::chrono::steady_clock::now();
    // The reader has its own buffer and count, and hands back its result through the atomic. The
    // initial -1 is distinct from both success and failure.
    std::thread reader([&] {
        uint8_t report[REPORT_SIZE];
        int32_t count = 0;
        result.store(HidLink_readReport(link, report, &count));
    });
    // This may run before the reader has entered its read. Either order ends in 0, because the
    // cancel stays set on the link, as the failing write further down also shows.
    HidLink_cancel(link);
    reader.join();
    EXPECT_EQ(result.load(), 0);
    // Finishing sooner than the timeout shows that the cancel ended the read, since a timeout
    // would return 0 as well.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(GenerousTimeoutMs()));
    EXPECT_EQ(HidLink_isCancelled(link), 1);
    // Only this link: the process-wide cancel stays clear.
    EXPECT_EQ(HidLink_cancelRequested(), 0);
    uint8_t report[REPORT_SIZE];
    BootVersionReport(report);
    ClearTraffic();
    EXPECT_EQ(HidLink_writeReport(link, report, nullptr), 0);
    EXPECT_TRUE(Traffic().empty());
    // The timeout is not tied to this link, so the long value would otherwise carry over into
    // later tests in the same process.
    HidLink_setReadTimeoutMs(0);
}

} // namespace
