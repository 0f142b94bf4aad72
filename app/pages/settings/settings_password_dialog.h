#pragma once
// The dialog that sets or removes this computer's permanent password.
#include <functional>

#include <QCoro/QCoroTask>

namespace tarnwick::app {

class SettingsCore;
class ShellContext;

// Checks the new password against its rules while it is typed, with the strength meter under
// it; "OK" stores it through the core, "Remove" (only when one was set here) removes it.
// `notEmptyCallback` runs after a non-empty password was stored, before the dialog closes.
// Completes once the dialog is shown.
QCoro::Task<void> setPasswordDialog(ShellContext& ctx, SettingsCore& core, std::function<void()> notEmptyCallback = {});

}  // namespace tarnwick::app
