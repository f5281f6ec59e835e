// The simulated device on its own, driven through raw datagrams.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common_z85/kv_protocol.h"
#include "package/running_key.h"
#include "sim/sim_device.h"
#include "tests/core/wait_until.h"
#include "tests/support/temp_dir.h"

namespace {

// Drives simulated devices through their sockets with hand-built reports, and checks the replies
// against the flash, counters and recorded traffic that the SimDevice functions expose. The Sim
// fixture starts a recording device for each test and stops it afterwards; a test that needs
// another setup stops it, clears sim_ and calls Start again. RawHost is one host connection, and
// replies wait in its socket in order, so a test reads each one before it checks the next.
// SimStorage covers devices that offer no socket until a file is written to their folder.
const int kWaitMs = 20000; // generous bound of every wait for the device

// A host connection that speaks raw datagrams.
class RawHost {
public:
    // A failed connection is no test failure here: several tests expect it and ask connected().
    explicit RawHost(const std::string& path) {
        // SOCK_SEQPACKET keeps every report a datagram of its own and lets the host see the device
        // closing as a length of 0.
        fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~RawHost() { close(fd_); }
    bool connected() const { return connected_; }

    void Send(const uint8_t* bytes, size_t length) {
        // The fatal check returns from Send alone, so the calling test goes on. MSG_NOSIGNAL keeps
        // a closed device from ending the test program with SIGPIPE.
        ASSERT_EQ(send(fd_, bytes, length, MSG_NOSIGNAL), static_cast<ssize_t>(length));
    }
    // For a write, p1 is the address in units of 256 bytes, p2 the number of such pages, p3 how
    // many leading bytes are scrambled, and p4 the byte sum of the plain data with its fill. Erase
    // counts address and length in 4 KiB sectors instead: 0x11 is address 0x11000.
    void Command(uint8_t code, uint32_t p1, uint32_t p2, uint32_t p3 = 0, uint32_t flag = 0,
                 uint32_t p4 = 0) {
        CommandBlock block;
        CommandBlock_build(&block, code, p1, p2, p3, flag, p4);
        uint8_t report[REPORT_SIZE];
        CommandReport_build(report, &block);
        Send(report, sizeof(report));
    }
    // Cuts the bytes into payload-sized reports, so 0x400 bytes become 16. A short last piece is
    // padded with REPORT_FILL, and a length of 0 sends nothing.
    void Data(const uint8_t* bytes, size_t length) {
        for (size_t at = 0; at < length; at += REPORT_PAYLOAD) {
            uint8_t report[REPORT_SIZE];
            std::memset(report, REPORT_FILL, sizeof(report));
            report[0] = 0;
            std::memcpy(report + 1, bytes + at, std::min<size_t>(REPORT_PAYLOAD, length - at));
            Send(report, sizeof(report));
        }
    }
    // One datagram; its length, 0 when the device closed, -1 on time-out.
    int Receive(uint8_t* report, int waitMs = kWaitMs) {
        // The poll bounds the wait. It also wakes up when the device closes, and recv then returns
        // 0, which keeps a closed connection apart from a time-out.
        struct pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0) {
            return -1;
        }
        return static_cast<int>(recv(fd_, report, REPORT_SIZE, 0));
    }
    // The reply block of the last command (status, value); fails the test when
    // none comes or it is malformed.
    CommandBlock Reply() {
        // Zeroed so that a missing reply leaves a block of zeros for the validity check, not
        // leftover bytes from the stack.
        uint8_t report[REPORT_SIZE] = {};
        CommandBlock block = {};
        int n = Receive(report);
        EXPECT_EQ(n, REPORT_SIZE);
        std::memcpy(&block, report + 1, sizeof(block));
        EXPECT_TRUE(CommandBlock_isValid(&block));
        return block;
    }
    // Replies carry the status in param1 and, for queries, the value in param2.
    uint32_t Status() { return LoadLe32(Reply().param1); }
    // Takes whole reports, so the result is rounded up to a multiple of the payload; callers that
    // compare it ask for full pages. It stops at the first missing report, which keeps a dead
    // device from costing one full wait per report.
    std::vector<uint8_t> ReadData(uint32_t length) {
        std::vector<uint8_t> out;
        uint8_t report[REPORT_SIZE];
        while (out.size() < length) {
            if (Receive(report) != REPORT_SIZE) {
                ADD_FAILURE() << "data report missing";
                break;
            }
            out.insert(out.end(), report + 1, report + REPORT_SIZE);
        }
        return out;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// The standard fixes the output of mt19937, so a seed gives the same bytes on every run and
// machine.
std::vector<uint8_t> Random(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        b = static_cast<uint8_t>(rng());
    }
    return v;
}

// lstat does not follow links, so a link counts as present even when its target is gone.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Each test gets its own folder and device. A test that stops the device itself sets sim_ to null,
// so that TearDown does not stop it a second time.
class Sim : public ::testing::Test {
protected:
    void SetUp() override { Start(); }
    void TearDown() override { SimDevice_stop(sim_); }
    // Does not stop a device that is already running: that one would hold the same socket path and
    // its pointer would be lost. A null `timing` keeps the defaults.
    void Start(const char* flashFile = nullptr, uint32_t flashSize = SIM_DEFAULT_FLASH_SIZE,
               const SimUsbTiming* timing = nullptr) {
        SimConfig config;
        SimDevice_defaultConfig(&config);
        config.socketPath = socket_.c_str();
        config.flashFile = flashFile;
        config.flashSize = flashSize;
        config.recordTraffic = 1;
        if (timing != nullptr) {
            config.usbTiming = *timing;
        }
        int32_t error = 0;
        sim_ = SimDevice_start(&config, &error);
        // The fatal check leaves Start only, which is why tests that call it again wrap the call
        // in ASSERT_NO_FATAL_FAILURE.
        ASSERT_NE(sim_, nullptr) << SimDevice_errorText(error);
    }
    std::vector<uint8_t> Flash(uint32_t address, uint32_t length) {
        std::vector<uint8_t> v(length);
        EXPECT_EQ(SimDevice_readFlash(sim_, address, v.data(), length), 1);
        return v;
    }

    TempDir dir_;
    // Built from dir_, so it has to stay declared after it.
    std::string socket_ = dir_.file("sim.sock");
    SimDevice* sim_ = nullptr;
};

TEST_F(Sim, StartsErasedAndAnswersItsIdentity) {
    EXPECT_EQ(Flash(0, 4096), std::vector<uint8_t>(4096, 0xFF));
    EXPECT_EQ(SimDevice_flashSize(sim_), 8u * 1024 * 1024);
    RawHost host(socket_);
    ASSERT_TRUE(host.connected());
    host.Command(CMD_BOOT_VERSION, KV_GUARD_WORD_1, KV_GUARD_WORD_2);
    CommandBlock reply = host.Reply();
    EXPECT_EQ(reply.code, CMD_BOOT_VERSION);
    // A sound reply carries 0x17 here; the bad-count fault tested further down sends 0x16.
    EXPECT_EQ(reply.sumCount, 0x17);
    EXPECT_EQ(LoadLe32(reply.param1), 0u);
    EXPECT_EQ(LoadLe32(reply.param2), 1046u);
    host.Command(CMD_FLASH_SIZE, KV_GUARD_WORD_1, KV_GUARD_WORD_2);
    EXPECT_EQ(LoadLe32(host.Reply().param2), 8u * 1024 * 1024);
    EXPECT_EQ(SimDevice_commandCount(sim_), 2u);
    EXPECT_EQ(SimDevice_connectionCount(sim_), 1u);
}

// A host that writes and goes away: the device still reads every report it
// left behind, then closes that connection.
TEST_F(Sim, AClosedHostIsReadToTheEndThenClosed) {
    EXPECT_EQ(SimDevice_openConnectionCount(sim_), 0u);
    {
        RawHost host(socket_);
        ASSERT_TRUE(host.connected());
        host.Command(CMD_FLASH_SIZE, KV_GUARD_WORD_1, KV_GUARD_WORD_2);
        // Waiting for this reply makes sure the device has taken the connection before the open
        // ones are counted.
        host.Reply();
        EXPECT_EQ(SimDevice_openConnectionCount(sim_), 1u);
        std::vector<uint8_t> data(0x400, 0x5A);
        // Four pages at 0x20 are addresses 0x2000 to 0x23FF, and the sum is 1024 times 0x5A. The
        // status is left unread, since the host is gone when the block ends.
        host.Command(CMD_WRITE, 0x20, 4, 0, 0, 0x400 * 0x5A);
        host.Data(data.data(), data.size());
    }
    // The count drops only after the device has read what was left behind, so the command counter
    // and the flash are final from here on.
    EXPECT_TRUE(WaitUntil([this] { return SimDevice_openConnectionCount(sim_) == 0; }));
    EXPECT_EQ(SimDevice_commandCount(sim_), 2u);
    std::vector<uint8_t> flash(0x400);
    ASSERT_EQ(SimDevice_readFlash(sim_, 0x2000, flash.data(), 0x400), 1);
    EXPECT_EQ(flash, std::vector<uint8_t>(0x400, 0x5A));
}

TEST_F(Sim, BadRequestsGetANonZeroStatus) {
    RawHost host(socket_);
    struct Case {
        const char* name;
        uint8_t code;
        uint32_t p1, p2;
        uint32_t status;
    };
    // 8 MiB are 2048 sectors, so 2 sectors from 2047 end one too far. Sector 1 plus a count of
    // 0xFFFFFFFF wraps to 0 in 32 bits, which a plain check of the end would let through. The good
    // command comes last to show that the refusals did not upset the connection.
    const Case cases[] = {
        {"finish without guard", CMD_FINISH, 0, 0, SIM_STATUS_GUARD},
        {"refuse with one guard", CMD_REFUSE, KV_GUARD_WORD_1, 0, SIM_STATUS_GUARD},
        {"boot version without guard", CMD_BOOT_VERSION, 1, 2, SIM_STATUS_GUARD},
        {"unknown code", 0xF5, 0, 0, SIM_STATUS_UNKNOWN},
        {"erase past the end", CMD_ERASE, 2047, 2, SIM_STATUS_RANGE},
        {"erase with a wrapping count", CMD_ERASE, 1, 0xFFFFFFFF, SIM_STATUS_RANGE},
        {"finish", CMD_FINISH, KV_GUARD_WORD_1, KV_GUARD_WORD_2, SIM_STATUS_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.Command(c.code, c.p1, c.p2);
        EXPECT_EQ(host.Status(), c.status);
    }
    // A block with a wrong sum.
    CommandBlock block;
    CommandBlock_build(&block, CMD_FINISH, KV_GUARD_WORD_1, KV_GUARD_WORD_2, 0, 0, 0);
    // Changed after the block was built, so the sum is the one thing wrong with it.
    block.sum[0] ^= 1;
    uint8_t report[REPORT_SIZE];
    CommandReport_build(report, &block);
    host.Send(report, sizeof(report));
    EXPECT_EQ(host.Status(), static_cast<uint32_t>(SIM_STATUS_BAD_BLOCK));
}

TEST_F(Sim, EraseReadAndWriteWorkOnTheFlash) {
    RawHost host(socket_);
    // Three sectors are set to 0x00 and only the middle one is erased; its neighbours prove that
    // the erase touched exactly one.
    SimDevice_fillFlash(sim_, 0x10000, 0x3000, 0x00);
    host.Command(CMD_ERASE, 0x11, 1);
    EXPECT_EQ(host.Status(), 0u);
    EXPECT_EQ(Flash(0x11000, 0x1000), std::vector<uint8_t>(0x1000, 0xFF));
    EXPECT_EQ(Flash(0x10000, 0x1000), std::vector<uint8_t>(0x1000, 0x00));
    EXPECT_EQ(Flash(0x12000, 0x1000), std::vector<uint8_t>(0x1000, 0x00));

    std::vector<uint8_t> data = Random(0x200, 1);
    // With a scrambled length of 0 the data is stored just as it was sent, although the flag is 1.
    host.Command(CMD_WRITE, 0x110, 2, 0, 1, ByteSum(data.data(), 0x200));
    host.Data(data.data(), data.size());
    EXPECT_EQ(host.Status(), 0u);
    EXPECT_EQ(Flash(0x11000, 0x200), data);

    // The device sends the two pages as 8 data reports first and the status after them, so the
    // data has to be read before Status.
    host.Command(CMD_READ, 0x110, 2);
    EXPECT_EQ(host.ReadData(0x200), data);
    EXPECT_EQ(host.Status(), 0u);

    // Reading past the end still delivers the data phase, then fails.
    host.Command(CMD_READ, 0x7FFFF, 2);
    // Page 0x7FFFF is address 0x7FFFF00, far beyond the 8 MiB. The device still sends all 0x200
    // bytes, as 0xFF, so the host can count its data reports as usual and learns of the error from
    // the closing status.
    std::vector<uint8_t> tail = host.ReadData(0x200);
    EXPECT_EQ(tail, std::vector<uint8_t>(0x200, 0xFF));
    EXPECT_EQ(host.Status(), static_cast<uint32_t>(SIM_STATUS_RANGE));
}

TEST_F(Sim, AWrongChecksumLeavesTheFlashAsItWas) {
    RawHost host(socket_);
    std::vector<uint8_t> before = Random(0x100, 2);
    // Known bytes are put there directly, without a command, so that even a partly stored write
    // would show.
    SimDevice_writeFlash(sim_, 0x5000, before.data(), 0x100);
    std::vector<uint8_t> data = Random(0x100, 3);
    // The sum is one too low. The status comes only after the data phase, so the data must be sent
    // even for a write that will be refused.
    host.Command(CMD_WRITE, 0x50, 1, 0, 0, ByteSum(data.data(), 0x100) - 1);
    host.Data(data.data(), data.size());
    EXPECT_EQ(host.Status(), static_cast<uint32_t>(SIM_STATUS_CHECKSUM));
    EXPECT_EQ(Flash(0x5000, 0x100), before);

    // A scrambled length beyond the data is refused the same way.
    host.Command(CMD_WRITE, 0x50, 1, 0x101, 0, ByteSum(data.data(), 0x100));
    host.Data(data.data(), data.size());
    // 0x101 is one byte more than the single page holds. The sum was right, so the length alone
    // causes the refusal.
    EXPECT_EQ(host.Status(), static_cast<uint32_t>(SIM_STATUS_BAD_LENGTH));
    EXPECT_EQ(Flash(0x5000, 0x100), before);
}

TEST_F(Sim, ScrambledBytesAreStoredPlainAndCheckedWithTheFill) {
    const uint32_t kReal = 0x150; // then 0xB0 fill bytes
    std::vector<uint8_t> plain = Random(kReal, 4);
    // Scrambling works in place, so `plain` is kept aside for the sum and the comparisons.
    std::vector<uint8_t> sent = plain;
    RunningKeyState key;
    RunningKeyStateReset(&key);
    RunningKeyStateScramble(&key, sent.data(), kReal);
    // The fill is added after the scrambling, so the last 176 of the 512 bytes go out as plain
    // 0xFF.
    sent.resize(0x200, 0xFF);
    // The device checks the data as it is after unscrambling, fill included: the sum of the 336
    // plain bytes plus 176 times 255, which is 44880.
    uint32_t sum = ByteSum(plain.data(), kReal) + 255u * (0x200 - kReal);

    RawHost host(socket_);
    // Twice: each write is unscrambled from the seed on its own.
    for (int round = 0; round < 2; ++round) {
        // The first round writes page 0x300, address 0x30000, and the second page 0x302, address
        // 0x30200. Both send the same bytes, so a key that ran on from the first write would spoil
        // the second.
        host.Command(CMD_WRITE, 0x300 + round * 2, 2, kReal, 1, sum);
        host.Data(sent.data(), sent.size());
        EXPECT_EQ(host.Status(), 0u);
        std::vector<uint8_t> stored = Flash(0x30000 + round * 0x200, 0x200);
        EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + kReal), plain);
        EXPECT_EQ(std::vector<uint8_t>(stored.begin() + kReal, stored.end()),
                  std::vector<uint8_t>(0x200 - kReal, 0xFF));
    }
    // Checked against the plain sum: the sum of the stored form is refused.
    host.Command(CMD_WRITE, 0x310, 2, kReal, 1, ByteSum(sent.data(), 0x200));
    host.Data(sent.data(), sent.size());
    EXPECT_EQ(host.Status(), static_cast<uint32_t>(SIM_STATUS_CHECKSUM));
}

TEST_F(Sim, TrafficIsRecordedInOrder) {
    RawHost host(socket_);
    host.Command(CMD_READ, 0, 1);
    host.ReadData(256);
    host.Reply();
    // One command, four data reports of 64 bytes for the page, and one status reply.
    ASSERT_EQ(SimDevice_reportCount(sim_), 6u);
    SimReport r;
    ASSERT_EQ(SimDevice_report(sim_, 0, &r), 1);
    EXPECT_EQ(r.direction, SIM_FROM_HOST);
    // Byte 0 of a report comes before the block, so the command code is byte 1.
    EXPECT_EQ(r.bytes[1], CMD_READ);
    ASSERT_EQ(SimDevice_report(sim_, 5, &r), 1);
    EXPECT_EQ(r.direction, SIM_TO_HOST);
    EXPECT_EQ(r.length, REPORT_SIZE);
    EXPECT_EQ(r.bytes[1], CMD_READ);
    EXPECT_EQ(SimDevice_report(sim_, 6, &r), 0);
    SimDevice_clearReports(sim_);
    // With the log emptied and recording off, the next command is still answered but leaves no
    // trace in the count.
    SimDevice_setRecording(sim_, 0);
    host.Command(CMD_FINISH, KV_GUARD_WORD_1, KV_GUARD_WORD_2);
    host.Reply();
    EXPECT_EQ(SimDevice_reportCount(sim_), 0u);
}

TEST_F(Sim, FaultsHitOnlyTheCommandsTheyTarget) {
    // Targets the finish command: let 1 pass, then hit 2, each with status 9. That gives 0, 9, 9,
    // 0, 0 over five rounds. The boot version queries in between neither fail nor use up the skip
    // or the count.
    SimFault fault = {SIM_FAULT_STATUS, CMD_FINISH, 1, 2, 9};
    SimDevice_setFault(sim_, &fault);
    RawHost host(socket_);
    std::vector<uint32_t> statuses;
    for (int i = 0; i < 5; ++i) {
        host.Command(CMD_BOOT_VERSION, KV_GUARD_WORD_1, KV_GUARD_WORD_2);
        EXPECT_EQ(host.Status(), 0u);
        host.Command(CMD_FINISH, KV_GUARD_WORD_1, KV_GUARD_WORD_2);
        statuses.push_back(host.Status());
    }
    EXPECT_EQ(statuses, (std::vector<uint32_t>{0, 9, 9, 0, 0}));
}

TEST_F(Sim, CorruptRepliesAreCorruptInOneWayEach) {
    RawHost host(socket_);
    uint8_t report[REPORT_SIZE];
    CommandBlock b;
    // Arms a fault for one command, sends a finish and leaves the reply both as raw bytes and as a
    // block; returns the received length as Receive does.
    auto reply = [&](int32_t kind, uint32_t value, int waitMs = kWaitMs) {
        SimFault fault = {kind, 0, 0, 1, value};
        SimDevice_setFault(sim_, &fault);
        host.Command(CMD_FINISH, KV_GUARD_WORD_1, KV_GUARD_WORD_2);
        // Cleared so that bytes of an earlier reply cannot pass for this one after a time-out or a
        // short reply.
        std::memset(report, 0, sizeof(report));
        int n = host.Receive(report, waitMs);
        std::memcpy(&b, report + 1, sizeof(b));
        return n;
    };
    ASSERT_EQ(reply(SIM_FAULT_BAD_SUM, 0), REPORT_SIZE);
    // The sum is off by one. For the two faults that follow, the sum fits the changed block, so a
    // host that checked the sum alone would accept them.
    EXPECT_EQ(LoadLe32(b.sum), CommandBlock_sum(&b) + 1);
    ASSERT_EQ(reply(SIM_FAULT_BAD_TAG, 0), REPORT_SIZE);
    EXPECT_EQ(std::memcmp(b.tag, "HIDX", 4), 0);
    EXPECT_EQ(LoadLe32(b.sum), CommandBlock_sum(&b));
    ASSERT_EQ(reply(SIM_FAULT_BAD_COUNT, 0), REPORT_SIZE);
    EXPECT_EQ(b.sumCount, 0x16);
    EXPECT_EQ(LoadLe32(b.sum), CommandBlock_sum(&b));
    // For this fault the value is the length of the reply in bytes.
    EXPECT_EQ(reply(SIM_FAULT_SHORT_REPLY, 9), 9);
    // Waits just 200 ms, because no answer is expected and the usual bound would cost 20 seconds.
    EXPECT_EQ(reply(SIM_FAULT_NO_REPLY, 0, 200), -1);
    // The fault was used up: the next command is answered again.
    EXPECT_EQ(reply(SIM_FAULT_NONE, 0), REPORT_SIZE);
    EXPECT_TRUE(CommandBlock_isValid(&b));
}

TEST_F(Sim, CloseAfterEndsTheConnectionButNotTheDevice) {
    // The value 3 counts reports of the connection: the command itself and two data reports. The
    // read asks for four pages, so the close falls in the middle of its data phase.
    SimFault fault = {SIM_FAULT_CLOSE_AFTER, CMD_READ, 0, 1, 3};
    SimDevice_setFault(sim_, &fault);
    {
        RawHost host(socket_);
        host.Command(CMD_READ, 0, 4);
        uint8_t report[REPORT_SIZE];
        EXPECT_EQ(host.Receive(report), REPORT_SIZE);
        EXPECT_EQ(host.Receive(report), REPORT_SIZE);
        EXPECT_EQ(host.Receive(report), 0); // closed after the command and two data reports
    }
    // A new connection to the same device must work, as the fault ended just the earlier one.
    RawHost again(socket_);
    again.Command(CMD_FINISH, KV_GUARD_WORD_1, KV_GUARD_WORD_2);
    EXPECT_EQ(again.Status(), 0u);
}

TEST_F(Sim, TheSocketAppearsWithTheDeviceAndGoesWithIt) {
    EXPECT_TRUE(Exists(socket_));
    RawHost host(socket_);
    ASSERT_TRUE(host.connected());
    host.Command(CMD_FINISH, KV_GUARD_WORD_1, KV_GUARD_WORD_2);
    host.Reply();
    // Stopped while the host is still connected, to see what a host notices when the device goes
    // away.
    SimDevice_stop(sim_);
    sim_ = nullptr;
    EXPECT_FALSE(Exists(socket_));
    uint8_t report[REPORT_SIZE];
    EXPECT_EQ(host.Receive(report), 0); // the host sees the unplug
    EXPECT_FALSE(RawHost(socket_).connected());
    // No private names are left behind in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(Sim, AStaleSocketIsReplacedButALiveOneOrAFileIsNot) {
    SimConfig config;
    SimDevice_defaultConfig(&config);
    config.socketPath = socket_.c_str();
    int32_t error = 0;
    // The fixture's own device is listening on this path, so a second one must not take it over.
    EXPECT_EQ(SimDevice_start(&config, &error), nullptr);
    EXPECT_EQ(error, SIM_ERROR_IN_USE);

    // A socket file nobody listens on, as left by a killed process.
    std::string stale = dir_.file("stale.sock");
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, stale.c_str(), sizeof(address.sun_path) - 1);
    // bind creates the socket file, and closing the descriptor does not remove it. What stays
    // behind is a name that refuses connections.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    close(fd);
    config.socketPath = stale.c_str();
    SimDevice* second = SimDevice_start(&config, &error);
    ASSERT_NE(second, nullptr) << SimDevice_errorText(error);
    EXPECT_TRUE(RawHost(stale).connected());
    SimDevice_stop(second);

    std::string file = dir_.file("file");
    WriteWholeFile(file, "keep me");
    config.socketPath = file.c_str();
    // An ordinary file under the chosen name is refused and must keep its content, unlike the
    // stale socket above.
    EXPECT_EQ(SimDevice_start(&config, &error), nullptr);
    EXPECT_EQ(error, SIM_ERROR_PATH);
    EXPECT_EQ(ReadWholeFile(file), "keep me");
}

TEST_F(Sim, BadConfigurationsAreRefused) {
    SimConfig config;
    SimDevice_defaultConfig(&config);
    std::string other = dir_.file("other.sock");
    config.socketPath = other.c_str();
    // Zero, one byte less than a sector, a size between one and two sectors, and one sector above
    // the maximum.
    const uint32_t sizes[] = {0, 4095, 6000, SIM_MAX_FLASH_SIZE + 4096u};
    for (uint32_t size : sizes) {
        config.flashSize = size;
        int32_t error = 0;
        EXPECT_EQ(SimDevice_start(&config, &error), nullptr) << size;
        EXPECT_EQ(error, SIM_ERROR_CONFIG);
    }
    // Both pointers may be null; the call must fail without touching them.
    EXPECT_EQ(SimDevice_start(nullptr, nullptr), nullptr);
    // Back to a good size, so that the refusals below come from the timing alone.
    config.flashSize = SIM_DEFAULT_FLASH_SIZE;
    // USB timing numbers out of range.
    const SimUsbTiming timings[] = {
        {1, 0, 1, 1},
        {1, SIM_USB_MAX_FRAME_US + 1, 1, 1},
        {1, 1000, 0, 1},
        {1, 1000, 1, SIM_USB_MAX_REPLY_FRAMES + 1},
    };
    // In order: a frame length of 0, one above the maximum, no reports per frame, and too many
    // frames before a reply.
    for (const SimUsbTiming& timing : timings) {
        config.usbTiming = timing;
        int32_t error = 0;
        EXPECT_EQ(SimDevice_start(&config, &error), nullptr) << timing.frameUs;
        EXPECT_EQ(error, SIM_ERROR_CONFIG);
    }
    // Loads the defaults again to drop the last bad timing, which leaves the null socket path as
    // the one thing wrong.
    SimDevice_defaultConfig(&config);
    config.socketPath = nullptr;
    EXPECT_EQ(SimDevice_start(&config, nullptr), nullptr);
    EXPECT_FALSE(Exists(other));
}

// USB timing: the recorded frames of a write, a read and a fixed command
// keep the bus's rules, whatever the machine's speed: at most `perFrame`
// reports per frame in each direction, and each answer at least
// `replyFrames` frames after the frame that took its request.
TEST_F(Sim, UsbTimingMovesTheReportsInBusFrames) {
    struct Case {
        uint32_t perFrame;
        uint32_t replyFrames;
    };
    for (const Case& c : {Case{1, 1}, Case{2, 3}}) {
        SCOPED_TRACE(c.perFrame);
        // The fixture's device must go first, because the timed one uses the same socket path.
        SimDevice_stop(sim_);
        sim_ = nullptr;
        // Frames of 1000 microseconds; the other two numbers come from the case.
        const SimUsbTiming timing = {1, 1000, c.perFrame, c.replyFrames};
        ASSERT_NO_FATAL_FAILURE(Start(nullptr, 64 * 1024, &timing));
        RawHost host(socket_);
        std::vector<uint8_t> data = Random(0x400, 8);
        host.Command(CMD_WRITE, 0x10, 4, 0, 0, ByteSum(data.data(), data.size()));
        host.Data(data.data(), data.size());
        EXPECT_EQ(host.Status(), 0u);
        host.Command(CMD_READ, 0x10, 1);
        EXPECT_EQ(host.ReadData(0x100), std::vector<uint8_t>(data.begin(), data.begin() + 0x100));
        EXPECT_EQ(host.Status(), 0u);
        host.Command(CMD_BOOT_VERSION, KV_GUARD_WORD_1, KV_GUARD_WORD_2);
        EXPECT_EQ(LoadLe32(host.Reply().param2), 1046u);

        // 1 + 16 + 1 + 1 reports from the host, 1 + 4 + 1 + 1 to it.
        SimTrafficCounts counts;
        SimDevice_trafficCounts(sim_, &counts);
        EXPECT_EQ(counts.fromHost, 19u);
        EXPECT_EQ(counts.toHost, 7u);
        EXPECT_EQ(counts.commands, 3u);
        EXPECT_EQ(counts.replies, 3u);
        // The 19 reports from the host and the 7 to it, all recorded.
        ASSERT_EQ(SimDevice_reportCount(sim_), 26u);
        std::map<std::pair<int, uint32_t>, uint32_t> perFrame; // (direction, frame) -> reports
        uint32_t last[2] = {0, 0};
        uint32_t lastRequest = 0;
        SimReport r;
        for (uint32_t i = 0; SimDevice_report(sim_, i, &r); ++i) {
            // Within one direction the frame numbers must not go back. The direction serves as an
            // index here, so its two values have to be 0 and 1.
            EXPECT_GE(r.frame, last[r.direction]) << i;
            last[r.direction] = r.frame;
            // A new entry starts at 0 and is raised before the comparison, so the report at hand
            // is already counted.
            uint32_t& inFrame = perFrame[std::make_pair(int{r.direction}, r.frame)];
            EXPECT_LE(++inFrame, c.perFrame) << i;
            if (r.direction == SIM_FROM_HOST) {
                // The host waits for each answer before it sends the next command, so the latest
                // host report is the one that the following device reports answer.
                lastRequest = r.frame;
            } else {
                EXPECT_GE(r.frame, lastRequest + c.replyFrames) << i;
            }
        }
        // The write's 17 host reports alone fill this many frames.
        SimReport command, reply;
        ASSERT_EQ(SimDevice_report(sim_, 0, &command), 1);
        // Index 0 is the command and 1 to 16 are its data, so 17 is the status reply of the write.
        ASSERT_EQ(SimDevice_report(sim_, 17, &reply), 1);
        EXPECT_EQ(reply.direction, SIM_TO_HOST);
        // One report per frame: the 17th is taken 16 frames after the first, and with 1 reply
        // frame the gap is at least 17. Two per frame: 17 reports need 9 frames, the last 8 after
        // the first, and with 3 reply frames the gap is at least 11.
        EXPECT_GE(reply.frame - command.frame,
                  (17 + c.perFrame - 1) / c.perFrame - 1 + c.replyFrames);
    }
}

// A device waiting for a long frame still stops at once when unplugged.
TEST_F(Sim, UsbTimingStopsDuringAFrame) {
    SimDevice_stop(sim_);
    sim_ = nullptr;
    const SimUsbTiming timing = {1, 100000, 1, SIM_USB_MAX_REPLY_FRAMES};
    ASSERT_NO_FATAL_FAILURE(Start(nullptr, 64 * 1024, &timing));
    RawHost host(socket_);
    host.Command(CMD_BOOT_VERSION, KV_GUARD_WORD_1, KV_GUARD_WORD_2);
    // Stopping only after the command was taken makes sure the device is in the wait before its
    // reply.
    ASSERT_TRUE(WaitUntil([&] { return SimDevice_commandCount(sim_) == 1; }, kWaitMs));
    SimDevice_stop(sim_); // the reply would come 100 s later
    sim_ = nullptr;
    uint8_t report[REPORT_SIZE];
    // The host gets the close and not a late reply.
    EXPECT_EQ(host.Receive(report), 0);
}

TEST_F(Sim, AFlashFileKeepsItsContentAcrossRestarts) {
    SimDevice_stop(sim_);
    sim_ = nullptr;
    std::string image = dir_.file("flash.bin");
    // The file does not exist yet; the device creates it and starts out erased.
    ASSERT_NO_FATAL_FAILURE(Start(image.c_str(), 64 * 1024));
    EXPECT_EQ(Flash(0, 64 * 1024), std::vector<uint8_t>(64 * 1024, 0xFF));
    std::vector<uint8_t> data = Random(0x100, 5);
    {
        RawHost host(socket_);
        host.Command(CMD_WRITE, 0x20, 1, 0, 0, ByteSum(data.data(), 0x100));
        host.Data(data.data(), data.size());
        EXPECT_EQ(host.Status(), 0u);
    }
    // Stopped before the file is looked at, and because the next start uses the same socket and
    // file.
    SimDevice_stop(sim_);
    sim_ = nullptr;
    EXPECT_EQ(ReadWholeFile(image).size(), 64u * 1024);
    ASSERT_NO_FATAL_FAILURE(Start(image.c_str(), 64 * 1024));
    // Nothing was written after the restart, so these bytes can only come from the file.
    EXPECT_EQ(Flash(0x2000, 0x100), data);
    SimDevice_stop(sim_);
    sim_ = nullptr;

    // An image of another size is never cut or grown.
    SimConfig config;
    SimDevice_defaultConfig(&config);
    config.socketPath = socket_.c_str();
    config.flashFile = image.c_str();
    int32_t error = 0;
    // The default configuration asks for 8 MiB, but the file holds 64 KiB. The start must fail,
    // leave the file at its size and create no socket.
    EXPECT_EQ(SimDevice_start(&config, &error), nullptr);
    EXPECT_EQ(error, SIM_ERROR_FLASH_FILE);
    EXPECT_EQ(ReadWholeFile(image).size(), 64u * 1024);
    EXPECT_FALSE(Exists(socket_));
}

TEST_F(Sim, TwoHostsKeepTheirOwnCommandState) {
    RawHost a(socket_);
    RawHost b(socket_);
    std::vector<uint8_t> data = Random(0x100, 6);
    a.Command(CMD_WRITE, 0x40, 1, 0, 0, ByteSum(data.data(), 0x100));
    // Two of the four data reports. If the connections shared their state, the device would take
    // the other host's command for the third.
    a.Data(data.data(), 0x80); // half of the data phase
    b.Command(CMD_FLASH_SIZE, KV_GUARD_WORD_1, KV_GUARD_WORD_2);
    EXPECT_EQ(LoadLe32(b.Reply().param2), 8u * 1024 * 1024);
    // The rest completes the write, whose sum covers both halves.
    a.Data(data.data() + 0x80, 0x80);
    EXPECT_EQ(a.Status(), 0u);
    EXPECT_EQ(Flash(0x4000, 0x100), data);
}

// Runs up to SIM_FAULT_KIND_COUNT, so a newly added kind needs a name that maps back to it.
// Unknown and null names both give -1.
TEST(SimFaultNames, RoundTrip) {
    for (int32_t kind = 1; kind < SIM_FAULT_KIND_COUNT; ++kind) {
        EXPECT_EQ(SimFault_kindFromName(SimFault_kindName(kind)), kind);
    }
    EXPECT_EQ(SimFault_kindFromName("none"), SIM_FAULT_NONE);
    EXPECT_EQ(SimFault_kindFromName("bogus"), -1);
    EXPECT_EQ(SimFault_kindFromName(nullptr), -1);
}

} // namespace

namespace {

// Storage mode: the device is a folder until the switch file is written.
class SimStorage : public ::testing::Test {
protected:
    // There is no SetUp: the tests call Start themselves, so that they can first put files into
    // the folder or try a bad configuration.
    void TearDown() override { SimDevice_stop(sim_); }

    void Start() {
        // Does no harm when a test has already made the folder.
        std::filesystem::create_directories(drive_);
        SimConfig config;
        SimDevice_defaultConfig(&config);
        config.socketPath = socket_.c_str();
        config.storageDir = drive_.c_str();
        int32_t error = 0;
        sim_ = SimDevice_start(&config, &error);
        ASSERT_NE(sim_, nullptr) << SimDevice_errorText(error);
    }

    // Waits (bounded) for the socket to appear; true when it did.
    bool CameUp() {
        // 4000 rounds of 5 ms, 20 seconds at most.
        for (int i = 0; i < kWaitMs / 5; ++i) {
            // Both signs are needed: the mode and the socket name can change at slightly different
            // moments, and a test connects right after this returns.
            if (SimDevice_isHid(sim_) && Exists(socket_)) {
                return true;
            }
            usleep(5000);
        }
        return false;
    }

    // A short look: the device must still be a drive.
    bool StaysADrive() {
        // Gives the device 100 ms to react wrongly to what the test has just written.
        usleep(100000);
        return !SimDevice_isHid(sim_) && !Exists(socket_);
    }

    TempDir dir_;
    std::string socket_ = dir_.file("dev.sock");
    std::string drive_ = dir_.file("drive");
    // Built from drive_, as that is from dir_, so the order of these members matters.
    std::string switchFile_ = drive_ + "/" + KV_STORAGE_SWITCH_FILE;
    SimDevice* sim_ = nullptr;
};

TEST_F(SimStorage, TheRightTextBringsTheDeviceUpAsHid) {
    // A file left from an earlier switch does not count.
    std::filesystem::create_directories(drive_);
    // The text is already right, but it was written before the device started; only a write during
    // the run counts.
    WriteWholeFile(switchFile_, KV_STORAGE_SWITCH_TEXT);
    Start();
    EXPECT_TRUE(StaysADrive());
    EXPECT_FALSE(RawHost(socket_).connected());

    // Three near misses follow: a text that differs, the right text with a newline behind it, and
    // the right text under another name. None of them may switch the device or keep the proper
    // write afterwards from working.
    WriteWholeFile(switchFile_, "HIDMOD");
    EXPECT_TRUE(StaysADrive());
    WriteWholeFile(switchFile_, std::string(KV_STORAGE_SWITCH_TEXT) + "\n");
    EXPECT_TRUE(StaysADrive());
    WriteWholeFile(drive_ + "/2.txt", KV_STORAGE_SWITCH_TEXT);
    EXPECT_TRUE(StaysADrive());

    WriteWholeFile(switchFile_, KV_STORAGE_SWITCH_TEXT);
    ASSERT_TRUE(CameUp());
    RawHost host(socket_);
    ASSERT_TRUE(host.connected());
    host.Command(CMD_BOOT_VERSION, KV_GUARD_WORD_1, KV_GUARD_WORD_2);
    EXPECT_EQ(LoadLe32(host.Reply().param2), static_cast<uint32_t>(SIM_DEFAULT_BOOT_VERSION));
}

TEST_F(SimStorage, ALinkNamedLikeTheFileDoesNotCount) {
    Start();
    std::string elsewhere = dir_.file("elsewhere.txt");
    WriteWholeFile(elsewhere, KV_STORAGE_SWITCH_TEXT);
    // Made outside the watched folder, so that the device sees nothing but the finished move.
    std::filesystem::create_symlink(elsewhere, dir_.file("link"));
    // Moved in whole: the link itself arrives under the name.
    std::filesystem::rename(dir_.file("link"), switchFile_);
    EXPECT_TRUE(StaysADrive());
    std::filesystem::remove(switchFile_);
    // The earlier move took the link and not its target, so the real file is still there. Moved in
    // under the name, it counts just like a file written in place.
    std::filesystem::rename(elsewhere, switchFile_);
    EXPECT_TRUE(CameUp());
}

TEST_F(SimStorage, AFolderThatCannotBeWatchedIsRefused) {
    SimConfig config;
    SimDevice_defaultConfig(&config);
    config.socketPath = socket_.c_str();
    // Kept in a variable of its own because the configuration holds only a pointer to its
    // characters.
    std::string missing = dir_.file("missing");
    config.storageDir = missing.c_str();
    int32_t error = 0;
    EXPECT_EQ(SimDevice_start(&config, &error), nullptr);
    EXPECT_EQ(error, SIM_ERROR_STORAGE_DIR);
    EXPECT_FALSE(Exists(socket_));
    // Stopping a device that never came up leaves nothing behind either.
    Start();
    // Stopped while still a drive, before any socket existed.
    SimDevice_stop(sim_);
    sim_ = nullptr;
    EXPECT_FALSE(Exists(socket_));
    // A null device can be asked and is reported as not up.
    EXPECT_EQ(SimDevice_isHid(nullptr), 0);
}

} // namespace
