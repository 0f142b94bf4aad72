#pragma once
// Relative mouse mode of a session: the OS cursor is clipped to the remote image and put back
// at its centre, and the pointer's motion goes to the peer as "move_relative" steps.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>
#include <QSizeF>

#include "app/shell/reactive.h"
#include "app/shell/ui_timers.h"
#include "app/models/input_events.h"
#include "app/models/peer_info.h"
#include "base/json/strict_json.h"
#include "app/native/lifetime.h"

namespace tarnwick::app::models {

class FFI;

struct RelativeMouseDelta {
  int dx = 0;
  int dy = 0;
};

// Fractional motion not yet sent; one step is at most 10000 on an axis.
class RelativeMouseAccumulator {
 public:
  static constexpr int kMaxStep = 10000;
  double x = 0;
  double y = 0;
  std::optional<RelativeMouseDelta> add(double dx, double dy);
  void reset() { x = y = 0; }
};

class RelativeMouseModel {
 public:
  static constexpr std::chrono::milliseconds kFlushDelay{16};
  static constexpr std::chrono::milliseconds kToggleInterval{150};
  static constexpr std::chrono::milliseconds kRecenterRetry{100};

  struct Callbacks {
    std::function<bool()> keyboardPerm;
    std::function<bool()> isViewCamera;
    std::function<std::string()> peerVersion;
    std::function<std::optional<std::string>()> peerPlatform;
    std::function<base::Json(base::Json)> modify;
    std::function<bool()> getPointerInside;
    std::function<void(bool)> setPointerInside;
  };

  RelativeMouseModel(LifetimePtr<FFI> parent, std::string sessionId, Reactive<bool>& enabled, Callbacks callbacks);
  ~RelativeMouseModel();

  Reactive<bool>& enabled;
  RelativeMouseAccumulator accumulator;
  std::optional<Vec2> pointerLockCenterLocal;
  std::optional<Vec2> pointerLockCenterGlobal;
  std::optional<Vec2> pointerRegionTopLeftGlobal;
  std::optional<Vec2> lastLocalPosition;
  bool cursorClipApplied = false;
  bool recentering = false;
  Lifetime enabling;  // renewed by each switch-on and switch-off: an overtaken switch-on does not complete
  int pendingDx = 0;
  int pendingDy = 0;
  std::optional<QSizeF> imageViewSize;
  std::optional<std::chrono::milliseconds> lastToggleTime;
  bool exitShortcutPending = false;
  std::function<void()> onDisabled;
  bool skipNextMove = false;
  bool disposed = false;

  bool isSupported() const;
  bool setRelativeMouseMode(bool on);
  void toggleRelativeMouseMode();
  bool handleRelativeMouseMove(Vec2 local);
  void sendRelativeMouseMove(double dx, double dy);
  QCoro::Task<void> sendRelativeMouseButton(base::Json event);
  void updatePointerRegionTopLeftGlobal(const PointerEvent& e);
  void updateImageViewSize(QSizeF size);
  QCoro::Task<void> updatePointerLockCenter();
  void onEnterOrLeaveImage(bool inside);
  void onWindowFocus();
  void onWindowBlur();
  // The exit combination Ctrl+Alt; true when the event is consumed.
  bool handleKeyEvent(const KeyEvent& event, bool alt, bool command, bool ctrl);
  bool _handleExitShortcut(bool alt, bool command, bool ctrl, bool down, bool up, LogicalKey key, uint32_t physicalKey);
  void dispose();

  QCoro::Task<bool> _sendMouseMessageToSession(base::Json message, bool disableRelativeOnError = true,
                                               bool bypassKeyboardPerm = false);
  void _disableWithCleanup();
  void _performCleanupCore();
  void _resetState();
  void _applyCursorClipForFrame(const Rect& frame);
  void _releaseCursorClip();
  QCoro::Task<void> _recenterMouse();
  static double _calculateEdgeThreshold(QSizeF size);

  // The key the exit combination fired on; only its release is swallowed.
  std::optional<uint32_t> exitKeyForTesting() const { return exitKey_; }

 private:
  FFI* session() const { return parent_.get(); }
  QCoro::Task<void> completeEnable(LifetimeToken switchOn);
  void _completeEnableRelativeMouseMode();
  void _flushPendingDelta();
  void _recenterIfNearEdge();
  QCoro::Task<void> _ensurePointerLockEngaged();
  void toast(const std::string& key, bool centre = false);
  void debug(const std::string& line) const;
  std::chrono::milliseconds now() const;

  LifetimePtr<FFI> parent_;
  std::string sessionId_;
  Callbacks cb_;
  std::unique_ptr<UiTimer> flushTimer_;
  std::optional<uint32_t> exitKey_;
  Lifetime lifetime_;
};

}  // namespace tarnwick::app::models
