/*
 * Builds settings blocks, wraps them into checksummed flash pages, and moves such pages between
 * test buffers and the simulated device's flash. A block is filled first, then BlockPage puts its
 * byte sum in front, and the Put helpers write the finished page. ParamPages are built in place
 * instead: their fields are set before SealParamPage stores the sum, because a later change would
 * leave that sum stale.
 */
#include "tests/common_z85/flash_records.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/le.h"

MainSetting TaggedMainSetting(const char* board, uint32_t programVersion) {
    MainSetting m;
    std::memset(&m, 0, sizeof(m));
    // A board shorter than four characters leaves zeros behind it from the memset, and a longer
    // one is cut; no terminator is stored.
    std::memcpy(m.boardId, board, std::strlen(board) < 4 ? std::strlen(board) : 4);
    StoreLe32(m.programVersion, programVersion);
    m.dataModeFlag = 1;
    for (size_t i = 0; i < sizeof(m.reserved131); ++i) {
        m.reserved131[i] = static_cast<uint8_t>(i * 3 + 1);
    }
    StoreLe32(m.magic, PARAM_MAGIC);
    return m;
}

ExtSetting TaggedExtSetting(const char* apn, const char* password) {
    ExtSetting e;
    std::memset(&e, 0, sizeof(e));
    std::strncpy(e.apn, apn, sizeof(e.apn) - 1);
    std::strncpy(e.server, "10.1.2.3", sizeof(e.server) - 1);
    StoreLe32(e.port, 6000);
    std::strncpy(e.userName, "user", sizeof(e.userName) - 1);
    std::strncpy(e.password, password, sizeof(e.password) - 1);
    StoreLe32(e.magic, PARAM_MAGIC);
    return e;
}

std::vector<uint8_t> BlockPage(const void* block, size_t size) {
    std::vector<uint8_t> page(SETTINGS_PAGE_SIZE, 0xFF);
    const uint8_t* bytes = static_cast<const uint8_t*>(block);
    StoreLe32(page.data(), ByteSum(bytes, static_cast<uint32_t>(size)));
    // The block must fit behind the four sum bytes, as this copy has no bound of its own.
    std::memcpy(page.data() + 4, bytes, size);
    return page;
}

void PutFlash(SimDevice* sim, uint32_t address, const std::vector<uint8_t>& bytes) {
    // A failed ASSERT_EQ returns from this helper, not from the test that called it.
    ASSERT_EQ(SimDevice_writeFlash(sim, address, bytes.data(), static_cast<uint32_t>(bytes.size())),
              1);
}

void PutMainSettingPage(SimDevice* sim, uint32_t address, const MainSetting& block) {
    PutFlash(sim, address, BlockPage(&block, sizeof(block)));
}

void PutExtSettingPage(SimDevice* sim, uint32_t address, const ExtSetting& block) {
    PutFlash(sim, address, BlockPage(&block, sizeof(block)));
}

std::vector<uint8_t> GetFlash(SimDevice* sim, uint32_t address, uint32_t length) {
    std::vector<uint8_t> bytes(length);
    EXPECT_EQ(SimDevice_readFlash(sim, address, bytes.data(), length), 1);
    return bytes;
}

void SealParamPage(ParamPage* page, int32_t layout) {
    static const uint32_t kLengths[] = {24, 24, 72, 170, 64, 111};
    uint32_t length = kLengths[layout >= 1 && layout <= 5 ? layout : 0];
    StoreLe32(page->bytes, ByteSum(page->bytes + 4, length));
}

ParamPage MakeParamPage(int32_t layout, const std::vector<uint8_t>& counts) {
    ParamPage page;
    std::memset(page.bytes, 0, sizeof(page.bytes));
    uint8_t* b = page.bytes;
    if (layout <= 2) {
        std::memset(b + 26, 0xFF, sizeof(page.bytes) - 26);
        b[8] = 0x40;
        b[10] = 8;
        std::memset(b + 11, 1, 12);
        b[24] = 7;
        b[25] = 19;
        if (layout == 2) {
            // Clears bytes 28 to 75, the end of layout 2's summed range of 72 bytes from offset 4.
            std::memset(b + 28, 0, 48);
            std::memcpy(b + 28, "OLD2", 4);
            StoreLe32(b + 32, 222);
        }
    } else {
        std::memcpy(b + 4, "NEW5", 4);
        StoreLe32(b + 8, 555);
        b[16] = 0x80 | 0x40;
        b[18] = 8;
        int32_t total = 0;
        // The sixth count lies apart because bytes 24 to 45 hold the band flags.
        const int32_t countAt[6] = {19, 20, 21, 22, 23, 46};
        for (int32_t t = 0; t < 6; ++t) {
            b[countAt[t]] = counts[t];
            total += counts[t];
        }
        for (int32_t i = 0; i < total && i < 22; ++i) {
            b[24 + i] = 1;
            if (i < 20) {
                StoreLe16(b + 174 + 4 * i, static_cast<uint16_t>(20000 + 100 * i));
                StoreLe16(b + 176 + 4 * i, static_cast<uint16_t>(20050 + 100 * i));
            }
        }
        b[50] = 6;
        b[51] = 18;
        b[52] = 1;
        // The tag takes the last four summed bytes: for layout 4 the sum covers 4 to 67 and the
        // tag 64 to 67.
        const uint32_t tagAt = layout == 3 ? 170 : layout == 4 ? 64 : 111;
        StoreLe32(b + tagAt, PARAM_MAGIC);
    }
    SealParamPage(&page, layout);
    return page;
}
