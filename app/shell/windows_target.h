#pragma once
// The Windows release of a build number and the facts that follow from it.
#include <cstdint>
#include <string>

namespace tarnwick::app {

enum class WindowsTarget { xp, vista, w7, w8, w8_1, w10, w11 };
// "WindowsTarget.<value>".
std::string enumName(WindowsTarget v);

WindowsTarget getWindowsTarget(std::int64_t buildNumber);
bool isWin10(std::int64_t buildNumber);
// Windows 7 keeps the system's title bar and frame.
bool useCompatibleUiMode(std::int64_t buildNumber);

struct PointD {
  double x = 0, y = 0;
};
struct RectD {
  double left = 0, top = 0, right = 0, bottom = 0;
};
// Inclusive of the edges; NaN is never inside.
bool isPointInRect(PointD p, RectD r);

}  // namespace tarnwick::app
