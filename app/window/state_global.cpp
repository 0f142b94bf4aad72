/*
 * Keeps the values that follow from a window's full-screen and maximised flags in step, and caches
 * its input source and resolution choices. Changes of either flag end in refreshResizeEdgeSize,
 * which reads both, so a flag must be set before it runs.
 */
#include "app/window/state_global.h"

#include <sstream>

#include "app/native/corvexa_impl.h"

namespace tarnwick::app {

void StateGlobal::setMaximized(bool value) {
  // In full screen `maximized` keeps its earlier value, which the resize edge is computed from
  // again once full screen ends.
  if (fullscreen.get()) return;
  if (maximized.get() != value) {
    maximized.set(value);
    refreshResizeEdgeSize();
  }
  windowBorderWidth.set(0.0);
}

double StateGlobal::refreshResizeEdgeSize() {
  const double size = fullscreen.get() || maximized.get() ? 0.0 : 5.0;
  resizeEdgeSize.set(size);
  return size;
}

void StateGlobal::setFullscreen(bool value, bool procWnd) {
  if (value == fullscreen.get()) return;
  // Set before procFullscreenNative, which reads the flag for the edge size, the log line and the
  // switch of the real window.
  fullscreen.set(value);
  showTabBar.set(!value);
  procFullscreenNative(procWnd);
}

void StateGlobal::procFullscreenNative(bool procWnd) {
  refreshResizeEdgeSize();
  std::ostringstream line;
  line << "fullscreen: " << (fullscreen.get() ? "true" : "false") << ", resizeEdgeSize: " << resizeEdgeSize.get();
  if (log) log(line.str());
  windowBorderWidth.set(0.0);
  if (procWnd && setNativeFullscreen) setNativeFullscreen(fullscreen.get());
}

std::string StateGlobal::getInputSource(CorvexaImpl* core, bool force) {
  if (!force && !inputSource.empty()) return inputSource;
  if (!core) return inputSource;
  const auto read = core->mainGetInputSource();
  // A failed read leaves the cache empty, so the next call asks the core again.
  inputSource = read ? *read : std::string();
  return inputSource;
}

QCoro::Task<void> StateGlobal::setInputSource(CorvexaImpl* core, std::string sessionId, std::string value) {
  if (!core) co_return;
  co_await core->mainSetInputSource(sessionId, value);
  getInputSource(core, true);
}

void StateGlobal::setLastResolutionGroupValue(const std::string& peerId, int display, std::optional<std::string> value) {
  lastResolutionGroupValues[peerId][display] = std::move(value);
}

std::optional<std::string> StateGlobal::getLastResolutionGroupValue(const std::string& peerId, int display) const {
  // find, unlike [], adds no empty entry for an unknown peer.
  const auto peer = lastResolutionGroupValues.find(peerId);
  if (peer == lastResolutionGroupValues.end()) return std::nullopt;
  const auto it = peer->second.find(display);
  return it == peer->second.end() ? std::nullopt : it->second;
}

}  // namespace tarnwick::app
