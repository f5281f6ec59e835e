/*
 * Runs the KV_Machine commands against a simulated device and checks them from three sides: the
 * code a call returns, the reports that crossed the link, and the bytes left in the simulated
 * flash. A typical test arms a fault for one command code with Fault(), makes the call through
 * channel(), then looks at Traffic() for raw reports or Commands() for decoded blocks. Some tests
 * write the boot version or flash size straight into the channel, because the host's own checks go
 * by the channel's values and not by the device's.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <tuple>
#include <vector>

#include "common_z85/hid_link.h"
#include "common_z85/report_channel.h"
#include "tests/common_z85/sim_fixture.h"
#include "tests/core/wait_until.h"

namespace {

// The comparison operator lets whole vectors of calls be compared at once, so a test fixes order
// and count along with the values.
struct ProgressCall {
    int32_t phase;
    uint32_t a;
    uint32_t b;
    bool operator==(const ProgressCall& o) const {
        return phase == o.phase && a == o.a && b == o.b;
    }
};

// The user pointer is cast without a check, so it has to be the vector that TrackProgress()
// registers.
void RecordProgress(void* user, int32_t phase, uint32_t a, uint32_t b) {
    static_cast<std::vector<ProgressCall>*>(user)->push_back({phase, a, b});
}

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        // The i >> 8 term makes pages differ. Since 256 * 13 is 0 modulo 256, the bytes would
        // otherwise repeat from page to page and a swapped page would go unnoticed: with seed 3,
        // byte 0 is 3 and byte 256 is 4.
        v[i] = static_cast<uint8_t>(i * 13 + seed + (i >> 8));
    }
    return v;
}

uint32_t Sum(const std::vector<uint8_t>& v) { return ByteSum(v.data(), v.size()); }

class CommandSet : public SimFixture {
protected:
    // Calls recorded earlier stay in progress_, so a test that measures several commands has to
    // clear it between them.
    void TrackProgress() {
        channel()->progress = RecordProgress;
        channel()->progressUser = &progress_;
    }
    // Looks at the simulator's memory directly instead of sending a read command, so a check of
    // the flash adds nothing to Commands().
    std::vector<uint8_t> Flash(uint32_t address, uint32_t length) {
        std::vector<uint8_t> v(length);
        EXPECT_EQ(SimDevice_readFlash(sim_, address, v.data(), length), 1);
        return v;
    }
    std::vector<ProgressCall> progress_;
};

TEST_F(CommandSet, FixedCommandsCarryTheGuardWordsAndAnswerTheirValues) {
    EXPECT_EQ(KV_Machine_getBootVersion(channel()), 1046u);
    EXPECT_EQ(KV_Machine_getFlashSize(channel()), 8u * 1024 * 1024);
    EXPECT_EQ(KV_Machine_finish(channel()), 1);
    EXPECT_EQ(KV_Machine_refuse(channel()), 1);

    std::vector<SimReport> traffic = Traffic();
    // Four commands with one reply each make eight reports: index 2 * i is the command, 2 * i + 1
    // its answer.
    ASSERT_EQ(traffic.size(), 8u);
    const uint8_t codes[] = {CMD_BOOT_VERSION, CMD_FLASH_SIZE, CMD_FINISH, CMD_REFUSE};
    for (size_t i = 0; i < 4; ++i) {
        const SimReport& sent = traffic[2 * i];
        ASSERT_EQ(sent.direction, SIM_FROM_HOST);
        ASSERT_EQ(sent.length, REPORT_SIZE);
        EXPECT_EQ(sent.bytes[0], 0);
        // The block starts at byte 1, behind the leading zero. What it leaves free up to the end
        // of the report must hold the fill byte.
        for (int k = 1 + COMMAND_BLOCK_SIZE; k < REPORT_SIZE; ++k) {
            ASSERT_EQ(sent.bytes[k], REPORT_FILL) << k;
        }
        CommandBlock b = BlockOf(sent);
        EXPECT_EQ(b.code, codes[i]);
        // 0x17 is 23, the number of block bytes in front of the sum field: 1 + 1 + 3 * 4 + 1 + 4 +
        // 4. The same 23 bytes are added up below, starting at byte 1 of the report.
        EXPECT_EQ(b.sumCount, 0x17);
        EXPECT_EQ(LoadLe32(b.param1), KV_GUARD_WORD_1);
        EXPECT_EQ(LoadLe32(b.param2), KV_GUARD_WORD_2);
        EXPECT_EQ(LoadLe32(b.param3), 0u);
        EXPECT_EQ(b.modeFlag, 0);
        EXPECT_EQ(LoadLe32(b.param4), 0u);
        EXPECT_EQ(std::memcmp(b.tag, "HIDC", 4), 0);
        EXPECT_EQ(LoadLe32(b.sum), ByteSum(sent.bytes + 1, 23));
        EXPECT_EQ(traffic[2 * i + 1].direction, SIM_TO_HOST);
    }
}

TEST_F(CommandSet, FixedCommandsGiveZeroWithoutAGoodAnswer) {
    // With no reply at all the call ends by the read time-out, so the test sets its own waiting
    // time first.
    HidLink_setReadTimeoutMs(FaultTimeoutMs());
    const int32_t faults[] = {SIM_FAULT_NO_REPLY,  SIM_FAULT_BAD_SUM,     SIM_FAULT_BAD_TAG,
                              SIM_FAULT_BAD_COUNT, SIM_FAULT_SHORT_REPLY, SIM_FAULT_STATUS};
    for (int32_t kind : faults) {
        SCOPED_TRACE(SimFault_kindName(kind));
        Fault(kind, CMD_BOOT_VERSION);
        EXPECT_EQ(KV_Machine_getBootVersion(channel()), 0u);
        Fault(kind, CMD_FLASH_SIZE);
        EXPECT_EQ(KV_Machine_getFlashSize(channel()), 0u);
        Fault(kind, CMD_FINISH);
        EXPECT_EQ(KV_Machine_finish(channel()), 0);
        Fault(kind, CMD_REFUSE);
        EXPECT_EQ(KV_Machine_refuse(channel()), 0);
    }
    // A device reporting boot version 0 cannot be told from a failed query.
    SimDevice_setBootVersion(sim_, 0);
    EXPECT_EQ(KV_Machine_getBootVersion(channel()), 0u);
}

TEST_F(CommandSet, StatusWordIsCheckedFromBootVersion1046On) {
    // A row gives the boot version, the expected answer of finish and the expected code of erase.
    // Version 0 is a channel that has not learned its version yet; there a bad status word is let
    // through, as it is for 1045.
    const std::tuple<uint32_t, int, int32_t> cases[] = {
        {1045, 1, KV_FLASH_OK}, {1046, 0, KV_FLASH_DATA_FAILED}, {0, 1, KV_FLASH_OK}};
    for (auto [boot, finished, erased] : cases) {
        SCOPED_TRACE(boot);
        // Set on the channel and not on the device, since the host decides by this field whether
        // the status word counts.
        channel()->bootVersion = boot;
        Fault(SIM_FAULT_STATUS, CMD_FINISH, 7);
        EXPECT_EQ(KV_Machine_finish(channel()), finished);
        Fault(SIM_FAULT_STATUS, CMD_ERASE, 7);
        EXPECT_EQ(KV_Machine_eraseFlash(0x16000, 0x1000, channel()), erased);
    }
    // The block is handed out even when only the status fails.
    channel()->bootVersion = 1046;
    Fault(SIM_FAULT_STATUS, CMD_FLASH_SIZE, 9);
    // Sending and receiving are called separately to get at the reply block, which
    // KV_Machine_getFlashSize does not hand out.
    ASSERT_EQ(KV_Machine_sendCommand(channel(), CMD_FLASH_SIZE, KV_GUARD_WORD_1, KV_GUARD_WORD_2, 0,
                                     0, 0),
              1);
    CommandBlock reply;
    // Zeroed first, so the 9 and the 8 MiB checked below must have come from the reply. param1
    // holds the status word and param2 the value asked for.
    std::memset(&reply, 0, sizeof(reply));
    EXPECT_EQ(KV_Machine_receiveReply(channel(), &reply), 0);
    EXPECT_EQ(LoadLe32(reply.param1), 9u);
    EXPECT_EQ(LoadLe32(reply.param2), 8u * 1024 * 1024);
}

TEST_F(CommandSet, AReplyWithoutTheWholeBlockIsRefused) {
    HidLink_setReadTimeoutMs(FaultTimeoutMs());
    // The finish reply's sum is 0x223: bytes 23 and 24 carry it, 25 and 26 are
    // 0, so a cut reply of 26 bytes would pass every check of the block.
    const std::pair<uint32_t, int> cases[] = {{65, 1}, {28, 1}, {27, 0}, {26, 0},
                                              {25, 0}, {20, 0}, {2, 0},  {1, 0}};
    // 28 is the shortest length that passes: the leading byte and the 27 bytes of the block. At 27
    // the last byte of the sum is missing, and although it would be 0 the reply is refused.
    for (auto [length, good] : cases) {
        SCOPED_TRACE(length);
        Fault(SIM_FAULT_SHORT_REPLY, CMD_FINISH, length);
        EXPECT_EQ(KV_Machine_finish(channel()), good);
    }
}

TEST_F(CommandSet, EraseClearsWholeSectors) {
    // Zeroes one sector more on either side of the range to be erased. The sectors at 0x15000 and
    // 0x18000 must still be zero afterwards, which shows that the erase stops at both ends.
    SimDevice_fillFlash(sim_, 0x15000, 0x4000, 0x00);
    ASSERT_EQ(KV_Machine_eraseFlash(0x16000, 0x2000, channel()), KV_FLASH_OK);
    EXPECT_EQ(Flash(0x16000, 0x2000), std::vector<uint8_t>(0x2000, 0xFF));
    EXPECT_EQ(Flash(0x15000, 0x1000), std::vector<uint8_t>(0x1000, 0x00));
    EXPECT_EQ(Flash(0x18000, 0x1000), std::vector<uint8_t>(0x1000, 0x00));
    std::vector<CommandBlock> sent = Commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, CMD_ERASE);
    // An erase counts in sectors of 0x1000 bytes: address 0x16000 goes out as 0x16 and length
    // 0x2000 as 2.
    EXPECT_EQ(LoadLe32(sent[0].param1), 0x16u);
    EXPECT_EQ(LoadLe32(sent[0].param2), 2u);

    // Beyond the flash the device refuses and keeps everything.
    EXPECT_EQ(KV_Machine_eraseFlash(0x7FF000, 0x2000, channel()), KV_FLASH_DATA_FAILED);
}

// Reads and writes go by pages of 0x100 bytes, erases by sectors of 0x1000. That is why 0x16100 is
// a bad address for an erase though it starts a page, and 0x1800 a bad length though it is 24
// whole pages.
TEST_F(CommandSet, UnalignedRequestsAreRefusedWithoutTraffic) {
    uint8_t buffer[0x200] = {};
    EXPECT_EQ(KV_Machine_readFlash(0x16080, channel(), buffer, 0x100, 0), KV_FLASH_BAD_ADDRESS);
    EXPECT_EQ(KV_Machine_writeFlash(0x16080, channel(), buffer, 0x100, 0, 0, 0),
              KV_FLASH_BAD_ADDRESS);
    EXPECT_EQ(KV_Machine_readFlash(0x16000, channel(), buffer, 0x180, 0), KV_FLASH_BAD_LENGTH);
    EXPECT_EQ(KV_Machine_writeFlash(0x16000, channel(), buffer, 0x180, 0, 0, 0),
              KV_FLASH_BAD_LENGTH);
    EXPECT_EQ(KV_Machine_eraseFlash(0x16000, 0x1800, channel()), KV_FLASH_BAD_LENGTH);
    EXPECT_EQ(KV_Machine_eraseFlash(0x16100, 0x1000, channel()), KV_FLASH_BAD_ADDRESS);
    EXPECT_EQ(KV_Machine_readFlash(0x16000, channel(), nullptr, 0x100, 0), KV_FLASH_DATA_FAILED);
    EXPECT_EQ(KV_Machine_writeFlash(0x16000, channel(), nullptr, 0x100, 0, 0, 0),
              KV_FLASH_DATA_FAILED);
    // Two pieces: their sum must be whole pages, and each piece must be there.
    EXPECT_EQ(KV_Machine_writeFlashTail(0x16000, channel(), buffer, 0x100, buffer, 0x80, 0, 0, 0),
              KV_FLASH_BAD_LENGTH);
    // In 32 bits 0xFFFFFF00 + 0x200 wraps to 0x100, which looks like one whole page. The check of
    // the two lengths has to notice the wrap.
    EXPECT_EQ(
        KV_Machine_writeFlashTail(0x16000, channel(), buffer, 0xFFFFFF00u, buffer, 0x200, 0, 0, 0),
        KV_FLASH_BAD_LENGTH);
    EXPECT_EQ(KV_Machine_writeFlashTail(0x16000, channel(), buffer, 0x100, nullptr, 0x100, 0, 0, 0),
              KV_FLASH_DATA_FAILED);
    EXPECT_EQ(KV_Machine_writeFlashTail(0x16000, channel(), nullptr, 0x100, buffer, 0x100, 0, 0, 0),
              KV_FLASH_DATA_FAILED);
    EXPECT_EQ(SimDevice_reportCount(sim_), 0u);
}

// Once the device has reported its flash size, nothing is erased or written
// beyond it, whatever asks; reads are not bound by it.
TEST_F(CommandSet, ErasesAndWritesBeyondTheReportedFlashAreNotSent) {
    uint8_t buffer[0x200] = {};
    // Far smaller than the simulated device's 8 MiB, so a refusal at this bound comes from the
    // host and not from the device.
    channel()->flashSize = 0x20000;
    // The end may touch the bound: 0x1F000 + 0x1000 is exactly 0x20000. One byte more is outside,
    // and so is a range whose end wraps past 32 bits to 0x100.
    EXPECT_EQ(KV_Machine_checkFlashRange(channel(), 0x1F000, 0x1000), KV_FLASH_OK);
    EXPECT_EQ(KV_Machine_checkFlashRange(channel(), 0x1F000, 0x1001), KV_FLASH_OUTSIDE);
    EXPECT_EQ(KV_Machine_checkFlashRange(channel(), 0xFFFFFF00u, 0x200), KV_FLASH_OUTSIDE);
    EXPECT_EQ(KV_Machine_eraseFlash(0x1F000, 0x2000, channel()), KV_FLASH_OUTSIDE);
    EXPECT_EQ(KV_Machine_writeFlash(0x1FF00, channel(), buffer, 0x200, 0, 0, 0), KV_FLASH_OUTSIDE);
    EXPECT_EQ(KV_Machine_writeFlash(0xFFFFFF00u, channel(), buffer, 0x200, 0, 0, 0),
              KV_FLASH_OUTSIDE);
    EXPECT_EQ(SimDevice_reportCount(sim_), 0u);
    EXPECT_EQ(KV_Machine_writeFlash(0x1FE00, channel(), buffer, 0x200, 0, 0, 0), KV_FLASH_OK);
    EXPECT_EQ(KV_Machine_eraseFlash(0x1F000, 0x1000, channel()), KV_FLASH_OK);
    EXPECT_EQ(KV_Machine_readFlash(0x20000, channel(), buffer, 0x100, 0), KV_FLASH_OK);
    // Not known yet (no information read): no bound.
    channel()->flashSize = 0;
    EXPECT_EQ(KV_Machine_checkFlashRange(channel(), 0xFFFFFF00u, 0x200), KV_FLASH_OK);
    EXPECT_EQ(KV_Machine_checkFlashRange(nullptr, 0xFFFFFF00u, 0x200), KV_FLASH_OK);
}

TEST_F(CommandSet, WithoutChannelOrLinkNothingIsSent) {
    uint8_t buffer[0x100] = {};
    EXPECT_EQ(KV_Machine_sendCommand(nullptr, CMD_FINISH, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(KV_Machine_receiveReply(nullptr, nullptr), 0);
    // Value initialization leaves no link and a flash size of 0. Size 0 sets no bound and the
    // arguments below are aligned, so KV_FLASH_NOT_SENT is what remains to report.
    ReportChannel empty{};
    EXPECT_EQ(KV_Machine_sendCommand(&empty, CMD_FINISH, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(KV_Machine_receiveReply(&empty, nullptr), 0);
    EXPECT_EQ(KV_Machine_eraseFlash(0, 0x1000, &empty), KV_FLASH_NOT_SENT);
    EXPECT_EQ(KV_Machine_readFlash(0, &empty, buffer, 0x100, 0), KV_FLASH_NOT_SENT);
    EXPECT_EQ(KV_Machine_writeFlash(0, &empty, buffer, 0x100, 0, 0, 0), KV_FLASH_NOT_SENT);
    EXPECT_EQ(KV_Machine_readFlash(0, nullptr, buffer, 0x100, 0), KV_FLASH_NOT_SENT);
    EXPECT_EQ(KV_Machine_finish(&empty), 0);
    EXPECT_EQ(KV_Machine_refuse(nullptr), 0);
    EXPECT_EQ(KV_Machine_getBootVersion(&empty), 0u);
    EXPECT_EQ(KV_Machine_getFlashSize(nullptr), 0u);
    EXPECT_EQ(SimDevice_reportCount(sim_), 0u);
}

TEST_F(CommandSet, ReadMovesTheBytesWithProgressPerReport) {
    std::vector<uint8_t> stored = Pattern(0x200, 3);
    SimDevice_writeFlash(sim_, 0x1E000, stored.data(), 0x200);
    TrackProgress();
    std::vector<uint8_t> got(0x200);
    ASSERT_EQ(KV_Machine_readFlash(0x1E000, channel(), got.data(), 0x200, 5), KV_FLASH_OK);
    EXPECT_EQ(got, stored);

    std::vector<CommandBlock> sent = Commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, CMD_READ);
    // Reads count in pages of 256 bytes: 0x1E000 / 0x100 is 0x1E0, and 0x200 bytes are 2 pages.
    EXPECT_EQ(LoadLe32(sent[0].param1), 0x1E0u);
    EXPECT_EQ(LoadLe32(sent[0].param2), 2u);
    EXPECT_EQ(sent[0].modeFlag, 1); // any nonzero mode goes as 1

    // Phase 0 announces the total, phase 1 comes once per report of 64 bytes with the running
    // count, and phase 2 closes. For 0x200 bytes that makes 1 + 8 + 1 calls.
    std::vector<ProgressCall> expected = {{0, 0, 0x200}};
    for (uint32_t n = 64; n <= 0x200; n += 64) {
        expected.push_back({1, 64, n});
    }
    expected.push_back({2, 0, 0x200}); // the device's reply value is 0
    EXPECT_EQ(progress_, expected);
}

TEST_F(CommandSet, WriteStoresTheBytesWhenTheChecksumMatches) {
    std::vector<uint8_t> data = Pattern(0x300, 9);
    TrackProgress();
    ASSERT_EQ(KV_Machine_writeFlash(0x9000, channel(), data.data(), 0x300, 0, 1, Sum(data)),
              KV_FLASH_OK);
    EXPECT_EQ(Flash(0x9000, 0x300), data);
    EXPECT_EQ(progress_.front(), (ProgressCall{0, 0, 0x300}));
    EXPECT_EQ(progress_.size(), 2u + 12u);
    // The closing call carries the reply's value in its second field: 0x300 for this write, where
    // a read has 0.
    EXPECT_EQ(progress_.back(), (ProgressCall{2, 0x300, 0x300}));

    std::vector<SimReport> traffic = Traffic();
    // One command, 0x300 / 64 = 12 data reports, one reply. The data reports go out back to back,
    // with no answer in between.
    ASSERT_EQ(traffic.size(), 1u + 12u + 1u);
    for (size_t i = 1; i <= 12; ++i) {
        ASSERT_EQ(traffic[i].direction, SIM_FROM_HOST);
        ASSERT_EQ(traffic[i].length, REPORT_SIZE);
        EXPECT_EQ(traffic[i].bytes[0], 0);
        EXPECT_EQ(std::memcmp(traffic[i].bytes + 1, data.data() + (i - 1) * 64, 64), 0);
    }

    // A wrong sum: the device refuses and the flash keeps what it had.
    std::vector<uint8_t> other = Pattern(0x300, 77);
    EXPECT_EQ(KV_Machine_writeFlash(0x9000, channel(), other.data(), 0x300, 0, 1, Sum(other) + 1),
              KV_FLASH_REPLY_FAILED);
    EXPECT_EQ(Flash(0x9000, 0x300), data);
}

// Each fault ends its command with the code of the step that saw it.
struct FaultCase {
    const char* name;
    int32_t kind;
    // Its meaning depends on the kind: reply length, status word, delay in milliseconds, or the
    // number of the report at which the connection closes.
    uint32_t value;
    // In the expected codes -4 means that the command or its data phase broke off, and -5 that the
    // data went through but the closing reply was bad or missing. An erase has no data phase, and
    // a bad reply to it gives -4.
    int32_t erase;
    int32_t read;
    int32_t write;
};

TEST_F(CommandSet, EveryFaultEndsTheCommandWithItsCode) {
    HidLink_setReadTimeoutMs(FaultTimeoutMs());
    const uint32_t kLength = 0x40000; // more reports than the socket holds
    const uint32_t kFlash = 0x200000;
    const FaultCase cases[] = {
        {"no reply", SIM_FAULT_NO_REPLY, 0, -4, -5, -5},
        {"bad sum", SIM_FAULT_BAD_SUM, 0, -4, -5, -5},
        {"bad tag", SIM_FAULT_BAD_TAG, 0, -4, -5, -5},
        {"bad count", SIM_FAULT_BAD_COUNT, 0, -4, -5, -5},
        {"short reply", SIM_FAULT_SHORT_REPLY, 20, -4, -5, -5},
        {"status", SIM_FAULT_STATUS, 3, -4, -5, -5},
        {"slow reply", SIM_FAULT_SLOW_REPLY, 4 * FaultTimeoutMs(), -4, -5, -5},
        {"close at the command", SIM_FAULT_CLOSE_AFTER, 1, -4, -4, -4},
        // An erase has no data phase: its reply comes before the 40th report.
        {"close in the data phase", SIM_FAULT_CLOSE_AFTER, 40, 0, -4, -4},
    };
    std::vector<uint8_t> data = Pattern(kLength, 1);
    std::vector<uint8_t> buffer(kLength);
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        StartDevice(1046,
                    kFlash); // a closed connection or a late reply must not leak into the next case
        Fault(c.kind, CMD_ERASE, c.value);
        EXPECT_EQ(KV_Machine_eraseFlash(0x100000, 0x1000, channel()), c.erase);
        StartDevice(1046, kFlash);
        Fault(c.kind, CMD_READ, c.value);
        EXPECT_EQ(KV_Machine_readFlash(0x100000, channel(), buffer.data(), kLength, 0), c.read);
        StartDevice(1046, kFlash);
        Fault(c.kind, CMD_WRITE, c.value);
        TrackProgress();
        // Drops the calls of the previous case, so that back() below belongs to this write.
        progress_.clear();
        EXPECT_EQ(KV_Machine_writeFlash(0x100000, channel(), data.data(), kLength, 0, 0, Sum(data)),
                  c.write);
        // back() on an empty vector is undefined, so the test stops here if no progress came.
        ASSERT_FALSE(progress_.empty());
        EXPECT_EQ(progress_.back().phase, 2); // the phase ends after a failure too
    }
}

TEST_F(CommandSet, ASlowReplyWithinTheTimeOutIsTaken) {
    Fault(SIM_FAULT_SLOW_REPLY, CMD_ERASE, 50);
    EXPECT_EQ(KV_Machine_eraseFlash(0x16000, 0x1000, channel()), KV_FLASH_OK);
}

TEST_F(CommandSet, UnpluggingDuringALongEraseEndsItAtOnce) {
    // The reply would come after a minute; the unplug must not wait for it.
    Fault(SIM_FAULT_SLOW_REPLY, CMD_ERASE, 60000);
    // Counted before the erase is sent and handed to the thread by value. If the thread took the
    // count itself, it could already include the erase, and the wait for one more report would
    // drag on.
    const uint32_t before = SimDevice_reportCount(sim_);
    std::thread unplug([this, before] {
        // Unplugged once the device has taken the erase and sits on its reply.
        WaitUntil([&] { return SimDevice_reportCount(sim_) > before; });
        SimDevice_stop(sim_);
    });
    EXPECT_EQ(KV_Machine_eraseFlash(0x16000, 0x1000, channel()), KV_FLASH_DATA_FAILED);
    // The thread reads sim_ through this, so it has to be finished before the pointer is cleared.
    // The device is stopped by then and must not be used through the fixture again.
    unplug.join();
    sim_ = nullptr;
    EXPECT_EQ(KV_Machine_finish(channel()), 0);
}

TEST_F(CommandSet, ALateReplyIsDroppedBeforeTheNextCommand) {
    HidLink_setReadTimeoutMs(FaultTimeoutMs());
    // The reply comes after twice the time the host waits, so the erase has given up by then and
    // its answer arrives with nobody waiting for it.
    Fault(SIM_FAULT_SLOW_REPLY, CMD_ERASE, 2 * FaultTimeoutMs());
    EXPECT_EQ(KV_Machine_eraseFlash(0x16000, 0x1000, channel()), KV_FLASH_DATA_FAILED);
    // The query below gets ample time again, so that its result depends on the stale reply alone.
    HidLink_setReadTimeoutMs(GenerousTimeoutMs());
    // Wait until the late reply has gone out (command, reply).
    for (int i = 0; i < 10000 && SimDevice_reportCount(sim_) < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(SimDevice_reportCount(sim_), 2u);
    uint32_t size = 0;
    // The stale reply lies in the link ahead of the right one. If it were not thrown away first,
    // the query would take it for its own answer.
    ASSERT_EQ(KV_Machine_queryFlashSize(channel(), &size), 1);
    EXPECT_EQ(size, 8u * 1024 * 1024); // the flash size's own reply, not the erase's
}

} // namespace
