#pragma once
// A border around a frameless window's content: pressing it starts the window system's
// resize from that edge or corner. The cursor shows the edge under the pointer.
#include <QWidget>

namespace tarnwick::app {

class UiInstance;

class DragToResizeArea final : public QWidget {
 public:
  DragToResizeArea(UiInstance& instance, QWidget* child, int edgeSize, QWidget* parent = nullptr);

  // The edge under a point of this widget ("left", "topRight", ...), empty inside.
  std::string edgeAt(const QPoint& point) const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  UiInstance& instance_;
  int edgeSize_;
};

}  // namespace tarnwick::app
