#pragma once
// The one-line reads every settings tab makes: a translated label, whether an option is fixed by
// the installation, whether a built-in option is on. A source takes them into its anonymous
// namespace with a using-declaration (using settings_helpers::tx;).
#include <string>

#include <QString>

#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/shell/shell_core.h"

namespace tarnwick::app::settings_helpers {

inline QString tx(ShellContext& ctx, const std::string& text) { return QString::fromStdString(translate(ctx, text)); }
inline bool fixedKey(ShellContext& ctx, const std::string& key) { return isOptionFixed(ctx, key).value_or(false); }
inline bool buildin(ShellContext& ctx, const char* key) { return ctx.core().mainGetBuildinOption(key).value_or("") == "Y"; }

}  // namespace tarnwick::app::settings_helpers
