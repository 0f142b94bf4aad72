// The pointer half of the input model: mouse messages, the mapping of window points to the
// peer's displays, peer-control protection, entering and leaving, wheel, trackpad and fling.
#include <algorithm>
#include <cmath>

#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/window/multi_window_manager.h"
#include "app/models/cursor_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/input_model.h"
#include "app/models/relative_mouse_model.h"
#include "app/window/state_global.h"
#include "app/native/channel_call.h"
#include "app/native/corvexa_impl.h"
#include "app/window/window_context.h"
#include "app/models/model_helpers.h"

namespace tarnwick::app::models {

namespace {
using model_helpers::kInputSource2;
using model_helpers::within;
using model_helpers::numberIn;


// Truncates toward zero, so 12.9 gives "12" and -0.7 gives "0". The value must be finite and fit a
// long long, since the cast is undefined otherwise.
std::string integerText(double v) { return std::to_string(static_cast<long long>(std::trunc(v))); }

// The wheel and trackpad texts, written as the peer reads them.
std::string wheelText(const char* type, long long x, long long y) {
  // The numbers travel as quoted texts. The type goes in unescaped, so it has to be a plain
  // literal such as the "wheel" and "trackpad" passed below.
  return std::string("{\"type\": \"") + type + "\", \"x\": \"" + std::to_string(x) + "\", \"y\": \"" + std::to_string(y) + "\"}";
}

}  // namespace

// Checks neither permission nor view-only mode, so callers do that first. The text is dropped when
// the session or its core is gone.
void InputModel::sendMouseText(const std::string& text) {
  auto ffi = session();
  if (ffi && ffi->core()) ffi->core()->sessionSendMouse(sessionId_, text);
}

void InputModel::sendMouseJson(const base::Json& message) { sendMouseText(message.dump()); }

QCoro::Task<void> InputModel::moveMouse(double x, double y) {
  if (!keyboardPerm() || isViewCamera()) co_return;
  auto ffi = session();
  if (!ffi || !ffi->core()) co_return;
  base::Json m = base::Json::object();
  m["x"] = integerText(x);
  m["y"] = integerText(y);
  auto* core = ffi->core();
  // The core pointer is taken out first, then ffi is dropped, so the coroutine frame does not hold
  // the session while it is suspended. The other senders below follow the same pattern.
  ffi = nullptr;
  co_await core->sessionSendMouse(sessionId_, modify(std::move(m)).dump());
}

// The permission gate for button messages: without keyboard permission, or in camera view, nothing
// is sent. _sendMouseUnchecked skips this test and leaves it to its caller.
QCoro::Task<void> InputModel::sendMouse(const std::string& type, MouseButtons button) {
  if (!keyboardPerm() || isViewCamera()) co_return;
  co_await _sendMouseUnchecked(type, button);
}

QCoro::Task<void> InputModel::_sendMouseUnchecked(const std::string& type, MouseButtons button) {
  auto ffi = session();
  if (!ffi || !ffi->core()) co_return;
  base::Json m = base::Json::object();
  m["type"] = type;
  m["buttons"] = mouseButtonName(button);
  auto* core = ffi->core();
  ffi = nullptr;
  co_await core->sessionSendMouse(sessionId_, modify(std::move(m)).dump());
}

QCoro::Task<void> InputModel::tap(MouseButtons button) {
  // The model may be destroyed while the press is being sent. The token outlives it, so it can be
  // tested before this is touched again for the release.
  LifetimeToken alive = lifetime_.token();
  co_await sendMouse("down", button);
  if (alive.expired()) co_return;
  co_await sendMouse("up", button);
}

QCoro::Task<void> InputModel::scroll(int y) {
  if (isViewCamera()) co_return;
  auto ffi = session();
  if (!ffi || !ffi->core()) co_return;
  base::Json m = base::Json::object();
  m["id"] = ffi->id;
  m["type"] = "wheel";
  m["y"] = std::to_string(y);
  auto* core = ffi->core();
  ffi = nullptr;
  co_await core->sessionSendMouse(sessionId_, modify(std::move(m)).dump());
}

QCoro::Task<void> InputModel::sendMobileRelativeMouseMove(double dx, double dy) {
  if (!keyboardPerm() || isViewCamera() || !isRelativeMouseModeSupported() || !relativeMouseMode.get()) co_return;
  // Whole pixels are sent and the fraction is carried over. Three moves of 0.6 give 0, then 1 with
  // 0.2 kept, then 0 with 0.8 kept, so slow movement is not lost. Truncation toward zero makes
  // negative moves behave the same way.
  touchRelativeRemainder.x += dx;
  touchRelativeRemainder.y += dy;
  const double ix = std::trunc(touchRelativeRemainder.x), iy = std::trunc(touchRelativeRemainder.y);
  touchRelativeRemainder.x -= ix;
  touchRelativeRemainder.y -= iy;
  if (ix == 0 && iy == 0) co_return;
  auto ffi = session();
  if (!ffi || !ffi->core()) co_return;
  base::Json m = base::Json::object();
  m["type"] = "move_relative";
  m["x"] = integerText(ix);
  m["y"] = integerText(iy);
  auto* core = ffi->core();
  ffi = nullptr;
  co_await core->sessionSendMouse(sessionId_, modify(std::move(m)).dump());
}

// Maps the event, applies modify() and sends it without waiting. The return value is the message
// as sent, or nothing when the event was held back or fell outside the peer's displays.
std::optional<base::Json> InputModel::handleMouse(const base::Json& event, Vec2 position, bool moveCanvas, bool edgeScroll,
                                                  bool onExit) {
  // The order of the three flags differs between handleMouse, processEventToPeer and
  // handlePointerDevicePos. All are bool, so a swapped pair still compiles.
  auto message = processEventToPeer(event, position, moveCanvas, onExit, edgeScroll);
  if (!message) return std::nullopt;
  const base::Json sent = modify(*message);
  sendMouseJson(sent);
  return sent;
}

// Turns a raw event {"buttons", "type"} and a window position into the peer's message. It also
// keeps lastPointerPosition, movedSinceEnter and sentDownButtons up to date, so calling it has
// effects even when it returns nothing.
std::optional<base::Json> InputModel::processEventToPeer(const base::Json& event, Vec2 position, bool moveCanvas,
                                                         bool onExit, bool edgeScroll) {
  if (isViewCamera()) return std::nullopt;
  const auto buttonsIt = event.find("buttons");
  const bool intButtons = buttonsIt != event.end() && buttonsIt->is_number_integer();
  if (!intButtons)
    if (auto ffi = session())
      ffi->log(std::string("[InputModel] processEventToPeer: unexpected buttons type: ") +
               (buttonsIt == event.end() ? "null" : buttonsIt->type_name()) +
               ", value: " + (buttonsIt == event.end() ? "null" : buttonsIt->dump()));
  // A missing or non-integer button value is logged above and then handled as 0 with an empty
  // name, so the event can still act as a plain move.
  const int b = intButtons ? buttonsIt->get<int>() : 0;
  const std::string rawType = event.value("type", "");
  const std::string name = intButtons ? buttonsName(b) : "";
  // True for the release of a button whose press went out earlier. Such a release passes the
  // protection test below, because the peer would otherwise go on holding the button.
  const bool releaseOfPressed = rawType == "mouseup" && !name.empty() && (b & sentDownButtons) != 0;
  const double x = position.x;
  const double y = std::max(position.y, 0.0);
  // The check runs first in the condition because it also records the position, which has to
  // happen for releases as well.
  if (_checkPeerControlProtected(x, y) && !releaseOfPressed) return std::nullopt;
  std::string type;
  if (rawType == "mousedown") type = "down";
  else if (rawType == "mouseup") type = "up";
  else if (rawType == "mousemove") {
    // An empty type means a move, both in the later type.empty() tests and in the message itself.
    type = "";
    movedSinceEnter = true;
  } else {
    return std::nullopt;
  }
  // A press carries no position of its own, so if the pointer has not moved since entering, a move
  // to this spot goes out first. The nested call sets movedSinceEnter, so it does not recurse
  // again.
  if (type == "down" && !movedSinceEnter) {
    lastPointerPosition = {x, y};
    refreshMousePos();
  }
  const auto point = handlePointerDevicePos("mouse", type.empty(), type, x, y, b, edgeScroll, moveCanvas, onExit);
  if (!point) return std::nullopt;
  // The bits are cleared only once the release is known to go out. If mapping failed above, the
  // button still counts as pressed and a later release can pass the protection.
  if (releaseOfPressed) sentDownButtons &= ~b;
  base::Json out = base::Json::object();
  out["buttons"] = name;
  out["type"] = type;
  // Only moves carry coordinates; button messages send "0" and rely on the position the peer
  // already has.
  out["x"] = type.empty() ? integerText(point->x) : "0";
  out["y"] = type.empty() ? integerText(point->y) : "0";
  // Remembers which buttons the peer holds, as a bit mask. processEventToPeer reads it to
  // recognise the matching release.
  if (type == "down" && !name.empty()) sentDownButtons |= b;
  return out;
}

// Picks the canvas and display rectangle that lie under the point, scrolls this window's canvas if
// asked, and then converts. Returns nothing when the session or the display rectangle is missing.
std::optional<Vec2> InputModel::handlePointerDevicePos(const std::string& kind, bool isMove, const std::string& type,
                                                       double x, double y, int buttons, bool edgeScroll, bool moveCanvas,
                                                       bool onExit) {
  auto ffi = session();
  if (!ffi) return std::nullopt;
  CanvasModel& canvasModel = ffi->canvasModel();
  CanvasCoords canvas = CanvasCoords::fromCanvasModel(canvasModel);
  std::optional<Rect> rect = ffi->ffiModel().rect;
  // During a drag the pointer can leave this window and lie over another window of the session.
  // windowFrame and remoteWindowCoords are filled by the query started in onPointMoveImage, so
  // before its answer arrives the point is mapped with this window's canvas.
  if (isMove && windowFrame && !remoteWindowCoords.empty() && !_isInCurrentWindow(x, y)) {
    if (const auto other = findRemoteCoords(remoteWindowCoords, x, y, devicePixelRatio())) {
      canvas = other->canvas;
      rect = other->remoteRect;
      // Clearing isMove keeps this window's canvas from scrolling while the pointer is over the
      // other one.
      isMove = false;
      // relativeOffset is in physical pixels and x in logical ones. With a ratio of 1.5 and an
      // offset of 1500, x = 1200 becomes 1200 - 1000 = 200 in the other window.
      x -= other->relativeOffset.x / canvasModel.devicePixelRatio;
      y -= other->relativeOffset.y / canvasModel.devicePixelRatio;
    }
  }
  x -= canvasModel.leftToEdge();
  y -= canvasModel.topToEdge();
  if (isMove) {
    if (edgeScroll) canvasModel.edgeScrollMouse(x, y);
    else if (moveCanvas) canvasModel.moveDesktopMouse(x, y);
    canvasModel.updateLocalCursor();
  }
  // Tested after the canvas has moved, so local scrolling works even while no display rectangle is
  // known.
  if (!rect) return std::nullopt;
  return _handlePointerDevicePos(kind, canvas, *rect, type, buttons, x, y, onExit);
}

// Converts a canvas point to peer coordinates in a fixed order: undo the scroll or pan offset,
// undo the scale, correct the far edges, add the display origin. The edge correction works in peer
// pixels, so it must follow the division.
std::optional<Vec2> InputModel::_handlePointerDevicePos(const std::string& kind, const CanvasCoords& canvas,
                                                        const Rect& rect, const std::string& type, int buttons, double x,
                                                        double y, bool onExit) {
  const double s = canvas.scale;
  const double W = canvas.size.width(), H = canvas.size.height();
  double dx, dy;
  if (canvas.scrollStyle == ScrollStyle::scrollauto) {
    dx = x - canvas.x;
    dy = y - canvas.y;
  } else {
    // With scroll bars the offset is a fraction of the scaled image, and a smaller image is
    // centred. For a display 1920 wide at scale 0.5 in a canvas of 1000, the image is 960 wide
    // with margins of 20, so x = 20 maps to 0.
    const double imageWidth = rect.width() * s;
    dx = x + imageWidth * canvas.scrollX;
    if (W > imageWidth) dx -= (W - imageWidth) / 2;
    const double imageHeight = rect.height() * s;
    dy = y + imageHeight * canvas.scrollY;
    if (H > imageHeight) dy -= (H - imageHeight) / 2;
  }
  dx /= s;
  dy /= s;
  // When shrunk, one canvas pixel covers several peer pixels and the last ones could not be
  // reached. At scale 0.5 in a canvas of 960, x = 959 gives 1918, and the added 1 / 0.5 - 1 = 1
  // makes it 1919.
  if (s > 0 && s < 1) {
    if (W - x < 3) dx += 1 / s - 1;
    if (H - y < 3) dy += 1 / s - 1;
  }
  dx += rect.left;
  dy += rect.top;
  if (onExit) {
    const Vec2 edge = setNearestEdge(rect, dx, dy);
    dx = edge.x;
    dy = edge.y;
  }
  return getPointInRemoteRect(true, peerPlatform().value_or(""), kind, type, rect, buttons, dx, dy);
}

// Moves the point to the side it is nearest to and leaves the other coordinate alone. In a 1920 by
// 1080 display at the origin, (5, 500) has distances 5, 1914, 500 and 579 and becomes (0, 500).
// The comparisons are strict, so a tie leaves the point unchanged.
Vec2 InputModel::setNearestEdge(const Rect& r, double x, double y) {
  const double dl = x - r.left, dr = (r.right - 1) - x, dt = y - r.top, db = (r.bottom - 1) - y;
  Vec2 p{x, y};
  if (dl < dr && dl < dt && dl < db) p.x = r.left;
  if (dr < dl && dr < dt && dr < db) p.x = r.right - 1;
  if (dt < dl && dt < dr && dt < db) p.y = r.top;
  if (db < dl && db < dr && db < dt) p.y = r.bottom - 1;
  return p;
}

// Sends one last move as the pointer leaves, pushed to the nearest display edge. Without it the
// peer's pointer would stay a little inside, wherever the last move event happened to fall.
std::optional<base::Json> InputModel::tryMoveEdgeOnExit(Vec2 position) {
  base::Json event = base::Json::object();
  event["buttons"] = 0;
  event["type"] = "mousemove";
  return handleMouse(event, position, true, false, true);
}

// Tells whether local input must be held back because the peer's user is moving the pointer. It
// overwrites lastPointerPosition on each call, so one event should lead to one check.
bool InputModel::_checkPeerControlProtected(double x, double y) {
  auto ffi = session();
  const Vec2 last = lastPointerPosition;
  lastPointerPosition = {x, y};
  if (!ffi) return false;
  // A viewer that only shows its own cursor is not controlling the peer, so the protection does
  // not apply.
  if (ffi->ffiModel().viewOnly && ffi->ffiModel().showMyCursor) return false;
  CursorModel& cursor = ffi->cursorModel();
  if (cursor.isPeerControlProtected()) return true;
  if (!cursor.takenBack) {
    // Control comes back on a move of more than 12 in either axis. The comparison is with the
    // previous event: from x = 100, x = 112 is still held back, while x = 113 takes control and
    // sets takenBack.
    if (std::abs(x - last.x) <= 12 && std::abs(y - last.y) <= 12) return true;
    cursor.takenBack = true;
  }
  return false;
}

void InputModel::enterOrLeave(bool enter) {
  // Keys still held are released through handleKeyEvent on entering as well as on leaving, before
  // the modifiers are reset, so the releases are handled with the old modifier state.
  toReleaseKeys.release([this](const KeyEvent& e) { handleKeyEvent(e); });
  if (enter) lastEnteredRef() = this;
  else if (lastEnteredRef() == this) lastEnteredRef() = nullptr;
  if (!enter) resetModifiers();
  updatePointerPresence(enter);
  auto ffi = session();
  if (!ffi || !ffi->core()) return;
  // With kInputSource2 the core is not told about entering or leaving; the current session is
  // still set below.
  if (ffi->stateGlobal().getInputSource(ffi->core()) != kInputSource2) (void)ffi->core()->sessionEnterOrLeave(sessionId_, enter);
  if (enter) ffi->core()->setCurSessionId(sessionId_);
}

// Resets what belongs to one stay of the pointer. With movedSinceEnter false the next press sends
// its position first, and a lastWheelTime of 0 makes the next wheel event count as the first of a
// series.
void InputModel::updatePointerPresence(bool inside) {
  movedSinceEnter = false;
  pointerInsideImage = inside;
  lastWheelTime = std::chrono::microseconds(0);
  _relativeMouse->onEnterOrLeaveImage(inside);
  flingTimer.reset();
}

// Repeats the last position as a move without buttons. It passes the same protection check as real
// moves, at an unchanged position, so it cannot take control back by itself.
void InputModel::refreshMousePos() {
  base::Json event = base::Json::object();
  event["buttons"] = 0;
  event["type"] = "mousemove";
  handleMouse(event, lastPointerPosition, true, useEdgeScroll());
}

QCoro::Task<void> InputModel::onMobileHome() { co_await tap(MouseButtons::wheel); }

QCoro::Task<void> InputModel::onMobileApps() {
  LifetimeToken alive = lifetime_.token();
  auto ffi = session();
  if (!ffi || !ffi->window().shell()) co_return;
  UiTimers& timers = ffi->shell().timers();
  ffi = nullptr;
  // The press is started but not awaited, so the half second counts from the press and not from
  // the end of its sending.
  sendMouse("down", MouseButtons::wheel);
  // If the delay is cut short or the model is gone, the release is skipped, since sendMouse needs
  // a live model.
  if (!co_await timers.delay(std::chrono::milliseconds(500)) || alive.expired()) co_return;
  co_await sendMouse("up", MouseButtons::wheel);
}

QCoro::Task<void> InputModel::onMobileBack() {
  const std::string version = peerVersion();
  auto ffi = session();
  if (!ffi || !ffi->window().shell()) co_return;
  // An empty version counts as 1.3.8. Peers older than that, such as 1.3.7, get a right click;
  // others, and those whose version cannot be compared, get the back button.
  const auto order = versionCmp(ffi->shell(), version.empty() ? "1.3.8" : version, "1.3.8");
  ffi = nullptr;
  co_await tap(order && *order < 0 ? MouseButtons::right : MouseButtons::back);
}

// ---- Mapping helpers.

std::optional<Vec2> InputModel::getPointInRemoteRect(bool pointerMode, const std::string& platform,
                                                     const std::string& kind, const std::string& eventType,
                                                     const Rect& r, int buttons, double x, double y) {
  // The largest allowed coordinate depends on the platform: a display 1920 wide at the origin ends
  // at 1920 for Windows and at 1919 elsewhere.
  const double less = platform == "Windows" ? 0 : 1;
  const double maxX = r.left + (r.right - r.left) - less;
  const double maxY = r.top + (r.bottom - r.top) - less;
  // Points up to 5 outside are pulled onto the edge, so a slightly overshot edge still counts: -3
  // becomes 0, while -6 stays outside.
  if (x < r.left && r.left - x <= 5) x = r.left;
  else if (x > maxX && x - maxX <= 5) x = maxX;
  if (y < r.top && r.top - y <= 5) y = r.top;
  else if (y > maxY && y - maxY <= 5) y = maxY;
  if (pointerMode) {
    // Only mouse points are rejected outside the display; touch points pass through unclamped.
    if (kind == "mouse" && (x < r.left || y < r.top || x > maxX || y > maxY)) {
      // The release of button 1 outside the display still goes through so that a drag can end. Its
      // coordinates do not matter, because processEventToPeer writes "0" for releases.
      if (buttons == 1 && eventType == "up") return Vec2{x, y};
      return std::nullopt;
    }
    return Vec2{x, y};
  }
  if (!within(x, r.left, maxX) && !within(y, r.top, maxY)) return std::nullopt;
  return Vec2{std::clamp(x, r.left, maxX), std::clamp(y, r.top, maxY)};
}

std::optional<RemoteWindowCoords> InputModel::findRemoteCoords(const std::vector<RemoteWindowCoords>& coords, double x,
                                                               double y, double d) {
  // The point is in logical pixels and the window offsets are in physical ones, so the point is
  // scaled up first. Where windows overlap, the first in the list wins.
  const double px = x * d, py = y * d;
  for (const auto& c : coords)
    if (within(px, c.relativeOffset.x, c.relativeOffset.x + c.windowRect.width()) &&
        within(py, c.relativeOffset.y, c.relativeOffset.y + c.windowRect.height()))
      return c;
  return std::nullopt;
}

QCoro::Task<std::optional<Rect>> InputModel::fetchWindowFrame(WindowContext& window) {
  const LifetimeToken alive = window.aliveToken();
  const int id = window.windowId.value_or(0);
  engine::EncodableMap frameArgs;
  frameArgs[engine::EncodableValue("windowId")] = engine::EncodableValue(static_cast<int64_t>(id));
  const engine::MethodReply reply = co_await ChannelCall(window.multiWindow(), "getFrame", engine::EncodableValue(frameArgs));
  // The window may be closed while the reply is on its way. Nothing of it, not even its log, may
  // be used before this test.
  if (alive.expired()) co_return std::nullopt;
  const auto* frame = reply.kind == engine::MethodReply::Kind::Success ? reply.result.getIf<engine::EncodableMap>() : nullptr;
  const auto l = frame ? numberIn(*frame, "left") : std::nullopt, t = frame ? numberIn(*frame, "top") : std::nullopt,
             w = frame ? numberIn(*frame, "width") : std::nullopt, h = frame ? numberIn(*frame, "height") : std::nullopt;
  // All four numbers are needed; a failed reply and an incomplete one end the same way.
  if (!l || !t || !w || !h) {
    window.log("Failed to get frame of window " + std::to_string(id) + ", it may be hidden");
    co_return std::nullopt;
  }
  co_return Rect{*l, *t, *l + *w, *t + *h};
}

// Gets the other session windows and this window's frame as one result, or nothing. A single
// unreadable record discards the whole result, so callers never work with a partial list.
QCoro::Task<std::optional<FetchedWindowCoords>> InputModel::fillRemoteCoordsAndGetCurFrame(WindowContext& window) {
  const LifetimeToken alive = window.aliveToken();
  // The main window keeps the list of session windows; this window asks it.
  const std::optional<std::vector<std::string>> texts = co_await window.windowManager().getOtherRemoteWindowCoordsFromMain();
  if (alive.expired() || !texts) co_return std::nullopt;
  const std::optional<Rect> frame = co_await fetchWindowFrame(window);
  if (alive.expired() || !frame) co_return std::nullopt;
  FetchedWindowCoords out{*frame, {}};
  for (const auto& text : *texts) {
    auto parsed = base::parseStrict(text);
    if (!parsed) co_return std::nullopt;
    auto record = RemoteWindowCoords::fromJson(*parsed);
    if (!record) {
      window.log("[InputModel] a window's coordinates cannot be read: " + record.error());
      co_return std::nullopt;
    }
    // Offsets are relative to this window's corner: a window at 2000 seen from one at 500 gets
    // 1500. findRemoteCoords compares against these values.
    record->relativeOffset = {record->windowRect.left - out.frame.left, record->windowRect.top - out.frame.top};
    out.others.push_back(std::move(*record));
  }
  co_return out;
}

// x and y are logical and relative to the window, while the frame is physical, hence the division.
// A frame 1500 wide at a ratio of 1.5 covers x from 0 to 1000.
bool InputModel::_isInCurrentWindow(double x, double y) const {
  if (!windowFrame) return false;
  const double d = devicePixelRatio();
  return x >= 0 && x <= windowFrame->width() / d && y >= 0 && y <= windowFrame->height() / d;
}

double InputModel::devicePixelRatio() const {
  auto ffi = session();
  // The fallback of 1.0 keeps callers' divisions valid when the session is gone.
  return ffi ? ffi->canvasModel().devicePixelRatio : 1.0;
}

// ---- Raw pointer events of the image region.

void InputModel::onPointDownImage(const PointerEvent& e) {
  if (auto ffi = session()) ffi->log(std::string("onPointDownImage ") + (e.device == PointerDevice::mouse ? "PointerDeviceKind.mouse" : "PointerDeviceKind.touch"));
  stopFling = true;
  // Each press discards the old window layout and asks for a new one on the first move, since
  // windows may have been moved since the last drag. This happens even when the press itself is
  // not sent.
  queryOtherWindowCoords = true;
  remoteWindowCoords.clear();
  windowFrame.reset();
  if ((isViewOnly() && !showMyCursor()) || isViewCamera()) return;
  if (e.device == PointerDevice::mouse) {
    isPhysicalMouse.set(true);
    if (relativeMouseMode.get()) _relativeMouse->updatePointerRegionTopLeftGlobal(e);
  } else {
    isPhysicalMouse.set(false);
  }
  if (!isPhysicalMouse.get()) return;
  // _getMouseEvent updates lastButtons, so it must be called exactly once for each event that gets
  // this far.
  const base::Json event = _getMouseEvent(e, "mousedown");
  if (relativeMouseMode.get()) _relativeMouse->sendRelativeMouseButton(event);
  else handleMouse(event, e.position, true, false);
}

void InputModel::onPointUpImage(const PointerEvent& e) {
  // A press released without a move no longer needs the window layout, so the pending query is
  // dropped.
  queryOtherWindowCoords = false;
  if ((isViewOnly() && !showMyCursor()) || isViewCamera()) return;
  if (relativeMouseMode.get()) _relativeMouse->updatePointerRegionTopLeftGlobal(e);
  if (e.device != PointerDevice::mouse || !isPhysicalMouse.get()) return;
  const base::Json event = _getMouseEvent(e, "mouseup");
  if (relativeMouseMode.get()) _relativeMouse->sendRelativeMouseButton(event);
  else handleMouse(event, e.position, true, false);
}

void InputModel::onPointMoveImage(const PointerEvent& e) {
  if ((isViewOnly() && !showMyCursor()) || isViewCamera()) return;
  if (e.device != PointerDevice::mouse) return;
  if (relativeMouseMode.get()) _relativeMouse->updatePointerRegionTopLeftGlobal(e);
  if (queryOtherWindowCoords) {
    // Cleared before the query starts, so one press leads to at most one query however many moves
    // follow.
    queryOtherWindowCoords = false;
    auto ffi = session();
    if (ffi && ffi->window().shell()) {
      LifetimeToken alive = lifetime_.token();
      WindowContext* window = &ffi->window();
      coordsTimer_ = ffi->shell().timers().singleShot(std::chrono::milliseconds(0), [this, alive, window] {
        // The lambda takes its values as parameters and captures nothing. Parameters are copied
        // into the coroutine frame, while captures would be gone once the lambda object is
        // destroyed at the first suspension.
        [](InputModel* self, LifetimeToken alive, WindowContext* window) -> QCoro::Task<void> {
          auto fetched = co_await fillRemoteCoordsAndGetCurFrame(*window);
          if (alive.expired() || !fetched) co_return;
          for (auto& c : fetched->others) self->remoteWindowCoords.push_back(std::move(c));
          self->windowFrame = fetched->frame;
        }(this, alive, window);
      });
    }
  }
  if (!isPhysicalMouse.get()) return;
  // Relative mode gets the move first; when it takes it, no absolute position may be sent as well.
  if (_relativeMouse->handleRelativeMouseMove(e.localPosition)) return;
  handleMouse(_getMouseEvent(e, "mousemove"), e.position, true, useEdgeScroll());
}

void InputModel::onPointHoverImage(const PointerEvent& e) {
  stopFling = true;
  if (isViewOnly() && !showMyCursor()) return;
  if (e.device != PointerDevice::mouse) return;
  if (relativeMouseMode.get()) _relativeMouse->updatePointerRegionTopLeftGlobal(e);
  // Hovering is something a mouse does, so it switches back from touch even without a press.
  // onPointMoveImage and onPointUpImage ignore events while this flag is off.
  isPhysicalMouse.set(true);
  if (_relativeMouse->handleRelativeMouseMove(e.localPosition)) return;
  handleMouse(_getMouseEvent(e, "mousemove"), e.position, true, useEdgeScroll());
}

// Builds the raw event from the current button mask and the last one. A change of the mask during
// a move becomes a press or release: going from 1 to 3 gives mousedown with 2, and from 3 back to
// 1 gives mouseup with 2.
base::Json InputModel::_getMouseEvent(const PointerEvent& e, const std::string& rawType) {
  std::string type = rawType;
  // Some releases report the buttons still down. When the mask equals the last one, the release is
  // taken to cover all of them and lastButtons goes to 0.
  const bool upWithLast = type == "mouseup" && e.buttons == lastButtons;
  int buttons = lastButtons;
  if (type == "mousemove") {
    if (e.buttons != lastButtons) {
      const int diff = e.buttons - lastButtons;
      if (diff > 0) {
        type = "mousedown";
        buttons = diff;
      } else {
        type = "mouseup";
        buttons = -diff;
      }
    }
  } else if (e.buttons != 0) {
    // A release usually reports a mask of 0. In that case buttons keeps the value of lastButtons,
    // which names what was released.
    buttons = e.buttons;
  }
  lastButtons = upWithLast ? 0 : e.buttons;
  // In relative mode these events do not pass through processEventToPeer, so the released bits are
  // cleared here instead.
  if (relativeMouseMode.get() && type == "mouseup") sentDownButtons &= ~buttons;
  base::Json out = base::Json::object();
  out["buttons"] = buttons;
  out["type"] = type;
  return out;
}

void InputModel::onPointerSignalImage(const PointerEvent& e) {
  if (isViewOnly() || isViewCamera()) return;
  const double dx = e.scrollDelta.x, dy = e.scrollDelta.y;
  const double m = std::max(std::abs(dx), std::abs(dy));
  const bool small = m < 1;
  const auto now = e.timestamp;
  // In microseconds. The first event after entering has no predecessor and gets 0, which keeps the
  // step at 1.
  const long long interval = lastWheelTime.count() == 0 ? 0 : (now - lastWheelTime).count();
  lastWheelTime = now;
  int step = 1;
  // Fast wheel turns are sped up for Mac OS peers only. A delta of 120 after 30000 gives 0.004 and
  // step 3; after 50000 it gives 0.0024 and step 2; after 70000 it falls below 0.002 and stays at
  // 1.
  if (!small && interval > 0 && interval <= 80000 && peerPlatform().value_or("") == "Mac OS" && m / interval >= 0.002)
    step = interval < 40000 ? 3 : 2;
  long long x = 0, y = 0;
  // Only the stronger axis is kept, and a tie goes to y.
  if (std::abs(dx) > std::abs(dy)) x = static_cast<long long>(std::trunc(dx));
  else y = static_cast<long long>(std::trunc(dy));
  // Only the sign of the delta survives, and it is reversed: a positive delta sends -step and a
  // negative one +step.
  const auto flip = [step](long long v) { return v > 0 ? -step : (v < 0 ? step : 0); };
  sendMouseText(wheelText("wheel", flip(x), flip(y)));
}

void InputModel::onPointerPanZoomStart(const PointerEvent& e) {
  lastPinchScale = 1.0;
  stopFling = true;
  if (isViewOnly() || isViewCamera()) return;
  if (peerPlatform().value_or("") == "Android") handlePointerEvent("pan_start", e.position);
}

void InputModel::onPointerPanZoomUpdate(const PointerEvent& e) {
  if (isViewOnly() || isViewCamera()) return;
  const std::string platform = peerPlatform().value_or("");
  if (platform != "Android") {
    // The pinch is sent as the change since the last update in thousandths: from 1.0 to 1.25 gives
    // 250. An update that carries a pinch sends no pan, so zooming does not scroll as well.
    const double z = std::trunc((e.scale - lastPinchScale) * 1000);
    lastPinchScale = e.scale;
    if (z != 0) {
      PointerEventToCore p{"touch", "scale", static_cast<long long>(z)};
      if (auto ffi = session(); ffi && ffi->core()) ffi->core()->sessionSendPointer(sessionId_, p.toJson().dump());
      return;
    }
  }
  const Vec2 d = _filterTrackpadDeltaAxis({e.panDelta.x * trackpadSpeedInner, e.panDelta.y * trackpadSpeedInner});
  // Kept after filtering and speed scaling, because onPointerPanZoomEnd uses the last delta as the
  // starting speed of the fling.
  trackpadLastDelta = d;
  double x, y;
  if (platform == "Linux") {
    // Linux peers get 0.06 of the delta with the fraction carried over: two deltas of 10 add up to
    // 0.6, then 1.2, so the second sends 1 and keeps 0.2.
    trackpadRemainder.x += d.x * 0.06;
    trackpadRemainder.y += d.y * 0.06;
    x = std::trunc(trackpadRemainder.x);
    y = std::trunc(trackpadRemainder.y);
    trackpadRemainder.x -= x;
    trackpadRemainder.y -= y;
  } else {
    x = std::trunc(d.x);
    y = std::trunc(d.y);
    // Other peers carry no remainder, so a slow pan that truncates to nothing is raised to one
    // step on its stronger axis: 0.5 sends 1, while 0.05 is taken as noise and sends 0.
    if (x == 0 && y == 0) {
      if (std::abs(d.x) > std::abs(d.y)) x = d.x > 0.1 ? 1 : (d.x < -0.1 ? -1 : 0);
      else y = d.y > 0.1 ? 1 : (d.y < -0.1 ? -1 : 0);
    }
  }
  if (x == 0 && y == 0) return;
  if (platform == "Android") handlePointerEvent("pan_update", {x, y});
  else sendMouseText(wheelText("trackpad", static_cast<long long>(x), static_cast<long long>(y)));
}

// Locks a nearly straight pan to one axis. (1, 3) becomes (0, 3) because 3 is at least 1.6 times
// 1, while (2, 3) stays diagonal because 3 is less than 3.2. Tiny deltas are passed on unchanged.
Vec2 InputModel::_filterTrackpadDeltaAxis(Vec2 d) {
  const double a = std::abs(d.x), b = std::abs(d.y);
  if (a < 0.2 && b < 0.2) return d;
  if (b >= 1.6 * a) return {0, d.y};
  if (a >= 1.6 * b) return {d.x, 0};
  return d;
}

void InputModel::onPointerPanZoomEnd(const PointerEvent& e) {
  if (isViewCamera()) return;
  if (peerPlatform().value_or("") == "Android") {
    handlePointerEvent("pan_end", e.position);
    return;
  }
  // onPointerPanZoomUpdate never sends a scale of 0, so this value stands apart from the updates
  // before it.
  PointerEventToCore p{"touch", "scale", 0};
  if (auto ffi = session(); ffi && ffi->core()) ffi->core()->sessionSendPointer(sessionId_, p.toJson().dump());
  waitLastFlingDone();
  // Has to follow waitLastFlingDone, which may set stopFling and would otherwise stop the new
  // fling at once.
  stopFling = false;
  // The threshold grows with the speed setting because the delta was multiplied by it; it amounts
  // to an unscaled pan of more than 2 on either axis.
  if (std::abs(trackpadLastDelta.x) > 2 * trackpadSpeedInner || std::abs(trackpadLastDelta.y) > 2 * trackpadSpeedInner) {
    flingRunning = true;
    _scheduleFling(trackpadLastDelta.x, trackpadLastDelta.y);
  }
  trackpadLastDelta = {};
}

// Arms a single step 30 ms ahead, and flingStep arms the next one. When the speed is zero, the
// fling was stopped or the session is gone, the chain ends here.
void InputModel::_scheduleFling(double vx, double vy) {
  if (isViewCamera()) return;
  auto ffi = session();
  if ((vx != 0 || vy != 0) && !stopFling && ffi && ffi->window().shell()) {
    flingTimer = ffi->shell().timers().singleShot(std::chrono::milliseconds(30), [this, vx, vy] { flingStep(vx, vy); });
  } else {
    flingRunning = false;
  }
}

void InputModel::flingStep(double vx, double vy) {
  if (stopFling) {
    flingRunning = false;
    return;
  }
  // Each step keeps 97 percent of the speed, and the unrounded value is passed on. A speed of 10
  // falls below 1 at the 76th step, after about 2.3 seconds, and the fling ends.
  vx *= 0.97;
  vy *= 0.97;
  const bool linux = peerPlatform().value_or("") == "Linux";
  const double x = std::trunc(linux ? vx * 0.06 : vx), y = std::trunc(linux ? vy * 0.06 : vy);
  if (x != 0 || y != 0) {
    sendMouseText(wheelText("trackpad", static_cast<long long>(x), static_cast<long long>(y)));
    _scheduleFling(vx, vy);
  } else {
    flingRunning = false;
  }
}

void InputModel::waitLastFlingDone() {
  // The UI loop is shared by every window: the running fling ends here and now instead of
  // being waited for.
  if (flingRunning) stopFling = true;
  flingTimer.reset();
  flingRunning = false;
}

void InputModel::handlePointerEvent(const std::string& type, Vec2 offset) {
  if (_checkPeerControlProtected(offset.x, offset.y)) return;
  double x = std::trunc(offset.x), y = std::trunc(offset.y);
  // A pan_update carries a distance, so it is only truncated. The start and the end carry a window
  // position, which has to be mapped to the peer's display.
  if (type != "pan_update") {
    const auto p = handlePointerDevicePos("touch", true, type, offset.x, offset.y);
    if (!p) return;
    x = std::trunc(p->x);
    y = std::trunc(p->y);
  }
  if (isViewCamera()) return;
  // Unlike the mouse messages, the coordinates here are JSON numbers and not texts.
  base::Json value = base::Json::object();
  value["x"] = static_cast<long long>(x);
  value["y"] = static_cast<long long>(y);
  base::Json message = modify(PointerEventToCore{"touch", type, std::move(value)}.toJson());
  if (auto ffi = session(); ffi && ffi->core()) ffi->core()->sessionSendPointer(sessionId_, message.dump());
}

}  // namespace tarnwick::app::models
