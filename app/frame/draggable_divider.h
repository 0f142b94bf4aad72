#pragma once
// The thin handle between two columns of a list header: a 1-pixel light grey bar inside
// its inset, the left-right resize cursor under the mouse, and, while the button pressed on
// it is held (wherever the pointer goes), each move's horizontal distance to the callback.
#include <functional>

#include <QColor>
#include <QWidget>

namespace tarnwick::app {

class DraggableDivider final : public QWidget {
 public:
  DraggableDivider(Qt::Orientation axis, double thickness, QColor color, std::function<void(double dx)> onDrag,
                   int inset = 1, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void(double)> onDrag_;
  int inset_;
  bool dragging_ = false;
  double lastX_ = 0;
};

}  // namespace tarnwick::app
