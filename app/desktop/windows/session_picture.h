#pragma once
// The picture of one peer's session in a session window until the remote page exists: the
// tab's session aggregate, registered under the peer id and started from the window's start
// arguments, its image drawn where the canvas puts it, the remote cursor as the native cursor,
// and the view's keys and pointer handed to the session's input model. The page's end closes
// the session.
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "app/common/reactive.h"
#include "app/entry_dispatch.h"
#include "base/json/strict_json.h"

namespace tarnwick::app {

class UiInstance;
class ImagePaint;
class CursorPaint;
namespace models {
class FFI;
struct PointerEvent;
}

class SessionPicture final : public QWidget {
 public:
  SessionPicture(UiInstance& instance, std::string peer, const base::Json& start, WindowType kind, QWidget* parent = nullptr);
  ~SessionPicture() override;
  const std::shared_ptr<models::FFI>& ffi() const { return ffi_; }
  ImagePaint* imagePaint() const { return imagePaint_; }
  // Where the image's top-left corner lies in this view.
  QPointF imageOrigin() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool event(QEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  models::PointerEvent pointerOf(const QPointF& local, int kind, int buttons, int64_t micros) const;

  UiInstance& instance_;
  const std::string peer_;
  std::shared_ptr<models::FFI> ffi_;
  int windowListener_ = 0;
  std::weak_ptr<bool> windowAlive_;
  double pinchScale_ = 1.0;
  QPointF lastWindowPosition_;
  std::shared_ptr<Reactive<bool>> cursorOverImage_ = std::make_shared<Reactive<bool>>(false);
  ImagePaint* imagePaint_ = nullptr;
  QWidget* qualityMonitor_ = nullptr;
  CursorPaint* cursorPaint_ = nullptr;
  int showsListener_ = 0;
  int movedListener_ = 0;
};

}  // namespace tarnwick::app
