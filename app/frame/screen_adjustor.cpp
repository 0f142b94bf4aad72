/*
 * Works out the window frame that shows the remote display at the current canvas scale, and
 * applies it when the user picks the menu entry. updateScreen() must run first, since it stores
 * the screen that _getAdjustedWindowFrame() calculates with and gives up without. The menu check
 * and the actual fit share that calculation and differ in its forMenu flag. The coroutines that
 * use members after a wait take a lifetime token before it and test it afterwards, because the
 * object may be gone by then.
 */
#include "app/frame/screen_adjustor.h"

#include <algorithm>

#include <QPointer>
#include <QVBoxLayout>

#include "app/frame/remote_toolbar.h"
#include "app/native/soft_assert.h"
#include "app/shell/async_errors.h"
#include "app/shell/common.h"
#include "app/shell/shared_state.h"
#include "app/shell/shell_context.h"
#include "app/models/canvas_model.h"
#include "app/models/ffi.h"
#include "app/window/state_global.h"
#include "app/native/channel_call.h"
#include "app/window/window_context.h"
#include "app/shell/encodable_helpers.h"

namespace tarnwick::app {

namespace {
using encodable_helpers::key;

// Accepts either integer width or a double, so the caller need not know how the platform side
// encoded the number. A missing key or another type gives none.
std::optional<double> numberIn(const engine::EncodableMap& map, const char* name) {
  auto it = map.find(key(name));
  if (it == map.end()) return std::nullopt;
  if (const auto* i = it->second.getIf<int64_t>()) return static_cast<double>(*i);
  if (const auto* i = it->second.getIf<int32_t>()) return static_cast<double>(*i);
  if (const auto* d = it->second.getIf<double>()) return *d;
  return std::nullopt;
}

// All or nothing: one missing side makes the whole rectangle none, so no caller sees a partly
// filled one.
std::optional<QRectF> rectIn(const engine::EncodableValue& value) {
  const auto* map = value.getIf<engine::EncodableMap>();
  if (!map) return std::nullopt;
  auto l = numberIn(*map, "left"), t = numberIn(*map, "top"), w = numberIn(*map, "width"), h = numberIn(*map, "height");
  if (!l || !t || !w || !h) return std::nullopt;
  return QRectF(*l, *t, *w, *h);
}

// A window-controller call on this window: the multi-window plugin for a sub-window, window
// management for the main window.
ChannelCall ownWindowCall(WindowContext& window, const char* method, engine::EncodableMap args = {}) {
  // Without a window id the call goes to window management, and an empty argument map is sent as
  // an empty value instead of a map.
  if (!window.windowId)
    return ChannelCall(window.windowManagement(), method, args.empty() ? engine::EncodableValue() : engine::EncodableValue(std::move(args)));
  // The multi-window channel is shared, so the id goes into the arguments to name the window
  // meant.
  args[key("windowId")] = engine::EncodableValue(static_cast<int64_t>(*window.windowId));
  return ChannelCall(window.multiWindow(), method, engine::EncodableValue(std::move(args)));
}

// Meant for replies that are not a success; callers test the kind first.
std::string errorOf(const engine::MethodReply& reply) {
  if (reply.kind == engine::MethodReply::Kind::NotImplemented) return "not implemented";
  return reply.error.code + ": " + reply.error.message;
}

}  // namespace

ScreenAdjustor::ScreenAdjustor(std::shared_ptr<models::FFI> ffi, std::function<void()> exitFullscreen)
    : ffi_(std::move(ffi)), exitFullscreen_(std::move(exitFullscreen)) {}

ScreenAdjustor::~ScreenAdjustor() = default;

// The argument is not used: the view is the root widget of the window's host, or null without a
// session. Callers fetch it again after a wait instead of keeping the pointer.
QWidget* ScreenAdjustor::viewOf(QWidget*) const { return ffi_ ? ffi_->window().host().rootWidget() : nullptr; }

QCoro::Task<void> ScreenAdjustor::updateScreen() {
  LifetimeToken alive = lifetime_.token();
  WindowContext& window = ffi_->window();
  const engine::MethodReply reply = co_await ChannelCall(window.windowSize(), "getWindowInfo", engine::EncodableValue());
  if (alive.expired()) co_return;
  // Both info and screen point into reply, which stays alive in the coroutine until the end.
  const auto* info = reply.result.getIf<engine::EncodableMap>();
  const engine::EncodableMap* screen = nullptr;
  if (reply.kind == engine::MethodReply::Kind::Success && info)
    if (auto it = info->find(key("screen")); it != info->end()) screen = it->second.getIf<engine::EncodableMap>();
  std::optional<QRectF> frame, visible;
  std::optional<double> scale;
  if (screen) {
    if (auto it = screen->find(key("frame")); it != screen->end()) frame = rectIn(it->second);
    if (auto it = screen->find(key("visibleFrame")); it != screen->end()) visible = rectIn(it->second);
    scale = numberIn(*screen, "scaleFactor");
  }
  // The frame is the one required part. A missing work area falls back to the full frame and a
  // missing scale factor to 1.
  if (!frame) {
    window.log("Failed to get current window screen: " +
               (reply.kind == engine::MethodReply::Kind::Success ? std::string("the window has no screen") : errorOf(reply)));
    // Dropping the old screen makes later steps stop instead of fitting the window to outdated
    // geometry.
    screen_.reset();
    co_return;
  }
  screen_ = AdjustorScreen{*frame, visible.value_or(*frame), scale.value_or(1.0)};
}

// Nothing of this object is touched after the wait, so no lifetime token is needed here.
QCoro::Task<std::optional<bool>> ScreenAdjustor::isWindowMaximized() {
  const engine::MethodReply reply = co_await ownWindowCall(ffi_->window(), "isMaximized");
  if (reply.kind != engine::MethodReply::Kind::Success) co_return std::nullopt;
  if (const auto* b = reply.result.getIf<bool>()) co_return *b;
  co_return std::nullopt;
}

QCoro::Task<std::optional<QRectF>> ScreenAdjustor::_getAdjustedWindowFrame(QSizeF viewSize, bool forMenu) {
  if (!screen_) co_return std::nullopt;
  LifetimeToken alive = lifetime_.token();
  const double k = screen_->scaleFactor;
  WindowContext& window = ffi_->window();
  const engine::MethodReply reply = co_await ownWindowCall(window, "getFrame");
  // Another updateScreen() may have cleared the screen during the wait, so it is tested again
  // before its work area is read.
  if (alive.expired() || !screen_) co_return std::nullopt;
  const auto w = reply.kind == engine::MethodReply::Kind::Success ? rectIn(reply.result) : std::nullopt;
  if (!w) {
    window.log("Failed to get frame of window " + std::to_string(window.windowId.value_or(0)) + ", it may be hidden");
    co_return std::nullopt;
  }
  auto& canvas = ffi_->canvasModel();
  // The view size is in logical pixels and the frame in physical ones, so the view is multiplied
  // by k. What remains is the window's decoration: a frame 1616 wide around a view of 800 at k = 2
  // leaves 16.
  double dW = w->width() - viewSize.width() * k;
  double dH = w->height() - viewSize.height() * k;
  double mW = ffi_->stateGlobal().windowBorderWidth.get() + canvas.rightToEdge();
  double mH = canvas.topToEdge() + canvas.bottomToEdge();
  // In full screen the measured decoration and margins are not those of the restored window, so
  // the menu check uses fixed values in their place.
  if (forMenu && ffi_->stateGlobal().fullscreen.get()) {
    dW = 16;
    dH = 9;
    mW = 0;
    mH = 28;
  }
  const double s = canvas.scale;
  // Display and margins are logical and are scaled by k; the decoration is already physical. A
  // display of 1000 at s = 0.5 with mW = 4, k = 2 and dW = 16 gives (500 + 4) * 2 + 16 = 1024.
  const double width = (canvas.getDisplayWidth() * s + mW) * k + dW;
  const double height = (canvas.getDisplayHeight() * s + mH) * k + dH;
  // Keeps the window's centre in place: going from 1616 to 1024 wide moves the left edge right by
  // 296.
  double left = w->left() + (w->width() - width) / 2;
  double top = w->top() + (w->height() - height) / 2;
  const QRectF area = screen_->visibleFrame;
  // A slightly negative decoration is tolerated as rounding; a larger one means that frame and
  // view sizes do not match.
  if (dW < -0.1 || dH < -0.1 || width < kMinimumSide || height < kMinimumSide || width > area.width() ||
      height > area.height())
    co_return std::nullopt;
  left = std::max(left, area.left());
  top = std::max(top, area.top());
  const double right = area.left() + area.width(), bottom = area.top() + area.height();
  // The size check above ensures that this shift cannot push the left edge out of the work area.
  // With an area from 0 to 1920, a width of 1000 and left at 1100, left becomes 920.
  if (left + width > right) left = right - width;
  if (top + height > bottom) top = bottom - height;
  co_return QRectF(left, top, width, height);
}

QCoro::Task<bool> ScreenAdjustor::isWindowCanBeAdjusted(QWidget* context) {
  QWidget* view = viewOf(context);
  CorvexaImpl* core = ffi_->core();
  if (!view || !core) co_return false;
  LifetimeToken alive = lifetime_.token();
  auto style = co_await core->sessionGetViewStyle(ffi_->sessionId());
  if (alive.expired()) co_return false;
  const std::string name = style && *style ? **style : std::string();
  auto count = ffi_->window().shell() ? RemoteCountState::find(*ffi_->window().shell()) : nullptr;
  // A fit is offered for the "original" style with a count of exactly one; an absent style or
  // count also ends here, before the screen is queried.
  if (name != "original" || !count || count->get() != 1) co_return false;
  co_await updateScreen();
  if (alive.expired() || !screen_) co_return false;
  view = viewOf(context);
  if (!view) co_return false;
  const auto frame = co_await _getAdjustedWindowFrame(QSizeF(view->size()), true);
  co_return frame.has_value();
}

QCoro::Task<void> ScreenAdjustor::doAdjustWindow(QWidget* context) {
  LifetimeToken alive = lifetime_.token();
  co_await updateScreen();
  if (alive.expired() || !screen_) co_return;
  // Read before the callback runs, since leaving full screen may change the flag.
  const bool wasFullscreen = ffi_->stateGlobal().fullscreen.get();
  if (exitFullscreen_) exitFullscreen_();
  if (wasFullscreen) {
    ShellContext* shell = ffi_->window().shell();
    TARNWICK_ASSERT(shell, co_return);
    // The window needs a moment to leave full screen before its new view size is known.
    const auto waited = co_await shell->timers().delay(std::chrono::milliseconds(700));
    if (alive.expired() || !waited) co_return;
    // The screen is queried again because the first answer dates from full screen.
    co_await updateScreen();
    if (alive.expired() || !screen_) co_return;
  }
  QWidget* view = viewOf(context);
  if (!view) co_return;
  const auto frame = co_await _getAdjustedWindowFrame(QSizeF(view->size()), false);
  if (alive.expired() || !frame) co_return;
  engine::EncodableMap args;
  // The casts cut off fractions, so 396.7 is sent as 396.
  args[key("left")] = engine::EncodableValue(static_cast<int64_t>(frame->left()));
  args[key("top")] = engine::EncodableValue(static_cast<int64_t>(frame->top()));
  args[key("width")] = engine::EncodableValue(static_cast<int64_t>(frame->width()));
  args[key("height")] = engine::EncodableValue(static_cast<int64_t>(frame->height()));
  const engine::MethodReply set = co_await ownWindowCall(ffi_->window(), "setFrame", std::move(args));
  if (alive.expired() || set.kind != engine::MethodReply::Kind::Success) co_return;
  // Reached after a successful setFrame, so a refused call leaves the maximized state as it was.
  ffi_->stateGlobal().setMaximized(false);
}

// Returns a hidden section at once and fills it when the asynchronous check succeeds. The section
// has no parent, so the caller must take ownership.
QWidget* ScreenAdjustor::adjustWindow(ShellContext& ctx, QWidget* context) {
  auto* section = new QWidget;
  section->setObjectName("adjust-window-section");
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  section->hide();
  // The lambda captures nothing on purpose: its parameters are copied into the coroutine, while
  // captures would die with the lambda object at the first wait.
  auto fill = [](ScreenAdjustor* self, LifetimeToken alive, QPointer<QWidget> section, QPointer<QWidget> context,
                 ShellContext* ctx) -> QCoro::Task<void> {
    const bool possible = co_await guarded(alive, self->isWindowCanBeAdjusted(context));
    // The menu may have been closed and the section deleted during the check; the QPointer is null
    // then.
    if (!section || !possible) co_return;
    // An entry like the menu's others: choosing it closes the menu, then fits the window.
    auto fit = [self, alive, context] {
      // The click comes much later than the check, so the adjustor may be gone and self must not
      // be used before this test.
      if (alive.expired()) return;
      runDetached(self->doAdjustWindow(context));
    };
    auto* entry = new toolbar::MenuButton(std::function<void()>(fit), QString::fromStdString(translate(*ctx, "Adjust Window")),
                                          self->ffi_->weakRef(), QIcon(), section);
    entry->setObjectName("adjust-window");
    section->layout()->addWidget(entry);
    section->layout()->addWidget(new toolbar::MenuDivider(ctx, section));
    section->show();
  };
  runDetached(fill(this, lifetime_.token(), section, context, &ctx));
  return section;
}

}  // namespace tarnwick::app
