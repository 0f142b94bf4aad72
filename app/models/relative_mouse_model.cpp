/*
 * Turns pointer motion over the remote image into whole-number steps for the peer while the local
 * cursor is held on the image. A move goes through the accumulator into a pending sum, a short
 * timer flushes that sum, and a successful flush may put the cursor back at the centre. Recentring
 * and clipping rely on geometry worked out from the window frame, so that calculation has to run
 * first. The coroutines share the model's fields across suspensions and use lifetime tokens to
 * learn whether the model is still there. The switch-off paths release the clip before the shared
 * state is reset.
 */
#include "app/models/relative_mouse_model.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <QWidget>

#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/models/ffi.h"
#include "app/shell/prompts.h"
#include "app/native/channel_call.h"
#include "app/native/corvexa_impl.h"
#include "app/window/window_context.h"
#include "app/models/model_helpers.h"

namespace tarnwick::app::models {

namespace {
using model_helpers::numberIn;

bool isControl(LogicalKey k) { return k == LogicalKey::controlLeft || k == LogicalKey::controlRight; }
bool isAlt(LogicalKey k) { return k == LogicalKey::altLeft || k == LogicalKey::altRight; }

}  // namespace

// Adds the motion to what was left over and returns the whole part, or nothing while both axes are
// below one. With 0.6 held in x, adding 0.6 makes 1.2: the step is 1 and 0.2 stays for the next
// call.
std::optional<RelativeMouseDelta> RelativeMouseAccumulator::add(double dx, double dy) {
  x += dx;
  y += dy;
  // Truncation goes towards zero, so both directions behave alike: -1.5 gives -1 and keeps -0.5.
  const double tx = std::trunc(x), ty = std::trunc(y);
  if (tx == 0 && ty == 0) return std::nullopt;
  const int cx = static_cast<int>(std::clamp(tx, double(-kMaxStep), double(kMaxStep)));
  const int cy = static_cast<int>(std::clamp(ty, double(-kMaxStep), double(kMaxStep)));
  // Only what is returned is subtracted, so motion cut by the clamp is not lost: 25000 returns
  // 10000 and leaves 15000 for later calls.
  x -= cx;
  y -= cy;
  return RelativeMouseDelta{cx, cy};
}

// The enabled flag is held by reference and must outlive the model.
RelativeMouseModel::RelativeMouseModel(LifetimePtr<FFI> parent, std::string sessionId, Reactive<bool>& enabledFlag,
                                       Callbacks callbacks)
    : enabled(enabledFlag), parent_(std::move(parent)), sessionId_(std::move(sessionId)), cb_(std::move(callbacks)) {}

RelativeMouseModel::~RelativeMouseModel() = default;

std::chrono::milliseconds RelativeMouseModel::now() const {
  auto ffi = session();
  return ffi && ffi->window().shell() ? ffi->shell().timers().now() : std::chrono::milliseconds(0);
}

void RelativeMouseModel::debug(const std::string& line) const {
  if (auto ffi = session()) ffi->log(line);
}

void RelativeMouseModel::toast(const std::string& key, bool centre) {
  auto ffi = session();
  if (!ffi || !ffi->window().shell()) return;
  ShellContext& shell = ffi->shell();
  prompts(shell).toast(translate(shell, key), centre);
}

// Needs a peer version that compares equal to or above 1.4.5. A Linux peer, an empty version, an
// absent shell or a comparison without a result counts as unsupported; an unknown platform alone
// does not.
bool RelativeMouseModel::isSupported() const {
  const auto platform = cb_.peerPlatform ? cb_.peerPlatform() : std::nullopt;
  const std::string version = cb_.peerVersion ? cb_.peerVersion() : "";
  if ((platform && *platform == "Linux") || version.empty()) return false;
  auto ffi = session();
  if (!ffi || !ffi->window().shell()) return false;
  const auto order = versionCmp(ffi->shell(), version, "1.4.5");
  return order && *order >= 0;
}

// When switching on, true means only that the switch-on has started: enabled is set later, in
// _completeEnableRelativeMouseMode, possibly after this call has returned. Refusals return false
// and leave the current state alone.
bool RelativeMouseModel::setRelativeMouseMode(bool on) {
  if (on) {
    if (!cb_.keyboardPerm() || cb_.isViewCamera()) return false;
    if (!imageViewSize) {
      toast("rel-mouse-not-ready-tip");
      return false;
    }
    if (!isSupported()) {
      toast("rel-mouse-not-supported-peer-tip");
      return false;
    }
    // Renewed only after the checks, so a refused request does not cancel a switch-on already
    // under way.
    enabling.renew();
    if (!cb_.getPointerInside()) _releaseCursorClip();
    try {
      completeEnable(enabling.token());
    } catch (const std::exception& e) {
      debug(std::string("[RelMouse] Platform setup failed: ") + e.what());
      _disableWithCleanup();
      return false;
    }
    return true;
  }
  _sendMouseMessageToSession(base::Json{{"relative_mouse_mode", "0"}}, false, true);
  _releaseCursorClip();
  enabled.set(false);
  // A switch-on still completing is abandoned.
  enabling.renew();
  _resetState();
  if (onDisabled) onDisabled();
  return true;
}

// Two tokens are watched: alive says whether the model may still be touched, switchOn whether a
// later switch has overtaken this one. On a fresh switch-on enabled is still false during both
// awaited steps, so they neither clip nor move the cursor; the first handled move does that
// through _ensurePointerLockEngaged.
QCoro::Task<void> RelativeMouseModel::completeEnable(LifetimeToken switchOn) {
  LifetimeToken alive = lifetime_.token();
  try {
    co_await updatePointerLockCenter();
    if (alive.expired()) co_return;
    co_await _recenterMouse();
    if (alive.expired()) co_return;
    if (switchOn.alive()) _completeEnableRelativeMouseMode();
  } catch (const std::exception& e) {
    // A failure in an overtaken switch-on must not reset the state that now belongs to the newer
    // one.
    if (alive.expired() || switchOn.expired()) co_return;
    debug(std::string("[RelMouse] Platform setup failed: ") + e.what());
    _resetState();
  }
}

void RelativeMouseModel::_completeEnableRelativeMouseMode() {
  enabled.set(true);
  toast("rel-mouse-exit-{Ctrl+Alt}-tip", true);
  base::Json marker = base::Json::object();
  marker["relative_mouse_mode"] = "1";
  marker["type"] = "move_relative";
  marker["x"] = "0";
  marker["y"] = "0";
  LifetimeToken alive = lifetime_.token();
  // The model, token and message are passed as parameters because a coroutine lambda's captures
  // die with the temporary lambda, while parameters live in the coroutine frame. A marker that
  // fails to go out is logged and the mode stays on.
  [](RelativeMouseModel* self, LifetimeToken alive, base::Json marker) -> QCoro::Task<void> {
    const bool sent = co_await guarded(alive, self->_sendMouseMessageToSession(std::move(marker), false));
    if (!sent) self->debug("[RelMouse] Failed to send enable marker: not sent");
  }(this, alive, std::move(marker));
}

// The forced way out, used when sending, geometry or recentring fails; unlike
// setRelativeMouseMode(false) it does its clean-up before clearing enabled.
void RelativeMouseModel::_disableWithCleanup() {
  _performCleanupCore();
  enabled.set(false);
  if (onDisabled) onDisabled();
}

void RelativeMouseModel::_performCleanupCore() {
  _sendMouseMessageToSession(base::Json{{"relative_mouse_mode", "0"}}, false, true);
  // Has to come before _resetState, which clears cursorClipApplied: with that flag false the
  // release does nothing and the cursor would stay clipped.
  _releaseCursorClip();
  _resetState();
}

// Sends whole steps still waiting for the flush timer, then clears motion, geometry and the exit
// latch; a fraction left in the accumulator is dropped. The enabled flag, image size and last
// toggle time are left to the callers.
void RelativeMouseModel::_resetState() {
  if (flushTimer_ || pendingDx != 0 || pendingDy != 0) {
    flushTimer_.reset();
    if (pendingDx != 0 || pendingDy != 0) {
      base::Json delta = base::Json::object();
      delta["type"] = "move_relative";
      delta["x"] = std::to_string(pendingDx);
      delta["y"] = std::to_string(pendingDy);
      pendingDx = pendingDy = 0;
      _sendMouseMessageToSession(std::move(delta), false);
    }
  }
  accumulator.reset();
  pointerLockCenterLocal.reset();
  pointerLockCenterGlobal.reset();
  pointerRegionTopLeftGlobal.reset();
  lastLocalPosition.reset();
  skipNextMove = false;
  if (cb_.setPointerInside) cb_.setPointerInside(false);
  cursorClipApplied = false;
  exitShortcutPending = false;
  exitKey_.reset();
}

// Returns true only when the core accepted the message. By default a failed send switches the mode
// off; clean-up messages pass false so that a failure there cannot start the clean-up again. The
// bypass lets the switch-off message out after keyboard permission is lost, but the camera-view
// check still applies.
QCoro::Task<bool> RelativeMouseModel::_sendMouseMessageToSession(base::Json message, bool disableRelativeOnError,
                                                                 bool bypassKeyboardPerm) {
  if (!bypassKeyboardPerm && !cb_.keyboardPerm()) co_return false;
  if (cb_.isViewCamera()) co_return false;
  auto ffi = session();
  if (!ffi || !ffi->core()) co_return false;
  auto* core = ffi->core();
  ffi = nullptr;
  LifetimeToken alive = lifetime_.token();
  const std::string text = cb_.modify(std::move(message)).dump();
  auto sent = co_await core->sessionSendMouse(sessionId_, text);
  if (alive.expired()) co_return false;
  if (!sent) {
    debug("[RelMouse] Error sending mouse message: " + sent.error().toString());
    if (disableRelativeOnError && enabled.get()) _disableWithCleanup();
    co_return false;
  }
  co_return true;
}

// Asks for the window's frame and derives the image centre in local and screen coordinates, then
// refreshes or releases the clip. If the frame, image size or view is unusable, an enabled mode is
// switched off; during a switch-on the method just returns.
QCoro::Task<void> RelativeMouseModel::updatePointerLockCenter() {
  LifetimeToken alive = lifetime_.token();
  auto ffi = session();
  if (!ffi) co_return;
  WindowContext& window = ffi->window();
  if (!window.windowId) {
    if (enabled.get()) _disableWithCleanup();
    co_return;
  }
  engine::EncodableMap args;
  args[engine::EncodableValue("windowId")] = engine::EncodableValue(static_cast<int64_t>(*window.windowId));
  ffi = nullptr;
  const engine::MethodReply reply = co_await ChannelCall(window.multiWindow(), "getFrame", engine::EncodableValue(args));
  if (alive.expired()) co_return;
  const auto* map = reply.kind == engine::MethodReply::Kind::Success ? reply.result.getIf<engine::EncodableMap>() : nullptr;
  const auto l = map ? numberIn(*map, "left") : std::nullopt, t = map ? numberIn(*map, "top") : std::nullopt,
             w = map ? numberIn(*map, "width") : std::nullopt, h = map ? numberIn(*map, "height") : std::nullopt;
  if (!l || !t || !w || !h || *w <= 0 || *h <= 0 || !imageViewSize) {
    if (enabled.get()) _disableWithCleanup();
    co_return;
  }
  const Rect frame{*l, *t, *l + *w, *t + *h};
  pointerLockCenterLocal = Vec2{imageViewSize->width() / 2, imageViewSize->height() / 2};
  QWidget* view = window.host().rootWidget();
  if (!view) {
    debug("[RelMouse] No view available for coordinate calculation");
    if (enabled.get()) _disableWithCleanup();
    co_return;
  }
  const double r = view->devicePixelRatioF();
  const double physW = view->width() * r, physH = view->height() * r;
  // Estimates the window decoration: half the spare width is the side border, and the spare height
  // less one such border is the title area. A 1016x639 frame around a 1000x600 view at ratio 1
  // gives b = 8 and tOff = 31. A remainder no larger than b counts as no title area.
  const double b = frame.width() - physW > 0 ? (frame.width() - physW) / 2 : 0;
  const double tOff = frame.height() - physH - b > b ? frame.height() - physH - b : 0;
  // The middle of the frame serves until the image's corner is known, or if the computed point
  // falls outside the frame.
  Vec2 centre{frame.left + frame.width() / 2, frame.top + frame.height() / 2};
  if (pointerRegionTopLeftGlobal && r > 0) {
    const Vec2 inWindow{pointerRegionTopLeftGlobal->x + pointerLockCenterLocal->x,
                        pointerRegionTopLeftGlobal->y + pointerLockCenterLocal->y};
    // With that frame at (100, 50), the image corner at (0, 40) and a 1000x560 image, the centre
    // is x = 100 + 8 + 500 = 608 and y = 50 + 31 + 40 + 280 = 401.
    const Vec2 screen{frame.left + b + inWindow.x * r, frame.top + tOff + inWindow.y * r};
    if (screen.x >= frame.left && screen.x <= frame.right && screen.y >= frame.top && screen.y <= frame.bottom) centre = screen;
  }
  pointerLockCenterGlobal = centre;
  if (enabled.get() && cb_.getPointerInside()) _applyCursorClipForFrame(frame);
  else if (enabled.get() && cursorClipApplied) _releaseCursorClip();
}

// Clips to the image when its corner and size are known, otherwise to the view inside the
// estimated borders. The decoration sums must match those in updatePointerLockCenter, or the
// centre and the clip would drift apart. In the example there, the image clip is (108, 121) to
// (1108, 681).
void RelativeMouseModel::_applyCursorClipForFrame(const Rect& frame) {
  auto ffi = session();
  if (!ffi || !ffi->core()) return;
  QWidget* view = ffi->window().host().rootWidget();
  const double r = view ? view->devicePixelRatioF() : 1.0;
  const double physW = view ? view->width() * r : 0, physH = view ? view->height() * r : 0;
  const double b = frame.width() - physW > 0 ? (frame.width() - physW) / 2 : 0;
  const double t = frame.height() - physH - b > b ? frame.height() - physH - b : 0;
  int32_t left, top, right, bottom;
  if (pointerRegionTopLeftGlobal && imageViewSize && r > 0) {
    left = static_cast<int32_t>(frame.left + b + pointerRegionTopLeftGlobal->x * r);
    top = static_cast<int32_t>(frame.top + t + pointerRegionTopLeftGlobal->y * r);
    right = static_cast<int32_t>(left + imageViewSize->width() * r);
    bottom = static_cast<int32_t>(top + imageViewSize->height() * r);
  } else {
    left = static_cast<int32_t>(frame.left + b);
    top = static_cast<int32_t>(frame.top + t);
    right = static_cast<int32_t>(frame.right - b);
    bottom = static_cast<int32_t>(frame.bottom - b);
  }
  const auto clipped = ffi->core()->mainClipCursor(left, top, right, bottom, true);
  // Only a confirmed clip sets the flag; after a refusal the next handled move tries again through
  // _ensurePointerLockEngaged.
  cursorClipApplied = clipped && *clipped;
}

// Does nothing unless a clip is recorded, so repeated calls are harmless.
void RelativeMouseModel::_releaseCursorClip() {
  if (!cursorClipApplied) return;
  cursorClipApplied = false;
  if (auto ffi = session(); ffi && ffi->core()) (void)ffi->core()->mainClipCursor(0, 0, 0, 0, false);
}

// Makes up to three attempts, kRecenterRetry apart, and switches the mode off when the third
// fails. The recentering flag keeps a second call from running alongside, since moves and flushes
// can both ask for it.
QCoro::Task<void> RelativeMouseModel::_recenterMouse() {
  if (recentering) co_return;
  recentering = true;
  LifetimeToken alive = lifetime_.token();
  try {
    if (enabled.get() && cb_.getPointerInside() && pointerLockCenterGlobal) {
      bool done = false;
      for (int attempt = 0; attempt < 3 && !done; ++attempt) {
        if (!enabled.get() || !cb_.getPointerInside()) break;
        if (attempt > 0) {
          auto ffi = session();
          if (!ffi || !ffi->window().shell()) break;
          UiTimers& timers = ffi->shell().timers();
          ffi = nullptr;
          if (!co_await timers.delay(kRecenterRetry) || alive.expired()) co_return;
          // The mode or the pointer's place may have changed during the wait.
          if (!enabled.get() || !cb_.getPointerInside()) break;
        }
        auto ffi = session();
        if (!ffi || !ffi->core()) break;
        const auto moved = ffi->core()->mainSetCursorPosition(static_cast<int32_t>(pointerLockCenterGlobal->x),
                                                              static_cast<int32_t>(pointerLockCenterGlobal->y));
        if (moved && *moved) {
          // The jump to the centre may arrive as a pointer move; handleRelativeMouseMove then
          // takes it as the new starting point instead of sending it to the peer.
          skipNextMove = true;
          done = true;
        } else if (attempt == 2) {
          _disableWithCleanup();
          toast("rel-mouse-lock-failed-tip");
        }
      }
    }
  } catch (const std::exception& e) {
    if (!alive.expired()) debug(std::string("[RelMouse] Unexpected error in _recenterMouse: ") + e.what() + "\n");
  }
  if (!alive.expired()) recentering = false;
}

// Leaving frees the cursor but keeps the mode on; entering recomputes the geometry before
// recentring, which needs the fresh centre.
void RelativeMouseModel::onEnterOrLeaveImage(bool inside) {
  if (!enabled.get()) return;
  cb_.setPointerInside(inside);
  if (inside) {
    LifetimeToken alive = lifetime_.token();
    [](RelativeMouseModel* self, LifetimeToken alive) -> QCoro::Task<void> {
      co_await guarded(alive, self->updatePointerLockCenter());
      co_await self->_recenterMouse();
    }(this, alive);
  } else {
    _releaseCursorClip();
  }
}

bool RelativeMouseModel::handleKeyEvent(const KeyEvent& e, bool alt, bool command, bool ctrl) {
  return _handleExitShortcut(alt, command, ctrl, e.kind == KeyKind::down, e.kind == KeyKind::up, e.logicalKey, e.physicalKey);
}

// Fires on the press that completes the pair, in either order. With Alt held, pressing Ctrl leaves
// the mode and that key's release is swallowed too, while the release of Alt is not consumed here.
bool RelativeMouseModel::_handleExitShortcut(bool alt, bool, bool ctrl, bool down, bool up, LogicalKey key,
                                             uint32_t physicalKey) {
  if (!cb_.keyboardPerm() || cb_.isViewCamera() || !enabled.get()) {
    // The release of the key that left the mode still belongs to the exit.
    if (up && exitShortcutPending && exitKey_ == physicalKey) {
      exitShortcutPending = false;
      exitKey_.reset();
      return true;
    }
    return false;
  }
  // Reached when the mode is on again before the exit key has been released.
  if (up && exitShortcutPending && exitKey_ == physicalKey) {
    exitShortcutPending = false;
    exitKey_.reset();
    return true;
  }
  if (!down) return false;
  if ((isControl(key) && alt) || (isAlt(key) && ctrl)) {
    setRelativeMouseMode(false);
    // Set after the switch-off, whose clean-up clears the latch.
    exitShortcutPending = true;
    exitKey_ = physicalKey;
    return true;
  }
  return false;
}

// Returns true whenever the mode is on, even if nothing is sent, so the caller can treat the move
// as handled. The first position is only a starting point: (100, 100) followed by (103.5, 99)
// yields 3.5 and -1.
bool RelativeMouseModel::handleRelativeMouseMove(Vec2 p) {
  if (!enabled.get()) return false;
  _ensurePointerLockEngaged();
  if (skipNextMove) {
    skipNextMove = false;
    lastLocalPosition = p;
    return true;
  }
  const auto previous = lastLocalPosition;
  lastLocalPosition = p;
  if (!previous) return true;
  const double dx = p.x - previous->x, dy = p.y - previous->y;
  if (dx == 0 && dy == 0) return true;
  sendRelativeMouseMove(dx, dy);
  return true;
}

void RelativeMouseModel::sendRelativeMouseMove(double dx, double dy) {
  const auto step = accumulator.add(dx, dy);
  if (!step) return;
  pendingDx += step->dx;
  pendingDy += step->dy;
  // One timer serves all steps that arrive before it fires: steps of 3 and 4 within kFlushDelay go
  // out as a single 7.
  if (flushTimer_) return;
  auto ffi = session();
  if (!ffi || !ffi->window().shell()) return;
  flushTimer_ = ffi->shell().timers().singleShot(kFlushDelay, [this] {
    // Cleared first, because sendRelativeMouseMove starts no new timer while this one is set.
    flushTimer_.reset();
    _flushPendingDelta();
  });
}

void RelativeMouseModel::_flushPendingDelta() {
  if (pendingDx == 0 && pendingDy == 0) return;
  base::Json delta = base::Json::object();
  delta["type"] = "move_relative";
  delta["x"] = std::to_string(pendingDx);
  delta["y"] = std::to_string(pendingDy);
  // Cleared before the send: if it fails, the clean-up calls _resetState, which would otherwise
  // send the same step again.
  pendingDx = pendingDy = 0;
  LifetimeToken alive = lifetime_.token();
  [](RelativeMouseModel* self, LifetimeToken alive, base::Json delta) -> QCoro::Task<void> {
    const bool sent = co_await self->_sendMouseMessageToSession(std::move(delta));
    if (!alive.expired() && sent) self->_recenterIfNearEdge();
  }(this, alive, std::move(delta));
}

// The clipped cursor cannot move past the image's edge, so it is brought back before motion that
// way runs out. For a 1000x560 image the margin is 56: x below 56 or above 944, or y below 56 or
// above 504, triggers it.
void RelativeMouseModel::_recenterIfNearEdge() {
  if (!lastLocalPosition || !imageViewSize) return;
  const double t = _calculateEdgeThreshold(*imageViewSize);
  const Vec2 p = *lastLocalPosition;
  if (p.x < t || p.x > imageViewSize->width() - t || p.y < t || p.y > imageViewSize->height() - t) _recenterMouse();
}

// A tenth of the shorter side, kept within 20 to 100: a side of 150 gives 20, 560 gives 56 and
// 2000 gives 100.
double RelativeMouseModel::_calculateEdgeThreshold(QSizeF size) {
  return std::clamp(std::min(size.width(), size.height()) * 0.1, 20.0, 100.0);
}

QCoro::Task<void> RelativeMouseModel::_ensurePointerLockEngaged() {
  if (!enabled.get()) co_return;
  // Set before the geometry and recentring steps, because both test getPointerInside() before they
  // clip or move the cursor.
  cb_.setPointerInside(true);
  // With both centres known and the clip in place there is nothing to do, which keeps ordinary
  // moves from asking for the window frame again.
  if (pointerLockCenterLocal && pointerLockCenterGlobal && cursorClipApplied) co_return;
  LifetimeToken alive = lifetime_.token();
  try {
    co_await updatePointerLockCenter();
    if (alive.expired()) co_return;
    co_await _recenterMouse();
  } catch (const std::exception& e) {
    if (alive.expired()) co_return;
    debug(std::string("[RelMouse] updatePointerLockCenter failed: ") + e.what() + "\n");
    _disableWithCleanup();
  }
}

// Forwards a press or release of exactly one button. The bits map by position, so 1 is left, 2
// right, 4 wheel, 8 back and 16 forward; a combination such as 3, or no button, sends nothing.
QCoro::Task<void> RelativeMouseModel::sendRelativeMouseButton(base::Json event) {
  if (!enabled.get()) co_return;
  _ensurePointerLockEngaged();
  const std::string rawType = event.value("type", "");
  const std::string type = rawType == "mousedown" ? "down" : (rawType == "mouseup" ? "up" : "");
  if (type.empty()) co_return;
  const int bits = event.contains("buttons") && event["buttons"].is_number_integer() ? event["buttons"].get<int>() : 0;
  const char* names[] = {"left", "right", "wheel", "back", "forward"};
  const char* name = nullptr;
  for (int i = 0; i < 5; ++i)
    if (bits == (1 << i)) name = names[i];
  if (!name) co_return;
  base::Json message = base::Json::object();
  message["type"] = type;
  message["buttons"] = name;
  co_await _sendMouseMessageToSession(std::move(message));
}

void RelativeMouseModel::updatePointerRegionTopLeftGlobal(const PointerEvent& e) {
  // The difference is the image's top-left corner wherever the pointer is: (600, 360) less a local
  // (600, 320) gives (0, 40).
  pointerRegionTopLeftGlobal = Vec2{e.position.x - e.localPosition.x, e.position.y - e.localPosition.y};
}

// Only the local centre follows at once; the screen centre and the clip wait for the next
// updatePointerLockCenter.
void RelativeMouseModel::updateImageViewSize(QSizeF size) {
  imageViewSize = size;
  if (enabled.get()) pointerLockCenterLocal = Vec2{size.width() / 2, size.height() / 2};
}

void RelativeMouseModel::toggleRelativeMouseMode() {
  const auto t = now();
  // A dropped toggle does not restart the interval: of toggles at 0, 100 and 160 ms, the second is
  // ignored and the third accepted.
  if (lastToggleTime && t - *lastToggleTime < kToggleInterval) return;
  lastToggleTime = t;
  setRelativeMouseMode(!enabled.get());
}

// Frees the cursor for other windows while the mode itself stays on.
void RelativeMouseModel::onWindowBlur() {
  if (!enabled.get()) return;
  cb_.setPointerInside(false);
  _releaseCursorClip();
}

// Recomputes the centre, as the window may have moved, but leaves the cursor free; the next move
// or entry into the image engages the clip again. Without an image size the mode cannot go on and
// is switched off.
void RelativeMouseModel::onWindowFocus() {
  if (!enabled.get()) return;
  if (!imageViewSize) {
    _disableWithCleanup();
    return;
  }
  cb_.setPointerInside(false);
  _releaseCursorClip();
  updatePointerLockCenter();
}

// Runs once. The clean-up still sends the switch-off message, so the session and its core should
// be alive when this is called.
void RelativeMouseModel::dispose() {
  if (disposed) return;
  disposed = true;
  _performCleanupCore();
  imageViewSize.reset();
  lastToggleTime.reset();
  enabled.set(false);
  if (onDisabled) onDisabled();
  // Dropped after its last call, so a later clean-up cannot reach a listener that may be gone.
  onDisabled = nullptr;
}

}  // namespace tarnwick::app::models
