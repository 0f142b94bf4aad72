/*
 * Places the remote picture in the window: it measures the view, derives a scale from the
 * session's view style, centres the picture, and keeps the scroll fractions in step with the two
 * scroll controllers. A view style update runs first and, for styles that can overflow, starts the
 * delayed scroll update. Pointer moves then shift the picture directly or scroll it at the view's
 * edges, by a mouse bump or by timed ticks. The requests to the core can outlast the session, so
 * the model's coroutines check a local weak pointer after a wait before they touch the model
 * again.
 */
#include "app/models/canvas_model.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <stdexcept>

#include <QWidget>

#include "app/shell/shared_state.h"
#include "app/shell/shell_context.h"
#include "app/models/custom_scale_base.h"
#include "app/window/multi_window_manager.h"
#include "app/models/cursor_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/input_model.h"
#include "app/window/state_global.h"
#include "app/native/corvexa_impl.h"
#include "app/window/window_context.h"
#include "base/json/strict_json.h"
#include "app/models/model_helpers.h"

namespace tarnwick::app::models {

namespace {
using model_helpers::number;

// Rounds to a hundredth, so that tiny layout differences count as the same size: 800.001 and
// 800.004 both become 80000.
double hundredths(double v) { return std::round(v * 100); }

// A scroll extent of zero makes the fraction 0/0, which is NaN; this turns it into 0 before it is
// stored.
double finiteOrZero(double v) { return std::isfinite(v) ? v : 0; }

double signOf(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// Content before the viewport over the whole extent, for a position moved to `offset`.
double fractionAt(const ScrollPosition& p, double offset) {
  // The sum is maxOffset plus viewport. With offset 300, maxOffset 1000 and viewport 600 the
  // result is 300/1600 = 0.1875; at the far end it is 0.625, not 1.
  const double before = offset;
  const double after = p.maxOffset - offset;
  return before / (before + p.viewport + after);
}

}  // namespace

const char* scrollStyleName(ScrollStyle style) {
  switch (style) {
    case ScrollStyle::scrollbar: return "scrollbar";
    case ScrollStyle::scrolledge: return "scrolledge";
    case ScrollStyle::scrollauto: break;
  }
  return "scrollauto";
}

// The match is exact. An unknown name gives none, which updateScrollStyle turns into an exception.
std::optional<ScrollStyle> scrollStyleNamed(const std::string& name) {
  if (name == "scrollbar") return ScrollStyle::scrollbar;
  if (name == "scrollauto") return ScrollStyle::scrollauto;
  if (name == "scrolledge") return ScrollStyle::scrolledge;
  return std::nullopt;
}

bool ViewStyle::operator==(const ViewStyle& o) const {
  return style == o.style && hundredths(width) == hundredths(o.width) && hundredths(height) == hundredths(o.height) &&
         displayWidth == o.displayWidth && displayHeight == o.displayHeight;
}

// Hashes the same rounded sizes that the comparison uses, so that equal styles have equal hashes.
// Change the two together.
size_t ViewStyle::hash() const {
  size_t h = std::hash<std::string>{}(style);
  for (double v : {hundredths(width), hundredths(height), double(displayWidth), double(displayHeight)})
    h = h * 31 + std::hash<double>{}(v);
  return h;
}

// Adaptive takes the smaller ratio so that the whole display fits: a 960x600 view of a 1920x1080
// display gives min(0.5, 0.556) = 0.5. Other styles get 1.0 here, and updateViewStyle replaces it
// for "original" and "custom".
double ViewStyle::scale() const {
  if (style != "adaptive") return 1.0;
  if (width == 0 || height == 0 || displayWidth == 0 || displayHeight == 0) return 1.0;
  return std::min(width / displayWidth, height / displayHeight);
}

// Does nothing until a scroll view has given the controller a position. The offset is not clamped
// here, so callers must pass one in range.
void ScrollController::jumpTo(double offset) {
  if (!position) return;
  position->offset = offset;
  if (onJump) onJump(offset);
}

// A call while running changes nothing, so repeated pointer moves neither restart the clock nor
// lose the time since the last tick.
void EdgeScrollFallbackState::start() {
  if (isRunning()) return;
  firstTick_ = true;
  startedAt_ = timers_.now();
  ticker_ = timers_.periodic(kFrame, [this] { emitTick(timers_.now() - startedAt_); });
}

void EdgeScrollFallbackState::stop() { ticker_.reset(); }

void EdgeScrollFallbackState::emitTick(std::chrono::milliseconds elapsed) {
  // The first tick only sets the time base; there is no earlier tick to measure a step from.
  if (firstTick_) {
    firstTick_ = false;
    lastTick_ = elapsed;
    return;
  }
  const double m = static_cast<double>((elapsed - lastTick_).count());
  lastTick_ = elapsed;
  // Scrolls a tenth of the velocity per 1/60 second, scaled by the time really passed, so late
  // ticks do not slow it down. With velocity 50 and 50 ms, k is 0.3 and the step 15.
  const double k = m * 0.1 / 16.666666666666668;
  canvas_.performEdgeScroll({velocity.x * k, velocity.y * k});
}

CanvasModel::CanvasModel(LifetimePtr<FFI> parent) : parent_(std::move(parent)) {
  if (auto ffi = parent_.get()) sessionId = ffi->sessionId();
}

CanvasModel::~CanvasModel() = default;

double CanvasModel::windowBorderWidth() const {
  auto ffi = session();
  return ffi ? ffi->stateGlobal().windowBorderWidth.get() : 0.0;
}

double CanvasModel::tabBarHeight() const {
  auto ffi = session();
  return ffi ? ffi->stateGlobal().tabBarHeight() : 28.0;
}

// A set size source wins over the root widget. With neither, QSizeF's default of -1 by -1 remains
// and the clamp below makes it 0, which later steps treat as no view.
QSizeF CanvasModel::getSize() const {
  QSizeF window;
  if (windowSizeSource) {
    window = windowSizeSource();
  } else if (auto ffi = session()) {
    if (QWidget* root = ffi->window().host().rootWidget()) window = QSizeF(root->size());
  }
  const double w = window.width() - leftToEdge() - rightToEdge();
  const double h = window.height() - topToEdge() - bottomToEdge();
  // A minimised window can report less than its chrome.
  return QSizeF(std::max(w, 0.0), std::max(h, 0.0));
}

QSizeF CanvasModel::updateSize() {
  size = getSize();
  return size;
}

// Until the session has a display rect, 1080 by 720 stand in for it. Fractions of a real size are
// cut off.
int CanvasModel::getDisplayWidth() const {
  auto ffi = session();
  if (!ffi || !ffi->ffiModel().rect) return 1080;
  return static_cast<int>(ffi->ffiModel().rect->width());
}

int CanvasModel::getDisplayHeight() const {
  auto ffi = session();
  if (!ffi || !ffi->ffiModel().rect) return 720;
  return static_cast<int>(ffi->ffiModel().rect->height());
}

bool CanvasModel::cursorEmbedded() const {
  auto ffi = session();
  return ffi && ffi->ffiModel().peerInfo->cursorEmbedded();
}

double CanvasModel::windowDevicePixelRatio() const {
  if (devicePixelRatioSource) return devicePixelRatioSource();
  if (auto ffi = session())
    if (QWidget* root = ffi->window().host().rootWidget()) return root->devicePixelRatioF();
  return 1.0;
}

void CanvasModel::clear() {
  x = 0;
  y = 0;
  scale = 1.0;
  // The empty style equals none that updateViewStyle can build, so the next update always lays the
  // picture out anew.
  lastViewStyle = ViewStyle{"", 1080.0, 720.0, 1080, 720};
  scrollStyleTimer_.reset();
}

void CanvasModel::update(double newX, double newY, double newScale) {
  x = newX;
  y = newY;
  scale = newScale;
  notifyListeners();
}

void CanvasModel::resetOffset() {
  _resetCanvasOffset(getDisplayWidth(), getDisplayHeight());
  notifyListeners();
}

// Centres the picture. A view 1000 wide and a display of 1920 give x = -460 at scale 1 and x = 20
// at scale 0.5; a negative offset means that the picture overflows.
void CanvasModel::_resetCanvasOffset(int displayWidth, int displayHeight) {
  x = (size.width() - displayWidth * scale) / 2;
  y = (size.height() - displayHeight * scale) / 2;
}

namespace {
// The view style of a session for which the core keeps none: the displays fitted into the view.
constexpr const char* kDefaultViewStyle = "adaptive";
}  // namespace

QCoro::Task<void> CanvasModel::updateViewStyle(bool refreshMousePos) {
  // A copy in the coroutine's own frame, as is the session id: the model and its members may be
  // gone after a wait.
  LifetimePtr<FFI> weak = parent_;
  auto ffi = weak.get();
  if (!ffi || !ffi->core()) co_return;
  CorvexaImpl* core = ffi->core();
  const std::string sid = sessionId;
  ffi = nullptr;
  auto read = co_await core->sessionGetViewStyle(sid);
  // The session or its whole window may have gone while the core answered.
  ffi = weak.get();
  if (!ffi || !ffi->core()) co_return;
  ffi = nullptr;
  // A peer without a view style of its own (a first session) shows its whole screen; the
  // view is measured whatever the core answered, so the picture is never laid out for a
  // view of no size.
  const std::string style = read && *read && !(*read)->empty() ? **read : std::string(kDefaultViewStyle);

  updateSize();
  const int displayWidth = getDisplayWidth();
  const int displayHeight = getDisplayHeight();
  const ViewStyle next{style, size.width(), size.height(), displayWidth, displayHeight};
  // Skips the layout when nothing it depends on has changed. "custom" is never skipped, because
  // its scale is stored in the session and can change while style and sizes stay the same.
  if (next == lastViewStyle && devicePixelRatio == windowDevicePixelRatio() && style != "custom") co_return;
  if (next.style != lastViewStyle.style) _resetScroll();
  lastViewStyle = next;
  double newScale = next.scale();
  if (style == "custom") {
    auto custom = co_await getSessionCustomScale(*core, sid);
    ffi = weak.get();
    if (!ffi || !ffi->core()) co_return;
    if (custom) {
      newScale = *custom;
    } else {
      ffi->log("Error in getSessionCustomScale: " + custom.error().toString());
      newScale = 1.0;
    }
    ffi = nullptr;
  }
  // Widget sizes are in logical pixels, so these two styles divide by the pixel ratio to count in
  // physical ones. At ratio 2, "original" gets 0.5 and a custom scale of 1.5 becomes 0.75.
  devicePixelRatio = windowDevicePixelRatio();
  if (style == "original") newScale = 1.0 / devicePixelRatio;
  else if (style == "custom" && newScale != 0) newScale /= devicePixelRatio;
  scale = newScale;
  _resetCanvasOffset(displayWidth, displayHeight);
  imageOverflow.set(x < 0 || y < 0);
  notifyListeners();
  ffi = weak.get();
  if (!ffi) co_return;
  if (refreshMousePos) ffi->inputModel().refreshMousePos();
  // Not awaited: the task starts at once and goes on by itself after its first wait. Passing the
  // style saves it a second read from the core.
  tryUpdateScrollStyle(std::chrono::milliseconds(0), style);
}

QCoro::Task<void> CanvasModel::updateScrollStyle() {
  LifetimePtr<FFI> weak = parent_;
  auto ffi = weak.get();
  if (!ffi || !ffi->core()) co_return;
  CorvexaImpl* core = ffi->core();
  ffi = nullptr;
  auto read = co_await core->sessionGetScrollStyle(sessionId);
  if (weak.expired()) co_return;
  // A failed read or no stored value falls back to scrollauto. An unknown name throws before the
  // old style is replaced or a listener told.
  if (!read || !*read) {
    scrollStyle = ScrollStyle::scrollauto;
  } else {
    const auto named = scrollStyleNamed(**read);
    if (!named) throw std::runtime_error("Unknown ScrollStyle string value: '" + **read + "'");
    scrollStyle = *named;
  }
  if (scrollStyle != ScrollStyle::scrollauto) updateScrollPercent();
  notifyListeners();
}

void CanvasModel::updateEdgeScrollEdgeThickness(int thickness) {
  edgeScrollEdgeThickness = thickness;
  notifyListeners();
}

QCoro::Task<void> CanvasModel::initializeEdgeScrollEdgeThickness() {
  LifetimePtr<FFI> weak = parent_;
  auto ffi = weak.get();
  if (!ffi || !ffi->core()) co_return;
  CorvexaImpl* core = ffi->core();
  ffi = nullptr;
  auto read = co_await core->sessionGetEdgeScrollEdgeThickness(sessionId);
  if (weak.expired()) co_return;
  // A failed or empty read keeps the present thickness, and listeners are not told, unlike in the
  // setter above.
  if (read && *read) edgeScrollEdgeThickness = **read;
}

// Resets the scroll positions and, once the new scale is laid out, reads the fractions back. It
// ends early for scrollauto and for view styles other than "original" and "custom". Without a
// given style it asks the core for the session's own.
QCoro::Task<void> CanvasModel::tryUpdateScrollStyle(std::chrono::milliseconds delay, std::optional<std::string> viewStyle) {
  if (scrollStyle == ScrollStyle::scrollauto) co_return;
  LifetimePtr<FFI> weak = parent_;
  auto ffi = weak.get();
  if (!ffi) co_return;
  std::string style;
  if (viewStyle) {
    style = *viewStyle;
  } else {
    CorvexaImpl* core = ffi->core();
    if (!core) co_return;
    ffi = nullptr;
    auto read = co_await core->sessionGetViewStyle(sessionId);
    ffi = weak.get();
    if (!ffi || !ffi->core() || !read || !*read) co_return;
    style = **read;
  }
  if (style != "original" && style != "custom") co_return;
  _resetScroll();
  UiTimers& timers = ffi->shell().timers();
  ffi = nullptr;
  if (!co_await timers.delay(delay)) co_return;
  // Tested after each wait and before any member is used, since the session may have closed
  // meanwhile.
  if (auto s = weak.get(); !s || !s->core()) co_return;
  // The end of the next frame: the scroll views have laid out the new scale by then.
  if (!co_await timers.delay(EdgeScrollFallbackState::kFrame)) co_return;
  if (auto s = weak.get(); !s || !s->core()) co_return;
  updateScrollPercent();
}

QCoro::Task<void> CanvasModel::initializeCursorAndCanvas() {
  auto ffi = session();
  if (!ffi) co_return;
  const auto& rect = ffi->ffiModel().rect;
  ffi->cursorModel().updateDisplayOrigin(rect ? rect->left : 0, rect ? rect->top : 0);
}

// Without a shell there are no timers, so the fallback stays unset; edgeScrollMouse checks for
// that before using it.
void CanvasModel::initializeEdgeScrollFallback() {
  auto ffi = session();
  if (!ffi || !ffi->window().shell()) return;
  edgeScrollFallback_ = std::make_unique<EdgeScrollFallbackState>(*this, ffi->shell().timers());
}

void CanvasModel::activateLocalCursor() {
  auto ffi = session();
  if (!ffi || !ffi->window().shell()) return;
  if (auto moved = RemoteCursorMovedState::find(ffi->shell(), id)) moved->set(false);
}

void CanvasModel::updateScrollPercent() {
  auto fraction = [](const ScrollController& c) {
    if (!c.position) return 0.0;
    return fractionAt(*c.position, c.position->offset);
  };
  setScrollPercent(fraction(horizontal), fraction(vertical));
}

void CanvasModel::setScrollPercent(double fx, double fy) {
  scrollX = finiteOrZero(fx);
  scrollY = finiteOrZero(fy);
}

// An axis without a position reports offset 0 and maximum 0, so the clamps of edge scrolling leave
// it no room to move.
std::pair<Vec2, Vec2> CanvasModel::getScrollInfo() const {
  Vec2 offset, maximum;
  if (horizontal.position) offset.x = horizontal.position->offset, maximum.x = horizontal.position->maxOffset;
  if (vertical.position) offset.y = vertical.position->offset, maximum.y = vertical.position->maxOffset;
  return {offset, maximum};
}

void CanvasModel::pushScrollPositionToUI(double px, double py) {
  horizontal.jumpTo(px);
  vertical.jumpTo(py);
}

void CanvasModel::panX(double dx) {
  x += dx;
  notifyListeners();
}

void CanvasModel::panY(double dy) {
  y += dy;
  notifyListeners();
}

void CanvasModel::moveDesktopMouse(double px, double py) {
  if (size.width() == 0 || size.height() == 0) return;
  const double dw = getDisplayWidth() * scale;
  const double dh = getDisplayHeight() * scale;
  double dx = 0, dy = 0;
  // Puts the same fraction of the picture under the pointer as the pointer has of the view. With a
  // view of 1000, a picture of 2000 and px 250, the target is 250 - 500 = -250, and the move is
  // that less the present x. An axis on which the picture fits does not move.
  const double rawX = dw > size.width() ? px - dw * (px / size.width()) - x : 0;
  const double rawY = dh > size.height() ? py - dh * (py / size.height()) - y : 0;
  // A NaN or infinity added to x or y would spoil every later move, so such a step is logged and
  // dropped.
  if (!std::isfinite(rawX) || !std::isfinite(rawY)) {
    if (auto ffi = session())
      ffi->log("(x,y) (" + number(px) + "," + number(py) + "), (_x,_y) (" + number(x) + "," + number(y) + "), _scale " +
               number(scale) + ", display size (" + std::to_string(getDisplayWidth()) + "," +
               std::to_string(getDisplayHeight()) + "), size Size(" + number(size.width()) + ", " + number(size.height()) +
               "), , Unsupported operation: Infinity or NaN toInt");
    return;
  }
  // Moves by whole pixels only. A remainder below one pixel stays in the difference and counts
  // towards the next move.
  dx = std::trunc(rawX);
  dy = std::trunc(rawY);
  x += dx;
  y += dy;
  if (dx != 0 || dy != 0) notifyListeners();
}

// Unlike activateLocalCursor, this leaves the flag alone when the session is view-only or lacks
// the keyboard right.
void CanvasModel::updateLocalCursor() {
  auto ffi = session();
  if (!ffi || !ffi->window().shell()) return;
  if (ffi->ffiModel().viewOnly || !ffi->ffiModel().keyboard()) return;
  if (auto moved = RemoteCursorMovedState::find(ffi->shell(), id)) moved->set(false);
}

QCoro::Task<void> CanvasModel::edgeScrollMouse(double px, double py) {
  const double t = edgeScrollEdgeThickness;
  const double w = size.width(), h = size.height();
  if (edgeScrollState == EdgeScrollState::inactive || w == 0 || h == 0) co_return;
  if (!horizontal.position && !vertical.position) co_return;
  // Armed turns active only once the pointer has been inside the inner area, so a pointer that
  // enters the view across an edge does not scroll at once.
  if (edgeScrollState == EdgeScrollState::armed) {
    const bool inside = px >= t && px < w - t && py >= t && py < h - t;
    if (!inside) co_return;
    edgeScrollState = EdgeScrollState::active;
  }
  // How deep the pointer is in an edge strip, with the sign of the scroll direction. With width
  // 1000 and thickness 100, px 30 gives -70, px 960 gives 60 and px 500 gives 0.
  Vec2 e;
  if (px < t) e.x = px - t;
  else if (px >= w - t) e.x = px - (w - t);
  if (py < t) e.y = py - t;
  else if (py >= h - t) e.y = py - (h - t);
  const auto [offset, maximum] = getScrollInfo();
  // Limits the step to what is left to scroll: at offset 40 a step of -70 becomes -40. A step of
  // zero on both axes then stops the ticks.
  e.x = std::clamp(e.x, -offset.x, maximum.x - offset.x);
  e.y = std::clamp(e.y, -offset.y, maximum.y - offset.y);
  if (!edgeScrollFallback_) initializeEdgeScrollFallback();
  if (e.x * e.x + e.y * e.y == 0) {
    if (edgeScrollFallback_) edgeScrollFallback_->stop();
    co_return;
  }
  // The mouse is pushed against the scroll direction. The added half keeps small steps from
  // rounding to nothing: 0.3 becomes 0.8 and rounds to 1, while 0 stays 0.
  Vec2 b{-e.x, -e.y};
  b.x += 0.5 * signOf(b.x);
  b.y += 0.5 * signOf(b.y);
  if (bumpMouseIsWorking) {
    LifetimePtr<FFI> weak = parent_;
    auto ffi = weak.get();
    if (!ffi) co_return;
    base::Json bump = base::Json::object();
    bump["dx"] = static_cast<int>(std::round(b.x));
    bump["dy"] = static_cast<int>(std::round(b.y));
    auto& manager = ffi->window().windowManager();
    ffi = nullptr;
    // Window 0 is asked to move the mouse. If it answers true, the content scrolls by the full
    // step at once.
    const MultiWindowCallResult answer = co_await manager.invoke(0, "bump_mouse", bump.dump());
    if (weak.expired()) co_return;
    if (answeredTrue(answer)) {
      performEdgeScroll(e);
      co_return;
    }
  }
  // The bump did not work, so while this flag is false later moves skip the request and scroll by
  // timed ticks, with the step as velocity.
  bumpMouseIsWorking = false;
  if (!edgeScrollFallback_) co_return;
  edgeScrollFallback_->velocity = e;
  edgeScrollFallback_->start();
}

void CanvasModel::performEdgeScroll(Vec2 delta) {
  const auto [offset, maximum] = getScrollInfo();
  const double nx = std::clamp(offset.x + delta.x, 0.0, maximum.x);
  const double ny = std::clamp(offset.y + delta.y, 0.0, maximum.y);
  // The fractions are set from the clamped targets before the jump, so an onJump handler already
  // finds the new values.
  setScrollPercent(horizontal.position ? fractionAt(*horizontal.position, nx) : 0.0,
                   vertical.position ? fractionAt(*vertical.position, ny) : 0.0);
  pushScrollPositionToUI(nx, ny);
  notifyListeners();
}

void CanvasModel::disableEdgeScroll() {
  edgeScrollState = EdgeScrollState::inactive;
  cancelEdgeScroll();
}

// Only stops the ticks and keeps the state: if that is active, the next pointer move in an edge
// strip scrolls again.
void CanvasModel::cancelEdgeScroll() {
  if (edgeScrollFallback_) edgeScrollFallback_->stop();
}

QCoro::Task<void> setCanvasConfig(FFI& ffi, int currentDisplay, double xCursor, double yCursor, double xCanvas,
                                  double yCanvas, double scale) {
  auto* core = ffi.core();
  if (!core) co_return;
  base::Json view = base::Json::object();
  view["xCursor"] = xCursor;
  view["yCursor"] = yCursor;
  view["xCanvas"] = xCanvas;
  view["yCanvas"] = yCanvas;
  view["scale"] = scale;
  view["currentDisplay"] = currentDisplay;
  const std::string text = view.dump();
  // Everything needed from the session is read before the wait, and it is not touched afterwards;
  // the text and id live in the coroutine's frame.
  const std::string sessionId = ffi.sessionId();
  co_await core->sessionSetUiOption(sessionId, "canvas", text);
}

}  // namespace tarnwick::app::models
