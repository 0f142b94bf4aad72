#pragma once
// A session window until the session pages exist: its strip, a tab per peer, and the
// calls the main window sends it ("new_*", "active_session", "get_remote_list",
// "rebuild", "set_fullscreen").
#include "app/entry_dispatch.h"

namespace tarnwick::app {

class UiInstance;

void buildSessionWindow(UiInstance& instance, const EntryDecision& decision);

}  // namespace tarnwick::app
