/*
 * Checks how the settings go back into flash: the param page with its layout-dependent checksum,
 * the three settings pages, and the full apply sequence. A test loads a preset into the simulated
 * device and reads the device information, which fills the context that the write calls take their
 * layout and defaults from. Applying runs in a fixed order: param page, settings pages, a fresh
 * information read, then the finish command. The first step that fails ends the sequence with its
 * own result code, so the tests compare the commands sent as well as the bytes stored.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common_z85/kv_info.h"
#include "common_z85/kv_protocol.h"
#include "common_z85/kv_settings_write.h"
#include "common_z85/settings_blocks.h"
#include "common_z85/settings_model.h"
#include "core/le.h"
#include "core/log.h"
#include "sim/sim_preset.h"
#include "tests/common_z85/flash_records.h"
#include "tests/common_z85/sim_fixture.h"

namespace {

// Raw memory becomes a vector so that records can be compared as a whole and a mismatch prints its
// bytes.
std::vector<uint8_t> Bytes(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}

class SettingsWrite : public SimFixture {
protected:
    // The information read must follow the preset, as it brings the context in line with the new
    // flash content. Its traffic is then dropped, so later counts hold only what the test itself
    // causes. A failed ASSERT here leaves this helper only, not the calling test.
    void Preset(const char* name) {
        ASSERT_EQ(SimDevice_applyPreset(sim_, name), 1);
        ASSERT_EQ(KV_Machine_readInfo(context_), 1);
        ClearTraffic();
    }
    // Pairs each command code with param1, which for a write is the page number (address / 256).
    std::vector<std::pair<uint8_t, uint32_t>> Sent() {
        std::vector<std::pair<uint8_t, uint32_t>> sent;
        for (const CommandBlock& b : Commands()) {
            sent.emplace_back(b.code, LoadLe32(b.param1));
        }
        return sent;
    }
    int Writes() {
        int n = 0;
        for (const auto& [code, p1] : Sent()) {
            // A refused write counts too, since this looks at what was sent and not at the
            // device's answer.
            n += code == CMD_WRITE;
        }
        return n;
    }
};

TEST_F(SettingsWrite, EachLayoutIsSummedOverItsOwnLengthAtItsOwnPlace) {
    const struct {
        int32_t layout502;
        int32_t layout;
        uint32_t length;
    } cases[] = {{1, 5, 111}, {0, 4, 64}, {1, 3, 170}, {0, 2, 72}, {1, 1, 24}, {0, -1, 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        // The two fields act separately: layout502 picks the address of the page, paramVersion the
        // length of the sum.
        context_->layout502 = c.layout502;
        context_->paramVersion = c.layout;
        // Layout -1 has no page form of its own; the case uses a layout 1 page and expects the
        // same 24-byte sum.
        ParamPage page = MakeParamPage(c.layout > 0 ? c.layout : 1);
        // Bytes 0 to 3 hold the checksum, so the value put here must be replaced and must not
        // enter the new sum.
        page.bytes[0] = 0x55; // a stale checksum
        // Byte 100 shows whether the right length is used. The sum starts at byte 4, so layout 5
        // (up to byte 114) and layout 3 (up to 173) include it, while 64, 72 and 24 bytes end
        // before it.
        page.bytes[100] = 0x42;
        ASSERT_EQ(KV_Machine_writeParam(&page, context_), 1);
        std::vector<uint8_t> flash = GetFlash(sim_, ParamPage_address(c.layout502), 256);
        EXPECT_EQ(LoadLe32(flash.data()), ByteSum(page.bytes + 4, c.length));
        EXPECT_EQ(std::vector<uint8_t>(flash.begin() + 4, flash.end()),
                  std::vector<uint8_t>(page.bytes + 4, page.bytes + 256));
        // After a successful write the context holds the page as stored, new checksum included.
        EXPECT_EQ(Bytes(context_->paramPage.bytes, 256), flash);
    }
}

TEST_F(SettingsWrite, LayoutFiveSumsExactly111BytesAndKeepsItsTag) {
    Preset("p502-l5");
    ParamPage page = context_->paramPage;
    page.bytes[114] = 0x12; // last tag byte, as it is
    // The sum runs over bytes 4 to 114, so this one is stored but not counted; a length of 112
    // would show up as 0x99 too much.
    page.bytes[115] = 0x99; // first byte after the sum
    ASSERT_EQ(KV_Machine_writeParam(&page, context_), 1);
    std::vector<uint8_t> flash = GetFlash(sim_, PARAM_PAGE_ADDR_502, 256);
    EXPECT_EQ(LoadLe32(flash.data()), ByteSum(flash.data() + 4, 111));
    // The four tag bytes sit at 111 to 114 and are the last ones summed. If the write damaged
    // them, the read below could not find layout 5 again.
    EXPECT_EQ(LoadLe32(flash.data() + 111), PARAM_MAGIC);
    ASSERT_EQ(KV_Machine_readInfo(context_), 1);
    EXPECT_EQ(context_->paramVersion, 5);
}

TEST_F(SettingsWrite, TheLayoutFourRangeTableLiesOutsideTheChecksum) {
    Preset("p502-l4");
    ParamPage page = context_->paramPage;
    ASSERT_EQ(KV_Machine_writeParam(&page, context_), 1);
    // This first write gives a checksum to compare with, made by the same code as the second.
    uint32_t before = LoadLe32(GetFlash(sim_, PARAM_PAGE_ADDR_502, 4).data());
    // Layout 4 sums bytes 4 to 67 only. The edits at 174 and at 176 + 24 = 200 lie beyond that, so
    // they are stored while the checksum stays the same.
    StoreLe16(page.bytes + 174, 11111);
    StoreLe16(page.bytes + 176 + 4 * 6, 22222);
    ASSERT_EQ(KV_Machine_writeParam(&page, context_), 1);
    std::vector<uint8_t> flash = GetFlash(sim_, PARAM_PAGE_ADDR_502, 256);
    EXPECT_EQ(LoadLe32(flash.data()), before);
    EXPECT_EQ(LoadLe16(flash.data() + 174), 11111);
    ASSERT_EQ(KV_Machine_readInfo(context_), 1);
    EXPECT_EQ(context_->paramVersion, 4);
}

TEST_F(SettingsWrite, ALayoutAboveFiveIsNeverWritten) {
    Preset("p502-l5");
    // The preset is valid and stays so; only the layout number in the context is raised, so the
    // refusal can come from nothing else.
    context_->paramVersion = 6;
    EXPECT_EQ(KV_Machine_writeParam(nullptr, context_), 0);
    EXPECT_EQ(Writes(), 0);
    EXPECT_EQ(KV_Machine_writeParam(nullptr, nullptr), 0);
}

TEST_F(SettingsWrite, TheSettingsPagesCarryTheBlockTheTaggedExtensionAndTheReservedPage) {
    Preset("p502-l5");
    // Copies taken before the call, so the expected pages do not depend on what the write does to
    // the context.
    ExtSetting ext = context_->extSetting;
    ReservedPage reserved = context_->reservedPage;
    MainSetting block = context_->mainSetting;
    // A null block means the one in the context. The last argument picks the address: 0 gives the
    // 16 place even though the preset is a 502 one.
    ASSERT_EQ(KV_Machine_writeMainSetting(nullptr, &ext, context_, 0), 1);
    std::vector<uint8_t> flash = GetFlash(sim_, MAIN_SETTING_ADDR_16, 768);
    std::vector<uint8_t> want(768, 0xFF);
    // The first two pages start with a 4-byte checksum over the record alone; the 0xFF fill behind
    // it is not summed. The reserved page is copied whole and gets no checksum.
    StoreLe32(want.data(), ByteSum(reinterpret_cast<uint8_t*>(&block), sizeof(block)));
    std::memcpy(want.data() + 4, &block, sizeof(block));
    StoreLe32(want.data() + 256, ByteSum(reinterpret_cast<uint8_t*>(&ext), sizeof(ext)));
    std::memcpy(want.data() + 260, &ext, sizeof(ext));
    std::memcpy(want.data() + 512, reserved.bytes, 256);
    EXPECT_EQ(flash, want);
    // All 768 bytes must go out under one write command, not one for each page.
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].second, MAIN_SETTING_ADDR_16 / 256);
}

TEST_F(SettingsWrite, WritingWithoutAnExtensionLeavesNoValidOne) {
    Preset("p502-l5");
    ASSERT_EQ(ExtSetting_hasTag(&context_->extSetting), 1);
    // Only the tag is cleared and the rest stays valid, so the tag alone decides whether the
    // extension is stored.
    ExtSetting untagged = context_->extSetting;
    StoreLe32(untagged.magic, 0);
    ASSERT_EQ(KV_Machine_writeMainSetting(nullptr, nullptr, context_, 1), 1);
    ASSERT_EQ(KV_Machine_readInfo(context_), 1);
    EXPECT_EQ(ExtSetting_hasTag(&context_->extSetting), 0);
    // A missing extension is written as an erased page. Leaving the page alone would keep the old
    // extension valid.
    EXPECT_EQ(GetFlash(sim_, EXT_SETTING_ADDR_502, 256), std::vector<uint8_t>(256, 0xFF));
    ASSERT_EQ(KV_Machine_writeMainSetting(nullptr, &untagged, context_, 1), 1);
    EXPECT_EQ(GetFlash(sim_, EXT_SETTING_ADDR_502, 256), std::vector<uint8_t>(256, 0xFF));
    // Both values come from the information read above: the main block survived a write that
    // dropped the extension.
    EXPECT_EQ(context_->layout502, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(context_->mainSetting.boardId), 4), "RQN7");
}

TEST_F(SettingsWrite, ABlockWithoutItsTagIsNotWritten) {
    Preset("blank");
    EXPECT_EQ(KV_Machine_writeMainSetting(nullptr, nullptr, context_, 0), 0);
    // Covers the other source of a block: above it came from the context, here the caller passes
    // one that is complete except for its tag.
    MainSetting untagged = TaggedMainSetting("ABCD");
    StoreLe32(untagged.magic, 0);
    EXPECT_EQ(KV_Machine_writeMainSetting(&untagged, nullptr, context_, 1), 0);
    EXPECT_EQ(Writes(), 0);
}

// Collects the text of each log line; the context pointer given to LogSetSink is the vector to
// fill.
int CountLines(void* context, const char*, int, const char*, int, int, const char* text) {
    auto* lines = static_cast<std::vector<std::string>*>(context);
    lines->push_back(text);
    return 0;
}

TEST_F(SettingsWrite, ApplyingWritesBothThenRereadsAndFinishesWithoutLoggingSecrets) {
    Preset("p502-l3");
    ExtSetting ext = context_->extSetting;
    ReservedPage reserved = context_->reservedPage;
    std::vector<uint8_t> pagesBefore = GetFlash(sim_, MAIN_SETTING_ADDR_502, 768);
    ParamPage edited = context_->paramPage;
    SettingsModel model;
    // The edit goes through the model, decoded as layout 3 to match the preset, so the other
    // settings on the page are carried along.
    ASSERT_EQ(SettingsModel_decode(&edited, 3, &model), SETTINGS_OK);
    ASSERT_EQ(SettingsModel_setMiles(&model, 1), SETTINGS_OK);
    ASSERT_EQ(SettingsModel_encode(&model, &edited), SETTINGS_OK);

    std::vector<std::string> lines;
    LogSetSink(CountLines, &lines);
    int32_t result = KV_Machine_applySettings(context_, &edited);
    // The console sink must be back before the first ASSERT. A failing one returns at once, and
    // the log would keep a pointer to the local lines.
    LogSetSink(ConsoleLogSink, nullptr);
    ASSERT_EQ(result, SETTINGS_WRITE_OK);

    const auto sent = Sent();
    // The information read may send several commands, so only its first one and the final finish
    // are pinned.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0], std::make_pair(uint8_t(CMD_WRITE), PARAM_PAGE_ADDR_502 / 256));
    EXPECT_EQ(sent[1], std::make_pair(uint8_t(CMD_WRITE), MAIN_SETTING_ADDR_502 / 256));
    EXPECT_EQ(sent[2].first, CMD_BOOT_VERSION); // the information read
    EXPECT_EQ(sent.back().first, CMD_FINISH);
    // The settings pages were written again with the content the context had read, so the flash
    // must be the same byte for byte.
    EXPECT_EQ(GetFlash(sim_, MAIN_SETTING_ADDR_502, 768), pagesBefore);
    EXPECT_EQ(Bytes(&context_->extSetting, sizeof(ext)), Bytes(&ext, sizeof(ext)));
    EXPECT_EQ(Bytes(context_->reservedPage.bytes, 256), Bytes(reserved.bytes, 256));
    EXPECT_EQ(context_->paramVersion, 3);
    EXPECT_EQ(context_->paramPage.bytes[PARAM_UNITS] & PARAM_UNITS_MILES, PARAM_UNITS_MILES);
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        EXPECT_NE(line.find("ok"), std::string::npos) << line;
    }
}

TEST_F(SettingsWrite, ADeviceWithoutMainSettingGetsOnlyItsParamPage) {
    Preset("fixed-l2");
    // 768 bytes is the size of the settings pages, so a write of them to this address would show
    // here.
    std::vector<uint8_t> radarMute = GetFlash(sim_, FIXED_RADAR_MUTE_ADDR, 768);
    ParamPage edited = context_->paramPage;
    edited.bytes[PARAM_L12_BANDS] = 0;
    ASSERT_EQ(KV_Machine_applySettings(context_, &edited), SETTINGS_WRITE_OK);
    // Without a main setting the second step is skipped and still counts as success, so the param
    // page is the only write.
    EXPECT_EQ(GetFlash(sim_, FIXED_RADAR_MUTE_ADDR, 768), radarMute);
    EXPECT_EQ(Writes(), 1);
    EXPECT_EQ(GetFlash(sim_, PARAM_PAGE_ADDR_16 + PARAM_L12_BANDS, 1)[0], 0);
    EXPECT_EQ(context_->paramVersion, 2);
}

// A device that claims less flash than its settings pages need: its pages
// are read, but nothing is written where it said it has no flash.
TEST_F(SettingsWrite, NothingIsWrittenBeyondTheFlashTheDeviceClaims) {
    const struct {
        // The first size ends halfway through the param page. The second holds two of the three
        // settings pages, and the write is then refused as a whole, after the param page has gone
        // out.
        uint32_t claimed;
        int32_t result;
        const char* step;
        int writes;
    } cases[] = {
        {PARAM_PAGE_ADDR_502 + 0x80, SETTINGS_WRITE_PARAM_FAILED, "write the settings page", 0},
        {MAIN_SETTING_ADDR_502 + 0x200, SETTINGS_WRITE_PAGES_FAILED, "write the main setting", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        // Must come before Preset, because the information read in there is what picks up the
        // claimed size.
        SimDevice_setFlashSizeAnswer(sim_, c.claimed);
        Preset("p502-l5");
        const std::vector<uint8_t> before = GetFlash(sim_, MAIN_SETTING_ADDR_502, 768);
        ParamPage page = context_->paramPage;
        EXPECT_EQ(KV_Machine_applySettings(context_, &page), c.result);
        EXPECT_STREQ(context_->failure.step, c.step);
        EXPECT_EQ(context_->failure.result, KV_FLASH_OUTSIDE);
        EXPECT_EQ(Writes(), c.writes);
        EXPECT_EQ(GetFlash(sim_, MAIN_SETTING_ADDR_502, 768), before);
    }
}

TEST_F(SettingsWrite, ApplyingRefusesWithoutALinkOrALayoutAndReportsAFailedWrite) {
    Preset("blank");
    ParamPage page = context_->paramPage;
    EXPECT_EQ(KV_Machine_applySettings(context_, &page), SETTINGS_WRITE_NO_LAYOUT);
    EXPECT_EQ(Writes(), 0);

    Preset("p16-l3");
    Fault(SIM_FAULT_STATUS, CMD_WRITE, 5);
    page = context_->paramPage;
    EXPECT_EQ(KV_Machine_applySettings(context_, &page), SETTINGS_WRITE_PARAM_FAILED);
    EXPECT_EQ(Writes(), 1); // the first failure ends the write-back
    EXPECT_STREQ(context_->failure.step, "write the settings page");
    EXPECT_EQ(Sent().back().first, CMD_WRITE); // nothing is sent after it
    // The context keeps what the device holds, not the page it refused.
    EXPECT_EQ(Bytes(context_->paramPage.bytes, 256), GetFlash(sim_, PARAM_PAGE_ADDR_16, 256));

    // Each later step that fails ends it too, with its own result.
    const struct {
        uint8_t command;
        // Number of matching commands let through before the fault. With CMD_WRITE and 1, the
        // param page succeeds and the settings pages fail, which makes two writes sent.
        uint32_t skip;
        int32_t result;
        int writes;
    } later[] = {
        {CMD_WRITE, 1, SETTINGS_WRITE_PAGES_FAILED, 2},
        {CMD_BOOT_VERSION, 0, SETTINGS_WRITE_REREAD_FAILED, 2},
        {CMD_FINISH, 0, SETTINGS_WRITE_FINISH_FAILED, 2},
    };
    for (const auto& c : later) {
        SCOPED_TRACE(c.result);
        Preset("p16-l3");
        // Set after Preset, whose own information read would otherwise run into the
        // CMD_BOOT_VERSION fault.
        SimFault fault = {SIM_FAULT_STATUS, c.command, c.skip, 1, 5};
        SimDevice_setFault(sim_, &fault);
        ClearTraffic();
        page = context_->paramPage;
        EXPECT_EQ(KV_Machine_applySettings(context_, &page), c.result);
        EXPECT_EQ(Writes(), c.writes);
        // In the last case the finish command is the one that fails, so it has to appear in the
        // traffic.
        if (c.result != SETTINGS_WRITE_FINISH_FAILED) {
            for (const CommandBlock& b : Commands()) {
                EXPECT_NE(b.code, CMD_FINISH); // nothing after the failed step
            }
        }
    }

    MachineContext* unlinked = KV_Machine_create(nullptr, nullptr, nullptr, nullptr);
    // A new context has paramVersion -1. Giving it a layout leaves the missing link as the reason
    // for the refusal.
    unlinked->paramVersion = 3;
    EXPECT_EQ(KV_Machine_applySettings(unlinked, &page), SETTINGS_WRITE_NOT_CONNECTED);
    KV_Machine_release(unlinked);
}

} // namespace
