/*
 * Runs one peer's session inside a widget. The constructor sets up the peer's shared states,
 * registers an FFI aggregate under the peer id, starts it and lays the image, cursor and quality
 * overlays over the view. Mouse and wheel handlers turn Qt events into samples, convert them in
 * pointerOf and hand them to the aggregate's input model, while the canvas model decides where the
 * image lies. The destructor takes the registrations back and closes the session. ffi_ stays null
 * when the window has no shell, so code that uses it tests it first.
 */
#include "app/desktop/windows/session_picture.h"

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointer>
#include <QWheelEvent>

#include "app/common/peer_bool_option.h"
#include "app/common/shared_state.h"
#include "app/desktop/widgets/cursor_paint.h"
#include "app/desktop/widgets/image_paint.h"
#include "app/desktop/widgets/pointer_to_session.h"
#include "app/desktop/widgets/quality_monitor.h"
#include "app/common/shell_context.h"
#include "app/models/canvas_model.h"
#include "app/models/chat_model.h"
#include "app/models/cursor_data.h"
#include "app/models/cursor_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/image_model.h"
#include "app/models/input_model.h"
#include "app/models/quality_monitor_model.h"
#include "app/models/texture_model.h"
#include "app/models/wakelock_manager.h"
#include "app/ui_instance.h"
#include "engine/pointer_events.h"

namespace tarnwick::app {

SessionPicture::SessionPicture(UiInstance& instance, std::string peer, const base::Json& start, WindowType kind, QWidget* parent)
    : QWidget(parent), instance_(instance), peer_(std::move(peer)), windowAlive_(instance.aliveToken()) {
  setObjectName(QString::fromStdString("session:" + models::peerIdForDisplay(peer_)));
  setAutoFillBackground(false);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  ShellContext* shell = instance.shell();
  // Without a shell the view stays a plain black widget with no session and no overlays.
  if (!shell) return;
  // Set up before the aggregate starts and before the lookups by peer id further down; the
  // destructor removes them again.
  initSharedStates(*shell, peer_);
  ConnectionTypeState::init(*shell, peer_);
  ffi_ = models::FFI::create(instance);
  shell->registry.put(peer_, ffi_);
  // The aggregate outlives this view while it closes: its listeners check the view first.
  QPointer<SessionPicture> self(this);
  ffi_->canvasModel().initializeEdgeScrollFallback();
  models::StartOptions options;
  options.isViewCamera = kind == WindowType::viewCamera;
  options.password = base::optionalString(start, "password");
  options.isSharedPassword = base::optionalBool(start, "isSharedPassword");
  options.forceRelay = base::optionalBool(start, "forceRelay");
  options.connToken = base::optionalString(start, "connToken");
  options.switchUuid = base::optionalString(start, "switch_uuid");
  // Set before start() below, so that no event of the started session comes ahead of its listener.
  ffi_->ffiModel().updateEventListener(ffi_->sessionId(), peer_);
  ffi_->chatModel().chatHost = this;  // the floating chat window stands over the picture
  ffi_->start(peer_, options);
  ImagePaintParams view;
  view.ffi = ffi_;
  view.zoomCursor = PeerBoolOption::find(*shell, peer_);
  view.cursorOverImage = cursorOverImage_;
  view.keyboardEnabled = KeyboardEnabledState::find(*shell, peer_);
  view.remoteCursorMoved = RemoteCursorMovedState::find(*shell, peer_);
  view.cameraView = kind == WindowType::viewCamera;
  imagePaint_ = new ImagePaint(std::move(view), this);
  // The painted remote cursor shows while the peer's cursor is shown and moved last.
  if (kind != WindowType::viewCamera) {
    // A camera view gets no cursor overlay, so cursorPaint_ stays null there and is tested
    // wherever it is used.
    cursorPaint_ = new CursorPaint(ffi_, PeerBoolOption::find(*shell, peer_), this);
    auto shows = ShowRemoteCursorState::find(*shell, peer_);
    auto moved = RemoteCursorMovedState::find(*shell, peer_);
    // The overlay shows only while both flags are set, and a state that was not found counts as
    // unset. Once the view is destroyed self is null and a late notification does nothing.
    auto refresh = [self, shows, moved] {
      if (self && self->cursorPaint_) self->cursorPaint_->setVisible(shows && moved && shows->get() && moved->get());
    };
    if (shows) showsListener_ = shows->listen([refresh](const bool&) { refresh(); });
    if (moved) movedListener_ = moved->listen([refresh](const bool&) { refresh(); });
    // Applies the current values once instead of waiting for the first change.
    refresh();
  }
  auto* monitor = new QualityMonitor(ffi_->qualityMonitorModel(), this);
  qualityMonitor_ = monitor;
  monitor->move(8, 8);
  ffi_->qualityMonitorModel().checkShowQualityMonitor(ffi_->sessionId());
  const std::string key = ffi_->sessionId();
  // The wake lock is held under the session id: released on minimize, taken again on restore or
  // maximize, and released for good in the destructor.
  models::WakelockManager::of(*shell).enable(key);
  // This listener captures the view itself, not the guarded pointer, so the destructor has to
  // unregister it while the window lives.
  windowListener_ = instance.listenWindowEvents([this, key](const std::string& event) {
    ShellContext* ctx = instance_.shell();
    if (!ctx) return;
    if (event == "minimize") models::WakelockManager::of(*ctx).disable(key);
    else if (event == "restore" || event == "maximize") models::WakelockManager::of(*ctx).enable(key);
  });
}

SessionPicture::~SessionPicture() {
  // The overlays listen to the aggregate's models: they go before the aggregate can.
  // (By pointer: without a meta-object of its own, a search by its type finds every child.)
  delete qualityMonitor_;
  delete imagePaint_;
  delete cursorPaint_;
  // Null means the constructor stopped early: nothing was registered or started, so nothing is
  // undone.
  if (!ffi_) return;
  // The token expires with the window, and instance_ must not be touched after that. The
  // unregistering is then skipped, but the session below is still closed.
  if (!windowAlive_.expired())
    if (ShellContext* shell = instance_.shell()) {
      // The listener ids belong to these state objects, so they are given back before
      // removeSharedStates drops the states.
      if (auto shows = ShowRemoteCursorState::find(*shell, peer_)) shows->unlisten(showsListener_);
      if (auto moved = RemoteCursorMovedState::find(*shell, peer_)) moved->unlisten(movedListener_);
      instance_.unlistenWindowEvents(windowListener_);
      models::WakelockManager::of(*shell).disable(ffi_->sessionId());
      // ffi_ still holds the aggregate after the registry lets go of it, which keeps the calls
      // below valid.
      shell->registry.remove<models::FFI>(peer_);
      removeSharedStates(*shell, peer_);
      ConnectionTypeState::remove(*shell, peer_);
    }
  // Reports the end of input as a loss of focus does, before the session closes.
  ffi_->inputModel().enterOrLeave(false);
  // The aggregate keeps itself alive until its tear-down is done.
  ffi_->textureModel().onRemotePageDispose(true);
  ffi_->imageModel().disposeImage();
  ffi_->close();
}

QPointF SessionPicture::imageOrigin() const {
  if (!ffi_) return {};
  const auto& canvas = ffi_->canvasModel();
  // The canvas is placed in window coordinates; this view may sit anywhere in the window.
  const QWidget* root = window();
  const QPointF offset = root ? QPointF(mapTo(root, QPoint(0, 0))) : QPointF();
  // With leftToEdge 10, canvas x 20 and this view 50 pixels from the window's left, the image
  // starts at 10 + 20 - 50 = -20 in this view.
  return QPointF(canvas.leftToEdge() + canvas.x - offset.x(), canvas.topToEdge() + canvas.y - offset.y());
}

void SessionPicture::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
}

void SessionPicture::resizeEvent(QResizeEvent*) {
  // The picture lies where the canvas puts the image, which the input model maps from too.
  if (!ffi_ || !imagePaint_) return;
  const QPointF origin = imageOrigin();
  const auto& canvas = ffi_->canvasModel();
  // Takes the canvas's own x and y out of the origin again, leaving the edge minus the view's
  // place in the window: -20 - 20 = -40 with the numbers in imageOrigin. The overlay keeps the
  // view's full size.
  const QPoint shift((origin - QPointF(canvas.x, canvas.y)).toPoint());
  imagePaint_->setGeometry(QRect(shift, size()));
  if (cursorPaint_) cursorPaint_->setGeometry(imagePaint_->geometry());
  // Puts the cursor back above the picture.
  if (cursorPaint_) cursorPaint_->raise();
}

models::PointerEvent SessionPicture::pointerOf(const QPointF& local, int kind, int buttons, int64_t micros) const {
  return pointerEventIn(*this, local, static_cast<engine::PointerKind>(kind), buttons, micros);
}

void SessionPicture::mousePressEvent(QMouseEvent* event) {
  if (!ffi_) return;
  const auto s = engine::pointerSampleOf(*event);
  ffi_->inputModel().onPointDownImage(pointerOf(s.position, int(s.kind), s.buttons, s.timestampMicros));
}

void SessionPicture::mouseReleaseEvent(QMouseEvent* event) {
  if (!ffi_) return;
  const auto s = engine::pointerSampleOf(*event);
  ffi_->inputModel().onPointUpImage(pointerOf(s.position, int(s.kind), s.buttons, s.timestampMicros));
}

void SessionPicture::mouseMoveEvent(QMouseEvent* event) {
  if (!ffi_) return;
  const auto s = engine::pointerSampleOf(*event);
  auto e = pointerOf(s.position, int(s.kind), s.buttons, s.timestampMicros);
  // Kept for leaveEvent, whose event carries no position.
  lastWindowPosition_ = QPointF(e.position.x, e.position.y);
  // A move with a button held is a drag; without one it is a hover.
  if (s.buttons) ffi_->inputModel().onPointMoveImage(e);
  else ffi_->inputModel().onPointHoverImage(e);
}

void SessionPicture::wheelEvent(QWheelEvent* event) {
  if (!ffi_) return;
  const auto s = engine::pointerSampleOf(*event);
  auto e = pointerOf(s.position, int(s.kind), s.buttons, s.timestampMicros);
  // pointerOf takes no scroll amount, so the delta is added to its result.
  e.scrollDelta = {s.scrollDelta.x(), s.scrollDelta.y()};
  ffi_->inputModel().onPointerSignalImage(e);
}

bool SessionPicture::event(QEvent* event) {
  if (event->type() == QEvent::NativeGesture && ffi_) {
    // pinchScale_ is a member because a pinch arrives as several events. A gesture the helper does
    // not take goes on to the base class.
    if (forwardNativeGesture(*this, *static_cast<QNativeGestureEvent*>(event), ffi_->inputModel(), pinchScale_)) return true;
  }
  return QWidget::event(event);
}

void SessionPicture::enterEvent(QEnterEvent* event) {
  // The image overlay was given this same flag object, so it sees the change directly.
  cursorOverImage_->set(true);
  // leaveEvent switches edge scrolling off, so each entry has to arm it again.
  if (ffi_) ffi_->canvasModel().rearmEdgeScroll();
  QWidget::enterEvent(event);
}

void SessionPicture::leaveEvent(QEvent* event) {
  cursorOverImage_->set(false);
  if (ffi_) {
    ffi_->canvasModel().disableEdgeScroll();
    ffi_->inputModel().tryMoveEdgeOnExit({lastWindowPosition_.x(), lastWindowPosition_.y()});
  }
  QWidget::leaveEvent(event);
}

void SessionPicture::focusInEvent(QFocusEvent* event) {
  // Keyboard focus, not the pointer's entry, decides when the session's input begins and ends.
  if (ffi_) ffi_->inputModel().enterOrLeave(true);
  QWidget::focusInEvent(event);
}

void SessionPicture::focusOutEvent(QFocusEvent* event) {
  if (ffi_) ffi_->inputModel().enterOrLeave(false);
  QWidget::focusOutEvent(event);
}

}  // namespace tarnwick::app
