// Writing the user settings back to the device: the ParamPage, the
// SettingsPages (MainSetting, ExtSetting, ReservedPage) and the whole
// write-back of the settings command. Flash writes are logged with their
// address and result, never with their content (the ExtSetting holds a
// password). Caller's thread; one device operation at a time per context.
#pragma once

#include <cstdint>

#include "common_z85/machine_context.h"

// Replaces the context's paramPage with `page` when one is given, stores the
// checksum of the context's paramVersion (layout 1's for 1 and below) and
// writes the 256 bytes at the ParamPage address of the context's layout502.
// 1 when written; 0 when the write fails, or for a paramVersion above 5
// (nothing written).
int KV_Machine_writeParam(const ParamPage* page, MachineContext* context);

// Writes the SettingsPages at 0x1E000 (layout502 = 1) or 0x16000: `block`
// (null: the context's mainSetting), `extension` only when given and tagged,
// and the context's reservedPage. A block without its tag is not written: it
// could never be read back and would only overwrite what the flash holds
// there. 1 when written, else 0.
int KV_Machine_writeMainSetting(const MainSetting* block, const ExtSetting* extension,
                                MachineContext* context, int32_t layout502);

// Results of KV_Machine_applySettings.
enum {
    SETTINGS_WRITE_OK = 0,
    SETTINGS_WRITE_NOT_CONNECTED = 1, // nothing written
    SETTINGS_WRITE_NO_LAYOUT = 2,     // paramVersion not 1..5; nothing written
    SETTINGS_WRITE_PARAM_FAILED = 3,  // the ParamPage write failed
    SETTINGS_WRITE_PAGES_FAILED = 4,  // the SettingsPages write failed (ParamPage written)
    SETTINGS_WRITE_REREAD_FAILED = 5, // both written; the information read after them failed
    SETTINGS_WRITE_FINISH_FAILED = 6, // both written and read; the finish command failed
    SETTINGS_WRITE_DEVICE_BUSY = 7,   // another program holds the device's lock; nothing sent
};

// The write-back of the settings command for an edited copy of the
// context's paramPage: KV_Machine_writeParam, then the SettingsPages with the
// context's own MainSetting, a copy of its ExtSetting and its layout502
// (skipped when the context holds no tagged MainSetting: there is none to
// keep), then the information read and the finish command. The first step
// that fails ends the write-back (nothing more is sent), its step noted on
// the context (device_failure.h).
int32_t KV_Machine_applySettings(MachineContext* context, const ParamPage* edited);

// KV_Machine_applySettings under the device's lock (device_lock.h):
// SETTINGS_WRITE_DEVICE_BUSY when another holder has it. A lock that cannot
// be had for another reason does not stop the write-back, which then finds
// out for itself whether the device is there.
int32_t KV_Machine_applySettingsLocked(MachineContext* context, const ParamPage* edited);
