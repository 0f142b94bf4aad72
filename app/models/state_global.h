#pragma once
// The window's own condition, one per window (its UiInstance holds it): id, full screen,
// maximised, minimised, focus, resize border and tab bar. The window's events and its
// session pages keep it in step with the real window.
#include <functional>
#include <string>

#include "app/common/reactive.h"

namespace tarnwick::app {

class StateGlobal {
 public:
  int windowId = -1;
  Reactive<bool> fullscreen{false};
  bool minimized = false;
  Reactive<bool> maximized{false};
  Reactive<bool> showTabBar{true};
  Reactive<double> resizeEdgeSize{5.0};
  Reactive<double> windowBorderWidth{0.0};
  Reactive<bool> focused{false};
  // The address of an available update, once the update check found one.
  Reactive<std::string> updateUrl{std::string()};

  // Ignored while the window is in full screen.
  void setMaximized(bool value);
  double refreshResizeEdgeSize();
  // `procWnd` false: the caller has switched the real window already.
  void setFullscreen(bool value, bool procWnd = true);
  double tabBarHeight() const { return fullscreen.get() ? 0.0 : 28.0; }

  // Switches the real window's full screen; set by the window's context.
  std::function<void(bool fullscreen)> setNativeFullscreen;
  std::function<void(const std::string&)> log;

 private:
  void procFullscreenNative(bool procWnd);
};

}  // namespace tarnwick::app
