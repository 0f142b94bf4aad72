/*
 * Switches the display a session's own tab shows, refreshes its video, or hands window 0 a request
 * for a separate tab or window. The core works with lists of display indexes, so the value -1,
 * meaning all displays, is expanded here from the peer's display list. The refresh waits between
 * displays and looks the session up again each time, while the other two functions run straight
 * through.
 */
#include "app/models/session_display.h"

#include <vector>

#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/image_model.h"
#include "app/window/multi_window_manager.h"
#include "app/native/corvexa_impl.h"
#include "app/window/window_context.h"
#include "base/json/strict_json.h"

namespace tarnwick::app::models {

void openMonitorInTheSameTab(int display, FFI& ffi, bool recordSelection, bool updateCursorPos) {
  auto& model = ffi.ffiModel();
  if (recordSelection) {
    model.selectedDisplay = display;
    model.cancelPendingRestoreTimer();
  }
  auto& info = *model.peerInfo;
  // The core takes explicit indexes: with three displays, -1 becomes {0, 1, 2}, while 2 becomes
  // {2}.
  std::vector<int32_t> displays;
  if (display == -1) {
    for (int i = 0; i < static_cast<int>(info.displays.get().size()); ++i) displays.push_back(i);
  } else {
    displays.push_back(display);
  }
  // On the way from the all-displays view to a single one, the old picture is dropped before the
  // core is told to switch.
  if (info.currentDisplay == -1 && display != -1) ffi.imageModel().update(std::nullopt);
  if (auto* core = ffi.core()) core->sessionSwitchDisplay(ffi.sessionId(), displays);
  model.switchToNewDisplay(display, ffi.sessionId(), ffi.id, updateCursorPos);
}

QCoro::Task<void> sessionRefreshVideo(FFI& ffi) {
  auto* core = ffi.core();
  if (!core) co_return;
  const std::string sessionId = ffi.sessionId();
  const auto& info = *ffi.ffiModel().peerInfo;
  std::vector<uintptr_t> displays;
  if (info.currentDisplay == -1) {
    // A negative value other than -1 leaves the list empty, so nothing is refreshed.
    for (size_t i = 0; i < info.displays.get().size(); ++i) displays.push_back(i);
  } else if (info.currentDisplay >= 0) {
    displays.push_back(static_cast<uintptr_t>(info.currentDisplay));
  }
  // One after the other, while the window lives: the aggregate may outlive it while it closes,
  // so its core is asked for anew before each.
  LifetimePtr<FFI> weak = ffi.weakRef();
  for (uintptr_t d : displays) {
    auto live = weak.get();
    if (!live || !(core = live->core())) co_return;
    // Dropped before the wait, so nothing from this lookup is used after it.
    live = nullptr;
    co_await core->sessionRefresh(sessionId, d);
  }
}

void openMonitorInNewTabOrWindow(FFI& ffi, int display, const std::string& peerId, std::optional<ScreenRect> screen) {
  auto& window = ffi.window();
  base::Json request = base::Json::object();
  request["window_id"] = window.windowId.value_or(0);
  request["peer_id"] = peerId;
  request["display"] = display;
  request["display_count"] = ffi.ffiModel().peerInfo->displays.get().size();
  request["window_type"] = window.windowKind ? static_cast<int>(*window.windowKind) : 1;
  // Without a screen the request has no "screen_rect" member at all.
  if (screen) {
    base::Json rect = base::Json::object();
    rect["l"] = screen->left;
    rect["t"] = screen->top;
    rect["r"] = screen->right;
    rect["b"] = screen->bottom;
    request["screen_rect"] = rect;
  }
  window.windowManager().invoke(0, "open_monitor_session", request.dump());
}

}  // namespace tarnwick::app::models
