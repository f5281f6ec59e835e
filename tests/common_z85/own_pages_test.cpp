// The device's own pages: taken from and put into a context, compared, and
// whether a device found can be the one whose pages were kept.
#include "common_z85/own_pages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "common_z85/program_lookup.h"
#include "core/le.h"

namespace {

// Pages of a device with a MainSetting of board "RQN7" and some bytes in the
// areas every update keeps.
OwnPages Kept() {
    OwnPages p;
    // Fields not set below hold zero, so the cases can tell a changed byte from one that was never
    // filled.
    std::memset(&p, 0, sizeof p);
    p.layout502 = 1;
    p.flashSize = 2 * 1024 * 1024;
    p.paramVersion = 5;
    StoreLe32(p.mainSetting.boardId, BoardId_fromText("RQN7"));
    StoreLe32(p.mainSetting.magic, PARAM_MAGIC);
    // This byte and the one in reserved131 stand for what an update carries over; the "other kept
    // bytes" cases alter these two areas.
    p.mainSetting.reserved26[3] = 0x5A;
    p.mainSetting.reserved131[90] = 0xA5;
    std::memset(p.reservedPage.bytes, 0x11, sizeof p.reservedPage.bytes);
    // 17 characters and the closing NUL make 18 bytes, the same count the context test compares.
    std::memcpy(p.clientPage.bytes, "Corvella/Tinhound", 18);
    return p;
}

TEST(OwnPages, WhichDeviceCanBeTheOneKept) {
    const uint32_t planned = BoardId_fromText("Z85A");
    struct Case {
        const char* name;
        std::function<void(OwnPages*)> found; // from the kept pages
        int explains;
    };
    const Case cases[] = {
        {"as kept", [](OwnPages*) {}, 1},
        {"its MainSetting broken, the board from its settings page",
         [](OwnPages* p) {
             // With the magic gone too, the zeroed reserved areas are not held against the device;
             // the board alone decides, and it matches the kept one.
             std::memset(&p->mainSetting, 0, sizeof p->mainSetting);
             StoreLe32(p->mainSetting.boardId, BoardId_fromText("RQN7"));
             p->layout502 = 0;
             p->settingsDefaulted = 1;
         },
         1},
        {"no MainSetting and no board",
         [](OwnPages* p) {
             // Here the board reads 0 as well, so nothing contradicts the kept pages and the
             // answer stays 1.
             std::memset(&p->mainSetting, 0, sizeof p->mainSetting);
             p->settingsDefaulted = 1;
         },
         1},
        {"the new MainSetting of the failed update",
         [planned](OwnPages* p) {
             // The magic and the reserved bytes stay as kept while the board becomes the planned
             // one. Erased reserved and client pages (all 0xFF) do not speak against the device.
             StoreLe32(p->mainSetting.boardId, planned);
             StoreLe32(p->mainSetting.programVersion, 426);
             std::memset(p->reservedPage.bytes, 0xFF, sizeof p->reservedPage.bytes);
             std::memset(p->clientPage.bytes, 0xFF, sizeof p->clientPage.bytes);
         },
         1},
        {"another board",
         [](OwnPages* p) { StoreLe32(p->mainSetting.boardId, BoardId_fromText("Y63F")); }, 0},
        {"another board in its settings page",
         [](OwnPages* p) {
             // Differs from the second case in the board: "Y63F" is neither the kept board nor a
             // planned one, so a missing MainSetting does not help.
             std::memset(&p->mainSetting, 0, sizeof p->mainSetting);
             StoreLe32(p->mainSetting.boardId, BoardId_fromText("Y63F"));
         },
         0},
        {"other kept bytes", [](OwnPages* p) { p->mainSetting.reserved26[3] = 0; }, 0},
        {"other kept bytes at the end", [](OwnPages* p) { p->mainSetting.reserved131[0] = 1; }, 0},
        {"another flash size", [](OwnPages* p) { p->flashSize *= 2; }, 0},
    };
    const OwnPages kept = Kept();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits a fresh copy, so no change carries over into the next.
        OwnPages found = kept;
        c.found(&found);
        const uint32_t plannedBoards[] = {0, planned};
        EXPECT_EQ(OwnPages_explains(&kept, plannedBoards, 2, &found), c.explains);
        // Equality is stricter than explaining: a device may be accepted as the kept one although
        // its pages differ. The match goes by the case's name, so renaming "as kept" breaks this
        // line.
        EXPECT_EQ(OwnPages_equal(&kept, &found), std::string(c.name) == "as kept" ? 1 : 0);
    }
}

TEST(OwnPages, ToAndFromTheContext) {
    MachineContext context;
    std::memset(static_cast<void*>(&context), 0, sizeof context);
    const OwnPages kept = Kept();
    OwnPages_toContext(&kept, &context);
    context.flashSize = kept.flashSize; // not the pages': the device's own answer
    EXPECT_EQ(context.layout502, 1);
    EXPECT_EQ(context.paramVersion, 5);
    EXPECT_EQ(std::memcmp(context.clientPage.bytes, "Corvella/Tinhound", 18), 0);
    // Left uninitialised, so the comparison below holds only if OwnPages_fromContext fills every
    // field that OwnPages_equal looks at.
    OwnPages back;
    OwnPages_fromContext(&context, &back);
    EXPECT_EQ(OwnPages_equal(&back, &kept), 1);
    EXPECT_EQ(OwnPages_board(&back), BoardId_fromText("RQN7"));
}

} // namespace
