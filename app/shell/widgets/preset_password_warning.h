#pragma once
// The home page's warning while a preset password is in force.
#include <QWidget>

namespace tarnwick::app {

class ShellContext;

// The preset-password warning as a view of the core's answer: a progress bar while
// waiting, "Error: " and the error on failure, the warning box when the answer is true.
QWidget* buildPresetPasswordWarning(ShellContext& ctx);

// The yellow warning shown while a preset password is in force; null unless the
// built-in option "remove-preset-password-warning" is exactly "N".
QWidget* buildPresetPasswordWarningBox(ShellContext& ctx);

}  // namespace tarnwick::app
