// The server-area dump against a simulated device: the file is the device's
// area byte for byte, whatever its size, and every failure leaves its status
// text and no new file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common_z85/device_lock.h"
#include "common_z85/kv_protocol.h"
#include "core/le.h"
#include "session/main_dialog_texts.h"
#include "session/server_area_dump.h"
#include "tests/common_z85/flash_records.h"
#include "tests/common_z85/sim_fixture.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

namespace {

// Multiplying by 131 alone would repeat every 256 bytes, which is also the size of one read here.
// The i >> 8 term makes neighbouring blocks differ, so a swapped or repeated block shows up. With
// seed 0, byte 0 is 0 while byte 256 is 0 ^ 1 = 1.
std::vector<uint8_t> Pattern(uint32_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    for (uint32_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>((i * 131u + seed) ^ (i >> 8));
    }
    return bytes;
}

class ServerAreaDump : public SimFixture {
protected:
    // The base SetUp has to run first, because the lines after it write through context_. Passing
    // this as progressUser is what lets the static Progress find the fixture again.
    void SetUp() override {
        SimFixture::SetUp();
        context_->flashSize = SIM_DEFAULT_FLASH_SIZE;
        context_->progressCallback = &ServerAreaDump::Progress;
        context_->progressUser = this;
    }

    // The area the context names, with known bytes in the flash around it.
    void SetArea(uint32_t address, uint32_t size) {
        // Address and size are changed in the context's copy of the main setting, not in the
        // device's flash; the dump takes its area from the context.
        StoreLe32(context_->mainSetting.serverAddr, address);
        StoreLe32(context_->mainSetting.serverSize, size);
        // The extra 512 bytes mean that an area of size 0 still has written flash at its address.
        PutFlash(sim_, address, Pattern(size + 512, address));
    }

    // Counts the read commands since the last ClearTraffic, so a test must clear after its setup
    // and before the dump.
    int CountReads() {
        int n = 0;
        for (const CommandBlock& b : Commands()) {
            n += b.code == CMD_READ;
        }
        return n;
    }

    // Each report adds one element to all three vectors, so equal indexes belong to one report.
    // The status text is copied at once, because the context's buffer holds a later text by the
    // time the test looks.
    static void Progress(void* user, MachineContext* context, int32_t phase, uint32_t value,
                         uint32_t) {
        auto* self = static_cast<ServerAreaDump*>(user);
        self->phases_.push_back(phase);
        self->values_.push_back(value);
        self->statuses_.push_back(context->statusText);
    }

    std::vector<int32_t> phases_;
    std::vector<uint32_t> values_;
    std::vector<std::string> statuses_;
};

TEST_F(ServerAreaDump, TheFileIsTheAreaByteForByte) {
    struct Case {
        uint32_t address;
        uint32_t size;
        // One read takes 256 bytes: 0x2000 / 256 = 32, the 77 byte tail costs one more, and 100
        // bytes fit in one.
        int reads;
    };
    // Whole blocks, a tail after whole blocks, and an area below one block.
    const Case cases[] = {{0x70000, 0x2000, 32}, {0x60000, 0x2000 + 77, 33}, {0x50100, 100, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        SetArea(c.address, c.size);
        ClearTraffic();
        phases_.clear();
        // The three cases write to the same path. The last one replaces 8269 bytes with 100, so
        // leftovers of the longer file would fail the comparison.
        std::string path = dir_.file("area.bin");
        ASSERT_EQ(DumpServerArea(context_, path.c_str()), SERVER_DUMP_OK);
        EXPECT_EQ(CountReads(), c.reads);
        // The expected bytes come straight from the simulator's flash, not through the protocol
        // under test.
        std::vector<uint8_t> area = GetFlash(sim_, c.address, c.size);
        EXPECT_EQ(ReadWholeFile(path), std::string(area.begin(), area.end()));
        // "Load " from the start, and 100.00% at the end.
        ASSERT_FALSE(phases_.empty());
        EXPECT_EQ(phases_.front(), 0);
        EXPECT_EQ(statuses_.front(), SERVICE_STATUS_LOAD);
        EXPECT_EQ(phases_.back(), 1);
        EXPECT_EQ(values_.back(), 10000u);
        EXPECT_EQ(context_->progressMode, 2);
    }
}

TEST_F(ServerAreaDump, FailuresSayWhyAndLeaveTheOldFile) {
    std::string path = dir_.file("old.bin");
    // This content is the witness: a dump that opened the target before its reads succeeded would
    // have emptied it.
    ASSERT_TRUE(WriteWholeFile(path, "earlier"));

    SetArea(0x70000, 0);
    EXPECT_EQ(DumpServerArea(context_, path.c_str()), SERVER_DUMP_NO_AREA);
    EXPECT_STREQ(context_->statusText, SERVICE_STATUS_OUT_OF_MEMORY);

    SetArea(0x70000, 0x1000);
    Fault(SIM_FAULT_STATUS, CMD_READ);
    EXPECT_EQ(DumpServerArea(context_, path.c_str()), SERVER_DUMP_READ_FAILED);
    EXPECT_STREQ(context_->statusText, SERVICE_STATUS_READ_FAILED);
    EXPECT_EQ(ReadWholeFile(path), "earlier");

    // An area that runs past the end of the flash is not read at all.
    StoreLe32(context_->mainSetting.serverAddr, SIM_DEFAULT_FLASH_SIZE - 0x100);
    // Start plus size wraps in 32 bits to 0x1100 below the flash end, so a plain sum would look
    // valid. SetArea is not used, as it would build a pattern of almost 4 GiB.
    StoreLe32(context_->mainSetting.serverSize, 0xFFFFF000u);
    ClearTraffic();
    EXPECT_EQ(DumpServerArea(context_, path.c_str()), SERVER_DUMP_READ_FAILED);
    EXPECT_EQ(CountReads(), 0);
    EXPECT_EQ(ReadWholeFile(path), "earlier");

    SetArea(0x70000, 0x1000);
    EXPECT_EQ(DumpServerArea(context_, dir_.file("no/such/folder.bin").c_str()),
              SERVER_DUMP_OPEN_FAILED);
    EXPECT_STREQ(context_->statusText, SERVICE_STATUS_OPEN_FAILED);
}

TEST_F(ServerAreaDump, ADeviceHeldByAnotherProgramIsNotRead) {
    SetArea(0x70000, 0x1000);
    int32_t held = -1;
    // The lock is taken by path with a handle of its own, apart from the context, as another
    // program would hold it.
    ASSERT_EQ(DeviceLock_acquire(devicePath().c_str(), &held), DEVICE_LOCK_OK);
    std::string path = dir_.file("busy.bin");
    EXPECT_EQ(DumpServerArea(context_, path.c_str()), SERVER_DUMP_BUSY);
    EXPECT_EQ(CountReads(), 0);
    EXPECT_FALSE(PathExists(path.c_str()));
    DeviceLock_release(&held);
    EXPECT_EQ(DumpServerArea(context_, path.c_str()), SERVER_DUMP_OK);
    // The dump must give back the lock it took, or the next user of the device would find it busy.
    EXPECT_EQ(KV_Machine_isLocked(context_), 0);
}

TEST_F(ServerAreaDump, ANotConnectedDeviceReadsNothing) {
    SetArea(0x70000, 0x1000);
    StopDevice();
    context_ = KV_Machine_create(nullptr, nullptr, nullptr, nullptr);
    // The new context needs a size above 0; with an empty area the dump would end with
    // SERVER_DUMP_NO_AREA before it came to the missing link.
    StoreLe32(context_->mainSetting.serverSize, 0x1000);
    std::string path = dir_.file("none.bin");
    EXPECT_EQ(DumpServerArea(context_, path.c_str()), SERVER_DUMP_READ_FAILED);
    EXPECT_FALSE(PathExists(path.c_str()));
}

} // namespace
