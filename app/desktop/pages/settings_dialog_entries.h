#pragma once
// Until the settings window's network and security tabs exist, the settings placeholder opens
// the shared network and security dialogs from these entries.
#include <QWidget>

namespace tarnwick::app {

class UiInstance;

QWidget* buildSettingsDialogEntries(UiInstance& instance);

}  // namespace tarnwick::app
