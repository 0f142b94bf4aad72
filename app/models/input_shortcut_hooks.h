#pragma once
// The input model's local shortcut machinery over the session's LocalUiShortcutDispatcher and
// the window's shortcut configuration.
#include <memory>

#include "app/models/shortcut_actions.h"
#include "base/json/strict_json.h"
#include "app/native/lifetime.h"

namespace tarnwick::app::models {

class FFI;
class LocalShortcutHooks;

// Made when the session's models are; the dispatcher itself is made on the first key.
std::shared_ptr<LocalShortcutHooks> makeInputShortcutHooks(LifetimePtr<FFI> session);
// The active configuration as the input model's matcher reads it: {"enabled",
// "pass_through", "bindings"}; the default form while the session or window is gone.
base::Json activeShortcutConfigJson(LifetimePtr<FFI> session);

}  // namespace tarnwick::app::models
