#pragma once
// The question a window with several tabs asks before it closes them all.
#include <functional>

#include "app/shell/future.h"

namespace tarnwick::app {

class WindowContext;

// "Disconnect all devices?" with a "Confirm before closing multiple tabs" box (ticked);
// OK stores the box in "enable-confirm-closing-tabs" and answers true, Cancel false.
Future<bool> closeConfirmDialog(WindowContext& instance);

// The session windows' answer to a close: with fewer than two tabs, or when the option
// is off, the tabs are cleared at once; otherwise the question decides.
void closeTabsOnAnswer(WindowContext& instance, std::function<void(bool)> answer);

}  // namespace tarnwick::app
