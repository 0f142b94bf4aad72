#pragma once
// The dialog that sets or removes this computer's permanent password.
#include <functional>

namespace tarnwick::app {

class SettingsCore;
class ShellContext;

// Checks the new password against its rules while it is typed, with the strength meter under
// it; "OK" stores it through the core, and `onSet` runs when a non-empty password was stored.
void setPasswordDialog(ShellContext& ctx, SettingsCore& core, std::function<void()> onSet);

}  // namespace tarnwick::app
