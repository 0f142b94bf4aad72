#pragma once
// Text forms of the shell's enumerations: the enumeration's name, a point and the
// value's name ("DesktopType.main"); toShortString keeps what follows the last point.
#include <string>

#include "app/common/shell_context.h"
#include "app/common/theme.h"
#include "app/common/windows_target.h"
#include "app/utils/http_service.h"

namespace tarnwick::app {

std::string enumName(DesktopType v);
std::string enumName(WindowsTarget v);
std::string enumName(HttpMethod v);
std::string enumName(ThemeMode v);
// The part of an enumeration text after its last ".".
std::string toShortString(const std::string& enumText);

}  // namespace tarnwick::app
