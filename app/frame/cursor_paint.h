#pragma once
// A painted copy of the remote cursor over the picture, for when the peer's own pointer moved
// and the local one is not what the technician looks at.
#include <memory>
#include <optional>

#include <QPointF>
#include <QWidget>

#include "app/shell/reactive.h"

namespace tarnwick::app {

namespace models {
class FFI;
}

class CursorPaint final : public QWidget {
 public:
  // Where and at which scale the cursor image is drawn; none when nothing is drawn.
  struct Placement {
    double x = 0;
    double y = 0;
    double scale = 1;
  };

  // `zoomCursor`: the peer's zoom-cursor toggle; none reads as off.
  CursorPaint(std::shared_ptr<models::FFI> ffi, std::shared_ptr<Reactive<bool>> zoomCursor, QWidget* parent = nullptr);
  ~CursorPaint() override;
  std::optional<Placement> placement() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<models::FFI> ffi_;
  std::shared_ptr<Reactive<bool>> zoomCursor_;
  int cursorListener_ = 0;
  int canvasListener_ = 0;
  int zoomListener_ = 0;
};

}  // namespace tarnwick::app
