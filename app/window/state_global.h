#pragma once
// The window's own condition, one per window (its WindowContext holds it): id, full screen,
// maximised, minimised, focus, resize border and tab bar. The window's events and its
// session pages keep it in step with the real window.
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>

#include "app/shell/reactive.h"

namespace tarnwick::app {

class CorvexaImpl;

enum class SvcStatus { notReady, connecting, ready };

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
  Reactive<SvcStatus> svcStatus{SvcStatus::notReady};
  Reactive<int> videoConnCount{0};
  Reactive<bool> portrait{false};
  // The core's name of the window's input source, "" until read.
  std::string inputSource;
  // Relative mouse mode per peer id.
  Reactive<std::map<std::string, bool>> relativeMouseActive{{}};
  // The resolutions menu's last choice per peer and display.
  std::map<std::string, std::map<int, std::optional<std::string>>> lastResolutionGroupValues;

  // The cached input source, read from the core when empty or forced.
  std::string getInputSource(CorvexaImpl* core, bool force = false);
  // Hands the input source to the core and reads it back into the cache.
  QCoro::Task<void> setInputSource(CorvexaImpl* core, std::string sessionId, std::string value);
  void setLastResolutionGroupValue(const std::string& peerId, int display, std::optional<std::string> value);
  std::optional<std::string> getLastResolutionGroupValue(const std::string& peerId, int display) const;
  void resetLastResolutionGroupValues(const std::string& peerId) { lastResolutionGroupValues[peerId] = {}; }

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
