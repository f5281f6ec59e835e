/*
 * Moves the device's own pages between the live context and a snapshot that can be kept, and
 * judges whether a device read later can be the one a snapshot came from. Copying goes both ways
 * without any device traffic. The comparison is exact, while the match after a failed update
 * allows for pages that the update had already changed.
 */
#include "common_z85/own_pages.h"

#include <cstring>

#include "common_z85/settings_blocks.h"
#include "core/le.h"

void OwnPages_fromContext(const MachineContext* context, OwnPages* out) {
    std::memset(out, 0, sizeof(*out));
    out->layout502 = context->layout502;
    out->settingsDefaulted = context->settingsDefaulted;
    out->flashSize = context->flashSize;
    out->paramVersion = context->paramVersion;
    out->mainSetting = context->mainSetting;
    out->extSetting = context->extSetting;
    out->reservedPage = context->reservedPage;
    out->paramPage = context->paramPage;
    out->clientPage = context->clientPage;
}

void OwnPages_toContext(const OwnPages* pages, MachineContext* context) {
    // The flash size is deliberately not among these: the context keeps the one its last read
    // found.
    context->layout502 = pages->layout502;
    context->settingsDefaulted = pages->settingsDefaulted;
    context->paramVersion = pages->paramVersion;
    context->mainSetting = pages->mainSetting;
    context->extSetting = pages->extSetting;
    context->reservedPage = pages->reservedPage;
    context->paramPage = pages->paramPage;
    context->clientPage = pages->clientPage;
}

// The numbers are compared one by one and the pages byte by byte, so a change in an uninterpreted
// area also counts as a difference.
int OwnPages_equal(const OwnPages* a, const OwnPages* b) {
    return a->layout502 == b->layout502 && a->settingsDefaulted == b->settingsDefaulted &&
                   a->flashSize == b->flashSize && a->paramVersion == b->paramVersion &&
                   std::memcmp(&a->mainSetting, &b->mainSetting, sizeof(a->mainSetting)) == 0 &&
                   std::memcmp(&a->extSetting, &b->extSetting, sizeof(a->extSetting)) == 0 &&
                   std::memcmp(&a->reservedPage, &b->reservedPage, sizeof(a->reservedPage)) == 0 &&
                   std::memcmp(&a->paramPage, &b->paramPage, sizeof(a->paramPage)) == 0 &&
                   std::memcmp(&a->clientPage, &b->clientPage, sizeof(a->clientPage)) == 0
               ? 1
               : 0;
}

uint32_t OwnPages_board(const OwnPages* pages) { return LoadLe32(pages->mainSetting.boardId); }

int OwnPages_explains(const OwnPages* kept, const uint32_t* planned, int32_t plannedCount,
                      const OwnPages* found) {
    if (kept->flashSize != found->flashSize) {
        return 0;
    }
    const uint32_t board = OwnPages_board(found);
    // A damaged device may name no board at all, so 0 is accepted here.
    int known = board == 0 || board == OwnPages_board(kept);
    for (int32_t i = 0; i < plannedCount && !known; ++i) {
        // With planned boards {0, B}, a device naming B is accepted and one naming C is not,
        // unless C is the kept board. The 0 entry matches nothing.
        known = planned[i] != 0 && planned[i] == board;
    }
    if (!known) {
        return 0;
    }
    // Without its tag the found block is no MainSetting and its bytes prove nothing, so flash size
    // and board alone decide.
    if (MainSetting_hasTag(&found->mainSetting)) {
        const MainSetting& a = kept->mainSetting;
        const MainSetting& b = found->mainSetting;
        if (std::memcmp(a.reserved26, b.reserved26, sizeof(a.reserved26)) != 0 ||
            std::memcmp(a.reserved131, b.reserved131, sizeof(a.reserved131)) != 0) {
            return 0;
        }
    }
    return 1;
}
