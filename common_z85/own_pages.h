// The device's own pages: what an update may overwrite of the device's own
// data, as an information read found it: the MainSetting (with the layout it
// was found in), the extension and reserved pages stored beside it, the user
// settings page and the client page. Kept before an update writes anything
// (session/device_pages_store.h), so that the next update of a device that a
// failed update damaged plans and writes from the device as it was, and leaves
// the flash as a clean update of that device would.
#pragma once

#include <cstdint>

#include "common_z85/machine_context.h"

struct OwnPages {
    int32_t layout502;         // the context's layout502 (MainSetting found at 0x1E000)
    int32_t settingsDefaulted; // 1: no MainSetting was found
    uint32_t flashSize;
    int32_t paramVersion;
    MainSetting mainSetting; // as the read left it (board from the ParamPage without one)
    ExtSetting extSetting;
    ReservedPage reservedPage;
    ParamPage paramPage;
    ClientPage clientPage;
};

// Takes the pages from the context's last information read.
void OwnPages_fromContext(const MachineContext* context, OwnPages* out);

// Puts the pages into the context in place of what the last read found, so
// that the next plan starts from them (nothing is sent).
void OwnPages_toContext(const OwnPages* pages, MachineContext* context);

// 1 when both hold the same pages, else 0.
int OwnPages_equal(const OwnPages* a, const OwnPages* b);

// The board the pages name (the MainSetting's, or the one the read took from
// the ParamPage), as a 32-bit word; 0 when none.
uint32_t OwnPages_board(const OwnPages* pages);

// Whether `found` can be the device whose pages were `kept` after updates
// that failed: the same flash size; a board, when the found pages name one,
// that is the kept one or one of the `plannedCount` boards at `planned` (of
// the programs those updates wrote; 0 entries are none); and, when a
// MainSetting was found, the same bytes in its two areas that every update
// copies from the device's own (offsets 26 to 58 and 131 to 226). 1 or 0.
int OwnPages_explains(const OwnPages* kept, const uint32_t* planned, int32_t plannedCount,
                      const OwnPages* found);
