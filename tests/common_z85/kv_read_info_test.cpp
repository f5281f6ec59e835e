/*
 * Tests how KV_Machine_readInfo turns the flash of a simulated device into a filled context. A
 * test lays out pages at the upper (502) or lower (16) place, runs Read() and compares the
 * context's blocks, dates and result fields; Reads() and Commands() show what was asked of the
 * device and in which mode. A usable upper main setting wins over the lower one, and without
 * either the fixed section places apply. Several tests read more than once into the same context,
 * so leftovers of an earlier read would show.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common_z85/device_failure.h"
#include "common_z85/hid_link.h"
#include "common_z85/kv_info.h"
#include "common_z85/kv_protocol.h"
#include "common_z85/settings_blocks.h"
#include "core/le.h"
#include "sim/sim_preset.h"
#include "tests/common_z85/flash_records.h"
#include "tests/common_z85/sim_fixture.h"

namespace {

std::string Board(const MachineContext* c) {
    char board[BOARD_NAME_SIZE];
    KV_Machine_boardName(c, board, sizeof(board));
    return board;
}

std::string Client(const MachineContext* c) {
    char name[CLIENT_TEXT_SIZE];
    KV_Machine_clientName(c, name);
    return name;
}

// Packs a stamp into year, month and day, such as 20240315. A stamp without a date gives 0, which
// the tests compare against.
uint32_t DateOf(const CalendarTime& t) { return CalendarDateNumber(&t); }

// Turns a struct or page into a vector, so that it can be compared as a whole and printed on a
// mismatch.
std::vector<uint8_t> Bytes(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}

class ReadInfo : public SimFixture {
protected:
    int Read() { return KV_Machine_readInfo(context_); }
    // Read commands the host sent, as (address, modeFlag).
    std::vector<std::pair<uint32_t, uint8_t>> Reads() {
        std::vector<std::pair<uint32_t, uint8_t>> reads;
        for (const CommandBlock& b : Commands()) {
            if (b.code == CMD_READ) {
                // param1 counts pages of 256 bytes, so 0x1E0 becomes the byte address 0x1E000.
                reads.emplace_back(LoadLe32(b.param1) * 256, b.modeFlag);
            }
        }
        return reads;
    }
};

TEST_F(ReadInfo, EveryPresetReadsBackAsItIsDescribed) {
    const struct {
        const char* preset;
        int32_t layout502;
        // 1 when no usable main setting was found and the fixed section places apply. Other fields
        // can still be filled then: the fixed-l2 row has a board name and a client.
        int32_t defaulted;
        // -1 when no settings page was recognised.
        int32_t paramVersion;
        const char* board;
        int32_t ext;
        const char* client;
        uint32_t gps, voice, radarMute, oled;
    } cases[] = {
        {"blank", 0, 1, -1, "", 0, "", 0, 0, 0, 0},
        {"p502-l5", 1, 0, 5, "RQN7", 1, "Corvella/Tinhound", 20240315, 20231102, 20240120,
         20230808},
        {"p502-l4", 1, 0, 4, "RQN5", 1, "Corvella/Tinhound", 20240315, 20231102, 20240120,
         20230808},
        {"p502-l3", 1, 0, 3, "TQ30", 1, "Corvella/Tinhound", 20240315, 20231102, 20240120,
         20230808},
        {"p16-l3", 0, 0, 3, "KQ21", 0, "Corvella/Tinhound", 20240315, 20231102, 20240120, 0},
        {"p16-l2", 0, 0, 2, "KQ12", 0, "Corvella/Tinhound", 20240315, 20231102, 20240120, 0},
        {"p16-l1", 0, 0, 1, "KQ10", 0, "Corvella/Tinhound", 20240315, 20231102, 20240120, 0},
        {"fixed-l2", 0, 1, 2, "HK08", 0, "Corvella/Tinhound", 20240315, 20231102, 20240120, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset);
        // One device and one context go through all the rows, so a value left from the row before
        // would show: the oled date must drop from 20230808 to 0 when p16-l3 follows p502-l3.
        ASSERT_EQ(SimDevice_applyPreset(sim_, c.preset), 1);
        ASSERT_EQ(Read(), 1);
        EXPECT_EQ(context_->bootVersion, static_cast<uint32_t>(SIM_DEFAULT_BOOT_VERSION));
        EXPECT_EQ(context_->flashSize, static_cast<uint32_t>(SIM_DEFAULT_FLASH_SIZE));
        EXPECT_EQ(context_->layout502, c.layout502);
        EXPECT_EQ(context_->settingsDefaulted, c.defaulted);
        EXPECT_EQ(context_->paramVersion, c.paramVersion);
        EXPECT_EQ(Board(context_), c.board);
        EXPECT_EQ(ExtSetting_hasTag(&context_->extSetting), c.ext);
        EXPECT_EQ(Client(context_), c.client);
        EXPECT_EQ(DateOf(context_->gpsStamp), c.gps);
        EXPECT_EQ(DateOf(context_->voiceStamp), c.voice);
        EXPECT_EQ(DateOf(context_->radarMuteStamp), c.radarMute);
        EXPECT_EQ(DateOf(context_->oledStamp), c.oled);
    }
    EXPECT_EQ(SimDevice_applyPreset(sim_, "no-such-preset"), 0);
}

TEST_F(ReadInfo, AZeroBoardAtTheUpperPlaceFallsBackToTheLowerOneKeepingLayout502) {
    // Tagged but with an empty board name: the block is found, which sets layout502, yet its
    // contents are not used.
    MainSetting upper = TaggedMainSetting("");
    MainSetting lower = TaggedMainSetting("LOW1", 77);
    PutMainSettingPage(sim_, MAIN_SETTING_ADDR_502, upper);
    // The pages at the upper place get contents of their own, so that a page taken from there by
    // mistake would differ from the lower one.
    PutExtSettingPage(sim_, EXT_SETTING_ADDR_502, TaggedExtSetting("upper", "pw-upper"));
    PutFlash(sim_, RESERVED_PAGE_ADDR_502, std::vector<uint8_t>(256, 0x11));
    PutFlash(sim_, CLIENT_PAGE_ADDR_502, {'U', 'p', 0});
    PutMainSettingPage(sim_, MAIN_SETTING_ADDR_16, lower);
    ExtSetting lowerExt = TaggedExtSetting("lower", "pw-lower");
    PutExtSettingPage(sim_, EXT_SETTING_ADDR_16, lowerExt);
    PutFlash(sim_, RESERVED_PAGE_ADDR_16, std::vector<uint8_t>(256, 0x22));
    PutFlash(sim_, CLIENT_PAGE_ADDR_16, {'D', 'o', 'w', 'n', 0});
    ParamPage upperParam = MakeParamPage(4);
    ParamPage lowerParam = MakeParamPage(2);
    PutFlash(sim_, PARAM_PAGE_ADDR_502, Bytes(&upperParam, sizeof(upperParam)));
    PutFlash(sim_, PARAM_PAGE_ADDR_16, Bytes(&lowerParam, sizeof(lowerParam)));

    ASSERT_EQ(Read(), 1);
    // The flag records where a tagged block was found, not where the context's blocks came from.
    // Main setting, extension, reserved and client page come from the lower place, while the
    // settings page follows the flag and gives version 4, not the 2 stored below.
    EXPECT_EQ(context_->layout502, 1);
    EXPECT_EQ(context_->settingsDefaulted, 0);
    EXPECT_EQ(Board(context_), "LOW1");
    EXPECT_EQ(LoadLe32(context_->mainSetting.programVersion), 77u);
    EXPECT_EQ(Bytes(&context_->extSetting, sizeof(ExtSetting)), Bytes(&lowerExt, sizeof(lowerExt)));
    EXPECT_EQ(Bytes(context_->reservedPage.bytes, 256), std::vector<uint8_t>(256, 0x22));
    EXPECT_EQ(Client(context_), "Down");
    EXPECT_EQ(context_->paramVersion, 4); // still from 0x19000
}

TEST_F(ReadInfo, AZeroBoardWithoutALowerBlockUsesTheFixedSections) {
    // Nothing is stored at the lower place, so the fallback ends at the fixed sections:
    // settingsDefaulted becomes 1 while layout502 still tells of the upper block.
    PutMainSettingPage(sim_, MAIN_SETTING_ADDR_502, TaggedMainSetting(""));
    PutFlash(sim_, FIXED_GPS_ADDR, {0x00, 0x00, 0xF4, 0x65}); // 2024-03-15 08:00 UTC
    ASSERT_EQ(Read(), 1);
    EXPECT_EQ(context_->layout502, 1);
    EXPECT_EQ(context_->settingsDefaulted, 1);
    EXPECT_EQ(DateOf(context_->gpsStamp), 20240315u);
}

TEST_F(ReadInfo, NoMainSettingAnywhereGivesTheFixedSectionsAndNoIdentity) {
    // The first word is 0 and the date sits in the second, 0x65436C18 or 1698917400. Without a
    // main setting the voice date is taken from there, whereas the radar mute date below comes
    // from the first word.
    PutFlash(sim_, FIXED_VOICE_ADDR, {0, 0, 0, 0, 0x18, 0x6C, 0x43, 0x65}); // second word
    PutFlash(sim_, FIXED_RADAR_MUTE_ADDR, {0xE0, 0xD1, 0xAB, 0x65});
    ASSERT_EQ(Read(), 1);
    EXPECT_EQ(context_->settingsDefaulted, 1);
    EXPECT_EQ(context_->layout502, 0);
    EXPECT_EQ(context_->paramVersion, -1);
    EXPECT_EQ(Board(context_), "");
    EXPECT_EQ(DateOf(context_->voiceStamp), 20231102u);
    EXPECT_EQ(DateOf(context_->radarMuteStamp), 20240120u);
    EXPECT_EQ(DateOf(context_->gpsStamp), 0u); // erased: no build time
    DataSectionPlaces places;
    // The fixed sections lie end to end: 0x16000 + 0xC8000 is 0xDE000, + 0x200000 is 0x2DE000, +
    // 0x522000 is 0x800000, the end of an 8 MiB flash. A change to one size would have to move its
    // neighbour.
    KV_Machine_dataSections(context_, &places);
    EXPECT_EQ(places.voiceAddr, 0xDE000u);
    EXPECT_EQ(places.voiceSize, 0x200000u);
    EXPECT_EQ(places.radarMuteAddr, 0x16000u);
    EXPECT_EQ(places.radarMuteSize, 0xC8000u);
    EXPECT_EQ(places.gpsAddr, 0x2DE000u);
    EXPECT_EQ(places.gpsSize, 0x522000u);
    // Voice sits at 0xDE000 whatever the reads of the missing blocks did.
    bool readVoice = false;
    for (const auto& [address, flag] : Reads()) {
        readVoice = readVoice || (address == FIXED_VOICE_ADDR && flag == 1);
    }
    EXPECT_TRUE(readVoice);
}

TEST_F(ReadInfo, TheIdentityComesFromTheParamPageWhenNoMainSettingHasItsTag) {
    // Layouts 3 to 5 give the same identity and layout 2 gives another. Layout 1 yields none, so
    // the name stays empty and the program version 0.
    const struct {
        int32_t layout;
        const char* board;
        uint32_t program;
    } cases[] = {
        {5, "NEW5", 555}, {4, "NEW5", 555}, {3, "NEW5", 555}, {2, "OLD2", 222}, {1, "", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        ParamPage page = MakeParamPage(c.layout);
        PutFlash(sim_, PARAM_PAGE_ADDR_16, Bytes(&page, sizeof(page)));
        ASSERT_EQ(Read(), 1);
        EXPECT_EQ(context_->paramVersion, c.layout);
        EXPECT_EQ(Board(context_), c.board);
        // The identity is put into the context's main setting although no such block was found in
        // the flash, so settingsDefaulted has to stay 1 to tell the two cases apart.
        EXPECT_EQ(LoadLe32(context_->mainSetting.programVersion), c.program);
        EXPECT_EQ(context_->settingsDefaulted, 1);
    }
}

TEST_F(ReadInfo, ClientNamesEndAtAPairOfErasedBytesOrANul) {
    // A single 0xFF belongs to the name; two in a row or a NUL end it. Half a character before
    // such a pair, as 0xC3 in the last row, is kept, and 120 letters are cut to 99. The literal
    // with \xFF is split in two because C and D would otherwise be read as further hex digits.
    const struct {
        std::vector<uint8_t> page;
        std::string name;
    } cases[] = {
        {{0xFF, 0xFF, 'A', 'B'}, ""},
        {{'A', 'B', 0xFF, 'C', 'D', 0},
         "AB\xFF"
         "CD"},
        {{'A', 'B', 0xFF, 0xFF, 'C', 'D'}, "AB"},
        {{'N', 'a', 'm', 'e', 0, 'j', 'u', 'n', 'k'}, "Name"},
        {std::vector<uint8_t>(120, 'A'), std::string(99, 'A')},
        {{0xC3, 0xFF, 0xFF}, "\xC3"},
    };
    for (const auto& c : cases) {
        // The rest of the page is filled as if erased. Writing all 256 bytes removes the tail of
        // the previous row, which could otherwise run on into this name.
        std::vector<uint8_t> page(256, 0xFF);
        std::copy(c.page.begin(), c.page.end(), page.begin());
        PutFlash(sim_, CLIENT_PAGE_ADDR_16, page);
        ASSERT_EQ(Read(), 1);
        EXPECT_EQ(Client(context_), c.name);
    }
}

TEST_F(ReadInfo, StampsFollowTheVoiceOptionAndTheDataMode) {
    MainSetting m = TaggedMainSetting("STMP");
    StoreLe32(m.voiceAddr, 0x40000);
    StoreLe32(m.voiceSize, 0x1000);
    StoreLe32(m.radarMuteAddr, 0x50000);
    StoreLe32(m.radarMuteSize, 0); // size 0: not read
    StoreLe32(m.gpsAddr, 0x60000);
    StoreLe32(m.gpsSize, 0x1000);
    StoreLe32(m.oledAddr, 0x70000);
    StoreLe32(m.oledSize, 0x100);
    const uint32_t first = 1710489600;  // 2024-03-15
    const uint32_t second = 1698917400; // 2023-11-02
    // Both words hold a valid date and the four sections hold the same pair, so taking the wrong
    // word shows up as the wrong date.
    std::vector<uint8_t> stamped(8);
    StoreLe32(stamped.data(), first);
    StoreLe32(stamped.data() + 4, second);
    for (uint32_t a : {0x40000u, 0x50000u, 0x60000u, 0x70000u}) {
        PutFlash(sim_, a, stamped);
    }
    // voiceSetC picks the word of the voice date: 0 takes the second, 1 the first. dataModeFlag is
    // turned round on its way to the command: 1 sends mode flag 0, and 0 sends mode flag 1.
    const struct {
        uint8_t voiceSetC;
        uint8_t dataModeFlag;
        uint32_t voice;
        uint8_t modeFlag;
    } cases[] = {{0, 1, 20231102, 0}, {1, 1, 20240315, 0}, {0, 0, 20231102, 1}};
    for (const auto& c : cases) {
        m.voiceSetC = c.voiceSetC;
        m.dataModeFlag = c.dataModeFlag;
        PutMainSettingPage(sim_, MAIN_SETTING_ADDR_16, m);
        // Without this, Reads() would also return the previous row's reads and the count of 3
        // would fail.
        ClearTraffic();
        ASSERT_EQ(Read(), 1);
        EXPECT_EQ(DateOf(context_->voiceStamp), c.voice);
        EXPECT_EQ(DateOf(context_->gpsStamp), 20240315u);
        EXPECT_EQ(DateOf(context_->oledStamp), 20240315u);
        EXPECT_EQ(DateOf(context_->radarMuteStamp), 0u);
        int dataReads = 0;
        for (const auto& [address, flag] : Reads()) {
            EXPECT_NE(address, 0x50000u);
            // The settings pages lie below 0x40000 and are left out. What remains are the dates of
            // voice, gps and oled, three reads in all.
            if (address >= 0x40000) {
                EXPECT_EQ(flag, c.modeFlag) << address;
                ++dataReads;
            }
        }
        EXPECT_EQ(dataReads, 3);
    }
}

TEST_F(ReadInfo, ADeviceThatAnswersNothingFailsTheReadAtItsFirstQuery) {
    SimFault silent = {SIM_FAULT_NO_REPLY, 0, 0, 0, 0};
    // Nothing will answer, so the read ends by time-out; the waiting time is set for that and
    // changed again right after.
    HidLink_setReadTimeoutMs(FaultTimeoutMs());
    SimDevice_setFault(sim_, &silent);
    EXPECT_EQ(Read(), 0);
    HidLink_setReadTimeoutMs(GenerousTimeoutMs());
    EXPECT_EQ(context_->infoResult, INFO_READ_NO_ANSWER);
    EXPECT_STREQ(context_->failure.step, "query the boot version");
    EXPECT_EQ(Commands().size(), 1u); // nothing more is asked
    // The page holds erased bytes and not zeros though it was not fetched, so a read that breaks
    // off early leaves an empty client page in the context.
    EXPECT_EQ(Bytes(context_->clientPage.bytes, 256), std::vector<uint8_t>(256, 0xFF));
}

// Every transfer of the read that fails ends it, and nothing is sent after
// it; the client check is never asked about a page that did not come.
// The first reply of a device, its boot version, comes before the channel
// knows which boot loader answers: the version it names decides whether its
// status word counts, as for every later reply.
TEST_F(ReadInfo, TheFirstBootVersionReplysStatusIsChecked) {
    const struct {
        uint32_t bootVersion;
        int read;
    } cases[] = {{1046, 0}, {1100, 0}, {1045, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bootVersion);
        ASSERT_EQ(SimDevice_applyPreset(sim_, "p502-l5"), 1);
        SimDevice_setBootVersion(sim_, c.bootVersion);
        // An earlier row may have left its version here. With 0 the channel cannot decide, so the
        // version in the reply has to: 1046 and 1100 are refused for their status, 1045 is taken
        // in spite of it.
        context_->channel->bootVersion = 0; // a device not read yet
        SimFault fault = {SIM_FAULT_STATUS, CMD_BOOT_VERSION, 0, 1, 1};
        SimDevice_setFault(sim_, &fault);
        ClearTraffic();
        EXPECT_EQ(Read(), c.read);
        if (c.read == 0) {
            EXPECT_EQ(context_->infoResult, INFO_READ_NO_ANSWER);
            EXPECT_STREQ(context_->failure.step, "query the boot version");
            EXPECT_EQ(Commands().size(), 1u); // nothing more was asked
        } else {
            EXPECT_EQ(context_->bootVersion, c.bootVersion);
        }
    }
    SimDevice_setFault(sim_, nullptr);
    SimDevice_setBootVersion(sim_, SIM_DEFAULT_BOOT_VERSION);
}

TEST_F(ReadInfo, EveryFailedTransferEndsTheReadAtItsStep) {
    const struct {
        uint8_t command;
        // Counts the matching commands let through before the one that fails. On this layout the
        // reads go main setting, reserved, extension, settings and client page, and the dates
        // start at skip 5.
        uint32_t skip;
        const char* step;
        // 0 means that the address is not compared.
        uint32_t address;
    } cases[] = {
        {CMD_BOOT_VERSION, 0, "query the boot version", 0},
        {CMD_FLASH_SIZE, 0, "query the flash size", 0},
        {CMD_READ, 0, "read the main setting page", 0x1E000},
        {CMD_READ, 1, "read the reserved page", 0x1E200},
        {CMD_READ, 2, "read the extension page", 0x1E100},
        {CMD_READ, 3, "read the settings page", 0x19000},
        {CMD_READ, 4, "read the client page", 0x1F000},
        {CMD_READ, 5, "read the voice data's date", 0},
        {CMD_READ, 8, "read the oled data's date", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        ASSERT_EQ(SimDevice_applyPreset(sim_, "p502-l5"), 1);
        int asked = 0;
        // Accepts the client and counts through the user pointer how often it was asked.
        context_->clientCheck = [](void* user, const ClientPage*) {
            ++*static_cast<int*>(user);
            return 1;
        };
        context_->clientCheckUser = &asked;
        ClearTraffic();
        SimFault fault = {SIM_FAULT_BAD_SUM, c.command, c.skip, 1, 0};
        SimDevice_setFault(sim_, &fault);
        EXPECT_EQ(Read(), 0);
        EXPECT_EQ(context_->infoResult, INFO_READ_NO_ANSWER);
        EXPECT_STREQ(context_->failure.step, c.step);
        if (c.address != 0) {
            EXPECT_EQ(context_->failure.address, c.address);
        }
        // The check stands between the client page and the first date: a failure up to skip 4
        // leaves it unasked, and one from skip 5 on comes after it was asked once.
        EXPECT_EQ(asked, c.skip >= 5 && c.command == CMD_READ ? 1 : 0);
        // The failing command was the last one sent.
        std::vector<CommandBlock> sent = Commands();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back().code, c.command);
        // Taken off because asked ends with this round; the read after the loop would otherwise
        // count through a dead pointer.
        context_->clientCheck = nullptr;
    }
    SimDevice_setFault(sim_, nullptr);
    // The same context recovers: a good read clears the step that the last failure left behind.
    EXPECT_EQ(Read(), 1);
    EXPECT_EQ(context_->infoResult, INFO_READ_OK);
    EXPECT_STREQ(context_->failure.step, "");
}

TEST_F(ReadInfo, OldBootLoadersAreNotAskedTheirFlashSize) {
    StartDevice(1010, 4 * 1024 * 1024);
    ASSERT_EQ(Read(), 1);
    EXPECT_EQ(context_->bootVersion, 1010u);
    // Version 1010 is not asked, and 8 MiB is assumed although this device has 4. Version 1011 is
    // asked, and its answer is used.
    EXPECT_EQ(context_->flashSize, 0x800000u);
    EXPECT_EQ(channel()->flashSize, 0x800000u); // the bound of every erase and write
    // Looked at before the next StartDevice, since version 1011 does send the query.
    for (const CommandBlock& b : Commands()) {
        EXPECT_NE(b.code, CMD_FLASH_SIZE);
    }
    StartDevice(1011, 4 * 1024 * 1024);
    ASSERT_EQ(Read(), 1);
    EXPECT_EQ(context_->flashSize, 4u * 1024 * 1024);
    EXPECT_EQ(channel()->flashSize, 4u * 1024 * 1024);
    // A device may claim any size; the host holds to the claim.
    SimDevice_setFlashSizeAnswer(sim_, 0xFF);
    ASSERT_EQ(Read(), 1);
    EXPECT_EQ(channel()->flashSize, 0xFFu);
}

TEST_F(ReadInfo, DataBeyondTheFlashHaveNoStampAndAreNotAsked) {
    // The preset's MainSetting describes an 8 MiB layout; this device reports 2 MiB.
    StartDevice(SIM_DEFAULT_BOOT_VERSION, 2 * 1024 * 1024);
    ASSERT_EQ(SimDevice_applyPreset(sim_, "p502-l5"), 1);
    // A section beyond the flash is skipped without failing the read, so the result is still 1.
    ASSERT_EQ(Read(), 1);
    for (const auto& [address, mode] : Reads()) {
        EXPECT_LT(address, 2u * 1024 * 1024);
    }
}

TEST_F(ReadInfo, ARefusedClientIsToldAndTheReadFails) {
    ASSERT_EQ(SimDevice_applyPreset(sim_, "p502-l5"), 1);
    context_->clientCheck = [](void*, const ClientPage*) { return 0; };
    // A refusal returns 0 just like a lost transfer, and infoResult tells the two apart.
    // CMD_REFUSE is the last command, so the dates are not read any more.
    EXPECT_EQ(Read(), 0);
    EXPECT_EQ(context_->infoResult, INFO_READ_REFUSED);
    EXPECT_EQ(Commands().back().code, CMD_REFUSE);
}

TEST_F(ReadInfo, NothingOfAnEarlierDeviceSurvivesARead) {
    ASSERT_EQ(SimDevice_applyPreset(sim_, "p502-l5"), 1);
    ASSERT_EQ(Read(), 1);
    // The second read uses the same context on an empty flash. Erased pages must replace the old
    // ones, and the dates of the first device must fall back to 0.
    ASSERT_EQ(SimDevice_applyPreset(sim_, "blank"), 1);
    ASSERT_EQ(Read(), 1);
    EXPECT_EQ(Board(context_), "");
    EXPECT_EQ(ExtSetting_hasTag(&context_->extSetting), 0);
    EXPECT_EQ(Bytes(context_->reservedPage.bytes, 256), std::vector<uint8_t>(256, 0xFF));
    EXPECT_EQ(DateOf(context_->gpsStamp), 0u);
    EXPECT_EQ(DateOf(context_->oledStamp), 0u);
}

TEST_F(ReadInfo, ConnectNeedsAChannelAndAnOpenLink) {
    EXPECT_EQ(KV_Machine_connect(nullptr, devicePath().c_str()), 0);
    EXPECT_EQ(KV_Machine_readInfo(nullptr), 0);
    // A failed connect leaves no link at all, not even the one that was open before, so the read
    // that follows has nothing to talk to.
    EXPECT_EQ(KV_Machine_connect(context_, (devicePath() + ".none").c_str()), 0);
    EXPECT_EQ(context_->channel->link, nullptr);
    EXPECT_EQ(Read(), 0);
    // The failure does not spoil the context: the same one can be connected again.
    EXPECT_EQ(KV_Machine_connect(context_, devicePath().c_str()), 1);
    EXPECT_NE(context_->channel->link, nullptr);
}

} // namespace
