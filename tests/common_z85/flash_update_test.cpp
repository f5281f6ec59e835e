// The flash update end to end: packages made by the package writer, checked
// and written to a simulated device, whose flash is then compared byte for
// byte with what the layout must put there.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common_z85/device_failure.h"
#include "common_z85/hid_link.h"
#include "common_z85/kv_flash_update.h"
#include "common_z85/kv_info.h"
#include "common_z85/kv_protocol.h"
#include "common_z85/program_lookup.h"
#include "common_z85/progress.h"
#include "common_z85/settings_blocks.h"
#include "core/le.h"
#include "core/log.h"
#include "package/package_writer.h"
#include "package/province_merge.h"
#include "package/province_table.h"
#include "sim/sim_image.h"
#include "sim/sim_preset.h"
#include "tests/common_z85/flash_records.h"
#include "tests/common_z85/sim_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Build times of the package's data (distinct from the presets' old ones).
constexpr uint32_t kGpsTime = 1735689600;   // 2025-01-01
constexpr uint32_t kVoiceTime = 1733011200; // 2024-12-01
constexpr uint32_t kRadarTime = 1734048000; // 2024-12-13
constexpr uint32_t kOledTime = 1736035200;  // 2025-01-05

constexpr char kLabel[] = "Corvella/Tinhound flash update test";

// Rounds up to whole 4096-byte sectors: 4097 becomes 8192, while 4096 and 0 stay as they are. The
// 64-bit argument leaves room for the added 4095.
uint64_t R4096(uint64_t x) { return (x + 4095) / 4096 * 4096; }
// Rounds up to whole 256-byte pages, so 900 becomes 1024; flash comparisons and the progress total
// count in these pages.
uint32_t R256(uint32_t x) { return (x + 255) / 256 * 256; }

// mt19937 gives the same sequence for a seed on any platform, so the content is repeatable. Tests
// give sections different seeds, so one section stored in another's place shows up in a
// comparison.
Bytes Random(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes v(n);
    for (auto& b : v) {
        b = static_cast<uint8_t>(rng());
    }
    return v;
}

// Plain section content with its build time where the kind keeps it.
Bytes Section(int index, size_t n, uint32_t seed, uint32_t buildTime = 0) {
    Bytes v = Random(n, seed);
    // Zero means no build time is stored and the random bytes stay as drawn. Otherwise the vector
    // is handed over to be changed, so expected bytes must be taken from the returned vector, not
    // drawn again from the seed.
    if (buildTime != 0) {
        EXPECT_EQ(SetPlainBuildTime(index, &v, buildTime), 1);
    }
    return v;
}

// Fills up with 0xFF to match the rest of a section's last page. Callers pass a length no smaller
// than the content, because resize would cut the rest off.
Bytes Padded(Bytes v, uint32_t length) {
    v.resize(length, 0xFF);
    return v;
}

Bytes Erased(uint32_t n) { return Bytes(n, 0xFF); }

CalendarTime Date(uint32_t seconds) {
    CalendarTime t;
    EpochToCalendar(seconds, &t);
    return t;
}

uint32_t DateNumber(const CalendarTime& t) { return CalendarDateNumber(&t); }

// Deleter for PackagePtr: a loaded package must go back through FreeUpdatePackage, and this does
// so also when an ASSERT leaves the test early.
struct PackageFree {
    void operator()(UpdatePackage* p) const { FreeUpdatePackage(p); }
};
using PackagePtr = std::unique_ptr<UpdatePackage, PackageFree>;

// Takes a recipe through the full file form and back, so the tests see what a loaded package
// holds. The file bytes die on return while the package lives on. A build error is reported here
// without stopping; callers check the pointer themselves.
PackagePtr Load(const PackageRecipe& recipe) {
    Bytes file;
    std::string error;
    EXPECT_EQ(BuildPackageBytes(recipe, &file, &error), 1) << error;
    return PackagePtr(LoadUpdatePackageFromMemory(file.data(), static_cast<uint32_t>(file.size())));
}

// Options other than the program version keep the recipe's defaults until a test sets them through
// Options.
ProgramEntryRecipe Entry(const char* board, uint32_t seed = 7, size_t size = 10000) {
    ProgramEntryRecipe e;
    e.boardId = BoardIdFromText(board);
    e.image = Random(size, seed);
    e.options[PROGRAM_OPTION_PROGRAM_VERSION] = 425;
    return e;
}

// What the sections of the base package hold, by index.
struct BaseSizes {
    // None of these is a multiple of 256 or 4096, so padding of the last page and rounding to
    // sectors both come into play: 5000 bytes fill 20 pages (5120 bytes) and take two sectors.
    size_t boot = 3000, program = 10000, voice = 5000, radarMute = 3000, updateTool = 1500,
           oled = 900, gps = 20000;
};

// A package with boot, one program ("Z85A", layout-502 options) and every
// kind of data section the base program uses.
PackageRecipe BasePackage(const BaseSizes& s = {}) {
    // Each section draws from its own seed. Voice, radar mute, OLED and GPS also get build times,
    // which tests later compare with the stamps read back from the device. The settings home is
    // left to the options a test sets.
    PackageRecipe recipe;
    recipe.label = kLabel;
    recipe.sections[PACKAGE_SECTION_BOOT] = Random(s.boot, 1);
    recipe.program.present = true;
    recipe.program.entries.push_back(Entry("Z85A", 2, s.program));
    recipe.sections[PACKAGE_SECTION_VOICE1] =
        Section(PACKAGE_SECTION_VOICE1, s.voice, 3, kVoiceTime);
    recipe.sections[PACKAGE_SECTION_RADAR_MUTE] =
        Section(PACKAGE_SECTION_RADAR_MUTE, s.radarMute, 4, kRadarTime);
    recipe.sections[PACKAGE_SECTION_UPDATE_TOOL] = Random(s.updateTool, 5);
    recipe.sections[PACKAGE_SECTION_OLED] = Section(PACKAGE_SECTION_OLED, s.oled, 6, kOledTime);
    recipe.sections[PACKAGE_SECTION_GPS1] = Section(PACKAGE_SECTION_GPS1, s.gps, 8, kGpsTime);
    return recipe;
}

// Points into the recipe's entry vector, so the pointer holds only until an entry is added or the
// recipe goes. Changing options after Load has no effect on the loaded package; the recipe must be
// loaded again.
uint32_t* Options(PackageRecipe& recipe, size_t entry = 0) {
    return recipe.program.entries[entry].options;
}

// A package with boot and one program ("Z85A" at the upper home) and no data
// sections yet: the test adds the ones it is about.
PackageRecipe LeanPackage() {
    // Without data sections the layout is easy to work out by hand: a missing section takes no
    // space, and the next one starts at the same address.
    PackageRecipe recipe;
    recipe.label = kLabel;
    recipe.sections[PACKAGE_SECTION_BOOT] = Random(1000, 1);
    recipe.program.present = true;
    recipe.program.entries.push_back(Entry("Z85A"));
    Options(recipe)[PROGRAM_OPTION_LAYOUT_502] = 1;
    return recipe;
}

// The plan of a full update, as the update workflow makes it.
WritePlan FullPlan() {
    WritePlan plan;
    // Zeroing first leaves client page, board override, province mode and leading size off, so a
    // test turns on just what it is about.
    std::memset(&plan, 0, sizeof(plan));
    plan.writeBoot = plan.writeProgram = plan.writeVoice = 1;
    plan.writeRadarMute = plan.writeGps = plan.writeUpdateTool = 1;
    plan.resetSettings = 1;
    return plan;
}

// Skips the four checksum bytes in front of the block. The page must hold at least 4 plus
// sizeof(MainSetting) bytes; callers read 256.
MainSetting Block(const Bytes& page) {
    MainSetting m;
    std::memcpy(&m, page.data() + 4, sizeof(m));
    return m;
}

// The data region as it must be laid out, worked out here by hand.
struct Expected {
    uint32_t base, serverAddr, serverLen, voiceAddr, voiceLen, radarAddr, radarLen, toolAddr,
        toolLen, oledAddr, oledLen, trackAddr, trackLen, gpsAddr, gpsLen, end;
};

// Areas follow one another without gaps, and all lengths but the track's are rounded to sectors.
// With layout 502, server 0x2800, voice 5000, radar 3000, tool 1500, OLED 900, track 0x2000 and
// GPS 20000: server at 0x21000 takes 0x3000, voice lands at 0x24000, radar 0x26000, tool 0x27000,
// OLED 0x28000, track 0x29000, GPS 0x2B000, and the end is 0x30000.
Expected ExpectedLayout(int32_t layout502, uint32_t server, uint32_t voice, uint32_t radar,
                        uint32_t tool, uint32_t oled, uint32_t track, uint32_t gps) {
    Expected e;
    e.base = layout502 ? 0x21000 : 0x19000;
    e.serverAddr = e.base;
    e.serverLen = static_cast<uint32_t>(R4096(server));
    e.voiceAddr = e.serverAddr + e.serverLen;
    e.voiceLen = static_cast<uint32_t>(R4096(voice));
    e.radarAddr = e.voiceAddr + e.voiceLen;
    e.radarLen = static_cast<uint32_t>(R4096(radar));
    e.toolAddr = e.radarAddr + e.radarLen;
    e.toolLen = static_cast<uint32_t>(R4096(tool));
    e.oledAddr = e.toolAddr + e.toolLen;
    e.oledLen = static_cast<uint32_t>(R4096(oled));
    e.trackAddr = e.oledAddr + e.oledLen;
    e.trackLen = track;
    e.gpsAddr = e.trackAddr + e.trackLen;
    e.gpsLen = static_cast<uint32_t>(R4096(gps));
    e.end = e.gpsAddr + e.gpsLen;
    return e;
}

void PutLayout(const Expected& e, MainSetting* m) {
    StoreLe32(m->regionBase, e.base);
    StoreLe32(m->leadingSize, 0);
    StoreLe32(m->serverAddr, e.serverAddr);
    StoreLe32(m->serverSize, e.serverLen);
    StoreLe32(m->voiceAddr, e.voiceAddr);
    StoreLe32(m->voiceSize, e.voiceLen);
    StoreLe32(m->radarMuteAddr, e.radarAddr);
    StoreLe32(m->radarMuteSize, e.radarLen);
    StoreLe32(m->updateToolAddr, e.toolAddr);
    StoreLe32(m->updateToolSize, e.toolLen);
    StoreLe32(m->oledAddr, e.oledAddr);
    StoreLe32(m->oledSize, e.oledLen);
    StoreLe32(m->trackAddr, e.trackAddr);
    StoreLe32(m->trackSize, e.trackLen);
    StoreLe32(m->gpsAddr, e.gpsAddr);
    StoreLe32(m->gpsSize, e.gpsLen);
    StoreLe32(m->gpsEnd, e.end);
}

struct LogLine {
    std::string function;
    std::string text;
    bool operator==(const LogLine&) const = default;
};

// Log sink that keeps the lines of four update functions and drops the rest, so an expected list
// holds just the steps. The context must point to a living vector of LogLine for as long as the
// sink is set.
int KeepUpdateLines(void* context, const char* file, int, const char* function, int, int,
                    const char* text) {
    static const char* const kFunctions[] = {"KV_Machine_checkParamAndMainSetting",
                                             "KV_Machine_write", "KV_Machine_writeProgram",
                                             "KV_Machine_writeBoot"};
    if (std::strcmp(file, "KV_Machine") != 0) {
        return 0;
    }
    for (const char* f : kFunctions) {
        if (std::strcmp(function, f) == 0) {
            static_cast<std::vector<LogLine>*>(context)->push_back({function, text});
        }
    }
    return 0;
}

struct BarCall {
    int32_t phase;
    uint32_t value;
};

// Progress callback that notes phase and value and drops the last argument. The tests treat phase
// 0 as the start of a bar, carrying its maximum, and phase 1 as a movement.
void RecordBar(void* user, MachineContext*, int32_t phase, uint32_t value, uint32_t) {
    static_cast<std::vector<BarCall>*>(user)->push_back({phase, value});
}

// Common ground of the tests that need a device. Preset and SmallDevice both end by reading its
// information and clearing the traffic, so the counted commands belong to the test's own calls.
// ReadInfo must run after flash changes made behind the context's back, or the check would work
// with old settings.
class FlashUpdate : public SimFixture {
protected:
    void TearDown() override {
        // A test's sink writes to a vector on its stack. If an ASSERT leaves the test before it
        // restores the sink itself, this line keeps later log lines from going to the dead vector,
        // so it comes before the base TearDown.
        LogSetSink(ConsoleLogSink, nullptr);
        SimFixture::TearDown();
    }
    void Preset(const char* name) {
        ASSERT_EQ(SimDevice_applyPreset(sim_, name), 1);
        ReadInfo();
    }
    void ReadInfo() {
        ASSERT_EQ(KV_Machine_readInfo(context_), 1);
        ClearTraffic();
    }
    // A device of `flashSize` bytes whose only content is a tagged MainSetting
    // at 0x1E000 for board "KQ77".
    void SmallDevice(uint32_t flashSize) {
        // StartDevice comes first because the settings page has to go into the new device's flash,
        // and the information is read last so that context_ knows that page and the flash size.
        StartDevice(SIM_DEFAULT_BOOT_VERSION, flashSize);
        PutMainSettingPage(sim_, MAIN_SETTING_ADDR_502, TaggedMainSetting("KQ77"));
        ReadInfo();
    }
    int Count(uint8_t code) {
        int n = 0;
        for (const CommandBlock& b : Commands()) {
            n += b.code == code;
        }
        return n;
    }
    // Covers both ways of changing flash, since a refused update that had already erased a sector
    // would show no write.
    void ExpectNothingWritten() {
        EXPECT_EQ(Count(CMD_WRITE), 0);
        EXPECT_EQ(Count(CMD_ERASE), 0);
    }
    Bytes Flash(uint32_t address, uint32_t length) { return GetFlash(sim_, address, length); }
};

// ---------------------------------------------------------------------------
// The whole update, at both settings homes.

struct FullCase {
    const char* name;
    const char* preset;
    int32_t layout502; // program option 3
    int32_t dataMode;  // program option 12
    int32_t hasExt;    // program option 8
    int32_t hasOled;   // program option 9
    uint32_t server;   // program option 0
    uint32_t track;    // program option 7
    int32_t resetSettings;
    int32_t writeClientId;
};

// The rows cover both target homes and a move from the upper to the lower one, with optional parts
// on and off. The first server size, 0x2800, is not a whole number of sectors and takes 0x3000.
const FullCase kFullCases[] = {
    {"upper home", "p502-l5", 1, 1, 1, 1, 0x2800, 0x2000, 1, 1},
    {"lower home", "p16-l3", 0, 0, 0, 0, 0, 0x1000, 0, 0},
    {"upper to lower home", "p502-l3", 0, 1, 0, 1, 0x1000, 0, 1, 1},
};

TEST_F(FlashUpdate, AFullUpdatePutsEveryPieceWhereTheNewMainSettingSaysItIs) {
    for (const FullCase& c : kFullCases) {
        SCOPED_TRACE(c.name);
        Preset(c.preset);
        // Copies, because the write ends by reading the information again and so replaces what
        // context_ holds; the old values are the base of the expected pages.
        const MainSetting before = context_->mainSetting;
        const ReservedPage reserved = context_->reservedPage;
        const uint32_t oldParamAddr = ParamPage_address(context_->layout502);
        const uint32_t oldClientAddr = ClientPage_address(context_->layout502);
        const Bytes oldParam = Flash(oldParamAddr, 4096);
        const Bytes oldClient = Flash(oldClientAddr, 4096);

        BaseSizes sizes;
        PackageRecipe recipe = BasePackage(sizes);
        uint32_t* o = Options(recipe);
        o[PROGRAM_OPTION_LAYOUT_502] = c.layout502;
        o[PROGRAM_OPTION_DATA_MODE_FLAG] = c.dataMode;
        o[PROGRAM_OPTION_HAS_EXT_SETTING] = c.hasExt;
        o[PROGRAM_OPTION_HAS_OLED] = c.hasOled;
        o[PROGRAM_OPTION_SERVER_SIZE] = c.server;
        o[PROGRAM_OPTION_TRACK_SIZE] = c.track;
        o[PROGRAM_OPTION_PROGRAM_VERSION] = 4321;
        PackagePtr package = Load(recipe);
        ASSERT_TRUE(package);

        WritePlan plan = FullPlan();
        plan.resetSettings = c.resetSettings;
        plan.writeClientId = c.writeClientId;
        // The check comes first: it fills in the plan's addresses and sizes, erases the other home
        // and writes the MainSetting. The write then relies on that plan and on the same package,
        // whose data the plan points to.
        ASSERT_EQ(KV_Machine_checkParamAndMainSetting(context_, &plan, package.get()), PLAN_OK);

        // The device's board differs from the only program's: it is used anyway.
        const Expected e = ExpectedLayout(c.layout502, c.server, static_cast<uint32_t>(sizes.voice),
                                          static_cast<uint32_t>(sizes.radarMute),
                                          static_cast<uint32_t>(sizes.updateTool),
                                          c.hasOled ? static_cast<uint32_t>(sizes.oled) : 0,
                                          c.track, static_cast<uint32_t>(sizes.gps));
        EXPECT_EQ(plan.layout502, c.layout502);
        EXPECT_EQ(plan.voiceAddr, e.voiceAddr);
        EXPECT_EQ(plan.radarMuteAddr, e.radarAddr);
        EXPECT_EQ(plan.updateToolAddr, e.toolAddr);
        EXPECT_EQ(plan.gpsAddr, e.gpsAddr);
        // The plan carries the section's real length of 900, not the sector-rounded size of the
        // MainSetting.
        EXPECT_EQ(plan.oledSize, c.hasOled ? sizes.oled : 0u);
        if (c.hasOled) {
            EXPECT_EQ(plan.oledAddr, e.oledAddr);
        }

        // The other home is erased before anything is written (at the lower
        // home the data region covers it afterwards).
        const uint32_t otherHome = c.layout502 ? 0x16000 : 0x1E000;
        // At the lower home, other data goes to 0x1E000 later: GPS in the second row, behind voice
        // at 0x19000, radar at 0x1B000, tool at 0x1C000 and track at 0x1D000, and OLED in the
        // third. So this has to be read before KV_Machine_write.
        EXPECT_EQ(Flash(otherHome, 4096), Erased(4096));

        ASSERT_EQ(KV_Machine_write(context_, &plan, package.get()), FLASH_WRITE_OK);

        // The settings pages at the program's home.
        MainSetting want = before;
        // The expected block starts as a copy of the old one, so fields not set below must come
        // through the update unchanged.
        StoreLe32(want.version, 0);
        std::memcpy(want.boardId, "Z85A", 4);
        StoreLe32(want.programVersion, 4321);
        want.unused12 = want.unused17 = want.unused20 = 0;
        StoreLe32(want.minToolVersion, 0);
        want.hasUpdateTool = 1;
        want.voiceAlt = want.gpsSetB = want.voiceSetB = want.gpsSetC = want.voiceSetC = 0;
        want.dataModeFlag = static_cast<uint8_t>(c.dataMode);
        StoreLe32(want.flashSize, SIM_DEFAULT_FLASH_SIZE);
        PutLayout(e, &want);
        StoreLe32(want.magic, PARAM_MAGIC);
        const uint32_t home = c.layout502 ? 0x1E000 : 0x16000;
        // Three pages lie side by side: MainSetting at 0, ExtSetting at 256 and the reserved page
        // at 512. Without an ExtSetting the middle page stays 0xFF.
        Bytes pages = Erased(768);
        Bytes block = BlockPage(&want, sizeof(want));
        std::copy(block.begin(), block.end(), pages.begin());
        if (c.hasExt) {
            ExtSetting empty;
            std::memset(&empty, 0, sizeof(empty));
            StoreLe32(empty.magic, PARAM_MAGIC);
            Bytes ext = BlockPage(&empty, sizeof(empty));
            std::copy(ext.begin(), ext.end(), pages.begin() + 256);
        }
        // The reserved page is carried over byte for byte from the device, also when the home
        // moves.
        std::memcpy(pages.data() + 512, reserved.bytes, 256);
        EXPECT_EQ(Flash(home, 768), pages);

        // Every section in plain form at its place, padded with 0xFF.
        const Bytes* voice = &recipe.sections[PACKAGE_SECTION_VOICE1];
        const Bytes* radar = &recipe.sections[PACKAGE_SECTION_RADAR_MUTE];
        const Bytes* tool = &recipe.sections[PACKAGE_SECTION_UPDATE_TOOL];
        const Bytes* oled = &recipe.sections[PACKAGE_SECTION_OLED];
        const Bytes* gps = &recipe.sections[PACKAGE_SECTION_GPS1];
        const struct {
            uint32_t address;
            const Bytes* plain;
        } placed[] = {{e.voiceAddr, voice},
                      {e.radarAddr, radar},
                      {e.toolAddr, tool},
                      {e.gpsAddr, gps},
                      {e.oledAddr, c.hasOled ? oled : nullptr}};
        for (const auto& p : placed) {
            if (p.plain != nullptr) {
                uint32_t n = R256(static_cast<uint32_t>(p.plain->size()));
                // The comparison runs to the end of the last page, so 5000 bytes of voice are
                // checked as 5120, the last 120 of them 0xFF.
                EXPECT_EQ(Flash(p.address, n), Padded(*p.plain, n)) << std::hex << p.address;
            }
        }
        // A length of zero means the program has no such area, and its address is that of the next
        // piece, where erased flash would be wrong to expect.
        if (e.serverLen != 0) {
            EXPECT_EQ(Flash(e.serverAddr, e.serverLen), Erased(e.serverLen));
        }
        if (e.trackLen != 0) {
            EXPECT_EQ(Flash(e.trackAddr, e.trackLen), Erased(e.trackLen));
        }

        // Descriptor, program and boot loader.
        const Bytes& program = recipe.program.entries[0].image;
        // The descriptor is twelve bytes, tag, image length and byte sum of the image, in a page
        // otherwise 0xFF.
        Bytes flag = Erased(256);
        StoreLe32(flag.data(), PARAM_MAGIC);
        StoreLe32(flag.data() + 4, static_cast<uint32_t>(program.size()));
        StoreLe32(flag.data() + 8, ByteSum(program.data(), static_cast<uint32_t>(program.size())));
        EXPECT_EQ(Flash(0x8000, 256), flag);
        EXPECT_EQ(Flash(0x9000, static_cast<uint32_t>(program.size())), program);
        const Bytes& boot = recipe.sections[PACKAGE_SECTION_BOOT];
        EXPECT_EQ(Flash(0, static_cast<uint32_t>(boot.size())), boot);

        // Settings reset and client page, each only when asked.
        const uint32_t paramAddr = c.layout502 ? 0x19000 : 0x11000;
        // At both homes the client page ends before the data region starts: 0x18000 plus 4096 is
        // 0x19000, the lower base.
        const uint32_t clientAddr = c.layout502 ? 0x1F000 : 0x18000;
        if (c.resetSettings) {
            EXPECT_EQ(Flash(paramAddr, 4096), Erased(4096));
        } else {
            EXPECT_EQ(Flash(oldParamAddr, 4096), oldParam);
        }
        if (c.writeClientId) {
            Bytes client = Erased(4096);
            // The label field is copied with its full 256 bytes, whatever follows the text in it,
            // and the rest of the sector is 0xFF.
            std::memcpy(client.data(), package->label, 256);
            EXPECT_EQ(Flash(clientAddr, 4096), client);
            EXPECT_EQ(std::memcmp(package->label, kLabel, sizeof(kLabel)), 0);
        } else {
            EXPECT_EQ(Flash(oldClientAddr, 4096), oldClient);
        }

        // The information read after the write shows the new data.
        EXPECT_EQ(context_->layout502, c.layout502);
        EXPECT_EQ(std::memcmp(&context_->mainSetting, &want, sizeof(want)), 0);
        EXPECT_EQ(DateNumber(context_->gpsStamp), DateNumber(Date(kGpsTime)));
        EXPECT_EQ(DateNumber(context_->voiceStamp), DateNumber(Date(kVoiceTime)));
        EXPECT_EQ(DateNumber(context_->radarMuteStamp), DateNumber(Date(kRadarTime)));
        if (c.hasOled) {
            EXPECT_EQ(DateNumber(context_->oledStamp), DateNumber(Date(kOledTime)));
        }
        const std::vector<CommandBlock> sent = Commands();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back().code, CMD_FINISH);
    }
}

TEST_F(FlashUpdate, EveryStepIsLoggedInOrderUnderItsFunction) {
    Preset("p502-l5");
    PackageRecipe recipe = BasePackage();
    uint32_t* o = Options(recipe);
    o[PROGRAM_OPTION_LAYOUT_502] = 1;
    o[PROGRAM_OPTION_SERVER_SIZE] = 0x1000;
    o[PROGRAM_OPTION_TRACK_SIZE] = 0x2000;
    o[PROGRAM_OPTION_HAS_OLED] = 1;
    PackagePtr package = Load(recipe);
    ASSERT_TRUE(package);
    std::vector<LogLine> lines;
    LogSetSink(KeepUpdateLines, &lines);
    WritePlan plan = FullPlan();
    plan.writeClientId = 1;
    ASSERT_EQ(KV_Machine_checkParamAndMainSetting(context_, &plan, package.get()), PLAN_OK);
    ASSERT_EQ(KV_Machine_write(context_, &plan, package.get()), FLASH_WRITE_OK);
    LogSetSink(ConsoleLogSink, nullptr);

    // Gives voice 0x22000, radar 0x24000, tool 0x25000, OLED 0x26000, track 0x27000 and GPS
    // 0x29000. The sizes repeat the BaseSizes defaults, so a change there must be made here too.
    const Expected e = ExpectedLayout(1, 0x1000, 5000, 3000, 1500, 900, 0x2000, 20000);
    auto hex = [](const char* format, uint32_t a, uint32_t b) {
        char text[128];
        std::snprintf(text, sizeof(text), format, a, b);
        return std::string(text);
    };
    const std::string check = "KV_Machine_checkParamAndMainSetting";
    const std::string write = "KV_Machine_write";
    const std::string program = "KV_Machine_writeProgram";
    // The order is part of what is tested: the check handles settings, server and track, then the
    // write goes from GPS to OLED, program, boot and the two closing pages. The sizes logged are
    // real section lengths, such as 0x4E20 for 20000 bytes of GPS, not rounded ones.
    const std::vector<LogLine> want = {
        {check, "502=1, bProgramChanged=1, bDataChanged=1"},
        {check, "write main setting[0x1E000]"},
        {check, hex("reset server data[0x%X][0x%X]", e.serverAddr, 0x1000)},
        {check, hex("reset track data[0x%X][0x%X]", e.trackAddr, 0x2000)},
        {write, hex("write gps data[0x%X][0x%X]", e.gpsAddr, 20000)},
        {write, hex("write voice data[0x%X][0x%X]", e.voiceAddr, 5000)},
        {write, hex("write radar mute data[0x%X][0x%X]", e.radarAddr, 3000)},
        {write, hex("write update tool data[0x%X][0x%X]", e.toolAddr, 1500)},
        {write, hex("write oled data data[0x%X][0x%X]", e.oledAddr, 900)},
        {program, "write app flag data[0x8000][0xC]"},
        {program, hex("write app data[0x%X][0x%X]", 0x9000, 10000)},
        {"KV_Machine_writeBoot", hex("write boot data[0x%X][0x%X]", 0, 3000)},
        {write, "reset setting data[0x19000][0x1000]"},
        {write, "write client id data[0x1F000][0x1000]"},
    };
    EXPECT_EQ(lines, want);
}

// Every erase and write of the check, and every step of the write, the
// closing pages, the information read and the finish included, ends the
// update when it fails: with the step's code, the step noted, and nothing
// sent after it.
TEST_F(FlashUpdate, EveryFailedStepEndsTheUpdateWithItsCode) {
    PackageRecipe recipe = BasePackage();
    Options(recipe)[PROGRAM_OPTION_LAYOUT_502] = 1;
    Options(recipe)[PROGRAM_OPTION_SERVER_SIZE] = 0x2000;
    Options(recipe)[PROGRAM_OPTION_TRACK_SIZE] = 0x1000;
    PackagePtr package = Load(recipe);
    ASSERT_TRUE(package);
    // The skip counts follow the order of commands. Erases: other home, server, track, settings
    // page, client page, so the last has four before it. Writes: MainSetting, GPS, voice, radar
    // mute, tool, descriptor, program and boot make eight before the client page. A new step or an
    // OLED section would shift them.
    const struct {
        uint8_t command;
        uint32_t skip; // commands of that kind let through first
        int32_t plan;
        int32_t write;
        const char* step;
    } cases[] = {
        {CMD_ERASE, 0, PLAN_ERASE_FAILED, 0, "erase the other main setting"},
        {CMD_WRITE, 0, PLAN_SETTINGS_FAILED, 0, "write the main setting"},
        {CMD_ERASE, 1, PLAN_ERASE_FAILED, 0, "erase the server area"},
        {CMD_ERASE, 2, PLAN_ERASE_FAILED, 0, "erase the track area"},
        {CMD_ERASE, 3, PLAN_OK, FLASH_WRITE_SETTINGS_RESET_FAILED, "erase the settings page"},
        {CMD_ERASE, 4, PLAN_OK, FLASH_WRITE_CLIENT_PAGE_FAILED, "erase the client page"},
        {CMD_WRITE, 8, PLAN_OK, FLASH_WRITE_CLIENT_PAGE_FAILED, "write the client page"},
        {CMD_BOOT_VERSION, 0, PLAN_OK, FLASH_WRITE_REREAD_FAILED, "query the boot version"},
        {CMD_FINISH, 0, PLAN_OK, FLASH_WRITE_FINISH_FAILED, "send the finish command"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        Preset("p502-l5");
        SimFault fault = {SIM_FAULT_STATUS, c.command, c.skip, 1, 7};
        // Armed after Preset, whose own information read would otherwise run into the boot version
        // fault.
        SimDevice_setFault(sim_, &fault);
        WritePlan plan = FullPlan();
        plan.writeClientId = 1;
        int32_t planned = KV_Machine_checkParamAndMainSetting(context_, &plan, package.get());
        ASSERT_EQ(planned, c.plan);
        int32_t result = planned;
        if (planned == PLAN_OK) {
            result = KV_Machine_write(context_, &plan, package.get());
            EXPECT_EQ(result, c.write);
        }
        // Several steps share a result code, so the noted step tells them apart, as with the three
        // rows that end in PLAN_ERASE_FAILED.
        EXPECT_STREQ(context_->failure.step, c.step);
        std::vector<CommandBlock> sent = Commands();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back().code, c.command); // nothing after the failed one
        EXPECT_STRNE(KV_Machine_planResultText(c.plan == PLAN_OK ? PLAN_ERASE_FAILED : c.plan), "");
        EXPECT_STRNE(KV_Machine_writeResultText(result == PLAN_OK ? -1 : result), "");
    }
}

TEST_F(FlashUpdate, ADeviceWhoseReadFailedIsNeverWritten) {
    Preset("p502-l5");
    PackagePtr package = Load(BasePackage());
    ASSERT_TRUE(package);
    const int32_t unread[] = {INFO_READ_NONE, INFO_READ_NO_ANSWER, INFO_READ_REFUSED,
                              INFO_READ_NOT_CONNECTED};
    for (int32_t state : unread) {
        SCOPED_TRACE(state);
        // Set by hand, as the state is what the check goes by; the rest of context_ still holds
        // good data from Preset, so the refusal can come from this field alone.
        context_->infoResult = state;
        WritePlan plan = FullPlan();
        EXPECT_EQ(KV_Machine_checkParamAndMainSetting(context_, &plan, package.get()),
                  PLAN_DEVICE_UNREAD);
        EXPECT_EQ(KV_Machine_checkDeviceRead(context_), PLAN_DEVICE_UNREAD);
    }
    EXPECT_EQ(SimDevice_reportCount(sim_), 0u);
}

// A track area of no whole sectors is refused before anything is sent, and
// the update goes on (the device keeps what it had there).
TEST_F(FlashUpdate, AnAreaOfNoWholeSectorsIsSkippedWithoutTraffic) {
    Preset("p502-l5");
    PackageRecipe recipe = BasePackage();
    Options(recipe)[PROGRAM_OPTION_LAYOUT_502] = 1;
    Options(recipe)[PROGRAM_OPTION_TRACK_SIZE] = 0x1100;
    PackagePtr package = Load(recipe);
    ASSERT_TRUE(package);
    WritePlan plan = FullPlan();
    EXPECT_EQ(KV_Machine_checkParamAndMainSetting(context_, &plan, package.get()), PLAN_OK);
    EXPECT_EQ(Count(CMD_ERASE), 1); // the other home only
}

// ---------------------------------------------------------------------------
// Progress.

TEST_F(FlashUpdate, OneBarCoversSectionsProgramAndBootButNotTheExtraPages) {
    Preset("p502-l5");
    BaseSizes sizes;
    PackageRecipe recipe = BasePackage(sizes);
    Options(recipe)[PROGRAM_OPTION_LAYOUT_502] = 1;
    Options(recipe)[PROGRAM_OPTION_HAS_OLED] = 1;
    PackagePtr package = Load(recipe);
    ASSERT_TRUE(package);
    std::vector<BarCall> bar;
    context_->progressCallback = RecordBar;
    context_->progressUser = &bar;
    WritePlan plan = FullPlan();
    plan.writeClientId = 1;
    ASSERT_EQ(KV_Machine_checkParamAndMainSetting(context_, &plan, package.get()), PLAN_OK);
    EXPECT_TRUE(bar.empty()); // the check moves no bar
    ASSERT_EQ(KV_Machine_write(context_, &plan, package.get()), FLASH_WRITE_OK);

    // Counted: boot, program and the five sections in whole pages; not the
    // 256-byte descriptor page nor the client page.
    const uint32_t total =
        R256(3000) + R256(10000) + R256(5000) + R256(3000) + R256(1500) + R256(20000) + R256(900);
    // In pages this is 3072 + 10240 + 5120 + 3072 + 1536 + 20224 + 1024 = 44288 bytes.
    EXPECT_EQ(context_->progressTotal, total);
    ASSERT_GE(bar.size(), 3u);
    EXPECT_EQ(bar.front().phase, 0);
    EXPECT_EQ(bar.front().value, 10000u);
    // The first value comes with the 65th 64-byte data report.
    EXPECT_EQ(bar[1].phase, 1);
    // 65 times 64 is 4160 bytes; 4160 * 10000 / 44288 gives 939 in whole numbers.
    EXPECT_EQ(bar[1].value, 4160u * 10000 / total);
    EXPECT_EQ(bar.back().phase, 1);
    EXPECT_EQ(bar.back().value, 10000u);
    // Movements may repeat a value but not go back, also where one region ends and the next
    // begins, which shows that a single bar spans them.
    for (size_t i = 2; i < bar.size(); ++i) {
        EXPECT_EQ(bar[i].phase, 1);
        EXPECT_GE(bar[i].value, bar[i - 1].value);
        EXPECT_LE(bar[i].value, 10000u);
    }
    // Limits the calls to about one for 4096 bytes: with 44288 bytes the bound is 2 + 10 = 12.
    EXPECT_LE(bar.size(), 2u + (total + 512) / 4096);
    // The information read at the end switched progress off.
    EXPECT_EQ(context_->progressMode, PROGRESS_MODE_NONE);
}

// ---------------------------------------------------------------------------
// Program entries.

TEST(ProgramLookup, OneEntryServesAnyBoardOtherwiseTheBoardOrItsAlias) {
    // A lone entry is taken for a foreign board, and of two equal ones the first wins. Y67W serves
    // a wanted Y67Q but not the other way round, and the search goes by position: with Y67W first,
    // an exact Y67Q behind it is not reached.
    const struct {
        std::vector<const char*> boards;
        const char* wanted;
        int expected; // index, -1 none
    } cases[] = {
        {{}, "AAAA", -1},
        {{"AAAA"}, "RQN7", 0},
        {{"AAAA", "BBBB"}, "BBBB", 1},
        {{"AAAA", "BBBB"}, "CCCC", -1},
        {{"AAAA", "AAAA"}, "AAAA", 0},
        {{"AAAA", "Y67W"}, "Y67Q", 1},
        {{"Y67W", "Y67Q"}, "Y67Q", 0},
        {{"AAAA", "Y67Q"}, "Y67W", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wanted);
        std::vector<ProgramEntry> entries(c.boards.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            std::memset(&entries[i], 0, sizeof(entries[i]));
            entries[i].boardId = BoardIdFromText(c.boards[i]);
        }
        UpdatePackage package;
        std::memset(&package, 0, sizeof(package));
        package.program.entryCount = static_cast<uint32_t>(entries.size());
        package.program.entries = entries.empty() ? nullptr : entries.data();
        const ProgramEntry* found =
            KV_Machine_findProgramEntry(&package, BoardIdFromText(c.wanted));
        if (c.expected < 0) {
            EXPECT_EQ(found, nullptr);
        } else {
            EXPECT_EQ(found, &entries[static_cast<size_t>(c.expected)]);
        }
    }
    EXPECT_EQ(KV_Machine_findProgramEntry(nullptr, 0), nullptr);
}

TEST(ProgramLookup, FixedLayoutByOptionOrBoard) {
    // Some boards are fixed by name, others by option 6, where a value of 2 gives the result 1.
    // RQN6 shows that a name is matched in full and not by its first three letters.
    const struct {
        const char* board;
        uint32_t option6;
        int fixed;
    } cases[] = {
        {"RQN7", 0, 1}, {"RQN5", 0, 1}, {"RQN3", 0, 1}, {"RQN8", 0, 1}, {"Y63F", 0, 1},
        {"LTV6", 0, 1}, {"RQN6", 0, 0}, {"Z85A", 0, 0}, {"Z85A", 2, 1},
    };
    for (const auto& c : cases) {
        ProgramEntry entry;
        std::memset(&entry, 0, sizeof(entry));
        entry.boardId = BoardIdFromText(c.board);
        entry.options[PROGRAM_OPTION_FIXED_LAYOUT] = c.option6;
        EXPECT_EQ(KV_Machine_isFixedLayoutProgram(&entry), c.fixed) << c.board;
    }
}

TEST_F(FlashUpdate, TwoProgramsWithoutTheBoardGiveNoProgramAndClearBootAndProgram) {
    Preset("p502-l5"); // board RQN7
    PackageRecipe recipe = BasePackage();
    // A second entry ends the rule that a lone program serves any board. The device is RQN7 and
    // the entries are Z85A and BBBB, so nothing matches.
    recipe.program.entries.push_back(Entry("BBBB"));
    PackagePtr package = Load(recipe);
    ASSERT_TRUE(package);
    WritePlan plan = FullPlan();
    EXPECT_EQ(KV_Machine_checkParamAndMainSetting(context_, &plan, package.get()), PLAN_NO_PROGRAM);
    // The check also changes the plan: when no program is found, boot and settings reset are
    // dropped with it, so what remains in the plan does not touch them.
    EXPECT_EQ(plan.writeBoot, 0);
    EXPECT_EQ(plan.writeProgram, 0);
    EXPECT_EQ(plan.resetSettings, 0);
    EXPECT_EQ(plan.programSize, 0u);
    ExpectNothingWritten();

    // Asked for by name, the second program is found.
    plan = FullPlan();
    // The override replaces the device's board in the search. The plan was made anew because the
    // failed check had cleared its flags.
    plan.boardOverride = BoardIdFromText("BBBB");
    // Index 1 is the BBBB entry. The option goes into the recipe, so the package has to be loaded
    // again to carry it.
    Options(recipe, 1)[PROGRAM_OPTION_LAYOUT_502] = 1;
    package = Load(recipe);
    ASSERT_EQ(KV_Machine_checkParamAndMainSetting(context_, &plan, package.get()), PLAN_OK);
    // Same address, not equal content: the plan points into the package, which must therefore stay
    // alive until the write is done.
    EXPECT_EQ(plan.programData, package->program.entries[1].image);
    ASSERT_EQ(KV_Machine_write(context_, &plan, package.get()), FLASH_WRITE_OK);
    const Bytes& image = recipe.program.entries[1].image;
    EXPECT_EQ(Flash(0x9000, static_cast<uint32_t>(image.size())), image);
    EXPECT_EQ(std::memcmp(context_->mainSetting.boardId, "BBBB", 4), 0);
}

// ---------------------------------------------------------------------------
// What the check refuses before anything is written.

struct RefusalCase {
    // Both hooks run on a complete package and a full plan, so a row spells out just its
    // difference from them. An empty lambda leaves that side alone.
    const char* name;
    std::function<void(PackageRecipe*)> package;
    std::function<void(WritePlan*)> plan;
    int32_t expected;
};

TEST_F(FlashUpdate, MissingPiecesAreRefusedBeforeAnythingIsWritten) {
    const RefusalCase cases[] = {
        {"no boot section", [](PackageRecipe* s) { s->sections[PACKAGE_SECTION_BOOT].clear(); },
         [](WritePlan*) {}, PLAN_NO_BOOT},
        {"boot not asked for", [](PackageRecipe*) {}, [](WritePlan* p) { p->writeBoot = 0; },
         PLAN_NO_BOOT},
        {"program not asked for", [](PackageRecipe*) {}, [](WritePlan* p) { p->writeProgram = 0; },
         PLAN_NO_PROGRAM},
        {"program without image", [](PackageRecipe* s) { s->program.entries[0].image.clear(); },
         [](WritePlan*) {}, PLAN_NO_PROGRAM},
        {"voice set B missing",
         [](PackageRecipe* s) { Options(*s)[PROGRAM_OPTION_VOICE_SET_B] = 1; }, [](WritePlan*) {},
         PLAN_NO_VOICE},
        {"gps set B missing", [](PackageRecipe* s) { Options(*s)[PROGRAM_OPTION_GPS_SET_B] = 1; },
         [](WritePlan*) {}, PLAN_NO_GPS},
        {"province mode without set B or C: the fixed province block is empty",
         [](PackageRecipe* s) {
             // Province mode with neither set takes voice 3 or 4, so both are filled here;
             // otherwise the missing voice would be reported before the GPS is looked at.
             s->sections[PACKAGE_SECTION_VOICE3] = Random(100, 9);
             s->sections[PACKAGE_SECTION_VOICE4] = Random(100, 9);
         },
         [](WritePlan* p) { p->provinceMode = 1; }, PLAN_NO_GPS},
        {"oled required and missing",
         [](PackageRecipe* s) {
             // The option and the missing section are needed together: a program without the
             // option gets no OLED data, whether the package has them or not.
             Options(*s)[PROGRAM_OPTION_HAS_OLED] = 1;
             s->sections[PACKAGE_SECTION_OLED].clear();
         },
         [](WritePlan*) {}, PLAN_NO_OLED},
    };
    Preset("p502-l5");
    const Bytes settings = Flash(0x1E000, 4096);
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        ClearTraffic();
        PackageRecipe recipe = BasePackage();
        c.package(&recipe);
        PackagePtr package = Load(recipe);
        ASSERT_TRUE(package);
        WritePlan plan = FullPlan();
        c.plan(&plan);
        EXPECT_EQ(KV_Machine_checkParamAndMainSetting(context_, &plan, package.get()), c.expected);
        EXPECT_EQ(plan.voiceAddr | plan.gpsAddr | plan.radarMuteAddr | plan.updateToolAddr |
                      plan.oledAddr,
                  0u);
        ExpectNothingWritten();
    }
    EXPECT_EQ(Flash(0x1E000, 4096), settings);
}

TEST_F(FlashUpdate, AFailedMainSettingWriteGivesFive) {
    Preset("p502-l5");
    PackageRecipe recipe = BasePackage();
    Options(recipe)[PROGRAM_OPTION_LAYOUT_502] = 1;
    PackagePtr package = Load(recipe);
    ASSERT_TRUE(package);
    Fault(SIM_FAULT_STATUS, CMD_WRITE, 5);
    WritePlan plan = FullPlan();
    EXPECT_EQ(KV_Machine_checkParamAndMainSetting(context_, &plan, package.get()),
              PLAN_SETTINGS_FAILED);
    EXPECT_EQ(Count(CMD_WRITE), 1);
    EXPECT_EQ(KV_Machine_write(nullptr, &plan, package.get()), FLASH_WRITE_BAD_ARGUMENT);
    EXPECT_EQ(KV_Machine_checkParamAndMainSetting(context_, nullptr, package.get()),
              PLAN_NO_PROGRAM);
}

// ---------------------------------------------------------------------------
// Fixed-layout programs.

TEST_F(FlashUpdate, FixedLayoutProgramsUseTheFixedPlacesAndNoMainSetting) {
    // RQN5 is fixed by its board name with the option at zero, Z85A by the option alone, and both
    // must end in the same places.
    const struct {
        const char* board;
        uint32_t option6;
    } cases[] = {{"RQN5", 0}, {"Z85A", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.board);
        Preset("p502-l4"); // board RQN5
        PackageRecipe recipe = BasePackage();
        recipe.program.entries[0].boardId = BoardIdFromText(c.board);
        Options(recipe)[PROGRAM_OPTION_FIXED_LAYOUT] = c.option6;
        Options(recipe)[PROGRAM_OPTION_HAS_OLED] = 1;
        PackagePtr package = Load(recipe);
        ASSERT_TRUE(package);
        WritePlan plan = FullPlan();
        ASSERT_EQ(KV_Machine_checkParamAndMainSetting(context_, &plan, package.get()), PLAN_OK);
        EXPECT_EQ(plan.voiceAddr, 0xDE000u);
        EXPECT_EQ(plan.radarMuteAddr, 0x16000u);
        EXPECT_EQ(plan.gpsAddr, 0x2DE000u);
        EXPECT_EQ(plan.updateToolSize, 0u);
        EXPECT_EQ(plan.oledSize, 0u);
        // Both homes erased, no MainSetting written.
        EXPECT_EQ(Flash(0x16000, 4096), Erased(4096));
        EXPECT_EQ(Flash(0x1E000, 4096), Erased(4096));
        EXPECT_EQ(Count(CMD_WRITE), 0);

        // Drops the traffic of the check, so the count of six below belongs to the write.
        ClearTraffic();
        ASSERT_EQ(KV_Machine_write(context_, &plan, package.get()), FLASH_WRITE_OK);
        const struct {
            uint32_t address;
            int index;
        } placed[] = {{0x16000, PACKAGE_SECTION_RADAR_MUTE},
                      {0xDE000, PACKAGE_SECTION_VOICE1},
                      {0x2DE000, PACKAGE_SECTION_GPS1}};
        for (const auto& p : placed) {
            const Bytes& plain = recipe.sections[p.index];
            EXPECT_EQ(Flash(p.address, static_cast<uint32_t>(plain.size())), plain);
        }
        // GPS, voice, radar mute, descriptor, program, boot: no update tool, no OLED.
        EXPECT_EQ(Count(CMD_WRITE), 6);
        // No MainSetting is left on the device, so the information read at the end falls back to
        // defaults, and the GPS date is still found at the fixed place.
        EXPECT_EQ(context_->settingsDefaulted, 1);
        EXPECT_EQ(DateNumber(context_->gpsStamp), DateNumber(Date(kGpsTime)));
    }
}

TEST_F(FlashUpdate, AFixedLayoutSectionLongerThanItsAreaDoesNotFit) {
    Preset("p502-l4");
    PackageRecipe recipe = BasePackage();
    recipe.program.entries[0].boardId = BoardIdFromText("RQN5");
    PackagePtr package = Load(recipe);
    ASSERT_TRUE(package);
    // The size the section claims; its bytes are never read.
    package->voice1.size = 0x200000 + 1;
    WritePlan plan = FullPlan();
    EXPECT_EQ(KV_Machine_checkParamAndMainSetting(context_, &plan, package.get()), PLAN_NO_ROOM);
    // The voice area ends where the GPS area begins, at 0xDE000 + 0x200000 = 0x2DE000. One byte
    // more gives 0x2DE001, reported without rounding to a sector.
    EXPECT_EQ(plan.requiredEnd, 0xDE000u + 0x200001u);
    EXPECT_EQ(plan.gpsRoom, SIM_DEFAULT_FLASH_SIZE - 0x2DE000u);
    ExpectNothingWritten();
}

// ---------------------------------------------------------------------------
// Layout and fit.

TEST_F(FlashUpdate, AVoiceJustAboveOneSectorTakesTwoAndGpsFollows) {
    Preset("p502-l5");
    PackageRecipe recipe = LeanPackage();
    recipe.sections[PACKAGE_SECTION_VOICE1] = Section(PACKAGE_SECTION_VOICE1, 4097, 3, kVoiceTime);
    recipe.sections[PACKAGE_SECTION_GPS1] = Section(PACKAGE_SECTION_GPS1, 10000, 8, kGpsTime);
    PackagePtr package = Load(recipe);
    ASSERT_TRUE(package);
    WritePlan plan = FullPlan();
    ASSERT_EQ(KV_Machine_checkParamAndMainSetting(context_, &plan, package.get()), PLAN_OK);
    EXPECT_EQ(plan.voiceAddr, 0x21000u);
    EXPECT_EQ(plan.gpsAddr, 0x23000u);
    MainSetting m = Block(Flash(0x1E000, 256));
    // Empty pieces keep an address: radar mute, tool, OLED and track all show 0x23000 with size 0,
    // the place where GPS follows. GPS takes 10000 bytes rounded to 0x3000 and ends at 0x26000.
    const struct {
        const uint8_t* field;
        uint32_t value;
    } fields[] = {
        {m.regionBase, 0x21000}, {m.serverAddr, 0x21000},
        {m.serverSize, 0},       {m.voiceAddr, 0x21000},
        {m.voiceSize, 0x2000},   {m.radarMuteAddr, 0x23000},
        {m.radarMuteSize, 0},    {m.updateToolAddr, 0x23000},
        {m.updateToolSize, 0},   {m.oledAddr, 0x23000},
        {m.oledSize, 0},         {m.trackAddr, 0x23000},
        {m.trackSize, 0},        {m.gpsAddr, 0x23000},
        {m.gpsSize, 0x3000},     {m.gpsEnd, 0x26000},
    };
    for (const auto& f : fields) {
        EXPECT_EQ(LoadLe32(f.field), f.value);
    }
    ASSERT_EQ(KV_Machine_write(context_, &plan, package.get()), FLASH_WRITE_OK);
    const Bytes& voice = recipe.sections[PACKAGE_SECTION_VOICE1];
    // Length 4097 reaches the one byte in the second sector, which a write cut at the sector would
    // miss.
    EXPECT_EQ(Flash(0x21000, 4097), voice);
    EXPECT_EQ(Flash(0x23000, 10000), recipe.sections[PACKAGE_SECTION_GPS1]);
}

struct FitCase {
    const char* name;
    uint32_t gpsSize;     // size the GPS section claims
    uint32_t serverSize;  // program option 0
    uint32_t trackSize;   // program option 7
    uint32_t leadingSize; // plan
    int32_t expected;
    uint32_t requiredEnd; // on PLAN_NO_ROOM
    uint32_t gpsRoom;     // on PLAN_NO_ROOM
};

// A 256 KiB device at the upper home: voice 0x1000 from 0x21000, GPS from
// 0x22000, so the GPS can take 0x1E000 bytes.
TEST_F(FlashUpdate, DataEndingAtTheFlashSizeFitAndOneSectorMoreDoesNot) {
    const uint32_t kFlash = 0x40000;
    // 0x1D001 rounds up to 0x1E000 and still fits; 0x1E001 rounds to 0x1F000 and ends at 0x41000.
    // Ends beyond 32 bits are reported as 0xFFFFFFFF. In the last row 32-bit sums would mislead:
    // 0x21000 + 0xFFFDE000 + 0x1000 for voice wraps to 0, and GPS would seem to end at 0x1000. The
    // room is 0 when the pieces before the GPS already pass the flash size.
    const FitCase cases[] = {
        {"ends at the flash size", 0x1E000, 0, 0, 0, PLAN_OK, 0, 0},
        {"rounds up to the flash size", 0x1D001, 0, 0, 0, PLAN_OK, 0, 0},
        {"one byte more", 0x1E001, 0, 0, 0, PLAN_NO_ROOM, 0x41000, 0x1E000},
        {"huge gps", 0xFFFFFF00u, 0, 0, 0, PLAN_NO_ROOM, 0xFFFFFFFFu, 0x1E000},
        {"huge server area", 0x1000, 0xFFFFF001u, 0, 0, PLAN_NO_ROOM, 0xFFFFFFFFu, 0},
        {"huge track area", 0x1000, 0, 0xFFFFFFFFu, 0, PLAN_NO_ROOM, 0xFFFFFFFFu, 0},
        {"huge leading area", 0x1000, 0, 0, 0xFFFFFFFFu, PLAN_NO_ROOM, 0xFFFFFFFFu, 0},
        {"server area wraps to a small end", 0x1000, 0xFFFDE000u, 0, 0, PLAN_NO_ROOM, 0xFFFFFFFFu,
         0},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        SmallDevice(kFlash);
        const Bytes settings = Flash(0x1E000, 4096);
        PackageRecipe recipe = LeanPackage();
        Options(recipe)[PROGRAM_OPTION_SERVER_SIZE] = c.serverSize;
        Options(recipe)[PROGRAM_OPTION_TRACK_SIZE] = c.trackSize;
        recipe.sections[PACKAGE_SECTION_VOICE1] = Random(1000, 3);
        // Sizes above 1 MiB are not built; the section gets 1000 real bytes and the size field
        // alone is raised afterwards.
        const bool claimed = c.gpsSize > 0x100000;
        recipe.sections[PACKAGE_SECTION_GPS1] =
            Section(PACKAGE_SECTION_GPS1, claimed ? 1000 : c.gpsSize, 8, kGpsTime);
        PackagePtr package = Load(recipe);
        ASSERT_TRUE(package);
        if (claimed) {
            package->gps1.size = c.gpsSize; // never read: the check refuses it
        }
        WritePlan plan = FullPlan();
        plan.leadingSize = c.leadingSize;
        ASSERT_EQ(KV_Machine_checkParamAndMainSetting(context_, &plan, package.get()), c.expected);
        if (c.expected == PLAN_NO_ROOM) {
            EXPECT_EQ(plan.requiredEnd, c.requiredEnd);
            EXPECT_EQ(plan.gpsRoom, c.gpsRoom);
            ExpectNothingWritten();
            EXPECT_EQ(Flash(0x1E000, 4096), settings);
            continue;
        }
        EXPECT_EQ(plan.gpsAddr, 0x22000u);
        EXPECT_EQ(LoadLe32(Block(Flash(0x1E000, 256)).gpsEnd), kFlash);
        ASSERT_EQ(KV_Machine_write(context_, &plan, package.get()), FLASH_WRITE_OK);
        const Bytes& gps = recipe.sections[PACKAGE_SECTION_GPS1];
        EXPECT_EQ(Flash(0x22000, static_cast<uint32_t>(gps.size())), gps);
    }
}

// ---------------------------------------------------------------------------
// Choosing voice and GPS sections.

TEST_F(FlashUpdate, TheProgramOptionsChooseTheVoiceAndGpsSections) {
    Preset("p502-l5");
    PackageRecipe recipe = BasePackage();
    const int voices[] = {PACKAGE_SECTION_VOICE1, PACKAGE_SECTION_VOICE2, PACKAGE_SECTION_VOICE3,
                          PACKAGE_SECTION_VOICE4, PACKAGE_SECTION_VOICE5, PACKAGE_SECTION_VOICE6,
                          PACKAGE_SECTION_VOICE7, PACKAGE_SECTION_VOICE8};
    for (uint32_t i = 0; i < 8; ++i) {
        // Lengths of 300 to 370 bytes and separate seeds keep the eight voices apart, and none is
        // empty, so no row is refused for lack of voice data.
        recipe.sections[voices[i]] = Random(300 + 10 * i, 20 + i);
    }
    recipe.sections[PACKAGE_SECTION_GPS2] = Section(PACKAGE_SECTION_GPS2, 700, 31, kGpsTime);
    recipe.sections[PACKAGE_SECTION_GPS3] = Section(PACKAGE_SECTION_GPS3, 800, 32, kGpsTime);
    recipe.provinceData.present = true;
    recipe.provinceData.recordSize = 16;
    recipe.provinceData.recordForm = PROVINCE_RECORDS_PLAIN;
    recipe.provinceData.entries.push_back({kProvinceTable[0], Random(64, 33)});
    PackagePtr package = Load(recipe);
    ASSERT_TRUE(package);
    // Sets the first flag and zeroes the rest, which picks the one province entry added above.
    int32_t flags[PROVINCE_COUNT] = {1};
    ASSERT_EQ(MergeProvinceData(package.get(), flags), 1);
    const UpdatePackage* p = package.get();
    const uint8_t* block = p->provinceData.block;

    // For voice, set C goes before set B, and B before neither. Without a set, province mode takes
    // voice 3 or 4 and the normal mode 1 or 2, the alternate flag picking the higher number. For
    // GPS, set C in province mode gives the merged block, even with set B on; province mode with
    // neither set gives nothing.
    const struct {
        uint32_t voiceSetC, voiceSetB, voiceAlt, gpsSetC, gpsSetB;
        int32_t provinceMode;
        const uint8_t* voice;
        const uint8_t* gps; // null: no GPS section, result 3
    } cases[] = {
        {1, 1, 1, 0, 0, 1, p->voice7.data, nullptr},
        {1, 0, 0, 0, 0, 0, p->voice8.data, p->gps1.data},
        {0, 1, 1, 0, 1, 1, p->voice6.data, p->gps2.data},
        {0, 1, 0, 0, 1, 0, p->voice5.data, p->gps2.data},
        {0, 0, 1, 1, 1, 1, p->voice4.data, block},
        {0, 0, 0, 1, 0, 1, p->voice3.data, block},
        {0, 0, 1, 1, 0, 0, p->voice2.data, p->gps3.data},
        {0, 0, 0, 0, 0, 0, p->voice1.data, p->gps1.data},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(row++);
        // The loaded package is changed directly, so it need not be loaded again and the section
        // pointers in the table stay good.
        uint32_t* o = package->program.entries[0].options;
        o[PROGRAM_OPTION_LAYOUT_502] = 1;
        o[PROGRAM_OPTION_VOICE_SET_C] = c.voiceSetC;
        o[PROGRAM_OPTION_VOICE_SET_B] = c.voiceSetB;
        o[PROGRAM_OPTION_VOICE_ALT] = c.voiceAlt;
        o[PROGRAM_OPTION_GPS_SET_C] = c.gpsSetC;
        o[PROGRAM_OPTION_GPS_SET_B] = c.gpsSetB;
        WritePlan plan = FullPlan();
        plan.provinceMode = c.provinceMode;
        int32_t rc = KV_Machine_checkParamAndMainSetting(context_, &plan, package.get());
        EXPECT_EQ(plan.voiceData, c.voice);
        if (c.gps == nullptr) {
            EXPECT_EQ(rc, PLAN_NO_GPS);
            continue;
        }
        EXPECT_EQ(rc, PLAN_OK);
        EXPECT_EQ(plan.gpsData, c.gps);
        if (c.gps == block) {
            EXPECT_EQ(plan.gpsSize, p->provinceData.blockSize);
            EXPECT_EQ(plan.gpsScrambled, 0);
        }
        // The MainSetting records the options as 0/1.
        MainSetting m = Block(Flash(0x1E000, 256));
        EXPECT_EQ(m.voiceSetC, c.voiceSetC);
        EXPECT_EQ(m.voiceAlt, c.voiceAlt);
        EXPECT_EQ(m.gpsSetC, c.gpsSetC);
    }
}

// The update workflow's path when the data do not fit: merge provinces and
// check again with the plan the first check left.
TEST_F(FlashUpdate, AfterNoRoomTheMergedProvinceBlockIsCheckedAgainAndWritten) {
    SmallDevice(0x40000);
    PackageRecipe recipe = LeanPackage();
    // Set C selects GPS 3 at first and, once province mode is on, the merged block; the voice goes
    // from 1 to 3 at the same time.
    Options(recipe)[PROGRAM_OPTION_GPS_SET_C] = 1;
    recipe.sections[PACKAGE_SECTION_VOICE1] = Random(1000, 3);
    recipe.sections[PACKAGE_SECTION_VOICE3] = Random(1200, 4);
    recipe.sections[PACKAGE_SECTION_GPS3] = Section(PACKAGE_SECTION_GPS3, 0x30000, 5, kGpsTime);
    recipe.provinceData.present = true;
    recipe.provinceData.stamp = kGpsTime;
    recipe.provinceData.recordSize = 16;
    recipe.provinceData.recordForm = PROVINCE_RECORDS_PLAIN;
    // 40 records of 16 bytes, and 30 in the next entry; the 70 together give the block size
    // checked below.
    recipe.provinceData.entries.push_back({kProvinceTable[0], Random(16 * 40, 6)});
    recipe.provinceData.entries.push_back({kProvinceTable[5], Random(16 * 30, 7)});
    PackagePtr package = Load(recipe);
    ASSERT_TRUE(package);

    WritePlan plan = FullPlan();
    // GPS from 0x22000 with 0x30000 bytes ends at 0x52000, beyond the 0x40000 of the device.
    ASSERT_EQ(KV_Machine_checkParamAndMainSetting(context_, &plan, package.get()), PLAN_NO_ROOM);
    EXPECT_EQ(plan.gpsRoom, 0x40000u - 0x22000u);
    EXPECT_EQ(plan.requiredEnd, 0x22000u + 0x30000u);
    ExpectNothingWritten();

    int32_t flags[PROVINCE_COUNT] = {};
    flags[0] = flags[5] = 1;
    ASSERT_EQ(MergeProvinceData(package.get(), flags), 1);
    plan.provinceMode = 1;
    ASSERT_EQ(KV_Machine_checkParamAndMainSetting(context_, &plan, package.get()), PLAN_OK);
    EXPECT_EQ(plan.voiceData, package->voice3.data);
    EXPECT_EQ(plan.gpsData, package->provinceData.block);
    // The numbers of the earlier refusal must be gone, or the plan would still look as if the data
    // did not fit.
    EXPECT_EQ(plan.requiredEnd, 0u);
    EXPECT_EQ(plan.gpsRoom, 0u);
    ASSERT_EQ(KV_Machine_write(context_, &plan, package.get()), FLASH_WRITE_OK);
    const uint32_t blockSize = package->provinceData.blockSize;
    // 16 bytes in front and 70 records of 16 make 1136 bytes, which fit in one sector.
    EXPECT_EQ(blockSize, 16u + 70u * 16u);
    const Bytes blockBytes(package->provinceData.block, package->provinceData.block + blockSize);
    EXPECT_EQ(Flash(plan.gpsAddr, blockSize), blockBytes);
    EXPECT_EQ(Flash(0x21000, 1200), recipe.sections[PACKAGE_SECTION_VOICE3]);
}

// ---------------------------------------------------------------------------
// Failures while writing.

TEST_F(FlashUpdate, EachFailingWriteEndsTheUpdateWithItsCode) {
    // Index n is the write that fails after n good ones. OLED comes fifth and shares the tool's
    // code; descriptor and image share the program's.
    const int32_t codes[] = {FLASH_WRITE_GPS_FAILED,        FLASH_WRITE_VOICE_FAILED,
                             FLASH_WRITE_RADAR_MUTE_FAILED, FLASH_WRITE_TOOL_FAILED,
                             FLASH_WRITE_TOOL_FAILED,       FLASH_WRITE_PROGRAM_FAILED,
                             FLASH_WRITE_PROGRAM_FAILED,    FLASH_WRITE_BOOT_FAILED};
    PackageRecipe recipe = BasePackage();
    Options(recipe)[PROGRAM_OPTION_LAYOUT_502] = 1;
    Options(recipe)[PROGRAM_OPTION_HAS_OLED] = 1;
    PackagePtr package = Load(recipe);
    ASSERT_TRUE(package);
    for (uint32_t n = 0; n < 8; ++n) {
        SCOPED_TRACE(n);
        Preset("p502-l5");
        WritePlan plan = FullPlan();
        ASSERT_EQ(KV_Machine_checkParamAndMainSetting(context_, &plan, package.get()), PLAN_OK);
        // Removes the erase and the MainSetting write of the check, so the counts below start with
        // the write of the GPS data.
        ClearTraffic();
        // Has to follow the check, or its MainSetting write would use up one of the n skipped
        // commands.
        SimFault fault = {SIM_FAULT_STATUS, CMD_WRITE, n, 1, 5};
        SimDevice_setFault(sim_, &fault);
        EXPECT_EQ(KV_Machine_write(context_, &plan, package.get()), codes[n]);
        // The n good writes and the failed one: there is no retry and no further section.
        EXPECT_EQ(Count(CMD_WRITE), static_cast<int>(n + 1));
        EXPECT_EQ(Count(CMD_ERASE), 0);
        EXPECT_EQ(Count(CMD_FINISH), 0);
        // The mode is switched off by the information read at the end, which a failed update does
        // not reach.
        EXPECT_EQ(context_->progressMode, PROGRESS_MODE_FULL);
    }
}

TEST_F(FlashUpdate, ALinkLostDuringTheVoiceLeavesTheGpsWritten) {
    Preset("p502-l5");
    PackageRecipe recipe = BasePackage();
    Options(recipe)[PROGRAM_OPTION_LAYOUT_502] = 1;
    PackagePtr package = Load(recipe);
    ASSERT_TRUE(package);
    WritePlan plan = FullPlan();
    ASSERT_EQ(KV_Machine_checkParamAndMainSetting(context_, &plan, package.get()), PLAN_OK);
    const Bytes voiceBefore = Flash(plan.voiceAddr, 5000);
    HidLink_setReadTimeoutMs(FaultTimeoutMs());
    // Lets one write command pass, the GPS, and closes the link at the next, the voice.
    SimFault fault = {SIM_FAULT_CLOSE_AFTER, CMD_WRITE, 1, 1, 10};
    SimDevice_setFault(sim_, &fault);
    EXPECT_EQ(KV_Machine_write(context_, &plan, package.get()), FLASH_WRITE_VOICE_FAILED);
    const Bytes& gps = recipe.sections[PACKAGE_SECTION_GPS1];
    EXPECT_EQ(Flash(plan.gpsAddr, static_cast<uint32_t>(gps.size())), gps);
    EXPECT_EQ(Flash(plan.voiceAddr, 5000), voiceBefore);
    // The MainSetting already describes the new layout.
    EXPECT_EQ(LoadLe32(Block(Flash(0x1E000, 256)).gpsAddr), plan.gpsAddr);
}

// ---------------------------------------------------------------------------
// The program on its own, and the boot loader.

TEST_F(FlashUpdate, AProgramOnItsOwnRestartsTheBarForEachRegion) {
    Preset("p16-l3");
    const Bytes settings = Flash(0x16000, 4096);
    PackageRecipe recipe;
    recipe.label = kLabel;
    recipe.program.present = true;
    // One entry serves the device whatever its board. 20001 bytes do not fill the last page, and
    // the descriptor must still give the exact length.
    recipe.program.entries.push_back(Entry("QQQQ", 40, 20001));
    PackagePtr package = Load(recipe);
    ASSERT_TRUE(package);
    std::vector<BarCall> bar;
    context_->progressCallback = RecordBar;
    context_->progressUser = &bar;
    ASSERT_EQ(KV_Machine_writeProgram(context_, package.get(), 1), 1);
    EXPECT_EQ(context_->progressMode, PROGRESS_MODE_PROGRAM);
    int begins = 0;
    for (const BarCall& b : bar) {
        begins += b.phase == 0;
    }
    EXPECT_EQ(begins, 2); // descriptor page, then image
    EXPECT_EQ(bar.back().phase, 1);
    EXPECT_EQ(bar.back().value, 10000u);

    const Bytes& image = recipe.program.entries[0].image;
    Bytes flag = Erased(256);
    StoreLe32(flag.data(), PARAM_MAGIC);
    StoreLe32(flag.data() + 4, 20001);
    StoreLe32(flag.data() + 8, ByteSum(image.data(), 20001));
    EXPECT_EQ(Flash(0x8000, 256), flag);
    EXPECT_EQ(Flash(0x9000, 20001), image);
    EXPECT_EQ(Flash(0x16000, 4096), settings);
    // Descriptor and image take one write command each, and no erase command is sent for them.
    EXPECT_EQ(Count(CMD_WRITE), 2);
    EXPECT_EQ(Count(CMD_ERASE), 0);
}

// The first finding of the device-side fuzz target
// (fuzz/corpus/fuzz_device/regression_program_beyond_claimed_flash.img): an
// erased device with a boot loader from 1011 on that claims 255 bytes of
// flash. Its pages read as erased; the program, which goes to 0x8000, is
// refused before anything is sent, and the step says why.
TEST_F(FlashUpdate, AProgramBeyondTheFlashTheDeviceClaimsIsNotSent) {
    const uint8_t image[] = {0x0F, 0x00, 0x00, 0xFC, 0xFF, 0x00, 0x00, 0x00};
    ASSERT_EQ(SimDevice_applyImage(sim_, image, sizeof image), 1);
    ReadInfo();
    EXPECT_EQ(context_->flashSize, 0xFFu);
    PackageRecipe recipe;
    recipe.label = kLabel;
    recipe.program.present = true;
    recipe.program.entries.push_back(Entry("ZZ01", 41, 700));
    PackagePtr package = Load(recipe);
    ASSERT_TRUE(package);
    EXPECT_EQ(KV_Machine_writeProgramOnly(context_, package.get(), 1, 0),
              FLASH_WRITE_PROGRAM_FAILED);
    char text[256];
    // The text has to name the reason, since the result code is the same as for a program write
    // that the device refused.
    KV_Machine_failureText(context_, text, sizeof text);
    EXPECT_NE(std::string(text).find("beyond the flash size the device reported"),
              std::string::npos)
        << text;
    // The descriptor page goes first, so the refusal names its address and the image at 0x9000 is
    // not tried.
    EXPECT_EQ(context_->failure.address, FLASH_APP_FLAG_ADDR);
    ExpectNothingWritten();
    // 0x2000 bytes from 0x8000 take in both the descriptor sector and the start of the program
    // area.
    EXPECT_EQ(Flash(0x8000, 0x2000), Erased(0x2000));
}

TEST_F(FlashUpdate, NoProgramForTheBoardOrNoBootWritesNothing) {
    Preset("p16-l3"); // board KQ21
    PackageRecipe recipe;
    recipe.label = kLabel;
    recipe.program.present = true;
    // Two entries are needed, as one alone would be taken for KQ21 too.
    recipe.program.entries.push_back(Entry("AAAA"));
    recipe.program.entries.push_back(Entry("BBBB"));
    PackagePtr package = Load(recipe);
    ASSERT_TRUE(package);
    EXPECT_EQ(KV_Machine_writeProgram(context_, package.get(), 1), 0);
    EXPECT_EQ(KV_Machine_writeBoot(package.get(), context_), 0); // the package has none
    // Holds for both calls together, because the traffic is not cleared between them.
    ExpectNothingWritten();
}

} // namespace
