#pragma once
// Until the home page's peer tabs exist, its placeholder opens the address books and the
// accessible devices from these entries.
#include <QWidget>

namespace tarnwick::app {

class UiInstance;

QWidget* buildAccountViewEntries(UiInstance& instance);

}  // namespace tarnwick::app
