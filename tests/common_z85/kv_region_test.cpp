/*
 * Checks region reads and writes against a simulated device from three sides: what the caller gets
 * back, what the flash holds and which reports crossed the link. The tests write through the
 * region calls or fill the flash directly, then sort the recorded traffic into command blocks and
 * data reports. Flash moves in 256-byte pages and 64-byte reports, so many cases turn on how a
 * length is rounded up and filled with 0xFF. Scrambled input crosses the wire as given, while its
 * checksum is taken over the plain bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "common_z85/hid_link.h"
#include "common_z85/kv_region.h"
#include "common_z85/progress.h"
#include "package/running_key.h"
#include "tests/common_z85/sim_fixture.h"

namespace {

// std::mt19937 has a fixed output sequence, so a seed gives the same bytes on each run and a
// failure can be repeated.
std::vector<uint8_t> Random(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        b = static_cast<uint8_t>(rng());
    }
    return v;
}

uint32_t Sum(const uint8_t* p, size_t n) { return ByteSum(p, static_cast<uint32_t>(n)); }

class Region : public SimFixture {
protected:
    // Asks the simulator for its flash instead of going through KV_Machine_readRegion, so a fault
    // in the read path cannot hide one in the write path.
    std::vector<uint8_t> Flash(uint32_t address, uint32_t length) {
        std::vector<uint8_t> v(length);
        EXPECT_EQ(SimDevice_readFlash(sim_, address, v.data(), length), 1);
        return v;
    }
    // Data reports the host sent, in order.
    std::vector<SimReport> HostDataReports() {
        std::vector<SimReport> data;
        for (const SimReport& r : Traffic()) {
            // A report counts as data when its bytes do not form a valid command block, so the
            // split rests on content and not on position.
            CommandBlock b = BlockOf(r);
            if (r.direction == SIM_FROM_HOST && !CommandBlock_isValid(&b)) {
                data.push_back(r);
            }
        }
        return data;
    }
};

TEST_F(Region, AOneByteReadReadsAWholePage) {
    std::vector<uint8_t> page = Random(256, 1);
    SimDevice_writeFlash(sim_, 0x1E000, page.data(), 256);
    // The second byte is a guard: a whole page crosses the link, but only one byte may reach the
    // caller.
    uint8_t byte[2] = {0, 0x5A};
    ASSERT_EQ(KV_Machine_readRegion(context_, 0x1E000, byte, 1, 0), 1);
    EXPECT_EQ(byte[0], page[0]);
    EXPECT_EQ(byte[1], 0x5A);
    std::vector<CommandBlock> sent = Commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(LoadLe32(sent[0].param2), 1u);
    // One command, four data reports for the page (256 / 64) and one further report.
    EXPECT_EQ(Traffic().size(), 1u + 4u + 1u);
}

TEST_F(Region, ATwelveBytePlainRecordIsPaddedAndSummed) {
    const uint8_t record[12] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                                0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC};
    ASSERT_EQ(KV_Machine_writeRegion(12, context_, 0x8000, record, 0, 1), 1);
    std::vector<CommandBlock> sent = Commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, CMD_WRITE);
    // param1 is a page number, 0x8000 / 256 = 0x80, and param2 counts pages.
    EXPECT_EQ(LoadLe32(sent[0].param1), 0x80u);
    EXPECT_EQ(LoadLe32(sent[0].param2), 1u);
    EXPECT_EQ(LoadLe32(sent[0].param3), 0u);
    EXPECT_EQ(sent[0].modeFlag, 1);
    // The sum covers the fill as well: the record adds up to 1326 and the 244 bytes of 0xFF to
    // 62220, so 63546 is expected.
    EXPECT_EQ(LoadLe32(sent[0].param4), Sum(record, 12) + 244u * 255u);
    EXPECT_EQ(HostDataReports().size(), 4u);

    std::vector<uint8_t> expected(record, record + 12);
    expected.resize(256, 0xFF);
    EXPECT_EQ(Flash(0x8000, 256), expected);
}

TEST_F(Region, UnalignedAddressesAreRefusedWithoutTraffic) {
    uint8_t data[16] = {1, 2, 3};
    uint8_t destination[16];
    std::memset(destination, 0x5A, sizeof(destination));
    // 0x16080 lies half a page past 0x16000, and the commands can only name whole pages.
    EXPECT_EQ(KV_Machine_readRegion(context_, 0x16080, destination, 16, 0), 0);
    EXPECT_EQ(KV_Machine_writeRegion(16, context_, 0x16080, data, 0, 0), 0);
    EXPECT_EQ(SimDevice_reportCount(sim_), 0u);
    EXPECT_EQ(destination[0], 0x5A);
}

TEST_F(Region, MissingPiecesFailWithoutTraffic) {
    uint8_t data[16] = {1, 2, 3};
    EXPECT_EQ(KV_Machine_readRegion(nullptr, 0, data, 16, 0), 0);
    EXPECT_EQ(KV_Machine_readRegion(context_, 0, nullptr, 16, 0), 0);
    EXPECT_EQ(KV_Machine_readRegion(context_, 0, data, 0, 0), 0);
    EXPECT_EQ(KV_Machine_writeRegion(16, nullptr, 0, data, 0, 0), 0);
    EXPECT_EQ(KV_Machine_writeRegion(0, context_, 0, data, 0, 0), 0);
    EXPECT_EQ(KV_Machine_writeRegion(16, context_, 0, nullptr, 0, 0), 0);
    // A length whose padding does not fit in 32 bits.
    EXPECT_EQ(KV_Machine_writeRegion(0xFFFFFFF0u, context_, 0, data, 0, 0), 0);
    // A context fresh from KV_Machine_create has a channel but a null link, so both calls must
    // refuse it even though the other arguments are valid.
    MachineContext* unlinked = KV_Machine_create(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(KV_Machine_readRegion(unlinked, 0, data, 16, 0), 0);
    EXPECT_EQ(KV_Machine_writeRegion(16, unlinked, 0, data, 0, 0), 0);
    KV_Machine_release(unlinked);
    EXPECT_EQ(SimDevice_reportCount(sim_), 0u);
}

TEST_F(Region, AScrambledSectionIsStoredAndReadBackPlain) {
    const uint32_t kLength = 5002; // a tail of two bytes beyond the last whole word
    std::vector<uint8_t> plain = Random(kLength, 7);
    std::vector<uint8_t> stored = plain;
    RunningKeyState key;
    RunningKeyStateReset(&key);
    // Scrambles in place from a freshly reset key state; plain keeps the original bytes for the
    // comparisons below.
    RunningKeyStateScramble(&key, stored.data(), kLength);
    ASSERT_NE(stored, plain);

    ASSERT_EQ(KV_Machine_writeRegion(kLength, context_, 0x21000, stored.data(), 1, 1), 1);
    std::vector<CommandBlock> sent = Commands();
    ASSERT_EQ(sent.size(), 1u);
    // 5002 bytes round up to 20 pages, or 5120 bytes, which leaves 118 bytes of fill.
    EXPECT_EQ(LoadLe32(sent[0].param2), 20u);
    EXPECT_EQ(LoadLe32(sent[0].param3), kLength);
    // The scrambled length goes into param3, but the sum is over the plain bytes plus 118 * 255 =
    // 30090 for the fill.
    EXPECT_EQ(LoadLe32(sent[0].param4), Sum(plain.data(), kLength) + 255u * (5120 - kLength));
    // The bytes on the wire are the stored (scrambled) form.
    std::vector<SimReport> data = HostDataReports();
    ASSERT_EQ(data.size(), 80u);
    // The payload starts after the first byte of a report, hence the + 1.
    EXPECT_EQ(std::memcmp(data[0].bytes + 1, stored.data(), 64), 0);

    std::vector<uint8_t> back(kLength);
    ASSERT_EQ(KV_Machine_readRegion(context_, 0x21000, back.data(), kLength, 1), 1);
    EXPECT_EQ(back, plain);
    // The fill reaches the flash as 0xFF, so descrambling must stop at the 5002 bytes that param3
    // names and not run on to the end of the page.
    EXPECT_EQ(Flash(0x21000 + kLength, 5120 - kLength), std::vector<uint8_t>(5120 - kLength, 0xFF));
}

// Whatever the length, the data phase carries the caller's bytes and then
// the 0xFF fill of the last page, whole pages or not, plain or scrambled; the
// thread's own running-key state is not used.
TEST_F(Region, TheWireCarriesTheBytesThenTheFillOfTheLastPage) {
    // The lengths sit on both sides of a page end (255, 256, 257) and of 4096, and 5002 adds a
    // tail that is no whole word.
    const struct {
        uint32_t length;
        uint32_t scrambled;
    } cases[] = {{1, 0}, {255, 1}, {256, 1}, {257, 0}, {511, 1}, {4096, 0}, {4097, 1}, {5002, 1}};
    uint32_t address = 0x40000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        ClearTraffic();
        std::vector<uint8_t> plain = Random(c.length, c.length);
        std::vector<uint8_t> stored = plain;
        if (c.scrambled != 0) {
            RunningKeyState key;
            RunningKeyStateReset(&key);
            RunningKeyStateScramble(&key, stored.data(), c.length);
        }
        // Odd values in the thread's shared state would show if the write used or reset it instead
        // of keeping a key state of its own.
        RunningKeyState* own = RunningKeyDefaultState();
        own->key = 0x12345678u;
        own->sum = 9;
        own->pos = 12;
        ASSERT_EQ(
            KV_Machine_writeRegion(c.length, context_, address, stored.data(), c.scrambled, 0), 1);
        EXPECT_EQ(own->key, 0x12345678u);
        EXPECT_EQ(own->sum, 9u);
        EXPECT_EQ(own->pos, 12u);

        // Rounds up to whole pages: 256 stays 256, while 257 gives 512 / 256 = 2 pages, or 512
        // bytes.
        const uint32_t padded = (c.length + 255) / 256 * 256;
        std::vector<uint8_t> wire;
        for (const SimReport& r : HostDataReports()) {
            wire.insert(wire.end(), r.bytes + 1, r.bytes + 65);
        }
        std::vector<uint8_t> expected = stored;
        // The fill is added after scrambling, so it is expected as plain 0xFF on the wire in both
        // forms.
        expected.resize(padded, 0xFF);
        EXPECT_EQ(wire, expected);
        std::vector<CommandBlock> sent = Commands();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(LoadLe32(sent[0].param3), c.scrambled != 0 ? c.length : 0u);
        EXPECT_EQ(LoadLe32(sent[0].param4),
                  Sum(plain.data(), c.length) + 255u * (padded - c.length));
        std::vector<uint8_t> back(c.length);
        ASSERT_EQ(KV_Machine_readRegion(context_, address, back.data(), c.length, 0), 1);
        EXPECT_EQ(back, plain);
        // Each case gets its own 64 KiB of flash, so bytes left by an earlier one cannot make a
        // later one pass.
        address += 0x10000;
    }
    // The marker values sit in a state that outlives this test, so it must not end with them in
    // place.
    RunningKeyReset();
}

TEST_F(Region, ScrambledDataUnderAWrongSumLeaveTheFlashAsItWas) {
    std::vector<uint8_t> before = Flash(0x30000, 0x400);
    std::vector<uint8_t> stored = Random(0x400, 3);
    // The sum is taken over the scrambled bytes, where the device expects one over the plain
    // bytes, so the two disagree after descrambling.
    EXPECT_EQ(KV_Machine_writeFlash(0x30000, channel(), stored.data(), 0x400, 0x400, 0,
                                    Sum(stored.data(), 0x400)),
              KV_FLASH_REPLY_FAILED);
    EXPECT_EQ(Flash(0x30000, 0x400), before);
}

TEST_F(Region, AFailedReadLeavesTheDestinationUnchanged) {
    HidLink_setReadTimeoutMs(FaultTimeoutMs());
    Fault(SIM_FAULT_BAD_SUM, CMD_READ);
    // 300 bytes span two pages, so this also rules out a copy of the first page before the whole
    // read has succeeded.
    std::vector<uint8_t> destination(300, 0x5A);
    EXPECT_EQ(KV_Machine_readRegion(context_, 0x1000, destination.data(), 300, 0), 0);
    EXPECT_EQ(destination, std::vector<uint8_t>(300, 0x5A));
}

// Progress of a large region in the program mode: the bar starts, climbs
// in few steps and ends at the full scale.
struct BarCall {
    int32_t phase;
    uint32_t value;
};

void RecordBar(void* user, MachineContext*, int32_t phase, uint32_t value, uint32_t) {
    static_cast<std::vector<BarCall>*>(user)->push_back({phase, value});
}

TEST_F(Region, ALargeRegionRoundTripsWithProgress) {
    const uint32_t kLength = 1024 * 1024;
    std::vector<BarCall> bar;
    context_->progressCallback = RecordBar;
    context_->progressUser = &bar;
    context_->progressMode = PROGRESS_MODE_PROGRAM;
    std::vector<uint8_t> data = Random(kLength, 11);
    ASSERT_EQ(KV_Machine_writeRegion(kLength, context_, 0x200000, data.data(), 0, 0), 1);
    ASSERT_GE(bar.size(), 3u);
    EXPECT_EQ(bar.front().phase, 0);
    EXPECT_EQ(bar.back().phase, 1);
    EXPECT_EQ(bar.back().value, 10000u);
    // One call to start, one to end, and at most one for each 4096 bytes between them: 2 + 256 for
    // 1 MiB.
    EXPECT_LE(bar.size(), 2u + kLength / 4096);
    // Starts at 2 because the first call carries the scale and not a position; comparing it with
    // the first step would fail.
    for (size_t i = 2; i < bar.size(); ++i) {
        EXPECT_GE(bar[i].value, bar[i - 1].value);
    }
    std::vector<uint8_t> back(kLength);
    ASSERT_EQ(KV_Machine_readRegion(context_, 0x200000, back.data(), kLength, 0), 1);
    EXPECT_EQ(back, data);
}

} // namespace
