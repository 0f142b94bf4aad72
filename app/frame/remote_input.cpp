/*
 * Converts Qt key and pointer events into the models' event types and passes them to the session's
 * input model. Keys go from RawKeyFocusScope::event through keyEventOf, which picks the kind and
 * logical key, into the set of held keys and then to handleKeyEvent. Mouse and wheel events become
 * a sample first, then a PointerEvent built by pointerOf, then one of the input model's image
 * calls. Both widgets look the session up anew for each event, so input arriving after the session
 * has gone is still accepted but goes nowhere.
 */
#include "app/frame/remote_input.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>

#include "app/frame/pointer_to_session.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/input_model.h"
#include "engine/key_usage.h"
#include "engine/pointer_events.h"

namespace tarnwick::app {

namespace {

// The Qt key decides only for AltGr, tested first: usage 0x700E6 with Key_AltGr gives altGraph,
// while the same usage with another Qt key gives altRight.
models::LogicalKey logicalKeyOf(uint32_t usage, int qtKey) {
  if (qtKey == Qt::Key_AltGr) return models::LogicalKey::altGraph;
  switch (usage) {
    case 0x700E0: return models::LogicalKey::controlLeft;
    case 0x700E1: return models::LogicalKey::shiftLeft;
    case 0x700E2: return models::LogicalKey::altLeft;
    case 0x700E3: return models::LogicalKey::metaLeft;
    case 0x700E4: return models::LogicalKey::controlRight;
    case 0x700E5: return models::LogicalKey::shiftRight;
    case 0x700E6: return models::LogicalKey::altRight;
    case 0x700E7: return models::LogicalKey::metaRight;
    default: break;
  }
  // Reached only when the usage is none of the eight modifiers, so usage 0x700E3 stays metaLeft
  // even when Qt calls the key Key_Super_L.
  if (qtKey == Qt::Key_Super_L || qtKey == Qt::Key_Super_R) return models::LogicalKey::superKey;
  return models::LogicalKey::other;
}

}  // namespace

std::string mouseFocusScopeText(MouseFocusScope scope) {
  switch (scope) {
    case MouseFocusScope::local: return "MouseFocusScope.local";
    case MouseFocusScope::remote: return "MouseFocusScope.remote";
    case MouseFocusScope::none: break;
  }
  return "MouseFocusScope.none";
}

std::optional<models::KeyEvent> keyEventOf(const QKeyEvent& event) {
  const bool press = event.type() == QEvent::KeyPress;
  // Where Qt reports a held key as release and press pairs, dropping the repeated release turns
  // the series into down, repeat, repeat, up.
  if (!press && event.isAutoRepeat()) return std::nullopt;
  models::KeyEvent key;
  key.kind = !press ? models::KeyKind::up : event.isAutoRepeat() ? models::KeyKind::repeat : models::KeyKind::down;
  key.physicalKey = engine::hidUsageOf(event);
  key.logicalKey = logicalKeyOf(key.physicalKey, event.key());
  // Only the first UTF-16 unit is tested, but the whole text is passed on as UTF-8. Ctrl+C gives
  // U+0003, so its character stays unset.
  const QString text = event.text();
  // Control characters name no character of the layout.
  if (!text.isEmpty() && text.at(0).isPrint()) key.character = text.toStdString();
  key.timestamp = std::chrono::milliseconds(event.timestamp());
  return key;
}

RawKeyFocusScope::RawKeyFocusScope(LifetimePtr<models::FFI> ffi, std::function<void(bool)> onFocusChange, QWidget* child,
                                   QWidget* parent)
    : QWidget(parent), ffi_(std::move(ffi)), onFocusChange_(std::move(onFocusChange)), child_(child) {
  setObjectName("raw-key-focus-scope");
  setFocusPolicy(Qt::StrongFocus);
  // Keys must arrive as plain key events, not be taken up by an input method's composition.
  setAttribute(Qt::WA_InputMethodEnabled, false);
  if (child_) {
    child_->setParent(this);
    // A click on the child must not move the focus out of the scope, which would end key capture.
    child_->setFocusPolicy(Qt::NoFocus);
  }
  if (auto session = ffi_.get()) {
    // The input model keeps this callback and may call it after the widget is destroyed. The weak
    // pointer then fails to lock and the answer is an empty state.
    std::weak_ptr<models::KeyboardState> keyboard = keyboard_;
    session->inputModel().keyboardState = [keyboard] {
      auto k = keyboard.lock();
      return k ? *k : models::KeyboardState{};
    };
  }
}

RawKeyFocusScope::~RawKeyFocusScope() = default;

bool RawKeyFocusScope::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      // The session takes the key before any shortcut of the window.
      event->accept();
      // Accepting makes Qt deliver the same key again as a KeyPress. Nothing is forwarded here, or
      // the session would get the press twice.
      return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      auto* key = static_cast<QKeyEvent*>(event);
      if (auto converted = keyEventOf(*key)) {
        // The held set changes before handleKeyEvent runs, so an input model that asks for the
        // keyboard state during the call already sees this key. A usage of 0 is not recorded.
        if (converted->kind == models::KeyKind::up) keyboard_->held.erase(converted->physicalKey);
        else if (converted->physicalKey) keyboard_->held.insert(converted->physicalKey);
        keyboard_->altGraphHeld = converted->logicalKey == models::LogicalKey::altGraph && converted->kind != models::KeyKind::up;
        if (auto session = ffi_.get()) session->inputModel().handleKeyEvent(*converted);
      }
      // Handled whatever the input model did: no key reaches focus traversal or the window.
      event->accept();
      return true;
    }
    default: break;
  }
  return QWidget::event(event);
}

void RawKeyFocusScope::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  if (onFocusChange_) onFocusChange_(true);
}

void RawKeyFocusScope::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  // Releases go to another widget once the focus is lost, so keys still in the set would look held
  // for good. It is emptied before the callback runs.
  keyboard_->held.clear();
  if (onFocusChange_) onFocusChange_(false);
}

void RawKeyFocusScope::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (child_) child_->setGeometry(rect());
}

RawPointerMouseRegion::RawPointerMouseRegion(LifetimePtr<models::FFI> ffi, QWidget* child, std::optional<QCursor> cursor,
                                             QWidget* parent)
    : QWidget(parent), ffi_(std::move(ffi)), child_(child), cursor_(std::move(cursor)) {
  setObjectName("raw-pointer-region");
  // Without tracking, Qt sends moves only while a button is down, and the hover branch of
  // mouseMoveEvent would not run.
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
  if (child_) {
    child_->setParent(this);
    // The region takes the pointer; what it wraps only draws.
    child_->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  refreshCursor();
}

// Runs again on each pointer entry, so a change of the view-only flag shows at the latest when the
// pointer next comes in.
void RawPointerMouseRegion::refreshCursor() {
  auto session = ffi_.get();
  if ((session && session->ffiModel().viewOnly) || !cursor_) unsetCursor();
  else setCursor(*cursor_);
}

// Only the region's origin is mapped, in whole pixels, and then added, which keeps the fraction of
// the local position: (10.5, 3.25) in a region at (100, 40) gives (110.5, 43.25).
models::Vec2 RawPointerMouseRegion::windowPositionOf(const QPointF& local) const {
  const QWidget* root = window();
  const QPoint offset = root ? mapTo(root, QPoint(0, 0)) : QPoint();
  return {local.x() + offset.x(), local.y() + offset.y()};
}

models::PointerEvent RawPointerMouseRegion::pointerOf(const QPointF& local, int kind, int buttons, int64_t micros) const {
  return pointerEventIn(*this, local, static_cast<engine::PointerKind>(kind), buttons, micros);
}

void RawPointerMouseRegion::mousePressEvent(QMouseEvent* event) {
  event->accept();
  const auto s = engine::pointerSampleOf(*event);
  const auto e = pointerOf(s.position, int(s.kind), s.buttons, s.timestampMicros);
  // The page takes the focus before the session sees the press.
  if (onPointerDown) onPointerDown(e);
  if (auto session = ffi_.get()) session->inputModel().onPointDownImage(e);
}

// Qt sends a double click in place of the second press. Unforwarded, the session would get two
// releases for one press.
void RawPointerMouseRegion::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void RawPointerMouseRegion::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  const auto s = engine::pointerSampleOf(*event);
  if (auto session = ffi_.get()) session->inputModel().onPointUpImage(pointerOf(s.position, int(s.kind), s.buttons, s.timestampMicros));
}

void RawPointerMouseRegion::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  const auto s = engine::pointerSampleOf(*event);
  // Kept for leaveEvent, whose event carries no position.
  lastLocal_ = s.position;
  const auto e = pointerOf(s.position, int(s.kind), s.buttons, s.timestampMicros);
  auto session = ffi_.get();
  if (!session) return;
  if (s.buttons) session->inputModel().onPointMoveImage(e);
  else session->inputModel().onPointHoverImage(e);
}

void RawPointerMouseRegion::wheelEvent(QWheelEvent* event) {
  event->accept();
  const auto s = engine::pointerSampleOf(*event);
  auto e = pointerOf(s.position, int(s.kind), s.buttons, s.timestampMicros);
  e.scrollDelta = {s.scrollDelta.x(), s.scrollDelta.y()};
  if (auto session = ffi_.get()) session->inputModel().onPointerSignalImage(e);
}

bool RawPointerMouseRegion::event(QEvent* event) {
  // A gesture that forwardNativeGesture does not take goes on to QWidget; with no session it is
  // swallowed.
  if (event->type() == QEvent::NativeGesture) {
    auto session = ffi_.get();
    if (!session) return true;
    if (forwardNativeGesture(*this, *static_cast<QNativeGestureEvent*>(event), session->inputModel(), pinchScale_)) return true;
  }
  return QWidget::event(event);
}

void RawPointerMouseRegion::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  refreshCursor();
  // A pointer that leaves again without a move then reports its entry point, not a position from
  // an earlier visit.
  lastLocal_ = event->position();
  if (onEnter) onEnter(windowPositionOf(event->position()));
}

void RawPointerMouseRegion::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (onExit) onExit(windowPositionOf(lastLocal_));
}

void RawPointerMouseRegion::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (child_) child_->setGeometry(rect());
}

}  // namespace tarnwick::app
