/*
 * Carries one settings change from the refusal check through the editor to the write on the
 * device. Both RunSettingsCommand overloads hand RunChecked a check result and a write function,
 * one for a bare context and one for a session. RunChecked refuses or asks through
 * SettingsPrompts, lets SettingsEditor change a copy of the page, and compares the device with a
 * snapshot before it writes. Each way out maps to one SettingsCommandResult.
 */
#include "session/settings_command.h"

#include <cstring>
#include <functional>
#include <string>

#include "common_z85/kv_settings_write.h"
#include "common_z85/settings_model.h"
#include "core/text_codec.h"
#include "session/config_dialog_template.h"
#include "session/update_session.h"
#include "session/update_texts.h"

namespace {

// For texts held in UTF-8, since SettingsPrompts takes GBK. UPDATE_CAPTION is GBK already and must
// not go through it.
std::string Gbk(const std::string& utf8) {
    std::string gbk;
    Utf8ToGbk(utf8, &gbk);
    return gbk;
}

std::string RefusalText(int32_t check, const MachineContext* context) {
    char text[256];
    SettingsModel_refusalText(check, context, text, sizeof(text));
    return Gbk(text);
}

// What the dialog was opened for. Device events run while it is open; when
// they read another device (or the same one with other settings) into the
// context, the edited page belongs to no device any more.
struct DeviceSnapshot {
    int32_t paramVersion;
    int32_t layout502;
    MainSetting mainSetting;
    ExtSetting extSetting;
    ParamPage paramPage;
};

DeviceSnapshot Snapshot(const MachineContext* context) {
    return {context->paramVersion, context->layout502, context->mainSetting, context->extSetting,
            context->paramPage};
}

// Compares whole structures byte by byte, so the same device with a single changed setting already
// counts as another one.
bool SameDevice(const DeviceSnapshot& before, const MachineContext* context) {
    return before.paramVersion == context->paramVersion && before.layout502 == context->layout502 &&
           std::memcmp(&before.mainSetting, &context->mainSetting, sizeof(MainSetting)) == 0 &&
           std::memcmp(&before.extSetting, &context->extSetting, sizeof(ExtSetting)) == 0 &&
           std::memcmp(&before.paramPage, &context->paramPage, sizeof(ParamPage)) == 0;
}

// The command on `context`, with the refusal check already made and the
// write step given (SETTINGS_WRITE_* or SESSION_SETTINGS_*).
SettingsCommandResult RunChecked(MachineContext* context, SettingsEditor& editor,
                                 SettingsPrompts& prompts, int32_t check,
                                 const std::function<int32_t(const ParamPage&)>& write) {
    // The code after this switch dereferences context, so a null context must come with a check
    // value that returns here. Only SETTINGS_ALLOWED and a Yes to the radar-defaults question get
    // past it.
    switch (check) {
    case SETTINGS_ALLOWED:
        break;
    case SESSION_SETTINGS_BUSY:
        return SETTINGS_COMMAND_UPDATE_RUNNING;
    case SETTINGS_CONFIRM_RADAR_DEFAULTS:
        if (!prompts.AskYesNo(RefusalText(check, context), UPDATE_CAPTION)) {
            return SETTINGS_COMMAND_NOT_CONFIRMED;
        }
        break;
    default:
        prompts.ShowMessage(RefusalText(check, context), std::string(), MESSAGE_ICON_ERROR);
        return SETTINGS_COMMAND_REFUSED;
    }

    // The dialog works on copies; the context may be read again meanwhile.
    const DeviceSnapshot before = Snapshot(context);
    // Only page is written back; the other three copies are const input for the editor and are
    // dropped afterwards.
    ParamPage page = context->paramPage;
    ExtSetting extension = context->extSetting;
    MainSetting mainSetting = context->mainSetting;
    ClientPage clientPage = context->clientPage;
    SettingsModel model;
    // The decode serves as a test of the page; model is not read again.
    if (SettingsModel_decode(&page, context->paramVersion, &model) != SETTINGS_OK) {
        // More bands than enable bytes: their boxes would be stored over the
        // bytes that follow the band table.
        prompts.ShowMessage(Gbk(CONFIG_TEXT_BAD_PAGE), std::string(), MESSAGE_ICON_ERROR);
        return SETTINGS_COMMAND_REFUSED;
    }

    if (!editor.Edit(context->bootVersion, context->paramVersion, &clientPage, &extension,
                     &mainSetting, &page)) {
        return SETTINGS_COMMAND_CANCELLED;
    }
    // Device events run while the editor is open, so the confirmed page is written only if the
    // link is still open and the context still equals the snapshot. Unplugging one device and
    // plugging in another with other settings ends here.
    if (!KV_Machine_isConnected(context) || !SameDevice(before, context)) {
        return SETTINGS_COMMAND_DEVICE_GONE;
    }

    switch (write(page)) {
    case SETTINGS_WRITE_OK:
        prompts.ShowMessage(Gbk(CONFIG_TEXT_SUCCESS), UPDATE_CAPTION, MESSAGE_ICON_INFORMATION);
        return SETTINGS_COMMAND_WRITTEN;
    case SETTINGS_WRITE_NOT_CONNECTED:
        return SETTINGS_COMMAND_DEVICE_GONE;
    case SESSION_SETTINGS_DEVICE_BUSY:
        prompts.ShowMessage(UPDATE_TEXT_DEVICE_BUSY, std::string(), MESSAGE_ICON_ERROR);
        return SETTINGS_COMMAND_DEVICE_BUSY;
    // The first check was made before the editor opened. The session's write tests again, so an
    // update started meanwhile ends the command here without a message.
    case SESSION_SETTINGS_BUSY:
        return SETTINGS_COMMAND_UPDATE_RUNNING;
    default:
        prompts.ShowMessage(Gbk(CONFIG_TEXT_FAILED), std::string(), MESSAGE_ICON_ERROR);
        return SETTINGS_COMMAND_FAILED;
    }
}

} // namespace

SettingsCommandResult RunSettingsCommand(MachineContext* context, SettingsEditor& editor,
                                         SettingsPrompts& prompts) {
    return RunChecked(context, editor, prompts, SettingsModel_checkCommand(context),
                      [context](const ParamPage& page) {
                          return KV_Machine_applySettingsLocked(context, &page);
                      });
}

SettingsCommandResult RunSettingsCommand(UpdateSession& session, SettingsEditor& editor,
                                         SettingsPrompts& prompts) {
    // While the session is updating or closing, CheckSettingsCommand yields SESSION_SETTINGS_BUSY
    // and RunChecked returns before it touches the device pointer.
    return RunChecked(session.Device(), editor, prompts, session.CheckSettingsCommand(),
                      [&session](const ParamPage& page) { return session.ApplySettings(page); });
}
