/*
 * Keeps the window's reactive flags and the sizes derived from them in step. Both setters store
 * their flag before refreshResizeEdgeSize runs, because it works from the stored values.
 */
#include "app/models/state_global.h"

#include <sstream>

namespace tarnwick::app {

void StateGlobal::setMaximized(bool value) {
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
  // Comes last, so that the reactive values already describe the new state when the real window
  // switches.
  if (procWnd && setNativeFullscreen) setNativeFullscreen(fullscreen.get());
}

}  // namespace tarnwick::app
