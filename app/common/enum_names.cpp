/*
 * Builds the "Type.value" texts of the shell's enumerations and cuts them back to the value's
 * name. The two switches have no default label, so a compiler that checks switches can report a
 * newly added value.
 */
#include "app/common/enum_names.h"

namespace tarnwick::app {

std::string enumName(DesktopType v) {
  switch (v) {
    case DesktopType::none: return "DesktopType.none";
    case DesktopType::main: return "DesktopType.main";
    case DesktopType::cm: return "DesktopType.cm";
    case DesktopType::remote: return "DesktopType.remote";
    case DesktopType::fileTransfer: return "DesktopType.fileTransfer";
    case DesktopType::viewCamera: return "DesktopType.viewCamera";
    case DesktopType::portForward: return "DesktopType.portForward";
    case DesktopType::terminal: return "DesktopType.terminal";
  }
  // Reached just by a number outside the named values, which then reads as none.
  return "DesktopType.none";
}

std::string enumName(WindowsTarget v) {
  switch (v) {
    case WindowsTarget::xp: return "WindowsTarget.xp";
    case WindowsTarget::vista: return "WindowsTarget.vista";
    case WindowsTarget::w7: return "WindowsTarget.w7";
    case WindowsTarget::w8: return "WindowsTarget.w8";
    case WindowsTarget::w8_1: return "WindowsTarget.w8_1";
    case WindowsTarget::w10: return "WindowsTarget.w10";
    case WindowsTarget::w11: return "WindowsTarget.w11";
  }
  return "WindowsTarget.xp";
}

std::string enumName(HttpMethod v) { return "HttpMethod." + httpMethodName(v); }

// Calls the ThemeMode overload, not the text one below.
std::string enumName(ThemeMode v) { return "ThemeMode." + toShortString(v); }

// "DesktopType.main" has its point at index 11, so the text from 12 on is "main". Text without a
// point comes back whole.
std::string toShortString(const std::string& enumText) {
  const auto dot = enumText.rfind('.');
  return dot == std::string::npos ? enumText : enumText.substr(dot + 1);
}

}  // namespace tarnwick::app
