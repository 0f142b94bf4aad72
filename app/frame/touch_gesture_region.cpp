/*
 * Turns touches on a widget into mouse and pointer input for the remote session. Touch events pass
 * from event() to surface_, and the six recognisers call back into the handlers, which move the
 * cursor model, press buttons through the input model or send scale messages through the core. The
 * handlers share the last device kind, the last tap-down and the state of a running drag, so one
 * gesture affects how the next callback is treated. Several of them wait between steps, and tokens
 * of the region and the session end them if either goes meanwhile.
 */
#include "app/frame/touch_gesture_region.h"

#include <QEvent>
#include <QTouchEvent>

#include "app/models/cursor_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/input_model.h"
#include "app/native/corvexa_impl.h"

namespace tarnwick::app {

namespace {

models::Vec2 vec(QPointF p) { return {p.x(), p.y()}; }

// A stylus is treated like a finger; with other kinds most handlers return early.
bool touchKind(engine::PointerKind kind) {
  return kind == engine::PointerKind::touch || kind == engine::PointerKind::stylus;
}

}  // namespace

RawTouchGestureDetectorRegion::RawTouchGestureDetectorRegion(QWidget* child, LifetimePtr<models::FFI> ffi,
                                                             bool isCamera, QWidget* parent)
    : QWidget(parent), child_(child), ffi_(std::move(ffi)), isCamera_(isCamera) {
  setObjectName("touch_gesture_region");
  // Without this attribute Qt does not deliver touch events to the widget.
  setAttribute(Qt::WA_AcceptTouchEvents);
  // Reparenting makes the region the child's owner, so Qt deletes the child together with it.
  if (child_) child_->setParent(this);
  auto& binding = surface_.binding();
  LifetimeToken alive = lifetime_.token();
  // Holds the session weakly, so a recogniser that logs does not keep it alive.
  auto log = [weak = ffi_](const std::string& line) {
    if (auto s = weak.get()) s->log(line);
  };
  // Each handler that waits is a task of its own; the region may be gone when it resumes.
  auto run = [](QCoro::Task<void> task) { (void)task; };

  tap_ = std::make_unique<engine::TapGestureRecognizer>(binding);
  // The callbacks capture a bare this. That holds because the region owns the recognisers and
  // destroys them in its destructor.
  tap_->onTapDown = [this](const engine::TapDownDetails& d) { onTapDown(d); };
  tap_->onTapUp = [this, run](const engine::TapUpDetails& d) { run(onTapUp(d)); };
  tap_->onTap = [this] { onTap(); };

  doubleTap_ = std::make_unique<engine::DoubleTapGestureRecognizer>(binding);
  doubleTap_->onDoubleTapDown = [this, run](const engine::TapDownDetails& d) { run(onDoubleTapDown(d)); };
  doubleTap_->onDoubleTap = [this, run] { run(onDoubleTap()); };

  longPress_ = std::make_unique<engine::LongPressGestureRecognizer>(binding);
  longPress_->onLongPressDown = [this, run](const engine::TapDownDetails& d) { run(onLongPressDown(d)); };
  longPress_->onLongPress = [this, run] { run(onLongPress()); };
  longPress_->onLongPressUp = [this, run] { run(onLongPressUp()); };
  longPress_->onLongPressMoveUpdate = [this, run](const engine::TapUpDetails& d) { run(onLongPressMoveUpdate(d)); };

  holdTapMove_ = std::make_unique<HoldTapMoveGestureRecognizer>(binding, log);
  holdTapMove_->onHoldDragStart = [this](const DragStartDetails& d) { onHoldDragStart(d); };
  holdTapMove_->onHoldDragUpdate = [this](const DragUpdateDetails& d) { onHoldDragUpdate(d); };
  holdTapMove_->onHoldDragEnd = [this](const DragEndDetails& d) { onHoldDragEnd(d); };

  doubleFinger_ = std::make_unique<DoubleFinerTapGestureRecognizer>(binding, log);
  doubleFinger_->onDoubleFinerTapDown = [this](const engine::TapDownDetails& d) { onDoubleFinerTapDown(d); };
  doubleFinger_->onDoubleFinerTap = [this, run](const engine::TapDownDetails& d) { run(onDoubleFinerTap(d)); };

  custom_ = std::make_unique<CustomTouchGestureRecognizer>(binding, log);
  custom_->onOneFingerPanStart = [this, run](const DragStartDetails& d) { run(onOneFingerPanStart(d)); };
  custom_->onOneFingerPanUpdate = [this, run](const DragUpdateDetails& d) { run(onOneFingerPanUpdate(d)); };
  custom_->onOneFingerPanEnd = [this, run](const DragEndDetails& d) { run(onOneFingerPanEnd(d)); };
  custom_->onOneFingerPanCancel = [this] { onOneFingerPanCancel(); };
  custom_->onTwoFingerScaleStart = [this](const engine::ScaleStartDetails& d) { onTwoFingerScaleStart(d); };
  custom_->onTwoFingerScaleUpdate = [this, run](const engine::ScaleUpdateDetails& d) { run(onTwoFingerScaleUpdate(d)); };
  custom_->onTwoFingerScaleEnd = [this, run](const engine::ScaleEndDetails& d) { run(onTwoFingerScaleEnd(d)); };
  custom_->onThreeFingerVerticalDragUpdate = [this, run](const DragUpdateDetails& d) {
    // An Android peer gets no wheel steps from three fingers.
    if (!isAndroidPeer()) run(onThreeFingerVerticalDragUpdate(d));
  };

  // Hands out plain pointers; ownership stays with the region's unique_ptrs.
  surface_.recognizers = [this] {
    return std::vector<engine::GestureRecognizer*>{tap_.get(), doubleTap_.get(), longPress_.get(),
                                                   holdTapMove_.get(), doubleFinger_.get(), custom_.get()};
  };
}

RawTouchGestureDetectorRegion::~RawTouchGestureDetectorRegion() {
  // Expired first, so a handler still waiting finds its token ended and does not go on to use the
  // members.
  lifetime_.expire();
  // The recognisers leave their arenas before the surface goes.
  custom_.reset();
  doubleFinger_.reset();
  holdTapMove_.reset();
  longPress_.reset();
  doubleTap_.reset();
  tap_.reset();
}

bool RawTouchGestureDetectorRegion::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      // The surface's answer becomes the event's result; QWidget does not see the four touch
      // types.
      return surface_.handleTouchEvent(static_cast<QTouchEvent*>(event), this);
    default:
      return QWidget::event(event);
  }
}

void RawTouchGestureDetectorRegion::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // No layout is involved: the child is stretched over the whole region by hand at each resize.
  if (child_) child_->setGeometry(rect());
}

// False until a device kind has been recorded.
bool RawTouchGestureDetectorRegion::isTouch() const { return lastDeviceKind_ && touchKind(*lastDeviceKind_); }

// Also false when the session has gone, so a negative answer does not prove that there is a
// session; callers check that themselves.
bool RawTouchGestureDetectorRegion::isAndroidPeer() const {
  auto s = ffi_.get();
  return s && s->ffiModel().peerInfo->platform == "Android";
}

// ---- tap ----

void RawTouchGestureDetectorRegion::onTapDown(const engine::TapDownDetails& d) {
  record(d.kind);
  tapDownGlobalPosition_ = d.globalPosition;
  if (!isTouch()) return;
  lastTapDownPosition_ = vec(d.localPosition);
  // Kept for whichever comes first, onTapUp or onOneFingerPanStart; each clears it when it takes
  // over the touch.
  lastTapDownDetails_ = d;
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onTapUp(engine::TapUpDetails d) {
  const bool tappedDown = lastTapDownDetails_.has_value();
  // Cleared before the first wait, so a gesture that starts meanwhile does not find this tap's
  // details.
  lastTapDownDetails_.reset();
  auto s = ffi_.get();
  if (!isTouch() || !s) co_return;
  LifetimeToken alive = lifetime_.token();
  auto moving = s->cursorModel().move(d.localPosition.x(), d.localPosition.y());
  const bool moved = co_await guarded(alive, ffi_.token(), std::move(moving));
  // If the cursor could not be moved there, no click is sent, since it would land somewhere else.
  if (!moved) co_return;
  // Pressed only if this tap had a recorded touch-down and no drag is running; a drag deals with
  // the button itself.
  if (tappedDown && !panStarted_) co_await guarded(alive, ffi_.token(), s->inputModel().tapDown(models::MouseButtons::left));
  // Nothing of the region is used after this last wait, so it needs no guard.
  co_await s->inputModel().tapUp(models::MouseButtons::left);
}

// ---- double tap ----

QCoro::Task<void> RawTouchGestureDetectorRegion::onDoubleTapDown(engine::TapDownDetails d) {
  record(d.kind);
  auto s = ffi_.get();
  if (!isTouch() || !s) co_return;
  lastTapDownPosition_ = vec(d.localPosition);
  co_await s->cursorModel().move(d.localPosition.x(), d.localPosition.y());
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onDoubleTap() {
  auto s = ffi_.get();
  if (!isTouch() || !s) co_return;
  // In touch mode a double tap is dropped if the cursor model's last position was blocked.
  if (s->ffiModel().touchMode && s->cursorModel().lastIsBlocked) co_return;
  if (!s->cursorModel().isInRemoteRect(lastTapDownPosition_)) co_return;
  LifetimeToken alive = lifetime_.token();
  // A double click is two full taps in sequence; the guard between them stops the second if the
  // region or session has gone.
  co_await guarded(alive, ffi_.token(), s->inputModel().tap(models::MouseButtons::left));
  co_await s->inputModel().tap(models::MouseButtons::left);
}

// ---- long press ----

QCoro::Task<void> RawTouchGestureDetectorRegion::onLongPressDown(engine::TapDownDetails d) {
  record(d.kind);
  auto s = ffi_.get();
  if (!isTouch() || !s) co_return;
  lastTapDownPosition_ = vec(d.localPosition);
  longPressPosition_ = vec(d.localPosition);
  if (!s->cursorModel().isInRemoteRect(longPressPosition_)) co_return;
  // Read by onOneFingerPanStart to tell whether a drag began soon after this touch. A touch
  // outside the remote rectangle does not reach this line and leaves the older time.
  longPressDownTime_ = engine::gestureClockNow();
  // On an Android peer the left button goes down here and stays down until onLongPressUp. For
  // other peers nothing is sent until onLongPress makes a right click.
  if (!isAndroidPeer()) co_return;
  LifetimeToken alive = lifetime_.token();
  co_await guarded(alive, ffi_.token(), s->cursorModel().move(d.localPosition.x(), d.localPosition.y()));
  co_await s->inputModel().tapDown(models::MouseButtons::left);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onLongPress() {
  auto s = ffi_.get();
  // Android peers are left out because onLongPressDown has already pressed the left button for
  // them.
  if (!isTouch() || !s || isAndroidPeer()) co_return;
  LifetimeToken alive = lifetime_.token();
  auto moving = s->cursorModel().move(longPressPosition_.x, longPressPosition_.y);
  const bool moved = co_await guarded(alive, ffi_.token(), std::move(moving));
  if (!moved) co_return;
  co_await s->inputModel().tap(models::MouseButtons::right);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onLongPressUp() {
  auto s = ffi_.get();
  if (!isTouch() || !s) co_return;
  // Releases the button that onLongPressDown holds on an Android peer.
  co_await s->inputModel().tapUp(models::MouseButtons::left);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onLongPressMoveUpdate(engine::TapUpDetails d) {
  auto s = ffi_.get();
  // Only an Android peer has the button held during a long press, so there the moves act as a
  // drag.
  if (!isAndroidPeer() || !isTouch() || !s) co_return;
  if (!s->cursorModel().isInRemoteRect(vec(d.localPosition))) co_return;
  co_await s->cursorModel().move(d.localPosition.x(), d.localPosition.y());
}

// ---- two-finger tap ----

void RawTouchGestureDetectorRegion::onDoubleFinerTapDown(const engine::TapDownDetails& d) {
  record(d.kind);
  // Used by onDoubleFinerTap to test whether the fingers are over the remote picture, not to place
  // the cursor.
  if (isTouch()) twoFingerTapPosition_ = vec(d.localPosition);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onDoubleFinerTap(engine::TapDownDetails d) {
  record(d.kind);
  auto s = ffi_.get();
  if (!isTouch() || !s) co_return;
  // Where the cursor already is: the fingers do not move it.
  if (s->cursorModel().isInRemoteRect(twoFingerTapPosition_)) co_await s->inputModel().tap(models::MouseButtons::right);
}

// ---- hold, tap and move: recorded, nothing sent ----

void RawTouchGestureDetectorRegion::onHoldDragStart(const DragStartDetails& d) { record(d.kind); }

// ---- one-finger drag ----

QCoro::Task<void> RawTouchGestureDetectorRegion::onOneFingerPanStart(DragStartDetails d) {
  const auto tapDown = lastTapDownDetails_;
  // The touch-down now belongs to the drag; left in place, a later onTapUp would take it for a tap
  // and press the button.
  lastTapDownDetails_.reset();
  record(d.kind);
  auto s = ffi_.get();
  if (!isTouch() || !s) co_return;
  LifetimeToken alive = lifetime_.token();
  // Each wait ends the handler once the region or the session has gone.
  if (tapDown) {
    co_await guarded(alive, ffi_.token(), s->cursorModel().move(tapDown->localPosition.x(), tapDown->localPosition.y()));
  }
  const models::Vec2 at = vec(d.localPosition);
  // This return and the next leave panStarted_ unset, so the updates of a drag that begins in a
  // blocked or outside place are ignored.
  if (s->cursorModel().shouldBlock(at.x, at.y)) co_return;
  if (!s->cursorModel().isInRemoteRect(at)) co_return;
  // Set before the waits below, so updates that arrive during them are let through.
  panStarted_ = true;
  s->cursorModel().trySetRemoteWindowCoords();
  // The long-press recogniser saw the touch-down: a drag that begins soon after presses the
  // button where the finger first touched.
  if (engine::gestureClockNow() - longPressDownTime_ < std::chrono::milliseconds(500)) {
    // A drag 200 ms after the touch-down goes back to longPressPosition_ before the button is
    // pressed; at 600 ms this step is skipped.
    co_await guarded(alive, ffi_.token(), s->cursorModel().move(longPressPosition_.x, longPressPosition_.y));
  }
  // In relative mode the drag moves the pointer without a button, and onOneFingerPanEnd sends no
  // release either.
  if (!s->inputModel().relativeMouseMode.get()) {
    co_await guarded(alive, ffi_.token(), s->inputModel().sendMouse("down", models::MouseButtons::left));
  }
  // Comes after the press, so the stretch the finger has already covered becomes part of the drag.
  co_await s->cursorModel().move(at.x, at.y);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onOneFingerPanUpdate(DragUpdateDetails d) {
  auto s = ffi_.get();
  if (!isTouch() || !s) co_return;
  const models::Vec2 at = vec(d.localPosition);
  if (s->cursorModel().shouldBlock(at.x, at.y) || !panStarted_) co_return;
  if (s->inputModel().relativeMouseMode.get()) {
    // Relative mode sends only how far the finger moved; the other branch also passes where it is.
    co_await s->inputModel().sendMobileRelativeMouseMove(d.delta.x(), d.delta.y());
  } else {
    co_await s->cursorModel().updatePan(vec(d.delta), at, true);
  }
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onOneFingerPanEnd(DragEndDetails) {
  // Cleared ahead of the early return, so the drag counts as ended even when the session has gone.
  panStarted_ = false;
  auto s = ffi_.get();
  if (!isTouch() || !s) co_return;
  s->cursorModel().clearRemoteWindowCoords();
  if (!s->inputModel().relativeMouseMode.get()) co_await s->inputModel().sendMouse("up", models::MouseButtons::left);
}

// ---- pinch ----

void RawTouchGestureDetectorRegion::onTwoFingerScaleStart(const engine::ScaleStartDetails&) {
  // A pinch takes over the touch, so a finger lifted afterwards does not press the left button as
  // a tap.
  lastTapDownDetails_.reset();
  lastTouchScale_ = 1;
}

QCoro::Task<void> RawTouchGestureDetectorRegion::sendScale(int value) {
  auto s = ffi_.get();
  CorvexaImpl* core = s ? s->core() : nullptr;
  if (!core) co_return;
  models::PointerEventToCore message{"touch", "scale", value};
  const std::string text = message.toJson().dump();
  const std::string session = s->sessionId();
  // The session id and the text were copied out first, so the handle can be dropped and is not
  // held during the wait.
  s = nullptr;
  auto sending = core->sessionSendPointer(session, text);
  co_await std::move(sending);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onTwoFingerScaleUpdate(engine::ScaleUpdateDetails d) {
  if (!isTouch()) co_return;
  // The change since the last update in thousandths, cut towards zero: from 1.0 to 1.25 gives 250,
  // and back again gives -250. A change of 0.0004 gives 0 and sends nothing.
  const int z = static_cast<int>((d.scale - lastTouchScale_) * 1000);
  lastTouchScale_ = d.scale;
  if (z != 0 && !isCamera_) co_await sendScale(z);
}

QCoro::Task<void> RawTouchGestureDetectorRegion::onTwoFingerScaleEnd(engine::ScaleEndDetails) {
  if (!isTouch() || isCamera_) co_return;
  LifetimeToken alive = lifetime_.token();
  // Copied into the frame, because the member cannot be read after the wait if the region has been
  // destroyed.
  LifetimePtr<models::FFI> weak = ffi_;
  // Updates never send 0, so this value is distinct and marks the end of the pinch.
  co_await sendScale(0);
  auto s = weak.get();
  if (alive.expired() || !s) co_return;
  // Also ends a one-finger drag that the second finger interrupted.
  co_await s->inputModel().sendMouse("up", models::MouseButtons::left);
}

// ---- three fingers ----

QCoro::Task<void> RawTouchGestureDetectorRegion::onThreeFingerVerticalDragUpdate(DragUpdateDetails d) {
  // Collects a quarter of each movement until the sum passes 1 either way. Two deltas of 3 give
  // 0.75 and then 1.5, which sends one step.
  threeFingerScrollSum_ += d.delta.y() / 4;
  int step = 0;
  if (threeFingerScrollSum_ > 1) step = 1;
  else if (threeFingerScrollSum_ < -1) step = -1;
  if (step == 0) co_return;
  // The remainder is dropped, so a single delta of 40, which adds 10, still scrolls by one step.
  threeFingerScrollSum_ = 0;
  auto s = ffi_.get();
  if (!s) co_return;
  co_await s->inputModel().scroll(step);
}

}  // namespace tarnwick::app
