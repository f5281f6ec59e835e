// The settings command (session/settings_command.h) with the window's
// settings dialog, CConfigDialog, as its editor: the dialog and the message
// boxes are modal over `parent`. User-interface thread only.
#pragma once

#include "session/settings_command.h"

class QWidget;

SettingsCommandResult RunSettingsCommand(MachineContext* context, QWidget* parent,
                                         SettingsPrompts& prompts);
SettingsCommandResult RunSettingsCommand(UpdateSession& session, QWidget* parent,
                                         SettingsPrompts& prompts);
