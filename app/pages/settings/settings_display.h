#pragma once
// The Display tab: the defaults new remote sessions start with.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QWidget>
#include <qcoro/qcorotask.h>

#include "app/shell/shell_core.h"

namespace tarnwick::app {

class SettingsCore;
class ShellContext;
struct SettingsEnv;

// The rows of "Other Default Options": label (untranslated) and key, in order.
const std::vector<std::pair<std::string, std::string>>& otherDefaultSettings();
// One row's value: the local option for "allow-terminal-clipboard-write", else the user default.
std::string getOtherDefaultSettingOption(ShellContext& ctx, SettingsCore& core, const std::string& key);
QCoro::Task<CoreWritten> setOtherDefaultSettingOption(ShellContext& ctx, SettingsCore& core, std::string key,
                                                      std::string value);
bool isOtherDefaultSettingReadOnly(ShellContext& ctx, SettingsCore& core, const std::string& key);

QWidget* buildDisplayTab(ShellContext& ctx, SettingsEnv& env);

}  // namespace tarnwick::app
