#pragma once
// Raw capture over a remote-desktop session: the key scope around the whole session body
// takes every key before the window's own controls can, and the pointer region over the
// remote image hands every pointer event to the session's input model. Neither interprets
// an event; the input model decides what reaches the peer.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCursor>
#include <QWidget>

#include "app/models/input_events.h"

class QKeyEvent;

namespace tarnwick::app {

namespace models {
class FFI;
}

// Which pane of the file-transfer window the pointer is over.
enum class MouseFocusScope { local, remote, none };
std::string mouseFocusScopeText(MouseFocusScope scope);

// The input model's form of a key event; none for an auto-repeated release (a held key
// repeats as presses).
std::optional<models::KeyEvent> keyEventOf(const QKeyEvent& event);

class RawKeyFocusScope final : public QWidget {
 public:
  // `child` fills the scope; `onFocusChange` hears every focus gain and loss.
  RawKeyFocusScope(LifetimePtr<models::FFI> ffi, std::function<void(bool focused)> onFocusChange, QWidget* child,
                   QWidget* parent = nullptr);
  ~RawKeyFocusScope() override;
  // The keys held down now and the lock keys, as the input model asks for them.
  models::KeyboardState keyboardState() const { return *keyboard_; }

 protected:
  bool event(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  LifetimePtr<models::FFI> ffi_;
  std::function<void(bool)> onFocusChange_;
  QWidget* child_;
  std::shared_ptr<models::KeyboardState> keyboard_ = std::make_shared<models::KeyboardState>();
};

class RawPointerMouseRegion final : public QWidget {
 public:
  RawPointerMouseRegion(LifetimePtr<models::FFI> ffi, QWidget* child, std::optional<QCursor> cursor = std::nullopt,
                        QWidget* parent = nullptr);
  std::function<void(models::Vec2 windowPosition)> onEnter;
  std::function<void(models::Vec2 windowPosition)> onExit;
  std::function<void(const models::PointerEvent&)> onPointerDown;
  // Sets the region's own cursor, or none in a view-only session (the image view's applies).
  void refreshCursor();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool event(QEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  models::PointerEvent pointerOf(const QPointF& local, int kind, int buttons, int64_t micros) const;
  models::Vec2 windowPositionOf(const QPointF& local) const;

  LifetimePtr<models::FFI> ffi_;
  QWidget* child_;
  std::optional<QCursor> cursor_;
  double pinchScale_ = 1.0;
  QPointF lastLocal_;
};

}  // namespace tarnwick::app
