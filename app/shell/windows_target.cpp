/*
 * Sorts a build number into a Windows release, bases two yes/no checks on the result, and adds the
 * enum's text form and a rectangle hit test.
 */
#include "app/shell/windows_target.h"

namespace tarnwick::app {

// The first threshold met wins, so they must stay in descending order: 19045 misses 22000, meets
// 10240 and gives w10. Zero and negative numbers fall through to xp.
WindowsTarget getWindowsTarget(std::int64_t n) {
  if (n >= 22000) return WindowsTarget::w11;
  if (n >= 10240) return WindowsTarget::w10;
  if (n >= 9600) return WindowsTarget::w8_1;
  if (n >= 9200) return WindowsTarget::w8;
  if (n >= 7601) return WindowsTarget::w7;
  if (n >= 6002) return WindowsTarget::vista;
  return WindowsTarget::xp;
}

bool isWin10(std::int64_t buildNumber) { return getWindowsTarget(buildNumber) == WindowsTarget::w10; }

bool useCompatibleUiMode(std::int64_t buildNumber) { return getWindowsTarget(buildNumber) == WindowsTarget::w7; }

bool isPointInRect(PointD p, RectD r) {
  return r.left <= p.x && p.x <= r.right && r.top <= p.y && p.y <= r.bottom;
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
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "WindowsTarget.xp";
}

}  // namespace tarnwick::app
