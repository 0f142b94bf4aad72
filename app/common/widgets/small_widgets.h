#pragma once
// Small views of the home page and the menus: the radio row, the powered-by footer
// and the preset-password warning.
#include <functional>
#include <string>

#include <QString>
#include <QWidget>

namespace tarnwick::app {

class ShellContext;

// A radio row: the title, its radio at the trailing end, compact.
QWidget* getRadio(const QString& title, const std::string& value, const std::string& groupValue,
                  std::function<void(const std::string&)> onChanged, bool dense = false);


// The home page's footer; null when the build hides it. A tap opens `homepage`.
QWidget* loadPowered(ShellContext& ctx, const std::string& homepage);

// The preset-password warning as a view of the core's answer: a progress bar while
// waiting, "Error: " and the error on failure, the warning box when the answer is true.
QWidget* buildPresetPasswordWarning(ShellContext& ctx);

// The yellow warning shown while a preset password is in force; null unless the
// built-in option "remove-preset-password-warning" is exactly "N".
QWidget* buildPresetPasswordWarningBox(ShellContext& ctx);

}  // namespace tarnwick::app
