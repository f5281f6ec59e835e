// The settings command behind button 1000 of the main window: it checks that
// the device's settings may be changed, runs the front end's editor (the
// window's settings dialog) on a copy of the device's ParamPage, writes the
// page and the SettingsPages back, reads the device again, finishes the link
// and says how it went.
//
// The front end hands in what the command needs: the device context, the
// editor and its message boxes and questions. User-interface thread only;
// never while an update runs (the window disables the button then). The
// window's form with its dialog is app/settings_dialog_command.h.
#pragma once

#include <cstdint>

#include "common_z85/machine_context.h"
#include "session/settings_prompts.h"

class UpdateSession;

// The editor of the settings page: the window's settings dialog.
class SettingsEditor {
public:
    // Shows the editor modally on `page` (256 bytes of a ParamPage of layout
    // `paramVersion`, 1 to 5), which only a confirmation changes;
    // `clientPage`, `extension` and `mainSetting` are borrowed for the run.
    // True when the user confirmed the edit.
    virtual bool Edit(uint32_t bootVersion, int32_t paramVersion, const ClientPage* clientPage,
                      const ExtSetting* extension, const MainSetting* mainSetting,
                      ParamPage* page) = 0;

protected:
    ~SettingsEditor() = default;
};

enum SettingsCommandResult : int32_t {
    SETTINGS_COMMAND_WRITTEN = 0,       // both writes done; "配置成功！" shown
    SETTINGS_COMMAND_REFUSED = 1,       // a refusal shown (not connected, no layout,
                                        // updater too old, page not editable); nothing written
    SETTINGS_COMMAND_NOT_CONFIRMED = 2, // the radar-defaults question not answered Yes
    SETTINGS_COMMAND_CANCELLED = 3,     // Cancel or the close box; nothing written
    SETTINGS_COMMAND_DEVICE_GONE = 4,   // the device left (or another took its place)
                                        // while the dialog was open; nothing written or shown
    SETTINGS_COMMAND_FAILED = 5, // a write failed; "配置失败！" shown, nothing more written
    SETTINGS_COMMAND_DEVICE_BUSY = 6, // another program holds the device's lock
                                      // (common_z85/device_lock.h): "设备忙，请稍后再试！"
                                      // shown, nothing written
    SETTINGS_COMMAND_UPDATE_RUNNING = 7, // the session runs an update (or closes):
                                         // nothing shown or written
};

// Runs the command on `context` (null counts as not connected), writing
// under the device's lock.
SettingsCommandResult RunSettingsCommand(MachineContext* context, SettingsEditor& editor,
                                         SettingsPrompts& prompts);

// The window's: the same on the session's device, with the session's checks
// (none while an update runs) and its write, which holds the device's lock
// and refreshes the session's view afterwards, also after a failed write.
SettingsCommandResult RunSettingsCommand(UpdateSession& session, SettingsEditor& editor,
                                         SettingsPrompts& prompts);
