/*
 * Puts the settings held in a machine context into the device's flash, then reads the device again
 * so that the context mirrors it. Each page writer handles one flash area; the write-back runs
 * them in order, notes a write that failed and ends with the finish command, and the locked form
 * wraps that sequence in the device's lock. The context is both source and target here, so its
 * pages change along the way.
 */
#include "common_z85/kv_settings_write.h"

#include "common_z85/device_failure.h"
#include "common_z85/device_lock.h"
#include "common_z85/kv_info.h"
#include "common_z85/kv_protocol.h"
#include "common_z85/kv_region.h"
#include "common_z85/param_page.h"
#include "common_z85/settings_blocks.h"
#include "core/log.h"

namespace {

const char kLogSource[] = "..\\common_z85\\KV_Machine";

} // namespace

int KV_Machine_writeParam(const ParamPage* page, MachineContext* context) {
    if (context == nullptr) {
        return 0;
    }
    // The copy happens before the seal and the write, so a failure of either leaves the context
    // changed; KV_Machine_applySettings puts the old page back in that case.
    if (page != nullptr) {
        context->paramPage = *page;
    }
    // The checksum goes into the page itself, so sealing has to follow the copy and precede the
    // write.
    if (!ParamPage_seal(&context->paramPage, context->paramVersion)) {
        LogWrite(kLogSource, __LINE__, __func__, "param page layout %d cannot be written",
                 context->paramVersion);
        return 0;
    }
    uint32_t address = ParamPage_address(context->layout502);
    int ok = KV_Machine_writeRegion(SETTINGS_PAGE_SIZE, context, address, context->paramPage.bytes,
                                    0, 0);
    LogWrite(kLogSource, __LINE__, __func__, "write param page (layout %d) at 0x%05X: %s",
             context->paramVersion, address, ok ? "ok" : "failed");
    return ok;
}

int KV_Machine_writeMainSetting(const MainSetting* block, const ExtSetting* extension,
                                MachineContext* context, int32_t layout502) {
    if (context == nullptr) {
        return 0;
    }
    if (block == nullptr) {
        block = &context->mainSetting;
    }
    uint32_t address = MainSetting_address(layout502);
    if (!MainSetting_hasTag(block)) {
        LogWrite(kLogSource, __LINE__, __func__,
                 "main setting without its tag not written at 0x%05X", address);
        return 0;
    }
    SettingsPages pages;
    // The reserved page goes out as the last information read left it: the device's own bytes, or
    // all 0xFF when no main setting was found.
    SettingsPages_build(&pages, block, extension, &context->reservedPage);
    int ok = KV_Machine_writeRegion(SETTINGS_PAGES_SIZE, context, address, pages.bytes, 0, 0);
    LogWrite(kLogSource, __LINE__, __func__, "write settings pages (%s extension) at 0x%05X: %s",
             ExtSetting_hasTag(extension) ? "with" : "no", address, ok ? "ok" : "failed");
    return ok;
}

int32_t KV_Machine_applySettings(MachineContext* context, const ParamPage* edited) {
    if (!KV_Machine_isConnected(context)) {
        return SETTINGS_WRITE_NOT_CONNECTED;
    }
    // Stricter than KV_Machine_writeParam, which would seal a version below 1 as layout 1.
    if (context->paramVersion < PARAM_LAYOUT_MIN || context->paramVersion > PARAM_LAYOUT_MAX) {
        return SETTINGS_WRITE_NO_LAYOUT;
    }
    KV_Machine_clearFailure(context);
    // Copies: the information read below refills the context.
    ExtSetting extension = context->extSetting;
    const ParamPage stored = context->paramPage;
    if (!KV_Machine_writeParam(edited, context)) {
        // Nothing more is sent, so the context keeps what the device holds.
        context->paramPage = stored;
        const uint32_t address = ParamPage_address(context->layout502);
        KV_Machine_noteFailure(context, "write the settings page", address,
                               KV_Machine_regionRange(context, address, SETTINGS_PAGE_SIZE));
        return SETTINGS_WRITE_PARAM_FAILED;
    }
    // The settings page is not rolled back when this fails: the context keeps the edited page,
    // which the flash already holds.
    if (MainSetting_hasTag(&context->mainSetting) &&
        !KV_Machine_writeMainSetting(nullptr, &extension, context, context->layout502)) {
        const uint32_t address = MainSetting_address(context->layout502);
        KV_Machine_noteFailure(context, "write the main setting", address,
                               KV_Machine_regionRange(context, address, SETTINGS_PAGES_SIZE));
        return SETTINGS_WRITE_PAGES_FAILED;
    }
    // Has to follow both writes, since it clears and refills the pages they are sent from.
    if (!KV_Machine_readInfo(context)) {
        return SETTINGS_WRITE_REREAD_FAILED;
    }
    // The link is tested again because it may have dropped since the first check; finish is then
    // not sent and counts as failed.
    if (!KV_Machine_isConnected(context) || !KV_Machine_finish(context->channel)) {
        KV_Machine_noteFailure(context, "send the finish command", 0, 0);
        return SETTINGS_WRITE_FINISH_FAILED;
    }
    return SETTINGS_WRITE_OK;
}

int32_t KV_Machine_applySettingsLocked(MachineContext* context, const ParamPage* edited) {
    int32_t locked = KV_Machine_lock(context);
    if (locked == DEVICE_LOCK_BUSY) {
        return SETTINGS_WRITE_DEVICE_BUSY;
    }
    int32_t result = KV_Machine_applySettings(context, edited);
    // With any other lock result the write-back ran without the lock, so there is nothing to
    // release.
    if (locked == DEVICE_LOCK_OK || locked == DEVICE_LOCK_NESTED) {
        KV_Machine_unlock(context);
    }
    return result;
}
