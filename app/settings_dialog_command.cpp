/*
 * Lets the settings command use a modal window dialog as its editor. Both overloads wrap the
 * parent widget in a local DialogEditor and pass it on to the session's command, which calls back
 * through the SettingsEditor interface.
 */
#include "app/settings_dialog_command.h"

#include "app/config_dialog.h"
#include "session/config_dialog_template.h"

namespace {

class DialogEditor : public SettingsEditor {
public:
    explicit DialogEditor(QWidget* parent) : m_parent(parent) {}

    bool Edit(uint32_t bootVersion, int32_t paramVersion, const ClientPage* clientPage,
              const ExtSetting* extension, const MainSetting* mainSetting,
              ParamPage* page) override {
        // A new dialog for each call, so no control state carries over; any result but Accepted
        // counts as false.
        CConfigDialog dialog(m_parent);
        return dialog.Setup(CONFIG_TEXT_TITLE, bootVersion, paramVersion, clientPage, extension,
                            mainSetting, page) == QDialog::Accepted;
    }

private:
    QWidget* m_parent;
};

} // namespace

SettingsCommandResult RunSettingsCommand(MachineContext* context, QWidget* parent,
                                         SettingsPrompts& prompts) {
    DialogEditor editor(parent);
    // The editor argument selects the SettingsEditor overload, so this doesn't call itself.
    return RunSettingsCommand(context, editor, prompts);
}

SettingsCommandResult RunSettingsCommand(UpdateSession& session, QWidget* parent,
                                         SettingsPrompts& prompts) {
    DialogEditor editor(parent);
    return RunSettingsCommand(session, editor, prompts);
}
