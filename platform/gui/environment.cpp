/*
 * Reads and changes the environment of the running process.
 */
#include "platform/gui/environment.h"

#include <cstdlib>

namespace tarnwick::platform::gui {

std::optional<std::string> environmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // A variable that is set but empty gives an empty string, not none.
  if (!value) return std::nullopt;
  return std::string(value);
}

bool putEnvironment(const std::string& assignment) {
  // The first '=' splits, so "A=b=c" sets A to "b=c".
  auto eq = assignment.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  const std::string name = assignment.substr(0, eq);
  const std::string value = assignment.substr(eq + 1);
  if (value.empty()) return ::unsetenv(name.c_str()) == 0;
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

}  // namespace tarnwick::platform::gui
