#pragma once
// The process environment, with the Windows convention that "NAME=" removes NAME.
#include <optional>
#include <string>

namespace tarnwick::platform::gui {

std::optional<std::string> environmentVariable(const std::string& name);
// "NAME=value" sets, "NAME=" removes. False for a text without '=' or an empty name.
bool putEnvironment(const std::string& assignment);

}  // namespace tarnwick::platform::gui
